/*
 * Turns RDP and RSP state into recorded draw calls of the current workload and tracks which
 * framebuffers each framebuffer pair reads and writes. Handlers mark changed state in changeMask.
 * updateDrawCallAttributes copies only the marked groups and re-analyses texture tiles. flush
 * appends the call to the current pair, and submitFramebufferPair closes the pair with the
 * operations and discards gathered since the last one.
 */
#include "kiln/hle/DrawCallRecorder.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/State.h"

#include <algorithm>

namespace Kiln
{
namespace
{
enum CycleType : uint32_t
{
  OneCycle = 0,
  TwoCycle = 1,
  CopyCycle = 2,
  FillCycle = 3,
};

// Combiner inputs of one cycle, normalised so that one number means one source.
struct CycleInputs
{
  uint32_t colorA, colorB, colorC, colorD;
  uint32_t alphaA, alphaB, alphaC, alphaD;
};

// Out-of-range selectors fall to 20 in every colour input and to 9 in alpha inputs, so they
// compare equal whichever input holds them.
uint32_t normColorA(uint32_t v)
{
  return v <= 5 ? v : v == 6 ? 19 : v == 7 ? 16 : 20;
}
uint32_t normColorB(uint32_t v)
{
  return v <= 6 ? v : v == 7 ? 17 : 20;
}
uint32_t normColorC(uint32_t v)
{
  if (v <= 5)
  {
    return v;
  }
  if (v <= 14)
  {
    return v + 1;
  }
  return v == 15 ? 18 : 20;
}
uint32_t normColorD(uint32_t v)
{
  return v <= 5 ? v : v == 6 ? 19 : 20;
}
uint32_t normAlphaABD(uint32_t v)
{
  return v <= 5 ? v : v == 6 ? 8 : 9;
}
uint32_t normAlphaC(uint32_t v)
{
  return v == 0 ? 6 : v <= 5 ? v : v == 6 ? 7 : 9;
}

// The 64-bit combine word is split with its low half as w0; cycle 0 and cycle 1 read their eight
// inputs from different bit fields of the two halves.
CycleInputs cycleInputs(uint64_t combine, uint32_t cycle)
{
  const uint32_t w0 = uint32_t(combine);
  const uint32_t w1 = uint32_t(combine >> 32);
  auto f = [](uint32_t word, uint32_t offset, uint32_t width) { return DisplayList::bits(word, offset, width); };
  if (cycle == 0)
  {
    return {normColorA(f(w0, 20, 4)), normColorB(f(w1, 28, 4)),   normColorC(f(w0, 15, 5)),
            normColorD(f(w1, 15, 3)), normAlphaABD(f(w0, 12, 3)), normAlphaABD(f(w1, 12, 3)),
            normAlphaC(f(w0, 9, 3)),  normAlphaABD(f(w1, 9, 3))};
  }
  return {normColorA(f(w0, 5, 4)),    normColorB(f(w1, 24, 4)),  normColorC(f(w0, 0, 5)),  normColorD(f(w1, 6, 3)),
          normAlphaABD(f(w1, 21, 3)), normAlphaABD(f(w1, 3, 3)), normAlphaC(f(w1, 18, 3)), normAlphaABD(f(w1, 0, 3))};
}

// Colour input C also matches wanted + 8: its selectors 6 to 14 map one higher, so C selectors 8
// and 9 also count for wanted 1 and 2.
bool cycleUses(const CycleInputs& in, uint32_t wanted)
{
  return in.colorA == wanted || in.colorB == wanted || in.colorD == wanted || in.colorC == wanted ||
         in.colorC == wanted + 8 || in.alphaA == wanted || in.alphaB == wanted || in.alphaC == wanted ||
         in.alphaD == wanted;
}

// Shifts up to 10 divide: shift 3 gives 0.125. Larger ones multiply by 2^(16 - shift), with the
// shift capped at 15: shift 11 gives 32, and shift 15 or more gives 2.
float shiftScale(uint32_t shift)
{
  return shift <= 10 ? 1.0f / float(1u << shift) : float(1u << (16 - std::min(shift, 15u)));
}

// No mask or the clamp bit gives 2; otherwise the mirror bit gives 1, else 0. analyseTiles
// combines one value per axis.
uint32_t samplerMode(uint8_t clampMirror, uint8_t mask)
{
  if (mask == 0 || (clampMirror & 2) != 0)
  {
    return 2;
  }
  return (clampMirror & 1) != 0 ? 1 : 0;
}
} // namespace

bool tileSamplesBeyondTMEM(const LoadTile& tile, uint32_t tlut, uint32_t sampleWidth, uint32_t sampleHeight)
{
  const uint32_t siz = tile.siz & 3;
  const bool rgba32 = tile.fmt == 0 && siz == 3;
  const uint32_t limit = (tlut != 0 || rgba32) ? 2048 : 4096;
  const uint64_t sampledBytes = ((uint64_t(sampleWidth) << std::min(siz, 2u)) >> 1) +
                                uint64_t(std::max<uint32_t>(sampleHeight, 1) - 1) * tile.line * 8;
  return sampledBytes > limit;
}

float tileShiftScale(uint32_t shift)
{
  return shiftScale(shift);
}

// The cycle type sits in bits 20-21 of otherModeH. Copy mode samples texel 0 only, and fill mode
// samples none. In one-cycle mode without exactCycle, texel 1 never counts, and texel 0 counts
// when the cycle-1 inputs name either texel source.
bool combinerUsesTexel(uint64_t combine, OtherMode otherMode, uint32_t texel, bool exactCycle)
{
  const uint32_t cycleType = (otherMode.H >> 20) & 3;
  if (cycleType == CopyCycle)
  {
    return texel == 0;
  }
  if (cycleType == FillCycle)
  {
    return false;
  }
  if (cycleType == OneCycle && !exactCycle)
  {
    if (texel == 1)
    {
      return false;
    }
    const CycleInputs in = cycleInputs(combine, 1);
    return cycleUses(in, 1) || cycleUses(in, 2);
  }
  if (cycleType == OneCycle)
  {
    return cycleUses(cycleInputs(combine, 1), texel + 1);
  }
  // In two-cycle mode the second cycle looks for texel 0 as source 2 and for texel 1 as source 1.
  return cycleUses(cycleInputs(combine, 0), texel + 1) || cycleUses(cycleInputs(combine, 1), texel == 0 ? 2 : 1);
}

DrawCallRecorder::DrawCallRecorder(State& state, const FrameServices& services) : m_state(state), m_services(services)
{
}

void DrawCallRecorder::reset()
{
  m_drawCallGroup = OpenGroup();
  m_ramCheck = true;
  // The fresh draw call keeps the key and convert parameters of the last one; every other field
  // returns to its default.
  const DrawCall previous = drawCall;
  drawCall = DrawCall();
  std::copy(std::begin(previous.rdpParams.keyCenter), std::end(previous.rdpParams.keyCenter),
            drawCall.rdpParams.keyCenter);
  std::copy(std::begin(previous.rdpParams.keyScale), std::end(previous.rdpParams.keyScale),
            drawCall.rdpParams.keyScale);
  std::copy(std::begin(previous.rdpParams.convertK), std::end(previous.rdpParams.convertK),
            drawCall.rdpParams.convertK);
  changeMask = Change::ResetMask;
}

void DrawCallRecorder::addFramebufferOperation(const FramebufferOperation& operation)
{
  m_pendingFramebufferOperations.push_back(operation);
}

bool DrawCallRecorder::hasPendingFramebufferWork() const
{
  return !m_pendingFramebufferOperations.empty() || !m_pendingDiscardedAddresses.empty();
}

// Returns whether a flush was made. updateDrawCallAttributes clears the mask, so after it this
// does nothing until a change is marked.
bool DrawCallRecorder::flushIfChanged()
{
  if (changeMask == 0)
  {
    return false;
  }
  flush();
  return true;
}

void DrawCallRecorder::flush()
{
  // A call with no triangles is not recorded, so repeated flushes add nothing.
  if (drawCall.triangleCount == 0)
  {
    return;
  }
  FramebufferPair& pair = m_state.submitter.workload()->currentFramebufferPair();
  if (m_state.gbi != nullptr)
  {
    drawCall.cullBothMask = m_state.gbi->constant(GBIConstant::CullBoth);
    drawCall.shadingSmoothMask = m_state.gbi->constant(GBIConstant::ShadingSmooth);
    drawCall.noN = m_state.rsp->noN ? 1 : 0;
  }
  drawCall.drawStatusChanges = changeMask;
  drawCall.callIndex = m_state.submitter.workload()->gameCallCount++;
  pair.addGameCall(GameCall{drawCall});
  Projection& current = pair.projections[pair.projectionCount - 1];
  // Lights are gathered into the latest projection only when it uses transforms and lighting is
  // on.
  if (current.usesTransforms() && (m_state.rsp->geometryMode() & RSP::GeometryLighting) != 0)
  {
    m_state.rsp->accumulateLights(current.lightAccumulator);
  }

  if (m_drawCallGroup.key != nullptr)
  {
    // The group's first call fixes where the group starts: its pair, projection and game call
    // index, each taken as the last entry just added.
    if (m_drawCallGroup.callCount == 0)
    {
      const Projection& projection = pair.projections[pair.projectionCount - 1];
      m_drawCallGroup.fbPairIndex = m_state.submitter.workload()->fbPairCount - 1;
      m_drawCallGroup.projectionIndex = pair.projectionCount - 1;
      m_drawCallGroup.gameCallIndex = projection.gameCallCount - 1;
    }
    m_drawCallGroup.callCount++;
  }

  // A vertexTestZ of 2 ends a Z-test span and 1 starts one. Calls in between add three indices per
  // triangle to the workload's count.
  if (drawCall.vertexTestZ == 2)
  {
    m_vertexTestActive = false;
  }
  else if (drawCall.vertexTestZ == 1)
  {
    m_vertexTestActive = true;
  }
  else if (m_vertexTestActive)
  {
    m_state.submitter.workload()->testZIndexCount += 3 * drawCall.triangleCount;
  }

  drawCall.triangleCount = 0;
  // The per-call ranges restart: the world matrix bounds become an empty range, and loadCount
  // returns to zero so that loads are counted from here.
  drawCall.minWorldMatrix = 0xFFFF;
  drawCall.maxWorldMatrix = 0;
  drawCall.rectDsdx = 0;
  drawCall.rectDtdy = 0;
  drawCall.loadIndex = 0;
  drawCall.loadCount = 0;
}

void DrawCallRecorder::updateDrawCallAttributes()
{
  const RDP& r = *m_state.rdp;
  const uint32_t mask = changeMask;
  // Only the groups marked in changeMask are copied, each from the top of its RDP stack.
  auto changed = [mask](uint32_t bit) { return (mask & (1u << bit)) != 0; };
  auto copy4 = [](float* target, const Float4& source)
  {
    target[0] = source.x;
    target[1] = source.y;
    target[2] = source.z;
    target[3] = source.w;
  };
  RDPParams& params = drawCall.rdpParams;
  if (changed(Change::Combine))
  {
    drawCall.colorCombiner[0] = r.combineStack[r.top(RDP::CombineStack)][0];
    drawCall.colorCombiner[1] = r.combineStack[r.top(RDP::CombineStack)][1];
  }
  if (changed(Change::OtherMode))
  {
    drawCall.otherModeL = r.otherMode.L;
    drawCall.otherModeH = r.otherMode.H;
  }
  if (changed(Change::GeometryMode))
  {
    drawCall.geometryMode = m_state.rsp->geometryMode();
  }
  if (changed(Change::ObjRenderMode))
  {
    drawCall.objRenderMode = m_state.rsp->objRenderMode;
  }
  if (changed(Change::VertexTest))
  {
    drawCall.vertexTestZ = m_state.rsp->vertexTestZMode;
    drawCall.vertexTestIndex = m_state.rsp->vertexTestZIndex;
  }
  if (changed(Change::PrimColor))
  {
    copy4(params.primColor, r.primColorStack[r.top(RDP::PrimStack)]);
    params.primLOD[0] = r.primLODStack[r.top(RDP::PrimStack)].y;
    params.primLOD[1] = r.primLODStack[r.top(RDP::PrimStack)].x;
  }
  if (changed(Change::PrimDepth))
  {
    params.primDepth[0] = r.primDepthStack[r.top(RDP::PrimDepthStack)].x;
    params.primDepth[1] = r.primDepthStack[r.top(RDP::PrimDepthStack)].y;
  }
  if (changed(Change::EnvColor))
  {
    copy4(params.envColor, r.envColorStack[r.top(RDP::EnvStack)]);
  }
  if (changed(Change::FogColor))
  {
    copy4(params.fogColor, r.fogColorStack[r.top(RDP::FogStack)]);
  }
  if (changed(Change::FillColor))
  {
    drawCall.fillColor = r.fillColorStack[r.top(RDP::FillStack)];
  }
  if (changed(Change::BlendColor))
  {
    copy4(params.blendColor, r.blendColorStack[r.top(RDP::BlendStack)]);
  }
  if (changed(Change::Convert))
  {
    std::copy(r.convertK.begin(), r.convertK.end(), params.convertK);
  }
  if (changed(Change::Key))
  {
    params.keyCenter[0] = r.keyCenter.x;
    params.keyCenter[1] = r.keyCenter.y;
    params.keyCenter[2] = r.keyCenter.z;
    params.keyScale[0] = r.keyScale.x;
    params.keyScale[1] = r.keyScale.y;
    params.keyScale[2] = r.keyScale.z;
  }
  if (changed(Change::Scissor))
  {
    const int32_t top = r.top(RDP::ScissorStack);
    drawCall.scissorRect = r.scissorRectStack[top];
    drawCall.scissorMode = r.scissorModeStack[top];
    drawCall.scissorLeftOrigin = r.scissorLeftOrigin[top];
    drawCall.scissorRightOrigin = r.scissorRightOrigin[top];
  }
  // Tile analysis reads the combiner, the other modes and the texture state, so a change to any of
  // them re-runs it.
  if (changed(Change::Combine) || changed(Change::OtherMode) || changed(Change::Texture))
  {
    analyseTiles();
  }

  // Loads added since the last analysis join this call's range, which ends at the newest load.
  // With 10 loads analysed, 13 now and loadCount 0, loadCount becomes 3 and loadIndex 10.
  const size_t loadOperations = m_state.submitter.workload()->drawData.loadOperations.size();
  drawCall.loadCount += uint32_t(loadOperations - m_analysedLoadCount);
  drawCall.loadIndex = uint32_t(loadOperations) - drawCall.loadCount;
  m_analysedLoadCount = loadOperations;

  if (changed(Change::ExtendedFlags))
  {
    drawCall.extendedFlags = r.extendedDrawFlags;
  }
  changeMask = 0;
}

void DrawCallRecorder::analyseTiles()
{
  const RDP& r = *m_state.rdp;
  const uint64_t combine = uint64_t(drawCall.colorCombiner[0]) | (uint64_t(drawCall.colorCombiner[1]) << 32);
  const OtherMode otherMode{drawCall.otherModeL, drawCall.otherModeH};
  uint32_t count = 0;
  // With that other-mode bit set, every texture level gets a tile. Otherwise a draw that samples
  // texel 1 gets two tiles, one that samples only texel 0 gets one, and one that samples neither
  // gets none.
  if ((otherMode.H & 0x10000) != 0)
  {
    count = drawCall.textureLevels;
  }
  else if (combinerUsesTexel(combine, otherMode, 1, false))
  {
    count = 2;
  }
  else if (combinerUsesTexel(combine, otherMode, 0, false))
  {
    count = 1;
  }

  DrawData& data = m_state.submitter.workload()->drawData;
  // rdpTiles and textureTiles grow together, so tileIndex and tileCount address both.
  drawCall.tileIndex = uint32_t(data.rdpTiles.size());
  drawCall.tileCount = count;
  data.rdpTiles.resize(data.rdpTiles.size() + count);
  data.textureTiles.resize(data.textureTiles.size() + count);
  const uint32_t tlut = otherMode.H & 0xC000;
  for (uint32_t i = 0; i < count; i++)
  {
    const LoadTile& tile = r.tiles[(drawCall.textureTile + i) % 8];
    DrawCallTile& callTile = data.textureTiles[drawCall.tileIndex + i];
    RDPTile& rdpTile = data.rdpTiles[drawCall.tileIndex + i];
    // A tile with no line stride is only marked invalid; its other fields stay as resize made
    // them.
    if (tile.line == 0)
    {
      callTile.valid = 0;
      continue;
    }
    const uint32_t siz = tile.siz & 3;
    const bool rgba32 = tile.fmt == 0 && siz == 3;
    callTile = DrawCallTile();
    callTile.loadTile = tile;
    callTile.valid = 1;
    callTile.tlut = tlut;
    callTile.lineWidth = uint16_t(rgba32 ? tile.line << 2 : tile.line << (4 - siz));

    // Coordinates carry two fraction bits. A clamped or unmasked axis spans (lr - ul + 4) / 4
    // texels, at least one: ul 0 and lr 124 give 32. A mask caps the span at 2^mask, and a masked
    // axis that does not clamp takes the mask size alone.
    auto sampleSize = [](uint8_t mask, uint8_t clampMirror, uint16_t ul, uint16_t lr)
    {
      uint32_t size = 0xFFFF;
      if (mask == 0 || (clampMirror & 2) != 0)
      {
        size = uint32_t(std::max((int32_t(lr) - int32_t(ul) + 4) / 4, 1));
      }
      const uint32_t maskSize = mask == 0 ? 0xFFFF : (1u << std::min<uint32_t>(mask, 15));
      return uint16_t(std::min(size, maskSize));
    };
    callTile.sampleWidth = sampleSize(tile.masks, tile.cms, tile.uls, tile.lrs);
    callTile.sampleHeight = sampleSize(tile.maskt, tile.cmt, tile.ult, tile.lrt);
    callTile.samplesBeyondTMEM = tileSamplesBeyondTMEM(tile, tlut, callTile.sampleWidth, callTile.sampleHeight);

    rdpTile.fmt = tile.fmt;
    rdpTile.siz = tile.siz;
    // TMEM strides and addresses, counted in 8-byte words, become bytes; masks become power-of-two
    // sizes, with 0 for none.
    rdpTile.stride = uint32_t(tile.line) * 8;
    rdpTile.address = uint32_t(tile.tmem) * 8;
    rdpTile.palette = tile.palette;
    rdpTile.masks = tile.masks == 0 ? 0 : 1u << std::min<uint32_t>(tile.masks, 15);
    rdpTile.maskt = tile.maskt == 0 ? 0 : 1u << std::min<uint32_t>(tile.maskt, 15);
    rdpTile.shifts = shiftScale(tile.shifts);
    rdpTile.shiftt = shiftScale(tile.shiftt);
    rdpTile.uls = float(tile.uls);
    rdpTile.ult = float(tile.ult);
    rdpTile.lrs = float(tile.lrs);
    rdpTile.lrt = float(tile.lrt);
    rdpTile.cms = tile.cms | (tile.masks == 0 ? 2 : 0);
    rdpTile.cmt = tile.cmt | (tile.maskt == 0 ? 2 : 0);
    // With texturing off, the tile collapses to its upper-left texel, clamped on both axes.
    if (drawCall.textureOn == 0)
    {
      rdpTile.lrs = rdpTile.uls;
      rdpTile.lrt = rdpTile.ult;
      rdpTile.cms |= 2;
      rdpTile.cmt |= 2;
    }

    // A clamped and masked axis fits only when its clamp span equals the mask size: lrs 124, uls 0
    // and mask 5 give 32 and 32. A fitting tile gets a sampler number from 1 to 9, three per s
    // mode plus the t mode; any other tile gets 0.
    bool fit = true;
    if (tile.masks != 0 && (tile.cms & 2) != 0)
    {
      fit = uint16_t(tile.lrs / 4 + 1 - tile.uls / 4) == uint16_t(1u << std::min<uint32_t>(tile.masks, 15));
    }
    if (fit && tile.maskt != 0 && (tile.cmt & 2) != 0)
    {
      fit = uint16_t(tile.lrt / 4 + 1 - tile.ult / 4) == uint16_t(1u << std::min<uint32_t>(tile.maskt, 15));
    }
    rdpTile.nativeSampler = fit ? 1 + 3 * samplerMode(tile.cms, tile.masks) + samplerMode(tile.cmt, tile.maskt) : 0;
    findTileCopy(callTile, tile, rdpTile);
    // A tile copy supplies its own texture; otherwise the RDP's override for that tile is used.
    if (callTile.fromTileCopy == 0)
    {
      callTile.textureReference = r.tileOverrides[(drawCall.textureTile + i) % 8];
    }
  }
}

void DrawCallRecorder::findTileCopy(DrawCallTile& callTile, const LoadTile& tile, RDPTile& rdpTile)
{
  const uint32_t siz = tile.siz & 3;
  const bool rgba32 = tile.fmt == 0 && siz == 3;
  // Palette reads and 32-bit tiles take their start within the first 256 words.
  const bool lowHalf = callTile.tlut != 0 || rgba32;
  uint32_t start = lowHalf ? (tile.tmem & 0xFF) : tile.tmem;
  const uint32_t bytes = ((uint32_t(callTile.sampleWidth) << std::min(siz, 2u)) >> 1) +
                         (std::max<uint32_t>(callTile.sampleHeight, 1) - 1) * uint32_t(tile.line) * 8;
  // Start and end count 8-byte TMEM words. A range that runs past the end becomes the whole area
  // from 0: start 200 with 600 bytes ends at 275, past 256 for a 32-bit tile, so the range becomes
  // 0 to 256. A range ending exactly at the size keeps its start.
  uint32_t end = start + bytes / 8;
  const uint32_t size = rgba32 ? 256 : 512;
  if (end >= size)
  {
    if (end > size)
    {
      start = 0;
    }
    end = size;
  }
  const TMEMLookup lookup = m_state.framebufferManager->findTMEMRegionFor(start, end, callTile.lineWidth, tile.siz,
                                                                          tile.fmt, callTile.tlut != 0, tile.palette);
  callTile.overlapsFramebuffer = lookup.framebufferOverlap ? 1 : 0;
  // A reinterpretation knows no palette number, which 4-bit colour indices need: such a read samples TMEM.
  const bool readsPaletteNumber = siz == 0 && tile.fmt == 2;
  // A found tile copy replaces TMEM sampling only when GPU copies are on, so nativeSampler is
  // cleared.
  if (lookup.tileCopyId != 0 && m_services.emulatorConfig->framebuffer.copyWithGPU && !readsPaletteNumber)
  {
    callTile.textureReference = lookup.tileCopyId;
    callTile.fromTileCopy = 1;
    callTile.tileCopyWidth = uint16_t(lookup.texelWidth);
    callTile.tileCopyHeight = uint16_t(lookup.rowCount);
    callTile.reinterpret = (callTile.tlut != 0 || lookup.needsReinterpretation) ? 1 : 0;
    callTile.tileCopyFormats[0] = lookup.siz;
    callTile.tileCopyFormats[1] = lookup.fmt;
    rdpTile.nativeSampler = 0;
    return;
  }
  callTile.fromTileCopy = 0;
  // Sampling TMEM that a framebuffer overlaps makes the current pair need a sync.
  if (lookup.framebufferOverlap)
  {
    m_state.submitter.workload()->currentFramebufferPair().needsSync = 1;
  }
}

void DrawCallRecorder::submitFramebufferPair(FlushReason kind)
{
  // Nothing happens when every started pair is already finished, so a repeated submit closes a
  // pair once.
  if (m_state.submitter.workload()->fbPairCount <= m_state.submitter.workload()->fbPairsFinished)
  {
    return;
  }
  const uint32_t index = m_state.submitter.workload()->currentFramebufferPairIndex();
  FramebufferPair& pair = m_state.submitter.workload()->fbPairs[index];
  pair.flushReason = kind;
  // The operations and discards gathered since the previous submit all belong to this pair.
  movePendingFramebufferWork(pair);
  trackPairFramebuffers(pair, index);
  pair.displayListAddress = m_state.displayList.displayListAddress();
  pair.displayListCounter = m_state.displayList.displayListCounter();
  m_state.rdp->colorImage.changed = true;
  m_state.rdp->depthImage.changed = true;
  m_state.submitter.workload()->fbPairsFinished++;
}

void DrawCallRecorder::movePendingFramebufferWork(FramebufferPair& pair)
{
  pair.operationsBefore.insert(pair.operationsBefore.end(), m_pendingFramebufferOperations.begin(),
                               m_pendingFramebufferOperations.end());
  pair.discardedAddresses.insert(pair.discardedAddresses.end(), m_pendingDiscardedAddresses.begin(),
                                 m_pendingDiscardedAddresses.end());
  m_pendingFramebufferOperations.clear();
  m_pendingDiscardedAddresses.clear();
}

void DrawCallRecorder::trackPairFramebuffers(FramebufferPair& pair, uint32_t index)
{
  FramebufferManager& manager = *m_state.framebufferManager;
  const FixedRect& area = pair.drawColorRect;
  // The pair's height is the bottom of its drawn colour area; an empty area tracks no framebuffer.
  const uint32_t height = area.isEmpty() ? 0 : uint32_t(std::max(area.bottom(true), 0));
  const auto writtenWidth = [&](const FixedRect& drawn)
  {
    uint32_t width = pair.colorImage.width;
    // With one row or less, only the columns up to the drawn right edge count as written.
    if (height <= 1)
    {
      width = std::min(width, uint32_t(std::max(drawn.right(true), 0)));
    }
    return width;
  };
  bool changed = false;
  // The record's change flags become the pair's load byte: 1 when the image must not be taken from before.
  const auto noteChanges = [&changed](Framebuffer& fb)
  {
    const bool sizeOrUse = fb.widthChanged || fb.sizChanged;
    const uint8_t load = sizeOrUse || fb.overwritten ? 1 : 0;
    changed = changed || load != 0;
    fb.clearChangeFlags();
    return load;
  };
  const auto written = [&](Framebuffer& fb, uint32_t width, uint8_t fmt)
  {
    // A write of width times height bytes grows the known RAM size, takes those bytes off the
    // CPU-changed count without going below zero, and stamps the write order.
    const uint32_t bytes = fb.widthToBytes(width) * fb.height;
    fb.ramSize = std::max(fb.ramSize, bytes);
    fb.cpuChangedBytes = fb.cpuChangedBytes > bytes ? fb.cpuChangedBytes - bytes : 0;
    fb.fmt = fmt;
    fb.modifiedTimestamp = manager.nextWriteTimestamp();
    manager.markOverlapping(fb, fb.addressStart, fb.addressStart + bytes);
  };

  Framebuffer* color = nullptr;
  if (height != 0)
  {
    color = &manager.get(pair.colorImage.address, pair.colorImage.siz, pair.colorImage.width, height);
    pair.colorLoad = noteChanges(*color);
    color->addDitherCounters(pair.ditherPatterns);
  }
  Framebuffer* depth = nullptr;
  uint32_t depthWidth = 0;
  if (pair.usesDepth())
  {
    if (!pair.drawDepthRect.isEmpty())
    {
      depthWidth = writtenWidth(pair.drawDepthRect);
    }
    if (height != 0)
    {
      // The depth image is tracked as a 16-bit image with the colour image's width and height.
      depth = &manager.get(pair.depthAddress, 2, pair.colorImage.width, height);
      depth->usedAsDepth = true;
      pair.depthLoad = noteChanges(*depth);
    }
    if (index > 0)
    {
      // A previous pair that only filled this depth image as a 16-bit colour image cleared it.
      FramebufferPair& previous = m_state.submitter.workload()->fbPairs[index - 1];
      if (previous.fillOnly && previous.colorImage.address == pair.depthAddress && previous.colorImage.siz == 2)
      {
        previous.depthFlags |= 1;
      }
    }
  }
  if (pair.colorLoad != 0 || pair.depthLoad != 0)
  {
    pair.needsSync = 1;
  }
  // Writes are recorded only after both load bytes were read and their flags cleared.
  if (color != nullptr)
  {
    written(*color, writtenWidth(area), pair.colorImage.fmt);
  }
  // Depth counts as written only for a depth-writing pair with a drawn depth area.
  if (depth != nullptr && pair.depthWrite && depthWidth != 0)
  {
    written(*depth, depthWidth, 5);
  }
  if (changed)
  {
    manager.clearFramebufferLoadMarks();
  }
}

void DrawCallRecorder::updateFramebuffersFromRDRAM()
{
  // Runs once after each reset, and only when there is a workload to capture regions for.
  if (!m_ramCheck || m_state.submitter.workload() == nullptr)
  {
    return;
  }
  m_ramCheck = false;
  FramebufferManager& manager = *m_state.framebufferManager;
  manager.captureRAMRegions(m_state.submitter.workload()->ramRegionStore, m_state.rdram,
                            m_state.submitter.workload()->currentFramebufferPairIndex());
  manager.checkRAMChanges(m_state.rdram, m_changedFramebuffers, true);
  // Changed rows are uploaded only when the framebuffer worker, workload queue and shader library
  // are all set. Their operations then wait for the next submitted pair.
  if (!m_changedFramebuffers.empty() && m_services.framebufferWorker != nullptr &&
      m_services.workloadQueue != nullptr && m_services.shaderLibrary != nullptr)
  {
    RenderWorkerExecution execution(m_services.framebufferWorker);
    manager.uploadRAM(m_services.framebufferWorker, m_changedFramebuffers,
                      m_services.workloadQueue->currentWorkloadBuffers().scratchTexturePool, m_state.rdram, true,
                      m_uploadedOperations, m_pendingDiscardedAddresses, m_services.shaderLibrary);
    m_pendingFramebufferOperations.insert(m_pendingFramebufferOperations.end(), m_uploadedOperations.begin(),
                                          m_uploadedOperations.end());
  }
  // Discarded addresses leave the manager now but stay pending for the pair.
  manager.discard(m_pendingDiscardedAddresses);
}

void DrawCallRecorder::beginDrawCallGroup(const void* key)
{
  // A new key first flushes the pending call, which still counts for the old group, and then
  // restarts the count.
  if (key == m_drawCallGroup.key)
  {
    return;
  }
  flush();
  m_drawCallGroup.callCount = 0;
  m_drawCallGroup.key = key;
}

void DrawCallRecorder::endDrawCallGroup()
{
  if (m_drawCallGroup.key == nullptr)
  {
    return;
  }
  flush();
  // Only a group that got calls is recorded, with the place of its first call.
  if (m_drawCallGroup.callCount != 0)
  {
    m_state.submitter.workload()->drawCallGroups.push_back(
        {m_drawCallGroup.fbPairIndex, m_drawCallGroup.projectionIndex, m_drawCallGroup.gameCallIndex,
         m_drawCallGroup.callCount, m_drawCallGroup.key});
  }
  m_drawCallGroup.key = nullptr;
}
} // namespace Kiln

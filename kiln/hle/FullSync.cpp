/*
 * Turns one frame's recorded draw calls into the data the GPU renderer consumes. analyseBlender
 * and renderFlags read the RDP mode words, combiner and texture tiles of a call and pack per-call
 * shader flags. The FrameSubmitter methods walk the workload's framebuffer pairs, projections and
 * calls in the same order. validateTiles rewrites each tile's tile-copy, beyond-TMEM and
 * sample-size fields, and renderFlags and replayTextures later read those fields.
 * recordGameCallParameters appends one rdpParams and one renderParams entry per call and hands out
 * index or vertex offsets. uploadTextures then replays TMEM loads pair by pair with shared cursors
 * before it records and waits on the buffer copies.
 */
#include "kiln/hle/FullSync.h"

#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayList.h"
#include "kiln/hle/FrameSubmitter.h"
#include "kiln/hle/State.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// Bit 14 of otherModeL; when set, every cycle in use counts as blending, not just all but the
// last.
constexpr uint32_t ForceBlend = 1u << 14;

// Every blender selector is two bits wide, so only the offset varies.
uint32_t bits(uint32_t word, uint32_t offset)
{
  return DisplayList::bits(word, offset, 2);
}
} // namespace

BlenderAnalysis analyseBlender(uint32_t otherModeL, uint32_t otherModeH)
{
  // Cycle type sits in bits 20-21 of otherModeH: 0 gives one cycle, 1 gives two, and 2 or 3 give
  // no blender cycles at all.
  const uint32_t cycleType = (otherModeH >> 20) & 3;
  const int32_t cyclesUsed = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
  // Without ForceBlend the last cycle is dropped: two cycles become 1 and one cycle becomes 0. A
  // result of 0 returns the defaults, simple with no approximation.
  const int32_t computed = (otherModeL & ForceBlend) != 0 ? cyclesUsed : std::max(cyclesUsed - 1, 0);
  BlenderAnalysis result;
  if (computed == 0)
  {
    return result;
  }
  // Cycle 0's four selectors: p at bit 30, a at 26, m at 22, b at 18. Cycle 1 uses the fields two
  // bits lower.
  const uint32_t p0 = bits(otherModeL, 30), a0 = bits(otherModeL, 26), m0 = bits(otherModeL, 22),
                 b0 = bits(otherModeL, 18);
  const bool passthrough0 = a0 == 3 || b0 == 3 || (b0 == 0 && p0 == m0);
  const bool plain0 = !passthrough0 && b0 == 0;
  const bool wellFormed0 = passthrough0 || plain0;
  // framebuffer0 is set when p or m picks input 1.
  const bool framebuffer0 = p0 == 1 || m0 == 1;
  if (computed == 1)
  {
    // One blending cycle is simple unless it picks input 1 and is neither a passthrough nor plain.
    // Example: p0=1, a0=0, m0=0, b0=1 gives passthrough false and plain false (b0 is not 0), so
    // simple is false.
    result.simple = wellFormed0 || !framebuffer0;
    return result;
  }
  const uint32_t p1 = bits(otherModeL, 28), a1 = bits(otherModeL, 24), m1 = bits(otherModeL, 20),
                 b1 = bits(otherModeL, 16);
  const bool passthrough1 = a1 == 3 || b1 == 3 || (p1 == m1 && b1 == 0);
  const bool overflow1 = !passthrough1 && b1 != 0;
  const bool framebuffer1 = p1 == 1 || m1 == 1;
  // Since passthrough0 implies wellFormed0, this reduces to cycle 0 picking input 1 without being
  // a passthrough.
  if (framebuffer0 && (!wellFormed0 || !passthrough0))
  {
    result.simple = false;
  }
  else
  {
    // Otherwise the result is only non-simple when cycle 1 has a nonzero b, is not a passthrough
    // and does not pick input 1.
    result.simple = !(overflow1 && !framebuffer1);
  }
  if (!result.simple)
  {
    // Approximations are only chosen for non-simple blenders. The first test compares all sixteen
    // selector bits with a fixed pattern. The second test's mask keeps only the m0, m1 and b1
    // fields, and it adds checks on p0, b0 and p1.
    if ((otherModeL & 0xFFFF0000) == 0x00500000)
    {
      result.approximation = 1;
    }
    else if ((otherModeL & 0x00F30000) == 0x00500000 && p0 != 1 && b0 == 0 && p1 == 0)
    {
      result.approximation = 2;
    }
  }
  return result;
}

// Bit layout: 0 rectangle, 1 normals off, 2 cull, 3 smooth shade, 4 linear filter, 5-6 blender
// approximation, 7 LOD tiles differ, 8 beyond TMEM, 9-12 and 13-16 wrap modes of the first and
// second tile, 17-18 texel 0/1 used, 19-22 and 23-26 native samplers, 27 upscale, 28 LOD scaling.
uint32_t renderFlags(const GameCall& call, ProjectionType type, const RenderFlagSettings& settings,
                     const DrawData& data)
{
  const DrawCall& c = call.callDesc;
  const bool rectangle = type == ProjectionType::Rectangle;
  // Bits 1-2 of extendedFlags: 2 forces linear filtering, and 1 follows the RDP filter field (bits
  // 12-13 of otherModeH equal to 2).
  const uint32_t filterMode = (c.extendedFlags >> 1) & 3;
  const bool bilinear = ((c.otherModeH >> 12) & 3) == 2;
  const bool textureLOD = (c.otherModeH & (1u << 16)) != 0;
  const OtherMode otherMode{c.otherModeL, c.otherModeH};
  // Word 0 of the combiner becomes the low half.
  const uint64_t combine = uint64_t(c.colorCombiner[0]) | (uint64_t(c.colorCombiner[1]) << 32);
  const bool oneCycle = ((c.otherModeH >> 20) & 3) == 0;

  uint32_t flags = rectangle ? 1u : 0u;
  flags |= analyseBlender(c.otherModeL, c.otherModeH).approximation << 5;
  if (settings.linearFiltering || filterMode == 2 || (filterMode == 1 && bilinear))
  {
    flags |= 1u << 4;
  }
  flags |= combinerUsesTexel(combine, otherMode, 0, oneCycle) ? 1u << 17 : 0;
  flags |= combinerUsesTexel(combine, otherMode, 1, oneCycle) ? 1u << 18 : 0;
  if (textureLOD && (settings.scaleLOD || (c.extendedFlags & 8) != 0))
  {
    flags |= 1u << 28;
  }
  // Non-rectangles are always upscaled, and so is everything when upscale2D is 2. Otherwise a
  // rectangle is upscaled if extendedFlags bit 0 is set, or if the setting is 1 and either step is
  // not ±1024.
  bool upscale = true;
  if (rectangle && settings.upscale2D != 2)
  {
    // uint16_t(-1024) is 64512, the same step going backwards. With upscale2D 1, dsdx=1024 and
    // dtdy=64512 are both unit, so the rectangle is not upscaled; dsdx=512 would be.
    const auto unit = [](uint16_t step) { return step == 1024 || step == uint16_t(-1024); };
    upscale = (c.extendedFlags & 1) != 0 || (settings.upscale2D == 1 && !(unit(c.rectDsdx) && unit(c.rectDtdy)));
  }
  flags |= upscale ? 1u << 27 : 0;
  // The RSP's geometry mode is not the RDP's: a rectangle or a raw triangle is never culled or depth-clipped, and its
  // shade is its own coefficients (the RDP has no flat mode), whatever the RSP last set.
  if (rectangle || type == ProjectionType::Triangle)
  {
    flags |= (1u << 1) | (1u << 3);
  }
  else
  {
    flags |= (c.geometryMode & c.cullBothMask) != 0 ? 1u << 2 : 0;
    flags |= (c.geometryMode & c.shadingSmoothMask) != 0 ? 1u << 3 : 0;
    flags |= c.noN != 0 ? 1u << 1 : 0;
  }

  // The call's tile range is clipped to the tile list. An empty range returns only the call-level
  // bits, and no tile bits are set.
  const size_t end = std::min<size_t>(size_t(c.tileIndex) + c.tileCount, data.textureTiles.size());
  if (c.tileIndex >= end)
  {
    return flags;
  }
  auto samplerBits = [&](size_t i)
  {
    const LoadTile& t = data.textureTiles[i].loadTile;
    // The native sampler is four bits, and 0 when rdpTiles is shorter than textureTiles.
    const uint32_t native = i < data.rdpTiles.size() ? data.rdpTiles[i].nativeSampler & 15 : 0;
    return std::pair<uint32_t, uint32_t>((t.cms & 3) | ((t.cmt & 3) << 2), native);
  };
  bool beyond = false;
  for (size_t i = c.tileIndex; i < end; i++)
  {
    beyond = beyond || data.textureTiles[i].samplesBeyondTMEM != 0;
  }
  flags |= beyond ? 1u << 8 : 0;
  const size_t first = c.tileIndex;
  // With a single tile, both sampler slots describe the same tile.
  const size_t second = end - first >= 2 ? first + 1 : first;
  // With LOD and two or more tiles, any tile whose wrap modes, format or size differ from the
  // first's sets bit 7. The function then returns before any sampler bits are packed.
  if (end - first >= 2 && textureLOD)
  {
    const LoadTile& t0 = data.textureTiles[first].loadTile;
    for (size_t i = first + 1; i < end; i++)
    {
      const LoadTile& t = data.textureTiles[i].loadTile;
      if (t.cms != t0.cms || t.cmt != t0.cmt || t.fmt != t0.fmt || t.siz != t0.siz)
      {
        return flags | (1u << 7);
      }
    }
  }
  const auto a = samplerBits(first);
  // With LOD and at least two tiles, the second slot repeats the first tile's bits.
  const auto b = textureLOD && end - first >= 2 ? a : samplerBits(second);
  flags |= (a.first << 9) | (b.first << 13) | (a.second << 19) | (b.second << 23);
  return flags;
}

// Decal means bits 10-11 of otherModeL are both set. No depth means not decal with bits 4-5 both
// clear. Decals get both depth biases, and no-depth calls get full self light and an empty light
// group mask.
ExtraParams materialDefaults(uint32_t otherModeL)
{
  const bool decal = (otherModeL & 0xC00) == 0xC00;
  const bool noDepth = !decal && (otherModeL & 0x30) == 0;
  float words[26] = {};
  words[3] = 1.0f; // uvDetailScale
  words[5] = 1.0f; // reflectionFresnelFactor
  words[9] = 0.5f; // specularColor
  words[10] = 0.5f;
  words[11] = 0.5f;
  words[12] = 5.0f;                 // specularExponent
  words[13] = 1.0f;                 // solidAlphaMultiplier
  words[14] = 1.0f;                 // shadowAlphaMultiplier
  words[15] = decal ? 0.02f : 0.0f; // depthOrderBias
  words[16] = decal ? 0.02f : 0.0f; // depthDecalBias
  words[17] = 1.0f;                 // shadowRayBias
  const float selfLight = noDepth ? 1.0f : 0.0f;
  words[18] = words[19] = words[20] = selfLight;
  const uint32_t lightGroupMask = noDepth ? 0 : 0xFFFFFFFF;
  // The mask is stored as raw bits in a float slot, so it must be copied bytewise rather than
  // assigned as a float.
  std::memcpy(&words[21], &lightGroupMask, 4);
  ExtraParams block = {};
  std::memcpy(block.data(), words, sizeof(words));
  return block;
}

// A pair with needsSync set closes the current range and opens a new one. Example without GPU
// copies and pairCount 3: needsSync becomes 0,1,1, giving (0,1), (1,2), (2,3). With GPU copies,
// the needsSync values already set are used as they are.
void renderToRAMBatches(std::vector<FramebufferPair>& pairs, uint32_t pairCount, bool copyWithGPU,
                        std::vector<std::pair<uint32_t, uint32_t>>& batches)
{
  batches.clear();
  uint32_t first = 0;
  for (uint32_t i = 0; i < pairCount && i < pairs.size(); i++)
  {
    if (!copyWithGPU)
    {
      pairs[i].needsSync = i > 0 ? 1 : 0;
    }
    // first < i keeps a flagged pair 0 from producing an empty range.
    if (pairs[i].needsSync != 0 && first < i)
    {
      batches.emplace_back(first, i);
      first = i;
    }
  }
  // The last open range always ends at pairCount. A pairCount of 0 yields no batches.
  if (first < pairCount)
  {
    batches.emplace_back(first, pairCount);
  }
}

void FrameSubmitter::validateTiles()
{
  const bool developer = m_services.userConfig->developerMode;
  std::vector<DrawCallTile>& tiles = m_workload->drawData.textureTiles;
  for (uint32_t n = 0; n < tiles.size(); n++)
  {
    DrawCallTile& tile = tiles[n];
    if (tile.valid == 0)
    {
      continue;
    }
    const LoadTile& t = tile.loadTile;
    // An axis clamps when its mode has bit 1 set or its mask is 0.
    const bool clampS = (t.cms & 2) != 0 || t.masks == 0;
    const bool clampT = (t.cmt & 2) != 0 || t.maskt == 0;
    auto warn = [&](const char* text)
    {
      char line[256];
      // Each message holds exactly one %u, filled with the tile number.
      std::snprintf(line, sizeof(line), text, n);
      m_workload->warnings.push_back({1, line, n});
    };
    if (developer && clampS && t.uls > t.lrs)
    {
      warn("Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than the "
           "right coordinate. Only one column of pixels can be used.");
    }
    if (developer && clampT && t.ult > t.lrt)
    {
      warn("Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the bottom "
           "coordinate. Only one row of pixels can be used.");
    }
    if (tile.fromTileCopy == 0 && tile.samplesBeyondTMEM == 0)
    {
      continue;
    }
    // The texel range the call's coordinates reach, limited by clamps and masks.
    auto range = [](int32_t minCoord, int32_t maxCoord, uint32_t shift, uint16_t ul, uint16_t lr, bool clamp,
                    uint8_t mask, int64_t& low, int64_t& high)
    {
      // An empty coordinate range (min > max) leaves the full int32 span for clamp or mask to
      // narrow.
      low = INT32_MIN;
      high = INT32_MAX;
      if (minCoord <= maxCoord)
      {
        const float scale = tileShiftScale(shift);
        // Coordinates are scaled by the tile shift and made relative to the tile origin. ul is
        // divided by 4 to match.
        low = int64_t(std::trunc(float(minCoord) * scale)) - ul / 4;
        high = int64_t(std::ceil(float(maxCoord) * scale)) - ul / 4;
      }
      if (clamp)
      {
        low = std::max<int64_t>(low, 0);
        // The clamp limit rounds the span up: ul=0 and lr=124 give (124+3)>>2 = 31.
        high = std::min<int64_t>(high, (int32_t(lr) - int32_t(ul) + 3) >> 2);
      }
      if (mask != 0)
      {
        const int64_t size = int64_t(1) << std::min<uint32_t>(mask, 15);
        // A mask caps the range at 2^mask texels, with the exponent limited to 15. If low is
        // negative, the sampled texels wrap, so high becomes the whole size; for example, mask 5
        // gives 32.
        high = std::min(low < 0 ? size : high, size);
      }
    };
    int64_t sMin, sMax, tMin, tMax;
    range(tile.minTexcoord[0], tile.maxTexcoord[0], t.shifts, t.uls, t.lrs, clampS, t.masks, sMin, sMax);
    range(tile.minTexcoord[1], tile.maxTexcoord[1], t.shiftt, t.ult, t.lrt, clampT, t.maskt, tMin, tMax);
    // If the reached range fits the tile copy, the copy is used and the tile no longer counts as
    // beyond TMEM. If it does not fit, the copy is dropped and the tile is sampled from TMEM.
    if (tile.fromTileCopy != 0)
    {
      if (sMax <= tile.tileCopyWidth && tMax <= tile.tileCopyHeight)
      {
        tile.samplesBeyondTMEM = 0;
      }
      else
      {
        tile.fromTileCopy = 0;
      }
    }
    // Oversized sample sizes are replaced by the reached range, clamped to 16 bits. The
    // beyond-TMEM test then runs again and may clear the flag.
    if (tile.samplesBeyondTMEM != 0 && (tile.sampleWidth > 4096 || tile.sampleHeight > 4096))
    {
      tile.sampleWidth = uint16_t(std::clamp<int64_t>(sMax, 0, 0xFFFF));
      tile.sampleHeight = uint16_t(std::clamp<int64_t>(tMax, 0, 0xFFFF));
      tile.samplesBeyondTMEM = tileSamplesBeyondTMEM(t, tile.tlut, tile.sampleWidth, tile.sampleHeight) ? 1 : 0;
    }
    if (developer && tile.samplesBeyondTMEM != 0)
    {
      warn("Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask or big "
           "clamp coordinates. Unable to provide a fast path for texture sampling.");
    }
  }
}

namespace
{
// A tile of the call reads framebuffer bytes from TMEM rather than from a tile copy.
bool readsFramebufferFromTMEM(const DrawCall& c, const DrawData& data)
{
  const size_t end = std::min<size_t>(size_t(c.tileIndex) + c.tileCount, data.textureTiles.size());
  for (size_t i = c.tileIndex; i < end; i++)
  {
    const DrawCallTile& tile = data.textureTiles[i];
    if (tile.overlapsFramebuffer != 0 && tile.fromTileCopy == 0)
    {
      return true;
    }
  }
  return false;
}
} // namespace

void FrameSubmitter::recordGameCallParameters()
{
  RenderFlagSettings settings;
  // Linear filtering is on unless three-point filtering is chosen.
  settings.linearFiltering = !m_services.userConfig->threePointFiltering;
  settings.upscale2D = uint32_t(m_services.userConfig->upscale2D);
  settings.scaleLOD = m_services.enhancementConfig->textures.scaleLOD;
  const bool developer = m_services.userConfig->developerMode;
  DrawData& data = m_workload->drawData;
  uint32_t nextIndex = 0;
  uint32_t nextVertex = 0;
  for (uint32_t p = 0; p < m_workload->fbPairCount; p++)
  {
    FramebufferPair& pair = m_workload->fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++)
    {
      Projection& projection = pair.projections[j];
      for (uint32_t k = 0; k < projection.gameCallCount; k++)
      {
        GameCall& call = projection.gameCalls[k];
        const DrawCall& c = call.callDesc;
        // Bit 29 marks high-precision colour, and bits 30 and up hold the log2 sample count.
        const uint32_t flags = renderFlags(call, projection.type, settings, data) |
                               (m_highPrecisionColor ? 1u << 29 : 0u) | (m_sampleCountLog2 << 30);
        call.renderFlags = flags;
        // Setting this flag makes renderToRAMBatches start a new range at this pair when GPU
        // copies are used.
        if (readsFramebufferFromTMEM(c, data))
        {
          // Its TMEM must hold what the pairs before it drew.
          pair.needsSync = 1;
        }
        call.reserved = 0;
        call.enabled = 1;
        // Indexed and non-indexed calls use separate counters. Each triangle reserves three
        // entries: a first indexed call with 2 triangles gets firstIndex 0 and moves nextIndex to
        // 6.
        uint32_t& next = projection.usesTransforms() ? nextIndex : nextVertex;
        (projection.usesTransforms() ? call.firstIndex : call.firstVertex) = next;
        next += 3 * c.triangleCount;
        // The warning fires only when the blender is not simple and neither approximation was
        // chosen (bits 5-6 are zero).
        if (developer && !analyseBlender(c.otherModeL, c.otherModeH).simple && ((flags >> 5) & 3) == 0)
        {
          m_workload->warnings.push_back({2,
                                          "Unable to provide a fast rendering path for blender with non-standard "
                                          "behavior. The render mode might not be intentional.",
                                          p, j, k});
        }
        // Cycle type 3 is never sent to the shader cache.
        if (m_services.shaderCache != nullptr && ((c.otherModeH >> 20) & 3) != 3)
        {
          m_services.shaderCache->submit({c.colorCombiner[1], c.colorCombiner[0], c.otherModeL, c.otherModeH, flags});
        }
        // rdpParams and renderParams gain one entry per call, in pair, projection and call order.
        data.rdpParams.push_back(c.rdpParams);
        // The command's second word is the combiner's low word.
        data.renderParams.push_back({c.colorCombiner[1], c.colorCombiner[0], c.otherModeL, c.otherModeH, flags});
      }
    }
  }
}

void FrameSubmitter::uploadDrawData()
{
  WorkloadBuffers& buffers = m_services.workloadQueue->currentWorkloadBuffers();
  // The three buffer steps run between refreshing the counts and committing the ranges.
  m_workload->updateDrawDataCounts();
  buffers.uploadDrawData(*m_workload, m_services.framebufferWorker, m_services.drawDataUploader);
  buffers.reserveVertexBuffers(*m_workload, m_services.framebufferWorker);
  buffers.uploadTransforms(*m_workload, m_services.framebufferWorker, m_services.transformUploader);
  m_workload->commitDrawDataRanges();
  // The m_workload thread waits for each ubershader pipeline it draws with, not the full sync for all of them.
  m_services.shaderCache->getUbershader()->finishPipelineCreationIfDone();
}

// loadPosition and tilePosition are cursors shared across all pairs, and they only move forward.
// Each call replays the loads up to its own end before its tiles are read, so TMEM holds what it
// held when the call was recorded.
void FrameSubmitter::replayTextures(FramebufferPair& pair, size_t& loadPosition, size_t& tilePosition)
{
  DrawData& data = m_workload->drawData;
  const uint8_t* TMEM = m_state.rdp->TMEM.data();
  for (uint32_t j = 0; j < pair.projectionCount; j++)
  {
    const Projection& projection = pair.projections[j];
    for (uint32_t k = 0; k < projection.gameCallCount; k++)
    {
      const DrawCall& c = projection.gameCalls[k].callDesc;
      const size_t loadEnd = std::min<size_t>(size_t(c.loadIndex) + c.loadCount, data.loadOperations.size());
      for (; loadPosition < loadEnd; loadPosition++)
      {
        m_state.rdp->replayLoad(data.loadOperations[loadPosition]);
      }
      const size_t tileEnd = std::min<size_t>(size_t(c.tileIndex) + c.tileCount, data.textureTiles.size());
      for (; tilePosition < tileEnd; tilePosition++)
      {
        DrawCallTile& tile = data.textureTiles[tilePosition];
        // A tile copy needing reinterpretation gets a new textureReference before the skip below.
        // That is why copy tiles are skipped only after this step.
        if (tile.valid != 0 && tile.fromTileCopy != 0 && tile.reinterpret != 0)
        {
          reinterpretTileCopy(pair, c, tile);
        }
        if (tile.valid == 0 || tile.fromTileCopy != 0)
        {
          continue;
        }
        // A tile that already has a reference is uploaded under that hash. A tile that reads
        // beyond TMEM uploads the whole of TMEM. Any other tile uploads just its own region with
        // its TLUT setting.
        if (tile.textureReference != 0)
        {
          textureUploadTracker.uploadHashed(m_services.textureCache, m_frameCounter, tile.sampleWidth,
                                            tile.sampleHeight, tile.textureReference);
        }
        else if (tile.samplesBeyondTMEM != 0)
        {
          tile.textureReference = textureUploadTracker.uploadTMEM(TMEM, m_services.textureCache, m_frameCounter, 0,
                                                                  TMEMBytes, tile.sampleWidth, tile.sampleHeight);
        }
        else
        {
          tile.textureReference =
              textureUploadTracker.uploadTile(TMEM, tile.loadTile, m_services.textureCache, m_frameCounter,
                                              tile.sampleWidth, tile.sampleHeight, tile.tlut);
        }
      }
    }
  }
}

void FrameSubmitter::reinterpretTileCopy(FramebufferPair& pair, const DrawCall& call, DrawCallTile& tile)
{
  const LoadTile& t = tile.loadTile;
  const uint8_t copySiz = tile.tileCopyFormats[0];
  const uint8_t copyFmt = tile.tileCopyFormats[1];
  // The fields of the key, hashed in this order.
  struct Key
  {
    uint64_t tileCopy;
    uint64_t tlutHash;
    uint8_t formats[2];
    uint8_t ulsFix;
    uint8_t one;
    int32_t texelShift[2];
    int32_t texelMask[2];
  } key = {tile.textureReference, 0, {copySiz, copyFmt}, 1, 1, {0, 0}, {-1, -1}};
  if (tile.tlut != 0)
  {
    const bool fourBit = (t.siz & 3) == 0;
    // The TLUT starts at byte 2048. A 4-bit tile hashes only its 256-byte palette window, offset
    // by 128 bytes per palette: palette 3 starts at 2432.
    const uint32_t start = fourBit ? 2048 + uint32_t(t.palette & 15) * 128 : 2048;
    key.tlutHash = textureUploadTracker.uploadTMEM(m_state.rdp->TMEM.data(), m_services.textureCache, m_frameCounter,
                                                   start, fourBit ? 256 : 2048, 0, 0);
  }
  const uint32_t uls = t.uls;
  // m is the integer part of the step (bits 10-15).
  const uint16_t m = uint16_t(uint16_t(call.rectDsdx) >> 10);
  const bool powerOfTwo = m >= 2 && (m & (m - 1)) == 0;
  // The shift and mask are set only when the copy's pixel size exceeds the tile's, the step is a
  // whole power of two of 2 or more, and uls is a whole texel. Example: rectDsdx 0x800 gives m=2,
  // and uls=12 gives shift (3 % 2) = 1 and mask -2.
  if (copySiz > (t.siz & 3) && (uint16_t(call.rectDsdx) & 0x3FF) == 0 && powerOfTwo && uls % 4 == 0)
  {
    key.texelMask[0] = -int32_t(m);
    key.texelShift[0] = int32_t((uls / 4) % m);
    // ulsFix is cleared only when the config allows it and 2^(copySiz - siz) is at least uls/4.
    if (m_services.enhancementConfig->framebuffer.reinterpretFixULS && (1u << (copySiz - (t.siz & 3))) >= uls / 4)
    {
      key.ulsFix = 0;
    }
  }
  // The trailing padding is not part of the key.
  const uint64_t hash = XXH3_64bits(&key, offsetof(Key, texelMask) + sizeof(key.texelMask));
  FramebufferManager& manager = *m_state.framebufferManager;
  // A key seen before reuses its id, and nothing new is queued.
  const auto cached = manager.reinterpretTileCopyIds.find(hash);
  if (cached != manager.reinterpretTileCopyIds.end())
  {
    tile.textureReference = cached->second;
    return;
  }
  const uint64_t id = manager.getTileCopyId(tile.tileCopyWidth, tile.tileCopyHeight);
  const uint32_t shift[2] = {uint32_t(key.texelShift[0]), uint32_t(key.texelShift[1])};
  const uint32_t mask[2] = {uint32_t(key.texelMask[0]), uint32_t(key.texelMask[1])};
  // The reinterpret operation is queued before the pair's draws, and the new id is remembered
  // under the key's hash.
  pair.operationsBefore.push_back(FramebufferManager::makeReinterpretOperation(
      tile.textureReference, copySiz, copyFmt, id, t.siz, t.fmt, key.ulsFix, shift, mask, key.tlutHash, tile.tlut));
  manager.reinterpretTileCopyIds[hash] = id;
  tile.textureReference = id;
}

void FrameSubmitter::uploadTextures()
{
  size_t loadPosition = 0;
  size_t tilePosition = 0;
  // All pairs replay with the same cursors, so the loads and tiles of every call are processed
  // exactly once, in recorded order.
  for (uint32_t p = 0; p < m_workload->fbPairCount; p++)
  {
    replayTextures(m_workload->fbPairs[p], loadPosition, tilePosition);
  }
  easel::RenderCommandList* list = m_services.framebufferWorker->commandList.get();
  list->begin();
  m_services.drawDataUploader->recordBarriersBefore(list);
  m_services.transformUploader->recordBarriersBefore(list);
  m_services.drawDataUploader->recordCopies(list);
  m_services.transformUploader->recordCopies(list);
  m_services.drawDataUploader->recordBarriersAfter(list);
  m_services.transformUploader->recordBarriersAfter(list);
  list->end();
  // Both uploaders go idle before the worker executes its list. The texture cache's own GPU
  // uploads are awaited last.
  m_services.drawDataUploader->waitForIdle();
  m_services.transformUploader->waitForIdle();
  m_services.framebufferWorker->execute();
  m_services.framebufferWorker->wait();
  m_services.textureCache->waitForGPUUploads();
}

void FrameSubmitter::evictTextures()
{
  if (m_services.textureCache->evictUnusedTextures(m_frameCounter, m_evictedHashes))
  {
    // The tracker forgets evicted hashes so it does not reuse textures the cache has dropped.
    textureUploadTracker.forget(m_evictedHashes);
  }
}
} // namespace Kiln

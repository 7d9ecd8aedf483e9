/*
 * Carries out RSP commands for lights, geometry and other modes, viewport and clip ratios, fog,
 * texture, image addresses and triangle submission. Setters update the top of the relevant stack
 * and then raise a change flag or mark the recorder changed, so the next vertex load or draw
 * records the new state. Other-mode changes go to the RDP at once. addTriangle culls, makes sure
 * the current framebuffer pair's last projection is the current one, flushes on draw-call
 * attribute changes and appends face indices. It then grows the pair's scissor and drawn
 * rectangles from the triangle's screen bounds.
 */
#include "kiln/base/ColorPacking.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/RDRAMFields.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>

namespace Kiln
{
void RSP::setLight(uint32_t index, uint32_t address)
{
  // The RSP holds eight light slots; larger indices from move-memory offsets are dropped.
  if (index >= LightSlots)
  {
    return;
  }
  // If the 16 bytes leave RDRAM, the slot keeps its old contents and lightsChanged is not raised.
  const uint8_t* data = rdramRange(fromSegmentedMasked(address), 16);
  if (data == nullptr)
  {
    return;
  }
  std::memcpy(lights[index].data(), data, 16);
  lightsChanged = true;
}

void RSP::setLightColor(uint32_t index, uint32_t value)
{
  if (index >= LightSlots)
  {
    return;
  }
  // The value goes into both the colour word at bytes 0-3 and its copy at bytes 4-7, since
  // convertLight reads col and colc from those two places.
  std::memcpy(lights[index].data(), &value, 4);
  std::memcpy(lights[index].data() + 4, &value, 4);
  lightsChanged = true;
}

void RSP::setLightCount(uint32_t count)
{
  // The ambient light follows the directional ones, so at most seven of those fit.
  lightCount = std::min<uint32_t>(count, LightSlots - 1);
  lightsChanged = true;
}

void RSP::setLookAt(uint32_t index, uint32_t address)
{
  const uint8_t* data = rdramRange(fromSegmentedMasked(address), 16);
  if (data == nullptr)
  {
    return;
  }
  // Bytes are read at offset ^ 3 because each RDRAM word is in host order; for example N64 byte 8
  // sits at index 11.
  auto direction = [data](uint32_t offset) { return float(static_cast<int8_t>(data[offset ^ 3])); };
  const glm::vec3 d{direction(8), direction(9), direction(10)};
  const float length = glm::length(d);
  // Index 1 selects the second vector and any other index selects the first; a zero direction
  // stays zero instead of dividing by zero, while (3, 4, 0) becomes (0.6, 0.8, 0).
  lookAt[index == 1 ? 1 : 0] = length == 0.0f ? glm::vec3(0.0f) : d / length;
  lookAtChanged = true;
}

void RSP::setLookAtVectors(const glm::vec3& x, const glm::vec3& y)
{
  lookAt = {x, y};
  lookAtChanged = true;
}

void RSP::accumulateLights(LightAccumulator& accumulator) const
{
  // True only when the GBI supports point lighting and the geometry mode enables it; passed to
  // every addLight call.
  const bool skip = state->gbi != nullptr && state->gbi->pointLighting && (geometryMode() & GeometryPointLighting) != 0;
  for (uint32_t i = 0; i < lightCount; i++)
  {
    accumulator.addLight(lights[i].data(), skip);
  }
  // The ambient entry follows the directional lights and is always within bounds because
  // lightCount is at most seven.
  accumulator.addLightColor(lights[lightCount].data());
}

void RSP::setGeometryMode(uint32_t bits)
{
  // The edit goes to the live top only; a later pop restores the value below it.
  geometryModeStack[geometryModeStackSize - 1] |= bits;
  state->recorder.markChanged(Change::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits)
{
  geometryModeStack[geometryModeStackSize - 1] &= ~bits;
  state->recorder.markChanged(Change::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t andMask, uint32_t orMask)
{
  uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
  // Bits are cleared before they are set, so with top 0x0F, andMask 0x0C and orMask 0x30 the
  // result is 0x3C.
  top = (top & andMask) | orMask;
  state->recorder.markChanged(Change::GeometryMode);
}

void RSP::pushGeometryMode()
{
  // At full depth the push is dropped and the stack size does not change.
  if (geometryModeStackSize < StackDepth)
  {
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
  }
}

void RSP::popGeometryMode()
{
  // The base entry is never popped, so geometryMode() always has a top to read.
  if (geometryModeStackSize > 1)
  {
    geometryModeStackSize--;
    state->recorder.markChanged(Change::GeometryMode);
  }
}

void RSP::setObjRenderMode(uint32_t mode)
{
  objRenderMode = mode;
  state->recorder.markChanged(Change::ObjRenderMode);
}

void RSP::setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY)
{
  const uint8_t* v = rdramRange(fromSegmentedMasked(address), 16);
  if (v == nullptr)
  {
    return;
  }
  RSPViewport& top = viewportStack[viewportStackSize - 1];
  // Scale x and y come in quarter pixels; for example 640 becomes 160.
  top.scale[0] = float(readS16(v, 0)) / 4.0f;
  top.scale[1] = float(readS16(v, 2)) / 4.0f;
  // One unit of the viewport's z is 256 units of the RDP's z18.
  top.scale[2] = depthFromZ18(readS16(v, 4) * 256.0);
  // The RDP aligns x translation against origin before the offset is added; y only gets the
  // offset. Both are then turned from quarter pixels into pixels.
  top.translate[0] = float(state->rdp->alignX(readS16(v, 8), origin) + offsetX) / 4.0f;
  top.translate[1] = float(readS16(v, 10) + offsetY) / 4.0f;
  top.translate[2] = depthFromZ18(readS16(v, 12) * 256.0);
  // Stored beside the viewport so that addCurrentProjection records the origin it was aligned
  // with.
  viewportOriginStack[viewportStackSize - 1] = origin;
  viewportChanged = true;
}

void RSP::setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY)
{
  // Only stores the values; they take effect at the next setViewport.
  viewportOrigin = origin;
  viewportOffsetX = offsetX;
  viewportOffsetY = offsetY;
}

void RSP::pushViewport()
{
  if (viewportStackSize < StackDepth)
  {
    // The viewport and its origin are copied together so the two stacks stay parallel; push leaves
    // viewportChanged alone because the top is unchanged.
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOriginStack[viewportStackSize] = viewportOriginStack[viewportStackSize - 1];
    viewportStackSize++;
  }
}

void RSP::popViewport()
{
  if (viewportStackSize > 1)
  {
    // Popping exposes a different viewport, so the next vertex load records a projection again.
    viewportStackSize--;
    viewportChanged = true;
  }
}

void RSP::setClipRatio(uint32_t index, int16_t value)
{
  // Indices past the four ratios are ignored.
  if (index >= clipRatios.size())
  {
    return;
  }
  clipRatios[index] = value;
  viewportChanged = true;
}

void RSP::setClipRatios(int16_t r)
{
  setClipRatio(0, r);
  setClipRatio(1, r);
  setClipRatio(2, int16_t(-r));
  setClipRatio(3, int16_t(-r));
}

void RSP::setFog(int16_t mul, int16_t offset)
{
  fog = {float(mul), float(offset)};
  fogChanged = true;
}

void RSP::setTexture(uint8_t tile, uint8_t levels, uint8_t on, uint16_t scaleS, uint16_t scaleT)
{
  textureTile = tile;
  // A command value of 0 is stored as 1, and 255 wraps to 0 in uint8_t.
  textureLevels = uint8_t(levels + 1);
  textureOn = on;
  textureScaleS = scaleS;
  textureScaleT = scaleT;
}

void RSP::forwardOtherMode()
{
  const auto& top = otherModeStack[otherModeStackSize - 1];
  // The stack stores {L, H}, but the RDP takes (high, low).
  state->rdp->setOtherMode(top[1], top[0]);
}

void RSP::setOtherMode(uint32_t high, uint32_t low)
{
  otherModeStack[otherModeStackSize - 1] = {low, high};
  forwardOtherMode();
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data)
{
  // The mask covers length bits from shift; for example length 2 and shift 4 give 0x30, turning
  // word 0xFF with data 0x10 into 0xDF. length & 63 keeps the 64-bit shift defined, so a length of
  // 32 yields a full mask. data itself is not masked.
  const uint32_t mask = uint32_t(((uint64_t(1) << (length & 63)) - 1) << (shift & 31));
  uint32_t& word = otherModeStack[otherModeStackSize - 1][0];
  word = data | (word & ~mask);
  forwardOtherMode();
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data)
{
  const uint32_t mask = uint32_t(((uint64_t(1) << (length & 63)) - 1) << (shift & 31));
  uint32_t& word = otherModeStack[otherModeStackSize - 1][1];
  word = data | (word & ~mask);
  forwardOtherMode();
}

void RSP::pushOtherMode()
{
  if (otherModeStackSize < StackDepth)
  {
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
  }
}

void RSP::popOtherMode()
{
  // Pop forwards the restored mode to the RDP; push does not, because the top stays the same.
  if (otherModeStackSize > 1)
  {
    otherModeStackSize--;
    forwardOtherMode();
  }
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address)
{
  // Image addresses go through segment translation but not physical masking before they reach the
  // RDP.
  state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address)
{
  state->rdp->setDepthImage(fromSegmented(address));
}

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address)
{
  state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setGBI(const GBI& gbi)
{
  // Caching these constants lets culling and matrix flags use the active microcode's bit values.
  noN = (gbi.flags & GBIFlags::NoN) != 0;
  cullBothMask = gbi.constant(GBIConstant::CullBoth);
  cullFrontMask = gbi.constant(GBIConstant::CullFront);
  projectionMask = gbi.constant(GBIConstant::MtxProjection);
  loadMask = gbi.constant(GBIConstant::MtxLoad);
  pushMask = gbi.constant(GBIConstant::MtxPush);
  shadingSmoothMask = gbi.constant(GBIConstant::ShadingSmooth);
}

void RSP::setNearClipping(bool enable)
{
  // Acts only when the requested state differs from the current one; flushing first keeps earlier
  // triangles recorded under the old setting.
  if (noN == enable)
  {
    state->recorder.flush();
    noN = !enable;
  }
}

const FixedRect& RSP::clipRect()
{
  const RSPViewport& vp = viewport();
  ClipRectInputs inputs;
  std::memcpy(inputs.translate, vp.translate, sizeof(inputs.translate));
  std::memcpy(inputs.scale, vp.scale, sizeof(inputs.scale));
  inputs.ratios = clipRatios;
  // Bitwise, so that a NaN input compares equal to itself.
  if (m_clipRectValid && std::memcmp(&inputs, &m_clipRectInputs, sizeof(inputs)) == 0)
  {
    return m_clipRect;
  }
  // For example, translate 160, scale 160 and ratio 1 give (160 - 160) * 4 = 0, while ratio -1
  // gives 1280. Taking min and max afterwards lets the ratios come in either sign order.
  auto clipCoord = [](float t, float ratio, float s) { return int32_t(std::lround((t - ratio * s) * 4.0f)); };
  const int32_t ax = clipCoord(vp.translate[0], clipRatios[0], vp.scale[0]);
  const int32_t ay = clipCoord(vp.translate[1], clipRatios[1], vp.scale[1]);
  const int32_t bx = clipCoord(vp.translate[0], clipRatios[2], vp.scale[0]);
  const int32_t by = clipCoord(vp.translate[1], clipRatios[3], vp.scale[1]);
  m_clipRect = FixedRect(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
  m_clipRectInputs = inputs;
  m_clipRectValid = true;
  return m_clipRect;
}

void RSP::addTriangle(uint32_t i0, uint32_t i1, uint32_t i2, bool raw)
{
  const uint32_t gm = geometryMode();
  // With both cull bits set, every triangle is dropped before anything is recorded.
  if (cullBothMask != 0 && (gm & cullBothMask) == cullBothMask)
  {
    return;
  }
  Workload& workload = *state->submitter.workload();
  DrawData& d = workload.drawData;
  state->rdp->checkImageChanges();
  // Without a framebuffer pair there is nowhere to record the triangle, so it is dropped.
  if (workload.fbPairCount == 0)
  {
    return;
  }
  FramebufferPair& pair = workload.currentFramebufferPair();
  const ProjectionType type = getProjectionType();
  // The triangle must be recorded under the current projection, so a mismatch flushes earlier
  // triangles and registers the projection with the pair again.
  if (!pair.isLastProjection(curViewProjIndex, type))
  {
    state->recorder.flush();
    addCurrentProjection(type);
  }

  DrawCall& call = state->recorder.drawCall;
  if (call.textureOn != textureOn || call.textureTile != textureTile || call.textureLevels != textureLevels)
  {
    call.textureOn = textureOn;
    call.textureTile = textureTile;
    call.textureLevels = textureLevels;
    state->recorder.markChanged(Change::Texture);
  }
  // Attributes are refreshed only after a flush caused by a pending change.
  if (state->recorder.flushIfChanged())
  {
    state->recorder.updateDrawCallAttributes();
  }

  uint32_t index[3] = {i0, i1, i2};
  // When only front culling is on, the first and last indices are swapped; this reverses the
  // winding recorded in faceIndices and seen by the orientation test below.
  if ((gm & cullBothMask) == cullFrontMask && cullFrontMask != 0)
  {
    std::swap(index[0], index[2]);
  }
  for (uint32_t& i : index)
  {
    if (!raw)
    {
      // Slot numbers wrap into 0-255 and become draw-data indices; marking the slot used makes a
      // later modifyVertex edit a copy instead.
      const uint32_t slot = i & (SlotCount - 1);
      i = vertexIndices[slot];
      usedVertices.set(slot);
    }
  }
  const size_t vertexCount = d.srcWorldIndices.size();
  for (uint32_t i : index)
  {
    // Slots that were never loaded in this workload refer to no recorded vertex.
    if (i >= vertexCount)
    {
      return;
    }
  }
  for (uint32_t i : index)
  {
    // Texture coordinates are read from the flat srcTc array at two floats per vertex.
    state->rdp->extendTileBounds(d.srcTc[i * 2], d.srcTc[i * 2 + 1]);
    d.faceIndices.push_back(i);
    // The draw call tracks the range of world matrices its vertices use.
    call.minWorldMatrix = std::min(call.minWorldMatrix, d.srcWorldIndices[i]);
    call.maxWorldMatrix = std::max(call.maxWorldMatrix, d.srcWorldIndices[i]);
  }

  const std::array<float, 4>& p0 = d.cpuScreenPos[index[0]];
  const std::array<float, 4>& p1 = d.cpuScreenPos[index[1]];
  const std::array<float, 4>& p2 = d.cpuScreenPos[index[2]];
  const float e1x = p1[0] - p0[0], e1y = p1[1] - p0[1];
  const float e2x = p2[0] - p0[0], e2y = p2[1] - p0[1];
  // Twice the signed area in screen space; with any cull bit on, a negative or NaN value counts as
  // back-facing. That skips rectangle growth, but the triangle stays recorded and counted.
  const float cross = e1y * e2x - e2y * e1x;
  const FixedRect& sc = state->rdp->scissor();
  const bool backFacing = (gm & cullBothMask) != 0 && !(cross >= 0.0f);
  if (!backFacing && !sc.isNull())
  {
    pair.scissorRect.merge(sc);
    // Clamping to plus or minus 1e9 keeps the int32_t conversion in range, and NaN maps to 0.
    auto fixed = [](float v) { return std::isnan(v) ? 0 : int32_t(std::clamp(v, -1e9f, 1e9f)); };
    bool behind = false;
    // Both roundings are monotonic and take NaN to 0, as they take 0: the bounds of the three corners are rounded
    // once, with NaN read as 0.
    float low[2] = {FLT_MAX, FLT_MAX};
    float high[2] = {-FLT_MAX, -FLT_MAX};
    for (uint32_t i : index)
    {
      // A corner whose w is not positive, including NaN, makes the bounds fall back to the whole
      // scissor.
      behind = behind || !(d.cpuClipPos[i][3] > 0.0f);
      const std::array<float, 4>& p = d.cpuScreenPos[i];
      for (uint32_t axis = 0; axis < 2; axis++)
      {
        const float v = std::isnan(p[axis]) ? 0.0f : p[axis];
        low[axis] = std::min(low[axis], v);
        high[axis] = std::max(high[axis], v);
      }
    }
    // Low bounds are truncated after scaling to quarter pixels, while high bounds are rounded up
    // in pixels first; for example 10.3 gives a low of 41 and a high of 44.
    const FixedRect tri = behind ? sc
                                 : FixedRect(fixed(std::trunc(low[0] * 4.0f)), fixed(std::trunc(low[1] * 4.0f)),
                                             fixed(std::ceil(high[0]) * 4.0f), fixed(std::ceil(high[1]) * 4.0f));
    const FixedRect drawn = clipRect().intersection(sc.intersection(tri));
    if (!drawn.isNull())
    {
      // A pair's drawn rectangle holds its triangles as well, clipped: the frame draws no pair without one.
      pair.drawnRect.merge(drawn);
      pair.drawColorRect.merge(drawn);
      if ((otherModeStack[otherModeStackSize - 1][0] & 0x20) != 0)
      {
        pair.drawDepthRect.merge(drawn);
      }
    }
  }
  // This counts every triangle that passed the cull-both, framebuffer and slot checks, back-facing
  // ones included.
  call.triangleCount++;
}
} // namespace Kiln

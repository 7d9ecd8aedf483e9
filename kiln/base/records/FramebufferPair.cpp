/*
 * Records a framebuffer pair as projections, each with its game calls, lights and merged scissor.
 * Vectors only ever grow, and counts mark the valid prefix, so storage is reused after reset.
 * addProjection must come before addGameCall, which appends to the last projection and updates the
 * pair's depth, fill-only and dither tallies. LightAccumulator groups directional lights by exact
 * direction. allowsImageReuse inspects the blender setup of a pair that holds a single call.
 */
#include "kiln/base/records/FramebufferPair.h"

#include <algorithm>
#include <iterator>

namespace Kiln
{
namespace
{
// N64 byte k of a record whose words are in host order.
uint8_t lightByte(const uint8_t* light, uint32_t k)
{
  // On a little-endian host, k ^ 3 finds big-endian byte k inside its word; k = 0 reads light[3].
  return light[k ^ 3];
}
} // namespace

void LightAccumulator::reset()
{
  entries.clear();
  std::fill(std::begin(colorSum), std::end(colorSum), 0.0f);
  lightCount = 0;
}

void LightAccumulator::accumulateLight(const uint8_t* light)
{
  float c[3];
  float d[3];
  for (uint32_t i = 0; i < 3; i++)
  {
    // Colour bytes 0 to 2 map to 0..1; direction bytes 8 to 10 are signed, so 127 gives 1.0 and
    // -128 gives about -1.008.
    c[i] = float(lightByte(light, i)) / 255.0f;
    d[i] = float(int8_t(lightByte(light, 8 + i))) / 127.0f;
  }
  // Squared colour magnitude, e.g. 1 for pure red; a black light gets weight 0 but still creates
  // an entry.
  const float w = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  for (LightEntry& entry : entries)
  {
    // Exact float equality, so only identical direction bytes merge.
    if (entry.direction[0] == d[0] && entry.direction[1] == d[1] && entry.direction[2] == d[2])
    {
      for (uint32_t i = 0; i < 3; i++)
      {
        entry.weightedColor[i] += c[i] * w;
      }
      entry.weight += w;
      return;
    }
  }
  LightEntry entry;
  for (uint32_t i = 0; i < 3; i++)
  {
    entry.direction[i] = d[i];
    entry.weightedColor[i] = c[i] * w;
  }
  entry.weight = w;
  entries.push_back(entry);
}

void LightAccumulator::addLight(const uint8_t* light, bool skipPointLights)
{
  // A nonzero byte 3 marks a point light.
  if (!skipPointLights || lightByte(light, 3) == 0)
  {
    accumulateLight(light);
  }
}

void LightAccumulator::addLightColor(const uint8_t* light)
{
  for (uint32_t i = 0; i < 3; i++)
  {
    colorSum[i] += float(lightByte(light, i)) / 255.0f;
  }
  lightCount++;
}

void LightList::push(const Light& light)
{
  count++;
  // Grows only; after reset the count restarts at 0 and old records are overwritten in place.
  if (records.size() < count)
  {
    records.resize(count);
  }
  records[count - 1] = light;
}

void LightList::reserve(uint32_t lights)
{
  if (records.size() < lights)
  {
    records.resize(lights);
  }
}

void Projection::reset()
{
  type = ProjectionType::None;
  transformIndex = 0;
  gameCallCount = 0;
  lights.count = 0;
  lightAccumulator.reset();
  scissor.reset();
}

void Projection::addGameCall(const GameCall& call)
{
  gameCallCount++;
  if (gameCalls.size() < gameCallCount)
  {
    gameCalls.resize(gameCallCount);
  }
  gameCalls[gameCallCount - 1] = call;
  if (!call.callDesc.scissorRect.isNull())
  {
    scissor.merge(call.callDesc.scissorRect);
  }
}

const char* flushReasonText(FlushReason reason)
{
  switch (reason)
  {
  case FlushReason::SamplesColor:
    return "The next framebuffer pair samples from this color image.";
  case FlushReason::SamplesDepth:
    return "The next framebuffer pair samples from this depth image.";
  case FlushReason::ColorImageChanged:
    return "The color image was changed.";
  case FlushReason::DepthImageChanged:
    return "The depth image was changed.";
  case FlushReason::ProcessDisplayListsEnd:
    return "All display lists were processed.";
  default:
    return "No valid reason provided.";
  }
}

void FramebufferPair::reset()
{
  depthFlags = 0;
  flushReason = FlushReason::None;
  displayListAddress = 0;
  displayListCounter = 0;
  projectionCount = 0;
  gameCallCount = 0;
  depthRead = false;
  depthWrite = false;
  fillOnly = true;
  needsSync = 0;
  for (uint32_t& count : ditherPatterns)
  {
    count = 0;
  }
  drawnRect.reset();
  drawColorRect.reset();
  drawDepthRect.reset();
  scissorRect.reset();
  discardedAddresses.clear();
  operationsBefore.clear();
  operationsAfter.clear();
}

uint32_t FramebufferPair::addProjection(uint32_t transformIndex, ProjectionType type)
{
  projectionCount++;
  if (projections.size() < projectionCount)
  {
    projections.resize(projectionCount);
  }
  Projection& projection = projections[projectionCount - 1];
  projection.reset();
  projection.type = type;
  projection.transformIndex = transformIndex;
  return projectionCount - 1;
}

bool FramebufferPair::isLastProjection(uint32_t transformIndex, ProjectionType type) const
{
  if (projectionCount == 0)
  {
    return false;
  }
  const Projection& last = projections[projectionCount - 1];
  return last.transformIndex == transformIndex && last.type == type;
}

void FramebufferPair::addGameCall(const GameCall& call)
{
  // Requires at least one projection; with projectionCount 0 this indexes out of range.
  Projection& last = projections[projectionCount - 1];
  last.addGameCall(call);
  const DrawCall& desc = call.callDesc;
  // These flags only latch on, so one call with the bit set marks the whole pair.
  depthRead = depthRead || (desc.otherModeL & 0x10) != 0;
  depthWrite = depthWrite || (desc.otherModeL & 0x20) != 0;
  // Stays true only while every call sits in a Rectangle projection with both 0x300000 bits set.
  fillOnly = fillOnly && last.type == ProjectionType::Rectangle && (desc.otherModeH & 0x300000) == 0x300000;
  gameCallCount++;
  // Bits 6 and 7 of otherModeH pick one of the four dither tallies.
  ditherPatterns[(desc.otherModeH >> 6) & 3]++;
}

bool FramebufferPair::allowsImageReuse() const
{
  // Only a pair with exactly one call is checked; zero or several calls allow reuse.
  if (gameCallCount != 1)
  {
    return true;
  }
  for (uint32_t i = 0; i < projectionCount; i++)
  {
    const Projection& projection = projections[i];
    if (projection.gameCallCount == 0 || projection.type != ProjectionType::Rectangle)
    {
      continue;
    }
    const DrawCall& call = projection.gameCalls[0].callDesc;
    const uint32_t cycleType = (call.otherModeH >> 20) & 3;
    // Cycle type 0 gives 1 cycle, 1 gives 2, and 2 or 3 give 0.
    const int32_t cycles = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
    // With 0x4000 every cycle blends, otherwise one fewer; two cycles without it give 1.
    const int32_t blendCycles = (call.otherModeL & 0x4000) != 0 ? cycles : std::max(cycles - 1, 0);
    // Blender A = 3, M = 2, B = 1 in the first or the second cycle.
    const bool firstCycle = (call.otherModeL & 0x0CCC0000) == 0x0C840000;
    // The second-cycle pattern counts only when blendCycles is not 1.
    const bool secondCycle = (call.otherModeL & 0x03330000) == 0x03210000 && blendCycles != 1;
    if (blendCycles != 0 && (firstCycle || secondCycle))
    {
      return false;
    }
  }
  return true;
}
} // namespace Kiln

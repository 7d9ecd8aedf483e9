/*
 * Resets and fills a Workload between game frames while keeping its storage. begin clears it
 * through resetDrawData, which seeds each transform-indexed array with an entry at index 0, and
 * addFramebufferPair then opens pairs, reusing a trailing empty one. updateDrawDataCounts and
 * commitDrawDataRanges bracket each batch of additions: the first moves every range end to its
 * array's size, the second moves start up to end, so [start, end) covers what was added since the
 * last commit. addTransformAddress fills the address multimap in insertion order, recycling nodes
 * that clearTransformIdMap kept.
 */
#include "kiln/base/records/Workload.h"

#include <algorithm>
#include <iterator>

namespace Kiln
{
namespace
{
// A comma fold clears each vector in turn; clear keeps a vector's capacity, so a steady frame
// refills without reallocating.
template <typename... Vectors> void clearAll(Vectors&... vectors)
{
  (vectors.clear(), ...);
}

// Sizes listed in DrawArray order: updateDrawDataCounts writes drawRanges by position, so an array
// added to the enum must be added here at the same place.
std::array<uint64_t, size_t(DrawArray::Count)> elementCounts(const DrawData& d)
{
  return {d.srcPos.size(),
          d.srcVel.size(),
          d.srcTc.size(),
          d.srcTcVel.size(),
          d.srcColNorm.size(),
          d.srcViewProjIndices.size(),
          d.srcWorldIndices.size(),
          d.srcFogIndices.size(),
          d.srcLightIndices.size(),
          d.srcLightCounts.size(),
          d.srcLookAtIndices.size(),
          d.faceIndices.size(),
          d.modifyPos.size(),
          d.rdpParams.size(),
          d.extraParams.size(),
          d.renderParams.size(),
          d.viewProjTransforms.size(),
          d.worldTransforms.size(),
          d.rdpTiles.size(),
          d.gpuTiles.size(),
          d.textureTiles.size(),
          d.rspViewports.size(),
          d.rspFogs.size(),
          d.rspLights.size(),
          d.rspLookAts.size(),
          d.loadOperations.size(),
          d.rawPos.size(),
          d.rawTc.size(),
          d.rawCol.size()};
}
} // namespace

void Workload::resetDrawData()
{
  // presentId, paused, cameraOverride, viResolution, skippedTransforms and the other fields not
  // named here keep their values.
  frameNumber = 0;
  fbPairCount = 0;
  fbPairsFinished = 0;
  gameCallCount = 0;
  gameFrameRate = 0;
  workloadId = 0;
  testZIndexCount = 0;
  ditherNoiseStrength = 1.0f;
  warnings.clear();
  sceneLights.clear();
  drawCallGroups.clear();
  clearTransformIdMap();
  // fbPairs keeps at least one element, so currentFramebufferPair, which falls back to index 0
  // while fbPairCount is 0, has a pair to return.
  if (fbPairs.empty())
  {
    fbPairs.resize(1);
  }
  fbPairs[0].reset();

  DrawData& d = drawData;
  clearAll(d.srcPos, d.srcVel, d.srcTc, d.srcTcVel, d.srcColNorm, d.srcViewProjIndices, d.srcWorldIndices,
           d.srcFogIndices, d.srcLightIndices, d.srcLightCounts, d.srcLookAtIndices, d.faceIndices, d.modifyPos,
           d.cpuClipPos, d.cpuScreenPos, d.rdpParams, d.extraParams, d.renderParams, d.viewTransforms, d.projTransforms,
           d.viewProjTransforms, d.interpViewTransforms, d.interpProjTransforms, d.interpViewProjTransforms,
           d.prevViewTransforms, d.prevProjTransforms, d.prevViewProjTransforms, d.worldTransforms,
           d.prevWorldTransforms, d.invTWorldTransforms, d.interpWorldTransforms, d.rdpTiles, d.interpRdpTiles,
           d.gpuTiles, d.textureTiles, d.rspViewports, d.clipRatios, d.viewportOrigins, d.rspFogs, d.rspLights,
           d.rspLookAts, d.interpRspLookAts, d.loadOperations, d.rawPos, d.rawTc, d.rawCol, d.matrixGroups,
           d.worldGroupIndices, d.viewProjGroupIndices, d.worldSegmentedAddresses, d.worldPhysicalAddresses,
           d.worldVertexStarts);

  // Index 0 is valid in every transform-indexed array.
  d.clipRatios.push_back({1, 1, -1, -1});
  d.rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
  const glm::mat4 identity(1.0f);
  for (std::vector<glm::mat4>* matrices :
       {&d.viewTransforms, &d.projTransforms, &d.viewProjTransforms, &d.interpViewTransforms, &d.interpProjTransforms,
        &d.interpViewProjTransforms, &d.prevViewTransforms, &d.prevProjTransforms, &d.prevViewProjTransforms,
        &d.worldTransforms, &d.prevWorldTransforms, &d.invTWorldTransforms, &d.interpWorldTransforms})
  {
    matrices->push_back(identity);
  }
  d.matrixGroups.push_back(MatrixGroup());
  for (std::vector<uint32_t>* list : {&d.worldGroupIndices, &d.viewProjGroupIndices, &d.worldSegmentedAddresses,
                                      &d.worldPhysicalAddresses, &d.worldVertexStarts})
  {
    list->push_back(0);
  }
  d.viewportOrigins.push_back(0);
  // With every range back to [0, 0), the seeded entries are part of the first range closed:
  // WorldTransforms, for one, becomes [0, 1) before any call adds a matrix.
  drawRanges.fill(DrawRange());
}

void Workload::clearTransformIdMap()
{
  // The hints hold iterators into the map, so their count drops to 0 before those iterators go
  // stale.
  transformInsertHintCount = 0;
  while (!transformIdMap.empty())
  {
    spareTransformNodes.push_back(transformIdMap.extract(transformIdMap.begin()));
  }
}

void Workload::addTransformAddress(uint32_t physicalAddress, uint32_t index)
{
  // Equal addresses keep the order they were added in: a new entry goes after the last one of its address.
  TransformInsertHint* hint = nullptr;
  for (uint32_t i = 0; i < transformInsertHintCount; i++)
  {
    if (transformInsertHints[i].address == physicalAddress)
    {
      hint = &transformInsertHints[i];
      break;
    }
  }
  // Both positions lie past every entry already added for this address, so inserting before either
  // keeps equal addresses in the order they were added.
  const auto position = hint != nullptr ? std::next(hint->last) : transformIdMap.upper_bound(physicalAddress);
  std::multimap<uint32_t, uint32_t>::iterator added;
  if (spareTransformNodes.empty())
  {
    added = transformIdMap.emplace_hint(position, physicalAddress, index);
  }
  else
  {
    // A spare node keeps its allocation; its key can be rewritten only while it is detached.
    auto node = std::move(spareTransformNodes.back());
    spareTransformNodes.pop_back();
    node.key() = physicalAddress;
    node.mapped() = index;
    added = transformIdMap.insert(position, std::move(node));
  }
  if (hint == nullptr)
  {
    // The oldest hint gives way.
    if (transformInsertHintCount < transformInsertHints.size())
    {
      transformInsertHintCount++;
    }
    // Shifts the kept hints one place back and overwrites the front: with hints A, B, C, D and a
    // new address E, the count stays 4 and they become A, A, B, C, then E, A, B, C. With no hints,
    // the count becomes 1 and nothing moves.
    std::move_backward(transformInsertHints.begin(), transformInsertHints.begin() + transformInsertHintCount - 1,
                       transformInsertHints.begin() + transformInsertHintCount);
    hint = &transformInsertHints[0];
    hint->address = physicalAddress;
  }
  // A found hint stays in its slot; only its iterator advances.
  hint->last = added;
}

void Workload::begin(uint64_t number)
{
  resetDrawData();
  ramRegionStore.reset();
  // Set last because resetDrawData zeroes frameNumber.
  frameNumber = number;
}

bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                                  uint32_t depthAddress)
{
  const uint32_t n = fbPairCount;
  uint32_t index = n;
  bool appended = true;
  // The first pair is always appended; after that, a last pair that isEmpty is taken over and
  // false is returned, since the count did not grow.
  if (n > 0 && fbPairs[n - 1].isEmpty())
  {
    index = n - 1;
    appended = false;
  }
  else
  {
    fbPairCount = n + 1;
    // Reserves twice what is needed: with n = 3 and a capacity of 3, 8 slots. fbPairs may be
    // longer than fbPairCount from earlier frames, so resize only ever grows it.
    if (fbPairs.capacity() < n + 1)
    {
      fbPairs.reserve(2 * (n + 1));
    }
    if (fbPairs.size() < n + 1)
    {
      fbPairs.resize(n + 1);
    }
  }
  FramebufferPair& pair = fbPairs[index];
  pair.reset();
  pair.colorImage = {colorAddress, colorFmt, colorSiz, colorWidth};
  pair.depthAddress = depthAddress;
  return appended;
}

void Workload::updateDrawDataCounts()
{
  const auto counts = elementCounts(drawData);
  for (size_t i = 0; i < counts.size(); i++)
  {
    drawRanges[i].end = counts[i];
  }
}

void Workload::commitDrawDataRanges()
{
  for (DrawRange& range : drawRanges)
  {
    // The next batch's range begins where this one ended.
    range.start = range.end;
  }
}
} // namespace Kiln

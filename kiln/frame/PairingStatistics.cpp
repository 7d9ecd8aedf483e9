/*
 * Adds one matched game frame's pairing counts to the shared atomic statistics. When the host has
 * set requested, it also writes the per-transform report for the first listed workload.
 * countPairing sums world and camera pair counts over every listed slot before adding them.
 * fillReport writes entries under the report's mutex and clears requested there.
 */
#include "kiln/frame/PairingStatistics.h"

#include "kiln/frame/InterpolationMatcher_private.h"
#include "kiln/frame/WorkloadQueue.h"

#include <algorithm>

namespace Kiln
{
namespace
{

// Counts pairs flagged matched; default pairs count only toward the totals.
uint64_t matchedCount(const std::vector<TransformPair>& pairs)
{
  return uint64_t(std::count_if(pairs.begin(), pairs.end(), [](const TransformPair& p) { return p.matched; }));
}

void fillReport(const InterpolationMatcher& current, std::span<const Workload> ring, PairingReport& report)
{
  // Only the first listed slot is reported; countPairing calls this only when the list is not
  // empty.
  const Workload& w = ring[current.workloadIndices.front()];
  const std::vector<TransformPair>& pairs = current.workloadMatches[current.workloadIndices.front()].worldPairs;
  // Skipped indices past the pair count are ignored.
  std::vector<bool> skipped(pairs.size(), false);
  for (uint32_t t : w.skippedTransforms)
  {
    if (t < skipped.size())
    {
      skipped[t] = true;
    }
  }
  const DrawData& d = w.drawData;
  std::lock_guard lock(report.mutex);
  report.entries.clear();
  for (uint32_t j = 0; j < pairs.size() && j < d.worldPhysicalAddresses.size(); j++)
  {
    // Address 0x100, paired and not skipped, gives 0x100 * 4 + 1 = 1025.
    report.entries.push_back(uint64_t(d.worldPhysicalAddresses[j]) * 4 + (pairs[j].matched ? 1 : 0) +
                             (skipped[j] ? 2 : 0));
  }
  // Cleared while the lock is still held, after the entries are written, which ends the host's
  // poll.
  report.requested = false;
}

} // namespace

void countPairing(const InterpolationMatcher& current, std::span<const Workload> ring, bool interpolating,
                  InterpolationStatistics& statistics, PairingReport& report)
{
  uint64_t transformPairs = 0;
  uint64_t pairedTransforms = 0;
  uint64_t cameraTransformPairs = 0;
  uint64_t pairedCameraTransforms = 0;
  uint64_t skippedTransforms = 0;
  for (uint32_t slot : current.workloadIndices)
  {
    const WorkloadMatch& match = current.workloadMatches[slot];
    transformPairs += match.worldPairs.size();
    pairedTransforms += matchedCount(match.worldPairs);
    cameraTransformPairs += match.viewProjPairs.size();
    pairedCameraTransforms += matchedCount(match.viewProjPairs);
    skippedTransforms += ring[slot].skippedTransforms.size();
  }
  if (report.requested && !current.workloadIndices.empty())
  {
    fillReport(current, ring, report);
  }
  InterpolationStatistics& s = statistics;
  // One per call, that is, per matched game frame.
  s.matchedWorkloads += 1;
  s.interpolatedWorkloads += interpolating ? 1 : 0;
  s.transformPairs += transformPairs;
  s.pairedTransforms += pairedTransforms;
  s.skippedTransforms += skippedTransforms;
  s.cameraTransformPairs += cameraTransformPairs;
  s.pairedCameraTransforms += pairedCameraTransforms;
}
} // namespace Kiln

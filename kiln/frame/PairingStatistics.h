#pragma once

#include "kiln/base/records/Workload.h"
#include "kiln/frame/InterpolationMatcher.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Kiln
{
// Statistics of frame interpolation, kept by the workload queue; never reset, readers take differences.
struct InterpolationStatistics
{
  std::atomic<uint64_t> matchedWorkloads = 0;
  std::atomic<uint64_t> interpolatedWorkloads = 0;
  std::atomic<uint64_t> transformPairs = 0;
  std::atomic<uint64_t> pairedTransforms = 0;
  std::atomic<uint64_t> skippedTransforms = 0;
  std::atomic<uint64_t> cameraTransformPairs = 0;
  std::atomic<uint64_t> pairedCameraTransforms = 0;
  std::atomic<uint64_t> renderedFrames = 0;
  std::atomic<uint64_t> droppedFrames = 0;
  std::atomic<uint64_t> processedWorkloads = 0;
  std::atomic<uint64_t> renderMicroseconds = 0;
  std::atomic<uint64_t> maxRenderMicroseconds = 0;
};

// The per-transform pairing report of one game frame, asked for by the host: it sets requested and polls until
// the workload thread clears it, then reads entries under the mutex. An entry is the world transform's matrix
// address x 4, + 1 when it was paired, + 2 when it is never paired.
struct PairingReport
{
  std::atomic<bool> requested = false;
  std::mutex mutex;
  std::vector<uint64_t> entries;
};

// Adds a matched game frame to the interpolation statistics and fills a requested pairing report.
void countPairing(const InterpolationMatcher& current, std::span<const Workload> ring, bool interpolating,
                  InterpolationStatistics& statistics, PairingReport& report);
} // namespace Kiln

#pragma once

#include "kiln/render/frame/InterpolationMatcher.h"
#include "kiln/render/records/Workload.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Kiln
{
// The per-transform pairing report of one game frame, asked for by the host: it sets requested and polls until
// the workload thread clears it, then reads entries under the mutex. An entry is the world transform's group id
// x 4, + 1 when it was paired, + 2 when it is never paired.
struct PairingReport
{
  std::atomic<bool> requested = false;
  std::mutex mutex;
  std::vector<uint64_t> entries;
};
extern PairingReport pairingReport;

// Adds a matched game frame to the interpolation statistics and fills a requested pairing report.
void countPairing(const InterpolationMatcher& current, std::span<const Workload> ring, bool interpolating);
} // namespace Kiln

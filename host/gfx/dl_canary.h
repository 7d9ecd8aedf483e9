// A diagnostic for game code that rewrites a display list, or the vertices, matrices and other data it points at,
// while Kiln still reads it: a snapshot of the list and its data before Kiln's interpretation, compared with RDRAM
// after it. Off unless VESK_DL_CANARY is in the environment.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::canary
{

// True when VESK_DL_CANARY exists in the environment (any value); read once.
bool enabled();

// Gfx Thread: copies the task's commands and the data blocks they reference.
void snapshot(std::uint8_t* rdram, std::uint32_t dl_address);
// Gfx Thread: compares the snapshot with RDRAM and prints what changed, or that nothing did.
void report(std::uint8_t* rdram, std::uint64_t task);

struct Counters
{
  std::atomic<std::uint64_t> tasks{0};
  std::atomic<std::uint64_t> data_hits{0};
  std::atomic<std::uint64_t> list_hits{0};
};
extern Counters counters;

// Counters back to 0 (tests).
void reset();

} // namespace vesk::canary

// A diagnostic for game code that rewrites a display list, or the vertices, matrices and other data it points at,
// while Kiln still reads it: a snapshot of the list and its data before Kiln's interpretation, compared with RDRAM
// after it. Off unless VESK_DL_CANARY is in the environment.
#pragma once

#include "host/gfx/passes/dl_walk.h"

#include <cstdint>
#include <vector>

namespace vesk::canary
{

// True when VESK_DL_CANARY exists in the environment (any value); read once.
bool enabled();

// The canary of the Gfx Thread's tasks: a pass of the task's walk that copies the task's commands and the data
// blocks they reference, and the report after interpretation.
class Canary final : public gfx::DisplayListVisitor
{
public:
  gfx::DisplayListVisitor* begin(const std::uint8_t* rdram, std::uint32_t dl_address);
  bool visit(const gfx::DisplayListWalk& walk) override;
  void finish(gfx::DisplayListWalk::Stop) override {}
  // Compares the snapshot with RDRAM and prints what changed, or that nothing did.
  void report(const std::uint8_t* rdram, std::uint64_t task);

  struct Counters
  {
    std::uint64_t tasks = 0;
    std::uint64_t data_hits = 0;
    std::uint64_t list_hits = 0;
  };
  Counters counters;

private:
  struct Command
  {
    std::uint32_t address;
    std::uint32_t w0;
    std::uint32_t w1;
  };

  struct Block
  {
    std::uint32_t address;
    std::uint32_t length;
    char kind;
    std::uint64_t offset;
  };

  const std::uint8_t* m_rdram = nullptr;
  std::uint32_t m_start = 0;
  std::vector<Command> m_commands;
  std::vector<Block> m_blocks;
  std::vector<std::uint8_t> m_bytes;
};

} // namespace vesk::canary

#pragma once

#include "kiln/base/records/Workload.h"
#include "kiln/hle/GBI.h"

#include <array>

namespace Kiln
{
// The renderer's own command set; an extended command's id is the low 24 bits of its first word.
struct ExtendedGBI
{
  static constexpr uint32_t CommandCount = 52;

  // Shared by the whole program; setup fills it before the first list runs.
  static std::array<GBIFunction, CommandCount> table;

  static void setup();
  static void dispatch(State* state, DisplayList** cursor);
};

// The group settings word of the matrix-group commands.
MatrixGroup decodeMatrixGroupSettings(uint32_t word);
} // namespace Kiln

#pragma once

#include "kiln/hle/GBI.h"

#include <array>

namespace Kiln
{
// The renderer's own command set; an extended command's id is the low 24 bits of its first word.
struct ExtendedGBI
{
  static constexpr uint32_t CommandCount = 52;

  // Shared by the whole program and filled by the command families; ids without a handler are skipped.
  static std::array<GBIFunction, CommandCount> table;

  static void dispatch(State* state, DisplayList** cursor);
};
} // namespace Kiln

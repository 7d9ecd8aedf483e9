#pragma once

#include "kiln/hle/GBI.h"

#include <vector>

namespace Kiln
{
// Known microcodes by the hashes of their text and data segments.
struct GBIDatabase
{
  std::vector<GBISegment> text;
  std::vector<GBISegment> data;
};

// The shipped database: the telling microcodes and the test cartridge's placeholder microcode.
const GBIDatabase& builtInGBIDatabase();
} // namespace Kiln

// The shader cache's counters at one moment: descriptions submitted, specialised shaders built, descriptions waiting,
// compiler threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kiln
{
struct ShaderStatistics
{
  size_t submitted = 0;
  uint32_t compiled = 0;
  size_t queued = 0;
  uint32_t threads = 0;
};
} // namespace Kiln

// Where the Gfx thread's time went in one graphics task, in nanoseconds: interpreting the display lists, uploads
// (draw data, textures, waiting for the upload threads), recording and submitting render to RAM, and waiting on
// render to RAM's fence (the GPU work, and the driver compiling the draw states it meets first).
#pragma once

#include <cstdint>

namespace Kiln
{
struct TaskWaits
{
  int64_t interpretation = 0;
  int64_t upload = 0;
  int64_t renderToRAM = 0;
  int64_t fence = 0;
};
} // namespace Kiln

// stb_image's allocator in the renderer: every block it takes is counted against the limit a decode sets on its
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kiln
{
// While one lives, stb_image's allocations on this thread fail (and the decode with them) once the bytes the decoder
// holds at once would exceed the limit: its data chunks, the inflated rows, the de-interlacing and format conversion
// buffers and the result alike.
class StbAllocationLimit
{
public:
  explicit StbAllocationLimit(uint64_t bytes);
  ~StbAllocationLimit();
  StbAllocationLimit(const StbAllocationLimit&) = delete;
  StbAllocationLimit& operator=(const StbAllocationLimit&) = delete;
};

void* stbAllocate(size_t size);
void* stbReallocate(void* block, size_t size);
void stbFree(void* block);
} // namespace Kiln

// The one definition of stb_image in the renderer: PNG only, from memory, through the counting allocator.
#include "kiln/textures/StbImage_private.h"

#include <cstdlib>
#include <cstring>

namespace Kiln
{
namespace
{
struct AllocationBudget
{
  bool active = false;
  uint64_t limit = 0;
  uint64_t held = 0;
};
thread_local AllocationBudget s_budget;

// Each block starts with its size, padded to keep the caller's bytes aligned as malloc's are.
constexpr size_t HeaderBytes = alignof(std::max_align_t);

size_t blockSize(const void* block)
{
  size_t size = 0;
  std::memcpy(&size, static_cast<const unsigned char*>(block) - HeaderBytes, sizeof(size));
  return size;
}

bool admits(size_t more)
{
  return !s_budget.active || more <= s_budget.limit - s_budget.held;
}

void count(size_t released, size_t taken)
{
  if (s_budget.active)
  {
    // A block taken before the limit was set was never counted.
    s_budget.held -= released < s_budget.held ? released : s_budget.held;
    s_budget.held += taken;
  }
}

void* finish(unsigned char* base, size_t size)
{
  std::memcpy(base, &size, sizeof(size));
  return base + HeaderBytes;
}
} // namespace

StbAllocationLimit::StbAllocationLimit(uint64_t bytes)
{
  s_budget = {true, bytes, 0};
}

StbAllocationLimit::~StbAllocationLimit()
{
  s_budget = {};
}

void* stbAllocate(size_t size)
{
  if (!admits(size) || size > SIZE_MAX - HeaderBytes)
  {
    return nullptr;
  }
  auto* base = static_cast<unsigned char*>(std::malloc(HeaderBytes + size));
  if (base == nullptr)
  {
    return nullptr;
  }
  count(0, size);
  return finish(base, size);
}

void* stbReallocate(void* block, size_t size)
{
  if (block == nullptr)
  {
    return stbAllocate(size);
  }
  const size_t old = blockSize(block);
  if ((size > old && !admits(size - old)) || size > SIZE_MAX - HeaderBytes)
  {
    return nullptr;
  }
  auto* base =
      static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(block) - HeaderBytes, HeaderBytes + size));
  if (base == nullptr)
  {
    return nullptr;
  }
  count(old, size);
  return finish(base, size);
}

void stbFree(void* block)
{
  if (block != nullptr)
  {
    count(blockSize(block), 0);
    std::free(static_cast<unsigned char*>(block) - HeaderBytes);
  }
}
} // namespace Kiln

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MALLOC(size) Kiln::stbAllocate(size)
#define STBI_REALLOC(block, size) Kiln::stbReallocate(block, size)
#define STBI_FREE(block) Kiln::stbFree(block)
#include <stb_image.h>

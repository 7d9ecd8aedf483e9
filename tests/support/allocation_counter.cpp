/*
 * Replaces every global operator new and delete form. Each new form goes through allocate, which
 * counts the call while a filter is installed and that filter returns true, then takes memory from
 * malloc or aligned_alloc. Every delete form hands the pointer to free, which accepts memory from
 * both sources. start_counting_allocations clears the count and installs the filter;
 * stop_counting_allocations removes it and returns the count.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// This filter is used when start_counting_allocations gets null, so every allocation counts.
bool count_every_one()
{
  return true;
}

// The filter while counting, null otherwise.
std::atomic<bool (*)()> s_counted = nullptr;
// Relaxed ordering is enough because only the total is read, and it bears no order relative to
// other data.
std::atomic<std::uint64_t> s_allocations = 0;

void* allocate(std::size_t size, std::size_t alignment = 0)
{
  bool (*counted)() = s_counted.load(std::memory_order_relaxed);
  // The filter runs before memory is taken, so an allocation that then fails is still counted.
  if (counted != nullptr && counted())
  {
    s_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  // aligned_alloc needs a size that is a multiple of the alignment, so size is rounded up: size
  // 100 with alignment 64 becomes 128. Zero-size malloc requests become 1 byte so that a null
  // result means real exhaustion.
  void* pointer = alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}

// The nothrow forms turn bad_alloc into a null return.
void* allocate_or_null(std::size_t size, std::size_t alignment = 0) noexcept
{
  try
  {
    return allocate(size, alignment);
  }
  catch (...)
  {
    return nullptr;
  }
}
} // namespace

namespace vesk::test
{

void start_counting_allocations(bool (*counted)())
{
  // The count is cleared before the filter is installed, so no allocation is counted ahead of the
  // reset.
  s_allocations = 0;
  s_counted = counted != nullptr ? counted : count_every_one;
}

std::uint64_t stop_counting_allocations()
{
  // The filter is removed first, so allocations after this call no longer change the value
  // returned.
  s_counted = nullptr;
  return s_allocations;
}

} // namespace vesk::test

void* operator new(std::size_t size)
{
  return allocate(size);
}
void* operator new[](std::size_t size)
{
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
  return allocate_or_null(size, static_cast<std::size_t>(alignment));
}
// free takes pointers from both malloc and aligned_alloc, so every delete form ignores its size
// and alignment arguments.
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}

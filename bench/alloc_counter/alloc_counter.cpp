// A counting allocator to preload into a program (LD_PRELOAD): counts each thread's allocations into the table in the
// file named by VESK_ALLOC_COUNT_FILE and hands the calls on to glibc's allocator.
#include "bench/alloc_counter/alloc_counter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C"
{
  void* __libc_malloc(size_t size);
  void* __libc_calloc(size_t count, size_t size);
  void* __libc_realloc(void* pointer, size_t size);
  void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{
alloc_counter::Table* s_table = nullptr;
__thread alloc_counter::Slot* s_slot __attribute__((tls_model("initial-exec"))) = nullptr;

__attribute__((constructor)) void mapTable()
{
  const char* path = getenv("VESK_ALLOC_COUNT_FILE");
  if (path == nullptr)
  {
    return;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, sizeof(alloc_counter::Table)) != 0)
  {
    return;
  }
  void* memory = mmap(nullptr, sizeof(alloc_counter::Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory != MAP_FAILED)
  {
    s_table = static_cast<alloc_counter::Table*>(memory);
    s_table->magic = alloc_counter::Magic;
  }
}

void count()
{
  if (s_slot == nullptr)
  {
    if (s_table == nullptr)
    {
      return;
    }
    const std::uint32_t index = s_table->used.fetch_add(1);
    if (index >= alloc_counter::SlotCount)
    {
      return;
    }
    s_slot = &s_table->slots[index];
    s_slot->tid.store(gettid());
  }
  s_slot->count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
  void* malloc(size_t size)
  {
    count();
    return __libc_malloc(size);
  }

  void* calloc(size_t count_, size_t size)
  {
    count();
    return __libc_calloc(count_, size);
  }

  void* realloc(void* pointer, size_t size)
  {
    count();
    return __libc_realloc(pointer, size);
  }

  void* memalign(size_t alignment, size_t size)
  {
    count();
    return __libc_memalign(alignment, size);
  }

  void* aligned_alloc(size_t alignment, size_t size)
  {
    count();
    return __libc_memalign(alignment, size);
  }

  int posix_memalign(void** pointer, size_t alignment, size_t size)
  {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
    {
      return EINVAL;
    }
    count();
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr)
    {
      return ENOMEM;
    }
    *pointer = memory;
    return 0;
  }
}

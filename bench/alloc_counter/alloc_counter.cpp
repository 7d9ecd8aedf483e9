// A counting allocator to preload into a program (LD_PRELOAD): counts each thread's allocations into the table in the
// file named by VESK_ALLOC_COUNT_FILE, telling the program's own from its libraries' by the call stack (and with
// VESK_ALLOC_SITES set, counting the program's by their place), and hands the calls on to glibc's allocator.
#include "bench/alloc_counter/alloc_counter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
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
struct Range
{
  uintptr_t begin;
  uintptr_t end;
};

alloc_counter::Table* s_table = nullptr;
__thread alloc_counter::Slot* s_slot __attribute__((tls_model("initial-exec"))) = nullptr;
// Set while this thread walks its stack: an allocation the walk makes is not walked again.
__thread bool s_walking __attribute__((tls_model("initial-exec"))) = false;
Range s_program = {0, 0};
// The C and C++ runtimes and this library: callers passed over on the way to the code that asked.
Range s_runtimes[8];
int s_runtimeCount = 0;

bool inside(const Range& range, uintptr_t address)
{
  return address >= range.begin && address < range.end;
}

int noteObject(dl_phdr_info* info, size_t, void* first)
{
  Range range = {UINTPTR_MAX, 0};
  for (int i = 0; i < info->dlpi_phnum; i++)
  {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD)
    {
      range.begin = std::min<uintptr_t>(range.begin, info->dlpi_addr + header.p_vaddr);
      range.end = std::max<uintptr_t>(range.end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
  }
  const char* name = info->dlpi_name;
  if (*static_cast<bool*>(first))
  {
    s_program = range;
    *static_cast<bool*>(first) = false;
  }
  else if (s_runtimeCount < 8 &&
           (std::strstr(name, "/libc.so") != nullptr || std::strstr(name, "/libstdc++") != nullptr ||
            std::strstr(name, "/libgcc_s") != nullptr || std::strstr(name, "libvesk_alloc_counter") != nullptr))
  {
    s_runtimes[s_runtimeCount++] = range;
  }
  return 0;
}

bool s_sites = false;

// Counts the allocation at its place in the site table (a full table drops it).
void countSite(const uintptr_t* callers)
{
  uint64_t key = 1469598103934665603ull ^ uint64_t(gettid());
  for (int i = 0; i < alloc_counter::SiteDepth; i++)
  {
    key = (key ^ callers[i]) * 1099511628211ull;
  }
  key |= 1;
  for (uint32_t probe = 0; probe < 64; probe++)
  {
    alloc_counter::Site& site = s_table->sites[(key + probe) % alloc_counter::SiteCount];
    uint64_t expected = 0;
    if (site.key.load() == key || site.key.compare_exchange_strong(expected, key))
    {
      if (site.count.fetch_add(1) == 0)
      {
        site.tid.store(gettid());
        for (int i = 0; i < alloc_counter::SiteDepth; i++)
        {
          site.callers[i].store(callers[i]);
        }
      }
      return;
    }
  }
}

// Whether the nearest caller outside the runtimes lies in the program's executable; counts its place when asked to.
bool fromProgram()
{
  void* frames[24];
  s_walking = true;
  const int depth = backtrace(frames, 24);
  s_walking = false;
  uintptr_t callers[alloc_counter::SiteDepth] = {};
  int found = 0;
  for (int i = 0; i < depth && found < alloc_counter::SiteDepth; i++)
  {
    const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    bool runtime = false;
    for (int r = 0; r < s_runtimeCount && !runtime; r++)
    {
      runtime = inside(s_runtimes[r], address);
    }
    if (runtime)
    {
      continue;
    }
    if (!inside(s_program, address))
    {
      if (found == 0)
      {
        return false;
      }
      break;
    }
    callers[found++] = address - s_program.begin;
    if (!s_sites)
    {
      return true;
    }
  }
  if (found > 0 && s_sites)
  {
    countSite(callers);
  }
  return found > 0;
}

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
  if (memory == MAP_FAILED)
  {
    return;
  }
  bool first = true;
  dl_iterate_phdr(noteObject, &first);
  s_sites = getenv("VESK_ALLOC_SITES") != nullptr;
  // The unwinder loads its library at its first walk: before any counting.
  void* frames[2];
  backtrace(frames, 2);
  s_table = static_cast<alloc_counter::Table*>(memory);
  s_table->magic = alloc_counter::Magic;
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
  if (!s_walking && fromProgram())
  {
    s_slot->program.fetch_add(1, std::memory_order_relaxed);
  }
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

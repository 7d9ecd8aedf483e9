// A memory limit (ulimit -v) with room for what the process holds now and a given amount more, for a child process
// (a death test's), which keeps it to its end.
#pragma once

#include <fstream>
#include <new>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace vesk::test
{

// A sanitizer's runtime (ASan, TSan) holds more address space than such a limit leaves and ends the program itself
// when memory is refused: tests under a memory limit skip in those builds, saying kSanitizerSkip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif
#else
constexpr bool kSanitizerRuntime = false;
#endif
constexpr const char* kSanitizerSkip = "a sanitizer's runtime does not run under a memory limit";

// The address space a process (by default this one) holds now, from its statm in /proc (the first field, in pages).
inline rlim_t address_space_in_use(const std::string& process = "self")
{
  unsigned long long pages = 0;
  std::ifstream("/proc/" + process + "/statm") >> pages;
  return static_cast<rlim_t>(pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)));
}

// Limits the address space to what the process holds now and room more.
inline void limit_address_space(rlim_t room)
{
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = address_space_in_use() + room;
  ::setrlimit(RLIMIT_AS, &limit);
}

// Takes, in small blocks that are never freed, every byte the heap can still give under such a limit: the next
// allocation fails.
inline void fill_heap()
{
  try
  {
    for (;;)
    {
      void* volatile kept = ::operator new(16);
      static_cast<void>(kept);
    }
  }
  catch (const std::bad_alloc&)
  {
  }
}

} // namespace vesk::test

// Prints the counting allocator's table of a running program: "thread id<TAB>allocations<TAB>the program's own<TAB>
// thread name" a line, the name as the program's /proc entry gives it now ("-" for a thread that ended); then the
// counted sites: "site<TAB>thread id<TAB>allocations<TAB>callers" (hexadecimal offsets into the executable).
#include "bench/alloc_counter/alloc_counter.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: alloc_counter_read COUNT_FILE PID\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    std::perror(argv[1]);
    return 1;
  }
  void* memory = mmap(nullptr, sizeof(alloc_counter::Table), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED)
  {
    std::perror("mmap");
    return 1;
  }
  const auto* table = static_cast<const alloc_counter::Table*>(memory);
  if (table->magic != alloc_counter::Magic)
  {
    std::fprintf(stderr, "%s holds no allocation counts\n", argv[1]);
    return 1;
  }
  const std::uint32_t used = std::min(table->used.load(), alloc_counter::SlotCount);
  for (std::uint32_t i = 0; i < used; i++)
  {
    const std::int32_t tid = table->slots[i].tid.load();
    const unsigned long long count = table->slots[i].count.load();
    const unsigned long long program = table->slots[i].program.load();
    std::string name;
    std::ifstream comm("/proc/" + std::string(argv[2]) + "/task/" + std::to_string(tid) + "/comm");
    if (!std::getline(comm, name))
    {
      name = "-";
    }
    std::printf("%d\t%llu\t%llu\t%s\n", tid, count, program, name.c_str());
  }
  for (const alloc_counter::Site& site : table->sites)
  {
    if (site.count.load() != 0)
    {
      std::printf("site\t%d\t%llu", site.tid.load(), (unsigned long long)site.count.load());
      for (const auto& caller : site.callers)
      {
        std::printf("\t%llx", (unsigned long long)caller.load());
      }
      std::printf("\n");
    }
  }
  return 0;
}

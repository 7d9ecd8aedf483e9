/*
 * Checks thread naming through /proc, the mapping from ThreadPriority to Windows priorities and
 * nice values, lowering a thread's priority, and BufferUploader's worker thread name, capacity
 * rounding and idle wait.
 */
#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/ThreadNaming.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace Kiln
{
namespace
{

// Reads the first line of the thread's comm entry; if that file can't be opened, the name comes
// back empty.
std::string threadComm(long tid)
{
  std::ifstream file("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// Names of all threads of this process, from /proc/<pid>/task/*/comm.
std::vector<std::string> processThreadNames()
{
  std::vector<std::string> names;
  const std::string folder = "/proc/" + std::to_string(getpid()) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    // Each entry under task is named by a thread id.
    names.push_back(threadComm(std::stol(entry.path().filename().string())));
  }
  return names;
}

TEST(ThreadNaming, NamesAppearInProc)
{
  // Linux keeps at most 15 characters of a thread name, so the long name comes back cut short.
  const struct
  {
    const char* name;
    const char* comm;
  } cases[] = {{"Kiln Workload", "Kiln Workload"},
               {"Kiln Idle", "Kiln Idle"},
               {"", ""},
               {"Kiln Stream with a long name", "Kiln Stream wit"}};
  for (const auto& c : cases)
  {
    std::string seen;
    std::thread thread(
        [&]
        {
          setCurrentThreadName(c.name);
          seen = threadComm(gettid());
        });
    thread.join();
    EXPECT_EQ(seen, c.comm);
  }
}

TEST(ThreadNaming, PriorityTableAndLowering)
{
  const int win32[] = {-15, -2, -1, 0, 1, 2, 0, 0};
  const int nice[] = {19, 10, 5, 0, -5, -10, 0, 0};
  for (uint32_t level = 0; level < 8; level++)
  {
    EXPECT_EQ(win32ThreadPriority(ThreadPriority(level)), win32[level]) << level;
    EXPECT_EQ(niceValue(ThreadPriority(level)), nice[level]) << level;
  }
  // An out-of-range level gives Windows priority 0.
  EXPECT_EQ(win32ThreadPriority(ThreadPriority(0xFFFFFFFF)), 0);

  int seen = -100;
  std::thread thread(
      [&]
      {
        setCurrentThreadPriority(ThreadPriority::BelowNormal);
        // A raise needs privileges; it is ignored, not an error.
        setCurrentThreadPriority(ThreadPriority::Highest);
        setCurrentThreadPriority(ThreadPriority::Idle);
        errno = 0;
        seen = getpriority(PRIO_PROCESS, id_t(gettid()));
      });
  thread.join();
  // Idle is nice 19 in the table, so 19 shows the last lowering held after the ignored raise.
  EXPECT_EQ(seen, 19);
}

TEST(ThreadNaming, BufferUploaderThreadIsNamed)
{
  const BufferUploader uploader(nullptr);
  // The thread names itself as it starts; give it a moment without depending on timing for correctness.
  for (int i = 0; i < 200; i++)
  {
    const std::vector<std::string> names = processThreadNames();
    if (std::find(names.begin(), names.end(), "Kiln Buffer") != names.end())
    {
      SUCCEED();
      return;
    }
    sleepMilliseconds(5);
  }
  ADD_FAILURE() << "no thread named Kiln Buffer";
}

TEST(BufferUploader, CapacityGrowsByHalfInBlocks)
{
  // The expectations fit need + need / 2 rounded up to a multiple of 256, with a minimum of 256:
  // 171 + 85 = 256 stays, 172 + 86 = 258 becomes 512, and 1025 + 512 = 1537 becomes 1792.
  const struct
  {
    uint64_t need;
    uint64_t capacity;
  } cases[] = {{0, 256}, {171, 256}, {172, 512}, {1000, 1536}, {1024, 1536}, {1025, 1792}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(BufferUploader::capacityFor(c.need), c.capacity) << c.need;
  }
}

TEST(BufferUploader, IdleWithoutSubmissionAndQuickDestruction)
{
  BufferUploader uploader(nullptr);
  // With nothing ever submitted, waitForIdle must still return, and so must the destructor.
  uploader.waitForIdle();
}

} // namespace
} // namespace Kiln

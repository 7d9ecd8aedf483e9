// Files and folders the user names for output: a FIFO, a folder or a link to a device is refused at once with a
// short reason; a folder path that fails leaves none of the folders it would have made; writes on the output
// thread run in order and stop at the bound of what may wait.
#include "common/output_files.h"
#include "tests/support/fifo_release.h"
#include "tests/support/test_files.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::TempFolder;

TEST(OutputFiles, OnlyRegularFilesAreOpenedAndNothingWaits)
{
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  fs::create_symlink("/dev/zero", folder / "zero");
  const struct
  {
    const char* name;
    const char* reason; // empty: opened
  } cases[] = {
      {"fifo", "not a regular file"},      {"folder", "not a regular file"},
      {"zero", "not a regular file"},      {"missing/out.bin", "No such file or directory"},
      {"fifo/out.bin", "Not a directory"}, {"new.bin", ""},
  };
  for (const auto& c : cases)
  {
    const fs::path path = folder / c.name;
    std::future<std::string> opened = std::async(std::launch::async,
                                                 [&]
                                                 {
                                                   std::string reason;
                                                   std::FILE* file = vesk::open_output_file(path, "wb", &reason);
                                                   if (file)
                                                     std::fclose(file);
                                                   return reason;
                                                 });
    EXPECT_TRUE(vesk::test::ended_without_release(opened, path)) << c.name;
    EXPECT_EQ(opened.get(), c.reason) << c.name;
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "new.bin"));
  EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

TEST(OutputFiles, AFolderPathThatFailsLeavesNoFolderBehind)
{
  TempFolder folder;
  vesk::test::write_file(folder / "file", "x");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  const struct
  {
    fs::path path;
    bool made;
  } cases[] = {
      {folder / "a" / "b" / "c", true},
      {folder / "a" / "b", true}, // already there
      {folder / "new" / ".." / "file", false},
      {folder / "new" / ".." / "file" / "sub", false},
      {folder / "new" / "deeper" / ".." / ".." / "fifo", false},
      {folder / "file", false},
  };
  for (const auto& c : cases)
  {
    std::string reason;
    EXPECT_EQ(vesk::create_output_folder(c.path, &reason), c.made) << c.path;
    EXPECT_EQ(reason.empty(), c.made) << c.path << ": " << reason;
  }
  EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_EQ(read_file(folder / "file"), "x");
  EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

TEST(OutputFiles, BackgroundWritesRunInOrderWithinTheirBound)
{
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  ASSERT_TRUE(vesk::write_in_background([released] { released.wait(); }, 1));
  // What waits now holds a byte: a write of the whole bound does not fit, a smaller one does.
  EXPECT_FALSE(vesk::write_in_background([] { ADD_FAILURE() << "a dropped write ran"; }, std::size_t(256) << 20));
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(vesk::write_in_background(
        [&, i]
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
        },
        std::size_t(64) << 20));
  }
  ASSERT_TRUE(vesk::write_in_background([&] { last.set_value(); }, 0));
  release.set_value();
  last.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

} // namespace

// Files and folders the user names for output: a FIFO, a folder or a link (to a device, a regular file or nothing) is
// refused at once with a short reason; an output file is written whole or not at all; a folder path that fails leaves
// none of the folders it would have made; writes on the output thread run in order and stop at the bound of what may
// wait.
#include "common/output_files.h"
#include "tests/support/fifo_release.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <algorithm>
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
using vesk::test::names_in;
using vesk::test::read_file;
using vesk::test::TempFolder;

TEST(OutputFiles, OnlyRegularFilesAreOpenedAndNothingWaits)
{
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  fs::create_symlink("/dev/zero", folder / "zero");
  vesk::test::write_file(folder / "kept", "user data");
  fs::create_symlink(folder / "kept", folder / "link");
  const struct
  {
    const char* name;
    const char* reason; // empty: opened
  } cases[] = {
      {"fifo", "not a regular file"},
      {"folder", "not a regular file"},
      {"zero", "not a regular file"},
      {"link", "not a regular file"},
      {"missing/out.bin", "No such file or directory"},
      {"fifo/out.bin", "Not a directory"},
      {"new.bin", ""},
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
  EXPECT_EQ(read_file(folder / "kept"), "user data") << "the link's target";
}

TEST(OutputFiles, PathsAreCheckedBeforeAnythingIsWritten)
{
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  fs::create_symlink("/dev/zero", folder / "zero");
  vesk::test::write_file(folder / "kept", "user data");
  fs::create_symlink(folder / "kept", folder / "link");
  fs::create_symlink(folder / "none", folder / "dangling");
  const struct
  {
    fs::path path;
    const char* reason; // empty: the path can take an output
  } cases[] = {
      {folder / "fifo", "not a regular file"},
      {folder / "folder", "not a regular file"},
      {folder / "zero", "not a regular file"},
      {folder / "link", "not a regular file"},
      {folder / "dangling", "not a regular file"},
      {folder / "missing" / "out.bin", "No such file or directory"},
      {folder / "kept" / "out.bin", "Not a directory"},
      {"/proc/version", "the folder takes no new files"},
      {folder / "kept", ""},
      {folder / "new.bin", ""},
  };
  for (const auto& c : cases)
  {
    std::string reason;
    EXPECT_EQ(vesk::check_output_path(c.path, &reason), *c.reason == '\0') << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"dangling", "fifo", "folder", "kept", "link", "zero"}))
      << "the check leaves nothing behind";
  EXPECT_EQ(read_file(folder / "kept"), "user data");
}

TEST(OutputFiles, AnOutputIsWrittenWholeOrNotAtAll)
{
  TempFolder folder;
  const fs::path path = folder / "out.txt";
  vesk::test::write_file(path, "user data");
  const auto text = [](const char* content)
  { return [content](std::FILE* file) { return std::fputs(content, file) >= 0; }; };
  std::string reason;

  // A writer that fails, and a write past what the disk takes, leave the file and no temporary.
  EXPECT_FALSE(vesk::write_output_file(
      path,
      [](std::FILE* file)
      {
        std::fputs("half", file);
        return false;
      },
      false, &reason));
  EXPECT_EQ(reason, "write failed");
  {
    const vesk::test::FileSizeLimit limit(4096);
    const std::string big(8192, 'x');
    EXPECT_FALSE(vesk::write_output_file(path, text(big.c_str()), false, &reason));
  }
  EXPECT_EQ(reason, "File too large");
  EXPECT_EQ(read_file(path), "user data");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"out.txt"}));

  EXPECT_TRUE(vesk::write_output_file(path, text("new"), false, &reason));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_TRUE(vesk::write_output_file(folder / "made.txt", text("made"), true, &reason));
  EXPECT_EQ(read_file(folder / "made.txt"), "made");

  // A link, to a regular file or to nothing, is refused: neither the link nor its target changes.
  fs::create_symlink(path, folder / "link");
  fs::create_symlink(folder / "none.txt", folder / "dangling");
  for (const fs::path& refused : {folder / "link", folder / "dangling", folder.path()})
  {
    EXPECT_FALSE(vesk::write_output_file(refused, text("through the link"), false, &reason)) << refused;
    EXPECT_EQ(reason, "not a regular file") << refused;
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"dangling", "link", "made.txt", "out.txt"}));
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

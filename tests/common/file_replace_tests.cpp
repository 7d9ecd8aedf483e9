// The one checked file replace: write the temporary file, flush it to the disk, rename it over the
// target; a failed or cut-short write leaves the target as it was; and the start-up clean-up of the
// temporary files a killed writer leaves behind.
#include "common/file_helpers.h"
#include "tests/support/test_files.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace
{

namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

TEST(FileReplace, WritesTheWholeFileAndLeavesNoTemporary)
{
  TempFolder folder;
  const fs::path target = folder / "a.cfg";
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("first\n")));
  EXPECT_EQ(read_file(target), "first\n");
  const vesk::ReplaceResult again = vesk::replace_file(target, std::string_view("second\n"));
  ASSERT_TRUE(again) << again.message;
  EXPECT_EQ(again.temporary, folder / "a.cfg.tmp");
  EXPECT_EQ(read_file(target), "second\n");
  EXPECT_FALSE(fs::exists(folder / "a.cfg.tmp"));
}

TEST(FileReplace, AFailedWriteKeepsTheOldFile)
{
  TempFolder folder;
  const fs::path target = folder / "a.cfg";
  write_file(target, "old\n");
  // The disk is full for the temporary file.
  fs::create_symlink("/dev/full", folder / "a.cfg.tmp");
  const vesk::ReplaceResult result = vesk::replace_file(target, std::string_view("new\n"));
  EXPECT_EQ(result.failure, vesk::ReplaceFailure::Write);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "a.cfg.tmp"))) << "the temporary file is removed";
}

TEST(FileReplace, AWriteCutShortNeverReachesTheTarget)
{
  TempFolder folder;
  const fs::path target = folder / "general.cfg";
  // A file-size limit cuts the write after 10 bytes, as a kill or a full disk would.
  const auto cut_write = [&]
  {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool ok = vesk::replace_file(target, std::string_view("skip_intro = 0\nvolume = 100\n")).ok();
    std::exit(ok ? 0 : 3);
  };
  EXPECT_EXIT(cut_write(), ::testing::ExitedWithCode(3), "");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(folder / "general.cfg.tmp"));
}

TEST(FileReplace, BackupAndARenameThatFails)
{
  TempFolder folder;
  const fs::path target = folder / "save.bin";
  write_file(target, "old");
  vesk::FileReplace how;
  how.temporary = folder / "save.bin.temp";
  how.backup = true;
  how.backup_required = true;
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("new"), how));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(folder / "save.bin.bak"), "old");

  // A folder in the target's place cannot be renamed over: the temporary file stays when asked to.
  const fs::path taken = folder / "taken";
  fs::create_directories(taken / "inside");
  vesk::FileReplace keep;
  keep.remove_temporary_on_failure = false;
  const vesk::ReplaceResult result = vesk::replace_file(taken, std::string_view("x"), keep);
  EXPECT_EQ(result.failure, vesk::ReplaceFailure::Rename);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(read_file(folder / "taken.tmp"), "x");
}

TEST(FileReplace, TheBackupGoesThroughATemporaryFileToo)
{
  TempFolder folder;
  const fs::path target = folder / "save.bin";
  write_file(target, "second");
  write_file(folder / "save.bin.bak", "first");
  // The backup's temporary file cannot be made: the old backup stays whole and the target is not replaced.
  fs::create_directories(folder / "save.bin.bak.tmp" / "inside");
  vesk::FileReplace how;
  how.backup = true;
  how.backup_required = true;
  const vesk::ReplaceResult result = vesk::replace_file(target, std::string_view("third"), how);
  EXPECT_EQ(result.failure, vesk::ReplaceFailure::Backup);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(read_file(folder / "save.bin.bak"), "first");
  EXPECT_EQ(read_file(target), "second");

  fs::remove_all(folder / "save.bin.bak.tmp");
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("third"), how));
  EXPECT_EQ(read_file(folder / "save.bin.bak"), "second");
  EXPECT_EQ(read_file(target), "third");
  EXPECT_FALSE(fs::exists(folder / "save.bin.bak.tmp"));
}

TEST(FileReplace, CopyFileReplacing)
{
  TempFolder folder;
  const fs::path from = folder / "controls.cfg";
  const fs::path to = folder / "controls.cfg.pre-xbox.bak";
  write_file(to, "older copy");
  std::string message;
  EXPECT_FALSE(vesk::copy_file_replacing(from, to, &message)) << "no source";
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(read_file(to), "older copy");
  write_file(from, "a = key:Space\n");
  ASSERT_TRUE(vesk::copy_file_replacing(from, to));
  EXPECT_EQ(read_file(to), "a = key:Space\n");
  EXPECT_EQ(read_file(from), "a = key:Space\n");
  EXPECT_FALSE(fs::exists(folder / "controls.cfg.pre-xbox.bak.tmp"));
}

TEST(FileReplace, StaleTemporariesAreRemovedAndNothingElse)
{
  TempFolder folder;
  for (const char* name : {"vesk3.n64.us.z64.tmp", "general.cfg.tmp", "cheats.cfg.tmp.123.4", "save.temp"})
    write_file(folder / name, "left by a killed writer");
  for (const char* name : {"vesk3.n64.us.z64", "general.cfg", "notes.tmpl", "tmp"})
    write_file(folder / name, "kept");
  fs::create_directories(folder / "work.tmp");
  const std::vector<fs::path> removed = vesk::remove_stale_temporaries(folder.path());
  EXPECT_EQ(removed.size(), 4u);
  for (const char* name : {"vesk3.n64.us.z64.tmp", "general.cfg.tmp", "cheats.cfg.tmp.123.4", "save.temp"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const char* name : {"vesk3.n64.us.z64", "general.cfg", "notes.tmpl", "tmp", "work.tmp"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
}

} // namespace

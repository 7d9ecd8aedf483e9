// The one checked file replace: write the temporary file, flush it to the disk, rename it over the
// target; a failed or cut-short write leaves the target as it was; the temporary file is made anew, never through
// a link; the leftovers of killed writers are removed at the next save and at start-up; and the rule that only
// regular files of the user's folders are opened.
#include "common/file_copies.h"
#include "common/file_replace.h"
#include "common/output_files.h"
#include "common/own_files.h"
#include "common/regular_files.h"
#include "tests/support/fifo_release.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using vesk::test::names_in;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// The id of a process that has ended.
std::uint32_t ended_process()
{
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

std::string temporary_of(const std::string& name, std::uint32_t process, int n)
{
  return name + ".tmp." + std::to_string(process) + "." + std::to_string(n);
}

TEST(FileReplace, WritesTheWholeFileAndLeavesNoTemporary)
{
  TempFolder folder;
  const fs::path target = folder / "a.cfg";
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("first\n")));
  EXPECT_EQ(read_file(target), "first\n");
  const vesk::ReplaceResult again = vesk::replace_file(target, std::string_view("second\n"));
  ASSERT_TRUE(again) << again.message;
  EXPECT_EQ(again.temporary.parent_path(), folder.path());
  EXPECT_EQ(again.temporary.filename().string().rfind("a.cfg.tmp." + std::to_string(getpid()) + ".", 0), 0u)
      << again.temporary;
  EXPECT_EQ(read_file(target), "second\n");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a.cfg"});
}

TEST(FileReplace, AFailedWriteKeepsTheOldFile)
{
  TempFolder folder;
  const fs::path target = folder / "a.cfg";
  write_file(target, "old\n");
  vesk::ReplaceResult result;
  {
    // The disk is full for the temporary file.
    const vesk::test::FileSizeLimit full(0);
    result = vesk::replace_file(target, std::string_view("new\n"));
  }
  EXPECT_EQ(result.failure, vesk::ReplaceFailure::Write);
  EXPECT_EQ(result.message, "File too large");
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a.cfg"}) << "the temporary file is removed";
}

// A link planted at a temporary name (the old fixed one, the one the caller gives, the next ones this process would
// use) is never written through: its target stays as it was.
TEST(FileReplace, ALinkAtTheTemporaryNameLeavesItsTargetUntouched)
{
  TempFolder folder;
  fs::create_directory(folder / "elsewhere");
  const fs::path victim = folder / "elsewhere" / "victim.txt";
  write_file(victim, "the user's other file\n");
  const fs::path target = folder / "general.cfg";
  write_file(target, "volume = 80\n");

  fs::create_symlink(victim, folder / "general.cfg.tmp");
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("volume = 10\n")));
  EXPECT_EQ(read_file(target), "volume = 10\n");
  EXPECT_EQ(read_file(victim), "the user's other file\n");

  // A given name (a pack's kiln.json.new): the link there is removed, not followed.
  fs::create_symlink(victim, folder / "kiln.json.new");
  vesk::FileReplace named;
  named.temporary = folder / "kiln.json.new";
  ASSERT_TRUE(vesk::replace_file(folder / "kiln.json", std::string_view("{}"), named));
  EXPECT_EQ(read_file(folder / "kiln.json"), "{}");
  EXPECT_EQ(read_file(victim), "the user's other file\n");

  // Links and a folder at the names this process uses next: they are passed over, left alone and never written
  // through; the save, and the check of an output's place, take the next free name.
  const auto next_number = [&]
  {
    const std::string probe = vesk::temporary_name(target).filename().string();
    return std::stoi(probe.substr(probe.rfind('.') + 1)) + 1;
  };
  int next = next_number();
  for (int n = next; n < next + 4; ++n)
    fs::create_symlink(n % 2 ? victim : folder / "missing", folder / temporary_of("general.cfg", getpid(), n));
  fs::create_directory(folder / temporary_of("general.cfg", getpid(), next + 4));
  const vesk::ReplaceResult passed_over = vesk::replace_file(target, std::string_view("volume = 20\n"));
  ASSERT_TRUE(passed_over) << passed_over.message;
  EXPECT_EQ(passed_over.temporary, folder / temporary_of("general.cfg", getpid(), next + 5));
  EXPECT_EQ(read_file(target), "volume = 20\n");
  EXPECT_EQ(read_file(victim), "the user's other file\n");
  EXPECT_FALSE(fs::exists(folder / "missing"));
  next = next_number();
  fs::create_symlink(victim, folder / temporary_of("general.cfg", getpid(), next));
  std::string reason;
  EXPECT_TRUE(vesk::check_output_path(target, &reason)) << reason;
  EXPECT_EQ(read_file(victim), "the user's other file\n");

  // With every name it would try taken, the save fails rather than write through one, and says why.
  next = next_number();
  for (int n = next; n < next + 100; ++n)
    fs::create_symlink(victim, folder / temporary_of("general.cfg", getpid(), n));
  const vesk::ReplaceResult refused = vesk::replace_file(target, std::string_view("volume = 30\n"));
  EXPECT_EQ(refused.failure, vesk::ReplaceFailure::Write);
  EXPECT_EQ(refused.message, "File exists");
  EXPECT_EQ(read_file(target), "volume = 20\n");
  EXPECT_EQ(read_file(victim), "the user's other file\n");
  EXPECT_TRUE(fs::is_symlink(refused.temporary)) << "what was there is left alone";

  // Nothing that is there is ever opened by create_new_file.
  EXPECT_EQ(vesk::create_new_file(folder / "general.cfg.tmp", false, &reason), nullptr);
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(vesk::create_new_file(target, true, &reason), nullptr);
  EXPECT_EQ(read_file(target), "volume = 20\n");
  fs::create_directory(folder / "sub");
  EXPECT_EQ(vesk::create_new_file(folder / "sub", false, &reason), nullptr);
  EXPECT_EQ(reason, vesk::not_regular_file_text);
  EXPECT_EQ(vesk::create_new_file("/proc/new.txt", false, &reason), nullptr);
  EXPECT_EQ(reason, "the folder takes no new files");
  EXPECT_EQ(read_file(victim), "the user's other file\n");
}

// A write killed midway leaves "<name>.tmp.<process>.<n>": the next save of that file removes those of ended
// processes and this one's that no write holds; a live process's, links, folders and other names stay.
TEST(FileReplace, TheNextSaveRemovesTheFilesLeftoversOnly)
{
  TempFolder folder;
  const std::uint32_t ended = ended_process();
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  const std::vector<std::string> leftovers = {temporary_of("a.cfg", ended, 0), temporary_of("a.cfg", ended, 17),
                                              temporary_of("a.cfg", self, 999999)};
  for (const std::string& name : leftovers)
    write_file(folder / name, std::string(4096, 'x'));
  fs::create_directory(folder / "elsewhere");
  const fs::path victim = folder / "elsewhere" / "victim.txt";
  write_file(victim, "kept");
  fs::create_symlink(victim, folder / temporary_of("a.cfg", ended, 5));
  fs::create_directory(folder / temporary_of("a.cfg", ended, 6));
  std::vector<std::string> kept = {temporary_of("a.cfg", 1, 3), // a live process's write
                                   temporary_of("b.cfg", ended, 1),
                                   "a.cfg.tmp",
                                   "a.cfg.tmp." + std::to_string(ended),
                                   "a.cfg.tmp." + std::to_string(ended) + ".1.x",
                                   "a.cfg.tmp.x.1",
                                   "xa.cfg.tmp." + std::to_string(ended) + ".1",
                                   "notes.txt"};
  for (const std::string& name : kept)
    write_file(folder / name, "someone else's");

  ASSERT_TRUE(vesk::replace_file(folder / "a.cfg", std::string_view("new")));
  kept.push_back("a.cfg");
  kept.push_back("elsewhere");
  kept.push_back(temporary_of("a.cfg", ended, 5));
  kept.push_back(temporary_of("a.cfg", ended, 6));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder.path()), kept);
  EXPECT_EQ(read_file(victim), "kept");
  EXPECT_EQ(read_file(folder / "notes.txt"), "someone else's");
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
  EXPECT_TRUE(fs::is_empty(folder.path()));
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
  EXPECT_EQ(read_file(result.temporary), "x");
}

TEST(FileReplace, TheBackupGoesThroughATemporaryFileToo)
{
  TempFolder folder;
  const fs::path target = folder / "save.bin";
  write_file(target, "second");
  write_file(folder / "save.bin.bak", "first");
  // The backup's temporary file cannot be written (the new file's 5 bytes fit, the backup's 6 do not): the old
  // backup stays whole and the target is not replaced.
  vesk::FileReplace how;
  how.backup = true;
  how.backup_required = true;
  vesk::ReplaceResult result;
  {
    const vesk::test::FileSizeLimit limit(5);
    result = vesk::replace_file(target, std::string_view("third"), how);
  }
  EXPECT_EQ(result.failure, vesk::ReplaceFailure::Backup);
  EXPECT_EQ(result.message, "File too large");
  EXPECT_EQ(read_file(folder / "save.bin.bak"), "first");
  EXPECT_EQ(read_file(target), "second");

  ASSERT_TRUE(vesk::replace_file(target, std::string_view("third"), how));
  EXPECT_EQ(read_file(folder / "save.bin.bak"), "second");
  EXPECT_EQ(read_file(target), "third");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"save.bin", "save.bin.bak"}));
}

TEST(FileReplace, CopyFileReplacing)
{
  TempFolder folder;
  const fs::path from = folder / "controls.cfg";
  const fs::path to = folder / "controls.cfg.pre-xbox.bak";
  write_file(to, "older copy");
  std::string message;
  EXPECT_FALSE(vesk::copy_whole_file(from, to, message, vesk::CopyTarget::Replacing)) << "no source";
  EXPECT_EQ(message, "No such file or directory");
  EXPECT_EQ(read_file(to), "older copy");
  write_file(from, "a = key:Space\n");
  ASSERT_TRUE(vesk::copy_whole_file(from, to, message, vesk::CopyTarget::Replacing)) << message;
  EXPECT_EQ(read_file(to), "a = key:Space\n");
  EXPECT_EQ(read_file(from), "a = key:Space\n");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"controls.cfg", "controls.cfg.pre-xbox.bak"}));
}

// A copy, in place or through a replace, is made or refused with the system's reason, and a link at its target is
// never written through. (A copy the file system refuses, made by reading and writing, is tried with a settings
// folder on such a file system: tests/host/firstrun/refusing_folders_tests.cpp.)
TEST(FileCopy, ACopyIsMadeOrRefusedWithTheReason)
{
  using vesk::CopyTarget;
  TempFolder folder;
  const fs::path from = folder / "recipe.toml";
  write_file(from, "[input]\n");
  std::string reason;
  for (const CopyTarget target : {CopyTarget::InPlace, CopyTarget::Replacing})
  {
    write_file(folder / "old", "older copy");
    ASSERT_TRUE(vesk::copy_whole_file(from, folder / "old", reason, target)) << reason;
    EXPECT_EQ(read_file(folder / "old"), "[input]\n");
  }
  fs::create_directories(folder / "a folder");
  write_file(folder / "linked", "the user's");
  fs::create_symlink(folder / "linked", folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  struct Case
  {
    fs::path from;
    fs::path to;
    CopyTarget target;
    const char* reason;
    bool full_disk = false;
  };
  const Case cases[] = {
      {folder / "missing.toml", folder / "copy", CopyTarget::InPlace, "No such file or directory"},
      {folder / "missing.toml", folder / "copy", CopyTarget::Replacing, "No such file or directory"},
      {folder / "a folder", folder / "copy", CopyTarget::Replacing, "not a regular file"},
      {from, folder / "missing" / "copy", CopyTarget::InPlace, "No such file or directory"},
      {from, folder / "missing" / "copy", CopyTarget::Replacing, "No such file or directory"},
      {from, folder / "a folder", CopyTarget::InPlace, "not a regular file"},
      {from, folder / "link", CopyTarget::InPlace, "not a regular file"},
      {from, folder / "dangling", CopyTarget::InPlace, "not a regular file"},
      {from, folder / "copy", CopyTarget::InPlace, "File too large", true},
      {from, folder / "copy", CopyTarget::Replacing, "File too large", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.from.string() + " -> " + c.to.string());
    reason.clear();
    if (c.full_disk)
    {
      const vesk::test::FileSizeLimit full(0);
      EXPECT_FALSE(vesk::copy_whole_file(c.from, c.to, reason, c.target));
    }
    else
    {
      EXPECT_FALSE(vesk::copy_whole_file(c.from, c.to, reason, c.target));
    }
    EXPECT_EQ(reason, c.reason);
    fs::remove(folder / "copy");
  }
  EXPECT_EQ(read_file(from), "[input]\n");
  EXPECT_EQ(read_file(folder / "linked"), "the user's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "nowhere")));
  // Through a replace, the link itself gives way to the copy.
  ASSERT_TRUE(vesk::copy_whole_file(from, folder / "link", reason, CopyTarget::Replacing)) << reason;
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(read_file(folder / "link"), "[input]\n");
  EXPECT_EQ(read_file(folder / "linked"), "the user's");
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"a folder", "dangling", "link", "linked", "old", "recipe.toml"}));
}

// Puts the leftovers of killed writers and the user's files (kept) in folder, sweeps, and checks that the sweep removed
// the leftovers and nothing else.
void expect_only_leftovers_removed(const fs::path& folder, const std::vector<std::string>& leftovers,
                                   const std::vector<std::string>& kept,
                                   const std::function<std::vector<fs::path>()>& sweep)
{
  for (const std::string& name : leftovers)
    write_file(folder / name, "left by a killed writer");
  for (const std::string& name : kept)
    write_file(folder / name, "kept");
  std::vector<fs::path> removed = sweep();
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> expected;
  for (const std::string& name : leftovers)
    expected.push_back(folder / name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& name : kept)
    EXPECT_EQ(read_file(folder / name), "kept") << name;
}

// At start-up the settings folder (any folder of the user's, with --config) loses only what killed writes of the
// program's own files left: names in temporary_name's form for those files, whose process has ended. The user's own
// files stay, whatever they end in, even in that form.
TEST(FileReplace, StaleTemporariesAreRemovedAndNothingElse)
{
  TempFolder folder;
  fs::create_directories(folder / "saves");
  const std::uint32_t ended = ended_process();
  const std::vector<fs::path> own = {
      folder / "vesk3.n64.us.z64",         folder / "general.cfg", folder / "general.cfg.bak",
      folder / "saves" / "vesk3_pak1.mpk", folder / "work",        folder / "link"};
  const std::vector<std::string> leftovers = {
      temporary_of("vesk3.n64.us.z64", ended, 0), temporary_of("general.cfg", ended, 12),
      temporary_of("general.cfg.bak", ended, 3), "saves/" + temporary_of("vesk3_pak1.mpk", ended, 7)};
  const std::vector<std::string> kept = {"notes.tmp",
                                         "draft.temp",
                                         "photo.tmp.jpg",
                                         "report.tmp.old",
                                         "vesk3.n64.us.z64.tmp",
                                         "general.cfg",
                                         temporary_of("general.cfg", 1, 0), // a live process's write
                                         temporary_of("general.cfg", 0, 1), // no process has id 0
                                         temporary_of("notes.tmp", ended, 1),
                                         temporary_of("X", ended, 1),
                                         temporary_of("X", 0, 1),
                                         "saves/" + temporary_of("my-save", ended, 2),
                                         temporary_of("vesk3_pak1.mpk", ended, 7), // not in its folder
                                         ".tmp.1.2",
                                         "general.cfg.tmp.12x.3",
                                         "general.cfg.tmp.12.",
                                         "general.cfg.tmp.12.3.jpg"};
  fs::create_directories(folder / temporary_of("work", ended, 0));
  fs::create_symlink(folder / "notes.tmp", folder / temporary_of("link", ended, 0));
  expect_only_leftovers_removed(folder.path(), leftovers, kept, [&] { return vesk::remove_stale_temporaries(own); });
  EXPECT_TRUE(fs::is_directory(folder / temporary_of("work", ended, 0)));
  EXPECT_TRUE(fs::is_symlink(folder / temporary_of("link", ended, 0)));
}

// The start removes what killed writes of the files their writers declare left, of their backup copies and of the
// numbered ones too, in the folders under a declared folder, and no file of the user's, whatever its name.
TEST(FileReplace, StaleTemporariesOfTheDeclaredFilesAreRemovedAndNothingElse)
{
  const vesk::OwnFiles settings(
      [](const vesk::OwnFolders& folders) {
        return std::vector<fs::path>{folders.settings / "general.cfg", folders.settings / "controls.cfg.pre-xbox.bak"};
      });
  const vesk::OwnFiles saves([](const vesk::OwnFolders& folders)
                             { return std::vector<fs::path>{folders.settings / "saves" / ".bin"}; },
                             vesk::OwnFiles::Names::Ending);
  TempFolder folder;
  fs::create_directories(folder / "saves" / "mod" / "deeper");
  fs::create_directories(folder / "elsewhere");
  fs::create_directory_symlink(folder / "elsewhere", folder / "saves" / "linked");
  const std::uint32_t ended = ended_process();
  const std::vector<std::string> leftovers = {
      temporary_of("general.cfg", ended, 0),
      temporary_of("general.cfg.bak", ended, 1),
      temporary_of("general.cfg.bak.2", ended, 2),
      temporary_of("controls.cfg.pre-xbox.bak", ended, 3),
      temporary_of("controls.cfg.pre-xbox.bak.12", ended, 4),
      "saves/" + temporary_of("vesk3.n64.us.bin", ended, 5),
      "saves/" + temporary_of("vesk3.n64.us.bin.bak", ended, 6),
      "saves/mod/" + temporary_of("slot.bin", ended, 7),
      "saves/mod/deeper/" + temporary_of("slot.bin.bak", ended, 8),
  };
  const std::vector<std::string> kept = {
      "notes.tmp",
      "draft.temp",
      "photo.tmp.jpg",
      temporary_of("general.cfg", 1, 0), // a live process's write
      temporary_of("general.cfg", 0, 1), // no process has id 0
      temporary_of("general.cfg.notes", ended, 1),
      temporary_of("general.cfg.bak.old", ended, 1),
      temporary_of("general.cfg.bak2", ended, 1),
      temporary_of("general.cfg.1", ended, 1), // a number follows a backup only
      temporary_of("controls.cfg.pre-xbox", ended, 1),
      temporary_of("notes.txt", ended, 1),
      temporary_of("slot.bin", ended, 1), // a save's name outside the saves folder
      "elsewhere/" + temporary_of("general.cfg", ended, 1),
      "elsewhere/" + temporary_of("slot.bin", ended, 1), // under the saves folder only through a link
      "saves/" + temporary_of("general.cfg", ended, 1),
      "saves/mod/" + temporary_of("notes.txt", ended, 1),
      "saves/mod/" + temporary_of("slot.bin.txt", ended, 1),
      "saves/mod/" + temporary_of("slot.bin", ended, 1) + ".jpg",
  };
  fs::create_directories(folder / "saves" / temporary_of("slot.bin", ended, 2));
  fs::create_symlink(folder / "notes.tmp", folder / "saves" / temporary_of("link.bin", ended, 3));
  expect_only_leftovers_removed(folder.path(), leftovers, kept,
                                [&] {
                                  return vesk::remove_stale_own_temporaries({folder.path(), {}, {}});
                                });
  EXPECT_TRUE(fs::is_directory(folder / "saves" / temporary_of("slot.bin", ended, 2)));
  EXPECT_TRUE(fs::is_symlink(folder / "saves" / temporary_of("link.bin", ended, 3)));
}

// Runs open_regular_file on another thread; an open stuck on a FIFO is released, and the test fails.
vesk::FileCheck open_without_waiting(const fs::path& path, const char* mode, bool& opened)
{
  auto open = std::async(std::launch::async,
                         [&]
                         {
                           vesk::FileCheck check = vesk::FileCheck::Missing;
                           std::FILE* file = vesk::open_regular_file(path, mode, &check);
                           if (file)
                             std::fclose(file);
                           return std::pair(check, file != nullptr);
                         });
  EXPECT_TRUE(vesk::test::ended_without_release(open, path)) << path << " " << mode << ": the open waited";
  const auto [check, was_opened] = open.get();
  opened = was_opened;
  return check;
}

TEST(RegularFiles, OnlyRegularFilesAreOpenedAndNothingWaits)
{
  TempFolder folder;
  write_file(folder / "plain", "text");
  fs::create_directories(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
  fs::create_symlink(folder / "plain", folder / "link-to-plain");
  struct Case
  {
    fs::path path;
    vesk::FileCheck found;
  };
  const Case cases[] = {
      {folder / "plain", vesk::FileCheck::Regular},   {folder / "link-to-plain", vesk::FileCheck::Regular},
      {folder / "missing", vesk::FileCheck::Missing}, {folder / "folder", vesk::FileCheck::NotRegular},
      {folder / "fifo", vesk::FileCheck::NotRegular}, {folder / "link-to-fifo", vesk::FileCheck::NotRegular},
      {"/dev/zero", vesk::FileCheck::NotRegular},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(vesk::check_regular_file(c.path), c.found);
    for (const char* mode : {"rb", "r+b", "ab", "wb"})
    {
      SCOPED_TRACE(mode);
      bool opened = false;
      const vesk::FileCheck check = open_without_waiting(c.path, mode, opened);
      // A missing file is created by the modes that write.
      const bool creates = c.found == vesk::FileCheck::Missing && (mode[0] == 'a' || mode[0] == 'w');
      EXPECT_EQ(opened, c.found == vesk::FileCheck::Regular || creates);
      EXPECT_EQ(check, creates ? vesk::FileCheck::Regular : c.found);
      if (creates)
        fs::remove(c.path);
    }
    std::vector<uint8_t> bytes = {1};
    vesk::FileCheck read_check = vesk::FileCheck::Regular;
    EXPECT_EQ(vesk::read_file(c.path, bytes, &read_check), c.found == vesk::FileCheck::Regular);
    EXPECT_EQ(read_check, c.found);
    vesk::FileCheck pieces_check = vesk::FileCheck::Regular;
    EXPECT_EQ(vesk::read_file_pieces(
                  c.path, [](const uint8_t*, size_t) {}, &pieces_check),
              c.found == vesk::FileCheck::Regular);
    EXPECT_EQ(pieces_check, c.found);
  }
  EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

TEST(RegularFiles, AFileIsHandedOverInPiecesInOrder)
{
  TempFolder folder;
  std::string contents(5 * 512 * 1024 + 7, '\0');
  for (size_t i = 0; i < contents.size(); ++i)
    contents[i] = char(i * 7 + i / 4096);
  write_file(folder / "big", contents);
  write_file(folder / "empty", "");
  for (const std::string& expected : {contents, std::string()})
  {
    const fs::path path = folder / (expected.empty() ? "empty" : "big");
    std::string read;
    std::vector<size_t> sizes;
    ASSERT_TRUE(vesk::read_file_pieces(path,
                                       [&](const uint8_t* data, size_t size)
                                       {
                                         read.append(reinterpret_cast<const char*>(data), size);
                                         sizes.push_back(size);
                                       }))
        << path;
    EXPECT_TRUE(read == expected) << path;
    EXPECT_EQ(sizes.size(), expected.empty() ? 0u : 3u) << "pieces of at most 1 MiB";
  }
}

TEST(RegularFiles, AReplaceNeverWritesIntoAFifoAndCanKeepThePreviousFile)
{
  TempFolder folder;
  const fs::path target = folder / "kiln.json";
  write_file(target, "first");
  ASSERT_EQ(::mkfifo((folder / "kiln.json.new").c_str(), 0600), 0);
  vesk::FileReplace how;
  how.temporary = folder / "kiln.json.new";
  how.previous = folder / "kiln.json.old";
  how.sync_folder = true;
  write_file(folder / "kiln.json.old", "older");
  // The temporary name is the writer's: the FIFO there goes without being opened (its open would wait).
  ASSERT_TRUE(vesk::replace_file(target, std::string_view("second"), how));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(read_file(folder / "kiln.json.old"), "first");
  EXPECT_FALSE(fs::exists(folder / "kiln.json.new"));
}

} // namespace

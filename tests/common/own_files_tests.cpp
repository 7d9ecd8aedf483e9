// The program's own files as their writers declare them: the start removes what killed writes of those files, of
// their backup copies and of the numbered ones left, in the folders under a declared folder too, and no file of the
// user's, whatever its name.
#include "common/own_files.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

std::string temporary_of(const std::string& name, std::uint32_t process, int n)
{
  return name + ".tmp." + std::to_string(process) + "." + std::to_string(n);
}

TEST(OwnFiles, TheStartRemovesWhatKilledWritesOfDeclaredFilesLeftAndNothingElse)
{
  const vesk::OwnFiles settings(
      [](const fs::path& folder) {
        return std::vector<fs::path>{folder / "general.cfg", folder / "controls.cfg.pre-xbox.bak"};
      });
  const vesk::OwnFiles saves([](const fs::path& folder) { return std::vector<fs::path>{folder / "saves" / ".bin"}; },
                             vesk::OwnFiles::Names::Ending);
  TempFolder folder;
  fs::create_directories(folder / "saves" / "mod" / "deeper");
  fs::create_directories(folder / "elsewhere");
  fs::create_directory_symlink(folder / "elsewhere", folder / "saves" / "linked");
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  const auto ended = static_cast<std::uint32_t>(child);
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
  for (const std::string& name : leftovers)
    write_file(folder / name, "left by a killed writer");
  for (const std::string& name : kept)
    write_file(folder / name, "kept");
  fs::create_directories(folder / "saves" / temporary_of("slot.bin", ended, 2));
  fs::create_symlink(folder / "notes.tmp", folder / "saves" / temporary_of("link.bin", ended, 3));

  std::vector<fs::path> removed = vesk::remove_stale_own_temporaries(folder.path());
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> expected;
  for (const std::string& name : leftovers)
    expected.push_back(folder / name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& name : kept)
    EXPECT_EQ(read_file(folder / name), "kept") << name;
  EXPECT_TRUE(fs::is_directory(folder / "saves" / temporary_of("slot.bin", ended, 2)));
  EXPECT_TRUE(fs::is_symlink(folder / "saves" / temporary_of("link.bin", ended, 3)));
}

} // namespace

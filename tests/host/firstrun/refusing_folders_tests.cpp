// The first run in the console with a settings folder on a file system that refuses: one that sets no permissions
// and makes no copies in the kernel (FAT through FUSE, here the LD_PRELOAD shim refusing_fs.so), one that does not
// allow running programs (a noexec mount) and one that is full when the generated C is compiled (a small tmpfs).
// The mounts are made in a mount namespace of the driver's own; where none can be made (not root) those cases skip.
#include "host/firstrun/first_run.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/recipes.h"
#include "tests/host/firstrun/build_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

struct DriverRun
{
  int code = -1;
  std::string output;
};

class RefusingFolders : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_root = fs::temp_directory_path() / ("vesk-refusing-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    testing::make_resources(m_root / "resources", VESK_TEST_BUILD_DIR, VESK_TEST_SOURCE_DIR);
    set_resources_root(m_root / "resources", false);
    m_settings = m_root / "settings";
    fs::create_directories(m_settings);
    m_rom = m_root / "rom.z64";
    testing::write_rom(m_rom);
    m_library = m_settings / "game" / "vesk3_game_us.so";
  }
  void TearDown() override
  {
    set_resources_root({}, false);
    fs::remove_all(m_root);
  }

  // Runs the driver in the console on the settings folder with the environment given; with a mount script, in a
  // mount namespace of its own where that script ran first ($0 is the settings folder, then the driver's command).
  DriverRun run(const std::string& env, const std::string& mount = "") const
  {
    const fs::path out = m_root / "out.txt";
    const std::string driver = "env VESK_UI=0 " + env + " '" + FIRSTRUN_DRIVER + "' '" +
                               (m_root / "resources").string() + "' '" + m_settings.string() + "' '" + m_rom.string() +
                               "'";
    const std::string command =
        mount.empty() ? driver : "unshare -m sh -c '" + mount + "' '" + m_settings.string() + "' " + driver;
    const int status = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(out)};
  }

  // Whether this machine lets the tests make mounts of their own.
  bool can_mount() const
  {
    const std::string probe = "unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\"' '" + m_root.string() + "'";
    return std::system((probe + " > /dev/null 2>&1").c_str()) == 0;
  }

  fs::path m_root, m_settings, m_rom, m_library;
};

// FAT through FUSE sets no permissions, so the system's copy fails there ("Function not implemented") after it made
// an empty file: the build's copies are made by reading and writing instead, and the build goes through.
TEST_F(RefusingFolders, ACopyTheFileSystemRefusesIsMadeByReadingAndWriting)
{
  const std::string refusing =
      "LD_PRELOAD='" + std::string(VESK_REFUSING_FS) + "' VESK_REFUSING_FOLDER='" + m_settings.string() + "'";
  testing::write_file(m_settings / "probe", "x");
  ASSERT_NE(
      std::system(("env " + refusing + " chmod 600 '" + (m_settings / "probe").string() + "' 2>/dev/null").c_str()), 0)
      << "the stand-in file system refuses nothing";
  const DriverRun result = run(refusing);
  EXPECT_EQ(result.code, 0) << result.output;
  EXPECT_NE(result.output.find("[vesk] game library ready\n"), std::string::npos) << result.output;
  EXPECT_EQ(game_library::check_manifest(m_library, game_library::manifest_inputs("us", 0x42)), "");
}

// A folder on a file system that does not allow running programs can never load the game: the start says so and
// how to go on, and builds nothing; a library built there before stays as it was.
TEST_F(RefusingFolders, AFolderThatDoesNotAllowRunningProgramsIsNamedAndNothingIsBuilt)
{
  if (!can_mount())
  {
    GTEST_SKIP() << "no mount namespace can be made here (not root)";
  }
  const std::string noexec = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,noexec \"$0\" && exec \"$@\"";
  const std::string line = "[vesk] The settings folder cannot run the game: The game that the app builds from your "
                           "ROM runs from " +
                           (m_settings / "game").string() +
                           ", which is on a file system that does not allow running programs (mounted noexec).\n\n"
                           "Start the app with --config FOLDER to use a settings folder on another file system.\n";
  for (const bool built_before : {false, true})
  {
    std::string library;
    if (built_before)
    {
      const DriverRun built = run("");
      ASSERT_EQ(built.code, 0) << built.output;
      library = read_text_file(m_library);
    }
    const DriverRun result = run("", noexec);
    EXPECT_EQ(result.code, kResultFolderNotWritable) << result.output;
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("[first-run] building"), std::string::npos) << result.output;
    EXPECT_EQ(read_text_file(m_library), library);
    EXPECT_FALSE(fs::exists(m_settings / "game" / "work-us"));
  }
}

// A disk that is full when the generated C is compiled: the compiler's own message, which its log on that disk could
// not take, names the cause, the disk is named as full and the work folder is removed, as after a cancel.
TEST_F(RefusingFolders, ADiskFullAtTheCompileIsNamedWithTheCompilersMessageAndTheWorkIsRemoved)
{
  if (!can_mount())
  {
    GTEST_SKIP() << "no mount namespace can be made here (not root)";
  }
  // Room for the build's check (100 MB free) and nothing left once the stand-in recompiler filled it.
  const fs::path listing = m_root / "game-folder.txt";
  const std::string full = "mount -t tmpfs -o size=110m tmpfs \"$0\" && \"$@\"; code=$?; ls -A \"$0/game\" > \"" +
                           listing.string() + "\"; exit $code";
  const DriverRun result = run("FAKE_RSP_MODE=fill VESK_BUILD_JOBS=1", full);
  EXPECT_EQ(result.code, kResultNeedsWindow) << result.output;
  const std::string said = "[vesk] cannot prepare the game for Vesk Curbline 3 (USA):\nThe disk is full: only 0 MB are "
                           "free where the game is built (" +
                           (m_settings / "game").string() +
                           "). Free some space and try again.\ncc job 0 failed (exit 1):\n    ";
  const size_t at = result.output.find(said);
  ASSERT_NE(at, std::string::npos) << result.output;
  const size_t start = at + said.size();
  const std::string message = result.output.substr(start, result.output.find('\n', start) - start);
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << result.output;
  EXPECT_EQ(read_text_file(listing).find("work-us"), std::string::npos) << read_text_file(listing);
}

} // namespace
} // namespace vesk::firstrun

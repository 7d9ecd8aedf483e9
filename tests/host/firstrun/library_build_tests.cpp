// The game library build with stand-in recompilers and the real toolchain wrappers.
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/library_builder.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "tests/host/firstrun/build_fixture.h"
#include "tests/support/file_size_limit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <xxhash.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

using testing::kBlobSize;
using testing::kBlobStart;

// The fixture builds a resources tree from the build and source folders and writes the fixture ROM
// as the stored copy. Tests that need build progress point current_build_state at their own
// BuildState.
class LibraryBuild : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_root = fs::temp_directory_path() / ("vesk-build-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    m_resources = m_root / "resources";
    testing::make_resources(m_resources, VESK_TEST_BUILD_DIR, VESK_TEST_SOURCE_DIR);
    set_resources_root(m_resources, false);
    m_rom = testing::make_rom();
    m_settings = m_root / "settings";
    fs::create_directories(m_settings / "game");
    m_stored_rom = m_settings / "vesk3.n64.us.z64";
    testing::write_rom(m_stored_rom);

    m_version.short_id = "vesk3";
    m_version.game_id = "vesk3.n64.us";
    m_version.display_name = "Vesk Curbline 3 (USA)";
    m_version.code_class = "us";
    m_version.rom_hash = 0x42;
    // Stands in for the ROM decoder: the code blob is simply the kBlobSize bytes at kBlobStart of
    // the fixture ROM.
    services().unpack_code_blob =
        [](const GameVersion&, const std::vector<uint8_t>& rom, std::vector<uint8_t>& blob, std::string&)
    {
      blob.assign(rom.begin() + kBlobStart, rom.begin() + kBlobStart + kBlobSize);
      return true;
    };
    m_library = m_settings / "game" / "vesk3_game_us.so";
    m_work = m_settings / "game" / "work-us";
  }
  void TearDown() override
  {
    // current_build_state is a global that tests point at a BuildState on their stack. Clearing
    // it, and unsetting the fake-tool modes, keeps both from reaching the next test.
    current_build_state = nullptr;
    for (const char* name : {"FAKE_V64_MODE", "FAKE_RSP_MODE", "VESK_FAKE_NO_COMPILER", "VESK_FAKE_FREE_MB"})
    {
      ::unsetenv(name);
    }
    services() = Services{};
    set_resources_root({}, false);
    fs::remove_all(m_root);
  }
  static void write(const fs::path& path, const std::string& text) { testing::write_file(path, text); }

  // Builds with the manifest inputs for class us and the version's ROM hash. With keep_work true,
  // the work folder stays for inspection.
  bool build(std::string& error, bool keep_work = false)
  {
    return build_game_library(m_version, m_stored_rom, m_settings / "game", m_library,
                              game_library::manifest_inputs("us", m_version.rom_hash), keep_work, error);
  }

  fs::path m_root, m_resources, m_settings, m_stored_rom, m_library, m_work;
  std::vector<uint8_t> m_rom;
  GameVersion m_version;
};

TEST_F(LibraryBuild, BuildsPlacesAndLoadsALibraryThatRuns)
{
  BuildState state;
  current_build_state = &state;
  std::string error;
  ASSERT_TRUE(build(error, true)) << error;
  // After a successful build the step counter stands at 7. timings_line holds a quoted key for
  // each of steps 0 to 6, in order, because each find starts where the previous match was found.
  EXPECT_EQ(state.step.load(), 7);
  EXPECT_EQ(game_library::check_manifest(m_library, game_library::manifest_inputs("us", 0x42)), "");
  const std::string line = timings_line();
  size_t at = 0;
  for (int step = 0; step < 7; ++step)
  {
    at = line.find(std::string("\"") + build_step_key(step) + "\"=", at);
    EXPECT_NE(at, std::string::npos) << build_step_key(step);
  }
  // Kept work folder: sorted objects (funcs_10 before funcs_2), nothing from funcs.c or funcs_1.cpp.
  EXPECT_TRUE(fs::exists(m_work / "obj" / "funcs_10.o"));
  EXPECT_TRUE(fs::exists(m_work / "obj" / "funcs_2.o"));
  EXPECT_FALSE(fs::exists(m_work / "obj" / "funcs.o"));
  EXPECT_FALSE(fs::exists(m_work / "obj" / "funcs_1.o"));
  EXPECT_TRUE(fs::exists(m_work / "logs" / "cc-0.log"));
  EXPECT_NE(read_text_file(m_work / "logs" / "cc-0.log").size(), 1u);
  EXPECT_EQ(read_text_file(m_work / "vesk_overlay_table.inc"), "{ \"q2_intro\", 0x2000, 0x20, 0x100, 0x80C00000 },\n");
  const std::string syms = read_text_file(m_work / "vesk3.host.syms.toml");
  EXPECT_EQ(syms.rfind("[[section]]\nname = \".main\"\n\n[[section]]\nname = \".ovl_intro\"\n", 0), 0u) << syms;
  // The extracted code blob stays in the kept work folder as codeblob.bin, 0x120 bytes long.
  EXPECT_EQ(fs::file_size(m_work / "codeblob.bin"), 0x120u);

  current_build_state = nullptr;
  ASSERT_TRUE(game_library::load(m_library, "us", error)) << error;
  const GameLibraryDescriptor* descriptor = game_library::loaded().descriptor;
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->section_count, 1u);
  ASSERT_EQ(game_library::loaded().overlays.size(), 1u);
  EXPECT_STREQ(game_library::loaded().overlays[0].name, "q2_intro");
  // Calling into the built code: entry leaves 7 in r2 and 9 in r3, and the audio entry returns 1
  // and writes 0x5A to the first DMEM byte. This shows the compiled code works, not only the
  // descriptor.
  xrt_context context{};
  std::vector<uint8_t> rdram(16);
  descriptor->entry(rdram.data(), &context);
  EXPECT_EQ(context.r2, 7u);
  EXPECT_EQ(context.r3, 9u);
  uint8_t dmem[16] = {};
  EXPECT_EQ(descriptor->audio_entry(rdram.data(), 0, dmem), 1);
  EXPECT_EQ(dmem[0], 0x5A);

  // A second build replaces the library and drops the work folder.
  ASSERT_TRUE(build(error)) << error;
  // Without keep_work the work folder is gone after success, and the manifest still matches.
  EXPECT_FALSE(fs::exists(m_work));
  EXPECT_EQ(game_library::check_manifest(m_library, game_library::manifest_inputs("us", 0x42)), "");
}

TEST_F(LibraryBuild, FailuresNameTheirCauseAndKeepTheOldLibrary)
{
  // For each case: one fake mode or resource change, then a failed build whose error starts with
  // the given text. The old library and manifest must stay unchanged, and the work folder's logs
  // must remain.
  write(m_library, "old library");
  write(game_library::manifest_path(m_library), "old manifest");
  struct Case
  {
    const char* env;
    const char* value;
    void (*prepare)(const fs::path& resources);
    std::string error_start;
    // Writes fail as on a full disk (the file size limit 0: "File too large").
    bool full_disk = false;
  };
  const fs::path recipe_toml = m_resources / "classes" / "us" / "vesk3.host.toml";
  const Case cases[] = {
      {"FAKE_V64_MODE", "fail", nullptr, "V64Orevad failed (exit 3):\n    V64Orevad "},
      {"FAKE_V64_MODE", "nofuncs", nullptr, "V64Orevad failed (exit 0):\n    V64Orevad "},
      {"FAKE_RSP_MODE", "nooutput", nullptr, "RIRErezad failed (exit 0):\n    RIRErezad "},
      {"FAKE_V64_MODE", "badc", nullptr, "cc job 0 failed (exit 1):\n"},
      {nullptr, nullptr, [](const fs::path& r) { fs::remove(r / "tools" / "RIRErezad"); },
       "RIRErezad failed (not started: No such file or directory)\n"},
      {nullptr, nullptr,
       [](const fs::path& r) { write(r / "classes" / "us" / "blob.txt", "xxh3.vesk3 = 0000000000000000\n"); },
       "this ROM's code is not the code this release was prepared for (vesk3: code blob "},
      {nullptr, nullptr, [](const fs::path& r) { write(r / "classes" / "us" / "blob.txt", "versions = vesk3 (EU)\n"); },
       "this release has no recipe for Vesk Curbline 3 (USA) yet (it can build: vesk3 (EU))."},
      {nullptr, nullptr, [](const fs::path& r) { fs::remove(r / "classes" / "us" / "overlays.txt"); },
       "this release has no front-end overlay recipe for Vesk Curbline 3 (USA) (resources/classes/us/overlays.txt)"},
      {nullptr, nullptr,
       [](const fs::path& r) { write(r / "classes" / "us" / "overlays.txt", "o bad-name 0 4 0 4\n"); },
       "the overlay recipe shipped with this app is damaged: overlay recipe line 1: expected: o <name>"},
      {nullptr, nullptr,
       [](const fs::path& r) { write(r / "classes" / "us" / "overlays.txt", "o a 0x2000 0x20 0x2ffe 4\n"); },
       "this ROM's front-end screens are not what this release was prepared for: the ROM file is too short"},
      {"VESK_FAKE_NO_COMPILER", "", nullptr, "The bundled compiler (resources/toolchain/bin/clang) is missing"},
      // A compiler that fails without a word is said to have said nothing.
      {nullptr, nullptr,
       [](const fs::path& r)
       {
         const fs::path bin = r / "toolchain" / "bin";
         fs::rename(bin / "clang", bin / "clang-wrapped");
         write(bin / "clang", "#!/bin/sh\ncase \"$*\" in *funcs_10.c*) exit 1 ;; esac\nexec \"$0-wrapped\" \"$@\"\n");
         fs::permissions(bin / "clang", fs::perms::owner_all);
       },
       "cc job 0 failed (exit 1):\n    (no output)\n"},
      // Every copy and write of the build names its file and the system's reason.
      {nullptr, nullptr, [](const fs::path& r) { fs::remove(r / "classes" / "us" / "vesk3.host.toml"); },
       "cannot copy " + recipe_toml.string() + " to " + (m_work / "vesk3.host.toml").string() +
           ": No such file or directory"},
      {nullptr, nullptr, nullptr, "cannot write " + (m_work / "vesk3.host.syms.toml").string() + ": File too large",
       true},
  };
  for (const Case& c : cases)
  {
    // TearDown then SetUp rebuilds the whole temp tree and clears the environment variables and
    // Services, so each case starts clean. The old files are written again because SetUp removed
    // them.
    TearDown();
    SetUp();
    write(m_library, "old library");
    write(game_library::manifest_path(m_library), "old manifest");
    if (c.env)
    {
      ::setenv(c.env, c.value, 1);
    }
    if (c.prepare)
    {
      c.prepare(m_resources);
    }
    std::string error;
    if (c.full_disk)
    {
      // The limit lasts only for this block, so only the build runs under it and the checks below
      // can read files normally.
      const vesk::test::FileSizeLimit full(0);
      EXPECT_FALSE(build(error));
    }
    else
    {
      EXPECT_FALSE(build(error));
    }
    // A prefix match, since the rest of each message (tool command lines, hashes, logs) varies.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << "expected: " << c.error_start << "\ngot: " << error;
    EXPECT_EQ(read_text_file(m_library), "old library");
    EXPECT_EQ(read_text_file(game_library::manifest_path(m_library)), "old manifest");
    EXPECT_TRUE(fs::exists(m_work / "logs"));
  }
}

TEST_F(LibraryBuild, WrapperWithoutTheSystemCompilerIsANoCompilerOutcome)
{
  // A system without clang: every program of /usr/bin but the clang ones.
  const fs::path path = m_root / "path";
  // This PATH folder holds links to every /usr/bin program except the clang ones, so the bundled
  // wrapper cannot find the system compiler. PATH is restored right after the build so that a
  // failed check cannot leave it changed.
  fs::create_directories(path);
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/bin"))
  {
    if (entry.path().filename().string().rfind("clang", 0) != 0)
      fs::create_symlink(entry.path(), path / entry.path().filename());
  }
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  write(m_library, "old library");
  BuildState state;
  current_build_state = &state;
  std::string error;
  EXPECT_FALSE(build(error));
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(state.outcome.load(), kOutcomeNoCompiler);
  EXPECT_EQ(error, "The bundled compiler (resources/toolchain/bin/clang) cannot run the system's clang 14: install "
                   "Debian's clang-14 package, or reinstall the app.");
  EXPECT_EQ(read_text_file(m_library), "old library");
}

TEST_F(LibraryBuild, CancelStopsTheRunningToolAndTheDriverRemovesTheWorkFolder)
{
  ::setenv("FAKE_V64_MODE", "sleep", 1);
  BuildState state;
  current_build_state = &state;
  // The canceller waits until the build reaches step 2, then 200 ms more so the sleeping fake
  // V64Orevad is running, then sets cancel. The build must return within 10 s, so cancelling has
  // to stop the running tool.
  std::thread canceller(
      [&state]
      {
        while (state.step.load() < 2)
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.cancel = true;
      });
  std::string error = "untouched";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(build(error));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // build_game_library leaves error untouched on cancel and keeps the work folder. run_build,
  // called with cancel still set, reports "cancelled", records kOutcomeCancelled and removes the
  // work folder.
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(fs::exists(m_work));
  EXPECT_FALSE(run_build(m_version, m_stored_rom, m_settings / "game", m_library,
                         game_library::manifest_inputs("us", 0x42), true, error));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(state.outcome.load(), kOutcomeCancelled);
  EXPECT_FALSE(fs::exists(m_work));
}

TEST_F(LibraryBuild, PreparationClassifiesFailures)
{
  BuildState state;
  BuildOptions options;
  options.progress = &state;
  std::string error;

  ::setenv("VESK_FAKE_FREE_MB", "99", 1);
  EXPECT_FALSE(prepare_game_library(m_version, m_stored_rom, m_settings, options, error));
  EXPECT_EQ(error,
            "Not enough free disk space: the game needs about 100 MB while it is being built, but only 99 MB are "
            "free where the app keeps its files (" +
                (m_settings / "game").string() + "). Free some space and try again.");
  EXPECT_EQ(state.outcome.load(), kOutcomeDiskFull);
  EXPECT_EQ(current_build_state, nullptr);

  ::setenv("VESK_FAKE_FREE_MB", "100", 1);
  ::setenv("VESK_FAKE_NO_COMPILER", "1", 1);
  EXPECT_FALSE(prepare_game_library(m_version, m_stored_rom, m_settings, options, error));
  EXPECT_EQ(state.outcome.load(), kOutcomeNoCompiler);
  ::unsetenv("VESK_FAKE_NO_COMPILER");

  // A failing build with little space left counts as a full disk whatever its text.
  ::setenv("FAKE_V64_MODE", "fail", 1);
  ::setenv("VESK_FAKE_FREE_MB", "20", 1);
  current_build_state = &state;
  state.outcome = 0;
  // With 20 MB free, a V64Orevad failure becomes a disk-full message, with the tool's own text
  // after a newline.
  EXPECT_FALSE(run_build(m_version, m_stored_rom, m_settings / "game", m_library, "x\n", false, error));
  EXPECT_EQ(error.rfind("The disk is full: only 20 MB are free where the game is built (", 0), 0u) << error;
  EXPECT_NE(error.find("\nV64Orevad failed (exit 3)"), std::string::npos);
  EXPECT_EQ(state.outcome.load(), kOutcomeDiskFull);

  // With room to spare it is a general failure; a licence word adds no advice for another toolchain.
  ::setenv("VESK_FAKE_FREE_MB", "500", 1);
  // The tool is replaced by a script that prints a clang licence line. With 500 MB free, the error
  // is just the exit code and the indented stderr, with kOutcomeFailed. The script after it prints
  // "No space left on device", and that is still reported as a full disk despite the free space.
  write(m_resources / "tools" / "V64Orevad", "#!/bin/sh\necho 'clang: license not accepted' >&2\nexit 69\n");
  state.outcome = 0;
  EXPECT_FALSE(run_build(m_version, m_stored_rom, m_settings / "game", m_library, "x\n", false, error));
  EXPECT_EQ(error, "V64Orevad failed (exit 69):\n    clang: license not accepted\n");
  EXPECT_EQ(state.outcome.load(), kOutcomeFailed);
  write(m_resources / "tools" / "V64Orevad", "#!/bin/sh\necho 'write: No space left on device' >&2\nexit 1\n");
  state.outcome = 0;
  EXPECT_FALSE(run_build(m_version, m_stored_rom, m_settings / "game", m_library, "x\n", false, error));
  EXPECT_EQ(error.rfind("The disk is full: only 500 MB", 0), 0u) << error;
  current_build_state = nullptr;

  // A named library that does not load fails at once.
  options.game_lib = m_root / "nothing.so";
  EXPECT_FALSE(prepare_game_library(m_version, m_stored_rom, m_settings, options, error));
  // The loader's "cannot load" text is passed straight through as the error, and the outcome is
  // kOutcomeFailed.
  EXPECT_EQ(error.rfind("cannot load ", 0), 0u);
  EXPECT_EQ(state.outcome.load(), kOutcomeFailed);
}

} // namespace
} // namespace vesk::firstrun

// The one rule for the files of the user's folders: a FIFO named like any of them is refused before it is
// opened (an open for reading would wait for a writer for ever) and reported, and the loader goes on.
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/gfx_settings.h"
#include "host/harness/ride_file.h"
#include "host/input/bindings.h"
#include "host/input/controller_pak.h"
#include "kiln/hle/Presets.h"
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "libxrt/src/mods/registry.h"
#include "tests/support/fifo_release.h"
#include "tests/support/test_files.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using vesk::test::TempFolder;
using vesk::test::write_file;

// Each test runs with its own save folder and storage root, plus a registry that knows the game
// "game", so the mod loaders have a game to open mods for. TearDown puts back the saved host
// options and resets the general settings, the bindings store and the Controller Pak state, so
// what a loader left behind does not reach the next test.
class UserFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A copy of the global options, put back in TearDown.
    m_options = vesk::g_host_options;
    // The Controller Pak loader reads from here, so slot 0 looks for saves/vesk3_pak1.mpk inside
    // the temp folder.
    vesk::g_host_options.save_dir = m_folder / "saves";
    xrt::config::set_storage_environment({m_folder.path(), m_folder / "mod_config", {0, 2, 0, ""}});
    m_registry.register_game("game");
  }
  void TearDown() override
  {
    vesk::g_host_options = m_options;
    vesk::general_settings::reset();
    vesk::input::reset_bindings_store();
    vesk::pak::reset();
  }

  TempFolder m_folder;
  vesk::HostOptions m_options;
  xrt::mods::ModRegistry m_registry;
};

TEST_F(UserFiles, AFifoNamedLikeAnyOfThemNeverBlocksAndIsReported)
{
  const fs::path folder = m_folder.path();
  const std::string at = folder.string() + "/";
  // One user file per row: where its FIFO goes, relative to the folder, and the loader to run
  // against it.
  struct Kind
  {
    const char* name;
    fs::path file; // the FIFO, in the folder
    // Loads it; returns what was reported besides standard error.
    std::function<std::string()> load;
    // The text to find in standard error followed by the returned text.
    std::string reported;
  };
  // The four settings loaders print the same tail after the file's path.
  const std::string refused_settings =
      ": cannot be read; left as it is, defaults used for this run (not a regular file)";
  const Kind kinds[] = {
      {"general settings", "general.cfg",
       [&]
       {
         vesk::general_settings::load(folder);
         return std::string();
       },
       at + "general.cfg" + refused_settings},
      {"graphics settings", "graphics.cfg",
       [&]
       {
         vesk::gfx_settings::load(folder / "graphics.cfg");
         return std::string();
       },
       at + "graphics.cfg" + refused_settings},
      {"cheats", "cheats.cfg",
       [&]
       {
         vesk::cheats::load(folder);
         return std::string();
       },
       at + "cheats.cfg" + refused_settings},
      {"controls", "controls.cfg",
       [&]
       {
         vesk::input::load_controls(folder);
         return std::string();
       },
       at + "controls.cfg" + refused_settings},
      {"Controller Pak", "saves/vesk3_pak1.mpk",
       []
       {
         vesk::pak::Slot slot;
         vesk::pak::load_or_format(slot, 0);
         return std::string();
       },
       at + "saves/vesk3_pak1.mpk could not be loaded; kept as "},
      {"mod list", "mods.json",
       [&]
       {
         std::string mode;
         std::unordered_set<std::string> enabled;
         std::vector<std::string> order;
         // The expected report comes from standard error, so "read" showing up in the report does
         // not meet the check.
         return std::string(xrt::mods::read_mods_config(folder / "mods.json", mode, enabled, order) ? "read" : "");
       },
       "[xrt] " + at + "mods.json: not a regular file, not read"},
      {"mod package", "mods/fifo.vxm",
       [&]
       {
         std::string detail;
         return xrt::mods::mod_open_error_to_string(
             m_registry.open_mod_from_path(folder / "mods" / "fifo.vxm", detail, {}, true));
       },
       "Mod is not a file or folder"},
      {"mod manifest", "mods/loose/mod.json",
       [&]
       {
         std::string detail;
         // The FIFO stands where mod.json would be, and the expected reply treats it as missing.
         return xrt::mods::mod_open_error_to_string(
             m_registry.open_mod_from_path(folder / "mods" / "loose", detail, {}, true));
       },
       "Mod is missing a mod.json"},
      {"pack database", "pack/kiln.json",
       [&]
       {
         const Kiln::FileSystemDirectory pack(folder / "pack");
         // The entry count only joins the report. The refusal itself is read from standard error.
         return std::to_string(Kiln::readPackDatabase(pack).size());
       },
       "Failed to read kiln.json: not a regular file"},
      {"pack image", "pack/image.dds",
       [&]
       {
         const Kiln::FileSystemDirectory pack(folder / "pack");
         return std::to_string(Kiln::readPackFile(pack, "image.dds").size());
       },
       "Failed to read image.dds: not a regular file"},
      {"zip pack", "pack.ktz",
       [&] { return std::string(Kiln::FileSystemZip::create(folder / "pack.ktz", "") ? "opened" : "refused"); },
       "refused"},
      {"ride", "run.ride",
       [&]
       {
         const vesk::ride::LoadedRide ride = vesk::ride::read_ride_file(folder / "run.ride");
         return std::string(ride.opened ? "opened" : "not opened: ") + ride.error;
       },
       "not opened: input-file"},
      {"preset library", "lights-presets.json",
       [&]
       {
         Kiln::LightsPresetLibrary library;
         std::string error;
         library.load(folder / Kiln::PresetLibraryFiles::Lights, &error);
         return error;
       },
       "Unable to open file at " + at + "lights-presets.json.\n"},
  };
  // Each row gets its own FIFO path, so mkfifo never meets a file made by an earlier row. If it
  // fails, ASSERT stops the whole test.
  for (const Kind& kind : kinds)
  {
    SCOPED_TRACE(kind.name);
    const fs::path fifo = folder / kind.file;
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    // The loader runs on its own thread, so an open that waits for a writer cannot hang the test
    // thread. ended_without_release then judges the future against the FIFO.
    auto loaded = std::async(std::launch::async, kind.load);
    const bool finished = vesk::test::ended_without_release(loaded, fifo);
    // Capture ends before get(), and the report is the captured text followed by the loader's
    // returned text.
    const std::string report = ::testing::internal::GetCapturedStderr() + loaded.get();
    EXPECT_TRUE(finished) << "the loader waited on the FIFO";
    EXPECT_NE(report.find(kind.reported), std::string::npos) << report;
  }
}

} // namespace

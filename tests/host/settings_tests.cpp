// general.cfg, graphics.cfg and cheats.cfg: reading, migrations, exact file bytes and safe saving.
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/settings_file.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/screen_edges.h"
#include "host/gfx_settings.h"
#include "host/input/bindings.h"
#include "host/startup.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;
namespace gs = vesk::general_settings;
namespace gfx = vesk::gfx_settings;
namespace cheats = vesk::cheats;

// Runs the host's settings loaders and savers against real files in a temporary folder. The
// loaders and savers are general_settings (gs), gfx_settings (gfx) and cheats, plus controls in
// one test. Each test checks the exact messages printed, the values left in effect and the file
// bytes afterwards. The settings live in process-wide state such as vesk::g_gfx_settings, so the
// fixture resets the host before each test, and tests that loop over several files or cases reset
// again inside the loop. Streams are captured with gtest's internal CaptureStdout/CaptureStderr
// around each load, set or save; a stdout capture that is only drained keeps printed notices out
// of the stderr comparison. s_general_defaults is the exact text gs::load writes into a folder
// that has no general.cfg.
constexpr const char* s_general_defaults =
    "# VESK3 xrt host settings (command line: --skip-intro, --show-fps, --volume N override for one run)\n"
    "# skip_intro: 1 = boot straight to the title (no Expansion Pak notice, legal screen or logos)\n"
    "skip_intro = 0\n"
    "# show_fps: 1 = frames per second in the window title (presented frames | game frames)\n"
    "show_fps = 0\n"
    "# volume: master volume, 0..100\n"
    "volume = 100\n";

// Exact text written for a missing graphics.cfg. Its keys carry no spaces around the equals sign,
// unlike general.cfg: the SpacesAroundEquals migration case shows that "aspect = 16:9" is refused
// here. cfg_rev=3 is the revision at which the migration cases leave a file unrewritten.
constexpr const char* s_graphics_defaults =
    "# VESK3 xrt host graphics settings (vesk3_xrt "
    "--aspect/--window/--res-scale/--msaa/--fullscreen/--refresh/--hud/--split)\n"
    "# preset: enhanced (Original or Enhanced set aspect, hud, split, border, refresh and draw_distance; other values "
    "read as custom)\n"
    "cfg_rev=3\n"
    "aspect=16:9\n"
    "window=auto\n"
    "res_scale=0\n"
    "msaa=4\n"
    "fullscreen=0\n"
    "hud=expand\n"
    "split=wide\n"
    "border=fill\n"
    "draw_distance=full\n"
    "fog=original\n"
    "refresh=60\n";

// Old-default graphics text with no cfg_rev line; the OldDefaults migration case expects it to be
// rewritten to the current defaults, while the same lines with cfg_rev=3 are kept.
constexpr const char* s_old_defaults = "aspect=original\nwindow=960x720\nres_scale=0\nmsaa=0\nfullscreen=0\n";

class SettingsTest : public ::testing::Test
{
protected:
  // Each test starts from the state reset_host leaves, so values set or loaded by an earlier test
  // cannot leak into the expectations of the next.
  void SetUp() override { vesk::startup::reset_host(); }
  // Fresh temporary folder for each test; files are addressed through operator/ and path().
  TempFolder m_folder;
};

// ---- all four files

// Every settings file says the same of a line it ignores, one without an equals sign included, and shows a line of a
// file edited on Windows without its carriage return.
TEST_F(SettingsTest, EveryFileReportsTheLinesItIgnores)
{
  // One settings file under test, with the loader that reads it and the quote mark its report puts
  // around an ignored line: controls.cfg wraps the line in single quotes, the other files use
  // none.
  struct Case
  {
    const char* file;
    const char* first_line; // one the file takes
    void (*load)(const std::filesystem::path& folder);
    const char* quote;
  };
  // Each first_line is a line its file accepts. graphics.cfg starts with cfg_rev=3 so that the
  // loader does not migrate and rewrite the file, which would break the final byte comparison.
  const Case cases[] = {
      {"general.cfg", "volume = 30", [](const std::filesystem::path& folder) { gs::load(folder); }, ""},
      {"cheats.cfg", "slow_motion = 0", [](const std::filesystem::path& folder) { cheats::load(folder); }, ""},
      {"graphics.cfg", "cfg_rev=3", [](const std::filesystem::path& folder) { gfx::load(gfx::file_path(folder)); }, ""},
      {"controls.cfg", "preset = vesk-xbox",
       [](const std::filesystem::path& folder) { vesk::input::load_controls(folder); }, "'"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    // Reset for each file so that one file's loaded values cannot affect the next file's load.
    vesk::startup::reset_host();
    const TempFolder folder;
    const std::filesystem::path path = folder / c.file;
    // Each case runs twice, once with Unix line ends and once with CRLF; the expected report has
    // no carriage return in either run.
    for (const char* end : {"\n", "\r\n"})
    {
      // For example, with "\r\n" and general.cfg the text is "volume = 30\r\nmsaa 2\r\nmy_key =
      // 1\r\n\r\n". The line without an equals sign and the unknown key are each reported once,
      // while the trailing empty line is skipped silently.
      const std::string text = std::string(c.first_line) + end + "msaa 2" + end + "my_key = 1" + end + end;
      write_file(path, text);
      // Stdout is captured only to keep loader notices out of the test log; only stderr is
      // compared.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      c.load(folder.path());
      testing::internal::GetCapturedStdout();
      const std::string where = "[vesk] " + path.string() + ": ignoring " + c.quote;
      // Exactly two report lines in file order, and nothing else on stderr.
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                where + "msaa 2" + c.quote + "\n" + where + "my_key = 1" + c.quote + "\n");
      EXPECT_EQ(read_file(path), text) << "reading keeps the file as it is";
    }
  }
}

// ---- general.cfg

TEST_F(SettingsTest, GeneralMissingFileIsCreatedWithDefaults)
{
  // The folder is empty here, so load creates general.cfg from the defaults.
  gs::load(m_folder.path());
  EXPECT_EQ(read_file(m_folder / "general.cfg"), s_general_defaults);
  EXPECT_FALSE(gs::skip_intro());
  EXPECT_FALSE(gs::show_fps());
  // Volume is kept as a percentage in the file and read back as a fraction: 100 gives 1.0.
  EXPECT_FLOAT_EQ(gs::volume(), 1.0f);
}

// A value that is not a whole number (none, or one with more text after it) keeps what was in effect and is reported
// with its line, like a line with an unknown key.
TEST_F(SettingsTest, GeneralValuesAreReadAsWholeNumbers)
{
  struct Case
  {
    const char* file;
    bool skip_intro;
    bool show_fps;
    float volume;
    const char* reported; // the line reported, or nothing
  };
  // Worked cases: 250 is taken and held at 1.0 and -5 at 0.0, neither reported. "  42 " with a
  // trailing space and CR gives 0.42. Text after the number, a decimal point or comma, a word, an
  // empty value or 99999999999 is reported and keeps the earlier value (0.3 where an earlier line
  // set 30). skip_intro = 2 counts as on. A leading space makes the key unknown, and a later
  // duplicate line wins.
  const Case cases[] = {
      {"volume=250\n", false, false, 1.0f, nullptr},
      {"volume = -5\n", false, false, 0.0f, nullptr},
      {"volume =   42 \r\n", false, false, 0.42f, nullptr},
      {"volume =   42 percent\n", false, false, 1.0f, "volume =   42 percent"},
      {"volume = 50,5\n", false, false, 1.0f, "volume = 50,5"},
      {"volume = 30\nvolume = 50.5\n", false, false, 0.3f, "volume = 50.5"},
      {"volume = loud\n", false, false, 1.0f, "volume = loud"},
      {"volume = 30\nvolume = loud\n", false, false, 0.3f, "volume = loud"},
      {"volume =\n", false, false, 1.0f, "volume ="},
      {"skip_intro = yes\n", false, false, 1.0f, "skip_intro = yes"},
      {"skip_intro = 1\nshow_fps = on\n", true, false, 1.0f, "show_fps = on"},
      {"skip_intro = 2\nshow_fps=1\n", true, true, 1.0f, nullptr},
      {" skip_intro = 1\n", false, false, 1.0f, " skip_intro = 1"},
      {"=1\n", false, false, 1.0f, "=1"},
      {"skip_intro = 1\nskip_intro = 0\n", false, false, 1.0f, nullptr},
      {"# skip_intro = 1\n\nno equals sign\n", false, false, 1.0f, "no equals sign"},
      {"volume = 99999999999\n", false, false, 1.0f, "volume = 99999999999"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    // The fixture resets only once per test, so general settings are reset before each case.
    gs::reset();
    write_file(m_folder / "general.cfg", c.file);
    ::testing::internal::CaptureStderr();
    gs::load(m_folder.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gs::skip_intro(), c.skip_intro);
    EXPECT_EQ(gs::show_fps(), c.show_fps);
    EXPECT_FLOAT_EQ(gs::volume(), c.volume);
    if (c.reported)
      EXPECT_EQ(err, "[vesk] " + (m_folder / "general.cfg").string() + ": ignoring " + c.reported + "\n");
    else
      EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(m_folder / "general.cfg"), c.file) << "reading never rewrites the file";
  }
}

TEST_F(SettingsTest, GeneralOverridesHoldForTheRunWhileTheMenuSaves)
{
  write_file(m_folder / "general.cfg", "volume = 80\n");
  // The command-line volume override is set before load; the file's 80 is then not what volume()
  // returns.
  gs::volume_override.store(50);
  gs::load(m_folder.path());
  EXPECT_FLOAT_EQ(gs::volume(), 0.5f);
  // The menu's change is saved to the file but does not replace the override for this run, so
  // volume() stays 0.5.
  gs::set_volume(30);
  gs::save();
  EXPECT_FLOAT_EQ(gs::volume(), 0.5f);
  EXPECT_NE(read_file(m_folder / "general.cfg").find("\nvolume = 30\n"), std::string::npos);
  // Save writes through a temporary file next to general.cfg and leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "general.cfg.tmp"));

  // An override of 0 keeps skip intro off even after the menu turns it on.
  gs::skip_intro_override.store(0);
  gs::set_skip_intro(true);
  EXPECT_FALSE(gs::skip_intro());
  gs::set_volume(250);
  // With the override set to -1, volume() follows the menu's stored value, and 250 is held at 1.0.
  gs::volume_override.store(-1);
  EXPECT_FLOAT_EQ(gs::volume(), 1.0f);
}

TEST_F(SettingsTest, GeneralSaveBeforeLoadWritesNothing)
{
  // Nothing was loaded, so save has no record to write and the folder stays empty.
  gs::save();
  EXPECT_TRUE(std::filesystem::is_empty(m_folder.path()));
}

// An existing file that cannot be read (here a folder in its place) is never replaced by defaults.
TEST_F(SettingsTest, UnreadableSettingsFilesAreLeftAlone)
{
  for (const char* name : {"general.cfg", "graphics.cfg"})
  {
    SCOPED_TRACE(name);
    const auto path = m_folder / name;
    // A directory stands where the file would be, with a child entry so the test can check it was
    // neither removed nor replaced.
    std::filesystem::create_directories(path / "keep");
    ::testing::internal::CaptureStderr();
    if (std::string(name) == "general.cfg")
      gs::load(m_folder.path());
    else
      gfx::load(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(path / "keep"));
  }
  // Only graphics.cfg keeps a flag for the unreadable load; for general.cfg the check is that
  // volume keeps its default.
  EXPECT_TRUE(gfx::last_load_unreadable());
  EXPECT_FLOAT_EQ(gs::volume(), 1.0f);
}

// A pipe in place of a settings file is never opened (that would wait for a writer) and stays as it is.
TEST_F(SettingsTest, PipesInPlaceOfSettingsFilesAreLeftAlone)
{
  const char* names[] = {"general.cfg", "graphics.cfg", "cheats.cfg"};
  for (const char* name : names)
    ASSERT_EQ(::mkfifo((m_folder / name).c_str(), 0600), 0) << name;
  ::testing::internal::CaptureStderr();
  // The loads run on another thread so that a load stuck on a pipe cannot stop this thread from
  // timing out and reporting it.
  auto loads = std::async(std::launch::async,
                          [&]
                          {
                            gs::load(m_folder.path());
                            gfx::load(m_folder / "graphics.cfg");
                            cheats::load(m_folder.path());
                          });
  // Whether all three loads returned within ten seconds; a late return still fails the test below.
  const bool finished = loads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A reader stuck in its open is released by a writer that opens and closes each pipe.
  while (loads.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
  {
    for (const char* name : names)
    {
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so
      // this only succeeds, and releases a reader, while one is waiting in its open.
      const int fd = ::open((m_folder / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        ::close(fd);
    }
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished) << "a load waited on a pipe";
  for (const char* name : names)
  {
    EXPECT_NE(err.find((m_folder / name).string() +
                       ": cannot be read; left as it is, defaults used for this run (not a regular file)\n"),
              std::string::npos)
        << err;
    // The pipes are still pipes: no loader replaced them with a default file.
    EXPECT_TRUE(std::filesystem::is_fifo(m_folder / name)) << name;
  }
  EXPECT_TRUE(gfx::last_load_unreadable());
}

// A settings file over the bound is not read, says so at once and is never replaced, whatever the menu changes.
TEST_F(SettingsTest, OversizedSettingsFilesAreRefusedAndKept)
{
  // One real line, then max_file_bytes '#' bytes and a newline, so the file is max_file_bytes + 12
  // bytes, just over the bound.
  const std::string huge = "volume = 5\n" + std::string(vesk::settings_file::max_file_bytes, '#') + "\n";
  for (const char* name : {"general.cfg", "graphics.cfg", "cheats.cfg"})
    write_file(m_folder / name, huge);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  gs::load(m_folder.path());
  gfx::load(m_folder / "graphics.cfg");
  cheats::load(m_folder.path());
  // Changes after the refused loads: volume and msaa are accepted for the run, but each save then
  // refuses to replace its file.
  gs::set_volume(30);
  std::string general_error;
  EXPECT_FALSE(gs::save(&general_error));
  std::string graphics_error;
  // set_option only changes the record, so it succeeds; the refusal comes from gfx::save.
  EXPECT_TRUE(gfx::set_option("msaa", "2"));
  EXPECT_FALSE(gfx::save(m_folder / "graphics.cfg", &graphics_error));
  // cheats::set tries to save at once and returns false because its file is not written, yet the
  // cheat is on for the run, as checked below.
  EXPECT_FALSE(cheats::set(0, true));
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::string expected;
  for (const char* name : {"general.cfg", "graphics.cfg", "cheats.cfg"})
    expected += "[vesk] " + (m_folder / name).string() +
                ": cannot be read; left as it is, defaults used for this run (too large for a settings file)\n";
  // Only cheats reports its refused save on stderr; general and graphics hand their reason back
  // through the error string instead.
  expected += "[vesk] cheats: " + (m_folder / "cheats.cfg").string() +
              " is left as it is (it could not be read at start); the change holds for this run only\n";
  EXPECT_EQ(err, expected);
  EXPECT_EQ(general_error, "it could not be read at start");
  EXPECT_EQ(graphics_error, "it could not be read at start");
  EXPECT_FLOAT_EQ(gs::volume(), 0.3f) << "the change holds for the run";
  EXPECT_TRUE(cheats::is_on(0));
  for (const char* name : {"general.cfg", "graphics.cfg", "cheats.cfg"})
    EXPECT_EQ(read_file(m_folder / name), huge) << name;
  // Every entry left in the folder is one of the three .cfg files, so no temporary file from a
  // refused save remains.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
    EXPECT_EQ(entry.path().extension(), ".cfg") << "no temporary file is left: " << entry.path();
}

// Junk in general.cfg, graphics.cfg or cheats.cfg: the first ten lines are shown, each cut short with its
// control bytes escaped, then only their count.
TEST_F(SettingsTest, JunkLinesAreShownUpToABoundAndEscaped)
{
  std::string junk;
  // Thirty junk lines, each with an escape sequence, a carriage return in mid-line and a DEL
  // before 200 'z' bytes. Only the line end is trimmed, so the inner CR is shown escaped.
  for (int i = 0; i < 30; ++i)
    junk += "key" + std::to_string(i) + std::string("=\x1B[2J\r\x7F") + std::string(200, 'z') + "\n";
  // The first 80 bytes of each line: "keyN=", the six bytes of the escape sequence, CR and DEL, then 69 of the z.
  const std::string shown_value = "\\x1B[2J\\x0D\\x7F" + std::string(69, 'z') + "...";
  for (const char* name : {"general.cfg", "graphics.cfg", "cheats.cfg"})
  {
    SCOPED_TRACE(name);
    // Each file is loaded from a clean host so that reports from one load do not add to the count
    // of the next.
    vesk::startup::reset_host();
    write_file(m_folder / name, junk);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    if (std::string(name) == "general.cfg")
      gs::load(m_folder.path());
    else if (std::string(name) == "graphics.cfg")
      gfx::load(m_folder / name);
    else
      cheats::load(m_folder.path());
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string prefix = "[vesk] " + (m_folder / name).string() + ": ";
    std::string expected;
    // Only key0 to key9 are shown, so each shown line starts with the same five-byte "keyN=" and
    // the cut falls at the same place in every value.
    for (int i = 0; i < 10; ++i)
      expected += prefix + "ignoring key" + std::to_string(i) + "=" + shown_value + "\n";
    // The remaining 20 of the 30 lines are counted, not shown.
    expected += prefix + "20 more problem(s) not shown\n";
    EXPECT_EQ(err, expected);
  }
}

// A byte-order mark before the first line (Windows editors write one) is not part of the first setting.
TEST_F(SettingsTest, AByteOrderMarkBeforeTheFirstLineIsSkipped)
{
  // The UTF-8 byte-order mark.
  const std::string mark = "\xEF\xBB\xBF";
  write_file(m_folder / "general.cfg", mark + "volume = 30\n");
  // graphics.cfg carries cfg_rev=3 after its setting so that the load takes msaa without migrating
  // the file.
  write_file(m_folder / "graphics.cfg", mark + "msaa=2\ncfg_rev=3\n");
  write_file(m_folder / "cheats.cfg", mark + "slow_motion = 1\n");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  gs::load(m_folder.path());
  gfx::load(m_folder / "graphics.cfg");
  cheats::load(m_folder.path());
  ::testing::internal::GetCapturedStdout();
  // Empty stderr shows that the mark did not turn "volume", "msaa" or "slow_motion" into an
  // unknown key.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FLOAT_EQ(gs::volume(), 0.3f);
  EXPECT_EQ(vesk::g_gfx_settings.msaa, 2);
  EXPECT_EQ(cheats::list_on(), "slow_motion");
}

// The temporary file cannot be written: the old file keeps its content.
TEST_F(SettingsTest, FailedTemporaryWriteKeepsTheOldFile)
{
  write_file(m_folder / "general.cfg", "volume = 80\n");
  write_file(m_folder / "graphics.cfg", "cfg_rev=3\nmsaa=2\n");
  gs::load(m_folder.path());
  // A change is needed so that the save has something new to write.
  gs::set_volume(10);
  {
    // While `full` is in scope the test's file size limit is zero, so the saves below cannot write
    // their temporary files; the limit ends with the block, before the files are read back.
    const vesk::test::FileSizeLimit full(0);
    gs::save();
    gfx::save(m_folder / "graphics.cfg");
  }
  EXPECT_EQ(read_file(m_folder / "general.cfg"), "volume = 80\n");
  EXPECT_EQ(read_file(m_folder / "graphics.cfg"), "cfg_rev=3\nmsaa=2\n");
}

// ---- graphics.cfg

TEST_F(SettingsTest, GraphicsMissingFileIsWrittenWithDefaults)
{
  // The file is missing, so load writes the defaults through a temporary file, which must then be
  // gone.
  gfx::load(m_folder / "graphics.cfg");
  EXPECT_EQ(read_file(m_folder / "graphics.cfg"), s_graphics_defaults);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "graphics.cfg.tmp"));
  // describe shows values derived from the file as well: window=auto resolves to 1280x720, and
  // downsample, hpfb and dd_buffers are not in the defaults text at all.
  EXPECT_EQ(gfx::describe(), "aspect=16:9 window=1280x720(auto) res_scale=0 downsample=1 msaa=4 fullscreen=0 "
                             "refresh=60 hpfb=-1 hud=expand split=wide border=fill draw_distance=full "
                             "dd_buffers=bigger fog=original preset=enhanced");
  // Live state after load: aspect 16:9 shows as 1.778.
  EXPECT_EQ(gfx::describe_live(), "live: crop=1 fog=original hud=1 aspect=1.778");
}

TEST_F(SettingsTest, GraphicsSetOptionValidatesEachSetting)
{
  struct Case
  {
    const char* name;
    const char* value;
    bool accepted;
  };
  // Worked cases: msaa takes only 0, 2, 4 and 8. window takes auto or WIDTHxHEIGHT with a
  // lowercase x and each side 64..16384. res_scale takes whole numbers 0..16. refresh takes
  // original, 0 or 60, but not 120. aspect takes 21:9 but not 4:3 or "16:9 " with a trailing
  // space. Keys match case exactly, preset refuses custom, and cfg_rev cannot be set.
  const Case cases[] = {
      {"msaa", "0", true},
      {"msaa", "8", true},
      {"msaa", "1", false},
      {"msaa", "16", false},
      {"msaa", "abc", false},
      {"msaa", "4x", false},
      {"window", "1920X1080", false},
      {"window", "63x720", false},
      {"window", "16384x16384", true},
      {"window", "640x16385", false},
      {"window", "auto", true},
      {"window", "800x600x", false},
      {"window", "800px600", false},
      {"res_scale", "-1", false},
      {"res_scale", "17", false},
      {"res_scale", "16", true},
      {"res_scale", "x", false},
      {"res_scale", "2.5", false},
      {"refresh", "120", false},
      {"refresh", "original", true},
      {"refresh", "0", true},
      {"refresh", "60", true},
      {"aspect", "4:3", false},
      {"aspect", "21:9", true},
      {"aspect", "16:9 ", false},
      {"hud", "16:9", true},
      {"hud", "left", false},
      {"split", "wide", true},
      {"split", "narrow", false},
      {"border", "fill", true},
      {"border", "Fill", false},
      {"fog", "soft", true},
      {"fog", "thick", false},
      {"draw_distance", "max", true},
      {"draw_distance", "8x", false},
      {"dd_buffers", "original", true},
      {"dd_buffers", "smaller", false},
      {"fullscreen", "yes", true},
      {"preset", "custom", false},
      {"preset", "original", true},
      {"Aspect", "16:9", false},
      {"cfg_rev", "3", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Snapshot of the whole record, used to check that a refused value leaves every field as it
    // was.
    const std::string before = gfx::describe();
    EXPECT_EQ(gfx::set_option(c.name, c.value), c.accepted);
    if (!c.accepted)
    {
      EXPECT_EQ(gfx::describe(), before) << "a refused value changes nothing";
    }
  }
}

// A refused line names the values its setting takes, as a refused option does.
TEST_F(SettingsTest, GraphicsLinesRefusedNameTheValuesTheyTake)
{
  // Each pair is a line and the exact text reported for it. A known key's report lists its
  // accepted values in parentheses; an unknown key has no list.
  const std::pair<const char*, const char*> cases[] = {
      {"msaa=1", "msaa=1 (0|2|4|8)"},
      {"msaa=4x", "msaa=4x (0|2|4|8)"},
      {"res_scale=2.5", "res_scale=2.5 (0..16)"},
      {"window=800x600x", "window=800x600x (auto|WIDTHxHEIGHT, 64..16384 each)"},
      {"aspect=5:4", "aspect=5:4 (16:9|21:9|expand|original)"},
      {"my_shader=crt", "my_shader=crt"},
  };
  const std::filesystem::path path = m_folder / "graphics.cfg";
  for (const auto& [line, reported] : cases)
  {
    SCOPED_TRACE(line);
    vesk::startup::reset_host();
    // cfg_rev=3 first so that the load does not migrate; the only report is then the refused line.
    write_file(path, std::string("cfg_rev=3\n") + line + "\n");
    ::testing::internal::CaptureStderr();
    gfx::load(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] " + path.string() + ": ignoring " + reported + "\n");
    // msaa keeps its default of 4 whichever line was refused.
    EXPECT_EQ(vesk::g_gfx_settings.msaa, 4);
  }
}

TEST_F(SettingsTest, GraphicsSetOptionEffects)
{
  ASSERT_TRUE(gfx::set_option("window", "1920x1080"));
  EXPECT_EQ(vesk::g_gfx_settings.window_width, 1920);
  EXPECT_FALSE(vesk::g_gfx_settings.window_auto);
  ASSERT_TRUE(gfx::set_option("window", "auto"));
  // Switching back to auto restores the 1280x720 size seen in the defaults.
  EXPECT_EQ(vesk::g_gfx_settings.window_width, 1280);
  EXPECT_EQ(vesk::g_gfx_settings.window_height, 720);
  EXPECT_TRUE(vesk::g_gfx_settings.window_auto);

  // downsample is set directly to show that choosing a res_scale resets it to 1.
  vesk::g_gfx_settings.downsample = 3;
  ASSERT_TRUE(gfx::set_option("res_scale", "16"));
  EXPECT_EQ(vesk::g_gfx_settings.downsample, 1);

  ASSERT_TRUE(gfx::set_option("fullscreen", "1"));
  ASSERT_TRUE(gfx::set_option("fullscreen", "0"));
  EXPECT_FALSE(vesk::g_gfx_settings.fullscreen);

  // Spaces around the msaa value are accepted here, unlike the trailing space refused for aspect.
  ASSERT_TRUE(gfx::set_option("msaa", " 2 "));
  EXPECT_EQ(vesk::g_gfx_settings.msaa, 2);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(gfx::set_option("draw_distance", "max"));
  // The draw distance hook prints its new mode, so the setting takes effect at once as well as in
  // the record.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] draw distance: 4x (far plane x4.0)\n");
  EXPECT_EQ(vesk::dd::mode(), "4x");

  // Live state follows the record.
  ASSERT_TRUE(gfx::set_option("aspect", "21:9"));
  EXPECT_FLOAT_EQ(gfx::live_aspect(), 2.3703704f);
  // widescreen_factor is the live aspect divided by 4:3.
  EXPECT_FLOAT_EQ(gfx::widescreen_factor(), 2.3703704f / 1.3333334f);
  ASSERT_TRUE(gfx::set_option("aspect", "expand"));
  // expand stores -1 as its live aspect; the factor then follows the window's aspect, 2.0 / 1.3333
  // = 1.5.
  EXPECT_FLOAT_EQ(gfx::live_aspect(), -1.0f);
  gfx::set_window_aspect(2.0f);
  EXPECT_FLOAT_EQ(gfx::widescreen_factor(), 2.0f / 1.3333334f);
  ASSERT_TRUE(gfx::set_option("hud", "original"));
  EXPECT_FALSE(vesk::hud::placement_on());
  ASSERT_TRUE(gfx::set_option("hud", "16:9"));
  EXPECT_TRUE(vesk::hud::placement_on());
  ASSERT_TRUE(gfx::set_option("aspect", "original"));
  // With aspect original, HUD placement is off even though hud is 16:9, and the factor is 1.
  EXPECT_FALSE(vesk::hud::placement_on());
  EXPECT_FLOAT_EQ(gfx::widescreen_factor(), 1.0f);
  ASSERT_TRUE(gfx::set_option("border", "original"));
  EXPECT_FALSE(vesk::border::is_fill());
  ASSERT_TRUE(gfx::set_option("fog", "off"));
  EXPECT_EQ(vesk::fog::mode_name(), "off");
}

TEST_F(SettingsTest, GraphicsSnapshotsAreWholeWhileAnotherThreadSetsThem)
{
  // One thread switches between the presets (each sets aspect, hud, border and refresh together) while another
  // takes snapshots, as the renderer does on its own thread: every snapshot is one preset or the other.
  std::atomic<bool> done{false};
  std::thread writer(
      [&]
      {
        // 3000 switches; even i picks original and odd i picks enhanced, so the writer alternates
        // every call.
        for (int i = 0; i < 3000; ++i)
          gfx::set_option("preset", i % 2 == 0 ? "original" : "enhanced");
        done = true;
      });
  int torn = 0;
  while (!done)
  {
    // gfx::current returns a GfxSettings by value, so its four fields are compared without further
    // locking.
    const vesk::GfxSettings s = gfx::current();
    const bool original = s.aspect == "original" && s.hud == "original" && s.border == "original" && s.refresh == 0;
    const bool enhanced = s.aspect == "16:9" && s.hud == "expand" && s.border == "fill" && s.refresh == 60;
    // A snapshot that matches neither preset in all four fields counts as torn.
    torn += original || enhanced ? 0 : 1;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(SettingsTest, GraphicsPresetsAreNamedFromTheirFields)
{
  EXPECT_EQ(gfx::preset_name(), "enhanced");
  // The original preset also sets the draw distance hook to original.
  ASSERT_TRUE(gfx::set_option("preset", "original"));
  EXPECT_EQ(vesk::dd::mode(), "original");
  ASSERT_TRUE(gfx::set_option("fog", "off"));
  ASSERT_TRUE(gfx::set_option("msaa", "8"));
  // fog and msaa are not among the fields the preset name is derived from.
  EXPECT_EQ(gfx::preset_name(), "original") << "fog and msaa play no part";
  ASSERT_TRUE(gfx::set_option("draw_distance", "2x"));
  // draw_distance is one of those fields, so 2x no longer matches a preset and the name reads
  // custom.
  EXPECT_EQ(gfx::preset_name(), "custom");
}

// One graphics.cfg text, what loading it should print, and one field to check afterwards.
// rewritten is whether the file's bytes changed.
struct MigrationCase
{
  const char* name;
  const char* file;
  const char* out; // expected stdout fragment ("" for none)
  const char* err; // expected stderr fragment ("" for none)
  bool rewritten;
  const char* check_key;
  const char* check_value; // in the record after loading
};

class GraphicsMigration : public SettingsTest, public ::testing::WithParamInterface<MigrationCase>
{
};

// Reads one field of the live record as text for comparison with check_value. draw_distance comes
// from the hook's mode rather than the record, and any other key yields "?", which matches no
// expected value.
std::string field(const char* key)
{
  const vesk::GfxSettings& s = vesk::g_gfx_settings;
  const std::string k = key;
  if (k == "aspect")
    return s.aspect;
  if (k == "hud")
    return s.hud;
  if (k == "refresh")
    return std::to_string(s.refresh);
  if (k == "msaa")
    return std::to_string(s.msaa);
  if (k == "draw_distance")
    return vesk::dd::mode();
  return "?";
}

TEST_P(GraphicsMigration, LoadsAndMigrates)
{
  // std::string::find of an empty fragment returns 0, so an empty out or err always passes the
  // find checks below. An empty err then also demands that stderr be empty.
  const MigrationCase& c = GetParam();
  const auto path = m_folder / "graphics.cfg";
  write_file(path, c.file);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  gfx::load(path);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(c.out), std::string::npos) << out;
  EXPECT_NE(err.find(c.err), std::string::npos) << err;
  if (!*c.err)
  {
    EXPECT_EQ(err, "");
  }
  // A file counts as rewritten when its bytes differ from what was written before load.
  EXPECT_EQ(read_file(path) != c.file, c.rewritten);
  EXPECT_EQ(field(c.check_key), c.check_value);
  // A rewrite keeps the file it replaced, lines the record does not hold included.
  if (c.rewritten)
    EXPECT_EQ(read_file(m_folder / "graphics.cfg.bak"), c.file);
  else
    EXPECT_FALSE(std::filesystem::exists(m_folder / "graphics.cfg.bak"));
}

// Worked cases: old defaults without cfg_rev become 16:9, but with cfg_rev=3 they stay as they
// are. refresh=120 without a revision moves to 60, while at revision 3 it is reported and the
// default 60 holds. hud=original at revision 1 or none becomes expand; at revision 2 the value
// stays but the file is still rewritten. draw_distance=far becomes 2x. The last cfg_rev line wins,
// trailing CR and spaces are trimmed, and an unknown line in an unrevised file is reported while
// the file is rewritten with a .bak copy.
const MigrationCase s_migrations[] = {
    {"OldDefaults", s_old_defaults, "had the old defaults (4:3, 960x720, no MSAA); updated to the Q18 defaults", "",
     true, "aspect", "16:9"},
    {"OldDefaultsWithRevision", "aspect=original\nwindow=960x720\nres_scale=0\nmsaa=0\nfullscreen=0\ncfg_rev=3\n", "",
     "", false, "aspect", "original"},
    {"RefreshWithoutRevision", "refresh=120\n", "has refresh=120; Frame Rate is now Original (30) or 60: moved to 60",
     "", true, "refresh", "60"},
    {"RefreshAtRevision3", "cfg_rev=3\nrefresh=120\n", "", "ignoring refresh=120", false, "refresh", "60"},
    {"HudOriginalAtRevision1", "cfg_rev=1\nhud=original\n",
     "has hud=original from before HUD Placement defaulted to "
     "expand; moved to the new default",
     "", true, "hud", "expand"},
    {"HudOriginalWithoutRevision", "hud=original\n", "moved to the new default", "", true, "hud", "expand"},
    {"HudOriginalAtRevision2", "cfg_rev=2\nhud=original\n", "", "", true, "hud", "original"},
    {"HudOriginalAtRevision3", "cfg_rev=3\nhud=original\n", "", "", false, "hud", "original"},
    {"FarDrawDistanceRewritten", "cfg_rev=3\ndraw_distance=far\n", "draw distance: 2x", "", true, "draw_distance",
     "2x"},
    {"SpacesAroundEquals", "cfg_rev=3\naspect = 16:9\naspect=original\n", "", "ignoring aspect = 16:9", false, "aspect",
     "original"},
    {"LastRevisionLineCounts", "cfg_rev=3\ncfg_rev=1\nhud=original\n", "moved to the new default", "", true, "hud",
     "expand"},
    {"CarriageReturnsTrimmed", "cfg_rev=3\r\nmsaa=2 \r\n", "", "", false, "msaa", "2"},
    {"UnknownLineWithoutRevision", "msaa=2\n# mine\nmy_shader=crt\n", "", "ignoring my_shader=crt", true, "msaa", "2"},
};

// Each instance is named from its case's name field, as in
// Files/GraphicsMigration.LoadsAndMigrates/OldDefaults.
INSTANTIATE_TEST_SUITE_P(Files, GraphicsMigration, ::testing::ValuesIn(s_migrations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, GraphicsFileIsNotRewrittenWithoutItsCopy)
{
  const auto path = m_folder / "graphics.cfg";
  // Without cfg_rev this file would be rewritten, as in the UnknownLineWithoutRevision case.
  write_file(path, "msaa=2\nmy_shader=crt\n");
  // A directory with a child occupies graphics.cfg.bak, so the copy cannot be made and the rewrite
  // is refused.
  std::filesystem::create_directories(m_folder / "graphics.cfg.bak" / "blocker");
  testing::internal::CaptureStderr();
  gfx::load(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("graphics.cfg: no copy could be kept as .bak; left as it is\n"), std::string::npos) << err;
  EXPECT_EQ(read_file(path), "msaa=2\nmy_shader=crt\n");
  EXPECT_EQ(vesk::g_gfx_settings.msaa, 2) << "the file's values hold for the run";
}

// A graphics option on the command line rewrites graphics.cfg at start: lines the program does not write are
// copied first; a file that is the program's own text needs no copy.
TEST_F(SettingsTest, GraphicsOptionsAtStartKeepTheLinesTheUserWrote)
{
  const auto path = m_folder / "graphics.cfg";
  // The folder is empty, so load writes the defaults; save then produces the program's own text
  // for the current record.
  gfx::load(path);
  ASSERT_TRUE(gfx::save(path));
  const std::string own = read_file(path);
  const struct
  {
    std::string text;
    bool copied;
  } cases[] = {{own, false}, {own + "# my note\nmy_shader=crt\n", true}};
  for (const auto& c : cases)
  {
    // Clears the copy left by an earlier case so that the existence check reflects this case
    // alone.
    std::filesystem::remove(m_folder / "graphics.cfg.bak");
    write_file(path, c.text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gfx::load(path);
    ASSERT_TRUE(gfx::set_option("aspect", "21:9"));
    ASSERT_TRUE(gfx::save(path));
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(read_file(path).find("aspect=21:9\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(m_folder / "graphics.cfg.bak"), c.copied);
    if (c.copied)
    {
      EXPECT_EQ(read_file(m_folder / "graphics.cfg.bak"), c.text);
      EXPECT_NE(out.find("graphics.cfg holds lines this program does not write; that file is kept as "
                         "graphics.cfg.bak\n"),
                std::string::npos)
          << out;
    }
    // Puts aspect back to 16:9, the value in `own`, before the next case.
    ASSERT_TRUE(gfx::set_option("aspect", "16:9"));
  }
}

TEST_F(SettingsTest, GraphicsRewriteStoresNormalisedValues)
{
  const auto path = m_folder / "graphics.cfg";
  // draw_distance=far makes this load rewrite the file even at revision 3. The rewrite must store
  // far as 2x and keep the other values in their own spelling: refresh stays the word original,
  // not 0.
  write_file(path, "cfg_rev=3\ndraw_distance=far\ndd_buffers=original\nwindow=1920x1080\nrefresh=original\n");
  testing::internal::CaptureStdout();
  gfx::load(path);
  testing::internal::GetCapturedStdout();
  const std::string text = read_file(path);
  EXPECT_NE(text.find("\ndraw_distance=2x\ndd_buffers=original\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nwindow=1920x1080\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrefresh=original\n"), std::string::npos) << text;
  // These values match neither preset, so the header comment names the preset custom.
  EXPECT_NE(text.find("# preset: custom "), std::string::npos) << text;
}

// ---- cheats.cfg

TEST_F(SettingsTest, CheatFlagsTurnCheatsOnForTheRunOnly)
{
  // Each flag turns its cheat on for the run; names close to a flag, or in the key's underscore
  // form, are refused.
  for (const char* flag :
       {"--unlock-levels", "--perfect-balance", "--slow-motion", "--skip-to-restart", "--always-special"})
    EXPECT_TRUE(cheats::parse_option(flag)) << flag;
  EXPECT_FALSE(cheats::parse_option("--unlock-level"));
  EXPECT_FALSE(cheats::parse_option("unlock_levels"));
  testing::internal::CaptureStdout();
  cheats::load(m_folder.path());
  // No cheats.cfg exists, so load reports the flags' cheats in key order and, as checked next,
  // creates no file.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] cheats on: unlock_levels, perfect_balance, slow_motion, skip_to_restart, always_special (test "
            "aids; not stored in the Controller Pak save)\n");
  EXPECT_FALSE(std::filesystem::exists(m_folder / "cheats.cfg"));
  EXPECT_EQ(cheats::status_line(), "cheats on (test aids, not in the save): unlock_levels, perfect_balance, "
                                   "slow_motion, skip_to_restart, always_special\n");
}

TEST_F(SettingsTest, CheatsFileValuesAndUnknownKeys)
{
  // Indices follow the order of the keys in cheats.cfg: 0 unlock_levels, 1 perfect_balance, 2
  // slow_motion, 3 skip_to_restart, 4 always_special. slow_motion=2 counts as on, and only turbo
  // is checked as reported.
  write_file(m_folder / "cheats.cfg", "cfg_rev = 7\nalways_special = 0\nslow_motion=2\nturbo = 1\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cheats::load(m_folder.path());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cheats.cfg: ignoring turbo = 1\n"), std::string::npos) << err;
  EXPECT_FALSE(cheats::is_on(4));
  EXPECT_TRUE(cheats::is_on(2));
  EXPECT_EQ(cheats::list_on(), "slow_motion");
}

// A value that is not a whole number is reported and keeps what was in effect (here a flag's cheat stays on).
TEST_F(SettingsTest, CheatValueThatIsNotANumberIsReportedAndKeepsTheCheat)
{
  ASSERT_TRUE(cheats::parse_option("--slow-motion"));
  // slow_motion = no and always_special = 1 please are reported and change nothing, so the flag
  // keeps slow_motion on; perfect_balance = 1 is taken.
  write_file(m_folder / "cheats.cfg", "slow_motion = no\nalways_special = 1 please\nperfect_balance = 1\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cheats::load(m_folder.path());
  testing::internal::GetCapturedStdout();
  const std::string where = "[vesk] " + (m_folder / "cheats.cfg").string();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            where + ": ignoring slow_motion = no\n" + where + ": ignoring always_special = 1 please\n");
  // list_on gives the cheats in key order, not in the order they were turned on.
  EXPECT_EQ(cheats::list_on(), "perfect_balance, slow_motion");
}

TEST_F(SettingsTest, CheatSetWritesTheFileOnlyOnChange)
{
  // The flag turns slow_motion on even though the file says 0.
  ASSERT_TRUE(cheats::parse_option("--slow-motion"));
  write_file(m_folder / "cheats.cfg", "slow_motion = 0\n");
  cheats::load(m_folder.path());

  testing::internal::CaptureStdout();
  // slow_motion is already on from the flag, so this set changes nothing: no message, and the file
  // is not written.
  cheats::set(2, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(m_folder / "cheats.cfg"), "slow_motion = 0\n");

  testing::internal::CaptureStdout();
  // Turning it off is a change, so it is announced with the list of cheats still on.
  cheats::set(2, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] cheats: slow_motion off (now on: none)\n");
  EXPECT_FALSE(cheats::is_on(2));

  testing::internal::CaptureStdout();
  cheats::set(4, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] cheats: always_special on (now on: always_special)\n");
  // The first write replaces the whole file with a header, cfg_rev = 1 and all five keys, not only
  // the changed one.
  EXPECT_EQ(read_file(m_folder / "cheats.cfg"),
            "# VESK3 xrt host cheats: test aids, off by default. Cheats are not stored in the Controller Pak\n"
            "# save (progress made with one on is saved as usual). 1 = on. The settings menu's Cheats tab writes "
            "this file; --unlock-levels,\n"
            "# --perfect-balance, --slow-motion, --skip-to-restart and --always-special turn one on for one run.\n"
            "cfg_rev = 1\n"
            "unlock_levels = 0\n"
            "perfect_balance = 0\n"
            "slow_motion = 0\n"
            "skip_to_restart = 0\n"
            "always_special = 1\n");
  // Only cheats.cfg remains, so the save's temporary file was renamed or removed.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
    EXPECT_EQ(entry.path().filename(), "cheats.cfg") << "no temporary file is left";
  // Index 7 is past the five cheats; nothing changes.
  cheats::set(7, true);
  EXPECT_EQ(cheats::list_on(), "always_special");
}

TEST_F(SettingsTest, CheatSaveFailureIsReportedAndTheRunKeepsTheChange)
{
  // The folder does not exist, so every later save of cheats.cfg fails when it creates its
  // temporary file.
  cheats::load(m_folder / "missing-folder");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cheats::set(0, true);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[vesk] cheats: can't write "), std::string::npos) << err;
  // The temporary file's name continues after "cheats.cfg.tmp.", so the test matches only that
  // stem.
  EXPECT_NE(err.find("cheats.cfg.tmp."), std::string::npos) << err;
  EXPECT_NE(err.find("cheats.cfg not updated\n"), std::string::npos) << err;
  // The failed save does not undo the change for the run.
  EXPECT_TRUE(cheats::is_on(0));
}

TEST_F(SettingsTest, CheatHooksAnswerTheGamesQuestions)
{
  // Four cheats on by flag, unlock_levels left off.
  for (const char* flag : {"--perfect-balance", "--slow-motion", "--skip-to-restart", "--always-special"})
    cheats::parse_option(flag);
  // Value-initialised context; each call below puts the game's cheat number in r4 and reads the
  // hook's answer.
  xrt_context ctx{};
  // Game cheat number -> answer.
  const std::pair<std::uint64_t, int> numbers[] = {
      {0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 0}, {0xFFFFFFFF00000003ull, 1}};
  for (const auto& [number, answer] : numbers)
  {
    ctx.r4 = number;
    EXPECT_EQ(vesk_cheat_is_on(nullptr, &ctx), answer) << number;
  }
  // An extra call with 8, which answers 1 again.
  ctx.r4 = 8;
  vesk_cheat_is_on(nullptr, &ctx);
  // The counts add up to six, one for each call that answered 1: five from the table and the extra
  // call with 8.
  EXPECT_EQ(cheats::summary(), "perfect_balance:2,slow_motion:2,skip_to_restart:1,always_special:1");

  // Unlock levels: off answers 0; on answers 1 for levels 0..9 only.
  ctx.r4 = 9;
  // unlock_levels is still off, so even level 9 answers 0.
  EXPECT_EQ(vesk_unlock_level(nullptr, &ctx), 0);
  cheats::parse_option("--unlock-levels");
  // Once unlock_levels is on, only levels 0..9 answer 1; 10 and the all-ones value answer 0.
  const std::pair<std::uint64_t, int> levels[] = {{0, 1}, {9, 1}, {10, 0}, {0xFFFFFFFFFFFFFFFFull, 0}};
  for (const auto& [level, answer] : levels)
  {
    ctx.r4 = level;
    EXPECT_EQ(vesk_unlock_level(nullptr, &ctx), answer) << level;
  }
  // Index 5 is past the five cheats and has an empty description.
  EXPECT_EQ(cheats::description(5), "");
  EXPECT_STREQ(cheats::key(0).title, "Unlock All Levels");
}

} // namespace

// The option pass and the --press button lists.
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx_settings.h"
#include "host/harness/harness.h"
#include "host/input/input.h"
#include "host/options.h"
#include "host/startup.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vesk::g_host_options;

// parse_options writes globals (host options, host state, general settings, cheats, scheduled
// presses), so each test starts from a reset host.
class OptionsTest : public ::testing::Test
{
protected:
  void SetUp() override { vesk::startup::reset_host(); }

  // Runs the pass over "vesk3" + args; the exit code (or -1 to go on) and stderr.
  int parse(std::vector<std::string> args)
  {
    // The pass expects the program's own name first, as argv does.
    args.insert(args.begin(), "vesk3");
    std::vector<char*> argv;
    // argv points into the strings held by args, which must outlive the call; data() gives the
    // non-const char* the pass takes.
    for (std::string& arg : args)
      argv.push_back(arg.data());
    // The trailing null keeps the argv[argc] convention, while argc stays args.size() and does not
    // count it.
    argv.push_back(nullptr);
    // Cleared so a second parse in the same test does not see what the first one stored.
    m_args = vesk::StartupArgs{};
    ::testing::internal::CaptureStderr();
    // An empty result means start-up goes on and becomes -1 here; any value is the exit code the
    // program ends with.
    const auto code = vesk::parse_options(static_cast<int>(args.size()), argv.data(), m_args);
    m_err = ::testing::internal::GetCapturedStderr();
    return code.value_or(-1);
  }

  vesk::StartupArgs m_args;
  std::string m_err;
};

// Every failure ends the pass with 2 and exactly one stderr line, even after valid options, as the
// --seconds 3 --config case shows. Words are case-sensitive (Vulkan, PAL), an empty value prints
// as two spaces, and a press splits at its first and last colons only, so 3:L:R:0.5 reports the
// button L:R. Output paths are checked during the pass itself, so unwritable folders, device files
// and directories already fail here; those cases depend on Linux's /proc and /dev.
TEST_F(OptionsTest, FailuresPrintOneLineAndEndWith2)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"bogus"}, "unknown argument bogus\n"},
      {{"--rom"}, "bad --rom (no value follows it)\n"},
      {{"--seconds", "3", "--config"}, "bad --config (no value follows it)\n"},
      {{"--aspect"}, "bad --aspect (no value follows it)\n"},
      {{"--hfr-tags"}, "bad --hfr-tags (no value follows it)\n"},
      {{"--ids-max-step"}, "bad --ids-max-step (no value follows it)\n"},
      {{"--Verbose"}, "unknown argument --Verbose\n"},
      {{"--api", "bogus"}, "bad --api bogus (auto|d3d12|vulkan|metal)\n"},
      {{"--api", "Vulkan"}, "bad --api Vulkan (auto|d3d12|vulkan|metal)\n"},
      {{"--tv", "PAL"}, "bad --tv PAL (pal|ntsc|mpal)\n"},
      {{"--volume", "abc"}, "bad --volume abc (0..100)\n"},
      {{"--volume", "500"}, "bad --volume 500 (0..100)\n"},
      {{"--volume", "-5"}, "bad --volume -5 (0..100)\n"},
      {{"--volume", "50%"}, "bad --volume 50% (0..100)\n"},
      {{"--volume", ""}, "bad --volume  (0..100)\n"},
      {{"--volume", "50.5"}, "bad --volume 50.5 (0..100)\n"},
      {{"--audio-fifo", "5x"}, "bad --audio-fifo 5x (-1..2147483647)\n"},
      {{"--audio-fifo", "x"}, "bad --audio-fifo x (-1..2147483647)\n"},
      {{"--dl-log", "1.5"}, "bad --dl-log 1.5 (-1..2147483647)\n"},
      {{"--dl-every", ""}, "bad --dl-every  (-1..2147483647)\n"},
      {{"--dl-trace", "0x10"}, "bad --dl-trace 0x10 (-2..2147483647)\n"},
      {{"--dump-every", "50,5"}, "bad --dump-every 50,5 (0..2147483647)\n"},
      {{"--kiln-dump-every", "2 3"}, "bad --kiln-dump-every 2 3 (0..2147483647)\n"},
      {{"--present-dump-every", "1e3"}, "bad --present-dump-every 1e3 (0..2147483647)\n"},
      {{"--present-size", "640"}, "bad --present-size 640 (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--present-size", "640x"}, "bad --present-size 640x (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--present-size", "640x480p"}, "bad --present-size 640x480p (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--present-size", "640.5x480"}, "bad --present-size 640.5x480 (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--present-size", "99999x99999"}, "bad --present-size 99999x99999 (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--present-size", "640x63"}, "bad --present-size 640x63 (WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--hfr-tags", "yes"}, "bad --hfr-tags yes (0..1)\n"},
      {{"--hfr-proj-ids", "2"}, "bad --hfr-proj-ids 2 (0..1)\n"},
      {{"--hfr-vp-split", ""}, "bad --hfr-vp-split  (0..1)\n"},
      {{"--hfr-cut-angle", "wide"}, "bad --hfr-cut-angle wide (a number)\n"},
      {{"--hfr-cut-jump", "6:"}, "bad --hfr-cut-jump 6: (a number, or NUMBER:NUMBER)\n"},
      {{"--hfr-cut-jump", "x:25"}, "bad --hfr-cut-jump x:25 (a number, or NUMBER:NUMBER)\n"},
      {{"--ids-max-step", "abc"}, "bad --ids-max-step abc (a number)\n"},
      {{"--ids-max-step", "1e39"}, "bad --ids-max-step 1e39 (a number)\n"},
      {{"--hud-debug", "x"}, "bad --hud-debug x (0..2147483647)\n"},
      {{"--hud-rects", "-1"}, "bad --hud-rects -1 (0..2147483647)\n"},
      {{"--res-scale", "1.5"}, "bad --res-scale 1.5 (0..16)\n"},
      {{"--window", "99999x99999"}, "bad --window 99999x99999 (auto|WIDTHxHEIGHT, 64..16384 each)\n"},
      {{"--dd-buffers", "x"}, "bad --dd-buffers x (original|bigger)\n"},
      {{"--press", "1:A"}, "bad --press 1:A\n"},
      {{"--press", "1.5"}, "bad --press 1.5\n"},
      {{"--press", "1x:A:0.5"}, "bad --press 1x:A:0.5\n"},
      {{"--press", "1:A:"}, "bad --press 1:A:\n"},
      {{"--press", "1:Q:1"}, "bad --press 1:Q:1 (unknown button Q)\n"},
      {{"--press", "2:A+a:1"}, "bad --press 2:A+a:1 (unknown button a)\n"},
      {{"--press", "3:L:R:0.5"}, "bad --press 3:L:R:0.5 (unknown button L:R)\n"},
      {{"--press", "4:+A:1"}, "bad --press 4:+A:1 (unknown button )\n"},
      {{"--interp-ids", "maybe"}, "bad --interp-ids maybe (1|true|on|0|false|off)\n"},
      {{"--interp-ids", "yes"}, "bad --interp-ids yes (1|true|on|0|false|off)\n"},
      {{"--ids-tier2", "2"}, "bad --ids-tier2 2 (1|true|on|0|false|off)\n"},
      {{"--hud-force", "bogus"}, "bad --hud-force bogus (centre|left|right)\n"},
      {{"--hud-force", "middle"}, "bad --hud-force middle (centre|left|right)\n"},
      {{"--seconds", "5x"}, "bad --seconds 5x (a number of seconds)\n"},
      {{"--seconds", "1,5"}, "bad --seconds 1,5 (a number of seconds)\n"},
      {{"--seconds", "inf"}, "bad --seconds inf (a number of seconds)\n"},
      {{"--cull-extra", ""}, "bad --cull-extra  (a number)\n"},
      {{"--cull-extra", "-1e300"}, "bad --cull-extra -1e300 (a number)\n"},
      {{"--ride-play", "/nonexistent/ride.v3"}, "[vesk] ride: can't read /nonexistent/ride.v3 (input-file)\n"},
      {{"--config", ""}, "bad --config \"\" (an empty path names no folder)\n"},
      {{"--ride-record", "/nonexistent/ride.v3"},
       "[vesk] ride: --ride-record: can't write /nonexistent/ride.v3 (No such file or directory)\n"},
      {{"--ride-record", "/proc/ride.v3"},
       "[vesk] ride: --ride-record: can't write /proc/ride.v3 (the folder takes no "
       "new files)\n"},
      {{"--ride-record", "/dev/null"}, "[vesk] ride: --ride-record: can't write /dev/null (not a regular file)\n"},
      {{"--wav", ""}, "bad --wav \"\" (an empty path names no file)\n"},
      {{"--wav", "/nonexistent/out.wav"},
       "[vesk] audio: --wav: can't write /nonexistent/out.wav (No such file or directory)\n"},
      {{"--wav", "/proc/version"}, "[vesk] audio: --wav: can't write /proc/version (the folder takes no new files)\n"},
      {{"--wav", "/dev/full"}, "[vesk] audio: --wav: can't write /dev/full (not a regular file)\n"},
      {{"--wav", "/tmp"}, "[vesk] audio: --wav: can't write /tmp (not a regular file)\n"},
  };
  for (const Case& c : cases)
  {
    // Tags each failure with the option being tried.
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(parse(c.args), 2);
    EXPECT_EQ(m_err, c.err);
  }
}

// A single pass over most options; where two settle the same thing the later one wins, so
// --keyboard then --no-keyboard leaves no_keyboard set. The -1 result means start-up would go on.
TEST_F(OptionsTest, ValuesAreStoredWhereTheirReadersLook)
{
  ASSERT_EQ(parse({"--seconds",
                   "2.5",
                   "--verbose",
                   "--api",
                   "vulkan",
                   "--tv",
                   "mpal",
                   "--audio-fifo",
                   "500",
                   "--present-size",
                   "640x480",
                   "--cull-extra",
                   "1.5",
                   "--no-edge-fix",
                   "--keyboard",
                   "--no-keyboard",
                   "--dl-trace",
                   "7",
                   "--save-dir",
                   "pak",
                   "--hidden",
                   "--control",
                   "--no-launcher",
                   "--launcher",
                   "--rom",
                   "a.z64",
                   "--version",
                   "vesk3",
                   "--config",
                   "cfg",
                   "--game-lib",
                   "g.so",
                   "--no-ui",
                   "--build-game",
                   "--rebuild-game",
                   "--keep-game-work",
                   "--live-game",
                   "--check-rom",
                   "c.z64",
                   "--dump-blob",
                   "b.bin",
                   "--controls-preset",
                   "n64",
                   "--skip-intro",
                   "--no-show-fps",
                   "--unlock-levels",
                   "--hfr-tags",
                   "0",
                   "--hfr-proj-ids",
                   "0",
                   "--hfr-vp-split",
                   "0",
                   "--hfr-cut-angle",
                   "12.5",
                   "--interp-ids",
                   "off",
                   "--ids-tier2",
                   "on",
                   "--ids-max-step",
                   "55.5",
                   "--hud-debug",
                   "2",
                   "--hud-rects",
                   "8",
                   "--hud-force",
                   "left",
                   "--ride-step",
                   "1/30"}),
            -1)
      << m_err;
  EXPECT_DOUBLE_EQ(vesk::g_host_state.seconds_limit, 2.5);
  EXPECT_TRUE(g_host_options.verbose);
  EXPECT_EQ(g_host_options.api, "vulkan");
  // mpal is read as TV type 2.
  EXPECT_EQ(vesk::tv_type(), 2u) << "the override wins over the version's NTSC";
  EXPECT_EQ(g_host_options.audio_fifo, 500);
  EXPECT_EQ(g_host_options.present_width, 640);
  EXPECT_EQ(g_host_options.present_height, 480);
  EXPECT_FLOAT_EQ(g_host_options.cull_extra, 1.5f);
  EXPECT_FALSE(g_host_options.edge_fix);
  EXPECT_TRUE(g_host_options.no_keyboard);
  EXPECT_EQ(g_host_options.dl_trace, 7);
  EXPECT_EQ(g_host_options.save_dir, "pak");
  EXPECT_TRUE(g_host_options.hidden);
  EXPECT_TRUE(g_host_options.control);
  EXPECT_EQ(m_args.rom_path, "a.z64");
  EXPECT_EQ(m_args.version_id, "vesk3");
  EXPECT_EQ(m_args.config, "cfg");
  EXPECT_EQ(m_args.game_lib, "g.so");
  EXPECT_TRUE(m_args.no_ui && m_args.build_game && m_args.rebuild_game && m_args.keep_game_work && m_args.live_game);
  EXPECT_TRUE(m_args.has_check_rom && m_args.has_dump_blob && !m_args.has_blob_hash);
  EXPECT_EQ(m_args.controls_preset, "n64");
  EXPECT_TRUE(vesk::general_settings::skip_intro());
  EXPECT_EQ(vesk::general_settings::show_fps_override.load(), 0);
  // --unlock-levels turns on cheat 0.
  EXPECT_TRUE(vesk::cheats::is_on(0));
  EXPECT_FALSE(g_host_options.hfr.tags || g_host_options.hfr.proj_ids || g_host_options.hfr.vp_split);
  EXPECT_FLOAT_EQ(g_host_options.hfr.cut_angle, 12.5f);
  EXPECT_FALSE(g_host_options.ids.interp_ids);
  EXPECT_TRUE(g_host_options.ids.tier2);
  EXPECT_FLOAT_EQ(g_host_options.ids.max_step, 55.5f);
  EXPECT_EQ(g_host_options.hud.debug, 2);
  EXPECT_EQ(g_host_options.hud.rects, 8);
  EXPECT_EQ(g_host_options.hud.force, vesk::hud::left);
  // The pass only records the relative "cfg" folder and does not create it in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("cfg")) << "the pass creates nothing";
}

// The factor alone keeps the minimum; FACTOR:MINIMUM sets both.
TEST_F(OptionsTest, CutJumpAndHudForce)
{
  // With the factor alone, cut_min keeps the 40 it has after the host reset.
  ASSERT_EQ(parse({"--hfr-cut-jump", "6"}), -1) << m_err;
  EXPECT_FLOAT_EQ(g_host_options.hfr.cut_jump, 6.0f);
  EXPECT_FLOAT_EQ(g_host_options.hfr.cut_min, 40.0f);
  ASSERT_EQ(parse({"--hfr-cut-jump", "7:25"}), -1) << m_err;
  EXPECT_FLOAT_EQ(g_host_options.hfr.cut_jump, 7.0f);
  EXPECT_FLOAT_EQ(g_host_options.hfr.cut_min, 25.0f);
  // Each side is cast to int so both pairs in the list have the same type.
  for (const auto& [word, side] :
       {std::pair{"right", int(vesk::hud::right)}, std::pair{"centre", int(vesk::hud::centre)}})
  {
    ASSERT_EQ(parse({"--hud-force", word}), -1) << m_err;
    EXPECT_EQ(g_host_options.hud.force, side) << word;
  }
}

// A name that is no preset is refused by the pass, before the settings folder is made, with the line the preset's
// result gives.
TEST_F(OptionsTest, AControlsPresetThatIsNoneIsRefused)
{
  ::testing::internal::CaptureStdout();
  // A refused preset ends the pass with 2, but its line goes to stdout, not stderr, and the preset
  // is not marked as given.
  EXPECT_EQ(parse({"--controls-preset", "arcade"}), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[vesk] input: --controls-preset arcade: err preset 'arcade': vesk-xbox | n64\n");
  EXPECT_FALSE(m_args.has_controls_preset);
}

TEST_F(OptionsTest, VolumeTakesWholePercentages)
{
  // The two ends of 0..100 and a value between them are all accepted as given.
  for (const int volume : {0, 42, 100})
  {
    ASSERT_EQ(parse({"--volume", std::to_string(volume)}), -1);
    EXPECT_EQ(vesk::general_settings::volume_override.load(), volume);
  }
}

// A count takes the whole numbers from its lowest (below 0 only where a negative means something) to the int's
// largest; one that does not fit is refused, never clamped.
TEST_F(OptionsTest, WholeNumbersAreReadAsTheSettingsFilesReadThem)
{
  // field points at the int member of HostOptions the option writes, so one loop checks every
  // option; lowest is the smallest value that option accepts.
  struct Case
  {
    const char* option;
    int vesk::HostOptions::*field;
    int lowest;
  };
  const Case cases[] = {
      {"--audio-fifo", &vesk::HostOptions::audio_fifo, -1},
      {"--dl-log", &vesk::HostOptions::dl_log, -1},
      {"--dl-every", &vesk::HostOptions::dl_every, -1},
      {"--dl-trace", &vesk::HostOptions::dl_trace, -2},
      {"--dump-every", &vesk::HostOptions::dump_every, 0},
      {"--kiln-dump-every", &vesk::HostOptions::kiln_dump_every, 0},
      {"--present-dump-every", &vesk::HostOptions::present_dump_every, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.option);
    const std::string lowest = std::to_string(c.lowest);
    // Accepted: surrounding spaces and a leading plus (" +7 " gives 7), the lowest value itself,
    // and 2147483647, the int's largest.
    for (const auto& [text, number] :
         {std::pair<std::string, int>{"12", 12}, {" +7 ", 7}, {lowest, c.lowest}, {"2147483647", 2147483647}})
    {
      ASSERT_EQ(parse({c.option, text}), -1) << m_err;
      EXPECT_EQ(g_host_options.*c.field, number) << text;
    }
    // Refused: one below the lowest, -5 (below every option's lowest), one past the int's largest,
    // and a value far past it; the message gives the range starting at that option's lowest.
    for (const std::string& text :
         {std::to_string(c.lowest - 1), std::string("-5"), std::string("2147483648"), std::string("99999999999")})
    {
      EXPECT_EQ(parse({c.option, text}), 2) << text;
      EXPECT_EQ(m_err, "bad " + std::string(c.option) + " " + text + " (" + lowest + "..2147483647)\n");
    }
  }
  // Spaces are also allowed around each number of a size and around the x.
  ASSERT_EQ(parse({"--present-size", " 320 x 240 "}), -1) << m_err;
  EXPECT_EQ(g_host_options.present_width, 320);
  EXPECT_EQ(g_host_options.present_height, 240);
}

// Numbers with a fraction are read the same in every locale, a sign and an exponent included.
TEST_F(OptionsTest, FractionalNumbersAreReadWhole)
{
  // The values 2.5, 7 and 10 are exact in both double and float, so exact equality holds for the
  // double seconds limit and the float cull_extra.
  for (const auto& [text, number] : {std::pair{"2.5", 2.5}, std::pair{" +7 ", 7.0}, std::pair{"1e1", 10.0}})
  {
    SCOPED_TRACE(text);
    ASSERT_EQ(parse({"--seconds", text, "--cull-extra", text}), -1) << m_err;
    EXPECT_EQ(vesk::g_host_state.seconds_limit, number);
    EXPECT_EQ(g_host_options.cull_extra, static_cast<float>(number));
  }
}

// Each value is checked as graphics.cfg's line would be, and nothing is set before the file is read.
TEST_F(OptionsTest, GraphicsOptionsAccumulateInCommandLineOrder)
{
  // The settings are snapshotted before the pass so the test can show the pass leaves them
  // untouched.
  const vesk::GfxSettings before = vesk::gfx_settings::current();
  ASSERT_EQ(parse({"--fullscreen", "--res-scale", "16", "--windowed", "--draw-distance", "far", "--dd-buffers",
                   "original", "--aspect", "21:9", "--preset", "original"}),
            -1)
      << m_err;
  // Every graphics option is kept as a key and value pair in command-line order, duplicates
  // included: fullscreen appears as 1 and later as 0, to be applied when graphics.cfg is read.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"fullscreen", "1"},        {"res_scale", "16"}, {"fullscreen", "0"},    {"draw_distance", "far"},
      {"dd_buffers", "original"}, {"aspect", "21:9"},  {"preset", "original"},
  };
  EXPECT_EQ(m_args.graphics_options, expected);
  EXPECT_EQ(vesk::gfx_settings::describe(), vesk::gfx_settings::describe(before));
}

TEST_F(OptionsTest, FeaturesStopsThePassWithZero)
{
  ::testing::internal::CaptureStdout();
  // --features prints the feature list on stdout and stops the pass with 0 before the bogus
  // argument after it is read.
  EXPECT_EQ(parse({"--features", "bogus"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "frontend=0\nmenu=1\nride_step=unsupported\n");
}

TEST_F(OptionsTest, PressSchedulesAHeldInputOnPort1)
{
  // Each press is START:BUTTONS:DURATION. A+START gives 0x8000 | 0x1000 = 0x9000; SUP then SDOWN
  // sets stick_y to 1 and then -1, so the later stick name on an axis wins; 3::0.5 schedules a
  // press with no buttons.
  ASSERT_EQ(parse({"--press", "1.5:A+START:0.25", "--press", "0:SUP+SDOWN:1", "--press", "3::0.5"}), -1);
  EXPECT_EQ(m_err, "");
  const auto presses = vesk::input::scheduled_presses();
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_DOUBLE_EQ(presses[0].start, 1.5);
  EXPECT_DOUBLE_EQ(presses[0].duration, 0.25);
  EXPECT_EQ(presses[0].buttons, 0x9000);
  EXPECT_EQ(presses[1].buttons, 0);
  EXPECT_FLOAT_EQ(presses[1].stick_y, -1.0f);
  EXPECT_EQ(presses[2].buttons, 0) << "an empty list holds nothing";
  EXPECT_DOUBLE_EQ(presses[2].start, 3.0);
  EXPECT_DOUBLE_EQ(presses[2].duration, 0.5);
}

// parse_button_names returns the button mask and writes x or y only when a stick name sets that
// axis, so with no stick name the 0.5 passed in stays. A trailing plus is ignored silently, but a
// leading or doubled plus yields an empty piece that is reported. The other pieces still count, so
// A++B gives 0x8000 | 0x4000 = 0xC000. Names are case-sensitive, so "start" is unknown.
TEST(ButtonNames, MasksSticksAndUnknownPieces)
{
  struct Case
  {
    const char* text;
    std::uint16_t mask;
    float x;
    float y;
    const char* err;
  };
  const Case cases[] = {
      {"", 0, 0.5f, 0.5f, ""},
      {"A+B+Z+START", 0xF000, 0.5f, 0.5f, ""},
      {"UP+DOWN+LEFT+RIGHT+L+R", 0x0F30, 0.5f, 0.5f, ""},
      {"CU+CD+CL+CR", 0x000F, 0.5f, 0.5f, ""},
      {"SLEFT+SRIGHT+SUP", 0, 1.0f, 1.0f, ""},
      {"A+", 0x8000, 0.5f, 0.5f, ""},
      {"+A", 0x8000, 0.5f, 0.5f, "[vesk] unknown button \n"},
      {"A++B", 0xC000, 0.5f, 0.5f, "[vesk] unknown button \n"},
      {"start+A", 0x8000, 0.5f, 0.5f, "[vesk] unknown button start\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    float x = 0.5f;
    float y = 0.5f;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vesk::parse_button_names(c.text, x, y), c.mask);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

// The prescan looks only at --ride-step, at every occurrence: other arguments are ignored, so
// bogus alone gives -1. A --ride-step with no value, with a value other than 1/30, or given a
// second time as 1/60 after 1/30 gives 2.
TEST(RideStep, PrescanLooksAtEveryOccurrenceBeforeAnythingElse)
{
  struct Case
  {
    std::vector<std::string> args;
    int code; // -1: start-up goes on
  };
  const Case cases[] = {
      {{"bogus", "--ride-step"}, 2},
      {{"--ride-step", "1/60"}, 2},
      {{"--ride-step", "1/30"}, -1},
      {{"--ride-step", "1/30", "--ride-step", "1/60"}, 2},
      {{"bogus"}, -1},
  };
  for (const Case& c : cases)
  {
    // Unlike the fixture's parse, argv here has no trailing null, and argc is argv.size().
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vesk3");
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    ::testing::internal::CaptureStderr();
    const int code = vesk::prescan_ride_step(static_cast<int>(argv.size()), argv.data()).value_or(-1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.args[0];
    // The line is printed only when the prescan refuses; otherwise stderr stays empty.
    EXPECT_EQ(err, c.code == 2 ? "[vesk] ride: --ride-step supports only 1/30\n" : "");
  }
}

} // namespace

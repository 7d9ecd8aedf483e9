// The settings pages' models: every variable's read, its change, the file the change writes and the line
// it logs; the re-read rules when the menu opens; and a settings folder that cannot be written.
#include "host/ui/data_model.h"
#include "tests/host/ui/menu_fixture.h"
#include "tests/support/read_only_folder.h"
#include "ultraos/renderer_context.h"

namespace vesk::ui::test
{
namespace
{

namespace fs = std::filesystem;

// One row of the change table: a variable on one page, the value it is set to, and what the change
// must leave behind in the page text, the settings folder, the standard output and the renderer.
struct Change
{
  const char* model;
  const char* variable;
  Value value;
  const char* reads; // the variable's text afterwards
  const char* file;
  const char* line;   // a line of that file afterwards
  const char* logged; // a line on standard output, or empty
  bool posts;         // a configuration update carrying the settings as changed goes to the renderer
};

// The rows are applied in this order by one test, so later rows see earlier ones. For example, the
// always_special log lists unlock_levels as already on because the row before switched it on. The
// "original" graphics preset row expects aspect=original in graphics.cfg, so choosing a preset
// writes its options. Only graphics_model rows expect a configuration update to reach the
// renderer.
const Change s_changes[] = {
    {"general_model", "skip_intro", std::string("On"), "On", "general.cfg", "skip_intro = 1", "", false},
    {"general_model", "show_fps", std::string("On"), "On", "general.cfg", "show_fps = 1", "", false},
    {"graphics_model", "gfx_preset", std::string("original"), "original", "graphics.cfg", "aspect=original",
     "[vesk] settings: graphics preset original\n", true},
    {"graphics_model", "aspect", std::string("21:9"), "21:9", "graphics.cfg", "aspect=21:9", "", true},
    {"graphics_model", "hud", std::string("original"), "original", "graphics.cfg", "hud=original", "", true},
    {"graphics_model", "split", std::string("original"), "original", "graphics.cfg", "split=original", "", true},
    {"graphics_model", "border", std::string("original"), "original", "graphics.cfg", "border=original", "", true},
    {"graphics_model", "draw_distance", std::string("2x"), "2x", "graphics.cfg", "draw_distance=2x", "", true},
    {"graphics_model", "msaa", std::string("8"), "8", "graphics.cfg", "msaa=8", "", true},
    {"graphics_model", "window_mode", std::string("fullscreen"), "fullscreen", "graphics.cfg", "fullscreen=1", "",
     true},
    {"graphics_model", "res_scale", std::string("3"), "3", "graphics.cfg", "res_scale=3", "", true},
    {"graphics_model", "refresh", std::string("original"), "original", "graphics.cfg", "refresh=original", "", true},
    {"sound_model", "main_volume", std::int32_t{40}, "40", "general.cfg", "volume = 40", "", false},
    {"cheats_model", "unlock_levels", std::string("On"), "On", "cheats.cfg", "unlock_levels = 1",
     "[vesk] cheats: unlock_levels on (now on: unlock_levels)\n", false},
    {"cheats_model", "always_special", std::string("On"), "On", "cheats.cfg", "always_special = 1",
     "[vesk] cheats: always_special on (now on: unlock_levels, always_special)\n", false},
};

class SettingsModels : public MenuFixture
{
protected:
  // The generation of the settings the last configuration update carried; 0 when none carried any.
  static std::uint64_t posted_generation()
  {
    // The renderer's current graphics configuration; its settings member is a std::any that may
    // hold a settings snapshot.
    const ultraos::renderer::GraphicsConfig config = ultraos::renderer::get_graphics_config();
    // The pointer form of std::any_cast gives nullptr when the any is empty or holds another type,
    // so no exception has to be caught.
    const auto* posted = std::any_cast<gfx_settings::Snapshot>(&config.settings);
    return posted != nullptr ? posted->generation : 0;
  }
};

// For each row the test checks the page text, the written line and the optional log line. It then
// checks either that the renderer received a fresh snapshot or that the posted generation is
// unchanged.
TEST_F(SettingsModels, EveryChangeAppliesWritesItsFileAndLogs)
{
  for (const Change& change : s_changes)
  {
    SCOPED_TRACE(std::string(change.model) + "." + change.variable);
    DataModel& page = model(change.model);
    // Taken before the change, so rows that must not post can be compared against it.
    const std::uint64_t posted_before = posted_generation();
    // The file is removed first, so the expected line can only come from this row's own write.
    fs::remove(path(change.file));
    ASSERT_TRUE(page.writable(change.variable));
    ASSERT_TRUE(page.set(change.variable, change.value));
    EXPECT_EQ(page.text(change.variable), change.reads);
    // The line is matched together with its newline, which pins where it ends: "msaa=8\n" does not
    // match a line reading "msaa=80".
    EXPECT_NE(file(change.file).find(std::string(change.line) + "\n"), std::string::npos) << file(change.file);
    // The output is read right after each change, so each row looks for its own log line in what
    // was printed.
    const std::string printed = output();
    // An empty logged text means the row checks no log line.
    if (*change.logged)
    {
      EXPECT_NE(printed.find(change.logged), std::string::npos) << printed;
    }
    // A write that succeeded leaves the page's save report empty.
    EXPECT_TRUE(page.text("save_error").empty());
    const ultraos::renderer::GraphicsConfig config = ultraos::renderer::get_graphics_config();
    const auto* posted = std::any_cast<gfx_settings::Snapshot>(&config.settings);
    // Rows for general, sound and cheats must leave the posted generation as it was, e.g. 0 stays
    // 0.
    if (!change.posts)
    {
      EXPECT_EQ(posted_generation(), posted_before);
      continue;
    }
    ASSERT_NE(posted, nullptr);
    // The posted snapshot must carry the current generation and describe the same settings as the
    // live ones, not an older copy.
    EXPECT_EQ(posted->generation, gfx_settings::generation());
    EXPECT_EQ(gfx_settings::describe(posted->settings), gfx_settings::describe());
  }
}

TEST_F(SettingsModels, ReadOnlyVariablesReadTheLiveValuesAndRefuseChanges)
{
  struct ReadOnly
  {
    const char* model;
    const char* variable;
    const char* reads;
  };
  const ReadOnly read_only[] = {
      {"app_model", "game_title", "Vesk Curbline 3"},
      {"graphics_model", "gfx_preset_is_custom", "Off"},
      {"graphics_model", "show_hud", "On"},
      {"graphics_model", "show_dd", "On"},
      {"graphics_model", "show_msaa8", "On"},
      {"cheats_model", "has_slow_motion", "On"},
      {"cheats_model", "title_skip_to_restart", "Skip to Restart"},
      {"controls_model", "preset_is_custom", "Off"},
  };
  // Each entry must read its live value, and an attempt to set it, here to "x", must be refused.
  for (const ReadOnly& entry : read_only)
  {
    SCOPED_TRACE(entry.variable);
    EXPECT_EQ(model(entry.model).text(entry.variable), entry.reads);
    EXPECT_FALSE(model(entry.model).set(entry.variable, std::string("x")));
  }
  // The note text is whatever the cheats module describes for index 1, so the test does not copy
  // the wording.
  EXPECT_EQ(model("cheats_model").text("note_perfect_balance"), cheats::description(1));
  // The page shows the fixture's temporary folder as the settings directory.
  EXPECT_EQ(model("controls_model").text("config_dir"), m_folder.path().string());
}

TEST_F(SettingsModels, GraphicsPresetsAndCustomOptions)
{
  DataModel& graphics = model("graphics_model");
  ASSERT_TRUE(graphics.set("gfx_preset", std::string("enhanced")));
  EXPECT_EQ(graphics.text("gfx_preset"), "enhanced");
  // Right after choosing a real preset the options match it, so the custom flag is off.
  EXPECT_FALSE(graphics.flag("gfx_preset_is_custom"));
  // The preset's log line is discarded so that the empty-output check below sees only what
  // follows.
  output();

  // One option away from the preset: the preset reads custom, and every other option was re-read.
  graphics.set("border", std::string("original"));
  // A single option differing from the chosen preset makes the preset read "custom".
  EXPECT_EQ(graphics.text("gfx_preset"), "custom");
  EXPECT_TRUE(graphics.flag("gfx_preset_is_custom"));

  // "custom" can be shown but not chosen: no file, no line.
  fs::remove(path("graphics.cfg"));
  // "custom" is refused as a choice, so the graphics.cfg removed above must still be absent and
  // nothing is logged.
  graphics.set("gfx_preset", std::string("custom"));
  EXPECT_FALSE(fs::exists(path("graphics.cfg")));
  EXPECT_EQ(output(), "");

  // A refused value changes nothing and writes nothing.
  graphics.set("aspect", std::string("5:4"));
  graphics.set("res_scale", std::string("99"));
  EXPECT_FALSE(fs::exists(path("graphics.cfg")));
  EXPECT_EQ(graphics.text("aspect"), "16:9");

  graphics.set("window_mode", std::string("fullscreen"));
  // "Windowed" with a capital letter is taken as windowed: fullscreen is off afterwards and the
  // page reads the lower-case word.
  graphics.set("window_mode", std::string("Windowed"));
  EXPECT_FALSE(gfx_settings::current().fullscreen);
  EXPECT_EQ(graphics.text("window_mode"), "windowed");
}

TEST_F(SettingsModels, RefreshReadsItsWords)
{
  // -1 reads "display", 0 reads "original", and any other number reads as itself, e.g. 60 reads
  // "60".
  const std::pair<std::int32_t, const char*> reads[] = {{-1, "display"}, {0, "original"}, {60, "60"}};
  for (const auto& [refresh, text] : reads)
  {
    // The global is changed behind the page's back, so the variable is marked dirty to have its
    // text read again.
    g_gfx_settings.refresh = refresh;
    model("graphics_model").dirty("refresh");
    EXPECT_EQ(model("graphics_model").text("refresh"), text) << refresh;
  }
}

TEST_F(SettingsModels, VolumeIsClampedAndTheOverrideWins)
{
  DataModel& sound = model("sound_model");
  // Values are clamped to 0..100: 150 becomes 100 and is written as such, and -5 becomes 0.
  sound.set("main_volume", std::int32_t{150});
  EXPECT_EQ(sound.number("main_volume"), 100);
  EXPECT_NE(file("general.cfg").find("volume = 100\n"), std::string::npos);
  sound.set("main_volume", std::int32_t{-5});
  EXPECT_EQ(sound.number("main_volume"), 0);

  // With an override of 25 the live volume stays 25, but the chosen 80 still goes to general.cfg
  // for later runs.
  general_settings::volume_override.store(25);
  sound.set("main_volume", std::int32_t{80});
  EXPECT_EQ(sound.number("main_volume"), 25);
  EXPECT_NE(file("general.cfg").find("volume = 80\n"), std::string::npos);
}

TEST_F(SettingsModels, ARowTheCommandLineSetsSaysSoAndWhatLaterRunsGet)
{
  struct Case
  {
    const char* model;
    const char* variable;
    std::atomic<std::int32_t>* override_value;
    std::int32_t forced;
    Value change;
    const char* note; // after the change
  };
  const Case cases[] = {
      {"general_model", "skip_intro", &general_settings::skip_intro_override, 1, std::string("Off"),
       "--skip-intro on the command line sets this for this run; a change here is for later runs: Off"},
      {"general_model", "skip_intro", &general_settings::skip_intro_override, 0, std::string("On"),
       "--no-skip-intro on the command line sets this for this run; a change here is for later runs: On"},
      {"general_model", "show_fps", &general_settings::show_fps_override, 1, std::string("Off"),
       "--show-fps on the command line sets this for this run; a change here is for later runs: Off"},
      {"sound_model", "main_volume", &general_settings::volume_override, 25, std::int32_t{70},
       "--volume 25 on the command line sets this for this run; a change here is for later runs: 70"},
  };
  // Each case forces an override and marks the page dirty so the note is read again. It then
  // changes the row; the note names the command-line flag, with its value for the volume (e.g.
  // "--volume 25"), and the value later runs get.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.variable);
    DataModel& page = model(c.model);
    const std::string note = std::string("note_") + c.variable;
    EXPECT_EQ(page.text(note), "") << "no override";
    c.override_value->store(c.forced);
    page.dirty_all();
    page.set(c.variable, c.change);
    EXPECT_EQ(page.text(note), c.note);
    // -1 clears the override, and the page is marked dirty again so the next case starts with an
    // empty note.
    c.override_value->store(-1);
    page.dirty_all();
  }
}

TEST_F(SettingsModels, LinesAddedToGraphicsCfgDuringTheRunAreKept)
{
  DataModel& graphics = model("graphics_model");
  const std::string edited = file("graphics.cfg") + "# my own note\n";
  vesk::test::write_file(path("graphics.cfg"), edited);
  // An earlier backup already exists, so the copy of the hand-edited file must go to
  // graphics.cfg.bak.1 and leave graphics.cfg.bak untouched.
  vesk::test::write_file(path("graphics.cfg.bak"), "# the backup of an earlier rewrite\n");
  output();

  graphics.set("aspect", std::string("21:9"));
  EXPECT_NE(file("graphics.cfg").find("aspect=21:9"), std::string::npos);
  EXPECT_EQ(file("graphics.cfg.bak"), "# the backup of an earlier rewrite\n");
  EXPECT_EQ(file("graphics.cfg.bak.1"), edited);
  EXPECT_NE(output().find("was changed during the run; that file is kept as graphics.cfg.bak.1\n"), std::string::npos);

  // The program's own writes are no edits: no further copy.
  graphics.set("aspect", std::string("16:9"));
  EXPECT_FALSE(fs::exists(path("graphics.cfg.bak.2")));
  EXPECT_TRUE(model("graphics_model").text("save_error").empty());
}

// general.cfg and cheats.cfg edited by hand during the run are copied before the menu rewrites them, as
// graphics.cfg is: a cheat switched on by hand, and a comment, stay in the copy.
TEST_F(SettingsModels, HandEditsOfGeneralAndCheatsAreKept)
{
  // Switching a cheat on first has the program write cheats.cfg before the hand edit is appended
  // to it.
  model("cheats_model").set("slow_motion", std::string("On"));
  const struct
  {
    const char* model;
    const char* variable;
    Value value;
    const char* file;
    const char* edit;
  } cases[] = {
      {"general_model", "show_fps", std::string("On"), "general.cfg", "# mine\nvolume = 30\n"},
      {"cheats_model", "always_special", std::string("On"), "cheats.cfg", "# mine\nunlock_levels = 1\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    const std::string edited = file(c.file) + c.edit;
    vesk::test::write_file(path(c.file), edited);
    output();
    DataModel& page = model(c.model);
    page.set(c.variable, c.value);
    // No backup exists yet for these files, so the edited text is kept under the plain .bak name.
    EXPECT_EQ(file((std::string(c.file) + ".bak").c_str()), edited);
    EXPECT_NE(
        output().find(std::string(c.file) + " was changed during the run; that file is kept as " + c.file + ".bak\n"),
        std::string::npos);
    EXPECT_TRUE(page.text("save_error").empty());
    // The program's own writes are no edits: no further copy.
    page.set(c.variable, std::string("Off"));
    EXPECT_FALSE(fs::exists(path((std::string(c.file) + ".bak.1").c_str())));
  }
}

TEST_F(SettingsModels, OnlyTheExactTextOnSwitchesOn)
{
  DataModel& cheats_page = model("cheats_model");
  DataModel& general = model("general_model");
  general.set("skip_intro", std::string("On"));
  // Only the exact text "On" switches on: "on" after "On" turns skip_intro off, and the page reads
  // "Off".
  general.set("skip_intro", std::string("on"));
  EXPECT_FALSE(general_settings::skip_intro());
  EXPECT_EQ(general.text("skip_intro"), "Off");

  cheats_page.set("slow_motion", std::string("on"));
  EXPECT_FALSE(cheats::is_on(2));
  output();

  // Setting a cheat to the state it has writes nothing and logs nothing.
  cheats_page.set("slow_motion", std::string("On"));
  fs::remove(path("cheats.cfg"));
  output();
  cheats_page.set("slow_motion", std::string("On"));
  EXPECT_FALSE(fs::exists(path("cheats.cfg")));
  EXPECT_EQ(output(), "");
}

TEST_F(SettingsModels, OpeningTheMenuRereadsGraphicsSoundAndCheatsButNotGeneral)
{
  DataModel& graphics = model("graphics_model");
  DataModel& general = model("general_model");
  DataModel& sound = model("sound_model");
  EXPECT_EQ(graphics.text("res_scale"), "0");
  EXPECT_EQ(general.text("show_fps"), "Off");
  EXPECT_EQ(sound.number("main_volume"), 100);

  // Changed while the menu was closed (the command channel, start-up).
  gfx_settings::set_option("res_scale", "2");
  general_settings::set_show_fps(true);
  general_settings::set_volume(30);
  // Marking the reopen models dirty stands for opening the menu: graphics and sound show the new
  // values (res_scale 2, volume 30), while general still reads "Off".
  dirty_reopen_models(settings());
  EXPECT_EQ(graphics.text("res_scale"), "2");
  EXPECT_EQ(sound.number("main_volume"), 30);
  EXPECT_EQ(general.text("show_fps"), "Off");
}

TEST_F(SettingsModels, AModelNameTakenAlreadyGetsNoBindings)
{
  ModelContext context;
  // The name is taken before build_models runs, so the existing graphics_model receives no
  // variables while the other pages are still created.
  ASSERT_NE(context.create("graphics_model"), nullptr);
  vesk::ui::SettingsModels fresh;
  ControlsState controls(now);
  build_models(context, fresh, controls);
  EXPECT_TRUE(context.find("graphics_model")->variables().empty());
  EXPECT_NE(context.find("sound_model"), nullptr);
  // Only one model is registered for re-reading on reopen in this setup.
  EXPECT_EQ(fresh.reopen_models.size(), 1u);
}

TEST_F(SettingsModels, AReadOnlySettingsFolderKeepsItsFilesAndReportsTheFailure)
{
  struct Write
  {
    const char* model;
    const char* variable;
    Value value;
    const char* file;
  };
  const Write writes[] = {
      {"general_model", "show_fps", std::string("On"), "general.cfg"},
      {"sound_model", "main_volume", std::int32_t{10}, "general.cfg"},
      {"graphics_model", "res_scale", std::string("4"), "graphics.cfg"},
      {"cheats_model", "perfect_balance", std::string("On"), "cheats.cfg"},
  };
  // The contents before the refused writes, compared after the read-only block to show that
  // nothing was rewritten.
  const std::string before[] = {file("general.cfg"), file("graphics.cfg"), file("cheats.cfg")};
  {
    // The inner block limits the read-only state to these writes; the successful write after it
    // relies on the folder being writable again.
    vesk::test::ReadOnlyFolder read_only(m_folder.path());
    // Where the file system still accepts writes in a read-only folder, the test cannot show a
    // failure and is skipped.
    if (!read_only.holds())
      GTEST_SKIP() << "the file system does not refuse writes here";
    output();
    for (const Write& write : writes)
    {
      SCOPED_TRACE(write.variable);
      DataModel& page = model(write.model);
      page.set(write.variable, write.value);
      // The change holds for this run; the page and the log say that the file was not written.
      EXPECT_EQ(page.text(write.variable), value_text(write.value));
      // Each file's message gives the reason.
      EXPECT_NE(page.text("save_error").find(std::string("Could not save ") + write.file + " ("), std::string::npos)
          << page.text("save_error");
      const std::string printed = output();
      EXPECT_NE(printed.find("[vesk] settings: can't write " + std::string(write.file)), std::string::npos) << printed;
    }
  }
  EXPECT_EQ(file("general.cfg"), before[0]);
  EXPECT_EQ(file("graphics.cfg"), before[1]);
  EXPECT_EQ(file("cheats.cfg"), before[2]);

  // The next write that succeeds clears the report.
  model("sound_model").set("main_volume", std::int32_t{20});
  EXPECT_EQ(model("sound_model").text("save_error"), "");
  EXPECT_EQ(model("general_model").text("save_error"), "");
}

} // namespace
} // namespace vesk::ui::test

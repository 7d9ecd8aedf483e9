// The inspector's Configuration tab saving through graphics.cfg: which settings hold a user configuration's values,
// and the file written through the host's settings.
#include "host/gfx_settings.h"
#include "host/inspector_settings.h"
#include "host/render_context.h"
#include "host/startup.h"
#include "host/ui/ui.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Config = Kiln::UserConfiguration;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace gfx = vesk::gfx;
namespace gfx_settings = vesk::gfx_settings;

class InspectorSettingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vesk::startup::reset_host();
    // Each test starts from a reset host with VESK_TEST_REFRESH removed, so a value left in the
    // environment by the shell or an earlier test is not seen by the settings code under test.
    unsetenv("VESK_TEST_REFRESH");
  }
  // The tests call set_option on the shared graphics settings, so they are reset here to keep one
  // test's values from reaching the next.
  void TearDown() override { gfx_settings::reset(); }

  // The configuration the renderer runs with for the current settings.
  static Config configOfSettings()
  {
    // Starts from a default-constructed configuration and lets apply_gfx_settings fill it from the
    // current settings, which is what a user configuration made by the host looks like.
    Config config;
    gfx::apply_gfx_settings(gfx_settings::current(), config);
    return config;
  }
};

// Every value graphics.cfg can hold comes back as the setting it came from: nothing to change, nothing lost.
TEST_F(InspectorSettingsTest, SettingsHoldTheConfigurationTheyMake)
{
  // Each row sets all five keys, so no value from the row before is left behind; the rows cover
  // every aspect and hud word, both refresh words, msaa 0, 2, 4 and 8, and res_scale 0, 1, 3 and
  // 16.
  const Pairs settings[] = {
      {{"aspect", "16:9"}, {"res_scale", "0"}, {"msaa", "4"}, {"refresh", "60"}, {"hud", "expand"}},
      {{"aspect", "21:9"}, {"res_scale", "3"}, {"msaa", "0"}, {"refresh", "original"}, {"hud", "16:9"}},
      {{"aspect", "expand"}, {"res_scale", "16"}, {"msaa", "8"}, {"refresh", "60"}, {"hud", "original"}},
      {{"aspect", "original"}, {"res_scale", "1"}, {"msaa", "2"}, {"refresh", "original"}, {"hud", "expand"}},
  };
  for (const Pairs& pairs : settings)
  {
    for (const auto& [key, value] : pairs)
    {
      ASSERT_TRUE(gfx_settings::set_option(key, value)) << key << "=" << value;
    }
    // held_settings compares the configuration with the settings: changed lists the key and value
    // pairs the file would need, and unheld describes the values the file has no way to hold.
    const gfx::HeldSettings held = gfx::held_settings(configOfSettings(), gfx_settings::current());
    // The streamed message is built only when the check fails, that is when the list is not empty,
    // so indexing its first element is in range.
    EXPECT_TRUE(held.changed.empty()) << pairs[0].second << " " << pairs[1].second << ": " << held.changed[0].first;
    EXPECT_TRUE(held.unheld.empty()) << pairs[0].second << " " << pairs[1].second << ": " << held.unheld[0];
  }
}

// One edit of the tab: changed is the exact, ordered list of pairs expected, while for unheld only
// the count is checked.
struct EditCase
{
  const char* name;
  std::function<void(Config&)> edit;
  Pairs changed;
  size_t unheld;
};

// What each edit of the tab sets in graphics.cfg, or why the file cannot hold it.
TEST_F(InspectorSettingsTest, EditsBecomeSettingsOrLastForTheRun)
{
  // Whole multipliers and the named aspects map to a file value, and the in-between ones (2.5,
  // aspect 1.5) are unheld; filtering expects neither a change nor an unheld entry, because the
  // file has no filtering row.
  const EditCase cases[] = {
      {"scale 3",
       [](Config& c) { c.resolution = Config::Resolution::Manual, c.resolutionMultiplier = 3.0; },
       {{"res_scale", "3"}},
       0},
      {"scale 2.5", [](Config& c) { c.resolution = Config::Resolution::Manual, c.resolutionMultiplier = 2.5; }, {}, 1},
      {"original resolution", [](Config& c) { c.resolution = Config::Resolution::Original; }, {{"res_scale", "1"}}, 0},
      {"MSAA 8X", [](Config& c) { c.antialiasing = Config::Antialiasing::MSAA8X; }, {{"msaa", "8"}}, 0},
      {"aspect expand", [](Config& c) { c.aspectRatio = Config::AspectRatio::Expand; }, {{"aspect", "expand"}}, 0},
      {"aspect 21:9",
       [](Config& c) { c.aspectRatio = Config::AspectRatio::Manual, c.aspectTarget = 2.3703704; },
       {{"aspect", "21:9"}},
       0},
      {"aspect 1.5", [](Config& c) { c.aspectRatio = Config::AspectRatio::Manual, c.aspectTarget = 1.5; }, {}, 1},
      {"extended GBI 16:9",
       [](Config& c) { c.extAspectRatio = Config::AspectRatio::Manual, c.extAspectTarget = 16.0 / 9.0; },
       {{"hud", "16:9"}},
       0},
      {"extended GBI original", [](Config& c) { c.extAspectRatio = Config::AspectRatio::Original; }, {}, 1},
      {"refresh original",
       [](Config& c) { c.refreshRate = Config::RefreshRate::Original; },
       {{"refresh", "original"}},
       0},
      {"refresh display", [](Config& c) { c.refreshRate = Config::RefreshRate::Display; }, {}, 1},
      {"filtering", [](Config& c) { c.filtering = Config::Filtering::Nearest; }, {}, 0},
  };
  for (const EditCase& c : cases)
  {
    // Reset before each case so the edits do not pile up, and the configuration is rebuilt from
    // the settings so the edit is its only difference from them.
    gfx_settings::reset();
    Config config = configOfSettings();
    c.edit(config);
    const gfx::HeldSettings held = gfx::held_settings(config, gfx_settings::current());
    EXPECT_EQ(held.changed, c.changed) << c.name;
    EXPECT_EQ(held.unheld.size(), c.unheld) << c.name;
  }
}

// The store writes graphics.cfg in the settings folder through the host's settings; its fields are the tab's rows.
TEST_F(InspectorSettingsTest, TheStoreWritesGraphicsCfg)
{
  vesk::test::TempFolder folder;
  // The settings folder is the temporary folder, so graphics.cfg is written there and read back
  // from the same place.
  vesk::ui::set_ui_folders(folder / "ui", folder.path());
  const Kiln::SettingsStore store = gfx::inspector_settings_store();
  EXPECT_EQ(store.fileName, "graphics.cfg");
  EXPECT_THAT(store.fields, testing::IsSupersetOf({"resolution", "antialiasing", "aspectRatio", "refreshRate"}));
  EXPECT_THAT(store.fields, testing::Not(testing::Contains("filtering")));

  Config config = configOfSettings();
  config.resolution = Config::Resolution::Manual;
  config.resolutionMultiplier = 3.0;
  config.antialiasing = Config::Antialiasing::None;
  config.aspectRatio = Config::AspectRatio::Manual;
  config.aspectTarget = 1.5;
  // save writes what the file can hold and returns a description of each value it cannot:
  // res_scale 3 and msaa 0 are written, and aspect 1.5 is the single one returned.
  const std::vector<std::string> unheld = store.save(config);
  ASSERT_EQ(unheld.size(), 1u);
  EXPECT_THAT(unheld[0], testing::HasSubstr("Aspect Ratio"));
  const std::string written = vesk::test::read_file(folder / "graphics.cfg");
  EXPECT_THAT(written, testing::HasSubstr("res_scale=3\n"));
  EXPECT_THAT(written, testing::HasSubstr("msaa=0\n"));
  EXPECT_THAT(written, testing::HasSubstr("aspect=16:9\n")) << "the value it cannot hold leaves the file's";
  // The save also updates the in-memory settings, not only the file.
  EXPECT_EQ(gfx_settings::current().res_scale, 3);
  // Cleared so later tests do not write into the temporary folder after it is removed.
  vesk::ui::set_ui_folders({}, {});
}

} // namespace

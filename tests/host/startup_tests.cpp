// Start-up rules that do not need a run: the VESK_UI switch and the draw-distance log.
#include "host/gfx/hooks/draw_distance.h"
#include "host/startup.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace
{

// One rule for both places that read VESK_UI: set and not empty decides, "1..." means yes.
TEST(Startup, UiSwitchRule)
{
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt}, {"1", true}, {"1abc", true}, {"0", false},
      {"yes", false},          {" 1", false},
  };
  for (const auto& [value, expected] : cases)
  {
    if (value)
      setenv("VESK_UI", value, 1);
    else
      unsetenv("VESK_UI");
    EXPECT_EQ(vesk::startup::ui_switch(), expected) << (value ? value : "(unset)");
  }
  unsetenv("VESK_UI");
}

TEST(Startup, DrawDistanceLogsOnceAModeFarAwayWasSet)
{
  vesk::dd::reset_state();
  struct Step
  {
    const char* mode;
    const char* out;
  };
  const Step steps[] = {
      {"original", ""},
      {"bogus", ""},
      {"far", "[vesk] draw distance: 2x (far plane x2.0)\n"},
      {"original", "[vesk] draw distance: original (far plane x1.0)\n"},
      {"full", "[vesk] draw distance: full (far plane x64.0)\n"},
  };
  for (const Step& step : steps)
  {
    testing::internal::CaptureStdout();
    vesk::dd::set_mode(step.mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), step.out) << step.mode;
  }
  EXPECT_TRUE(vesk::dd::is_full());
  EXPECT_FLOAT_EQ(vesk::dd::target(), 64.0f);
}

} // namespace

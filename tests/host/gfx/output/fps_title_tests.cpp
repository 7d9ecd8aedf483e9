// The frame-rate window title on an injected clock and a recording title setter.
#include "host/core/host_state.h"
#include "host/gfx/output/fps_title.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Titles in the order the setter received them.
std::vector<std::string> s_titles;

// Stands in for the window's title setter handed to FpsTitle; it only records the text.
void record_title(SDL_Window*, const char* title)
{
  s_titles.emplace_back(title);
}

class FpsTitleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    s_titles.clear();
    // Default options have verbose off, which the first test's empty log depends on.
    vesk::g_host_options = {};
    testing::internal::CaptureStdout();
  }
  std::string output() { return testing::internal::GetCapturedStdout(); }

  // Any non-null pointer stands for the window: only the setter sees it.
  SDL_Window* const m_window = reinterpret_cast<SDL_Window*>(&m_title);
  vesk::gfx::FpsTitle m_title{record_title};
};

// Timestamps are in nanoseconds, so 1000 * ms is one second.
constexpr std::uint64_t ms = 1'000'000;

TEST_F(FpsTitleTest, FirstCallRecordsThenRatesEveryHalfSecond)
{
  // The first call only sets the baseline: 100 frames and 50 game frames at 1.0 s.
  m_title.update(m_window, true, 1000 * ms, 100, 50);
  m_title.update(m_window, true, 1499 * ms, 130, 65);
  EXPECT_TRUE(s_titles.empty()) << "no rate before 0.5 s";
  // At 1.5 s, 30 frames over 0.5 s gives 60 FPS and 15 game frames gives 30.
  m_title.update(m_window, true, 1500 * ms, 130, 65);
  // Another 30 frames over 0.5 s sets the same text again: each rate update sets the title,
  // changed or not.
  m_title.update(m_window, true, 2000 * ms, 160, 80);
  EXPECT_EQ(s_titles, (std::vector<std::string>{"Vesk Curbline 3 (N64 xrt)  -  60 FPS  |  Game 30",
                                                "Vesk Curbline 3 (N64 xrt)  -  60 FPS  |  Game 30"}));
  EXPECT_EQ(output(), "") << "the log line needs --verbose or --control";
}

TEST_F(FpsTitleTest, OffRestoresTheBaseTitleOnceAndRestartsTheMeasurement)
{
  m_title.update(m_window, true, 1000 * ms, 0, 0);
  // 60 frames over one second gives the first rate title.
  m_title.update(m_window, true, 2000 * ms, 60, 30);
  // Turning the rate off sets the base title once; the second off call sets nothing.
  m_title.update(m_window, false, 2100 * ms, 66, 33);
  m_title.update(m_window, false, 2200 * ms, 72, 36);
  EXPECT_EQ(s_titles.size(), 2u);
  EXPECT_EQ(s_titles.back(), "Vesk Curbline 3 (N64 xrt)");
  // On again: the first call only records.
  m_title.update(m_window, true, 3000 * ms, 120, 60);
  EXPECT_EQ(s_titles.size(), 2u);
  m_title.update(m_window, true, 3500 * ms, 150, 75);
  EXPECT_EQ(s_titles.back(), "Vesk Curbline 3 (N64 xrt)  -  60 FPS  |  Game 30");
  output();
}

// A notice for the player (a save that failed) stands before the rate, with the rate shown or not, until it goes.
TEST_F(FpsTitleTest, ANoticeShowsUntilItGoes)
{
  const std::string notice =
      "The game could not be saved (vesk3_pak1.mpk: No space left on device); the last save is kept";
  // While the rate is off, a notice is set once after the base title, and the same notice is not
  // set again at 1.1 s.
  m_title.update(m_window, false, 1000 * ms, 0, 0, notice);
  m_title.update(m_window, false, 1100 * ms, 0, 0, notice);
  m_title.update(m_window, true, 1200 * ms, 0, 0, notice);
  // 30 frames over the 0.5 s since 1.2 s gives 60 FPS, shown after the notice.
  m_title.update(m_window, true, 1700 * ms, 30, 15, notice);
  // The notice going away resets the title at once, only 0.1 s after the last rate.
  m_title.update(m_window, true, 1800 * ms, 36, 18, "");
  EXPECT_EQ(s_titles, (std::vector<std::string>{"Vesk Curbline 3 (N64 xrt)  -  " + notice,
                                                "Vesk Curbline 3 (N64 xrt)  -  " + notice + "  -  60 FPS  |  Game 30",
                                                "Vesk Curbline 3 (N64 xrt)  -  60 FPS  |  Game 30"}));
}

TEST_F(FpsTitleTest, WithoutAWindowTheRateIsStillLoggedOncePerText)
{
  vesk::g_host_options.verbose = true;
  m_title.update(nullptr, true, 1000 * ms, 0, 0);
  m_title.update(nullptr, true, 1500 * ms, 30, 15);
  m_title.update(nullptr, true, 2000 * ms, 60, 30);
  // The same rate text at 2.0 s and at 3.0 s is logged once; the 3.0 s update takes 0 frames over
  // a second and logs 0 FPS.
  m_title.update(nullptr, true, 3000 * ms, 60, 30);
  m_title.update(nullptr, false, 3100 * ms, 60, 30);
  EXPECT_TRUE(s_titles.empty());
  EXPECT_EQ(output(), "[vesk] fps overlay: 60 FPS  |  Game 30\n[vesk] fps overlay: 0 FPS  |  Game 0\n");
}

} // namespace

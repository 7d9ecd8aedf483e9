// The latency probe on synthetic 320 x 240 captures: the gold cursor's position, the luminance grid, and
// both modes from the command through presses and captures to the reply, with the capture settings
// restored at every end.
#include "host/core/host_state.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "host/harness/latency_probe.h"
#include "tests/host/harness/fake_renderer.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

namespace vesk
{
namespace
{

// A BGRA picture with a padded row pitch.
struct Picture
{
  static constexpr std::uint32_t width = 320;
  static constexpr std::uint32_t height = 240;
  static constexpr std::uint32_t pitch = width * 4 + 64;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(pitch * height, 0);

  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r, std::uint8_t g,
            std::uint8_t b)
  {
    for (std::uint32_t y = y0; y < y1; ++y)
    {
      for (std::uint32_t x = x0; x < x1; ++x)
      {
        std::uint8_t* p = &bytes[y * pitch + x * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
      }
    }
  }
  latency::Capture capture(std::uint64_t present = 0) const { return {bytes.data(), width, height, pitch, present}; }
};

// A menu with the gold highlight over rows [top, top + 10).
Picture menu(std::uint32_t top)
{
  Picture picture;
  picture.fill(0, 0, Picture::width, Picture::height, 20, 20, 60);
  picture.fill(40, top, 200, top + 10, 230, 180, 40);
  return picture;
}

TEST(LatencyMeasure, CursorPositionAndLuminance)
{
  EXPECT_FLOAT_EQ(latency::measure_frame(menu(100).capture()), 105.0f / 240.0f);
  // The darker gold of the second test, and a highlight outside the band, which is not seen.
  Picture dark;
  dark.fill(40, 60, 200, 70, 150, 70, 20);
  EXPECT_FLOAT_EQ(latency::measure_frame(dark.capture()), 65.0f / 240.0f);
  EXPECT_EQ(latency::measure_frame(menu(10).capture()), -1.0f);
  // Too few gold pixels in a row, or too thin a run, is no cursor.
  Picture thin;
  thin.fill(40, 100, 42, 140, 230, 180, 40);
  EXPECT_EQ(latency::measure_frame(thin.capture()), -1.0f);
  // Of two highlights the heavier run wins; on equal weight the upper one.
  Picture two = menu(150);
  two.fill(40, 80, 200, 90, 230, 180, 40);
  EXPECT_FLOAT_EQ(latency::measure_frame(two.capture()), 85.0f / 240.0f);
  EXPECT_EQ(latency::measure_frame({nullptr, 320, 0, 0, 0}), -1.0f);

  Picture grey;
  grey.fill(0, 0, Picture::width, Picture::height, 100, 100, 100);
  const std::vector<float> grid = latency::luma_grid(grey.capture());
  ASSERT_EQ(grid.size(), 768u);
  EXPECT_NEAR(grid[0], 100.0f, 1e-3f);
  EXPECT_NEAR(grid[767], 100.0f, 1e-3f);
  grey.fill(310, 230, 320, 240, 200, 200, 200);
  EXPECT_NEAR(latency::grid_distance(latency::luma_grid(grey.capture()), grid), 100.0f, 1e-3f);
  EXPECT_EQ(latency::grid_distance({}, grid), 0.0f);
}

class Latency : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_host_core();
    reset_harness();
    ctl::HostServices services;
    services.parse_buttons = [](const std::string& text, float&, float&) -> std::uint16_t {
      return text == "A" ? 0x8000 : text == "DOWN" ? 0x0400 : 0;
    };
    ctl::set_host_services(services);
  }
  void TearDown() override
  {
    ctl::set_host_services({});
    reset_harness();
    reset_host_core();
  }
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    return testing::internal::GetCapturedStdout();
  }
  // Captures until the probe replies; the reply (empty when none came within limit captures).
  std::string feed(const Picture& picture, int limit)
  {
    testing::internal::CaptureStdout();
    for (int i = 0; i < limit; ++i)
    {
      EXPECT_TRUE(latency::on_capture(picture.capture(++m_present)));
      const std::string out = testing::internal::GetCapturedStdout();
      if (!out.empty())
        return out;
      testing::internal::CaptureStdout();
    }
    return testing::internal::GetCapturedStdout();
  }
  std::uint16_t poll()
  {
    std::uint16_t buttons = 0;
    latency::on_input_poll(buttons);
    return buttons;
  }

  test::FakeRenderer m_renderer;
  std::uint64_t m_present = 100;
};

TEST_F(Latency, CursorModeMeasuresUntilTheHighlightMoves)
{
  const std::string usage = "[ctl] err latency usage: latency BUTTONS [HOLD [THRESHOLD]] (after the renderer is up)\n";
  EXPECT_EQ(command("latency DOWN"), usage) << "no renderer yet";
  latency::set_view(&m_renderer);
  EXPECT_EQ(command("latency"), usage);
  EXPECT_EQ(command("latency DOWN long"), "[ctl] err latency long: not a count\n");
  EXPECT_EQ(command("latency_image A 3 high"), "[ctl] err latency_image high: not a number\n");
  EXPECT_FALSE(latency::on_capture(menu(100).capture())) << "idle: the capture is the renderer's";

  EXPECT_EQ(command("latency DOWN"), "");
  EXPECT_EQ(m_renderer.capture.interval, 1u);
  EXPECT_EQ(m_renderer.capture.width, 320u);
  EXPECT_EQ(m_renderer.capture.height, 240u);
  EXPECT_EQ(command("latency_image A"), "[ctl] err latency already running\n");
  EXPECT_EQ(poll(), 0) << "no press during the baseline";

  // The cursor moves during the baseline: the last baseline position counts.
  EXPECT_EQ(feed(menu(90), 5), "");
  EXPECT_EQ(feed(menu(100), 1), "");
  // Captures before the first press poll only refresh the position.
  EXPECT_EQ(feed(menu(100), 3), "");
  m_renderer.composited.store(m_present);
  EXPECT_EQ(poll(), 0x0400);
  EXPECT_EQ(poll(), 0x0400);
  EXPECT_EQ(feed(menu(100), 4), "");
  EXPECT_EQ(poll(), 0x0400);
  EXPECT_EQ(poll(), 0) << "three polls by default";
  const std::string reply = feed(menu(140), 1);
  EXPECT_TRUE(std::regex_match(reply, std::regex("\\[ctl\\] ok latency ms=[0-9.]+ presents=6 frames=0 mode=cursor "
                                                 "from=0\\.438 to=0\\.604\n")))
      << reply;
  EXPECT_EQ(m_renderer.capture.interval, 7u) << "the capture settings are restored";
  EXPECT_EQ(m_renderer.capture.width, 640u);
  EXPECT_FALSE(latency::on_capture(menu(140).capture()));
}

TEST_F(Latency, CursorModeEnds)
{
  latency::set_view(&m_renderer);
  // No cursor in 127 captures.
  command("latency DOWN");
  Picture blank;
  EXPECT_EQ(feed(blank, 126), "");
  EXPECT_EQ(feed(blank, 1), "[ctl] err latency no menu cursor (gold highlight) on screen\n");
  EXPECT_EQ(m_renderer.capture.interval, 7u);

  // A cursor that never moves: 240 captures after the press.
  command("latency DOWN 0");
  EXPECT_EQ(feed(menu(100), 6), "");
  EXPECT_EQ(poll(), 0x0400);
  EXPECT_EQ(poll(), 0) << "HOLD 0 holds one poll";
  EXPECT_EQ(feed(menu(100), 239), "");
  EXPECT_TRUE(std::regex_match(
      feed(menu(100), 1), std::regex("\\[ctl\\] err latency cursor did not move within [0-9]+ ms \\(at 0\\.438\\)\n")));
}

TEST_F(Latency, ImageModeComparesTheGridWithTheBaseline)
{
  latency::set_view(&m_renderer);
  Picture still;
  still.fill(0, 0, Picture::width, Picture::height, 50, 50, 50);
  EXPECT_EQ(command("latency_image A 1"), "");
  EXPECT_EQ(feed(still, 6), "");
  EXPECT_EQ(poll(), 0x8000);
  EXPECT_EQ(poll(), 0);
  // A button that changes nothing: 240 captures, then the error with the threshold of at least 12.
  EXPECT_EQ(feed(still, 239), "");
  EXPECT_TRUE(std::regex_match(
      feed(still, 1),
      std::regex("\\[ctl\\] err latency no change within [0-9]+ ms \\(noise 0\\.0, threshold 12\\.0\\)\n")));

  // Noise between baseline grids raises the threshold to three times the noise.
  EXPECT_EQ(command("latency_image A 3 5"), "");
  Picture noisy = still;
  noisy.fill(0, 0, 20, 20, 54, 54, 54);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(feed(still, 1), "");
    EXPECT_EQ(feed(noisy, 1), "");
  }
  poll();
  Picture small = noisy;
  small.fill(100, 100, 120, 120, 60, 60, 60);
  EXPECT_EQ(feed(small, 1), "") << "a change of 10 is below 3 x the noise of 4";
  Picture changed = noisy;
  changed.fill(100, 100, 120, 120, 200, 200, 200);
  const std::string reply = feed(changed, 1);
  EXPECT_TRUE(std::regex_match(reply, std::regex("\\[ctl\\] ok latency ms=[0-9.]+ presents=[0-9]+ frames=0 "
                                                 "dist=150\\.0 noise=4\\.0 threshold=12\\.0\n")))
      << reply;
}

} // namespace
} // namespace vesk

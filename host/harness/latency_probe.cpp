/*
 * Measures how long pressed buttons take to show on screen. ctl_latency arms the probe, reduces
 * capture settings and enters the baseline state. Each captured frame then goes through
 * on_capture: cursor mode follows the gold highlight's height, image mode compares coarse luma
 * grids. Once the baseline is done, on_input_poll holds the buttons for hold_polls polls and
 * timestamps the first one. The first capture that shows a change, or the timeout, restores
 * capture settings and posts the reply. All probe state is guarded by s_probe.mutex.
 */
#include "host/harness/latency_probe.h"

#include "common/platform.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/harness/application_view.h"
#include "host/harness/command_channel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace vesk::latency
{
namespace
{

enum class State
{
  idle,
  baseline,
  press,
  released,
};

constexpr int s_grid_rows = 24;
constexpr int s_grid_columns = 32;

struct Probe
{
  std::mutex mutex;
  State state = State::idle;
  bool cursor_mode = true;
  std::uint16_t buttons = 0;
  // Polls during which the buttons are held; ctl_latency stores at least 1.
  std::int32_t hold_polls = 3;
  float threshold = 12.0f;
  // Height of the highlight as a fraction of the frame height; -1 while unknown.
  float cursor = -1.0f;
  // Image mode: the largest distance between consecutive baseline grids, used to raise the change
  // threshold.
  float noise = 0.0f;
  std::vector<float> baseline;
  // Captures left in the baseline state.
  std::int32_t baseline_countdown = 6;
  // Captures left after the press before the probe gives up.
  std::int32_t timeout_countdown = 240;
  std::int32_t poll_count = 0;
  // Set at the first held poll; until then, captures keep refreshing the cursor or the reference
  // grid.
  bool started = false;
  std::uint64_t start_ns = 0;
  std::uint64_t frames_at_start = 0;
  std::uint64_t composited_at_start = 0;
  ctl::RendererView::CaptureSettings saved;
};

Probe s_probe;
// Atomic, so set_view, reset and readers need no probe lock.
std::atomic<ctl::RendererView*> s_application{nullptr};
ctl::ApplicationView s_application_view;

// Probe mutex held: the present queue's capture settings as they were before the probe.
void restore_capture()
{
  if (ctl::RendererView* application = s_application.load())
    application->set_capture_settings(s_probe.saved);
}

// poll_count 0 makes the next on_input_poll record the start time and counters.
void start_press()
{
  s_probe.state = State::press;
  s_probe.poll_count = 0;
  s_probe.started = false;
}

std::string format(const char* fmt, auto... values)
{
  char text[256];
  std::snprintf(text, sizeof(text), fmt, values...);
  return text;
}

double ms_since_start()
{
  return static_cast<double>(platform::monotonic_ns() - s_probe.start_ns) / 1e6;
}

// Counts the capture's own present: composited_at_start 100 and capture.present 102 give 3.
unsigned long long presents(const Capture& capture)
{
  return static_cast<unsigned long long>(capture.present - s_probe.composited_at_start + 1);
}

unsigned long long frames()
{
  return static_cast<unsigned long long>(g_run_counters.game_frames.load() - s_probe.frames_at_start);
}

// Probe mutex held; the reply to send, empty while the probe goes on.
std::string cursor_capture(const Capture& capture)
{
  // Before the press starts, each valid measurement updates cursor, so the reference is the last
  // position seen before the press.
  const float position = measure_frame(capture);
  if ((s_probe.state == State::press || s_probe.state == State::released) && s_probe.started)
  {
    const bool moved = position >= 0.0f && std::fabs(position - s_probe.cursor) > 0.03f;
    // A move must exceed 3% of the frame height. Without a move, the 240th capture ends the probe
    // with the timeout error.
    if (!moved && s_probe.timeout_countdown-- > 1)
      return {};
    const double ms = ms_since_start();
    s_probe.state = State::idle;
    restore_capture();
    if (moved)
      return format("ok latency ms=%.1f presents=%llu frames=%llu mode=cursor from=%.3f to=%.3f", ms, presents(capture),
                    frames(), static_cast<double>(s_probe.cursor), static_cast<double>(position));
    return format("err latency cursor did not move within %.0f ms (at %.3f)", ms, static_cast<double>(s_probe.cursor));
  }
  if (position >= 0.0f)
    s_probe.cursor = position;
  if (s_probe.state != State::baseline)
    return {};
  // The press starts at the first capture with countdown 1 or below once a cursor is known.
  // Without a cursor, the 127th baseline capture (countdown -120) gives up.
  const std::int32_t before = s_probe.baseline_countdown--;
  if (before <= 1 && s_probe.cursor >= 0.0f)
    start_press();
  else if (before < -119)
  {
    s_probe.state = State::idle;
    restore_capture();
    return "err latency no menu cursor (gold highlight) on screen";
  }
  return {};
}

// Probe mutex held. The baseline takes 6 captures: noise is the largest distance over their 5
// consecutive pairs. Until the press starts, each capture replaces the reference grid. The
// threshold is the larger of 3·noise and the given threshold, e.g. noise 5 gives 15 over 12.
// Without a change, the probe gives up on the 240th capture.
std::string image_capture(const Capture& capture)
{
  std::vector<float> grid = luma_grid(capture);
  if (s_probe.state == State::baseline)
  {
    if (!s_probe.baseline.empty())
      s_probe.noise = std::max(s_probe.noise, grid_distance(grid, s_probe.baseline));
    s_probe.baseline = std::move(grid);
    if (s_probe.baseline_countdown-- < 2)
      start_press();
    return {};
  }
  if (!s_probe.started)
  {
    s_probe.baseline = std::move(grid);
    return {};
  }
  const float distance = grid_distance(grid, s_probe.baseline);
  const float threshold = std::max(3.0f * s_probe.noise, s_probe.threshold);
  const bool changed = distance > threshold;
  if (!changed && s_probe.timeout_countdown-- > 1)
    return {};
  const double ms = ms_since_start();
  s_probe.state = State::idle;
  restore_capture();
  if (changed)
    return format("ok latency ms=%.1f presents=%llu frames=%llu dist=%.1f noise=%.1f threshold=%.1f", ms,
                  presents(capture), frames(), static_cast<double>(distance), static_cast<double>(s_probe.noise),
                  static_cast<double>(threshold));
  return format("err latency no change within %.0f ms (noise %.1f, threshold %.1f)", ms,
                static_cast<double>(s_probe.noise), static_cast<double>(threshold));
}

// 4 bytes per pixel in BGRA order; row_pitch is bytes per row.
const std::uint8_t* pixel(const Capture& capture, std::uint32_t x, std::uint32_t y)
{
  return capture.pixels + static_cast<std::size_t>(y) * capture.row_pitch + static_cast<std::size_t>(x) * 4;
}

// Accepts two BGRA ranges as the highlight colour.
bool is_gold(const std::uint8_t* bgra)
{
  const int blue = bgra[0];
  const int green = bgra[1];
  const int red = bgra[2];
  return (red >= 171 && green >= 111 && blue <= 119 && red - blue > 80) ||
         (blue < 40 && red > 140 && green > 45 && green < 100);
}

} // namespace

// Wraps the renderer in the probe's own application view; null clears the view.
void set_application(Kiln::Renderer* renderer)
{
  s_application_view.set(renderer);
  set_view(renderer ? &s_application_view : nullptr);
}

void set_view(ctl::RendererView* view)
{
  s_application.store(view);
}

// "latency" selects cursor mode and "latency_image" image mode; HOLD and THRESHOLD default to 3
// and 12. A failed number read returns true without arming. Without a parse_buttons service, no
// buttons are pressed. The busy check runs under the probe lock, so only one probe can be armed.
// The present queue's settings are saved before being replaced, and restore_capture later puts
// them back.
bool ctl_latency(const std::string& word, std::istream& args)
{
  if (word != "latency" && word != "latency_image")
    return false;
  const std::string text = ctl::read_word(args);
  std::int32_t hold = 3;
  float threshold = 12.0f;
  if (!ctl::read_number(args, word, hold) || !ctl::read_number(args, word, threshold))
    return true;
  ctl::RendererView* application = s_application.load();
  if (!application || text.empty())
  {
    ctl::reply("err latency usage: latency BUTTONS [HOLD [THRESHOLD]] (after the renderer is up)");
    return true;
  }
  float stick_x = 0.0f;
  float stick_y = 0.0f;
  const auto parse = ctl::host_services().parse_buttons;
  const std::uint16_t buttons = parse ? parse(text, stick_x, stick_y) : 0;
  std::lock_guard lock(s_probe.mutex);
  if (s_probe.state != State::idle)
  {
    ctl::reply("err latency already running");
    return true;
  }
  s_probe.cursor_mode = word == "latency";
  s_probe.cursor = -1.0f;
  s_probe.buttons = buttons;
  s_probe.hold_polls = hold >= 2 ? hold : 1;
  s_probe.threshold = threshold;
  s_probe.noise = 0.0f;
  s_probe.baseline.clear();
  s_probe.baseline_countdown = 6;
  s_probe.timeout_countdown = 240;
  s_probe.saved = application->capture_settings();
  application->set_capture_settings({1, 320, 240});
  s_probe.state = State::baseline;
  return true;
}

// For hold_polls polls the probe's buttons are ORed into the game's, e.g. HOLD 3 presses on polls
// 0, 1 and 2. After the last held poll the state becomes released, so later polls are left alone
// while captures still look for the change.
void on_input_poll(std::uint16_t& buttons)
{
  std::lock_guard lock(s_probe.mutex);
  if (s_probe.state != State::press)
    return;
  if (s_probe.poll_count == 0)
  {
    s_probe.start_ns = platform::monotonic_ns();
    s_probe.frames_at_start = g_run_counters.game_frames.load();
    ctl::RendererView* application = s_application.load();
    s_probe.composited_at_start = application ? application->composited_frames() : 0;
    s_probe.started = true;
  }
  if (s_probe.poll_count < s_probe.hold_polls)
    buttons |= s_probe.buttons;
  if (++s_probe.poll_count == s_probe.hold_polls)
    s_probe.state = State::released;
}

// Returns false only while idle. The reply is posted after the lock is released.
bool on_capture(const Capture& capture)
{
  std::string reply;
  {
    std::lock_guard lock(s_probe.mutex);
    if (s_probe.state == State::idle)
      return false;
    reply = s_probe.cursor_mode ? cursor_capture(capture) : image_capture(capture);
  }
  if (!reply.empty())
    ctl::post_reply(reply);
  return true;
}

// Scans rows from 20% to 80% of the height, over columns from 5% to 75% of the width. It counts
// gold pixels in each row and joins rows whose count exceeds least (4 at 640 wide) into runs. The
// heaviest run wins and must weigh at least 40·width/640. Its centre is returned as a fraction of
// the height: at height 240, top is 48, and a run over rows 10–19 gives (10+20)/2+48 = 63, so
// 0.2625. The result is -1 when there is no run, no pixels or no rows.
float measure_frame(const Capture& capture)
{
  const std::uint32_t width = capture.width;
  const std::uint32_t height = capture.height;
  const std::uint32_t top = height * 20 / 100;
  const std::uint32_t bottom = height * 80 / 100;
  const std::uint32_t left = width * 5 / 100;
  const std::uint32_t right = width * 75 / 100;
  if (top >= bottom || !capture.pixels)
    return -1.0f;
  const std::uint32_t least = 3 * width / 640 + 1;
  std::uint32_t best_first = 0;
  std::uint32_t best_after = 0;
  std::uint64_t best_weight = 0;
  std::uint32_t run_first = 0;
  std::uint64_t run_weight = 0;
  for (std::uint32_t row = 0; row <= bottom - top; ++row)
  {
    std::uint32_t count = 0;
    // The extra pass at row == bottom-top counts 0 pixels, which closes a run that reaches the
    // bottom.
    if (row < bottom - top)
    {
      for (std::uint32_t x = left; x < right; ++x)
        count += is_gold(pixel(capture, x, top + row)) ? 1 : 0;
    }
    if (count > least)
    {
      if (run_weight == 0)
        run_first = row;
      run_weight += count;
      continue;
    }
    if (run_weight > best_weight)
    {
      best_weight = run_weight;
      best_first = run_first;
      best_after = row;
    }
    run_weight = 0;
  }
  if (best_weight == 0 || best_weight < 40 * width / 640)
    return -1.0f;
  const float centre = static_cast<float>(best_first + best_after) * 0.5f + static_cast<float>(top);
  return centre / static_cast<float>(height);
}

// Samples every second pixel in both directions and averages the Rec. 601 luma (red p[2], green
// p[1], blue p[0]) into a 24×32 grid. Each cell comes from the pixel's proportional position.
// Cells with no samples, or any frame without pixels, read 0.
std::vector<float> luma_grid(const Capture& capture)
{
  std::vector<float> sums(s_grid_rows * s_grid_columns, 0.0f);
  std::vector<std::uint32_t> counts(sums.size(), 0);
  if (capture.pixels)
  {
    for (std::uint32_t y = 0; y < capture.height; y += 2)
    {
      for (std::uint32_t x = 0; x < capture.width; x += 2)
      {
        const std::uint8_t* p = pixel(capture, x, y);
        const std::size_t cell = static_cast<std::size_t>(y * s_grid_rows / capture.height) * s_grid_columns +
                                 static_cast<std::size_t>(s_grid_columns * x / capture.width);
        sums[cell] +=
            static_cast<float>(p[2]) * 0.299f + (static_cast<float>(p[0]) * 0.114f + static_cast<float>(p[1]) * 0.587f);
        ++counts[cell];
      }
    }
  }
  for (std::size_t i = 0; i < sums.size(); ++i)
    sums[i] = counts[i] == 0 ? 0.0f : sums[i] / static_cast<float>(counts[i]);
  return sums;
}

// The largest per-cell absolute difference; 0 when either grid is empty.
float grid_distance(const std::vector<float>& grid, const std::vector<float>& baseline)
{
  if (grid.empty() || baseline.empty())
    return 0.0f;
  float distance = 0.0f;
  for (std::size_t i = 0; i < std::min(grid.size(), baseline.size()); ++i)
    distance = std::max(distance, std::fabs(grid[i] - baseline[i]));
  return distance;
}

// Idles the probe without restoring capture settings and forgets the application view.
void reset()
{
  std::lock_guard lock(s_probe.mutex);
  s_probe.state = State::idle;
  s_application.store(nullptr);
}

} // namespace vesk::latency

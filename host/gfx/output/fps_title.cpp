/*
 * Builds the window title from a fixed base, an optional notice and a measured rate, and sets it
 * only when one of those changed. Each window of at least half a second turns the growth of the
 * presented and game-frame counters into per-second rates, then restarts from the current counts.
 * Turning show off clears the rate and stops the measurement, so the next shown call only starts a
 * new window. update_fps_title feeds one lazily built FpsTitle from the settings, the monotonic
 * clock and the run counters.
 */
#include "host/gfx/output/fps_title.h"

#include "common/platform.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"

#include <SDL.h>
#include <cstdio>

namespace vesk::gfx
{
namespace
{

constexpr const char* s_base_title = "Vesk Curbline 3 (N64 xrt)";
constexpr std::uint64_t s_period_ns = 500'000'000;

} // namespace

void FpsTitle::update(SDL_Window* window, bool show, std::uint64_t now_ns, std::uint64_t presented,
                      std::uint64_t game_frames, const std::string& notice)
{
  // A changed notice alone is reason to rewrite the title, even when there is no new rate.
  bool changed = notice != m_notice;
  m_notice = notice;
  if (!show)
  {
    changed = changed || !m_rate.empty();
    m_rate.clear();
    // Zero marks no running window, so showing again first records a fresh start instead of
    // averaging over the hidden time.
    m_start_ns = 0;
  }
  else if (m_start_ns == 0)
  {
    m_start_ns = now_ns;
    m_start_presented = presented;
    m_start_game = game_frames;
  }
  else if (now_ns - m_start_ns >= s_period_ns)
  {
    // Example: 600 ms after the start, with 36 more frames presented and 18 more game frames, the
    // text reads "60 FPS  |  Game 30".
    const double seconds = static_cast<double>(now_ns - m_start_ns) / 1e9;
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f FPS  |  Game %.0f",
                  static_cast<double>(presented - m_start_presented) / seconds,
                  static_cast<double>(game_frames - m_start_game) / seconds);
    // The next window starts at this call's counts, so each rate covers only its own interval.
    m_start_ns = now_ns;
    m_start_presented = presented;
    m_start_game = game_frames;
    m_rate = text;
    changed = true;
    // The log line appears only when the text differs from the last one, while the title is still
    // rewritten every window.
    if (m_last_text != text)
    {
      m_last_text = text;
      if (g_host_options.verbose || g_host_options.control)
        std::printf("[vesk] fps overlay: %s\n", text);
      std::fflush(stdout);
    }
  }
  // With a null window the state still advances, but nothing is set.
  if (!changed || window == nullptr)
    return;
  std::string title = s_base_title;
  // The parts follow the base in notice-then-rate order, each after a separator, and empty parts
  // are skipped.
  for (const std::string* part : {&m_notice, &m_rate})
  {
    if (!part->empty())
      title += "  -  " + *part;
  }
  m_set_title(window, title.c_str());
}

void update_fps_title(SDL_Window* window, const std::string& notice)
{
  // Built on the first call, with SDL's title setter; tests construct FpsTitle with their own
  // setter instead.
  static FpsTitle s_title(SDL_SetWindowTitle);
  s_title.update(window, general_settings::show_fps(), platform::monotonic_ns(), g_run_counters.presented.load(),
                 g_run_counters.game_frames.load(), notice);
}

} // namespace vesk::gfx

// Presented frames and new game frames per second in the window title while show_fps is on, after a notice for the
// player when there is one (a save that failed).
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace vesk::gfx
{

// Once per main-loop iteration (main thread); the window may be null, the notice empty.
void update_fps_title(SDL_Window* window, const std::string& notice);

// The title's measurement with its inputs passed in: the clock, the two counters and the title setter are
// seams for tests.
class FpsTitle
{
public:
  using SetTitle = void (*)(SDL_Window* window, const char* title);

  explicit FpsTitle(SetTitle set_title) : m_set_title(set_title) {}

  void update(SDL_Window* window, bool show, std::uint64_t now_ns, std::uint64_t presented, std::uint64_t game_frames,
              const std::string& notice = {});

private:
  SetTitle m_set_title;
  std::uint64_t m_start_ns = 0; // 0: no measurement running
  std::uint64_t m_start_presented = 0;
  std::uint64_t m_start_game = 0;
  std::string m_rate; // empty: no rate shown
  std::string m_notice;
  std::string m_last_text;
};

} // namespace vesk::gfx

// The settings menu's state that other threads see: the open flag and the hint times (atomics), the requests of
// the "ui" command, the texts it reads back, and the queue of input events the main thread hands the menu while it
// is open (taken a frame's worth at a time, easel::ImGuiInputQueue). The menu overlay's rule for the main thread's
// events lives here too.
#pragma once

#include "easel/imgui/ImGuiInputQueue.h"

#include <SDL_events.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ui
{

struct SharedState
{
  std::atomic<bool> open_flag{false};
  std::atomic<bool> capture_active{false};
  std::atomic<bool> hint_scheduled{false};
  std::atomic<bool> hint_shown{false};
  std::atomic<bool> overlay_shown{false};
  std::atomic<std::int64_t> hint_show_ns{0};
  std::atomic<std::int64_t> hint_hide_ns{0};
  std::atomic<std::int32_t> active_tab{0};
  std::atomic<std::int32_t> pending_tab{-1};
  std::atomic<std::uint64_t> frames{0}; // frames the menu has run (drawn or not)

  // A click by element id: the "ui" command leaves the id, and the menu answers it through click_reply once it has
  // pressed and released the control (or found that it cannot), however long its frames take.
  enum class ClickLookup
  {
    None,
    Pending,
    Applied,
    Missing,
    NotOpen,
  };
  std::mutex click_mutex;
  std::string pending_click_id; // taken by the menu's next frame
  std::string click_id;         // the click being answered
  ClickLookup click_lookup = ClickLookup::None;
  void (*click_reply)(std::string_view text) = nullptr;

  std::mutex state_mutex;
  std::string focus_id;
  std::string capture_text;
  std::string marked_text;
  std::string bind_status_copy;

  easel::ImGuiInputQueue events;
};

SharedState& shared();
// Back to the process-start state (tests).
void reset_shared();

// Main thread, the menu overlay's events: every polled event except the Alt+Enter that toggles fullscreen; true when
// the menu took it (toggles, closes, or queues it while open) and nothing after it must see it.
bool offer_menu_event(const SDL_Event& event);
bool menu_open();
// True while the menu is open, the hint shows, or the hint's window is current (the bridge keeps presenting).
bool overlay_active();
// Stores false in the open flag (the "close_menu" button).
void close_menu();
std::int64_t now_ns();
// A mouse motion to (x, y) window points, then a left press and its release there, through SDL's event queue.
void push_click(int x, int y);

// Present thread: the outcome of the click the "ui" command left, answered through click_reply.
void answer_click(SharedState::ClickLookup outcome);

// Replaces events with those of the menu's next frame (present thread).
void take_events(std::vector<SDL_Event>& events);

} // namespace vesk::ui

// The menu on the present thread: its ImGui context and fonts, its models and pages (all of the menu's state lives
// in this one object), the routing of the events the main thread queued (focus movement by arrows and Tab, tab
// stepping, activation, key repeat, the left stick), the requests of the "ui" command, the hint's visibility, and
// one frame's layout copied out for the renderer. No GPU work: the draw hook records the copy with the ImGui
// renderer.
#pragma once

#include "easel/imgui/ImGuiRenderer.h"
#include "host/ui/menu_pages.h"
#include "host/ui/page_models.h"
#include "host/ui/widget_registry.h"

#include <SDL_events.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ImGuiContext;

namespace vesk::ui
{

inline constexpr std::int64_t hint_show_after_ns = 3'000'000'000;
inline constexpr std::int64_t hint_hide_after_ns = 15'000'000'000;
inline constexpr std::int64_t key_repeat_delay_ns = 500'000'000;
inline constexpr std::int64_t key_repeat_interval_ns = 50'000'000;
// How long a notice shows over the game after it is raised, in game frames (some seconds).
inline constexpr std::uint64_t notice_shown_frames = 300;

// A notice to show over the game while the menu is closed (a failed save): a new count raises it again, and an empty
// text ends it; game_frame is the game's frame count as it is read.
struct Notice
{
  std::uint64_t count = 0;
  std::string text;
  std::uint64_t game_frame = 0;
};
using NoticeSource = std::function<Notice()>;

struct HintTimes
{
  std::int64_t show_at = 0;
  std::int64_t hide_at = 0;
};

// The hint's schedule: with `switch_value` (VESK_MENU_HINT, null when unset) beginning with "1" always; otherwise
// only without the "ui-hint-shown" marker in the settings folder, which is written ("1\n") when the switch is unset.
// No schedule: both times 0.
HintTimes schedule_hint(const std::filesystem::path& settings_folder, const char* switch_value, std::int64_t now);

// Window sizes the draw hook reads from SDL: in points (mouse coordinates) and in pixels.
struct WindowSizes
{
  int points_w = 0;
  int points_h = 0;
  int pixels_w = 0;
  int pixels_h = 0;
};

class MenuController
{
public:
  using Clock = std::int64_t (*)();

  // Null picks now_ns.
  explicit MenuController(Clock clock = nullptr);
  ~MenuController();
  MenuController(const MenuController&) = delete;
  MenuController& operator=(const MenuController&) = delete;

  // Loads the faces from the UI folder ("[vesk-ui] font missing: %s" for each one that does not load; ImGui's own
  // font when none does) and builds the atlas.
  void load_fonts(const std::filesystem::path& ui_folder);
  // The atlas as RGBA8 pixels; the draw side uploads it and hands back its texture handle.
  void font_pixels(const unsigned char*& pixels, int& width, int& height);
  void set_font_texture(std::uint64_t handle);
  void set_hint(const HintTimes& times);
  // Read every frame; the notice shows for notice_shown_frames game frames from the frame that sees its count
  // change.
  void set_notice_source(NoticeSource source) { m_notice_source = std::move(source); }
  // Builds the settings models and connects them to the pages (the init hook, once the settings are loaded).
  void connect_models();

  // One presented frame at a framebuffer of width x height: takes the queued events and the "ui" requests,
  // publishes the open state, focus and tab, and lays out the menu, or the hint and the notice. True when `out` holds
  // something to draw; nothing is laid out while the menu is closed and neither the hint nor a notice is visible.
  bool frame(int width, int height, const WindowSizes& window, easel::ImGuiDrawCopy& out);

  // The pages' bindings; tests plug in their own binder and listener instead of the models.
  MenuPages& pages() { return m_pages; }
  void set_listener(MenuListener listener) { m_listener = std::move(listener); }
  MenuModels& models() { return m_models; }

  // What tests look at.
  const WidgetRegistry& registry() const { return m_registry; }
  ImGuiContext* context() const { return m_context; }
  const std::string& focus() const { return m_requests.focus; }
  int active_tab() const { return m_active_tab; }
  int held_key() const { return m_held_key; }

private:
  void route(const SDL_Event& event, float scale_x, float scale_y, const WindowSizes& window, int width, int height);
  // VESK_MENU_DEBUG: what lies under the pointer and under the press.
  void print_mouse_down(const SDL_Event& event, float scale_x, float scale_y, const WindowSizes& window, int width,
                        int height) const;
  void nav_press(int button);
  void nav_release(int button);
  void nav_key(int keycode);
  void move_focus_to(const std::string& id);
  bool activate_focused();
  void switch_tab(int index);
  void step_tab(int delta);
  void stick(int axis_value, int& direction, int negative_button, int positive_button);
  void release_held_key();
  void take_click_request();
  void feed_click();
  void click_after_layout(const WindowSizes& window);
  // Lays the menu out, the hint and the notice as asked, keeps the draw data in out (when not null) and takes what
  // the layout asked for (a tab clicked, the close button); every request is then done.
  void layout(int width, int height, bool open, bool hint, bool notice, easel::ImGuiDrawCopy* out);
  // Lays out the open menu when a step, an activation or a tab switch waits for a layout.
  void lay_out_what_acted(int width, int height);
  // Hands the frame's events on in order (to the listener first).
  void route_events(int width, int height, const WindowSizes& window);
  // Routes everything still queued, a frame's worth at a time, each laid out (the menu has closed).
  void take_events_before_close(int width, int height, const WindowSizes& window);
  // Takes a new notice from the source; true while one is to show.
  bool notice_visible();

  // A click by id: looked up after a layout and scrolled into view, then the pointer moves to the control, presses
  // and releases it, each in a frame of its own; the "ui" command is answered after the frame that took the release.
  enum class ClickStage
  {
    Lookup,
    Move,
    Press,
    Release,
    Applied,
  };

  Clock m_clock;
  ImGuiContext* m_context = nullptr;
  MenuModels m_models;
  MenuPages m_pages;
  MenuListener m_listener;
  std::string m_click_id;
  ClickStage m_click_stage = ClickStage::Lookup;
  int m_click_frames = 0;
  float m_click_x = 0.0f;
  float m_click_y = 0.0f;
  WidgetRegistry m_registry;
  FrameRequests m_requests;
  // The events of the frame being built.
  std::vector<SDL_Event> m_events;
  bool m_last_open = false;
  int m_active_tab = 0;
  int m_laid_out_tab = 0; // the tab the last layout showed
  int m_held_key = 0;
  std::int64_t m_repeat_at = 0;
  int m_stick_x = 0;
  int m_stick_y = 0;
  HintTimes m_hint;
  NoticeSource m_notice_source;
  Notice m_notice;
  std::uint64_t m_notice_until = 0; // the game frame the notice ends at
  float m_ratio = 0.0f;
  float m_mouse_x = 0.0f;
  float m_mouse_y = 0.0f;
};

} // namespace vesk::ui

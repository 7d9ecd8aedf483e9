// The menu's pages as tables of rows, and the builder that lays a page out with Dear ImGui and records every
// focusable control in the widget registry. Each tab's page reads like the document it stands for: rows of
// (id, label, model variable, control kind, choices with a one-line note each).
//
// Plugging models in (before the renderer calls the init hook, through the menu's MenuPages):
//   set_row_binder(binder)      binder(model, variable) returns the row's getter and setter; an empty
//                               RowBinding leaves the row shown but disabled. Bindings are resolved by bind(),
//                               in table order; getters run every frame on the present thread.
//   set_page_extension(tab, f)  f(builder) runs inside the tab's page after its table rows, each frame, to lay
//                               out rows that are not in a table (the controls page's binding rows); it uses
//                               PageBuilder's row, button, text and table helpers.
//   set_page_status(tab, f)     f() gives the tab's status line each frame: shown above the help line, in view
//                               however far the page is scrolled (a failed save, the controls' status).
// Values are texts as the models give them: "On"/"Off" for toggles, a choice's value for selects, a decimal
// number for sliders.
#pragma once

#include "host/ui/widget_registry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;

namespace vesk::ui
{

enum class ControlKind
{
  Toggle,
  Select,
  Slider,
  Button,
};

struct Choice
{
  const char* value;
  const char* label;
  const char* note = ""; // one line under the row while the choice is current; empty when the label says it
  bool choosable = true; // false: shown when the setting reads it, skipped when stepping ("custom")
};

struct RowDef
{
  const char* id = "";       // element id of the row's control
  const char* label = "";    // shown when label_variable is not bound
  const char* model = "";    // "general_model", "graphics_model", ...
  const char* variable = ""; // the model variable the control shows and changes
  ControlKind kind = ControlKind::Button;
  std::vector<Choice> choices; // selects
  int min = 0;                 // sliders
  int max = 100;
  int step = 1;
  const char* label_variable = ""; // optional: a read-only text variable that gives the label
  const char* note_variable = "";  // optional: a read-only text shown under the row
  // optional: a read-only variable with the value later runs get, for a row the command line may set for this run:
  // a press (a toggle's flip, a slider's step) starts from it rather than from the value shown.
  const char* saved_variable = "";
  // optional, selects: a read-only text that, when not empty, a select shows instead of its choice's label and note
  // (the value is not what the system can do: what it does instead).
  const char* shown_variable = "";
};

struct RowBinding
{
  // The text stays valid until the next read of the same binding.
  std::function<const std::string&()> get;
  std::function<void(const std::string&)> set; // empty: read-only
  explicit operator bool() const { return static_cast<bool>(get); }
};

// A row's value and the read-only variables its definition names (each empty when it names none).
struct RowBindings
{
  RowBinding value;
  RowBinding label;
  RowBinding note;
  RowBinding saved;
  RowBinding shown;
};

using RowBinder = std::function<RowBinding(std::string_view model, std::string_view variable)>;

struct PageDef
{
  const char* tab_id;
  const char* title;
  std::vector<RowDef> rows;
};

inline constexpr int tab_count = 5;
// The five pages in tab order: General, Controls, Graphics, Sound, Cheats.
const std::vector<PageDef>& pages();

// What the menu plugs into its present-thread frame (any may be empty): open_changed runs when a frame sees the
// menu open (true) or close (false); event sees every queued event first while the menu is open and returns true
// when it took it (a running rebinding capture); frame runs once per frame while open, after the events.
struct MenuListener
{
  std::function<void(bool open)> open_changed;
  std::function<bool(const SDL_Event& event)> event;
  std::function<void()> frame;
};

// What one frame's layout takes from and gives back to the menu's navigation.
struct FrameRequests
{
  std::string focus;          // the focused control's id (in/out: a click moves it)
  std::string activate;       // a control activated from the keyboard or a pad this frame
  std::string scroll_to;      // a control to scroll into view
  int key_step = 0;           // -1 or +1: Left or Right for the focused select or slider
  bool pad_help = false;      // the help line names the pad's buttons (the last input came from a pad)
  int switch_to_tab = -1;     // out: a tab button was clicked
  float status_height = 0.0f; // in/out: the status and help lines' height; a change scrolls the focus back in
  bool close = false;         // out: the close button was clicked
};

// A window near the top of the display, over the game, with one error line as the status line shows it (the menu's
// notices while it is closed).
void draw_notice(std::string_view text);

class PageBuilder;
using PageExtension = std::function<void(PageBuilder& builder)>;

// A page's status line; help, when not empty, stands in for the help line (the keys of a running capture).
struct PageStatus
{
  std::string text;
  bool error = false;
  std::string help;
};
using PageStatusSource = std::function<PageStatus()>;

// Lays out rows of one page; made by MenuPages::build for the active page and handed to its extension.
class PageBuilder
{
public:
  PageBuilder(WidgetRegistry& registry, FrameRequests& requests, int page, float label_width);
  // One row: its label in the label column and its control beside it, bound to the value (disabled when that is
  // empty); a select's current choice and the note variable add a line under it; a press starts from the saved value
  // when it is bound.
  void row(const RowDef& def, const RowBindings& bindings);
  // A focusable button; true when clicked or activated this frame. same_row keeps it in the previous row group;
  // width 0 sizes it to its label, below 0 fills the rest of the line.
  bool button(const char* id, const std::string& label, bool same_row = false, float width = 0.0f);
  // A row's label, lined up with the controls beside it.
  void label(std::string_view text);
  // A wrapped line of text; error texts are marked as errors.
  void text(std::string_view text, bool error = false);
  // A wrapped note in the muted colour.
  void note(std::string_view text);
  // A heading between sections of a page.
  void heading(std::string_view text);
  // Starts the next row group (a row of buttons in a table).
  void next_group() { ++m_group; }
  float label_width() const { return m_label_width; }

private:
  friend class MenuPages;
  void record(const char* id, WidgetKind kind, const Rect& track = {}, const RowDef* def = nullptr,
              bool selected = false);
  void record_text(std::string_view text);
  bool activated(const char* id) const;

  WidgetRegistry& m_registry;
  FrameRequests& m_requests;
  int m_page;
  int m_group;
  float m_label_width;
};

// The pages' bindings and extensions, and the frame that lays them out; one per menu.
class MenuPages
{
public:
  void set_row_binder(RowBinder binder) { m_binder = std::move(binder); }
  void set_page_extension(int tab, PageExtension extension);
  void set_page_status(int tab, PageStatusSource source);
  // Resolves every table row's binding and the title with the binder.
  void bind();
  // Drops the bindings, extensions and status sources.
  void unbind();

  // One frame of the menu between ImGui::NewFrame and ImGui::Render: the title with the close button, the tab
  // row, the active page, its status line and the help line, in a panel over the display.
  void build(int active_tab, WidgetRegistry& registry, FrameRequests& requests) const;

private:
  RowBinding resolve(const char* model, const char* variable) const;

  RowBinder m_binder;
  RowBinding m_title;
  std::array<PageExtension, tab_count> m_extensions;
  std::array<PageStatusSource, tab_count> m_status;
  std::array<std::vector<RowBindings>, tab_count> m_bound;
};

} // namespace vesk::ui

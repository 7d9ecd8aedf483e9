// The menu's pages as tables of rows, and the builder that lays a page out with Dear ImGui and records every
// focusable control in the widget registry. Each tab's page reads like the document it stands for: a title and
// rows of (id, label, model variable, control kind, choices).
//
// Plugging models in (start-up, before the renderer calls the init hook):
//   set_row_binder(binder)      binder(model, variable) returns the row's getter and setter; an empty
//                               RowBinding leaves the row shown but disabled. Bindings are resolved once
//                               per init hook, in table order; getters run every frame on the present thread.
//   set_page_extension(tab, f)  f(builder) runs inside the tab's page after its table rows, each frame, to lay
//                               out rows that are not in a table (the controls page's binding rows); it uses
//                               PageBuilder::row, button and text.
//   set_menu_listener(listener) (menu_controller.h) sees the menu open and close, every queued event before the
//                               navigation (a rebinding capture), and each open frame.
// Values are texts as the models give them: "On"/"Off" for toggles, a choice's value for selects, a decimal
// number for sliders.
#pragma once

#include "host/ui/widget_registry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
};

struct RowBinding
{
  std::function<std::string()> get;
  std::function<void(const std::string&)> set; // empty: read-only
  explicit operator bool() const { return static_cast<bool>(get); }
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

class PageBuilder;
using PageExtension = std::function<void(PageBuilder& builder)>;

void set_row_binder(RowBinder binder);
void set_page_extension(int tab, PageExtension extension);

// What one frame's layout takes from and gives back to the menu's navigation.
struct FrameRequests
{
  std::string focus;      // the focused control's id (in/out: a click moves it)
  std::string activate;   // a control activated from the keyboard or a pad this frame
  std::string scroll_to;  // a control to scroll into view
  int key_step = 0;       // -1 or +1: Left or Right for the focused select or slider
  int switch_to_tab = -1; // out: a tab button was clicked
  bool close = false;     // out: the close button was clicked
};

// Lays out rows of one page; made by build_menu for each page and handed to the page's extension.
class PageBuilder
{
public:
  PageBuilder(WidgetRegistry& registry, FrameRequests& requests, int page);
  // One row: its label and its control, bound to binding (disabled when binding is empty).
  void row(const RowDef& def, const RowBinding& binding, const RowBinding& label = {}, const RowBinding& note = {});
  // A focusable button; true when clicked or activated this frame. same_row keeps it in the previous row, at x
  // (from the window's left edge) when x is above 0.
  bool button(const char* id, const std::string& label, bool same_row = false, float x = 0.0f);
  void text(std::string_view text);

private:
  void record(const char* id, WidgetKind kind, const Rect& track = {}, const RowDef* def = nullptr);
  bool activated(const char* id) const;

  WidgetRegistry& m_registry;
  FrameRequests& m_requests;
  int m_page;
  int m_group = 0;
};

// Resolves every table row's binding with the binder (init hook).
void bind_pages();
// Drops the bindings (deinit hook).
void unbind_pages();

// One frame of the menu between ImGui::NewFrame and ImGui::Render: the tab row, the active page and the close
// button, in a window filling the display.
void build_menu(int active_tab, WidgetRegistry& registry, FrameRequests& requests);

} // namespace vesk::ui

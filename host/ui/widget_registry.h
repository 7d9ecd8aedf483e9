// What the menu's last frame laid out: every focusable control in build order (document order) with its id, page,
// row group, rectangle, kind and visibility. Focus movement, clicks by id, the focus report and slider clicks work
// on it; the navigation rules below are plain functions of a registry.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ui
{

enum class WidgetKind
{
  Tab,
  Button,
  Toggle,
  Select,
  Slider,
};

struct Rect
{
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  bool contains(float px, float py) const { return px >= x && px < right() && py >= y && py < bottom(); }
};

struct Widget
{
  std::string id;
  int page = -1; // -1: outside the pages (tabs, close button)
  int group = 0; // controls of one row share a group: a vertical move skips them
  Rect rect;
  WidgetKind kind = WidgetKind::Button;
  bool visible = true;
  bool in_view = true;   // wholly inside the part of its page that shows (a scrolled-away control is not)
  bool selected = false; // the active tab
  // Sliders: the track's content box and the range.
  Rect track;
  int min = 0;
  int max = 100;
  int step = 1;
};

// A text that shows beside the controls, with where it lies.
struct ShownText
{
  Rect rect;
  std::string text;
};

// Kept from frame to frame: a frame's widgets and texts take the places of the last frame's, so a steady frame
// allocates nothing.
class WidgetRegistry
{
public:
  void clear()
  {
    m_widget_count = 0;
    m_text_count = 0;
    m_panel = {};
  }
  // The next widget, with its default fields (its id empty) to fill in.
  Widget& add();
  void add(const Widget& widget) { add() = widget; }
  // Texts that show beside the controls (labels, notes, status lines) where they are in view: the layout check
  // reads them.
  void add_text(const Rect& rect, std::string_view text);
  void set_panel(const Rect& panel) { m_panel = panel; }
  const Widget* find(std::string_view id) const;
  // The topmost visible widget under the point, in build order.
  const Widget* at(float x, float y) const;
  std::span<const Widget> widgets() const { return {m_widgets.data(), m_widget_count}; }
  std::span<const ShownText> texts() const { return {m_texts.data(), m_text_count}; }
  // The menu's panel: every control in view lies inside it.
  const Rect& panel() const { return m_panel; }

private:
  std::vector<Widget> m_widgets;
  std::size_t m_widget_count = 0;
  std::vector<ShownText> m_texts;
  std::size_t m_text_count = 0;
  Rect m_panel;
};

// The widget a vertical move from `from` lands on, or empty when there is none (the focus stays): candidates in
// other row groups whose vertical gap is >= 0; among those within 16 pixels of the smallest gap, the smallest
// horizontal distance, then the smaller gap, then the earlier in build order.
// A page scrolls under the tabs, so a page's control moves only to its own page's rows (scrolled out of view or
// not) and, from the page's first row up, to the tab row; the tabs and the close button move down to the rows in
// view. A move onto the tab row lands on the active tab.
std::string move_focus_vertical(const WidgetRegistry& registry, std::string_view from, bool down);

// The visible widget after (or before) `from` in build order, wrapping (Tab and Shift+Tab); empty when `from` is
// not there. Without a focus the first (or last) one.
std::string move_focus_linear(const WidgetRegistry& registry, std::string_view from, bool forward);

// The nearest visible widget of `from`'s row group to its right (or left), or empty at the row's end.
std::string move_focus_in_row(const WidgetRegistry& registry, std::string_view from, bool right);

// Whether two rectangles share area (touching edges do not).
bool overlaps(const Rect& a, const Rect& b);

// The left stick's navigation direction for an axis value: past 16000 it points, under 8000 it centres, and in
// between it keeps the previous direction.
int stick_direction(int value, int direction);

// The slider value a click at x (context pixels) gives: the track position's share of the range, rounded to the
// step (halves away from zero); min when the track has no width.
int slider_value_at(const Widget& slider, float x);

// The tab index `delta` steps from `active` among `count` tabs, wrapping.
int step_tab_index(int active, int delta, int count);

} // namespace vesk::ui

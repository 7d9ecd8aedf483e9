/*
 * Stores one frame's focusable controls and shown texts, and works out keyboard, pad and mouse
 * navigation over them. clear() resets only the counts, and add() and add_text() then refill the
 * existing slots, so strings and vectors keep their storage between frames. Every navigation
 * function takes the registry as it stands and returns a widget id, or an empty string when the
 * focus should stay. Vertical moves pick candidates in two passes: first the nearest vertical gap,
 * then the best horizontal distance within a band around that gap. Linear and in-row moves, hit
 * tests and lookups all scan in build order, so the earlier widget wins any tie.
 */
#include "host/ui/widget_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::ui
{

// A slot from an earlier frame is reused: its id string is moved out, cleared, and moved back
// after the reset, so the string keeps its buffer while every other field takes its default.
Widget& WidgetRegistry::add()
{
  if (m_widget_count == m_widgets.size())
    m_widgets.emplace_back();
  Widget& widget = m_widgets[m_widget_count++];
  std::string id = std::move(widget.id);
  id.clear();
  widget = Widget();
  widget.id = std::move(id);
  return widget;
}

// Text slots are reused the same way, and assign() refills the existing string's buffer.
void WidgetRegistry::add_text(const Rect& rect, std::string_view text)
{
  if (m_text_count == m_texts.size())
    m_texts.emplace_back();
  ShownText& shown = m_texts[m_text_count++];
  shown.rect = rect;
  shown.text.assign(text);
}

// The search is linear in build order; it also finds invisible widgets, and with a duplicate id
// the earlier widget is found.
const Widget* WidgetRegistry::find(std::string_view id) const
{
  for (const Widget& widget : widgets())
  {
    if (widget.id == id)
      return &widget;
  }
  return nullptr;
}

// Right and bottom edges are excluded by contains(), so a point on a shared edge belongs to the
// lower or right widget.
const Widget* WidgetRegistry::at(float x, float y) const
{
  for (const Widget& widget : widgets())
  {
    if (widget.visible && widget.rect.contains(x, y))
      return &widget;
  }
  return nullptr;
}

namespace
{

// The band rule of move_focus_vertical over the candidates `accept` lets in; null when none is there.
template <typename Accept>
const Widget* nearest_vertical(const WidgetRegistry& registry, const Widget& from, bool down, Accept accept)
{
  struct Candidate
  {
    const Widget* widget;
    float gap;
  };
  // In the first pass every candidate and the smallest gap are collected; the band test needs that
  // smallest gap before any candidate can be judged.
  std::vector<Candidate> kept;
  float smallest = std::numeric_limits<float>::max();
  for (const Widget& widget : registry.widgets())
  {
    if (&widget == &from || !widget.visible || widget.group == from.group || !accept(widget))
      continue;
    const float gap = down ? widget.rect.y - from.rect.bottom() : from.rect.y - widget.rect.bottom();
    // A negative gap means the widget overlaps `from` vertically or lies on the wrong side of it.
    if (gap < 0.0f)
      continue;
    kept.push_back({&widget, gap});
    smallest = std::min(smallest, gap);
  }
  const Candidate* best = nullptr;
  float best_distance = 0.0f;
  for (const Candidate& candidate : kept)
  {
    // For example, with a smallest gap of 10, a gap of 20 is kept because it is within 26, but a
    // gap of 30 is dropped.
    if (candidate.gap > smallest + 16.0f)
      continue;
    const Rect& r = candidate.widget->rect;
    // This distance is 0 when the horizontal spans overlap; for `from` at x 0 to 100 and r at 150
    // to 200 it is 0 + 50 = 50.
    const float distance = std::max(0.0f, from.rect.x - r.right()) + std::max(0.0f, r.x - from.rect.right());
    // A strict comparison keeps the earlier widget in build order when both distance and gap are
    // equal.
    if (best == nullptr || distance < best_distance || (distance == best_distance && candidate.gap < best->gap))
    {
      best = &candidate;
      best_distance = distance;
    }
  }
  return best != nullptr ? best->widget : nullptr;
}

// Returns the first visible selected tab in build order.
const Widget* active_tab(const WidgetRegistry& registry)
{
  for (const Widget& widget : registry.widgets())
  {
    if (widget.kind == WidgetKind::Tab && widget.selected && widget.visible)
      return &widget;
  }
  return nullptr;
}

} // namespace

std::string move_focus_vertical(const WidgetRegistry& registry, std::string_view from_id, bool down)
{
  const Widget* from = registry.find(from_id);
  if (from == nullptr)
    return {};
  const Widget* to = nullptr;
  if (from->page < 0)
  {
    // The page's rows under the header are those in view; rows scrolled away lie under the header's rectangles.
    to = nearest_vertical(registry, *from, down, [](const Widget& w) { return w.page < 0 || w.in_view; });
  }
  else
  {
    // in_view is not checked here, so rows scrolled out of view can still be reached.
    to = nearest_vertical(registry, *from, down, [from](const Widget& w) { return w.page == from->page; });
    // Up from the page's first row: the page's own tab, wherever the page is scrolled.
    if (to == nullptr && !down)
      to = active_tab(registry);
    // This fallback is used only when no visible tab is selected: it moves to any widget outside
    // the pages above `from`.
    if (to == nullptr && !down)
      to = nearest_vertical(registry, *from, down, [](const Widget& w) { return w.page < 0; });
  }
  // Any tab reached by the move is swapped for the active one, whichever tab lay nearest.
  if (to != nullptr && to->kind == WidgetKind::Tab)
  {
    if (const Widget* tab = active_tab(registry))
      to = tab;
  }
  return to != nullptr ? to->id : std::string();
}

std::string move_focus_linear(const WidgetRegistry& registry, std::string_view from, bool forward)
{
  std::vector<const Widget*> order;
  for (const Widget& widget : registry.widgets())
  {
    if (widget.visible)
      order.push_back(&widget);
  }
  if (order.empty())
    return {};
  const auto at = std::find_if(order.begin(), order.end(), [&](const Widget* w) { return w->id == from; });
  if (at == order.end())
    return forward ? order.front()->id : order.back()->id;
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  // Adding count keeps the sum from going negative: with 3 widgets, going back from index 0 gives
  // (0 - 1 + 3) % 3 = 2.
  const std::ptrdiff_t index = ((at - order.begin()) + (forward ? 1 : -1) + count) % count;
  return order[static_cast<std::size_t>(index)]->id;
}

std::string move_focus_in_row(const WidgetRegistry& registry, std::string_view from_id, bool right)
{
  const Widget* from = registry.find(from_id);
  if (from == nullptr)
    return {};
  const Widget* best = nullptr;
  for (const Widget& widget : registry.widgets())
  {
    if (&widget == from || !widget.visible || widget.group != from->group)
      continue;
    // Only left edges are compared, so a widget at the same x gives distance 0 and is skipped.
    const float distance = right ? widget.rect.x - from->rect.x : from->rect.x - widget.rect.x;
    if (distance <= 0.0f)
      continue;
    const float best_distance =
        best == nullptr ? 0.0f : (right ? best->rect.x - from->rect.x : from->rect.x - best->rect.x);
    if (best == nullptr || distance < best_distance)
      best = &widget;
  }
  return best != nullptr ? best->id : std::string();
}

bool overlaps(const Rect& a, const Rect& b)
{
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

int stick_direction(int value, int direction)
{
  // For example, 12000 or -9000 keeps the previous direction, 7999 gives 0, and exactly 16000 or
  // 8000 also keeps the previous direction.
  if (value > 16000)
    return 1;
  if (value < -16000)
    return -1;
  if (std::abs(value) < 8000)
    return 0;
  return direction;
}

int slider_value_at(const Widget& slider, float x)
{
  const float width = slider.track.width;
  if (width <= 0.0f)
    return slider.min;
  // With the track at x 100 and width 200, a range of 0 to 100 and a step of 5, a click at x 163
  // gives t = 0.315 and a value of 31.5; 6.3 steps round to 6, so the result is 30. A click left
  // of the track clamps to min.
  const double t = std::clamp((double(x) - slider.track.x) / width, 0.0, 1.0);
  double value = slider.min + t * (slider.max - slider.min);
  if (slider.step > 0)
    value = slider.min + slider.step * std::round((value - slider.min) / slider.step);
  return static_cast<int>(std::lround(value));
}

int step_tab_index(int active, int delta, int count)
{
  if (count <= 0)
    return active;
  // The second modulo fixes a negative remainder: active 0, delta -7 and count 5 give (-2 + 5) % 5
  // = 3. A count of zero or less returns active unchanged.
  return ((delta + count + active) % count + count) % count;
}

} // namespace vesk::ui

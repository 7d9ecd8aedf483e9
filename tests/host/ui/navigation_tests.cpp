// The navigation rules over a registry fixture: vertical moves with their band and same-row skip, the stick's
// hysteresis, the slider's click value and tab stepping.
#include "host/ui/widget_registry.h"

#include <gtest/gtest.h>

namespace
{

using namespace vesk::ui;

Widget widget(const char* id, int group, float x, float y, float width, float height, bool visible = true)
{
  Widget w;
  w.id = id;
  w.group = group;
  w.rect = {x, y, width, height};
  w.visible = visible;
  return w;
}

// A tab row on top, single rows below, a row of two controls, and two rows that differ in gap and in how far
// they are to the side.
WidgetRegistry fixture()
{
  WidgetRegistry registry;
  registry.add(widget("tab_a", 0, 0, 0, 100, 30));
  registry.add(widget("tab_b", 0, 110, 0, 100, 30));
  registry.add(widget("tab_c", 0, 400, 0, 100, 30));
  registry.add(widget("row1", 1, 400, 50, 400, 30));
  registry.add(widget("hidden", 2, 400, 85, 400, 3, false));
  registry.add(widget("row2", 3, 400, 90, 400, 30));
  registry.add(widget("pair_left", 4, 400, 130, 100, 30));
  registry.add(widget("pair_right", 4, 600, 130, 100, 30));
  registry.add(widget("far_left", 5, 0, 200, 100, 30));  // gap 40 from the pair, well to the side
  registry.add(widget("below", 6, 600, 205, 100, 30));   // gap 45: inside the 16-pixel band, straight below
  registry.add(widget("too_far", 7, 600, 300, 100, 30)); // gap 140: outside the band
  return registry;
}

TEST(MenuNavigation, VerticalMovesFollowTheBandAndSkipTheirOwnRow)
{
  const WidgetRegistry registry = fixture();
  struct Case
  {
    const char* from;
    bool down;
    const char* to;
  };
  const Case cases[] = {
      {"row1", true, "row2"},        // the hidden row between them is no candidate
      {"row2", true, "pair_left"},   // tie on gap and distance: the earlier one
      {"pair_left", true, "below"},  // its row partner is skipped; of the two in the band the nearer sideways
      {"pair_right", true, "below"}, // within the band, no sideways distance beats the smaller gap
      {"pair_right", false, "row2"}, // its row partner is skipped going up too
      {"row1", false, "tab_c"},      // the tab straight above
      {"tab_b", false, ""},          // nothing above: the focus stays
      {"too_far", true, ""},         // nothing below
      {"missing", true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(move_focus_vertical(registry, c.from, c.down), c.to) << c.from << (c.down ? " down" : " up");
}

Widget page_widget(const char* id, int group, float y, bool in_view)
{
  Widget w = widget(id, group, 0, y, 300, 30);
  w.page = 1;
  w.in_view = in_view;
  return w;
}

// The menu's header (Close, three tabs with the second one active) over a page scrolled by 60 pixels: its first
// two rows lie under the header's rectangles, out of view, the second one level with the tabs.
WidgetRegistry scrolled_page()
{
  const auto tab = [](const char* id, float x, bool active)
  {
    Widget w = widget(id, 2, x, 40, 100, 30);
    w.kind = WidgetKind::Tab;
    w.selected = active;
    return w;
  };
  WidgetRegistry registry;
  registry.add(widget("close", 1, 500, 0, 100, 30));
  registry.add(tab("tab_a", 0, false));
  registry.add(tab("tab_b", 110, true));
  registry.add(tab("tab_c", 220, false));
  registry.add(page_widget("first", 10, 0, false));
  registry.add(page_widget("second", 11, 40, false));
  registry.add(page_widget("third", 12, 100, true));
  registry.add(page_widget("fourth", 13, 140, true));
  return registry;
}

TEST(MenuNavigation, AScrolledPageMovesByItsOwnRowsAndReachesTheTabsOnlyFromItsFirstRow)
{
  const WidgetRegistry registry = scrolled_page();
  struct Case
  {
    const char* from;
    bool down;
    const char* to;
  };
  const Case cases[] = {
      {"third", false, "second"}, // the row above, scrolled under the tabs, not the tab level with it
      {"second", false, "first"},
      {"first", false, "tab_b"}, // from the first row: the page's own tab, not the nearest one
      {"tab_b", true, "third"},  // from the tabs: the first row in view
      {"tab_a", true, "third"},
      {"close", true, "tab_b"}, // onto the tab row: the active tab
      {"first", true, "second"},
      {"fourth", true, ""}, // the last row: the focus stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(move_focus_vertical(registry, c.from, c.down), c.to) << c.from << (c.down ? " down" : " up");
}

TEST(MenuNavigation, StickDirectionHasHysteresis)
{
  struct Case
  {
    int value;
    int before;
    int after;
  };
  const Case cases[] = {
      {20000, 0, 1}, {12000, 1, 1},   {12000, 0, 0},    {16000, 0, 0},  {7999, 1, 0},
      {8000, 1, 1},  {-16001, 0, -1}, {-12000, -1, -1}, {-12000, 1, 1}, {0, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stick_direction(c.value, c.before), c.after) << c.value << " from " << c.before;
}

TEST(MenuNavigation, SliderClickValueIsTheTrackShareRoundedToTheStep)
{
  Widget slider = widget("main_volume", 1, 90, 0, 220, 30);
  slider.track = {100, 0, 200, 30};
  struct Case
  {
    float x;
    int step;
    int value;
  };
  const Case cases[] = {
      {250, 1, 75}, {100, 1, 0},  {50, 1, 0},    {400, 1, 100}, {112, 10, 10},
      {109, 10, 0}, {110, 20, 0}, {130, 20, 20}, {150, 10, 30},
  };
  for (const Case& c : cases)
  {
    slider.step = c.step;
    EXPECT_EQ(slider_value_at(slider, c.x), c.value) << c.x << " step " << c.step;
  }
  slider.track.width = 0;
  EXPECT_EQ(slider_value_at(slider, 250), 0) << "a track without width gives the minimum";
}

TEST(MenuNavigation, TabStepsWrap)
{
  EXPECT_EQ(step_tab_index(0, 1, 5), 1);
  EXPECT_EQ(step_tab_index(4, 1, 5), 0);
  EXPECT_EQ(step_tab_index(0, -1, 5), 4);
}

} // namespace

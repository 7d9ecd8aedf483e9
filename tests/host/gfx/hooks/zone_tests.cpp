// Trigger zones: boxes sorted into culling boxes, state boxes and rooms from a small trigger graph, and
// the box and find-item hooks keeping the per-item tracking.
#include "tests/host/gfx/hooks/world_fixture.h"

#include <string>

namespace vesk
{
namespace
{

using S = GameSymbol;
using Box = test::WorldFixture::Box;

constexpr Box box_a{0, 0, 0, 1000, 1000, 1000};
constexpr Box box_b{2000, 0, 0, 3000, 1000, 1000};
constexpr Box box_c{5000, 0, 0, 6000, 1000, 1000};
constexpr Box box_d{8000, 0, 0, 9000, 1000, 1000};

class Zones : public test::WorldFixture
{
protected:
  // Item trigger 0 reaches node 1, whose boxes decide the classes; node 2 is reached by nothing.
  void graph()
  {
    make_items(4);
    node(0, 6, {1}, 100).edges().end();
    node(1, 4).box(1, 1, box_a).box(2, 1, box_a).box(1, 1, box_b).box(3, 0, box_c).box(0, 0, box_c).end();
    node(2, 4).box(1, 1, box_d).box(0, 1, box_d).end();
  }
};

TEST_F(Zones, BoxesAreCullingOnlyWhenReachableTriggersBothHideAndShowWithThem)
{
  graph();
  const std::string out = load();
  EXPECT_EQ(zone_class(box_a, 1), dd::culling_box); // mode 1 hides, mode 2 shows
  EXPECT_EQ(zone_class(box_b, 1), dd::state_box);   // only ever hidden with
  EXPECT_EQ(zone_class(box_c, 0), dd::culling_box); // mode 3 hides
  EXPECT_EQ(zone_class(box_d, 1), dd::state_box);   // not reachable
  EXPECT_EQ(out.find("[vesk] draw distance: zones: trigger file of 3 nodes, 7 box commands, 0 lists unparsed: culling "
                     "boxes 2 (items 4), rooms 0, state boxes 2"),
            0u)
      << out;

  EXPECT_EQ(load(), ""); // nothing changed: the table is kept

  // One list the parse does not understand makes every box a state box (a new node count rebuilds the table).
  node(3, 77);
  const std::string again = load();
  EXPECT_EQ(zone_class(box_a, 1), dd::state_box);
  EXPECT_EQ(zone_class(box_c, 0), dd::state_box);
  EXPECT_NE(again.find("4 nodes, 7 box commands, 1 lists unparsed"), std::string::npos) << again;
}

TEST_F(Zones, CullingBoxesWithMostTriggersAtTheirEdgeAreRooms)
{
  struct Case
  {
    float distances[3];
    bool room;
  };
  // Distances of the three trigger items from the box's x2 face.
  const Case cases[] = {{{0, 300, 5000}, true}, {{0, 300.1f, 5000}, false}, {{0, 5000, 5000}, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.distances[0] << " " << c.distances[1] << " " << c.distances[2]);
    dd::reset_zones();
    make_items(3);
    for (std::uint32_t i = 0; i < 3; ++i)
      place(i, 1000 + c.distances[i], 500, 500);
    node(0, 6, {3}, 100).edges().end();
    node(1, 6, {3}, 101).edges().end();
    node(2, 6, {3}, 102).edges().end();
    node(3, 4).box(1, 1, box_a).box(2, 1, box_a).end();
    const std::string out = load();
    EXPECT_EQ(zone_class(box_a, 1), c.room ? dd::room : dd::culling_box);
    EXPECT_EQ(out.find("[vesk] draw distance: zones:   room (0, 0, 0)..(1000, 1000, 1000): 2 of 3 hiding triggers at "
                       "its edge\n") != std::string::npos,
              c.room)
        << out;
  }
}

TEST_F(Zones, BoxCallsTrackTheHideBitsCullingBoxesChange)
{
  graph();
  place(1, 5000, 0, 0);     // outside box A
  place(2, 2500, 500, 500); // inside box B (a state box)
  // The game's box function hides items 0 and 1 and leaves the rest.
  on(S::World_SetVisibilityInBox,
     [this](std::uint8_t*, xrt_context*)
     {
       m_mem.put16(instance(0), 0x41);
       m_mem.put16(instance(1), 0x01);
     });
  constexpr std::uint32_t lo = 0x80210000, hi = 0x80210010;
  auto call = [&](const Box& b, std::uint32_t inside)
  {
    const float v[6] = {static_cast<float>(b.x1), static_cast<float>(b.y1), static_cast<float>(b.z1),
                        static_cast<float>(b.x2), static_cast<float>(b.y2), static_cast<float>(b.z2)};
    for (std::uint32_t k = 0; k < 3; ++k)
    {
      m_mem.putf(lo + 4 * k, v[k] + 0.4f); // rounded to the key
      m_mem.putf(hi + 4 * k, v[3 + k]);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_mem.call([](std::uint8_t* r, xrt_context* c) { c->r2 = vesk_world_set_visibility_in_box(r, c); },
                         {lo, hi, 0, inside}),
              1);
    return testing::internal::GetCapturedStdout();
  };
  call(box_a, 1);
  const dd::ItemTracking& t = dd::item_tracking();
  EXPECT_EQ(t.zone[0], 0x41);
  EXPECT_EQ(t.box_flags[0], 0x41);
  EXPECT_EQ(t.zone[1], 0x01);
  EXPECT_EQ(t.changed, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(t.in_room[2], 1); // the zone load put it in its state box

  // A state box: items whose bits changed, or to which the box applies, are in a room from now on.
  m_mem.put16(instance(0), 0);
  call(box_b, 1);
  EXPECT_EQ(t.in_room[0], 1);
  EXPECT_EQ(t.zone[0], 0);
  EXPECT_EQ(t.in_room[3], 0);

  // Unknown boxes are left to the game and reported five times.
  std::string out;
  for (int i = 0; i < 6; ++i)
    out += call(Box{1, 2, 3, 4, 5, 6}, 0);
  const std::string line = "[vesk] draw distance: zones: a box call the trigger table does not know (left to the "
                           "game): (1, 2, 3)..(4, 5, 6) inside 0\n";
  std::size_t lines = 0;
  for (std::size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1))
    ++lines;
  EXPECT_EQ(lines, 5u);
}

TEST_F(Zones, FoundItemsAreNamed)
{
  make_items(3);
  on(S::World_FindItem, [this](std::uint8_t*, xrt_context* ctx) { ctx->r2 = xrt::sign_extend32(item(2)); });
  static bool s_replaced = false;
  // v0 is the game function's result, left as the hook's own call of it set it.
  EXPECT_EQ(static_cast<std::uint32_t>(m_mem.call([](std::uint8_t* r, xrt_context* c)
                                                  { s_replaced = vesk_world_find_item(r, c); },
                                                  {at(S::gWorldItems)})),
            item(2));
  EXPECT_TRUE(s_replaced);
  const dd::ItemTracking& t = dd::item_tracking();
  EXPECT_EQ(t.named, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(t.found, std::vector<std::uint32_t>{item(2)});
  // Another list is the game's business only.
  m_mem.call([](std::uint8_t* r, xrt_context* c) { vesk_world_find_item(r, c); }, {0x80123450});
  EXPECT_EQ(t.found.size(), 1u);
}

} // namespace
} // namespace vesk

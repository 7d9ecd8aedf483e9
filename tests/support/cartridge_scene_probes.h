// Pixel probes of the test cartridge's course in a picture of its 320x240 framebuffer, at the places the
// cartridge's sources draw things (testcart/game/gfx.c): sky, near and far ground, the pyramid's checker squares
// and the HUD bar. Shared by the renderer's scene test and the program's end-to-end run.
#pragma once

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <utility>

namespace vesk::test::cartridge_scene
{

struct Rgb
{
  int r, g, b;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The colour at framebuffer pixel (x, y) of the picture being probed.
using PixelAt = std::function<Rgb(int x, int y)>;

// The HUD: the 32x16 bar magnified twice at x = 8 + (frame & 31), y = 20; probed on its middle row.
constexpr int hud_row = 36;
constexpr int hud_width = 64;
inline int hud_x_of_frame(std::uint32_t frame)
{
  return 8 + static_cast<int>(frame & 31);
}

// The HUD's left edge: the first of the full-green columns on its middle row, when they form one run of the bar's
// width; -1 otherwise.
inline int find_hud_x(const PixelAt& at)
{
  int first = -1;
  int last = -1;
  for (int x = 0; x < 320; ++x)
  {
    if (at(x, hud_row).g >= 250)
    {
      if (last >= 0 && last != x - 1)
        return -1;
      first = first < 0 ? x : first;
      last = x;
    }
  }
  return first >= 0 && last - first + 1 == hud_width ? first : -1;
}

// Near the bottom edge the course's ground is light; the front-end screens clear it to the sky colour.
inline bool course_shown(const PixelAt& at)
{
  return at(160, 230).r > 100;
}

// Every probe of the course with the HUD at hud_x.
inline void expect_scene(const PixelAt& at, int hud_x)
{
  // Sky: the colour clear 0x18C7 (RGBA5551 3, 3, 3) where nothing else is drawn, right of the HUD.
  const Rgb sky = at(250, 60);
  EXPECT_NEAR(sky.r, 24, 2) << sky;
  EXPECT_NEAR(sky.g, 24, 2) << sky;
  EXPECT_NEAR(sky.b, 24, 2) << sky;
  // Ground: lit from above to (240, 240, 240); the game's fog word puts the fog at the end of the depth range,
  // so neither the bottom edge (about 170 units away) nor the ground 500 units away is fogged.
  for (const auto& [x, y] : {std::pair{160, 230}, std::pair{20, 160}})
  {
    const Rgb ground = at(x, y);
    EXPECT_GE(ground.r, 220) << "ground at " << x << ", " << y << ": " << ground;
    EXPECT_NEAR(ground.g, ground.r, 8) << ground;
    EXPECT_NEAR(ground.b, ground.r, 8) << ground;
  }
  // Distant hills, 3600 units away near the far plane: green (48, 192, 48) fogged about 72 percent toward
  // (48, 56, 80).
  const Rgb hills = at(40, 114);
  EXPECT_GE(hills.g, 75) << hills;
  EXPECT_LE(hills.g, 120) << hills;
  EXPECT_NEAR(hills.r, 48, 12) << hills;
  // Pyramid at 500 units: its front face is the red and white checker times shades from yellow on the left to
  // blue on the right, a red square left of the middle and a white one right of it.
  const Rgb red_square = at(150, 150);
  EXPECT_GT(red_square.r, red_square.g + 15) << red_square;
  EXPECT_GT(red_square.r, 60) << red_square;
  const Rgb blue_white = at(170, 150);
  EXPECT_GT(blue_white.b, blue_white.r + 30) << blue_white;
  EXPECT_GT(blue_white.b, 90) << "lighter than the fog alone " << blue_white;
  // HUD: red ramps with the texel column, green full, blue 2 of 31; transparent rows at its top and bottom edges.
  const Rgb hud_middle = at(hud_x + 32, hud_row);
  EXPECT_NEAR(hud_middle.r, 131, 10) << hud_middle;
  EXPECT_NEAR(hud_middle.g, 255, 3) << hud_middle;
  EXPECT_NEAR(hud_middle.b, 16, 3) << hud_middle;
  const Rgb hud_left = at(hud_x + 2, hud_row);
  EXPECT_LT(hud_left.r, 20) << hud_left;
  EXPECT_NEAR(hud_left.g, 255, 3) << hud_left;
  for (const auto& [x, y] : {std::pair{hud_x - 2, hud_row}, std::pair{hud_x + 66, hud_row}, std::pair{hud_x + 32, 51}})
  {
    const Rgb outside = at(x, y);
    EXPECT_EQ(outside.g, 24) << "sky around the HUD at " << x << ", " << y << ": " << outside;
  }
}

} // namespace vesk::test::cartridge_scene

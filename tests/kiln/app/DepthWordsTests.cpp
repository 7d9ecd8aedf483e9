#include "kiln/app/Application.h"
#include "tests/kiln/app/RDRAMFrameTest.h"

#include <cstring>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::Application;
using Kiln::test::fixScaleAndFreezeClock;
using Kiln::test::RDPList;
using Kiln::test::rgba8;

constexpr uint32_t TextureAddress = 0x20000, DepthAddress = 0x40000;
constexpr uint32_t FramebufferAddress = Kiln::test::RDRAMFrameTest::FramebufferAddress;
// Other mode low: z compare and z update, the opaque z mode, the blender passing the combined colour; with z source
// primitive.
constexpr uint32_t ZBuffered = 0x30, ZBufferedPrimitive = 0x34;
constexpr uint16_t Black = 0x0001, Red = 0xF801, Green = 0x07C1, Blue = 0x003F;

enum class Draw
{
  Triangle,      // the triangle (0, 0), (0, 200), (300, 200) at a constant Z (s15.16)
  Rectangle,     // a 1- or 2-cycle rectangle over pixels [100, 140) x [40, 120) at a primitive depth z
  FillRectangle, // the same pixels in fill cycle, z compare and update set
  CopyRectangle, // the same pixels in copy cycle from a texture of one colour, z compare and update set
};

struct Step
{
  Draw draw;
  uint32_t z;
  uint16_t color;
};

// The RDRAM words a pixel ends with.
struct Pixel
{
  uint16_t color;
  uint16_t depth;
};

// Places that each lie wholly inside or outside the triangle and the rectangle.
struct Area
{
  const char* name;
  uint32_t x0, y0, x1, y1;
};
constexpr Area Overlap = {"overlap", 100, 100, 140, 120};
constexpr Area RectangleOnly = {"rectangle only", 100, 40, 140, 60};
constexpr Area TriangleOnly = {"triangle only", 20, 150, 60, 190};
constexpr Area Neither = {"neither", 200, 10, 240, 30};

// One frame of raw RDP commands: the depth image filled with the maximum depth word 0xFFFC through a 16-bit colour
// image at its address, the screen filled black, then the steps with the depth image set, in the given cycle type
// (0 one-cycle, 1 two-cycle), dithering off, and the full sync.
std::vector<uint32_t> depthFrame(uint32_t cycle, const std::vector<Step>& steps)
{
  const uint32_t fullScreen = (319u << 14) | (239u << 2);
  RDPList list;
  list.cmd(0x3F000000 | (2u << 19) | 319, DepthAddress)
      .cmd(0x2F3000F0, 0) // fill cycle, no dither
      .cmd(0x37000000, 0xFFFCFFFC)
      .cmd(0x36000000 | fullScreen, 0)
      .cmd(0x3F000000 | (2u << 19) | 319, FramebufferAddress)
      .cmd(0x37000000, Black << 16 | Black)
      .cmd(0x36000000 | fullScreen, 0)
      .cmd(0x3E000000, DepthAddress)
      .cmd(0x2D000000, (1280u << 12) | 960) // scissor 320x240
      .cmd(0x3CFFFFFF, 0xFFFDF6FB);         // colour and alpha: primitive, both cycles
  const uint32_t otherModeH = 0x2F0000F0 | cycle << 20;
  for (const Step& s : steps)
  {
    switch (s.draw)
    {
    case Draw::Triangle:
      // YL = YM = 200, YH = 0; XL = 300, XH = 0 with no slope; a depth block of Z and no slopes.
      list.cmd(0x3A000000, rgba8(s.color))
          .cmd(otherModeH, ZBuffered)
          .cmd(0x09000000 | (200u << 2), (200u << 2) << 16)
          .cmd(300u << 16, 0)
          .cmd(0, 0)
          .cmd(0, 0)
          .cmd(s.z, 0)
          .cmd(0, 0);
      break;
    case Draw::Rectangle:
      list.cmd(0x3A000000, rgba8(s.color))
          .cmd(0x2E000000, s.z << 16)
          .cmd(otherModeH, ZBufferedPrimitive)
          .cmd(0x36000000 | (140u << 14) | (120u << 2), (100u << 14) | (40u << 2));
      break;
    case Draw::FillRectangle:
      list.cmd(0x2F3000F0, ZBuffered)
          .cmd(0x37000000, uint32_t(s.color) << 16 | s.color)
          .cmd(0x36000000 | (139u << 14) | (119u << 2), (100u << 14) | (40u << 2));
      break;
    case Draw::CopyRectangle:
      // An 8x8 RGBA16 texture, clamped: every texel is the colour.
      list.cmd(0x2F2000F0, ZBuffered)
          .textureImage(0, 2, 8, TextureAddress)
          .tile(7, 0, 2, 2)
          .loadTile(7, 7)
          .tile(0, 0, 2, 2)
          .tileSize(0, 7, 7)
          .cmd(0x24000000 | (139u << 14) | (119u << 2), (100u << 14) | (40u << 2))
          .cmd(0, (4096u << 16) | 1024);
      break;
    }
  }
  list.cmd(0x29000000, 0);
  return list.words;
}

class DepthWords : public Kiln::test::RDRAMFrameTest
{
};

// The RDP compares and stores z18: a triangle's Z (s15.16) shifted right by 13, primitive depth's z shifted left by
// 3, a pixel drawn when its z18 is below the stored one; the depth image holds z18 compressed to a 3-bit exponent
// (its leading ones, at most 7) and an 11-bit mantissa (the bits after them, shifted right by 6 - exponent, by none
// from exponent 6), shifted left by 2 with dz 0. Constant-z triangles in the near and far half and at the far end, a
// primitive-depth rectangle three units in front of and behind a triangle at the far end in both drawing orders, and
// fill and copy cycles, which leave depth alone, give every pixel of each area those words in RDRAM (written back by
// render to RAM) and on the screen the colour that won, in one and two cycles, at native resolution and twice it.
// Before, far-half triangles wrote one mantissa step low (0x6488 for Z 0x7123.0000) and primitive depth 0x7F40 wrote
// 0xE81C and lost to a triangle three units behind it.
TEST_F(DepthWords, TrianglesAndPrimitiveDepthWriteTheRDPsWordsAndCompareAsItDoes)
{
  startApplication();
  Application& app = *m_app;
  for (uint32_t i = 0; i < 64; i++)
  {
    std::memcpy(&m_rdram[(TextureAddress + i * 2) ^ 2], &Blue, 2);
  }

  const Pixel Cleared = {Black, 0xFFFC};
  // z18 0x3FA00 (exponent 7, mantissa 0x200), 0x3FA03 (mantissa 0x203) and 0x3F9FD (mantissa 0x1FD).
  constexpr uint32_t RectangleZ = 0x7F40;
  constexpr uint16_t RectangleWord = 0xE800, BehindWord = 0xE80C, InFrontWord = 0xE7F4;
  constexpr uint32_t Behind = 0x7F406000, InFront = 0x7F3FA000;
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
    Pixel overlap, rectangleOnly, triangleOnly;
  };
  const Case cases[] = {
      // z18 0x091A0: exponent 0, mantissa 0x91A0 >> 6 = 0x246.
      {"near half", {{Draw::Triangle, 0x12340000, Red}}, {Red, 0x0918}, Cleared, {Red, 0x0918}},
      // z18 0x38918: exponent 3, mantissa (0x38918 >> 3) & 0x7FF = 0x123.
      {"far half", {{Draw::Triangle, 0x71230000, Red}}, {Red, 0x648C}, Cleared, {Red, 0x648C}},
      // z18 0x3FFFE: exponent 7, mantissa 0x7FE.
      {"far end", {{Draw::Triangle, 0x7FFFC000, Red}}, {Red, 0xFFF8}, Cleared, {Red, 0xFFF8}},
      {"rectangle in front, drawn after",
       {{Draw::Triangle, Behind, Red}, {Draw::Rectangle, RectangleZ, Green}},
       {Green, RectangleWord},
       {Green, RectangleWord},
       {Red, BehindWord}},
      {"rectangle in front, drawn before",
       {{Draw::Rectangle, RectangleZ, Green}, {Draw::Triangle, Behind, Red}},
       {Green, RectangleWord},
       {Green, RectangleWord},
       {Red, BehindWord}},
      {"rectangle behind, drawn after",
       {{Draw::Triangle, InFront, Red}, {Draw::Rectangle, RectangleZ, Green}},
       {Red, InFrontWord},
       {Green, RectangleWord},
       {Red, InFrontWord}},
      {"rectangle behind, drawn before",
       {{Draw::Rectangle, RectangleZ, Green}, {Draw::Triangle, InFront, Red}},
       {Red, InFrontWord},
       {Green, RectangleWord},
       {Red, InFrontWord}},
      {"fill cycle",
       {{Draw::Triangle, 0x71230000, Red}, {Draw::FillRectangle, 0, Blue}},
       {Blue, 0x648C},
       {Blue, 0xFFFC},
       {Red, 0x648C}},
      {"copy cycle",
       {{Draw::Triangle, 0x71230000, Red}, {Draw::CopyRectangle, 0, Blue}},
       {Blue, 0x648C},
       {Blue, 0xFFFC},
       {Red, 0x648C}},
  };

  const auto drawSteps = [&](uint32_t cycle, const std::vector<Step>& steps) {
    drawFrame(depthFrame(cycle, steps), {DepthAddress, FramebufferAddress});
  };
  for (double scale : {1.0, 2.0})
  {
    fixScaleAndFreezeClock(app, scale);
    // The scale reaches the workload thread with the first frame it draws.
    drawSteps(0, cases[0].steps);
    for (uint32_t cycle : {0u, 1u})
    {
      for (const Case& c : cases)
      {
        SCOPED_TRACE(testing::Message() << c.name << ", " << (cycle + 1) << "-cycle at x" << scale);
        drawSteps(cycle, c.steps);
        const auto [lock, arrived] = m_capture->nextPresent(app);
        ASSERT_TRUE(arrived) << "no present was captured";
        uint32_t wrong = 0;
        const auto check = [&](const Area& area, const Pixel& want)
        {
          for (uint32_t y = area.y0; y < area.y1; y++)
          {
            for (uint32_t x = area.x0; x < area.x1; x++)
            {
              const uint32_t offset = (y * 320 + x) * 2;
              const Pixel got = {get16(FramebufferAddress + offset), get16(DepthAddress + offset)};
              const uint32_t rgba = rgba8(want.color);
              const uint32_t bgra = 0xFF000000u | (rgba >> 8);
              const uint32_t shown = m_capture->pixels[y * 320 + x];
              if ((got.color != want.color || got.depth != want.depth || shown != bgra) && wrong++ < 8)
              {
                ADD_FAILURE() << area.name << " pixel " << x << ", " << y << std::hex << ": colour " << got.color
                              << " depth " << got.depth << " shown " << shown << ", not " << want.color << " "
                              << want.depth << " " << bgra;
              }
            }
          }
        };
        check(Overlap, c.overlap);
        check(RectangleOnly, c.rectangleOnly);
        check(TriangleOnly, c.triangleOnly);
        check(Neither, Cleared);
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

} // namespace
} // namespace KilnTest

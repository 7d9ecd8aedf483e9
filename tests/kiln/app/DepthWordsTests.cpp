#include "kiln/app/Application.h"
#include "kiln/frame/ShaderCache.h"
#include "tests/kiln/app/RDRAMFrameTest.h"

#include <cstring>
#include <iterator>
#include <span>
#include <utility>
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

// The start of a frame of raw RDP commands: the depth image filled with the maximum depth word 0xFFFC through a 16-bit
// colour image at its address, the screen filled black, the depth image set and the combiner passing the primitive
// colour.
RDPList clearedDepthFrame()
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
  return list;
}

// One frame: the cleared depth image and screen, then the steps in the given cycle type (0 one-cycle, 1 two-cycle),
// dithering off, and the full sync.
std::vector<uint32_t> depthFrame(uint32_t cycle, const std::vector<Step>& steps)
{
  RDPList list = clearedDepthFrame();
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

// Other mode low bits: z source primitive, z compare and z update; the interpenetrating, translucent and decal z modes.
constexpr uint32_t ZPrimitive = 0x4, ZCompare = 0x10, ZUpdate = 0x20, Interpenetrating = 0x400, Translucent = 0x800,
                   Decal = 0xC00;
// A colour image between the base draws and the test draws.
constexpr uint32_t OtherAddress = 0xC0000;

// A depth-buffered draw over its case's rows [y, y + 4): with z source primitive a rectangle at SetPrimDepth's z
// (15-bit) and dz, else the triangle (8, y), (8, y + 4), (72, y + 4) at Z (s15.16), constant or, sloped, rising 0xC.8
// a pixel rightwards and 0x4.8 a line down.
struct ZDraw
{
  uint32_t otherModeL;
  uint32_t z;
  uint32_t dz = 0;
  bool sloped = false;
};

// A red base draw (a rectangle over pixels [8, 16) or the triangle), then in a pair of its own a green test draw (a
// rectangle over [8, 16) and [16, 24) beside it, or the triangle), and what the two rows y + 1 and y + 2 end with
// over the base and beside it; a depth word 0 is not checked.
struct ZCase
{
  const char* name;
  ZDraw base, test;
  Pixel overBase, beside;
};

uint32_t bandOf(size_t i)
{
  return 8 + uint32_t(i) * 4;
}

void addZDraw(RDPList& list, const ZDraw& d, uint16_t color, uint32_t y, uint32_t right)
{
  list.cmd(0x3A000000, rgba8(color)).cmd(0x2F0000F0, d.otherModeL); // one cycle, no dither
  if ((d.otherModeL & ZPrimitive) != 0)
  {
    list.cmd(0x2E000000, d.z << 16 | d.dz).cmd(0x36000000 | (right << 14) | ((y + 4) << 2), (8u << 14) | (y << 2));
    return;
  }
  // YL = YM = y + 4, YH = y; XL = 72, XH = XM = 8 with no slopes; a depth block of Z, DzDx, DzDe and DzDy.
  const uint32_t dzdx = d.sloped ? 0x000C8000 : 0, dzdy = d.sloped ? 0x00048000 : 0;
  list.cmd(0x09000000 | ((y + 4) << 2), ((y + 4) << 2) << 16 | (y << 2))
      .cmd(72u << 16, 0)
      .cmd(8u << 16, 0)
      .cmd(8u << 16, 0)
      .cmd(d.z, dzdx)
      .cmd(dzdy, dzdy);
}

// The cleared depth image and screen, every case's base draw, a fill of another colour image, and every case's test
// draw back in the screen's colour image, which meets the depth image as the copy mode brings it to a new pair.
std::vector<uint32_t> zModeFrame(std::span<const ZCase> cases)
{
  RDPList list = clearedDepthFrame();
  for (size_t i = 0; i < cases.size(); i++)
  {
    addZDraw(list, cases[i].base, Red, bandOf(i), 16);
  }
  list.cmd(0x3F000000 | (2u << 19) | 319, OtherAddress)
      .cmd(0x2F3000F0, 0)
      .cmd(0x36000000 | (7u << 14) | (7u << 2), 0)
      .cmd(0x3F000000 | (2u << 19) | 319, FramebufferAddress);
  for (size_t i = 0; i < cases.size(); i++)
  {
    addZDraw(list, cases[i].test, Green, bandOf(i), 24);
  }
  list.cmd(0x29000000, 0);
  return list.words;
}

class DepthWords : public Kiln::test::RDRAMFrameTest
{
protected:
  // Counts the pixels of the area whose RDRAM colour and depth words or screen colour are not the wanted ones (a
  // wanted depth word 0 is not checked), and reports the first of them.
  uint32_t countWrong(const Area& area, const Pixel& want)
  {
    uint32_t wrong = 0;
    for (uint32_t y = area.y0; y < area.y1; y++)
    {
      for (uint32_t x = area.x0; x < area.x1; x++)
      {
        const uint32_t offset = (y * 320 + x) * 2;
        const Pixel got = {get16(FramebufferAddress + offset), get16(DepthAddress + offset)};
        const uint32_t rgba = rgba8(want.color);
        const uint32_t bgra = 0xFF000000u | (rgba >> 8);
        const uint32_t shown = m_capture->pixels[y * 320 + x];
        if (got.color != want.color || (want.depth != 0 && got.depth != want.depth) || shown != bgra)
        {
          if (wrong++ == 0)
          {
            ADD_FAILURE() << area.name << " pixel " << x << ", " << y << std::hex << ": colour " << got.color
                          << " depth " << got.depth << " shown " << shown << ", not " << want.color << " " << want.depth
                          << " " << bgra;
          }
        }
      }
    }
    return wrong;
  }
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
        EXPECT_EQ(countWrong(Overlap, c.overlap) + countWrong(RectangleOnly, c.rectangleOnly) +
                      countWrong(TriangleOnly, c.triangleOnly) + countWrong(Neither, Cleared),
                  0u);
      }
    }
  }
}

// The RDP's depth compare by z18 (Z >> 13, primitive z << 3) against the z18 of memory's word: opaque, interpenetrating
// and translucent draws pass in front of it (the farthest word 0xFFFC always lets them); a decal passes within the
// larger of its own delta z and memory's, in units of eight z18, of memory's z, never over the farthest word. A
// primitive depth's delta z is SetPrimDepth's dz, a triangle's |dz/dx| + |dz/dy| (whole units of the 15-bit z per
// native pixel) raised to the power of two above its top bit, 1 for a constant Z; memory's words carry delta z 1,
// which the RDP doubles to at least 16 >> exponent below exponent 3. Checked in RDRAM and on the screen, drawn by the
// ubershader and by the specialised shaders, with copies on the GPU and from RDRAM, at native resolution and twice it.
// Before, a decal passed within twice its depth's screen-space slope plus 1/65536: primitive-depth decals 1 or 0x100
// away with dz 0x40 or 0x4000 were dropped, a sloped decal 0x21 away was drawn and one at the farthest depth drew
// over the cleared image; and draws compared against the depth memory's word came from, not the word's z18, so that
// one behind the word but in front of that depth was drawn.
TEST_F(DepthWords, ZModesCompareByDeltaZAsTheRDPDoes)
{
  constexpr uint32_t P = 0x7800, Low = 0x1000, Z = P << 16;
  // z18 0x3C000 (exponent 4, mantissa 0), 0x3BFF8 (exponent 3, mantissa 0x7FF), 0x3BFF0 (mantissa 0x7FE), 0x3C008
  // (exponent 4, mantissa 2) and 0x8000 (exponent 0, mantissa 0x200).
  constexpr uint16_t PWord = 0x8000, InFrontWord = 0x7FFC, TwoInFrontWord = 0x7FF8, BehindWord = 0x8008,
                     LowWord = 0x0800, Farthest = 0xFFFC;
  const ZDraw base = {ZCompare | ZUpdate | ZPrimitive, P};
  const ZDraw lowBase = {ZCompare | ZUpdate | ZPrimitive, Low};
  const ZDraw slopedBase = {ZCompare | ZUpdate, Z, 0, true};
  // z18 0x091A0 (exponent 0, mantissa 0x246).
  const ZDraw lowTriangle = {ZCompare | ZUpdate, 0x12340000};
  const auto decal = [](uint32_t z, uint32_t dz) { return ZDraw{ZCompare | Decal | ZPrimitive, z, dz}; };
  const auto triangleDecal = [](uint32_t z, bool sloped) { return ZDraw{ZCompare | Decal, z, 0, sloped}; };
  const Pixel decalOver = {Green, PWord}, decalMissed = {Red, PWord}, notBeside = {Black, Farthest};
  const ZCase cases[] = {
      // Window 0x40 x 8 = 0x200.
      {"decal 1 in front, dz 0x40", base, decal(P - 1, 0x40), decalOver, notBeside},
      {"decal 1 behind, dz 0x40", base, decal(P + 1, 0x40), decalOver, notBeside},
      {"decal 0x40 in front, dz 0x40", base, decal(P - 0x40, 0x40), decalOver, notBeside},
      {"decal 0x41 behind, dz 0x40", base, decal(P + 0x41, 0x40), decalMissed, notBeside},
      {"decal 0x41 in front, dz 0x40", base, decal(P - 0x41, 0x40), decalMissed, notBeside},
      // Window 0x20000.
      {"decal 0x100 behind, dz 0x4000", base, decal(P + 0x100, 0x4000), decalOver, notBeside},
      // Memory's delta z 1: window 8.
      {"decal 1 behind, dz 0", base, decal(P + 1, 0), decalOver, notBeside},
      {"decal 2 behind, dz 0", base, decal(P + 2, 0), decalMissed, notBeside},
      // Memory's delta z 16 at exponent 0: window 0x80.
      {"decal 0x10 behind memory at exponent 0", lowBase, decal(Low + 0x10, 0), {Green, LowWord}, notBeside},
      {"decal 0x11 behind memory at exponent 0", lowBase, decal(Low + 0x11, 0), {Red, LowWord}, notBeside},
      {"constant triangle decal 1 behind", base, triangleDecal(Z + 0x10000, false), decalOver, notBeside},
      {"constant triangle decal 2 behind", base, triangleDecal(Z + 0x20000, false), decalMissed, notBeside},
      // z18 0x3FFFF.
      {"triangle decal at the farthest depth", base, triangleDecal(0x7FFFE000, false), decalMissed, notBeside},
      // Slopes 12 + 4 = 0x10, raised to 0x20: window 0x100, memory's z 0 to 3 below the base's at a pixel.
      {"sloped decal 0x1F behind", slopedBase, triangleDecal(Z + 0x1F0000, true), {Green, 0}, {Green, 0}},
      {"sloped decal 0x21 behind", slopedBase, triangleDecal(Z + 0x210000, true), {Red, 0}, {Red, 0}},
      {"sloped decal 0x1F in front", slopedBase, triangleDecal(Z - 0x1F0000, true), {Green, 0}, {Green, 0}},
      {"sloped decal 0x21 in front", slopedBase, triangleDecal(Z - 0x210000, true), {Red, 0}, {Red, 0}},
      {"opaque 1 in front", base, {ZCompare | ZUpdate | ZPrimitive, P - 1}, {Green, InFrontWord}, {Green, InFrontWord}},
      {"opaque at the same depth", base, {ZCompare | ZUpdate | ZPrimitive, P}, {Red, PWord}, {Green, PWord}},
      {"opaque triangle 1 in front",
       base,
       {ZCompare | ZUpdate, Z - 0x10000},
       {Green, InFrontWord},
       {Green, InFrontWord}},
      // Memory's word 0x0918 holds z18 0x9180 of the triangle's 0x91A0: 0x9190 is behind it, 0x9178 in front.
      {"opaque behind memory's word, in front of the triangle",
       lowTriangle,
       {ZCompare | ZUpdate | ZPrimitive, 0x1232},
       {Red, 0x0918},
       {Red, 0x0918}},
      {"opaque in front of memory's word",
       lowTriangle,
       {ZCompare | ZUpdate | ZPrimitive, 0x122F},
       {Green, 0x0914},
       {Green, 0x0914}},
      {"interpenetrating 2 in front",
       base,
       {ZCompare | ZUpdate | Interpenetrating | ZPrimitive, P - 2},
       {Green, TwoInFrontWord},
       {Green, TwoInFrontWord}},
      {"interpenetrating 1 behind",
       base,
       {ZCompare | ZUpdate | Interpenetrating | ZPrimitive, P + 1},
       {Red, PWord},
       {Green, BehindWord}},
      {"translucent 1 in front", base, {ZCompare | Translucent | ZPrimitive, P - 1}, {Green, PWord}, {Green, Farthest}},
      {"translucent 1 behind", base, {ZCompare | Translucent | ZPrimitive, P + 1}, {Red, PWord}, {Green, Farthest}},
  };

  startApplication();
  Application& app = *m_app;
  Kiln::ShaderCache& shaders = *app.getShaderCache();
  const std::vector<uint32_t> frame = zModeFrame(cases);
  for (const auto& [scale, copyWithGPU] : {std::pair(1.0, true), std::pair(1.0, false), std::pair(2.0, true)})
  {
    fixScaleAndFreezeClock(app, scale);
    app.changeEmulatorConfig([copy = copyWithGPU](Kiln::EmulatorConfiguration& config)
                             { config.framebuffer.copyWithGPU = copy; });
    for (const bool ubershadersOnly : {true, false})
    {
      SCOPED_TRACE(testing::Message() << (ubershadersOnly ? "ubershader" : "specialised shaders") << ", "
                                      << (copyWithGPU ? "copies on the GPU" : "copies from RDRAM") << " at x" << scale);
      app.getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
      // The first frame brings the scale to the workload thread and submits the specialised shaders, which the
      // second draws with.
      drawFrame(frame, {DepthAddress, FramebufferAddress});
      if (!ubershadersOnly)
      {
        ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(shaders)) << "the specialised shaders were not made";
      }
      drawFrame(frame, {DepthAddress, FramebufferAddress});
      const auto [lock, arrived] = m_capture->nextPresent(app);
      ASSERT_TRUE(arrived) << "no present was captured";
      uint32_t wrong = 0;
      for (size_t i = 0; i < std::size(cases); i++)
      {
        const ZCase& c = cases[i];
        const uint32_t y = bandOf(i) + 1;
        wrong += countWrong({c.name, 8, y, 16, y + 2}, c.overBase) + countWrong({c.name, 16, y, 24, y + 2}, c.beside);
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

} // namespace
} // namespace KilnTest

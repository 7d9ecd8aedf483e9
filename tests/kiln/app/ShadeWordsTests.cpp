#include "kiln/app/Application.h"
#include "kiln/frame/ShaderCache.h"
#include "tests/kiln/app/RDRAMFrameTest.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::test::fixScaleAndFreezeClock;
using Kiln::test::RDPList;

constexpr uint32_t FramebufferAddress = Kiln::test::RDRAMFrameTest::FramebufferAddress;
constexpr uint32_t MicrocodeListAddress = 0x10000;
constexpr uint16_t Black = 0x0001;

// The triangle's vertices, top, middle and bottom: the major edge runs on the left from the top to the bottom one.
constexpr double Vertices[3][2] = {{40, 20}, {100, 50}, {10, 80}};
// Its shade coefficients for R, G, B and A, whole numbers: the value at the top vertex, the change a pixel across
// (DxDx) and a line down the major edge (DxDe), and DxDy = DxDe - DxDx x DxHDy, the change straight down.
using Channels = std::array<int16_t, 4>;
constexpr Channels Value = {40, 200, 0, 255}, DxDx = {2, -2, 0, 0}, DxDe = {2, 0, 3, 0}, DxDy = {3, -1, 3, 0};

// The colour image filled black, then the shade triangle drawn in one cycle with shade as colour and alpha,
// dithering off, and the full sync.
std::vector<uint32_t> shadedTriangleFrame()
{
  RDPList list;
  list.cmd(0x3F000000 | (2u << 19) | 319, FramebufferAddress)
      .cmd(0x2D000000, (1280u << 12) | 960) // scissor 320x240
      .cmd(0x2F3000F0, 0)                   // fill cycle, no dither
      .cmd(0x37000000, uint32_t(Black) << 16 | Black)
      .cmd(0x36000000 | (319u << 14) | (239u << 2), 0)
      .cmd(0x2F0000F0, 0)           // one cycle, no dither
      .cmd(0x3CFFFFFF, 0xFFFE793C); // colour and alpha: shade, both cycles
  // Left major; YL 80, YM 50, YH 20 (s11.2); XL 100 with DxLDy -3, XH 40 with DxHDy -0.5, XM 40 with DxMDy 2 (s15.16).
  list.cmd(0x0C800000 | (80u << 2), (50u << 2) << 16 | (20u << 2))
      .cmd(100u << 16, 0xFFFD0000)
      .cmd(40u << 16, 0xFFFF8000)
      .cmd(40u << 16, 2u << 16);
  const auto integers = [&](const Channels& c)
  { list.cmd(uint32_t(uint16_t(c[0])) << 16 | uint16_t(c[1]), uint32_t(uint16_t(c[2])) << 16 | uint16_t(c[3])); };
  // The shade block: integer parts of the values and DxDx, their fractions, integer parts of DxDe and DxDy, theirs.
  integers(Value);
  integers(DxDx);
  list.cmd(0, 0).cmd(0, 0);
  integers(DxDe);
  integers(DxDy);
  list.cmd(0, 0).cmd(0, 0).cmd(0x29000000, 0);
  return list.words;
}

// Whether the point lies strictly inside the triangle.
bool inside(double x, double y)
{
  for (int i = 0; i < 3; i++)
  {
    const double* a = Vertices[i];
    const double* b = Vertices[(i + 1) % 3];
    if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) <= 0)
    {
      return false;
    }
  }
  return true;
}

// A channel's 5-bit value the coefficients give at the centre of pixel (x, y).
int expected5(size_t channel, uint32_t x, uint32_t y)
{
  const double cx = x + 0.5, cy = y + 0.5;
  const double top = Vertices[0][1];
  const double majorX = Vertices[0][0] - 0.5 * (cy - top);
  const double value = Value[channel] + DxDe[channel] * (cy - top) + DxDx[channel] * (cx - majorX);
  return std::clamp(int(std::floor(value / 8.0)), 0, 31);
}

class ShadeWords : public Kiln::test::RDRAMFrameTest
{
protected:
  // Every pixel wholly inside the triangle holds the colour its coefficients give, each channel within one step, and
  // alpha bit 1 (full coverage over memory's): the count of wrong ones, the first reported.
  uint32_t countWrongInteriorWords()
  {
    uint32_t wrong = 0;
    for (uint32_t y = 20; y < 80; y++)
    {
      for (uint32_t x = 10; x < 100; x++)
      {
        if (!inside(x, y) || !inside(x + 1, y) || !inside(x, y + 1) || !inside(x + 1, y + 1))
        {
          continue;
        }
        const uint16_t got = get16(FramebufferAddress + (y * 320 + x) * 2);
        const int channels[3] = {got >> 11, (got >> 6) & 31, (got >> 1) & 31};
        bool right = (got & 1) != 0;
        for (size_t k = 0; k < 3; k++)
        {
          right = right && std::abs(channels[k] - expected5(k, x, y)) <= 1;
        }
        if (!right && wrong++ == 0)
        {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": word " << std::hex << got << std::dec << ", not about "
                        << expected5(0, x, y) << ", " << expected5(1, x, y) << ", " << expected5(2, x, y);
        }
      }
    }
    return wrong;
  }

  // Runs a task of the stand-in F3DEX2 microcode whose list sets the RSP's geometry mode by the given words and ends.
  void runGeometryModeTask(uint32_t w0, uint32_t w1)
  {
    DisplayListBuilder list(m_rdram, MicrocodeListAddress);
    list.cmd(w0, w1).cmd(Cmd::EndDisplayList, 0);
    drawTask(list.start());
  }
};

// The RDP has no flat shading: a raw shade triangle's pixels take the colour its coefficients give, drawn by the
// ubershader and by the specialised shaders, whether no microcode ran before it or the last list cleared or set
// G_SHADING_SMOOTH. Before, without a list that set it every pixel had the top vertex's colour.
TEST_F(ShadeWords, ARawShadeTriangleFollowsItsCoefficientsWhateverTheRSPsGeometryMode)
{
  startApplication();
  Kiln::Application& app = *m_app;
  fixScaleAndFreezeClock(app, 1.0);
  Kiln::ShaderCache& shaders = *app.getShaderCache();
  // F3DEX2 G_GEOMETRYMODE: the bits kept, the bits set; G_SHADING_SMOOTH is 0x200000.
  const struct
  {
    const char* name;
    bool task;
    uint32_t w0, w1;
  } cases[] = {
      {"no microcode before", false, 0, 0},
      {"after a list that cleared smooth shading", true, 0xD9DFFFFF, 0},
      {"after a list that set smooth shading", true, 0xD9FFFFFF, 0x200000},
  };
  for (const auto& c : cases)
  {
    if (c.task)
    {
      runGeometryModeTask(c.w0, c.w1);
    }
    for (const bool ubershadersOnly : {true, false})
    {
      SCOPED_TRACE(testing::Message() << c.name << ", " << (ubershadersOnly ? "ubershader" : "specialised shaders"));
      app.getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
      if (!ubershadersOnly)
      {
        // This frame's full sync submits its shaders; the next frame draws with them.
        drawFrame(shadedTriangleFrame());
        ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(shaders)) << "the specialised shaders were not made";
      }
      drawFrame(shadedTriangleFrame());
      EXPECT_EQ(countWrongInteriorWords(), 0u);
    }
  }
}

} // namespace
} // namespace KilnTest

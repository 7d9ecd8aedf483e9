#include "kiln/app/Application.h"
#include "kiln/frame/ShaderCache.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/RDRAMFrameTest.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::test::fixScaleAndFreezeClock;

constexpr uint32_t FramebufferAddress = Kiln::test::RDRAMFrameTest::FramebufferAddress;
constexpr uint32_t TaskListAddress = 0x10000, ProjectionAddress = 0x12000, ModelViewAddress = 0x12040,
                   ViewportAddress = 0x12080, VertexAddress = 0x12100;
constexpr uint16_t Black = 0x0001;

// F3DEX2 geometry mode bits.
constexpr uint32_t Shade = 0x4, CullFront = 0x200, CullBack = 0x400, SmoothShading = 0x200000;

uint32_t vertices(uint32_t count, uint32_t first)
{
  return 0x01000000 | (count << 12) | ((first + count) << 1);
}

uint32_t triangleWord(uint32_t a, uint32_t b, uint32_t c)
{
  return (a * 2 << 16) | (b * 2 << 8) | (c * 2);
}

// A screen place in pixels, [x0, x1) x [y0, y1).
struct Area
{
  const char* name;
  uint32_t x0, y0, x1, y1;
  bool drawn;
};

// Eye-space vertices seen through a perspective of 90 degrees vertically at 4:3, near plane 10, far plane 1000.
// Slots 0-5 in the top left quarter, a triangle counter-clockwise on screen (front-facing) then one clockwise;
// slots 6-11 the same in the top right quarter. Slots 12-14 a wall from in front of the near plane (eye z -5) to z
// -100 in the bottom right quarter; slots 15-17 a wall from z -500 to beyond the far plane (z -4000) in the bottom
// left quarter.
constexpr int16_t Positions[18][3] = {
    {-120, 90, -100}, {-120, 10, -100}, {-75, 50, -100}, {-60, 90, -100},    {-15, 50, -100},    {-60, 10, -100},
    {13, 90, -100},   {13, 10, -100},   {58, 50, -100},  {73, 90, -100},     {118, 50, -100},    {73, 10, -100},
    {3, -4, -5},      {30, -10, -100},  {90, -10, -100}, {-300, -250, -500}, {-100, -250, -500}, {-400, -250, -4000}};

// Places on the 320x240 screen that lie wholly inside one part, and whether that part is drawn: depth clipping
// removes the parts of the walls nearer than the near plane and farther than the far plane.
constexpr Area Areas[] = {
    {"front face under G_CULL_BACK", 20, 40, 40, 80, true},
    {"back face under G_CULL_BACK", 95, 40, 115, 80, false},
    {"front face under G_CULL_FRONT", 185, 40, 205, 80, false},
    {"back face under G_CULL_FRONT", 255, 40, 275, 80, true},
    {"wall beyond the near plane", 220, 150, 245, 170, true},
    {"wall nearer than the near plane", 225, 176, 240, 195, false},
    {"wall within the far plane", 112, 160, 134, 175, true},
    {"wall beyond the far plane", 140, 137, 144, 145, false},
};

// One task: the colour image filled black, then in one cycle with shade as colour, dithering off: the first pair
// under G_CULL_BACK, the second under G_CULL_FRONT, then both walls with no culling; the full sync.
uint32_t writeTask(std::vector<uint8_t>& rdram)
{
  constexpr float n = 10, f = 1000;
  storeMatrix(rdram, ProjectionAddress,
              {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, (n + f) / (n - f), -1, 0, 0, 2 * n * f / (n - f), 0});
  storeMatrix(rdram, ModelViewAddress, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  storeViewport(rdram, ViewportAddress, 640, 480, 511, 640, 480, 511);
  for (uint32_t i = 0; i < 18; i++)
  {
    storeVertex(rdram, VertexAddress + i * 16, Positions[i][0], Positions[i][1], Positions[i][2], 0, 0,
                0xF0A050FF - i * 0x08000000);
  }
  const uint32_t fullScreen = Cmd::xy(319 << 2, 239 << 2);
  DisplayListBuilder list(rdram, TaskListAddress);
  list.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), FramebufferAddress)
      .cmd(Cmd::SetScissor, Cmd::xy(320 << 2, 240 << 2))
      .cmd(Cmd::SetOtherMode | Cmd::CycleFill | 0xF0, 0)
      .cmd(Cmd::SetFillColor, uint32_t(Black) << 16 | Black)
      .cmd(Cmd::FillRect | fullScreen, 0)
      .cmd(Cmd::SetOtherMode | 0xF0, 0)
      .cmd(Cmd::SetCombine | 0xFFFFFF, 0xFFFE793C)
      .cmd(0xDA380000 | ((4 | 2) ^ 1), ProjectionAddress)
      .cmd(0xDA380000 | (2 ^ 1), ModelViewAddress)
      .cmd(0xDC080008, ViewportAddress)
      .cmd(vertices(18, 0), VertexAddress)
      .cmd(0xD9000000, Shade | SmoothShading | CullBack)
      .cmd(0x06000000 | triangleWord(0, 1, 2), triangleWord(3, 4, 5))
      .cmd(0xD9000000, Shade | SmoothShading | CullFront)
      .cmd(0x06000000 | triangleWord(6, 7, 8), triangleWord(9, 10, 11))
      .cmd(0xD9000000, Shade | SmoothShading)
      .cmd(0x06000000 | triangleWord(12, 13, 14), triangleWord(15, 16, 17))
      .cmd(Cmd::FullSync, 0)
      .cmd(Cmd::EndDisplayList, 0);
  return list.start();
}

class CullAndClip : public Kiln::test::RDRAMFrameTest
{
protected:
  // What a task drew: the RDRAM words above the row that marks each frame, and the screen.
  struct Picture
  {
    std::vector<uint16_t> words;
    std::vector<uint32_t> screen;
  };

  Picture drawPicture(uint32_t task)
  {
    drawTask(task);
    Picture picture;
    for (uint32_t i = 0; i < 320 * 230; i++)
    {
      picture.words.push_back(get16(FramebufferAddress + i * 2));
    }
    const auto [lock, arrived] = m_capture->nextPresent(*m_app);
    EXPECT_TRUE(arrived) << "no present was captured";
    picture.screen = m_capture->pixels;
    return picture;
  }
};

// A call culls and clips depth the same whichever shader draws it: the ubershader draws neither the faces
// G_CULL_BACK and G_CULL_FRONT drop nor the parts of walls past the near and far planes, on screen or in RDRAM.
TEST_F(CullAndClip, TheUbershaderCullsAndClipsAsTheSpecialisedShadersDo)
{
  startApplication();
  Kiln::Application& app = *m_app;
  Kiln::ApplicationInternals internals(app);
  Kiln::ShaderCache& shaders = *app.getShaderCache();
  fixScaleAndFreezeClock(app, 1.0);
  const uint32_t task = writeTask(m_rdram);

  // The first task submits the specialised shaders, which the second draws with, on screen and into RDRAM.
  drawTask(task);
  ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(shaders)) << "the specialised shaders were not made";
  const Picture specialised = drawPicture(task);

  // The shaders deleted and their descriptions kept as submitted, so none is built again: the ubershader draws
  // RDRAM as it draws a new material until its shader is built, and the screen as with every call on it.
  std::unordered_set<uint64_t> submitted;
  {
    std::lock_guard lock(shaders.submissionMutex);
    submitted = shaders.submittedHashes;
  }
  internals.waitForIdleAndClearShaders();
  {
    std::lock_guard lock(shaders.submissionMutex);
    shaders.submittedHashes = submitted;
  }
  app.getWorkloadQueue()->ubershadersOnly = true;
  const Picture ubershader = drawPicture(task);
  ASSERT_EQ(shaders.shaderCount(), 0u) << "a specialised shader was built again";

  for (const auto& [name, picture] : {std::pair("specialised shaders", &specialised), {"ubershader", &ubershader}})
  {
    SCOPED_TRACE(name);
    for (const Area& area : Areas)
    {
      uint32_t drawn = 0;
      for (uint32_t y = area.y0; y < area.y1; y++)
      {
        for (uint32_t x = area.x0; x < area.x1; x++)
        {
          drawn += picture->words[y * 320 + x] != Black ? 1 : 0;
        }
      }
      const uint32_t size = (area.x1 - area.x0) * (area.y1 - area.y0);
      EXPECT_EQ(drawn, area.drawn ? size : 0u) << area.name;
    }
  }
  uint32_t wrongWords = 0;
  for (size_t i = 0; i < specialised.words.size(); i++)
  {
    wrongWords += ubershader.words[i] != specialised.words[i] ? 1 : 0;
  }
  EXPECT_EQ(wrongWords, 0u) << "RDRAM words the ubershader drew otherwise";
  uint32_t wrongPixels = 0;
  for (size_t i = 0; i < 320 * 230 && i < ubershader.screen.size() && i < specialised.screen.size(); i++)
  {
    wrongPixels += ubershader.screen[i] != specialised.screen[i] ? 1 : 0;
  }
  EXPECT_EQ(wrongPixels, 0u) << "screen pixels the ubershader drew otherwise";
}

} // namespace
} // namespace KilnTest

#include "kiln/app/Application.h"
#include "tests/kiln/app/RDRAMFrameTest.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#include <cstdint>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::test::RDRAMFrameTest;

constexpr uint32_t FramebufferAddress = RDRAMFrameTest::FramebufferAddress;
constexpr uint32_t DepthAddresses[2] = {0xC0000, 0x20000}, TaskListAddress = 0x10000;
constexpr uint32_t VertexAddress = 0x11000, ProjectionAddress = 0x12000, ModelViewAddress = 0x12040,
                   ViewportAddress = 0x12080;
constexpr uint16_t Blue = 0x003F;

// A pixel well inside each of the two triangles, and the colour each is shaded with.
struct Probe
{
  uint32_t x, y;
  uint32_t rgba;
  uint16_t word;
};
constexpr Probe Probes[] = {{88, 120, 0xFF0000FF, 0xF801}, {232, 120, 0x00FF00FF, 0x07C1}};

class TaskPresent : public RDRAMFrameTest
{
protected:
  // The scene: a perspective (90 degrees high, 4:3, near 1, far 100), the identity model view, the full-screen
  // viewport and two triangles at depth 50, one a side of the screen.
  void prepareScene()
  {
    const float n = 1.0f, f = 100.0f;
    storeMatrix(m_rdram, ProjectionAddress,
                {0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, (n + f) / (n - f), -1, 0, 0, 2 * n * f / (n - f), 0});
    storeMatrix(m_rdram, ModelViewAddress, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    storeViewport(m_rdram, ViewportAddress, 640, 480, 511, 640, 480, 511);
    for (uint32_t t = 0; t < 2; t++)
    {
      const int16_t left = t == 0 ? -55 : 5;
      const uint32_t vertex = VertexAddress + t * 3 * 16;
      storeVertex(m_rdram, vertex, left, -25, -50, 0, 0, Probes[t].rgba);
      storeVertex(m_rdram, vertex + 16, int16_t(left + 50), -25, -50, 0, 0, Probes[t].rgba);
      storeVertex(m_rdram, vertex + 32, int16_t(left + 25), 25, -50, 0, 0, Probes[t].rgba);
    }
  }

  // One task: the colour image filled blue, a depth image set before or after the fill (the other of two images each
  // time, so that it always changes), and the two triangles shaded smooth in one cycle, without depth, then the full
  // sync.
  void runTask(bool depthFirst)
  {
    m_depthAddress = m_depthAddress == DepthAddresses[0] ? DepthAddresses[1] : DepthAddresses[0];
    DisplayListBuilder list(m_rdram, TaskListAddress);
    list.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), FramebufferAddress)
        .cmd(Cmd::SetScissor, Cmd::xy(320 * 4, 240 * 4));
    if (depthFirst)
    {
      list.cmd(Cmd::SetDepthImage, m_depthAddress);
    }
    list.cmd(Cmd::SetOtherMode | Cmd::CycleFill | 0xF0, 0)
        .cmd(Cmd::SetFillColor, uint32_t(Blue) << 16 | Blue)
        .cmd(Cmd::FillRect | Cmd::xy(319 << 2, 239 << 2), 0);
    if (!depthFirst)
    {
      list.cmd(Cmd::SetDepthImage, m_depthAddress);
    }
    list.cmd(0xE7000000, 0)                          // pipe sync
        .cmd(0xD9000000, 0x00200004)                 // geometry mode: shade, smooth
        .cmd(Cmd::SetOtherMode | 0xF0, 0)            // one cycle, no dither, the blender passing the combined colour
        .cmd(Cmd::SetCombine | 0xFFFFFF, 0xFFFE793C) // colour and alpha: shade
        .cmd(0xDC080008, ViewportAddress)
        .cmd(0xDA380007, ProjectionAddress) // load the projection
        .cmd(0xDA380003, ModelViewAddress)  // load the model view
        .cmd(0xDB0E0000, 0x0289)            // perspective normalisation
        .cmd(0x01000000 | (6 << 12) | (6 << 1), VertexAddress)
        .cmd(0x06000000 | (0 << 16) | (2 << 8) | 4, (6 << 16) | (8 << 8) | 10)
        .cmd(Cmd::FullSync, 0)
        .cmd(Cmd::EndDisplayList, 0);
    drawTask(list.start());
  }

  // The present of the screen update after the task shows each triangle where RDRAM holds it, and the fill around.
  void expectPresentShowsTheTask()
  {
    auto [lock, arrived] = m_capture->nextPresent(*m_app);
    ASSERT_TRUE(arrived) << "no present was captured";
    EXPECT_EQ(m_capture->pixels[20 * 320 + 160], 0xFF0000FFu) << "the fill";
    for (const Probe& probe : Probes)
    {
      EXPECT_EQ(get16(FramebufferAddress + (probe.y * 320 + probe.x) * 2), probe.word) << "RDRAM at " << probe.x;
      const uint32_t want = 0xFF000000 | probe.rgba >> 8;
      uint32_t wrong = 0;
      for (uint32_t y = probe.y - 8; y < probe.y + 8; y++)
      {
        for (uint32_t x = probe.x - 8; x < probe.x + 8; x++)
        {
          const uint32_t got = m_capture->pixels[y * 320 + x];
          if (got != want && wrong++ == 0)
          {
            ADD_FAILURE() << "present at " << x << ", " << y << ": " << std::hex << got << ", not " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0u) << "wrong present pixels around " << probe.x << ", " << probe.y;
    }
  }

  uint32_t m_depthAddress = 0;
};

// A task that fills its colour image, sets the depth image and then draws triangles with the RSP is presented with
// its triangles, as RDRAM holds them: the depth change after the fill starts a framebuffer pair of triangles alone.
// Drawn with the ubershader and with the specialised shaders, and with the depth image set before the fill (one pair).
// Before, a pair of RSP triangles alone was taken for one that drew nothing and the present showed only the fill.
TEST_F(TaskPresent, APresentShowsTheTrianglesDrawnAfterTheDepthImageChanged)
{
  startApplication();
  Kiln::test::fixScaleAndFreezeClock(*m_app, 1.0);
  prepareScene();
  for (const bool ubershadersOnly : {true, false})
  {
    m_app->getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
    if (!ubershadersOnly)
    {
      // This task's full sync submits the triangles' shader; the next tasks draw with it.
      runTask(false);
      ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(*m_app->getShaderCache()))
          << "the specialised shaders were not made";
    }
    for (const bool depthFirst : {false, true})
    {
      SCOPED_TRACE(testing::Message() << (ubershadersOnly ? "ubershader" : "specialised shaders")
                                      << ", depth image set " << (depthFirst ? "before" : "after") << " the fill");
      runTask(depthFirst);
      expectPresentShowsTheTask();
    }
  }
}

} // namespace
} // namespace KilnTest

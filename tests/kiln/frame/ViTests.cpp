/*
 * Checks how VI turns its registers into the shown framebuffer's address, pixel size, resolution
 * and gamma, and how VIHistory derives the game's frame rate from refresh counts. It also checks
 * how VIRenderer::computeRects places the image in an output. Each test starts from the same NTSC
 * 320x240 register set and changes a few values, so each expectation can be traced to those
 * changes.
 */
#include "kiln/frame/VI.h"
#include "kiln/frame/VIRenderer.h"

#include <gtest/gtest.h>

namespace Kiln
{
namespace
{
// A common NTSC 320x240 16-bit set.
VI ntsc()
{
  VI vi;
  vi.status = 0x0000320E;
  // fbAddress is origin less one line of 320 two-byte pixels, 640 bytes.
  vi.origin = 0x00100280;
  vi.width = 320;
  vi.hStart = 0x006C02EC;
  vi.vStart = 0x002501FF;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

TEST(VI, DecodesTheFramebufferItShows)
{
  VI vi = ntsc();
  EXPECT_TRUE(vi.isDisplayOn());
  EXPECT_EQ(vi.fbSiz(), 2);
  EXPECT_EQ(vi.fbAddress(), 0x00100280u - 640u);
  EXPECT_EQ(vi.fbResolution().width, 320u);
  EXPECT_EQ(vi.fbResolution().height, 240u);
  EXPECT_FLOAT_EQ(vi.gamma(), 1.0f / 2.2f);

  // Serrate with current 1 steps back a second line, 1280 bytes in all.
  vi.status |= 1 << 6; // serrate, odd field: two lines back
  vi.current = 1;
  EXPECT_EQ(vi.fbAddress(), 0x00100280u - 1280u);
  vi.origin = 600;
  EXPECT_EQ(vi.fbAddress(), 600u) << "an origin below one line is kept";

  VI reserved = ntsc();
  // Size 0 keeps the display on but subtracts no line; clearing only the upper half of hStart
  // turns the display off.
  reserved.status = 1;
  EXPECT_TRUE(reserved.isDisplayOn());
  EXPECT_EQ(reserved.fbSiz(), 0);
  EXPECT_EQ(reserved.fbAddress(), reserved.origin);
  reserved.hStart = 0x000002EC;
  EXPECT_FALSE(reserved.isDisplayOn());

  VI wide = ntsc();
  wide.status = 3;
  EXPECT_EQ(wide.fbSiz(), 3);
  // Status 3 gives size 3, for which one line is 1280 bytes, and a gamma of 1.
  EXPECT_EQ(wide.fbAddress(), 0x00100280u - 1280u);
  EXPECT_FLOAT_EQ(wide.gamma(), 1.0f);
}

TEST(VI, ResolutionRoundsTheHeightAndSurvivesGameValues)
{
  struct Case
  {
    uint32_t vStart;
    uint32_t yScale;
    uint32_t expectedHeight;
  };
  // vspan / 2 lines: 474 -> 237 -> 240; 464 -> 232 -> 236; 480 -> 240 -> 244.
  const Case cases[] = {{0x002501FF, 0x400, 240}, {0x000001DA, 0x400, 240}, {0x000001D0, 0x400, 236},
                        {0x000001E0, 0x400, 244}, {0x002501FF, 0, 0},       {0x01FF0025, 0x400, 0}};
  // The last two cases, a zero yScale and the first vStart with its halves swapped, give no
  // height.
  for (const Case& c : cases)
  {
    VI vi = ntsc();
    vi.vStart = c.vStart;
    vi.yScale = c.yScale;
    EXPECT_EQ(vi.fbResolution().height, c.expectedHeight) << std::hex << c.vStart << " " << c.yScale;
  }

  VI zeroWidth = ntsc();
  zeroWidth.width = 0;
  EXPECT_EQ(zeroWidth.fbResolution().width, 0u);
  EXPECT_EQ(zeroWidth.fbResolution().height, 0u);

  VI interlaced = ntsc();
  interlaced.status |= 1 << 6;
  interlaced.xScale = 0;
  EXPECT_EQ(interlaced.fbResolution().width, 160u) << "a horizontal scale of 0 halves the width";

  // All-ones registers must still give a bounded resolution; only upper bounds are checked.
  VI garbage;
  garbage.status = 0xFFFFFFFF;
  garbage.width = 0xFFFFFFFF;
  garbage.hStart = 0xFFFFFFFF;
  garbage.vStart = 0xFFFFFFFF;
  garbage.xScale = 0xFFFFFFFF;
  garbage.yScale = 0xFFFFFFFF;
  const VI::Resolution resolution = garbage.fbResolution();
  EXPECT_LE(resolution.width, 4095u);
  EXPECT_LE(resolution.height, 4100u);
}

TEST(VI, ComparesRegisterSetsAndDisplayAreas)
{
  const VI a = ntsc();
  VI b = a;
  EXPECT_FALSE(a.differs(b));
  b.current = 2;
  EXPECT_TRUE(a.differs(b));
  // 0x25800 is the size of one whole 320x240 16-bit image.
  b.origin += 0x25800;
  b.status ^= 8;
  EXPECT_TRUE(a.sameDisplayArea(b)) << "origin, status and current are not part of the area";
  b.xScale = 0x201;
  EXPECT_FALSE(a.sameDisplayArea(b));
}

TEST(VIHistory, GameFrameRateNeedsThreeEqualCounts)
{
  struct Case
  {
    uint32_t counts[3];
    uint32_t rate;
  };
  // The rate is 60 divided by the shared count, truncated, so 7 gives 8; unequal counts or a zero
  // count give 0.
  const Case cases[] = {{{2, 2, 2}, 30}, {{2, 2, 3}, 0}, {{0, 0, 0}, 0}, {{7, 7, 7}, 8}, {{1, 1, 1}, 60}};
  for (const Case& c : cases)
  {
    VIHistory history;
    for (uint32_t count : c.counts)
    {
      history.pushRefreshCount(count);
    }
    EXPECT_EQ(history.gameFrameRate(), c.rate) << c.counts[0] << c.counts[1] << c.counts[2];
  }

  VIHistory history;
  VI vi = ntsc();
  for (uint32_t i = 0; i < 4; i++)
  {
    vi.origin = i;
    // current returns the last VI pushed, with the second argument as its value.
    history.pushVI(vi, 100 + i);
  }
  EXPECT_EQ(history.current().vi.origin, 3u);
  EXPECT_EQ(history.current().value, 103u);
}

TEST(VIRenderer, RectsCentreTheImageAndKeepItsAspect)
{
  const float scale[2] = {1.0f, 1.0f};
  const VI vi = ntsc();
  struct Case
  {
    float output[2];
    float viewport[4];
    int32_t scissor[4];
  };
  // A 4:3 image in a 16:9 output is 960 wide and centred 160 from the left; the scissor holds
  // right and bottom edges, so 160 + 960 = 1120. In 640x960 the image is 480 high, starting at
  // (960 - 480) / 2 = 240.
  const Case cases[] = {
      {{1280, 720}, {160, 0, 960, 720}, {160, 0, 1120, 720}},
      {{640, 960}, {0, 240, 640, 480}, {0, 240, 640, 720}},
      {{320, 240}, {0, 0, 320, 240}, {0, 0, 320, 240}},
  };
  for (const Case& c : cases)
  {
    const VIRenderer::Rects rects = VIRenderer::computeRects(c.output, vi, scale, 1, false);
    EXPECT_FLOAT_EQ(rects.viewport.x, c.viewport[0]);
    EXPECT_FLOAT_EQ(rects.viewport.y, c.viewport[1]);
    EXPECT_FLOAT_EQ(rects.viewport.width, c.viewport[2]);
    EXPECT_FLOAT_EQ(rects.viewport.height, c.viewport[3]);
    EXPECT_EQ(rects.scissor.left, c.scissor[0]);
    EXPECT_EQ(rects.scissor.top, c.scissor[1]);
    EXPECT_EQ(rects.scissor.right, c.scissor[2]);
    EXPECT_EQ(rects.scissor.bottom, c.scissor[3]);
  }

  // Without black borders the displayed area fills the output: 320x236 on 1280x720.
  VI shorter = vi;
  shorter.vStart = 0x000001D0;
  const float output[2] = {1280, 720};
  const VIRenderer::Rects rects = VIRenderer::computeRects(output, shorter, scale, 1, true);
  EXPECT_FLOAT_EQ(rects.viewport.height, 720.0f);
  // The height fills 720 and the width keeps the 320 to 236 ratio, about 976.3.
  EXPECT_NEAR(rects.viewport.width, 320.0f * 720.0f / 236.0f, 1e-3);

  // A default VI shows no area.
  const VI off;
  const VIRenderer::Rects none = VIRenderer::computeRects(output, off, scale, 1, true);
  EXPECT_EQ(none.viewport.width, 0.0f) << "no displayed area gives an empty viewport, not a division by zero";
}
} // namespace
} // namespace Kiln

#include "kiln/base/WideScreen.h"
#include "kiln/base/records/Workload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Kiln
{
namespace
{

constexpr uint16_t None = 2048;

// A 320 x 240 pair in 10.2 units.
const FixedRect s_pairRect(0, 0, 1280, 960);

struct Frame
{
  Workload workload;
  FramebufferPair pair;

  // A perspective projection whose clip rectangle is x0..x1, y0..y1 in pixels.
  void addView(float x0, float x1, float y0, float y1, uint16_t origin = None)
  {
    const uint32_t index = uint32_t(workload.drawData.rspViewports.size());
    RSPViewport viewport = {};
    viewport.scale[0] = (x1 - x0) / 4.0f;
    viewport.translate[0] = (x0 + x1) / 2.0f;
    viewport.scale[1] = (y1 - y0) / 4.0f;
    viewport.translate[1] = (y0 + y1) / 2.0f;
    workload.drawData.rspViewports.push_back(viewport);
    workload.drawData.clipRatios.push_back({2, 2, -2, -2});
    workload.drawData.viewportOrigins.push_back(origin);
    pair.addProjection(index, ProjectionType::Perspective);
    pair.projections[pair.projectionCount - 1].scissor = s_pairRect;
  }
};

WideScreenParams wideParams()
{
  WideScreenParams params;
  params.fbWidth = 320;
  params.resolutionScale[0] = 4.0f; // a 16:9 target at 3x height
  params.resolutionScale[1] = 3.0f;
  params.nativeAspectRatio = 4.0f / 3.0f;
  params.targetAspectRatio = 16.0f / 9.0f;
  params.extendedAspectFactor = 1.0f;
  params.targetHeight = 720;
  return params;
}

class WideScreen : public ::testing::Test
{
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset()
  {
    WideScreenShared& shared = wideScreenShared();
    shared.hostWidescreen = false;
    shared.hostHudPassActive = false;
    shared.splitViewCount = 0;
    shared.splitFillCount = 0;
    shared.bandFillCount = 0;
  }
};

TEST_F(WideScreen, ScissorMappingTable)
{
  struct Case
  {
    const char* name;
    FixedRect rect;
    float scale[2];
    float aspect;
    float t;
    int32_t misalignment;
    uint16_t left;
    uint16_t right;
    easel::RenderRect expected;
  };
  const Case cases[] = {
      {"null rectangle", FixedRect(), {2, 2}, 1, 1, 0, 0, 0, {0, 0, 0, 0}},
      {"no origins, no compression", FixedRect(40, 8, 400, 88), {2, 2}, 1, 1, 0, None, None, {20, 4, 200, 44}},
      // A fill's corners as the RDP records them, pixels 8..15 x 4..9 inclusive: edges round up.
      {"inclusive lower right", FixedRect(32, 16, 63, 39), {2, 2}, 1, 1, 0, None, None, {16, 8, 32, 20}},
      // Compressed by 3/4 around the centre (160): 10 -> 47.5, 100 -> 115.
      {"no origins keep the centre", FixedRect(40, 0, 400, 4), {1, 1}, 0.75f, 1, 0, None, None, {47, 0, 115, 1}},
      // Left origin 0 with t = 1 anchors at x = 0: 10 * 0.75 * 2 = 15, snapped to 14 on a grid of 2.
      {"left anchored", FixedRect(40, 0, 400, 4), {2, 2}, 0.75f, 1, 0, 0, None, {14, 0, 230, 2}},
      // t = 0 puts the same origin at the centre.
      {"left origin with t = 0", FixedRect(40, 0, 400, 4), {2, 2}, 0.75f, 0, 0, 0, None, {94, 0, 230, 2}},
      // Right origin 1024 anchors at 320: 100 -> 320 - 220 * 0.75 = 155, x2 = 310; misalignment only on snapped
      // edges.
      {"right anchored, misaligned", FixedRect(40, 0, 400, 4), {2, 2}, 0.75f, 1, 3, None, 1024, {95, 0, 307, 2}},
      // The HUD's wide-screen scissor, anchored at the left edge, with the target's misalignment: the edge stays at
      // 0 (a scissor starting left of the target is refused by the device and its draws vanish).
      {"left edge, misaligned", FixedRect(0, 0, 1280, 960), {3, 3}, 0.75f, 1, 2, 0, 1024, {0, 0, 958, 720}},
      // Scales below one half have no whole grid: edges are kept (no division by zero).
      {"scale below one half", FixedRect(40, 0, 400, 40), {0.4f, 0.4f}, 1, 1, 0, 0, 1024, {4, 0, 40, 4}},
  };
  for (const Case& c : cases)
  {
    const easel::RenderRect r = mapScissor(c.rect, c.scale, 320, c.aspect, c.t, c.misalignment, c.left, c.right);
    EXPECT_EQ(r.left, c.expected.left) << c.name;
    EXPECT_EQ(r.top, c.expected.top) << c.name;
    EXPECT_EQ(r.right, c.expected.right) << c.name;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
  }
}

TEST_F(WideScreen, ViewportMappingTable)
{
  struct Case
  {
    const char* name;
    float scale[2];
    float aspect;
    uint16_t left;
    uint16_t right;
    float misalignment;
    easel::RenderViewport expected;
  };
  const FixedRect rect(40, 8, 400, 88); // 10..100 x 2..22
  const Case cases[] = {
      {"plain", {2, 2}, 1, None, None, 0, {20, 4, 180, 40, 0, 1}},
      {"compressed around the centre", {1, 1}, 0.75f, None, None, 0, {48, 2, 67, 20, 0, 1}},
      // Snapped with fmodf on the y scale: 15 - fmod(15, 2) - 0.5.
      {"left anchored", {2, 2}, 0.75f, 0, None, 0.5f, {13.5f, 4, 216.5f, 40, 0, 1}},
      // A zero scale cannot be snapped to; the viewport stays finite.
      {"zero scale", {0, 0}, 1, 0, 1024, 0, {0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases)
  {
    const easel::RenderViewport v = mapViewport(rect, c.scale, 320, c.aspect, 1.0f, c.misalignment, c.left, c.right);
    EXPECT_FLOAT_EQ(v.x, c.expected.x) << c.name;
    EXPECT_FLOAT_EQ(v.y, c.expected.y) << c.name;
    EXPECT_FLOAT_EQ(v.width, c.expected.width) << c.name;
    EXPECT_FLOAT_EQ(v.height, c.expected.height) << c.name;
    EXPECT_EQ(v.minDepth, 0.0f) << c.name;
    EXPECT_EQ(v.maxDepth, 1.0f) << c.name;
  }
}

TEST_F(WideScreen, ScissorAndViewportOfOneRectangleMayDifferByAPixel)
{
  // An edge without origin sits at the integer half (159) for scissors and at 159.5 for viewports.
  const FixedRect rect(0, 0, 4, 4);
  const float scale[2] = {1, 1};
  const easel::RenderRect s = mapScissor(rect, scale, 319, 0.5f, 1, 0, None, None);
  const easel::RenderViewport v = mapViewport(rect, scale, 319, 0.5f, 1, 0, None, None);
  EXPECT_EQ(s.left, 79);
  EXPECT_FLOAT_EQ(v.x, 80.0f);
}

TEST_F(WideScreen, AspectCheckOfPairs)
{
  Frame frame;
  const WideScreenParams params = wideParams();
  const PairPlacement screen = placePair(params, frame.pair, frame.workload, s_pairRect);
  EXPECT_TRUE(screen.adjust);
  EXPECT_FLOAT_EQ(screen.K, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(screen.J, 0.75f);
  EXPECT_FLOAT_EQ(screen.W, 1280.0f);
  EXPECT_FLOAT_EQ(screen.H, 720.0f);
  EXPECT_FLOAT_EQ(screen.B, 160.0f);

  const PairPlacement strip = placePair(params, frame.pair, frame.workload, FixedRect(0, 0, 1280, 480));
  EXPECT_FALSE(strip.adjust);
  EXPECT_FLOAT_EQ(strip.K, 1.0f);
  EXPECT_FLOAT_EQ(strip.J, 1.0f);
}

TEST_F(WideScreen, HalfSpans)
{
  struct Case
  {
    const char* name;
    FixedRect rect;
    bool heightRule;
    bool half;
  };
  const Case cases[] = {
      {"left half", FixedRect(0, 0, 640, 960), true, true},
      {"right half", FixedRect(640, 0, 1280, 960), true, true},
      {"whole width qualifies both ways", FixedRect(0, 0, 1280, 960), false, false},
      {"middle strip", FixedRect(320, 0, 960, 960), false, false},
      {"two thirds high", FixedRect(0, 0, 640, 640), true, false},
      {"two thirds high without the rule", FixedRect(0, 0, 640, 640), false, true},
      {"three quarters high", FixedRect(0, 240, 640, 960), true, true},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(isHalf(c.rect, s_pairRect, c.heightRule), c.half) << c.name;
  }
}

TEST_F(WideScreen, SplitScreenViewsBecomeWide)
{
  Frame frame;
  frame.addView(0, 160, 0, 240);
  frame.addView(160, 320, 0, 240);
  const WideScreenParams params = wideParams();

  // The host's widescreen setting off: no halves.
  EXPECT_EQ(classifySplitHalves(2, frame.pair, frame.workload, s_pairRect, false), 0u);
  EXPECT_EQ(classifySplitHalves(2, frame.pair, frame.workload, s_pairRect, true), 3u);

  wideScreenShared().hostWidescreen = true;
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  ASSERT_EQ(pair.split, 3u);
  for (uint32_t i = 0; i < 2; i++)
  {
    const ProjectionPlacement p = placeProjection(params, pair, frame.workload, frame.pair.projections[i], i);
    EXPECT_TRUE(p.wide) << i;
    EXPECT_FALSE(p.covers) << i;
    EXPECT_FLOAT_EQ(p.aspect, 1.0f);
    EXPECT_FLOAT_EQ(p.screenScale[0], 1.0f);
    EXPECT_FLOAT_EQ(p.viewport.x, i == 0 ? 0.0f : 640.0f);
    EXPECT_FLOAT_EQ(p.viewport.width, 640.0f);
  }
  EXPECT_EQ(wideScreenShared().splitViewCount.load(), 2u);
}

TEST_F(WideScreen, FullWidthViewIsWideWithoutCounting)
{
  Frame frame;
  frame.addView(0, 320, 0, 240);
  frame.addView(0, 160, 0, 160); // a small view keeps the game's aspect
  const WideScreenParams params = wideParams();
  wideScreenShared().hostWidescreen = true;
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  EXPECT_EQ(pair.split, 0u);
  const ProjectionPlacement full = placeProjection(params, pair, frame.workload, frame.pair.projections[0], 0);
  EXPECT_TRUE(full.covers);
  EXPECT_TRUE(full.horiz);
  EXPECT_TRUE(full.wide);
  EXPECT_FLOAT_EQ(full.viewport.width, 1280.0f);
  EXPECT_FLOAT_EQ(full.screenOffset[0], 1.0f / 1280.0f);
  EXPECT_FLOAT_EQ(full.screenOffset[1], -1.0f / 720.0f);

  const ProjectionPlacement small = placeProjection(params, pair, frame.workload, frame.pair.projections[1], 1);
  EXPECT_FALSE(small.wide);
  EXPECT_FLOAT_EQ(small.aspect, 0.75f);
  EXPECT_FLOAT_EQ(small.screenScale[0], 0.75f);
  // Compressed around the centre: 0..160 -> 40..160 native, x4.
  EXPECT_FLOAT_EQ(small.viewport.x, 160.0f);
  EXPECT_FLOAT_EQ(small.viewport.width, 480.0f);
  EXPECT_EQ(wideScreenShared().splitViewCount.load(), 0u);
}

TEST_F(WideScreen, AnchoredViewMovesItsScreenOffset)
{
  Frame frame;
  frame.addView(0, 160, 0, 160, 0);
  const WideScreenParams params = wideParams();
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  const ProjectionPlacement p = placeProjection(params, pair, frame.workload, frame.pair.projections[0], 0);
  EXPECT_FALSE(p.wide);
  // Origin 0, t = 1: (0 + 0 - B) / (W / 2) + 1 / W.
  EXPECT_FLOAT_EQ(p.screenOffset[0], -160.0f / 640.0f + 1.0f / 1280.0f);
  EXPECT_FLOAT_EQ(p.viewport.x, 0.0f);
}

TEST_F(WideScreen, FullWidthBlackFillInASplitPairGetsBands)
{
  Frame frame;
  frame.addView(0, 160, 0, 240);
  frame.addView(160, 320, 0, 240);
  WideScreenParams params = wideParams();
  wideScreenShared().hostHudPassActive = true;
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  EXPECT_EQ(pair.split, 0u);
  EXPECT_TRUE(pair.bands);

  // Under the screen's scissor: nothing is clipped.
  const FillPlacement fill = placeFill(params, pair, s_pairRect, None, None, s_pairRect, None, None, true);
  EXPECT_TRUE(fill.bandFill);
  EXPECT_EQ(fill.clearRect.left, 0);
  EXPECT_EQ(fill.clearRect.right, 1280);
  // J = 1 / (4/3) in float lies a hair above 3/4, and left edges round down.
  EXPECT_EQ(fill.bandRect.left, 159);
  EXPECT_EQ(fill.bandRect.right, 1120);
  EXPECT_EQ(wideScreenShared().bandFillCount.load(), 1u);

  // Without a colour target (a depth clear) there is no band.
  EXPECT_FALSE(placeFill(params, pair, s_pairRect, None, None, FixedRect(), None, None, false).bandFill);
}

TEST_F(WideScreen, HalfFillsOfASplitPairStayFullWidth)
{
  Frame frame;
  frame.addView(0, 160, 0, 240);
  frame.addView(160, 320, 0, 240);
  const WideScreenParams params = wideParams();
  wideScreenShared().hostWidescreen = true;
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  const FillPlacement left =
      placeFill(params, pair, FixedRect(0, 0, 640, 960), None, None, FixedRect(), None, None, true);
  EXPECT_EQ(left.clearRect.left, 0);
  EXPECT_EQ(left.clearRect.right, 640);
  EXPECT_EQ(wideScreenShared().splitFillCount.load(), 1u);

  // A fill that is no half keeps the game's aspect.
  const FillPlacement box =
      placeFill(params, pair, FixedRect(0, 0, 400, 400), None, None, FixedRect(), None, None, true);
  EXPECT_EQ(box.clearRect.left, 4 * (160 - 120) - 1);
  EXPECT_EQ(wideScreenShared().splitFillCount.load(), 1u);
}

TEST_F(WideScreen, FillsAreClippedToTheScissor)
{
  Frame frame;
  const WideScreenParams params = wideParams();
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  // The whole screen with an inclusive corner one pixel past each edge, under a scissor of pixels 8..311 x 8..231:
  // the fill spans the pair, so it is not compressed, and ends at the scissor (4 target pixels a pixel across, 3 down).
  const FixedRect scissor(32, 32, 1248, 928);
  const FillPlacement clipped =
      placeFill(params, pair, FixedRect(0, 0, 1283, 963), None, None, scissor, None, None, true);
  EXPECT_EQ(clipped.clearRect.left, 32);
  EXPECT_EQ(clipped.clearRect.top, 24);
  EXPECT_EQ(clipped.clearRect.right, 1248);
  EXPECT_EQ(clipped.clearRect.bottom, 696);
  // Without a scissor the fill keeps its size; the recording keeps it inside the target.
  const FillPlacement whole =
      placeFill(params, pair, FixedRect(0, 0, 1283, 963), None, None, FixedRect(), None, None, true);
  EXPECT_EQ(whole.clearRect.right, 1284);
  EXPECT_EQ(whole.clearRect.bottom, 723);
}

TEST_F(WideScreen, RectanglePlacementByAspectMode)
{
  Frame frame;
  const WideScreenParams params = wideParams();
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  const FixedRect hud(0, 0, 320, 160); // 0..80 x 0..40
  struct Case
  {
    const char* name;
    uint8_t mode;
    bool fromFramebuffer;
    const FixedRect& rect;
    float x;
    float width;
  };
  const Case cases[] = {
      {"automatic compresses", 0, false, hud, 4 * 40.0f, 4 * 60.0f},
      {"wide keeps", 1, false, hud, 0.0f, 320.0f},
      {"framebuffer copies keep", 0, true, hud, 0.0f, 320.0f},
      {"full width keeps", 0, false, s_pairRect, 0.0f, 1280.0f},
      {"keep aspect compresses even full width", 2, false, s_pairRect, 160.0f, 960.0f},
  };
  for (const Case& c : cases)
  {
    const DrawPlacement p =
        placeRectangle(params, pair, c.rect, None, None, s_pairRect, None, None, c.mode, c.fromFramebuffer);
    // Screen scale and offset place the unit square on the mapped viewport.
    const float x = (p.screenOffset[0] - 1.0f / 1280.0f - p.screenScale[0]) * 640.0f + 640.0f;
    EXPECT_NEAR(x, c.x, 1e-3) << c.name;
    EXPECT_NEAR(p.screenScale[0] * 1280.0f, c.width, 1e-3) << c.name;
  }
}

TEST_F(WideScreen, RawTrianglesUseTheGamesAspect)
{
  Frame frame;
  const WideScreenParams params = wideParams();
  const PairPlacement pair = placePair(params, frame.pair, frame.workload, s_pairRect);
  const DrawPlacement p = placeRawTriangles(params, pair, s_pairRect, None, None);
  EXPECT_EQ(p.scissor.left, 159);
  EXPECT_EQ(p.scissor.right, 1120);
  EXPECT_FLOAT_EQ(p.screenScale[0], 1.0f);
}

// In a child process (the level is read once): places two views in each of six pairs with the given level and
// exits with the number of lines logged, or 100 when the first line is not the expected one.
void logSixPairs(const char* level)
{
  if (level != nullptr)
  {
    setenv("KILN_DEBUG_WIDESCREEN", level, 1);
  }
  else
  {
    unsetenv("KILN_DEBUG_WIDESCREEN");
  }
  char path[] = "/tmp/wide-log-XXXXXX";
  const int file = mkstemp(path);
  std::fflush(stdout);
  dup2(file, STDOUT_FILENO);
  Frame frame;
  frame.addView(0, 320, 0, 240);
  frame.addView(0, 160, 0, 160, 0);
  const WideScreenParams params = wideParams();
  for (int pair = 0; pair < 6; pair++)
  {
    const PairPlacement placement = placePair(params, frame.pair, frame.workload, s_pairRect);
    for (uint32_t i = 0; i < 2; i++)
    {
      placeProjection(params, placement, frame.workload, frame.pair.projections[i], i);
    }
  }
  std::fflush(stdout);
  std::ifstream log(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);)
  {
    lines.push_back(line);
  }
  unlink(path);
  const std::string first = "[kiln-wide] pair scissor 0,0-1280,960 ratio 1.333 src 1.333 adjust 1 | proj 0 type 1 "
                            "calls 0 scissor 0,0-1280,960 viewport 0,0-1280,960 origin 2048 covers 1 horiz 1 wide 1";
  if (!lines.empty() && lines[0] != first)
  {
    std::_Exit(100);
  }
  std::_Exit(int(lines.size()));
}

TEST_F(WideScreen, DebugLogEveryNthPair)
{
  // A fresh process per case, where the level has not been read yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Level 3: both views of the third and sixth pairs.
  EXPECT_EXIT(logSixPairs("3"), ::testing::ExitedWithCode(4), "");
  EXPECT_EXIT(logSixPairs("1"), ::testing::ExitedWithCode(12), "");
  EXPECT_EXIT(logSixPairs("0"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(logSixPairs("-2"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(logSixPairs(nullptr), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Kiln

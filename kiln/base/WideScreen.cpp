/*
 * Fits the pieces of a frame onto a render target wider than the frame's own aspect. placePair
 * computes the factors one framebuffer pair shares into a PairPlacement: the compression K and its
 * inverse J, the target width W and height H, the side band width B, the edge margin, and which
 * halves hold split views. placeProjection, placeFill, placeRectangle and placeRawTriangles then
 * use those factors to produce viewports, scissors, clear rectangles and clip-space offsets.
 * Horizontal edges are scaled about an anchor taken from an origin value, where 2048 means none.
 * Rectangles use four units per pixel, as placeFill's one-pixel columns show. A process-wide
 * WideScreenShared supplies the host flags that gate split and band handling, and counts those
 * decisions.
 */
#include "kiln/base/WideScreen.h"

#include "kiln/base/records/Workload.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Kiln
{
namespace
{

// Origins 0–2047 anchor an edge. This value, also used when a transform has no origin entry,
// leaves the edge anchored at the centre.
constexpr uint16_t s_noOrigin = 2048;
// Counts pairs, at projection 0, so that debug output can be limited to every n-th pair.
uint64_t s_loggedPairCount = 0;

int wideDebugLevel()
{
  // The variable is read once. A missing or non-numeric value gives 0, which turns logging off.
  static const int level = []
  {
    const char* value = std::getenv("KILN_DEBUG_WIDESCREEN");
    return value != nullptr ? std::atoi(value) : 0;
  }();
  return level;
}

// An origin maps to origin·fbWidth/1024 and is blended toward the centre by t. With fbWidth 320
// and origin 1024, t = 1 gives 320, t = 0.5 gives 240 and t = 0 gives 160. With no origin, a
// scissor uses the integer half (321 gives 160) and a viewport uses 160.5.
float anchor(uint16_t origin, uint32_t fbWidth, float t, bool forScissor)
{
  const int32_t half = int32_t(fbWidth / 2);
  if (origin <= 2047)
  {
    const int64_t edge = (int64_t(origin) * fbWidth) / 1024;
    return float(edge) * t + (1.0f - t) * float(half);
  }
  return forScissor ? float(half) : float(fbWidth) * 0.5f;
}

// Disjoint inputs give an inverted rectangle; callers that need a real area check left < right
// themselves.
easel::RenderRect intersect(const easel::RenderRect& a, const easel::RenderRect& b)
{
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// One 32nd of the pair's width; a width of 1280 units gives a margin of 40.
int32_t pairMargin(const FixedRect& pairRect)
{
  return int32_t((int64_t(pairRect.lrx) - pairRect.ulx) / 32);
}

} // namespace

WideScreenShared& wideScreenShared()
{
  static WideScreenShared shared;
  return shared;
}

easel::RenderRect mapScissor(const FixedRect& rect, const float resolutionScale[2], uint32_t fbWidth, float aspectScale,
                             float t, int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin)
{
  if (rect.isNull())
  {
    return {0, 0, 0, 0};
  }
  // Scissor anchors are rounded to whole pixels, unlike the float anchors the viewport uses.
  const int32_t leftAnchor = int32_t(lroundf(anchor(leftOrigin, fbWidth, t, true)));
  const int32_t rightAnchor = int32_t(lroundf(anchor(rightOrigin, fbWidth, t, true)));
  // Pixel edges round up: a fill or copy rectangle's lower-right corner ends in .75 and includes its pixel.
  int32_t left =
      int32_t(floorf((float(rect.left(true) - leftAnchor) * aspectScale + float(leftAnchor)) * resolutionScale[0]));
  // Example with a right edge at pixel 300, anchor 160, aspect 0.75 and scale 2: (140·0.75 +
  // 160)·2 = 530.
  int32_t right =
      int32_t(ceilf((float(rect.right(true) - rightAnchor) * aspectScale + float(rightAnchor)) * resolutionScale[0]));
  const int32_t top = int32_t(lroundf(float(rect.top(true)) * resolutionScale[1]));
  const int32_t bottom = int32_t(lroundf(float(rect.bottom(true)) * resolutionScale[1]));
  // Scales below one half round to 0: snap to whole pixels then.
  const int32_t grid = std::max(1, int32_t(lroundf(resolutionScale[1])));
  // Only anchored edges are snapped down to the grid and shifted by the misalignment. With grid 2,
  // 531 becomes 530 - misalignment.
  if (leftOrigin <= 2047)
  {
    left = left - left % grid - misalignment;
  }
  if (rightOrigin <= 2047)
  {
    right = right - right % grid - misalignment;
  }
  // A scissor anchored at the target's left edge moves left of it with the misalignment: a scissor may not start
  // before the target.
  return {std::max(left, 0), top, right, bottom};
}

easel::RenderViewport mapViewport(const FixedRect& rect, const float resolutionScale[2], uint32_t fbWidth,
                                  float aspectScale, float t, float misalignment, uint16_t leftOrigin,
                                  uint16_t rightOrigin)
{
  // Viewport anchors stay as unrounded floats.
  const float leftAnchor = anchor(leftOrigin, fbWidth, t, false);
  const float rightAnchor = anchor(rightOrigin, fbWidth, t, false);
  // Edges round up as the scissor's do.
  float x0 = roundf(((float(rect.left(true)) - leftAnchor) * aspectScale + leftAnchor) * resolutionScale[0]);
  float x1 = roundf(((float(rect.right(true)) - rightAnchor) * aspectScale + rightAnchor) * resolutionScale[0]);
  // A zero scale has no grid to snap to.
  const bool snap = resolutionScale[1] > 0.0f;
  // The vertical scale serves as the horizontal snapping grid. x0 = 531 with scale 2 gives 530 -
  // misalignment.
  if (leftOrigin <= 2047 && snap)
  {
    x0 = x0 - fmodf(x0, resolutionScale[1]) - misalignment;
  }
  if (rightOrigin <= 2047 && snap)
  {
    x1 = x1 - fmodf(x1, resolutionScale[1]) - misalignment;
  }
  const float y0 = roundf(float(rect.top(true)) * resolutionScale[1]);
  const float y1 = roundf(float(rect.bottom(true)) * resolutionScale[1]);
  // Width and height come from the snapped edges, and depth spans 0–1.
  return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

// Edges are translate minus ratio times scale, times 4 to get fixed units. min and max reorder
// them because a negative scale flips the sides. A transform index with no viewport or ratio entry
// gives a default FixedRect.
FixedRect projectionClipRect(const Workload& workload, const Projection& projection)
{
  const DrawData& data = workload.drawData;
  const uint32_t index = projection.transformIndex;
  if (index >= data.rspViewports.size() || index >= data.clipRatios.size())
  {
    return FixedRect();
  }
  const RSPViewport& viewport = data.rspViewports[index];
  const std::array<int16_t, 4>& ratio = data.clipRatios[index];
  const int32_t x0 = int32_t(lroundf((viewport.translate[0] - float(ratio[0]) * viewport.scale[0]) * 4.0f));
  const int32_t y0 = int32_t(lroundf((viewport.translate[1] - float(ratio[1]) * viewport.scale[1]) * 4.0f));
  const int32_t x1 = int32_t(lroundf((viewport.translate[0] - float(ratio[2]) * viewport.scale[0]) * 4.0f));
  const int32_t y1 = int32_t(lroundf((viewport.translate[1] - float(ratio[3]) * viewport.scale[1]) * 4.0f));
  return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// True when the rectangle runs from one edge of the pair to its middle, within the margin, on
// exactly one side. With a pair of 0–1280 and margin 40, 0–650 is a half, but 0–1280 matches
// neither side and is not. The height rule also requires at least three quarters of the pair's
// height.
bool isHalf(const FixedRect& rect, const FixedRect& pairRect, bool heightRule)
{
  const int64_t a = rect.ulx;
  const int64_t b = rect.lrx;
  const int64_t m = pairMargin(pairRect);
  const int64_t mid = (int64_t(pairRect.ulx) + pairRect.lrx) / 2;
  const bool atLeftEdge = a <= pairRect.ulx + m;
  const bool atRightEdge = b + m >= pairRect.lrx;
  const bool startsAtMiddle = std::llabs(a - mid) <= m;
  const bool endsAtMiddle = std::llabs(b - mid) <= m;
  if ((atLeftEdge && endsAtMiddle) == (atRightEdge && startsAtMiddle))
  {
    return false;
  }
  return !heightRule || (int64_t(rect.lry) - rect.uly) * 4 >= (int64_t(pairRect.lry) - pairRect.uly) * 3;
}

uint32_t classifySplitHalves(uint32_t projectionCount, const FramebufferPair& pair, const Workload& workload,
                             const FixedRect& pairRect, bool force)
{
  // Without host widescreen, only a forced call classifies anything.
  if (!force && !wideScreenShared().hostWidescreen.load())
  {
    return 0;
  }
  uint32_t halves = 0;
  const uint32_t count = std::min<uint32_t>(projectionCount, uint32_t(pair.projections.size()));
  for (uint32_t i = 0; i < count; i++)
  {
    const Projection& projection = pair.projections[i];
    if (projection.scissor.isNull() || !projection.usesTransforms())
    {
      continue;
    }
    const FixedRect view = projectionClipRect(workload, projection).intersection(projection.scissor);
    if (view.isEmpty() || pairRect.isEmpty())
    {
      continue;
    }
    if (isHalf(view, pairRect, true))
    {
      // Comparing sums compares midpoints without division. Bit 1 marks a left half, bit 2 a right
      // half, and 3 means both were seen.
      const bool right = int64_t(view.ulx) + view.lrx >= int64_t(pairRect.ulx) + pairRect.lrx;
      halves |= right ? 2u : 1u;
    }
  }
  return halves;
}

PairPlacement placePair(const WideScreenParams& params, const FramebufferPair& pair, const Workload& workload,
                        const FixedRect& pairRect)
{
  WideScreenShared& shared = wideScreenShared();
  PairPlacement placement;
  placement.pairRect = pairRect;
  // The pair is adjusted only within 10% of the native aspect. A 320×240 pair with native 4/3 and
  // target 16/9 gives K = 1.333 and J = 0.75.
  placement.ratio = float(pairRect.width(false, true)) / float(pairRect.height(false, true));
  placement.adjust = std::fabs(placement.ratio / params.nativeAspectRatio - 1.0f) < 0.1f;
  placement.K = placement.adjust ? params.targetAspectRatio / params.nativeAspectRatio : 1.0f;
  placement.J = 1.0f / placement.K;
  placement.W = params.resolutionScale[0] * float(params.fbWidth);
  placement.H = float(params.targetHeight);
  // B is the extra width on each side at the horizontal scale. fbWidth 320 with scales 2.667 and 2
  // gives about 106.7.
  placement.B = 0.5f * float(params.fbWidth) * (params.resolutionScale[0] - params.resolutionScale[1]);
  placement.margin = pairMargin(pairRect);
  placement.split = classifySplitHalves(pair.projectionCount, pair, workload, pairRect, false);
  // Bands need the HUD pass on, host widescreen off, a wider target, and both halves found by a
  // forced classification.
  if (shared.hostHudPassActive.load() && !shared.hostWidescreen.load() && placement.K > 1.0f)
  {
    placement.bands = classifySplitHalves(pair.projectionCount, pair, workload, pairRect, true) == 3;
  }
  return placement;
}

ProjectionPlacement placeProjection(const WideScreenParams& params, const PairPlacement& pair, const Workload& workload,
                                    const Projection& projection, uint32_t projectionIndex)
{
  WideScreenShared& shared = wideScreenShared();
  const FixedRect& pairRect = pair.pairRect;
  const std::vector<uint16_t>& origins = workload.drawData.viewportOrigins;
  const uint16_t origin = projection.transformIndex < origins.size() ? origins[projection.transformIndex] : s_noOrigin;
  const float t = params.extendedAspectFactor;

  ProjectionPlacement placement;
  placement.clipRect = projectionClipRect(workload, projection);
  placement.viewScissor = placement.clipRect.intersection(projection.scissor);
  const FixedRect& view = placement.viewScissor;
  // covers means the view reaches both pair edges within the margin.
  placement.covers = !view.isEmpty() && int64_t(view.ulx) <= int64_t(pairRect.ulx) + pair.margin &&
                     int64_t(view.lrx) + pair.margin >= pairRect.lrx;
  placement.horiz = !view.isEmpty() && view.width(true, true) > view.height(true, true);
  // A wide view is drawn unscaled (aspect 1); other views are compressed by J.
  placement.wide = origin == s_noOrigin && placement.covers && placement.horiz;
  // In split mode a half-screen view also counts as wide and is counted in splitViewCount.
  if (!placement.wide && pair.split == 3 && origin == s_noOrigin && shared.hostWidescreen.load() && !view.isEmpty() &&
      !pairRect.isEmpty())
  {
    placement.wide = isHalf(view, pairRect, true);
    if (placement.wide)
    {
      shared.splitViewCount++;
    }
  }

  // Clip space spans 2 across W pixels, so 1/W is half a pixel; y is negative because clip-space y
  // points up.
  placement.screenOffset[0] = 1.0f / pair.W;
  placement.screenOffset[1] = -1.0f / pair.H;
  if (placement.wide)
  {
    placement.aspect = 1.0f;
  }
  else
  {
    placement.aspect = pair.J;
    placement.screenScale[0] = params.resolutionScale[1] / params.resolutionScale[0];
    if (origin <= 2047)
    {
      const float signedOrigin = float(int16_t(origin));
      // With t = 1, origin 0 gives -B/(W/2), shifting by B pixels left; 1024 shifts B right; 512
      // gives no shift beyond the half pixel.
      placement.screenOffset[0] =
          (signedOrigin * pair.B * (1.0f / 512.0f) * t + (1.0f - t) * pair.B - pair.B) / (pair.W / 2.0f) +
          1.0f / pair.W;
    }
  }
  // Both viewport edges use the projection's one origin, with no misalignment.
  placement.viewport = mapViewport(placement.clipRect, params.resolutionScale, params.fbWidth, placement.aspect, t,
                                   0.0f, origin, origin);

  const int level = wideDebugLevel();
  if (level > 0)
  {
    if (projectionIndex == 0)
    {
      s_loggedPairCount++;
    }
    // Level n prints every n-th pair. The counter changes only at projection 0, so a selected pair
    // prints all its projections.
    if (s_loggedPairCount % uint64_t(level) == 0)
    {
      const FixedRect& scissor = projection.scissor;
      const FixedRect& clip = placement.clipRect;
      std::printf("[kiln-wide] pair scissor %d,%d-%d,%d ratio %.3f src %.3f adjust %d | proj %u type %d calls %u "
                  "scissor %d,%d-%d,%d viewport %d,%d-%d,%d origin %u covers %d horiz %d wide %d\n",
                  pairRect.ulx, pairRect.uly, pairRect.lrx, pairRect.lry, double(pair.ratio),
                  double(params.nativeAspectRatio), int(pair.adjust), projectionIndex, int(projection.type),
                  projection.gameCallCount, scissor.ulx, scissor.uly, scissor.lrx, scissor.lry, clip.ulx, clip.uly,
                  clip.lrx, clip.lry, unsigned(origin), int(placement.covers), int(placement.horiz),
                  int(placement.wide));
      std::fflush(stdout);
    }
  }
  return placement;
}

FillPlacement placeFill(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& fill,
                        uint16_t leftOrigin, uint16_t rightOrigin, const FixedRect& scissor, uint16_t scissorLeftOrigin,
                        uint16_t scissorRightOrigin, bool hasColorTarget, std::vector<easel::RenderRect>* oddColumns)
{
  WideScreenShared& shared = wideScreenShared();
  const FixedRect& pairRect = pair.pairRect;
  const float t = params.extendedAspectFactor;
  const int32_t misalignment = int32_t(params.horizontalMisalignment);
  FillPlacement placement;
  float aspect = pair.J;
  int32_t fillMisalignment = misalignment;
  // A fill reaching both pair edges within the margin is drawn unscaled and without misalignment.
  const bool spans =
      int64_t(fill.ulx) <= int64_t(pairRect.ulx) + pair.margin && int64_t(fill.lrx) + pair.margin >= pairRect.lrx;
  if (spans)
  {
    aspect = 1.0f;
    fillMisalignment = 0;
    // A band fill also gets a rectangle compressed by J, anchored only at its right origin and
    // kept misaligned.
    if (pair.bands && hasColorTarget && leftOrigin == s_noOrigin)
    {
      placement.bandRect =
          mapScissor(fill, params.resolutionScale, params.fbWidth, pair.J, t, misalignment, s_noOrigin, rightOrigin);
      placement.bandFill = true;
      shared.bandFillCount++;
    }
  }
  else if (pair.split == 3 && leftOrigin == s_noOrigin && shared.hostWidescreen.load() && !fill.isEmpty() &&
           !pairRect.isEmpty() && isHalf(fill, pairRect, true))
  {
    // In split mode a half-screen fill is likewise unscaled and is counted.
    aspect = 1.0f;
    fillMisalignment = 0;
    shared.splitFillCount++;
  }
  placement.clearRect =
      mapScissor(fill, params.resolutionScale, params.fbWidth, aspect, t, fillMisalignment, leftOrigin, rightOrigin);
  if (!scissor.isNull())
  {
    // The scissor is mapped with the fill's settings; the band rectangle below uses the band
    // settings instead.
    placement.clearRect =
        intersect(placement.clearRect, mapScissor(scissor, params.resolutionScale, params.fbWidth, aspect, t,
                                                  fillMisalignment, scissorLeftOrigin, scissorRightOrigin));
    if (placement.bandFill)
    {
      placement.bandRect =
          intersect(placement.bandRect, mapScissor(scissor, params.resolutionScale, params.fbWidth, pair.J, t,
                                                   misalignment, scissorLeftOrigin, scissorRightOrigin));
    }
  }
  if (oddColumns != nullptr)
  {
    // Each odd column mapped as the rectangle it belongs to is.
    const easel::RenderRect& colored = placement.bandFill ? placement.bandRect : placement.clearRect;
    // left | 1 is the first odd column at or after left: 4 gives 5 and 5 stays 5. Columns step by
    // two up to right.
    for (int32_t x = fill.left(true) | 1; x < fill.right(true); x += 2)
    {
      // One pixel wide in fixed units, with the fill's full height.
      const FixedRect column(x * 4, fill.uly, x * 4 + 4, fill.lry);
      const easel::RenderRect rect = placement.bandFill
                                         ? mapScissor(column, params.resolutionScale, params.fbWidth, pair.J, t,
                                                      misalignment, s_noOrigin, rightOrigin)
                                         : mapScissor(column, params.resolutionScale, params.fbWidth, aspect, t,
                                                      fillMisalignment, leftOrigin, rightOrigin);
      const easel::RenderRect inside = intersect(rect, colored);
      // Only columns with a non-empty overlap are recorded.
      if (inside.left < inside.right && inside.top < inside.bottom)
      {
        oddColumns->push_back(inside);
      }
    }
  }
  return placement;
}

DrawPlacement placeRectangle(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& rect,
                             uint16_t rectLeftOrigin, uint16_t rectRightOrigin, const FixedRect& scissor,
                             uint16_t scissorLeftOrigin, uint16_t scissorRightOrigin, uint8_t aspectMode,
                             bool fromFramebuffer)
{
  const FixedRect& pairRect = pair.pairRect;
  const float t = params.extendedAspectFactor;
  // Needs no origin on either edge and full pair coverage, with no margin allowed.
  const bool fullWidth = rectLeftOrigin == s_noOrigin && rectRightOrigin == s_noOrigin && rect.ulx <= pairRect.ulx &&
                         rect.lrx >= pairRect.lrx;
  // aspectMode 2 always compresses and 1 never does. Other values compress unless the draw comes
  // from a framebuffer or is full width.
  const bool compressed = aspectMode == 2 || (aspectMode != 1 && !fromFramebuffer && !fullWidth);
  const float aspect = compressed ? pair.J : 1.0f;
  const float misalignment = compressed ? params.horizontalMisalignment : 0.0f;

  DrawPlacement placement;
  const easel::RenderViewport v = mapViewport(rect, params.resolutionScale, params.fbWidth, aspect, t, misalignment,
                                              rectLeftOrigin, rectRightOrigin);
  const float halfW = pair.W / 2.0f;
  const float halfH = pair.H / 2.0f;
  placement.screenScale[0] = v.width / pair.W;
  placement.screenScale[1] = v.height / pair.H;
  // The centre is in clip space plus half a pixel. With W = 1280, x = 0 and width 640, this gives
  // -0.5 + 1/1280.
  placement.screenOffset[0] = (v.x + v.width * 0.5f - halfW) / halfW + 1.0f / pair.W;
  // y is flipped because clip-space y points up while pixel rows run down.
  placement.screenOffset[1] = (halfH - (v.y + v.height * 0.5f)) / halfH - 1.0f / pair.H;
  placement.scissor = mapScissor(scissor, params.resolutionScale, params.fbWidth, aspect, t, int32_t(misalignment),
                                 scissorLeftOrigin, scissorRightOrigin);
  return placement;
}

DrawPlacement placeRawTriangles(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& scissor,
                                uint16_t scissorLeftOrigin, uint16_t scissorRightOrigin)
{
  DrawPlacement placement;
  placement.screenOffset[0] = 1.0f / pair.W;
  placement.screenOffset[1] = -1.0f / pair.H;
  // Only the scissor is compressed (by J, without misalignment); the geometry gets just the
  // half-pixel offsets.
  placement.scissor = mapScissor(scissor, params.resolutionScale, params.fbWidth, pair.J, params.extendedAspectFactor,
                                 0, scissorLeftOrigin, scissorRightOrigin);
  return placement;
}

} // namespace Kiln

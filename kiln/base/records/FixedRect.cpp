/*
 * Out-of-line geometry of FixedRect: scaling to whole pixels and the point and rectangle
 * containment tests, all on quarter-pixel coordinates.
 */
#include "kiln/base/records/FixedRect.h"

#include <algorithm>
#include <cmath>

namespace Kiln
{
FixedRect FixedRect::scaled(float xScale, float yScale) const
{
  // Scales whole-pixel edges and rounds outward, back in quarter pixels: lrx = 10 gives
  // right(true) = 3, times 1.5 is 4.5, ceiling 5, stored as 20.
  auto scale = [](int32_t edge, float factor, bool up)
  {
    float value = float(edge) * factor;
    return int32_t(up ? std::ceil(value) : std::floor(value)) * 4;
  };
  return FixedRect(scale(left(false), xScale, false), scale(top(false), yScale, false),
                   scale(right(true), xScale, true), scale(bottom(true), yScale, true));
}

bool FixedRect::contains(int32_t x, int32_t y) const
{
  // Edges are inclusive; a null rectangle contains no point.
  return !isNull() && x >= ulx && x <= lrx && y >= uly && y <= lry;
}

bool FixedRect::fullyContains(const FixedRect& other) const
{
  return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}
} // namespace Kiln

#include "kiln/base/records/FixedRect.h"

#include <algorithm>
#include <cmath>

namespace Kiln
{
void FixedRect::merge(const FixedRect& other)
{
  ulx = std::min(ulx, other.ulx);
  uly = std::min(uly, other.uly);
  lrx = std::max(lrx, other.lrx);
  lry = std::max(lry, other.lry);
}

FixedRect FixedRect::scaled(float xScale, float yScale) const
{
  auto scale = [](int32_t edge, float factor, bool up)
  {
    float value = float(edge) * factor;
    return int32_t(up ? std::ceil(value) : std::floor(value)) * 4;
  };
  return FixedRect(scale(left(false), xScale, false), scale(top(false), yScale, false),
                   scale(right(true), xScale, true), scale(bottom(true), yScale, true));
}

FixedRect FixedRect::intersection(const FixedRect& other) const
{
  if (isNull() || other.isNull())
  {
    return FixedRect();
  }
  return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                   std::min(lry, other.lry));
}

bool FixedRect::contains(int32_t x, int32_t y) const
{
  return !isNull() && x >= ulx && x <= lrx && y >= uly && y <= lry;
}

bool FixedRect::fullyContains(const FixedRect& other) const
{
  return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}
} // namespace Kiln

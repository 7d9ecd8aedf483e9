/*
 * A rectangle in quarter-pixel fixed point whose default is inverted, with INT32_MAX lower edges
 * and INT32_MIN upper edges. That makes it report null, and the first merge into it takes the
 * other rectangle's edges. The edge getters turn quarter pixels into whole pixels by shifting
 * right two, optionally adding 3 first to round up.
 */
#pragma once

#include <cstdint>

namespace Kiln
{
// A rectangle in 10.2 fixed point (quarter pixels). The empty value merges as a no-op.
struct FixedRect
{
  int32_t ulx = INT32_MAX;
  int32_t uly = INT32_MAX;
  int32_t lrx = INT32_MIN;
  int32_t lry = INT32_MIN;

  FixedRect() = default;
  FixedRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

  void reset() { *this = FixedRect(); }
  // Null means inverted on either axis; empty also covers a zero width or height.
  bool isNull() const { return lrx < ulx || lry < uly; }
  bool isEmpty() const { return isNull() || lrx == ulx || lry == uly; }
  void merge(const FixedRect& other)
  {
    ulx = other.ulx < ulx ? other.ulx : ulx;
    uly = other.uly < uly ? other.uly : uly;
    lrx = other.lrx > lrx ? other.lrx : lrx;
    lry = other.lry > lry ? other.lry : lry;
  }
  // ulx = 5 gives left(false) = 1 and left(true) = 2; the arithmetic shift floors negative values
  // too.
  int32_t left(bool roundUp) const { return (ulx + (roundUp ? 3 : 0)) >> 2; }
  int32_t top(bool roundUp) const { return (uly + (roundUp ? 3 : 0)) >> 2; }
  int32_t right(bool roundUp) const { return (lrx + (roundUp ? 3 : 0)) >> 2; }
  int32_t bottom(bool roundUp) const { return (lry + (roundUp ? 3 : 0)) >> 2; }
  int32_t width(bool roundLeft, bool roundRight) const { return right(roundRight) - left(roundLeft); }
  int32_t height(bool roundTop, bool roundBottom) const { return bottom(roundBottom) - top(roundTop); }
  FixedRect scaled(float xScale, float yScale) const;
  // Disjoint rectangles produce inverted edges, so the result reports isNull.
  FixedRect intersection(const FixedRect& other) const
  {
    if (isNull() || other.isNull())
    {
      return FixedRect();
    }
    return FixedRect(ulx > other.ulx ? ulx : other.ulx, uly > other.uly ? uly : other.uly,
                     lrx < other.lrx ? lrx : other.lrx, lry < other.lry ? lry : other.lry);
  }
  bool contains(int32_t x, int32_t y) const;
  bool fullyContains(const FixedRect& other) const;
  bool operator==(const FixedRect&) const = default;
};
} // namespace Kiln

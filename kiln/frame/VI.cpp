/*
 * Decodes the VI register block into display state, framebuffer siz, address and resolution, scale
 * factors, offsets and gamma. VIHistory keeps the last three register sets and refresh counts in
 * ring buffers.
 */
#include "kiln/frame/VI.h"

#include <cmath>
#include <cstring>

namespace Kiln
{
namespace
{
constexpr uint32_t StatusSerrate = 1u << 6;
constexpr uint32_t StatusGamma = 1u << 3;

uint32_t lowField(uint32_t value)
{
  return value & 0x3FF;
}

uint32_t highField(uint32_t value)
{
  return (value >> 16) & 0x3FF;
}
} // namespace

bool VI::isDisplayOn() const
{
  return (status & 3) != 0 && (hStart & 0x3FF0000) != 0;
}

uint8_t VI::fbSiz() const
{
  return uint8_t(0x03020000u >> ((status & 3) * 8));
}

uint32_t VI::fbAddress() const
{
  // For siz above 1, origin moves back one line of (width << (siz - 1)) bytes, or two lines when
  // serrate is on and current is odd: width 320 at siz 2 steps back 640 or 1280.
  const uint8_t siz = fbSiz();
  if (siz <= 1)
  {
    return origin;
  }
  uint32_t line = (width & 0xFFF) << (siz - 1);
  if ((status & StatusSerrate) != 0 && (current & 1) != 0)
  {
    line *= 2;
  }
  return origin >= line ? origin - line : origin;
}

VI::Resolution VI::fbResolution() const
{
  // Width and height are bounded by their register fields, so nothing here can overflow.
  const uint32_t registerWidth = width & 0xFFF;
  uint32_t w = registerWidth;
  // Example: an hStart span of 640 and an xScale field of 512 show 320; register width 640 / 1.875
  // is about 341, which is over 320, so w becomes 320.
  if ((status & StatusSerrate) != 0)
  {
    const float span = float(int32_t(lowField(hStart)) - int32_t(highField(hStart)));
    const float shown = span / xScaleFactor();
    if (float(registerWidth) / 1.875f > shown)
    {
      w = registerWidth / 2;
    }
  }
  if (w == 0)
  {
    return {};
  }
  const float vspan = float(int32_t(lowField(vStart)) - int32_t(highField(vStart)));
  // Example without serrate: a vStart span of 474 and a yScale field of 1024 give h0 237, and (237
  // + 2) / 4 rounds to 60, so the height is 240. A zero yScale field makes h0 zero, so the result
  // is empty.
  const float h0 = float(std::lroundf(vspan / ((float(w) / float(registerWidth)) * 2.0f * yScaleFactor())));
  if (!(h0 > 0.0f) || h0 > 4096.0f)
  {
    return {};
  }
  return {w, uint32_t(std::lroundf((h0 + 2.0f) * 0.25f) * 4)};
}

float VI::xScaleFactor() const
{
  return 1024.0f / float(xScale & 0xFFF);
}

float VI::yScaleFactor() const
{
  return 1024.0f / float(yScale & 0xFFF);
}

float VI::xOffset() const
{
  return float((xScale >> 16) & 0xFFF) / 1024.0f;
}

float VI::yOffset() const
{
  return float((yScale >> 16) & 0xFFF) / 1024.0f;
}

float VI::gamma() const
{
  return (status & StatusGamma) != 0 ? 1.0f / 2.2f : 1.0f;
}

bool VI::sameDisplayArea(const VI& other) const
{
  constexpr uint32_t StartMask = 0x03FF03FF;
  constexpr uint32_t ScaleMask = 0x0FFF0FFF;
  return width == other.width && (hStart & StartMask) == (other.hStart & StartMask) &&
         (vStart & StartMask) == (other.vStart & StartMask) && (xScale & ScaleMask) == (other.xScale & ScaleMask) &&
         (yScale & ScaleMask) == (other.yScale & ScaleMask);
}

bool VI::differs(const VI& other) const
{
  // Compares all 56 bytes; VI.h asserts that size, which is fourteen words with no padding.
  return std::memcmp(this, &other, sizeof(VI)) != 0;
}

void VIHistory::pushVI(const VI& vi, uint32_t value)
{
  // The index advances before the write, so current() returns the newest entry.
  index = (index + 1) % 3;
  entries[index] = {vi, value};
}

void VIHistory::pushRefreshCount(uint32_t count)
{
  countIndex = (countIndex + 1) % 3;
  refreshCounts[countIndex] = count;
}

uint32_t VIHistory::gameFrameRate() const
{
  const uint32_t n = refreshCounts[0];
  if (n == 0 || refreshCounts[1] != n || refreshCounts[2] != n)
  {
    return 0;
  }
  return 60 / n;
}
} // namespace Kiln

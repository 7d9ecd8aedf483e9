#pragma once

#include <cstdint>

namespace Kiln
{
// The VI register block in register order.
struct VI
{
  uint32_t status = 0;
  uint32_t origin = 0;
  uint32_t width = 0;
  uint32_t intr = 0;
  uint32_t current = 0;
  uint32_t burst = 0;
  uint32_t vSync = 0;
  uint32_t hSync = 0;
  uint32_t leap = 0;
  uint32_t hStart = 0;
  uint32_t vStart = 0;
  uint32_t vBurst = 0;
  uint32_t xScale = 0;
  uint32_t yScale = 0;

  struct Resolution
  {
    uint32_t width = 0;
    uint32_t height = 0;
  };

  bool isDisplayOn() const;
  uint8_t fbSiz() const;
  uint32_t fbAddress() const;
  Resolution fbResolution() const;
  float xScaleFactor() const;
  float yScaleFactor() const;
  float xOffset() const;
  float yOffset() const;
  float gamma() const;
  bool sameDisplayArea(const VI& other) const;
  bool differs(const VI& other) const;
};
static_assert(sizeof(VI) == 56);

// The last three VI register sets and refresh counts.
class VIHistory
{
public:
  struct Entry
  {
    VI vi;
    uint32_t value = 0;
  };

  void pushVI(const VI& vi, uint32_t value);
  void pushRefreshCount(uint32_t count);
  // 60 / n when the three refresh counts are the same n > 0, else 0.
  uint32_t gameFrameRate() const;
  const Entry& current() const { return entries[index]; }

  Entry entries[3];
  uint32_t refreshCounts[3] = {0, 0, 0};
  int32_t index = 0;
  int32_t countIndex = 0;
};
} // namespace Kiln

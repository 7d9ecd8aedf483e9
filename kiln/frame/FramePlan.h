#pragma once

#include <cstdint>

namespace Kiln
{
// How many display frames a workload becomes and with which interpolation weights. Kept by the workload thread
// across workloads; every time value is passed in so a test can drive it with its own clock.
class FramePlanner
{
public:
  struct Plan
  {
    uint32_t frameCount = 1;
    float deltaTime = 1.0f / 30.0f;
  };

  struct Weights
  {
    float previous = 0.0f;
    float current = 1.0f;
  };

  // The time budget of one workload: 1 / rate seconds, less what was spent before the display frames.
  struct Budget
  {
    int64_t budget = 0;
    int64_t start = 0;
    int64_t remaining = 0;
    int64_t perFrame = 0;

    // elapsed and the render times are microseconds since the workload began.
    bool shouldDrop(uint32_t frameIndex, int64_t elapsed, int64_t renderedTime, uint32_t renderedCount) const;
  };

  // Plans the display frames of a workload with the game rate and the target rate (both Hz).
  Plan plan(uint32_t rate, uint32_t target, bool interpolating);
  static Budget budget(uint32_t rate, int64_t startMicroseconds, uint32_t frameCount);
  // The weights of the next interpolated display frame; advances the consumed ticks by one frame.
  Weights nextWeights();
  // A display frame that is not rendered still consumes its ticks.
  void skipFrames(uint32_t count) { m_accBase += uint64_t(count) * m_rate; }
  void setLagged() { m_lagged = true; }
  bool lagged() const { return m_lagged; }
  uint64_t accTarget() const { return m_accTarget; }
  uint64_t accBase() const { return m_accBase; }

private:
  uint64_t m_accTarget = 0;
  uint64_t m_accBase = 0;
  uint32_t m_rate = 0;
  uint32_t m_target = 0;
  bool m_lagged = false;
};
} // namespace Kiln

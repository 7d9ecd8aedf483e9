/*
 * Turns each workload into a number of display frames at the target rate and paces them. plan adds
 * target ticks to one accumulator, nextWeights and skipFrames add rate ticks to the other for each
 * display frame, and budget with shouldDrop splits a workload's 1/rate time among its frames.
 */
#include "kiln/frame/FramePlan.h"

#include <algorithm>

namespace Kiln
{
FramePlanner::Plan FramePlanner::plan(uint32_t rate, uint32_t target, bool interpolating)
{
  // Any change of rate or target, or a workload without interpolation, restarts both accumulators;
  // m_lagged is kept.
  if (rate != m_rate || target != m_target || !interpolating)
  {
    m_accTarget = 0;
    m_accBase = 0;
    m_rate = rate;
    m_target = target;
  }
  Plan result;
  if (!interpolating || rate == 0 || target == 0)
  {
    result.frameCount = 1;
    result.deltaTime = rate != 0 ? 1.0f / float(rate) : 1.0f / 30.0f;
    return result;
  }
  m_accTarget += target;
  const uint64_t pending = m_accTarget - m_accBase;
  // Rate 20, target 60: 60 pending ticks give 3 frames, and nextWeights then consumes 20 ticks for
  // each.
  result.frameCount = uint32_t(pending / rate);
  result.deltaTime = 1.0f / float(target);
  // After a lag one frame is dropped and its ticks are consumed.
  if (result.frameCount >= 2 && m_lagged)
  {
    result.frameCount--;
    m_accBase += rate;
    m_lagged = false;
  }
  return result;
}

FramePlanner::Budget FramePlanner::budget(uint32_t rate, int64_t startMicroseconds, uint32_t frameCount)
{
  Budget result;
  result.budget = rate != 0 ? 1000000 / int64_t(rate) : 0;
  result.start = startMicroseconds;
  result.remaining = result.budget - result.start;
  result.perFrame = frameCount != 0 ? result.remaining / int64_t(frameCount) : result.remaining;
  return result;
}

bool FramePlanner::Budget::shouldDrop(uint32_t frameIndex, int64_t elapsed, int64_t renderedTime,
                                      uint32_t renderedCount) const
{
  if (budget == 0 || frameIndex == 0)
  {
    return false;
  }
  // Behind schedule: with perFrame 10000, frame 2 is dropped once elapsed passes 20000
  // microseconds.
  if (elapsed > int64_t(frameIndex) * perFrame)
  {
    return true;
  }
  const int64_t average = renderedCount != 0 ? renderedTime / renderedCount : 0;
  return average + elapsed > remaining;
}

FramePlanner::Weights FramePlanner::nextWeights()
{
  const int64_t base = int64_t(m_accBase);
  const int64_t acc = int64_t(m_accTarget);
  const int64_t target = int64_t(m_target);
  // Rate 20, target 60, base 0, acc 60: the weights are 0 and 1/3, then 1/3 and 2/3, then 2/3 and
  // 1.
  const float previous = float(base - acc + target) / float(target);
  const float current = float(base + int64_t(m_rate) - acc + target) / float(target);
  m_accBase += m_rate;
  return {std::clamp(previous, 0.0f, 1.0f), std::clamp(current, 0.0f, 1.0f)};
}
} // namespace Kiln

#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Kiln
{
// Monotonic clock in nanoseconds.
int64_t currentTimeNs();

// Returns at or after the deadline (a currentTimeNs value): sleeps in 0.1 ms slices while more than the
// estimated slice length is left, then spins.
void preciseSleepUntil(int64_t deadline);

// The running estimate of a short sleep's real length (mean plus two standard deviations).
class SleepEstimator
{
public:
  double estimate() const { return m_estimate; }
  // Records one sleep slice; slices of 2 ms or more (a descheduled thread) are not recorded.
  void observe(double seconds);

private:
  double m_estimate = 0.0001;
  double m_mean = 0.0001;
  double m_m2 = 0.0;
  uint64_t m_count = 1;
};

// A ring of frame-time samples in milliseconds. Timing belongs to one thread; the samples may be read on another
// through getAverage and samplesInRingOrder.
class Profiler
{
public:
  explicit Profiler(uint32_t sampleCount);

  void reset() { m_accumulated = 0.0; }
  void start();
  void end();
  void log();
  void logValue(double milliseconds);
  void logAndRestart();
  uint32_t getIndex() const { return m_index; }
  size_t getSize() const { return m_samples.size(); }
  const double* getData() const { return m_samples.data(); }
  double getAverage() const;
  // The samples oldest first (the ring from its current position), into `samples`: its storage is reused.
  void samplesInRingOrder(std::vector<double>& samples) const;

private:
  mutable std::mutex m_sampleMutex;
  std::vector<double> m_samples;
  uint32_t m_index = 0;
  double m_accumulated = 0.0;
  int64_t m_startTime = 0;
};
} // namespace Kiln

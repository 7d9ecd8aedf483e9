/*
 * Provides a monotonic nanosecond clock, a deadline sleep that calibrates its sleep slices per
 * thread, and Profiler. Profiler sums start/end intervals in milliseconds and writes each total
 * into a mutex-guarded ring of samples.
 */
#include "kiln/base/Profiler.h"

#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

namespace Kiln
{
int64_t currentTimeNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepEstimator::observe(double seconds)
{
  // Slices of 2 ms or more are skipped so that descheduling does not inflate the estimate.
  if (seconds >= 0.002)
  {
    return;
  }
  m_count++;
  const double delta = seconds - m_mean;
  m_mean += delta / double(m_count);
  m_m2 += delta * (seconds - m_mean);
  // Welford's running mean and variance. From the initial state, observing 0.00012 gives count 2,
  // mean 0.00011 and m2 2e-10. The estimate becomes 0.00011 + 2 × sqrt(2e-10) ≈ 0.000138.
  m_estimate = m_mean + 2.0 * std::sqrt(m_m2 / double(m_count - 1));
}

void preciseSleepUntil(int64_t deadline)
{
  int64_t t0 = currentTimeNs();
  if (deadline - t0 < 0)
  {
    return;
  }
  // Each thread keeps its own calibration, so no locking is needed.
  thread_local SleepEstimator s_estimator;
  double seconds = double(deadline - t0) / 1e9;
  while (seconds > s_estimator.estimate())
  {
    std::this_thread::sleep_for(std::chrono::nanoseconds(100000));
    const int64_t t1 = currentTimeNs();
    const double observed = double(t1 - t0) / 1e9;
    seconds -= observed;
    s_estimator.observe(observed);
    t0 = t1;
  }
  // The last stretch, which is shorter than one estimated slice, is spun.
  while (currentTimeNs() < deadline)
  {
  }
}

Profiler::Profiler(uint32_t sampleCount) : m_samples(sampleCount, 0.0) {}

void Profiler::start()
{
  m_startTime = currentTimeNs();
}

void Profiler::end()
{
  // Truncated to whole microseconds before converting. Totals add up across start/end pairs until
  // reset.
  const int64_t microseconds = (currentTimeNs() - m_startTime) / 1000;
  m_accumulated += double(microseconds) / 1000.0;
  // Zero marks the profiler as stopped, which logAndRestart checks.
  m_startTime = 0;
}

void Profiler::log()
{
  logValue(m_accumulated);
}

void Profiler::logValue(double milliseconds)
{
  std::lock_guard lock(m_sampleMutex);
  if (m_samples.empty())
  {
    return;
  }
  m_samples[m_index] = milliseconds;
  m_index = (m_index + 1) % uint32_t(m_samples.size());
}

void Profiler::logAndRestart()
{
  // When not running, the profiler starts now, so the end below logs an interval of about zero.
  if (m_startTime == 0)
  {
    reset();
    start();
  }
  end();
  log();
  reset();
  start();
}

double Profiler::getAverage() const
{
  std::lock_guard lock(m_sampleMutex);
  if (m_samples.empty())
  {
    return 0.0;
  }
  return std::accumulate(m_samples.begin(), m_samples.end(), 0.0) / double(m_samples.size());
}

void Profiler::samplesInRingOrder(std::vector<double>& samples) const
{
  std::lock_guard lock(m_sampleMutex);
  // m_index is the next slot to overwrite, which is the oldest sample. With size 4 and index 1,
  // the output order is slots 1, 2, 3, 0.
  samples.assign(m_samples.begin() + m_index, m_samples.end());
  samples.insert(samples.end(), m_samples.begin(), m_samples.begin() + m_index);
}
} // namespace Kiln

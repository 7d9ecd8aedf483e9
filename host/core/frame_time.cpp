/*
 * Holds the span log shared by every span source: s_running gates recording, s_start_ns is the
 * time origin, and s_spans grows under s_span_mutex. begin_recording clears the log and sets the
 * origin before raising running. end_recording lowers running, and take_spans hands over the log.
 */
#include "host/core/frame_time.h"

#include "common/platform.h"

#include <atomic>
#include <mutex>

namespace vesk::ftime
{
namespace
{

std::atomic<bool> s_running{false};
std::atomic<std::uint64_t> s_start_ns{0};
std::mutex s_span_mutex;
std::vector<Span> s_spans;

} // namespace

bool is_running()
{
  return s_running.load(std::memory_order_relaxed);
}

void record_span(const char* name, std::uint64_t start_ns)
{
  if (is_running())
    record_span(name, start_ns, platform::monotonic_ns() - start_ns);
}

void record_span(const char* name, std::uint64_t start_ns, std::uint64_t duration_ns)
{
  if (!is_running())
    return;
  const std::uint64_t origin = s_start_ns.load();
  // start becomes seconds from the origin and duration becomes milliseconds: a start_ns of origin
  // + 1.5e9 with 2e6 ns gives start 1.5 and duration 2.0.
  const double start = (static_cast<double>(start_ns) - static_cast<double>(origin)) / 1e9;
  const double duration = static_cast<double>(duration_ns) / 1e6;
  std::lock_guard lock(s_span_mutex);
  if (s_spans.size() < s_max_spans)
    s_spans.push_back({name, start, duration});
}

bool begin_recording(std::uint64_t start_ns)
{
  if (s_running.load())
    return false;
  {
    std::lock_guard lock(s_span_mutex);
    s_spans.clear();
    s_start_ns.store(start_ns);
  }
  // running is set last, so a source that sees it set finds the empty log and the new origin.
  s_running.store(true);
  return true;
}

bool end_recording()
{
  return s_running.exchange(false);
}

std::uint64_t recording_start_ns()
{
  return s_start_ns.load();
}

void add_spans(const std::vector<Span>& spans)
{
  std::lock_guard lock(s_span_mutex);
  s_spans.insert(s_spans.end(), spans.begin(), spans.end());
}

std::vector<Span> take_spans()
{
  std::lock_guard lock(s_span_mutex);
  std::vector<Span> spans;
  spans.swap(s_spans);
  return spans;
}

} // namespace vesk::ftime

// The frame-time recorder's command ("ftime start | stop [FILE] | shaders"): a sampler thread turns the run
// counters and the present queue's frame counters into event times; stop replies with frame rates,
// interval percentiles and histograms and the timing totals of the id pass, ERZ and draw distance, and
// can write every event and span to a CSV file.
#pragma once

#include "host/core/frame_time.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace vesk::ftime
{

// The timing that other subsystems keep for the recorder; each source may be absent (its fields read 0).
struct IdsTiming
{
  std::uint64_t tasks = 0;
  std::uint64_t walk_ns_total = 0;
  std::uint64_t walk_ns_max = 0;
  std::uint64_t hook_ns_total = 0;
  std::uint64_t cpu_ns_total = 0;
  std::uint64_t cpu_ns_max = 0;
};
struct DrawDistanceTiming
{
  std::uint64_t hook_ns_total = 0;
  std::uint64_t hook_calls = 0;
  std::uint64_t hook_ns_max = 0;
  std::uint64_t task_ns_total = 0;
  std::uint64_t task_ns_max = 0;
};
struct TimingSources
{
  // Takes the id pass's timing record and resets its two maxima.
  std::function<IdsTiming()> take_ids_timing;
  const char* ids_clock_name = "wall";
  DrawDistanceTiming (*draw_distance_timing)() = nullptr;
  void (*reset_draw_distance_maxima)() = nullptr;
};
// Waits for a source being called; after it returns the sources it replaced are not called again.
void set_timing_sources(const TimingSources& sources);

// The renderer-command dispatcher's handler: false unless word is "ftime".
bool ctl_ftime(const std::string& word, std::istream& args);

// " NAME_fps=... NAME_over100ms=N" over event times in seconds, or " NAME_n=N" with fewer than 3 events.
std::string summarize(const char* name, const std::vector<double>& events, double seconds, double threshold_ms);
// " NAME_hist=BIN:COUNT,..." in half-milliseconds (capped at bin 600); empty with fewer than 3 events.
std::string histogram(const char* name, const std::vector<double>& events);

// " longest_task_ms=... longest_task_at=SECONDS longest_task_split=NAME:MS,..." for the longest "send_dl" span and
// the split spans that start with it, then " task_split_ms=NAME:MS,..." summed over all tasks; empty without tasks.
std::string task_split(const std::vector<Span>& spans);

// Stops a running recording without replying and forgets the sources (tests).
void reset();

} // namespace vesk::ftime

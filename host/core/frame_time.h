// The frame-time recorder's span log: named time spans that the host's hooks and the renderer context add
// while the recorder runs. The recorder itself (events, summary, CSV) is the developer harness's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::ftime
{

struct Span
{
  const char* name; // lives for the whole run
  double start;     // seconds since the recorder started
  double duration;  // milliseconds
};

// The span names of a graphics task's split (Kiln::TaskWaits in its order), recorded beside its "send_dl" span
// with the same start.
inline constexpr std::array<const char*, 4> s_task_split = {"task_interpretation", "task_upload", "task_render_to_ram",
                                                            "task_fence"};

// The most spans record_span keeps in one recording; later ones are dropped.
constexpr std::size_t s_max_spans = 2000000;

// Read without a lock by every span source.
bool is_running();
// Adds a span from start_ns (monotonic nanoseconds) to now while the recorder runs; returns at once otherwise.
void record_span(const char* name, std::uint64_t start_ns);
// Adds a span of duration_ns from start_ns while the recorder runs.
void record_span(const char* name, std::uint64_t start_ns, std::uint64_t duration_ns);

// The recorder's side of the log.
// Empties the log, takes start_ns as its time origin and sets running; false when it was running already.
bool begin_recording(std::uint64_t start_ns);
// Clears running; false when it was not running.
bool end_recording();
std::uint64_t recording_start_ns();
// Appends spans beyond the limit (the workload spans of the sampler).
void add_spans(const std::vector<Span>& spans);
// Takes the log, leaving it empty.
std::vector<Span> take_spans();

} // namespace vesk::ftime

/*
 * Records frame and task timing for the "ftime" command. start clears the event lists, takes
 * baselines of the run counters and timing sources, and starts a sampler thread. Every 200 µs the
 * sampler notes the time of each counter change and turns finished renderer workloads into spans.
 * stop ends the recording, joins the sampler, subtracts the baselines and replies with summaries;
 * given a file, it writes a CSV on the output thread and replies only after that write. The
 * sources sit behind sources_mutex so set_timing_sources can replace them between calls.
 */
#include "host/harness/frame_time_recorder.h"

#include "common/output_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "host/core/frame_time.h"
#include "host/core/run_stats.h"
#include "host/harness/command_channel.h"
#include "host/harness/renderer_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vesk::ftime
{
namespace
{

// Indexes both events and the sampled counters; Count must stay last because it sizes those
// arrays.
enum class Event : std::size_t
{
  composited,
  presented,
  game,
  erz,
  dma,
  Count
};
constexpr std::size_t s_event_count = static_cast<std::size_t>(Event::Count);

// Counter values at start: stop reports differences from them, so the totals cover only the
// recording. Maxima are reset at start instead of being kept here.
struct Baselines
{
  IdsTiming ids;
  std::uint64_t erz = 0;
  std::uint64_t erz_ns = 0;
  std::uint64_t dma_ns = 0;
  std::uint64_t mem_bytes = 0;
  DrawDistanceTiming draw_distance;
  std::uint64_t gfx_tasks = 0;
};

struct Recorder
{
  std::mutex event_mutex;
  // For each event, the times in seconds since recording start at which the sampler saw its
  // counter change. The sampler appends under event_mutex while start clears the lists and stop
  // copies them.
  std::array<std::vector<double>, s_event_count> events;
  Baselines baselines;
  // Joined by stop and reset; after a join it is no longer joinable, so a second join is skipped.
  std::thread sampler;
  // Held while a source is called: set_timing_sources waits for it, so a source is never called once replaced.
  std::mutex sources_mutex;
  TimingSources sources;
};

Recorder s_recorder;

// Converts for %llu, because std::uint64_t may be a different type from unsigned long long.
unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

IdsTiming take_ids_timing()
{
  std::lock_guard lock(s_recorder.sources_mutex);
  // An absent source gives zeros, so its deltas in stop read 0.
  return s_recorder.sources.take_ids_timing ? s_recorder.sources.take_ids_timing() : IdsTiming{};
}

const char* ids_clock_name()
{
  std::lock_guard lock(s_recorder.sources_mutex);
  return s_recorder.sources.ids_clock_name;
}

DrawDistanceTiming draw_distance_timing()
{
  std::lock_guard lock(s_recorder.sources_mutex);
  return s_recorder.sources.draw_distance_timing ? s_recorder.sources.draw_distance_timing() : DrawDistanceTiming{};
}

// Measured from recording_start_ns, which begin_recording sets from the same monotonic clock.
double seconds_since_start()
{
  return static_cast<double>(platform::monotonic_ns() - recording_start_ns()) / 1e9;
}

// Without a renderer view, both frame counters read 0, so they show no change.
std::array<std::uint64_t, s_event_count> sample_counters(ctl::RendererView* view)
{
  std::array<std::uint64_t, s_event_count> counters{};
  counters[static_cast<std::size_t>(Event::composited)] = view ? view->composited_frames() : 0;
  counters[static_cast<std::size_t>(Event::presented)] = view ? view->presented_frames() : 0;
  counters[static_cast<std::size_t>(Event::game)] = g_run_counters.gfx_tasks.load();
  counters[static_cast<std::size_t>(Event::erz)] = g_run_counters.erz.load();
  counters[static_cast<std::size_t>(Event::dma)] = g_run_counters.raw_dma.load();
  return counters;
}

// At most one event is recorded per counter per poll, e.g. presented going from 10 to 12 between
// two polls adds a single time. Workload spans are reconstructed only when the workload count
// grows.
void sample_loop()
{
  ctl::RendererView* view = ctl::renderer_view();
  std::array<std::uint64_t, s_event_count> last = sample_counters(view);
  ctl::RendererView::WorkloadCounters workloads =
      view ? view->workload_counters() : ctl::RendererView::WorkloadCounters{};
  // Compared with each batch, so a batch that contains a drop is marked even if no workload count
  // changed since.
  std::uint64_t dropped_at_last_change = workloads.dropped;
  while (is_running())
  {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The renderer published now: one started before the recorder was (or again since) is followed too.
    view = ctl::renderer_view();
    const double t = seconds_since_start();
    const std::array<std::uint64_t, s_event_count> now = sample_counters(view);
    {
      std::lock_guard lock(s_recorder.event_mutex);
      for (std::size_t i = 0; i < s_event_count; ++i)
      {
        if (now[i] != last[i])
          s_recorder.events[i].push_back(t);
      }
    }
    last = now;
    if (!view)
      continue;
    const ctl::RendererView::WorkloadCounters current = view->workload_counters();
    // The render time gained since the last batch is spread evenly over the new workloads, placed
    // back to back and ending at t. For example, 3 workloads and 6000 µs more render time give 2
    // ms each, starting at t-0.006, t-0.004 and t-0.002, oldest first.
    if (current.workloads > workloads.workloads)
    {
      const std::uint64_t n = current.workloads - workloads.workloads;
      const double each_ms =
          static_cast<double>(current.render_us - workloads.render_us) / 1000.0 / static_cast<double>(n);
      const char* name = current.dropped != dropped_at_last_change ? "workload_dropped" : "workload";
      std::vector<Span> spans;
      // k is unsigned: the loop ends after k reaches 1, because the decrement to 0 fails the
      // condition.
      for (std::uint64_t k = n; k >= 1; --k)
        spans.push_back({name, t - static_cast<double>(k) * each_ms / 1000.0, each_ms});
      add_spans(spans);
      dropped_at_last_change = current.dropped;
      workloads = current;
    }
  }
}

// begin_recording refuses a second start. The events are cleared and the baselines taken before
// the sampler starts, so no stale change is counted. Maxima cannot be taken as a baseline, so
// erz_max_ns and the draw-distance maxima are reset here, and take_ids_timing resets the id pass's
// maxima. If the thread does not start, the recording is ended so that a later start can try
// again.
void start()
{
  if (!begin_recording(platform::monotonic_ns()))
    return ctl::reply("err ftime already running");
  {
    std::lock_guard lock(s_recorder.event_mutex);
    for (std::vector<double>& list : s_recorder.events)
      list.clear();
  }
  Baselines& b = s_recorder.baselines;
  b.ids = take_ids_timing();
  b.erz = g_run_counters.erz.load();
  b.erz_ns = g_run_counters.erz_ns.load();
  b.dma_ns = g_run_counters.dma_ns.load();
  b.mem_bytes = g_run_counters.mem_bytes.load();
  b.draw_distance = draw_distance_timing();
  b.gfx_tasks = g_run_counters.gfx_tasks.load();
  g_run_counters.erz_max_ns.store(0);
  {
    std::lock_guard lock(s_recorder.sources_mutex);
    if (s_recorder.sources.reset_draw_distance_maxima)
      s_recorder.sources.reset_draw_distance_maxima();
  }
  std::error_code refused;
  // When the thread is refused, refused carries the reason that cannot_start_text puts into the
  // reply.
  s_recorder.sampler = try_start_thread(refused, sample_loop);
  if (!s_recorder.sampler.joinable())
  {
    end_recording();
    return ctl::reply("err ftime " + cannot_start_text("its sampler", refused));
  }
  ctl::reply("ok ftime started");
}

// Writes the rows into out; false when a write failed.
bool write_csv(std::FILE* out, const std::array<std::vector<double>, s_event_count>& events,
               const std::vector<Span>& spans)
{
  std::fprintf(out, "kind,seconds\n");
  // Rows are grouped by kind in this fixed order, presented first; inside a group they keep the
  // sampler's time order.
  const std::pair<Event, const char*> order[] = {{Event::presented, "presented"},
                                                 {Event::composited, "composited"},
                                                 {Event::game, "game"},
                                                 {Event::erz, "erz"},
                                                 {Event::dma, "dma"}};
  for (const auto& [event, name] : order)
  {
    for (const double t : events[static_cast<std::size_t>(event)])
      std::fprintf(out, "%s,%.6f\n", name, t);
  }
  for (const Span& span : spans)
    std::fprintf(out, "span,%s,%.6f,%.3f\n", span.name, span.start, span.duration);
  // ferror catches any fprintf above that failed.
  return std::ferror(out) == 0;
}

// Replies longer than 511 characters are cut short by snprintf.
std::string format(const char* fmt, auto... values)
{
  char text[512];
  std::snprintf(text, sizeof(text), fmt, values...);
  return text;
}

// The rest of the command line is the optional CSV path; an empty path means the reply only.
void stop(std::istream& args)
{
  const std::string file = ctl::read_rest(args);
  if (!is_running())
    return ctl::reply("err ftime not running");
  // Checked before the recording ends: a path that is refused leaves it running for another stop.
  if (std::string reason; !file.empty() && !check_output_path(platform::path_from_utf8(file), &reason))
    return ctl::reply("err ftime cannot open " + file + " (" + reason + ")");
  // False when another stop ended the recording after the is_running check.
  if (!end_recording())
    return ctl::reply("err ftime not running");
  if (s_recorder.sampler.joinable())
    s_recorder.sampler.join();
  // Taken after the join, so it covers the whole recording; it is the denominator of every fps
  // figure.
  const double seconds = seconds_since_start();
  const IdsTiming ids = take_ids_timing();
  std::array<std::vector<double>, s_event_count> events;
  {
    std::lock_guard lock(s_recorder.event_mutex);
    // Copied under the lock; the copy is later moved into the background write.
    events = s_recorder.events;
  }
  std::vector<Span> spans = take_spans();

  const auto& list = [&](Event event) -> const std::vector<double>& { return events[static_cast<std::size_t>(event)]; };
  std::string text = format("ok ftime seconds=%.2f", seconds);
  text += summarize("presented", list(Event::presented), seconds, 20.0);
  text += summarize("composited", list(Event::composited), seconds, 20.0);
  text += summarize("game", list(Event::game), seconds, 40.0);
  text += histogram("presented", list(Event::presented));
  text += histogram("game", list(Event::game));

  const Baselines& b = s_recorder.baselines;
  // per_id_task gives microseconds per task: for example, 5,000,000 ns more walk time over 100
  // tasks is 50.0 µs, and 0 tasks give 0 instead of a division by zero.
  const std::uint64_t id_tasks = ids.tasks - b.ids.tasks;
  const auto per_id_task = [&](std::uint64_t now, std::uint64_t base)
  { return id_tasks == 0 ? 0.0 : static_cast<double>(now - base) / 1000.0 / static_cast<double>(id_tasks); };
  text += format(" ids_tasks=%llu ids_walk_us_avg=%.1f ids_walk_us_max=%.1f ids_cpu_us_avg=%.1f ids_cpu_us_max=%.1f "
                 "ids_hook_us_avg=%.1f ids_budget_clock=%s",
                 ull(id_tasks), per_id_task(ids.walk_ns_total, b.ids.walk_ns_total),
                 static_cast<double>(ids.walk_ns_max) / 1000.0, per_id_task(ids.cpu_ns_total, b.ids.cpu_ns_total),
                 static_cast<double>(ids.cpu_ns_max) / 1000.0, per_id_task(ids.hook_ns_total, b.ids.hook_ns_total),
                 ids_clock_name());

  // mem_kb shifts the byte delta right by 10, e.g. 3,145,728 bytes gives 3072.
  text +=
      format(" erz_n=%llu erz_ms=%.1f erz_ms_max=%.2f dma_ms=%.1f mem_kb=%llu", ull(g_run_counters.erz.load() - b.erz),
             static_cast<double>(g_run_counters.erz_ns.load() - b.erz_ns) / 1e6,
             static_cast<double>(g_run_counters.erz_max_ns.load()) / 1e6,
             static_cast<double>(g_run_counters.dma_ns.load() - b.dma_ns) / 1e6,
             ull((g_run_counters.mem_bytes.load() - b.mem_bytes) >> 10));

  const DrawDistanceTiming dd = draw_distance_timing();
  // Draw-distance averages divide by graphics tasks, not by id-pass tasks.
  const std::uint64_t tasks = g_run_counters.gfx_tasks.load() - b.gfx_tasks;
  const auto per_task = [&](std::uint64_t now, std::uint64_t base)
  { return tasks == 0 ? 0.0 : static_cast<double>(now - base) / 1000.0 / static_cast<double>(tasks); };
  text +=
      format(" dd_hook_us_per_task=%.2f dd_hook_us_max=%.1f dd_hook_calls=%llu dd_task_us_avg=%.2f "
             "dd_task_us_max=%.1f",
             per_task(dd.hook_ns_total, b.draw_distance.hook_ns_total), static_cast<double>(dd.hook_ns_max) / 1000.0,
             ull(dd.hook_calls - b.draw_distance.hook_calls), per_task(dd.task_ns_total, b.draw_distance.task_ns_total),
             static_cast<double>(dd.task_ns_max) / 1000.0);
  text += task_split(spans);
  if (file.empty())
    return ctl::reply(text);
  // The events and spans can take many megabytes: written on the output thread, the summary after them.
  std::size_t bytes = spans.size() * sizeof(Span);
  for (const std::vector<double>& list : events)
    bytes += list.size() * sizeof(double);
  // Moved into one shared allocation, so copies of the lambda share the lists rather than
  // duplicating them.
  auto written = std::make_shared<std::pair<decltype(events), std::vector<Span>>>(std::move(events), std::move(spans));
  const auto write = [written, file, text]
  {
    std::string reason;
    const auto fill = [&written](std::FILE* csv) { return write_csv(csv, written->first, written->second); };
    // The summary is sent only after the CSV write returns, so a client that sees "ok" can read
    // the file.
    ctl::reply(write_output_file(platform::path_from_utf8(file), fill, true, &reason)
                   ? text
                   : "err ftime not written " + file + " (" + reason + ")");
  };
  if (!write_in_background(write, bytes))
    ctl::reply("err ftime not written " + file + " (busy: earlier outputs are still being written)");
}

// Errors when the renderer view is absent or shader_stats reports failure.
void shaders()
{
  ctl::RendererView* view = ctl::renderer_view();
  ctl::RendererView::ShaderStats stats;
  if (!view || !view->shader_stats(stats))
    return ctl::reply("err ftime shaders: renderer not up");
  ctl::reply(format("ok ftime shaders submitted=%zu compiled=%u queued=%zu threads=%u", stats.submitted, stats.compiled,
                    stats.queued, stats.threads));
}

} // namespace

// The lock waits for any source call in progress, so no call uses the replaced sources after this
// returns.
void set_timing_sources(const TimingSources& sources)
{
  std::lock_guard lock(s_recorder.sources_mutex);
  s_recorder.sources = sources;
}

// Returns true for every ftime subcommand, including an unknown one, which gets the usage reply.
bool ctl_ftime(const std::string& word, std::istream& args)
{
  if (word != "ftime")
    return false;
  const std::string sub = ctl::read_word(args);
  if (sub == "start")
    start();
  else if (sub == "stop")
    stop(args);
  else if (sub == "shaders")
    shaders();
  else
    ctl::reply("err ftime start|stop|shaders");
  return true;
}

// Builds the intervals in milliseconds between consecutive events and sorts them. Percentile p
// takes index floor(p·m), capped at m-1: with 5 events there are 4 intervals, p95 gives
// floor(3.8)=3, the largest. fps divides the event count, not the interval count, by seconds.
std::string summarize(const char* name, const std::vector<double>& events, double seconds, double threshold_ms)
{
  if (events.size() < 3)
    return format(" %s_n=%zu", name, events.size());
  std::vector<double> intervals;
  intervals.reserve(events.size() - 1);
  for (std::size_t i = 1; i < events.size(); ++i)
    intervals.push_back((events[i] - events[i - 1]) * 1000.0);
  std::sort(intervals.begin(), intervals.end());
  const std::size_t m = intervals.size();
  const auto percentile = [&](double p)
  { return intervals[std::min(m - 1, static_cast<std::size_t>(std::floor(p * static_cast<double>(m))))]; };
  const auto over = [&](double limit)
  {
    return static_cast<std::size_t>(
        std::count_if(intervals.begin(), intervals.end(), [&](double v) { return v > limit; }));
  };
  // Every "over" count is strictly greater than its limit.
  return format(" %s_fps=%.2f %s_ms_p50=%.2f %s_ms_p95=%.2f %s_ms_p99=%.2f %s_ms_max=%.1f %s_over%.0fms=%zu "
                "%s_over50ms=%zu %s_over100ms=%zu",
                name, static_cast<double>(events.size()) / seconds, name, percentile(0.50), name, percentile(0.95),
                name, percentile(0.99), name, intervals.back(), name, threshold_ms, over(threshold_ms), name,
                over(50.0), name, over(100.0));
}

// Only spans whose name matches an entry in s_task_split count toward a split. Each name is
// printed from its sixth character on.
std::string task_split(const std::vector<Span>& spans)
{
  const auto split_index = [](const char* name) -> std::size_t
  {
    const auto at = std::find_if(s_task_split.begin(), s_task_split.end(),
                                 [&](const char* part) { return std::string_view(part) == name; });
    // Returns s_task_split.size() when the name is not listed.
    return static_cast<std::size_t>(at - s_task_split.begin());
  };
  const Span* longest = nullptr;
  std::array<double, s_task_split.size()> totals{};
  for (const Span& span : spans)
  {
    // Strict > keeps the earliest of equally long send_dl spans.
    if (std::string_view(span.name) == "send_dl" && (!longest || span.duration > longest->duration))
      longest = &span;
    if (const std::size_t i = split_index(span.name); i < s_task_split.size())
      totals[i] += span.duration;
  }
  if (!longest)
    return {};
  std::array<double, s_task_split.size()> parts{};
  for (const Span& span : spans)
  {
    // Only split spans with exactly the same start as the longest span fill its split; a name seen
    // twice keeps the last duration.
    if (const std::size_t i = split_index(span.name); i < s_task_split.size() && span.start == longest->start)
      parts[i] = span.duration;
  }
  const auto list = [](const std::array<double, s_task_split.size()>& values)
  {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
      text += format("%s%s:%.1f", i == 0 ? "" : ",", s_task_split[i] + 5, values[i]);
    return text;
  };
  return format(" longest_task_ms=%.1f longest_task_at=%.2f longest_task_split=", longest->duration, longest->start) +
         list(parts) + " task_split_ms=" + list(totals);
}

// Each bin is an interval in half-milliseconds, truncated: for example, 16.7 ms gives 33.4 and so
// bin 33. Intervals of 300 ms or more share bin 600, and non-positive intervals go to bin 0. The
// map prints the bins in ascending order.
std::string histogram(const char* name, const std::vector<double>& events)
{
  if (events.size() < 3)
    return {};
  std::map<std::size_t, std::size_t> bins;
  for (std::size_t i = 1; i < events.size(); ++i)
  {
    const double half_ms = (events[i] - events[i - 1]) * 2000.0;
    ++bins[half_ms >= 600.0 ? 600 : half_ms > 0.0 ? static_cast<std::size_t>(half_ms) : 0];
  }
  std::string text = std::string(" ") + name + "_hist=";
  bool first = true;
  for (const auto& [bin, count] : bins)
  {
    if (!first)
      text += ",";
    first = false;
    text += std::to_string(bin) + ":" + std::to_string(count);
  }
  return text;
}

// take_spans discards any spans gathered so far; the join ensures the sampler adds none
// afterwards.
void reset()
{
  end_recording();
  if (s_recorder.sampler.joinable())
    s_recorder.sampler.join();
  take_spans();
  set_timing_sources({});
}

} // namespace vesk::ftime

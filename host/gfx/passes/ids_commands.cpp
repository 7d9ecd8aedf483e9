// The operator's side of the interpolation ids: command-line options, the statistics line, the command
// channel's commands, the matched-frame dumps and the matcher's self-test.
#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "common/printf_format.h"
#include "host/core/command_numbers.h"
#include "host/gfx/passes/ids.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace vesk::ids
{

namespace
{

// The most transforms of one self-test: the naive mode is quadratic.
constexpr int s_max_selftest = 20000;

// Casts for the %llu conversions below, since std::uint64_t need not be unsigned long long on
// every platform.
unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

std::string format(const char* pattern, ...) VESK_PRINTF_FORMAT(1, 2);
std::string format(const char* pattern, ...)
{
  // Output longer than 1023 characters is cut short: vsnprintf stops at the buffer's end and still
  // ends the text with a null, so a long reply loses its tail instead of overrunning.
  char text[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof(text), pattern, args);
  va_end(args);
  return text;
}

std::string read_word(std::istream& args)
{
  std::string word;
  // The fail state is cleared so the next read_word or read_number still tries; an absent word
  // comes back empty, which the callers read as not given.
  if (!(args >> word))
  {
    args.clear();
    word.clear();
  }
  return word;
}

template <typename T> T read_number(std::istream& args, T fallback)
{
  T value{};
  if (args >> value)
    return value;
  // Clearing the fail state lets later reads of the same arguments proceed; the caller sees only
  // the fallback.
  args.clear();
  return fallback;
}

// An integer argument of [low, high]; false after replying "err <word> <number>: out of range (...)".
template <typename T> bool read_count(std::istream& args, const std::string& word, T low, T high, T& value)
{
  std::string error;
  if (read_bounded_number(args, low, high, value, error))
    return true;
  // The error text from read_bounded_number follows the command word, so the reply names the
  // command that refused the number.
  print_ctl_reply("err " + word + " " + error);
  return false;
}

std::string timing_report(Timing& timing)
{
  // The lock is held for the whole report so the two histograms and the slowest list come from one
  // moment.
  std::lock_guard lock(timing.mutex);
  std::string text = "ok ids slow hist_ms(<.25 <.5 <1 <2 <4 <8 <16 more) wall=";
  for (int i = 0; i < 8; ++i)
    text += (i ? "/" : "") + std::to_string(timing.wall_hist[i]);
  text += " cpu=";
  for (int i = 0; i < 8; ++i)
    text += (i ? "/" : "") + std::to_string(timing.cpu_hist[i]);
  for (const TaskTiming& t : timing.slowest)
  {
    // Nanosecond fields are divided by 1000 to print microseconds. Each task's segment is
    // formatted separately, so format's 1024-character limit applies per task, not to the whole
    // reply.
    text += format(" | task=%llu wall=%.0fus cpu=%.0fus scan=%.0f/%.0fus xf=%u cmds=%u mtx=%u projs=%u tracks=%u "
                   "tier2=%u cut=%d tag=%d trunc=%d",
                   ull(t.task_number), double(t.wall_ns) / 1000.0, double(t.cpu_ns) / 1000.0,
                   double(t.scan_ns) / 1000.0, double(t.scan2_ns) / 1000.0, t.transforms, t.commands, t.matrices,
                   t.projections, t.tracks, t.tier2, int(t.cut), int(t.tagged), int(t.truncated));
  }
  return text;
}

// One self-test case: name labels its reply segment, fewer_b is how many fewer transforms the
// second frame has, jitter goes to the second frame, and groups sets how many distinct parents the
// transforms cycle through.
struct Scenario
{
  const char* name;
  int count_a;
  int fewer_b;
  float jitter;
  int groups;
};

std::string self_test(State& state, int n)
{
  // Each scenario runs once per mode. Only the second assign_ids, which matches frame b against
  // the tracks built from frame a, is timed; the first starts from no tracks, so every transform
  // of a gets a fresh track.
  Options& options = state.options;
  constexpr Scenario scenarios[] = {
      {"one_parent_scattered", 1, 0, 7.0f, 1},
      {"one_parent_fewer", 1, 7, 0.5f, 1},
      {"tier2_one_shape", 1, 0, 7.0f, 1000000},
      {"many_parents", 1, 0, 1.0f, 50},
      {"static", 1, 0, 0.0f, 3},
  };
  constexpr float spread = 400.0f;
  const char* modes[] = {"naive", "grid", "grid+budget"};
  std::string text = "ok ids selftest n=" + std::to_string(n);
  FrameTransforms a;
  FrameTransforms b;
  std::vector<int> ids;
  for (const Scenario& s : scenarios)
  {
    for (int mode = 0; mode < 3; ++mode)
    {
      // The loop writes ids_naive directly, and the option is left false afterwards, whatever it
      // was before the test.
      options.ids_naive = mode == 0;
      // Only grid+budget passes the operator's budget, which assign_ids triples; a budget of 0
      // means no limit.
      const std::uint64_t budget = mode == 2 ? options.ids_budget_ns.load() : 0;
      std::vector<Track> tracks;
      make_test_frame(a, n, spread, s.groups, 0.0f, 1);
      // With zero jitter, b uses a's seed 1, so positions and matrix hashes repeat exactly and
      // pair by hash. Any jitter whose tenfold truncates to non-zero (0.5 gives 5) changes every
      // matrix hash and the seed, which forces the match through the position rules. A groups
      // value above n gives each transform its own parent, since index % groups equals index.
      make_test_frame(b, n - s.fewer_b, spread, s.groups, s.jitter, s.jitter == 0.0f ? 1 : 2);
      // counting is false, so the test touches neither the counters nor the pair log.
      assign_ids(state, a, tracks, ids, false, 0);
      const std::uint64_t start = now_ns();
      assign_ids(state, b, tracks, ids, false, budget);
      const double us = double(now_ns() - start) / 1000.0;
      text += format(" | %s/%s wall=%.0fus cpu=%.0fus", s.name, modes[mode], us, 0.0);
    }
  }
  options.ids_naive = false;
  return text;
}

void write_log(State& state, const std::string& reply_prefix)
{
  PairLog& pair_log = state.pair_log;
  std::string path;
  std::string reason;
  std::size_t bytes = 0;
  bool written = false;
  {
    // The file write happens under the mutex too, so no matching thread appends between reading
    // the text and clearing it; ids_log is turned off first.
    std::lock_guard lock(pair_log.mutex);
    state.options.ids_log = false;
    path = pair_log.path;
    bytes = pair_log.text.size();
    const auto fill = [&pair_log](std::FILE* file)
    {
      std::fputs("# task id tier rule(2 one-to-one, 3 in order, 4 nearest) parent dist rot_deg scale prev_speed "
                 "prev_rot_deg tris vtx pos\n",
                 file);
      // The fill succeeds only when every byte of the collected text was written after the header.
      return std::fwrite(pair_log.text.data(), 1, pair_log.text.size(), file) == pair_log.text.size();
    };
    // An empty path skips the write; the reply then carries the byte count and an empty path,
    // without an error.
    written = !path.empty() && write_output_file(platform::path_from_utf8(path), fill, false, &reason);
    // The text is dropped whether or not the write succeeded.
    pair_log.text.clear();
  }
  if (!written && !path.empty())
    return print_ctl_reply("err ids log cannot write " + path + " (" + reason + ")");
  print_ctl_reply(reply_prefix + std::to_string(bytes) + " " + path);
}

void ids_command(State& state, std::istream& args)
{
  Options& options = state.options;
  const std::string sub = read_word(args);
  // Every setting branch falls through to the stats reply at the end, so the operator sees the new
  // value; an empty or unknown sub-word just prints the stats. The budget is given in
  // microseconds, stored in nanoseconds and clamped at 0: "ids budget 250" stores 250000 and the
  // stats line then shows budget_us=750, the tripled limit the matcher uses. A missing budget
  // gives 600, and a missing step gives 100.
  if (sub == "on" || sub == "off")
    options.interp_ids = sub == "on";
  else if (sub == "step")
    options.ids_max_step = read_number(args, 100.0f);
  else if (sub == "tier2")
  {
    const std::string v = read_word(args);
    // Anything but "0" or "off" turns tier 2 on, including a missing word.
    options.ids_tier2 = !(v == "0" || v == "off");
  }
  else if (sub == "reset")
    options.ids_fresh_request = true;
  else if (sub == "ignore")
    options.ids_ignore = read_word(args) == "on";
  else if (sub == "ambig")
    options.ids_ambig_fresh = read_word(args) == "fresh";
  else if (sub == "naive")
  {
    const std::string v = read_word(args);
    // Only "on" or "1" turns the naive mode on; any other word, or none, turns it off.
    options.ids_naive = v == "on" || v == "1";
  }
  else if (sub == "budget")
    options.ids_budget_ns = std::uint64_t(std::max(0.0, read_number(args, 600.0)) * 1000.0);
  else if (sub == "log")
  {
    // An empty path stops logging and drops the collected text without writing anything.
    const std::string path = read_word(args);
    if (path == "off")
      return write_log(state, "ok ids log written=");
    // Checked now: the log is written only at "ids log off", when the run that filled it is over.
    if (std::string reason; !path.empty() && !check_output_path(platform::path_from_utf8(path), &reason))
      return print_ctl_reply("err ids log cannot open " + path + " (" + reason + ")");
    // The mutex keeps a matching thread's append from landing between clearing the old text and
    // setting the new path.
    std::lock_guard lock(state.pair_log.mutex);
    state.pair_log.text.clear();
    state.pair_log.path = path;
    options.ids_log = !path.empty();
  }
  else if (sub == "slow")
    return print_ctl_reply(timing_report(state.timing));
  else if (sub == "slowreset")
  {
    Timing& timing = state.timing;
    // Cleared under the same lock that timing_report reads with.
    std::lock_guard lock(timing.mutex);
    timing.slowest.clear();
    std::fill(std::begin(timing.wall_hist), std::end(timing.wall_hist), 0);
    std::fill(std::begin(timing.cpu_hist), std::end(timing.cpu_hist), 0);
  }
  else if (sub == "selftest")
  {
    // The naive mode is quadratic: a bound keeps a mistyped count from stalling the command thread for hours.
    int n = 2000;
    // On a refused count, read_count has already replied, so nothing more is printed.
    if (!read_count(args, "ids selftest", 0, s_max_selftest, n))
      return;
    return print_ctl_reply(self_test(state, n));
  }
  print_ctl_reply("ok ids " + stats_line(state));
}

// Counts the entries whose bits under mask equal value: mask 3 with value 1 counts entries with
// bit 0 set and bit 1 clear, and mask 2 with value 2 counts every entry with bit 1 set.
std::uint32_t count_bits(const std::vector<std::uint64_t>& entries, std::uint64_t mask, std::uint64_t value)
{
  return std::uint32_t(
      std::count_if(entries.begin(), entries.end(), [&](std::uint64_t e) { return (e & mask) == value; }));
}

struct WaitingArguments
{
  std::string path; // empty: none (idsstat)
  // The frame count for idsstat; N for idsdump and idscalls.
  int count = 0;
};

// "idsstat [FRAMES] [FILE]", "idsdump FILE [N]", "idscalls FILE [N]"; false after replying err.
bool read_waiting_arguments(const std::string& word, std::istream& args, WaitingArguments& out)
{
  if (word == "idsstat")
  {
    // Each frame may wait seconds for a matched frame: a bound keeps a mistyped count from running for hours. The
    // file comes second: a first word that is not a count is refused rather than taken as the file.
    out.count = 30;
    if (!read_count(args, word, 1, max_costly_count, out.count))
      return false;
    out.path = read_word(args);
  }
  else
  {
    out.path = read_word(args);
    if (out.path.empty())
    {
      print_ctl_reply("err idsdump FILE [N]");
      return false;
    }
    // N may be any int; dump_command only tests whether it is positive.
    if (!read_count(args, word, std::numeric_limits<int>::lowest(), std::numeric_limits<int>::max(), out.count))
      return false;
  }
  std::string reason;
  // The path is checked before any frame is waited for, so a bad file fails at once instead of
  // after seconds of waiting.
  if (out.path.empty() || check_output_path(platform::path_from_utf8(out.path), &reason))
    return true;
  print_ctl_reply("err " + word + " cannot open " + out.path + " (" + reason + ")");
  return false;
}

void dump_command(State& state, const std::string& word, std::istream& args, const RendererReadings& renderer)
{
  WaitingArguments arguments;
  if (!read_waiting_arguments(word, args, arguments))
    return;
  const std::string& path = arguments.path;
  const int n = arguments.count;
  std::string reason;
  MatchedFrame frame;
  bool ok = false;
  // idscalls tries up to 30 reports for one that comes with call tables; idsdump takes the first
  // report.
  const int attempts = word == "idscalls" ? 30 : 1;
  for (int i = 0; i < attempts && !ok; ++i)
  {
    // Each try starts from a fresh frame, so an earlier try's error or tables cannot carry into
    // this one.
    frame = MatchedFrame();
    ok = dump_matched_frame(state, frame, renderer);
    if (ok && word == "idscalls" && frame.call_tables.empty())
    {
      ok = false;
      frame.error = "Kiln gave no call tables";
    }
    // No matched frame within Kiln's wait: another try would only wait as long again.
    if (frame.entries.empty())
      break;
  }
  // A command that fails leaves the file as it was.
  if (!ok)
    return print_ctl_reply("err " + word + " " + frame.error);
  const auto fill = [&](std::FILE* file)
  {
    // With N above 0, the frame before the matched one is written first, unmarked, and then the
    // matched frame with its pair marks.
    if (n > 0 && frame.has_previous)
      write_task_dump(file, frame.previous, nullptr);
    write_task_dump(file, frame.matched, &frame.entries);
    if (word == "idscalls")
    {
      std::fputs("# ---- Kiln call tables of this frame ----\n", file);
      std::fputs(frame.call_tables.c_str(), file);
    }
    // ferror catches a write failure in any of the fputs and fprintf calls above.
    return std::ferror(file) == 0;
  };
  if (!write_output_file(platform::path_from_utf8(path), fill, true, &reason))
    return print_ctl_reply("err " + word + " not written " + path + " (" + reason + ")");
  // For example, entries 1, 3 and 0 give paired=1 and skipped=1: entry 3 has bit 1 set, so it
  // counts as skipped, not paired.
  print_ctl_reply(format("ok %s task=%llu transforms=%zu paired=%u skipped=%u", word.c_str(),
                         ull(frame.matched.task_number), frame.entries.size(), count_bits(frame.entries, 3, 1),
                         count_bits(frame.entries, 2, 2)));
}

// Measures up to FRAMES matched frames, each of which needs the frame before it. A drawing
// transform counts as moving when its matrix hash is absent from the previous frame. The reply
// gives the shares of all transforms and of moving transforms that Kiln paired, plus a camera
// share taken from the renderer's counters.
void stat_command(State& state, std::istream& args, const RendererReadings& renderer)
{
  WaitingArguments arguments;
  if (!read_waiting_arguments("idsstat", args, arguments))
    return;
  const std::string& path = arguments.path;
  const int frames_wanted = arguments.count;
  std::string lines;
  // Renderer statistics are read before and after the loop, so the camera ratio covers only the
  // frames measured here.
  const Kiln::RendererStatistics before = renderer.statistics();
  const std::uint64_t viewprojs = before.cameraTransformPairs;
  const std::uint64_t camera_paired = before.pairedCameraTransforms;
  std::uint64_t frames = 0, failed = 0, transforms = 0, drawing = 0, all_paired = 0, moving = 0, moving_paired = 0,
                moving_skipped = 0, worst_unpaired = 0;
  std::string error;
  for (int f = 0; f < frames_wanted; ++f)
  {
    MatchedFrame frame;
    // A frame without its previous frame cannot tell which transforms moved, so it counts as
    // failed.
    if (!dump_matched_frame(state, frame, renderer) || !frame.has_previous)
    {
      ++failed;
      error = frame.error.empty() ? "no matched frame follows the frame before it" : frame.error;
      // Kiln handed over no matched frame within its wait: the frames left would wait in vain.
      if (frame.entries.empty())
      {
        // The frames not yet tried count as failed too: asking for 30 and getting no report at the
        // fifth gives failed=26 when nothing failed earlier.
        failed += ull(frames_wanted - f - 1);
        break;
      }
      continue;
    }
    // Matrix hashes of the previous frame; a hash seen there marks an unchanged matrix.
    std::unordered_set<std::uint32_t> previous;
    for (const TransformRecord& t : frame.previous.transforms)
      previous.insert(t.matrix_hash);
    std::uint64_t frame_moving = 0, frame_paired = 0, frame_unpaired = 0;
    // Both sizes bound the index, so a report with fewer entries than transforms measures only the
    // common prefix.
    for (std::size_t i = 0; i < frame.matched.transforms.size() && i < frame.entries.size(); ++i)
    {
      const TransformRecord& t = frame.matched.transforms[i];
      // Bit 0 of an entry marks a pair, bit 1 a skipped transform.
      const std::uint64_t paired = frame.entries[i] & 1;
      const std::uint64_t skipped = (frame.entries[i] >> 1) & 1;
      ++transforms;
      all_paired += paired;
      // Transforms that draw no triangles count toward transforms and all_paired but not toward
      // drawing or moving.
      if (t.triangles == 0)
        continue;
      ++drawing;
      if (previous.count(t.matrix_hash) != 0)
        continue;
      ++moving;
      moving_paired += paired;
      moving_skipped += skipped;
      ++frame_moving;
      frame_paired += paired;
      // A moving transform counts as unpaired only when Kiln neither paired nor skipped it.
      frame_unpaired += (paired == 0 && skipped == 0) ? 1 : 0;
    }
    if (!path.empty())
      lines +=
          format("task %llu transforms=%zu moving=%llu paired=%llu unpaired=%llu\n", ull(frame.matched.task_number),
                 frame.matched.transforms.size(), ull(frame_moving), ull(frame_paired), ull(frame_unpaired));
    ++frames;
    worst_unpaired = std::max(worst_unpaired, frame_unpaired);
  }
  // No frame measured: an error, as idsdump's, and the file as it was.
  if (frames == 0)
    return print_ctl_reply("err idsstat " + error);
  std::string reason;
  const auto fill = [&lines](std::FILE* file)
  { return std::fwrite(lines.data(), 1, lines.size(), file) == lines.size(); };
  if (!path.empty() && !write_output_file(platform::path_from_utf8(path), fill, true, &reason))
    return print_ctl_reply("err idsstat not written " + path + " (" + reason + ")");
  // A percentage in which an empty base gives 0; for example, 45 paired of 60 moving gives 75.0.
  auto ratio = [](std::uint64_t a, std::uint64_t b) { return b != 0 ? double(a) * 100.0 / double(b) : 0.0; };
  const Kiln::RendererStatistics after = renderer.statistics();
  // The growth of Kiln's camera counters during the run gives camera_paired as a percentage of the
  // camera transform pairs seen.
  const std::uint64_t viewprojs_grown = after.cameraTransformPairs - viewprojs;
  const std::uint64_t camera_paired_grown = after.pairedCameraTransforms - camera_paired;
  print_ctl_reply(format("ok idsstat frames=%llu failed=%llu transforms=%llu drawing=%llu all_paired=%.1f "
                         "moving=%llu moving_paired=%.1f moving_skipped=%llu moving_per_frame=%.1f "
                         "worst_unpaired=%llu camera_paired=%.1f",
                         ull(frames), ull(failed), ull(transforms), ull(drawing), ratio(all_paired, transforms),
                         ull(moving), ratio(moving_paired, moving), ull(moving_skipped),
                         frames != 0 ? double(moving) / double(frames) : 0.0, ull(worst_unpaired),
                         ratio(camera_paired_grown, viewprojs_grown)));
}

} // namespace

IdsSettings State::settings()
{
  // Each option is loaded separately, so the snapshot is not atomic across fields. log_path is
  // read under the log mutex and filled only while logging is on, so an empty path means logging
  // is off.
  IdsSettings settings;
  settings.interp_ids = options.interp_ids.load();
  settings.tier2 = options.ids_tier2.load();
  settings.max_step = options.ids_max_step.load();
  settings.scan = options.ids_scan_request.load();
  settings.ignore = options.ids_ignore.load();
  settings.naive = options.ids_naive.load();
  settings.ambig_fresh = options.ids_ambig_fresh.load();
  settings.budget_ns = options.ids_budget_ns.load();
  std::lock_guard lock(pair_log.mutex);
  if (options.ids_log.load())
    settings.log_path = pair_log.path;
  return settings;
}

void State::apply(const IdsSettings& settings)
{
  // The collected log text is kept when the path is unchanged and dropped when it changes; an
  // empty log_path turns logging off, mirroring settings().
  options.interp_ids = settings.interp_ids;
  options.ids_tier2 = settings.tier2;
  options.ids_max_step = settings.max_step;
  options.ids_scan_request = settings.scan;
  options.ids_ignore = settings.ignore;
  options.ids_naive = settings.naive;
  options.ids_ambig_fresh = settings.ambig_fresh;
  options.ids_budget_ns = settings.budget_ns;
  std::lock_guard lock(pair_log.mutex);
  if (pair_log.path != settings.log_path)
  {
    pair_log.text.clear();
    pair_log.path = settings.log_path;
  }
  options.ids_log = !settings.log_path.empty();
}

std::string stats_line(const State& state)
{
  const Options& options = state.options;
  const Counters& counters = state.counters;
  // budget_us prints three times the stored budget, the limit assign_ids applies, so a stored
  // 600000 ns shows as budget_us=1800. Text past 699 characters is cut by snprintf.
  char text[700];
  std::snprintf(text, sizeof(text),
                "on=%d max_step=%.0f tasks=%llu mtx_hooks=%llu tagged=%llu matched=%llu fresh_far=%llu matched2=%llu "
                "tier2=%d ambiguous=%llu bailed=%llu untracked=%llu mismatches=%llu cuts=%llu budget_us=%.0f "
                "budget_clock=%s",
                int(options.interp_ids.load()), double(options.ids_max_step.load()), ull(counters.ids_tasks),
                ull(counters.ids_mtx_hooks), ull(counters.ids_tagged), ull(counters.ids_matched),
                ull(counters.ids_fresh_far), ull(counters.ids_matched2), int(options.ids_tier2.load()),
                ull(counters.ids_ambiguous), ull(counters.ids_bailed), ull(counters.ids_untracked),
                ull(counters.ids_mismatches), ull(counters.ids_cuts),
                3.0 * double(options.ids_budget_ns.load()) / 1000.0, timing_clock_name());
  return text;
}

bool check_waiting_arguments(const std::string& word, std::istream& args)
{
  // Parses and checks a waiting command's arguments, replying err on failure, without waiting for
  // any frame; the arguments are consumed from args.
  WaitingArguments arguments;
  return read_waiting_arguments(word, args, arguments);
}

bool handle_ctl(State& state, const std::string& word, std::istream& args, const RendererReadings& renderer)
{
  // Returns true when the word is one of the ids commands, even after an error reply, and false so
  // that the caller can try other handlers.
  if (word == "ids")
    ids_command(state, args);
  else if (word == "idsscan")
  {
    // With no number, idsscan turns scanning on; any non-zero count also turns it on, 0 turns it
    // off, and the reply echoes the number.
    long long n = 1;
    if (!read_count(args, word, std::numeric_limits<long long>::lowest(), std::numeric_limits<long long>::max(), n))
      return true;
    state.options.ids_scan_request = n != 0;
    print_ctl_reply("ok idsscan " + std::to_string(n));
  }
  else if (word == "idsstat")
    stat_command(state, args, renderer);
  else if (word == "idsdump" || word == "idscalls")
    dump_command(state, word, args, renderer);
  else
    return false;
  return true;
}

namespace
{

// Kiln's report of the next workload it renders, matched to a scanned task.
bool match_next_report(State& state, MatchedFrame& out, const RendererReadings& renderer)
{
  // Waits up to three seconds for Kiln's report. Its first element is dropped and the rest hold
  // one entry per transform; an empty report leaves entries empty, which callers read as no report
  // at all.
  std::vector<std::uint64_t> entries;
  if (renderer.pairing_report(entries, std::chrono::seconds(3)) && !entries.empty())
    out.entries.assign(entries.begin() + 1, entries.end());
  if (out.entries.empty())
  {
    out.error = "no matched frame (needs --refresh above original)";
    return false;
  }
  std::vector<FrameTransforms> tasks;
  {
    Ring& ring = state.ring;
    // The ring is copied under its lock so the comparison below runs without holding it; the copy
    // starts at ring.position.
    std::lock_guard lock(ring.mutex);
    for (int i = 0; i < s_ring_size; ++i)
      tasks.push_back(ring.tasks[(ring.position + i) % s_ring_size]);
  }
  int matched = -1;
  // The search runs backwards from the copy's end and takes the first task whose transform count
  // and every masked matrix address agree with the report.
  for (int i = s_ring_size - 1; i >= 0 && matched < 0; --i)
  {
    const FrameTransforms& task = tasks[i];
    if (task.transforms.size() != out.entries.size())
      continue;
    bool same = true;
    for (std::size_t k = 0; k < out.entries.size() && same; ++k)
      same = (task.transforms[k].matrix_address & 0x7FFFF8u) == ((out.entries[k] >> 2) & 0x7FFFF8u);
    if (same)
      matched = i;
  }
  if (matched < 0)
  {
    out.error = "no ring task matches Kiln's " + std::to_string(out.entries.size()) + " transforms";
    return false;
  }
  out.matched = tasks[matched];
  // The previous task counts only when it sits just before the match in the copy and its task
  // number is exactly one less, so a gap in the ring gives no previous.
  out.has_previous = matched > 0 && tasks[matched - 1].task_number + 1 == out.matched.task_number;
  if (out.has_previous)
    out.previous = tasks[matched - 1];
  return true;
}

} // namespace

bool dump_matched_frame(State& state, MatchedFrame& out, const RendererReadings& renderer)
{
  // A scan turned on now has not stored the tasks Kiln renders next, submitted before it, nor the task before the
  // first it stores: the reports of those frames are passed over until one has its task and the one before it stored
  // (as many as the ring holds, at most).
  const int reports = state.options.ids_scan_request.exchange(true) ? 1 : s_ring_size;
  bool matched = false;
  for (int i = 0; i < reports; ++i)
  {
    out = MatchedFrame();
    matched = match_next_report(state, out, renderer);
    // No report at all: the next wait would be as long and as vain.
    if ((matched && out.has_previous) || out.entries.empty())
      break;
  }
  // The result can be true with has_previous false when no tried report had its previous task
  // stored.
  return matched;
}

void write_task_dump(std::FILE* file, const FrameTransforms& task, const std::vector<std::uint64_t>* entries)
{
  std::fprintf(file, "# task %llu dl=%06X transforms=%zu projs=%d cmds=%u%s\n", ull(task.task_number), task.dl_address,
               task.transforms.size(), int(task.projection_count), task.commands_scanned,
               task.truncated ? " TRUNCATED" : "");
  for (std::size_t i = 0; i < task.projections.size(); ++i)
  {
    const ProjectionRecord& p = task.projections[i];
    // The matrix is printed as four rows of m[4r] to m[4r+3]; in that layout m23 is m[11] and m32
    // is m[14].
    const float* m = p.matrix;
    std::fprintf(file,
                 "# PROJ %zu cmd=%06X mtx=%06X first_xf=%u cam=%d c=%.2f,%.2f,%.2f d=%.4f,%.4f,%.4f m00=%.4f "
                 "m11=%.4f m22=%.4f m23=%.4f m32=%.4f m33=%.4f\n",
                 i, p.command_address, p.matrix_address, p.first_transform, int(p.camera_valid), double(p.eye[0]),
                 double(p.eye[1]), double(p.eye[2]), double(p.direction[0]), double(p.direction[1]),
                 double(p.direction[2]), double(m[0]), double(m[5]), double(m[10]), double(m[11]), double(m[14]),
                 double(m[15]));
    for (int r = 0; r < 4; ++r)
      std::fprintf(file, "#    %10.4f %10.4f %10.4f %10.4f\n", double(m[4 * r]), double(m[4 * r + 1]),
                   double(m[4 * r + 2]), double(m[4 * r + 3]));
  }
  for (std::size_t k = 0; k < task.transforms.size(); ++k)
  {
    const TransformRecord& t = task.transforms[k];
    char mark = '-';
    if (entries)
    {
      // A transform past the end of entries reads as 0 and is marked U; S is tested before P, so
      // an entry with both bits prints S.
      const std::uint64_t e = k < entries->size() ? (*entries)[k] : 0;
      mark = (e & 2) ? 'S' : (e & 1) ? 'P' : 'U';
    }
    std::fprintf(file,
                 "%c %4zu mtx=%06X cmd=%06X dl=%06X t=%9.2f,%9.2f,%9.2f vtx=%4u tris=%4u bursts=%2u st=%08X "
                 "mh=%08X\n",
                 mark, k, t.matrix_address, t.command_address, t.parent, double(t.translation[0]),
                 double(t.translation[1]), double(t.translation[2]), t.vertices, t.triangles, t.bursts, t.state_hash,
                 t.matrix_hash);
  }
}

void make_test_frame(FrameTransforms& task, int count, float spread, int groups, float jitter, std::uint32_t seed)
{
  // One matrix per transform, with transform i first of matrix i, so assign_ids maps ids one to
  // one; the same seed always gives the same positions. groups must be positive, since it divides
  // the index.
  task = FrameTransforms();
  task.projection_count = 1;
  std::uint32_t state = 1u + seed * 0x9E3779B1u;
  // This is 2^-24: a 32-bit word shifted right by 8 keeps 24 bits, so each coordinate falls in [0,
  // spread), plus the jitter on x.
  constexpr float unit = 1.0f / 16777216.0f;
  // The jitter enters the matrix hash tenfold and truncated: 0.5 gives 5, while 0.05 gives 0 and
  // leaves the hashes equal to those of an unjittered frame.
  const std::uint32_t jitter_word = std::uint32_t(std::int32_t(jitter * 10.0f));
  for (int i = 0; i < count; ++i)
  {
    const std::uint32_t index = std::uint32_t(i);
    task.matrices.push_back(0x100000u + 8u * index);
    task.first_transform.push_back(i);
    TransformRecord t;
    t.command_address = 0x100000u + 8u * index;
    // Parents cycle through groups values 0x100 apart: with groups 3, transforms 0, 3 and 6 share
    // the first parent.
    t.parent = 0x1000u + (index % std::uint32_t(groups)) * 0x100u;
    t.translation[0] = float((state * 1664525u + 1013904223u) >> 8) * unit * spread + jitter;
    t.translation[1] = float((state * 0x17385CA9u + 0x47502932u) >> 8) * unit * spread;
    state = state * 0xAF490A95u + 0xD1CCF6E9u;
    t.translation[2] = float(state >> 8) * unit * spread;
    t.matrix_hash = fnv1a_step(index, jitter_word);
    // Three shapes cycle by index, so each tier-2 shape group has many members.
    t.shape_hash = index % 3;
    t.vertices = 4;
    t.triangles = 2;
    task.transforms.push_back(t);
  }
}

void print_ctl_reply(const std::string& text)
{
  // Every reply goes out through here with a "[ctl]" prefix and is flushed at once.
  print_flush("[ctl] %s\n", text.c_str());
}

} // namespace vesk::ids

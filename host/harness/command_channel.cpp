/*
 * Reads commands from standard input, routes each to its handler, and completes the requests that
 * wait on the game's hooks. A detached reader thread reads bounded lines and dispatches each one.
 * Main-thread words are queued in the shared ChannelState for run_deferred, registered commands
 * run on the reader, and any other word is offered to the word handlers in order. The built-in
 * commands are registered on the first dispatch. The game's hooks (input poll, frame, shot,
 * display-list stats) finish the presses, watches, waits, shots and dl counts that commands
 * queued; they change the state under its mutex and reply after releasing it.
 */
#include "host/harness/command_channel.h"

#include "common/console.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "common/serial_worker.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/output/capture.h"
#include "host/harness/channel_private.h"
#include "host/harness/latency_probe.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vesk::ctl
{

ChannelState& state()
{
  static ChannelState s_state;
  return s_state;
}

namespace
{

// Every member is guarded by mutex. built_in turns true once some caller has taken on registering
// the built-in commands.
struct Registry
{
  std::mutex mutex;
  bool built_in = false;
  std::map<std::string, Command, std::less<>> commands;
  std::map<std::string, MainThreadCommand, std::less<>> main_thread;
  std::vector<WordHandler> word_handlers;
};

Registry& registry()
{
  static Registry s_registry;
  return s_registry;
}

// The commands that run off the reader, in the order they came, on one thread. Lives until the process ends: the
// detached worker uses it.
SerialWorker& off_reader()
{
  static SerialWorker* s_off_reader = new SerialWorker("Ctl Worker");
  return *s_off_reader;
}

CaptureRequests s_capture;
HostServices s_services;
std::atomic<bool> s_renderer_ready{false};

// The words that always run on the main thread.
constexpr std::string_view s_main_thread_words[] = {"vpad", "vpad2", "key", "bind", "preset", "ports", "loadrom", "ui"};

bool is_main_thread_word(std::string_view word)
{
  for (std::string_view w : s_main_thread_words)
  {
    if (w == word)
      return true;
  }
  return false;
}

// The flag flips under the lock, so register_built_in_commands runs once per reset. It runs after
// the lock is released because register_command takes the same non-recursive mutex.
Registry& registered()
{
  Registry& r = registry();
  bool first = false;
  {
    std::lock_guard lock(r.mutex);
    first = !r.built_in;
    r.built_in = true;
  }
  if (first)
    register_built_in_commands();
  return r;
}

std::uint8_t* rdram()
{
  return g_host_state.rdram.load();
}

// The buffer holds limit characters plus snprintf's NUL, and the text is cut back to what was
// written, at most limit. For example, limit 79 with "ok wait frames=12" gives n=17 and a 17-byte
// string. An encoding error (n<0) gives an empty string.
std::string format(const char* fmt, std::size_t limit, auto... values)
{
  std::string text(limit + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), fmt, values...);
  text.resize(n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), limit));
  return text;
}

// A line longer than this is refused whole; no command needs more than a few hundred bytes.
constexpr std::size_t s_max_line = 64 * 1024;
// The most commands that wait for the worker behind the one it runs.
constexpr std::size_t s_max_off_reader_waiting = 16;
// The most of an input word a reply shows.
constexpr std::size_t s_shown_prefix = 40;

std::string shown(std::string_view word)
{
  return shown_excerpt(word, s_shown_prefix);
}

} // namespace

void reply(std::string_view text)
{
  // Replies echo words of the line as sent: control bytes (a NUL among them) are escaped, so the reply stays
  // one whole line.
  print_flush("[ctl] %s\n", escape_control_bytes(text).c_str());
}

void post_reply(std::string_view text)
{
  reply(text);
}

void register_command(std::string word, Command command)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.commands[std::move(word)] = std::move(command);
}

void register_main_thread_command(std::string word, MainThreadCommand command)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.main_thread[std::move(word)] = std::move(command);
}

void add_word_handler(WordHandler handler)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.word_handlers.push_back(std::move(handler));
}

// Main-thread words are queued as the whole line, word included, because run_deferred splits the
// word off again. A matched command or the handler list is copied out under the registry lock, so
// it runs without holding that lock.
void dispatch(std::string_view line)
{
  // A path or name would end at the NUL: the command would act on another one than the line says.
  if (line.find('\0') != std::string_view::npos)
    return reply("err line holding a NUL byte ignored: " + shown(line));
  std::istringstream args{std::string(line)};
  std::string word;
  // A blank or whitespace-only line gets no reply at all.
  if (!(args >> word))
    return;
  Registry& r = registered();
  if (is_main_thread_word(word))
  {
    std::lock_guard lock(state().mutex);
    state().deferred.emplace_back(line);
    return;
  }
  Command command;
  std::vector<WordHandler> handlers;
  {
    std::lock_guard lock(r.mutex);
    if (auto it = r.commands.find(word); it != r.commands.end())
      command = it->second;
    else
      handlers = r.word_handlers;
  }
  if (command)
  {
    command(args);
    return;
  }
  // Handlers are asked in the order they were added; the first one that returns true ends the
  // search.
  for (const WordHandler& handler : handlers)
  {
    if (handler(word, args))
      return;
  }
  reply("err " + shown(word) + " unknown command");
}

namespace
{

enum class LineRead
{
  Line,
  TooLong, // the line's first bytes are kept; the rest up to its newline was read and dropped
  End,
};

// One line without its newline, read in chunks so that a line without end never grows the buffer past the
// bound.
LineRead read_line(std::istream& in, std::string& line)
{
  line.clear();
  bool any = false;
  bool too_long = false;
  char chunk[4096];
  for (;;)
  {
    in.getline(chunk, sizeof chunk);
    // A stream error returns whatever was gathered so far as a line, or End when nothing was.
    if (in.bad())
      return any ? (too_long ? LineRead::TooLong : LineRead::Line) : LineRead::End;
    const auto got = static_cast<std::size_t>(in.gcount());
    // Filled before its newline: failbit without end of input.
    const bool full = in.fail() && !in.eof();
    const std::size_t length = full || in.eof() ? got : got - 1;
    any = any || got > 0;
    // Once the bound is crossed, the kept text shrinks to its first 40 bytes for the error reply.
    // Later chunks are still read, so the next line starts after this line's newline.
    if (!too_long && line.size() + length > s_max_line)
    {
      too_long = true;
      line.resize(std::min(line.size(), s_shown_prefix));
    }
    if (!too_long)
      line.append(chunk, length);
    if (!full)
      break;
    in.clear();
  }
  // An empty line "\n" still reads one byte (got 1), so it comes back as an empty Line; only end
  // of input with nothing read yields End.
  if (!any)
    return LineRead::End;
  return too_long ? LineRead::TooLong : LineRead::Line;
}

} // namespace

void read_commands(std::istream& in)
{
  std::string line;
  line.reserve(s_max_line);
  for (LineRead read; (read = read_line(in, line)) != LineRead::End;)
  {
    if (read == LineRead::TooLong)
    {
      reply("err line longer than " + std::to_string(s_max_line) + " bytes ignored: " + line + "...");
      continue;
    }
    // Lines ending in CRLF lose the carriage return before dispatch.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    try
    {
      dispatch(line);
    }
    catch (const std::exception& e)
    {
      // A command that throws (a folder that cannot be made, memory) must not end the run.
      std::istringstream words(line);
      std::string word;
      words >> word;
      reply("err " + shown(word) + " failed: " + e.what());
    }
  }
  // End of input stops the reader for good and asks the run to quit.
  reply("ok eof");
  state().quit.store(true);
}

void start()
{
  // Hands the capture subsystem its ways to find edge requests, reply, report shots and feed
  // captured frames to the latency probe.
  capture::set_channel({
      []() -> std::atomic<std::int32_t>& { return capture_requests().edges; },
      [] { return capture_requests().edges_folder; },
      post_reply,
      report_shot,
      [](const Kiln::FrameCapture& capture) {
        return latency::on_capture(
            {capture.pixels, capture.width, capture.height, capture.rowPitch, capture.frameIndex});
      },
  });
  // The channel's driver waits for "ok ready": without the reader the run cannot go on.
  start_thread("Ctl Reader", [] { read_commands(std::cin); }).detach();
  reply("ok ready");
}

// Swapping under the lock lets the commands run without the state mutex held. Lines queued while
// they run wait for the next call.
void run_deferred()
{
  std::vector<std::string> lines;
  {
    std::lock_guard lock(state().mutex);
    lines.swap(state().deferred);
  }
  if (lines.empty())
    return;
  Registry& r = registered();
  for (const std::string& line : lines)
  {
    // The word is the text up to the first space and args is the rest; a line without a space gets
    // empty args.
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string_view args =
        space == std::string::npos ? std::string_view{} : std::string_view(line).substr(space + 1);
    if (word == "loadrom")
    {
      reply("err loadrom: no launcher in this build");
      continue;
    }
    MainThreadCommand command;
    {
      std::lock_guard lock(r.mutex);
      if (auto it = r.main_thread.find(word); it != r.main_thread.end())
        command = it->second;
    }
    const std::string text = command ? command(args) : "err " + word + " not available in this build";
    // Empty: the command answers later by itself.
    if (!text.empty())
      reply(text);
  }
}

// Runs in a fixed order: the crash test first (it does not return), then a pending ramsave, then
// the watch, then the front press. The replies are built under the lock and written after it is
// released.
void on_input_poll(std::uint16_t& buttons, float& stick_x, float& stick_y)
{
  ChannelState& s = state();
  if (s.crash_test.load())
    raise_test_fault();
  take_ramsave();

  const std::uint64_t polls = g_run_counters.input_reads.load();
  std::uint8_t* base = rdram();
  std::string watch_reply;
  {
    std::lock_guard lock(s.mutex);
    // A watch fires once, when the word at its address equals its value, and disarms itself.
    if (s.watch.armed && base && xrt::load_u32(base, s.watch.address) == s.watch.value)
    {
      s.watch.armed = false;
      watch_reply = format("ok watch %s poll=%llu", 159, s.watch.text.c_str(), static_cast<unsigned long long>(polls));
    }
  }
  if (!watch_reply.empty())
    reply(watch_reply);

  std::string press_reply;
  {
    std::lock_guard lock(s.mutex);
    if (s.presses.empty())
      return;
    PressEntry& e = s.presses.front();
    // The start poll and the RDRAM condition gate only a press that has not begun, so a started
    // press always runs to its end. With start_poll 10, poll 9 passes (9+1 < 10 is false). A
    // condition address of 0 means no condition; without RDRAM, a conditional press keeps waiting.
    if (s.press_count == 0)
    {
      if (polls + 1 < e.start_poll)
        return;
      if (e.condition_address != 0 && (!base || xrt::load_u32(base, e.condition_address) < e.condition_minimum))
        return;
    }
    // For the first hold polls, the buttons are ORed in and a nonzero stick value replaces the
    // game's. The next gap polls pass untouched. With hold 3 and gap 3, polls 1–3 press, 4–6
    // release, and the count of 6 replies and pops the entry.
    if (s.press_count < e.hold)
    {
      buttons |= e.buttons;
      if (e.stick_x != 0.0f)
        stick_x = e.stick_x;
      if (e.stick_y != 0.0f)
        stick_y = e.stick_y;
    }
    ++s.press_count;
    if (s.press_count >= e.hold + e.gap)
    {
      press_reply = format("ok press %s polls=%llu", 159, e.text.c_str(), static_cast<unsigned long long>(polls));
      s.press_count = 0;
      s.presses.pop_front();
    }
  }
  if (!press_reply.empty())
    reply(press_reply);
}

// Moving the path out under the lock hands each path to one thread only. ramsave_copying is set
// before the lock drops, so end_ramsaves waits for this copy instead of missing it.
void take_ramsave()
{
  ChannelState& s = state();
  std::string path;
  {
    std::lock_guard lock(s.mutex);
    if (s.ramsaves.empty() || s.ramsaves_closed)
      return;
    path = std::move(s.ramsaves.front());
    s.ramsaves.pop_front();
    s.ramsave_copying = true;
  }
  save_rdram(path);
  {
    std::lock_guard lock(s.mutex);
    s.ramsave_copying = false;
  }
  s.ramsave_copied.notify_all();
}

// Closing first stops any new take. After the wait, the queue holds only paths no thread took, and
// each is refused outside the lock.
void end_ramsaves()
{
  ChannelState& s = state();
  std::deque<std::string> left;
  {
    std::unique_lock lock(s.mutex);
    s.ramsaves_closed = true;
    s.ramsave_copied.wait(lock, [&s] { return !s.ramsave_copying; });
    left.swap(s.ramsaves);
  }
  for (const std::string& path : left)
    reply("err ramsave not written " + path + " (the run ended before the game's threads let RDRAM be copied)");
}

// shot_wait counts the calls made while a path is pending. The path is handed out on a new frame,
// or on the 60th call without one (shot_wait 59). An empty result means no shot now.
std::string take_shot_request(bool new_frame)
{
  ChannelState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.shot_path.empty())
    return {};
  const bool waited_out = s.shot_wait++ >= 59;
  if (!new_frame && !waited_out)
    return {};
  std::string path;
  path.swap(s.shot_path);
  return path;
}

void on_frame(std::uint64_t index)
{
  ChannelState& s = state();
  std::string text;
  {
    std::lock_guard lock(s.mutex);
    // Index is counted from 0, so a target of 120 is met at index 119 and replies frames=120.
    if (s.wait_target >= 0 && index + 1 >= static_cast<std::uint64_t>(s.wait_target))
    {
      s.wait_target = -1;
      text = format("ok wait frames=%llu", 79, static_cast<unsigned long long>(index + 1));
    }
  }
  if (!text.empty())
    reply(text);
}

void report_shot(const std::string& path, std::uint64_t frame, int width, int height, double mean,
                 const std::string& failure)
{
  if (!failure.empty())
  {
    reply("err shot not written frame=" + std::to_string(frame) + " path=" + path + " (" + failure + ")");
    return;
  }
  reply(format("ok shot frame=%llu size=%dx%d mean=%.1f path=%s", 599, static_cast<unsigned long long>(frame), width,
               height, mean, path.c_str()));
}

bool dl_stats_armed()
{
  std::lock_guard lock(state().mutex);
  return state().dl.remaining > 0;
}

// Each call counts one task. When remaining reaches 0, the average is tris_total / tasks; tasks is
// at least 1 here.
void report_dl_stats(std::uint64_t last_task, std::uint64_t tris, std::uint64_t texrects, std::uint64_t mtx)
{
  ChannelState& s = state();
  std::string text;
  {
    std::lock_guard lock(s.mutex);
    DlStats& d = s.dl;
    if (d.remaining <= 0)
      return;
    ++d.tasks;
    d.tris_max = std::max(d.tris_max, tris);
    d.tris_total += tris;
    d.texrects_max = std::max(d.texrects_max, texrects);
    d.mtx_max = std::max(d.mtx_max, mtx);
    if (--d.remaining == 0)
    {
      text = format("ok dl tasks=%llu last_task=%llu tris_max=%llu tris_avg=%.0f texrects_max=%llu mtx_max=%llu", 239,
                    static_cast<unsigned long long>(d.tasks), static_cast<unsigned long long>(last_task),
                    static_cast<unsigned long long>(d.tris_max),
                    static_cast<double>(d.tris_total) / static_cast<double>(d.tasks),
                    static_cast<unsigned long long>(d.texrects_max), static_cast<unsigned long long>(d.mtx_max));
    }
  }
  if (!text.empty())
    reply(text);
}

// The active table is read as 32-bit slots, so slot_offset in bytes is divided by 4; the first
// name that matches wins.
bool lookup_symbol(std::string_view name, std::uint32_t& address)
{
  const std::uint32_t* table = active_symbol_addresses();
  if (!table)
    return false;
  for (const GameSymbolEntry& entry : GameSymbolTable)
  {
    if (name == entry.name)
    {
      address = table[entry.slot_offset / sizeof(std::uint32_t)];
      return true;
    }
  }
  return false;
}

bool run_off_reader(std::function<void()> work)
{
  // The post is taken only while fewer than 16 commands wait behind the running one.
  return off_reader().post(std::move(work), [](std::size_t waiting) { return waiting < s_max_off_reader_waiting; });
}

void finish_off_reader_work()
{
  off_reader().wait_idle();
}

bool quit_requested()
{
  return state().quit.load();
}

bool crash_test_set()
{
  return state().crash_test.load();
}

void set_renderer_ready(bool ready)
{
  s_renderer_ready.store(ready);
}

bool renderer_ready()
{
  return s_renderer_ready.load();
}

void set_host_services(const HostServices& services)
{
  s_services = services;
}

const HostServices& host_services()
{
  return s_services;
}

CaptureRequests& capture_requests()
{
  return s_capture;
}

// A missing word clears the failbit, so later reads on the same stream see no stale failure.
std::string read_word(std::istream& args)
{
  std::string word;
  if (!(args >> word))
    args.clear();
  return word;
}

std::string read_rest(std::istream& args)
{
  args >> std::ws;
  std::string rest;
  std::getline(args, rest);
  args.clear();
  return rest;
}

// A sign is allowed, but a negative number passes only as zero ("-0"). "0x" counts as a prefix
// only before a hex digit. So "0x1F" gives 31, "010" gives 8, "0x" reads as octal and is not a
// number, and "-5" is out of range.
bool whole_number(std::string_view word, std::uint32_t& value, std::string* error)
{
  std::string_view digits = word;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
    digits.remove_prefix(1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(digits[2])))
  {
    base = 16;
    digits.remove_prefix(2);
  }
  else if (digits.size() > 1 && digits[0] == '0')
    base = 8;
  std::uint32_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, result] = std::from_chars(digits.data(), end, number, base);
  // from_chars consumes every digit even on overflow, so "0x100000000" is whole and reports out of
  // range rather than not a number.
  const bool whole = !digits.empty() && stop == end;
  if (whole && result == std::errc() && (!negative || number == 0))
  {
    value = number;
    return true;
  }
  if (error)
    *error = std::string(word) + (whole ? ": out of range (at most 0xFFFFFFFF)" : ": not a number");
  return false;
}

// A missing word is accepted as empty. The refusal lists choices a, b and c as "a, b or c".
bool read_choice(std::istream& args, std::string_view command, std::initializer_list<std::string_view> choices,
                 std::string& word)
{
  word = read_word(args);
  if (word.empty() || std::find(choices.begin(), choices.end(), word) != choices.end())
    return true;
  std::string listed;
  for (auto it = choices.begin(); it != choices.end(); ++it)
    listed += (it == choices.begin() ? "" : std::next(it) == choices.end() ? " or " : ", ") + std::string(*it);
  reply("err " + std::string(command) + " " + word + ": not " + listed);
  return false;
}

// "@Name+OFF" adds a whole-number offset only when offsets are allowed; otherwise the "+…" stays
// in the name and the lookup fails. For example, Name at 0x80100000 with +0x10 gives 0x80100010.
// The sum is then checked against the RDRAM range and 4-byte alignment.
AddressResult parse_address(std::string_view word, bool allow_offset, std::uint32_t& address)
{
  if (!word.empty() && word[0] == '@')
  {
    std::string_view name = word.substr(1);
    std::uint32_t offset = 0;
    if (allow_offset)
    {
      if (const std::size_t plus = name.find('+'); plus != std::string_view::npos)
      {
        if (!whole_number(name.substr(plus + 1), offset))
          return AddressResult::bad;
        name = name.substr(0, plus);
      }
    }
    std::uint32_t base = 0;
    if (!active_version_info() || !lookup_symbol(name, base))
      return AddressResult::unknown_name;
    address = base + offset;
  }
  else if (!whole_number(word, address))
    return AddressResult::bad;
  return valid_address(address) ? AddressResult::ok : AddressResult::bad;
}

// Waits for the worker first, so no off-reader command touches the state while it is cleared.
// Clearing built_in makes the next dispatch register the built-in commands again.
void reset()
{
  finish_off_reader_work();
  ChannelState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.deferred.clear();
    s.presses.clear();
    s.press_count = 0;
    s.ramsaves.clear();
    s.ramsaves_closed = false;
    s.watch = {};
    s.shot_path.clear();
    s.shot_wait = 0;
    s.wait_target = -1;
    s.dl = {};
  }
  s.crash_test.store(false);
  s.quit.store(false);
  s.audio_baseline = {};
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.built_in = false;
    r.commands.clear();
    r.main_thread.clear();
    r.word_handlers.clear();
  }
  // These restore the same start values as CaptureRequests' member initializers.
  s_capture.edges.store(0);
  s_capture.dump.store(0);
  s_capture.trace_start.store(-1);
  s_capture.trace_count.store(1);
  s_capture.edges_folder.clear();
  s_capture.dump_folder.clear();
  s_renderer_ready.store(false);
}

} // namespace vesk::ctl

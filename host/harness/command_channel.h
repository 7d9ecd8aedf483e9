// The command channel (--control): commands on standard input, "[ctl] " replies on standard output,
// the presses, watch, wait, shot and display-list requests that complete later from the game's hooks.
#pragma once

#include "host/core/command_numbers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <limits>
#include <string>
#include <string_view>

namespace vesk::ctl
{

// Writes "[ctl] <text>\n" in one write and flushes standard output.
void reply(std::string_view text);
// The same, for callbacks of other subsystems.
void post_reply(std::string_view text);

// Starts the detached reader thread on standard input, then replies "ok ready".
void start();
// Runs one command line on the calling thread.
void dispatch(std::string_view line);
// The reader loop over any stream (standard input in a run): dispatches lines until the end of input,
// then replies "ok eof" and sets the quit request.
void read_commands(std::istream& in);
// Main thread: runs the lines queued for it and replies their results.
void run_deferred();

// A command of the reader thread: takes the argument stream, replies itself.
using Command = std::function<void(std::istream& args)>;
// A main-thread command: takes the text after the command word, returns the reply text (empty: the command answers
// later by itself).
using MainThreadCommand = std::function<std::string(std::string_view args)>;
// A handler offered every word no command of the channel takes: true when it took the word (and replied).
using WordHandler = std::function<bool(const std::string& word, std::istream& args)>;

// The channel's own commands are registered on first use; other subsystems add theirs here. A
// main-thread word without a registered handler answers "err <word> not available in this build".
void register_command(std::string word, Command command);
void register_main_thread_command(std::string word, MainThreadCommand command);
void add_word_handler(WordHandler handler);

// The port-1 read's hook: test crash, ramsave, watch, presses.
void on_input_poll(std::uint16_t& buttons, float& stick_x, float& stick_y);
// On a game thread that holds the CPU (the input poll, the idle loop, where the game waits, as while the renderer's
// debugger pauses it): copies RDRAM for the first queued ramsave and hands it to the output thread.
void take_ramsave();
// At the end of the run: waits for a copy being taken, answers every ramsave still queued "err ramsave not written"
// with the reason, and refuses those that come later.
void end_ramsaves();
// Screen-update hooks (Gfx Thread), called while the game-frame counter is not 0.
std::string take_shot_request(bool new_frame);
void on_frame(std::uint64_t index);
// The frame dump's answer to a shot; a failure (the file was not written: why) answers "err shot".
void report_shot(const std::string& path, std::uint64_t frame, int width, int height, double mean,
                 const std::string& failure);
bool dl_stats_armed();
void report_dl_stats(std::uint64_t last_task, std::uint64_t tris, std::uint64_t texrects, std::uint64_t mtx);

// Runs work on the channel's worker thread, after the work handed to it before, so that the reader takes the next
// line at once: for commands that wait longer than a moment (for matched frames, for the renderer). The work
// replies itself. False (nothing queued) when 16 commands already wait for the worker.
bool run_off_reader(std::function<void()> work);
// Returns once the work handed to run_off_reader has ended.
void finish_off_reader_work();

// Exact lookup in the game symbol table; the address from the active code class.
bool lookup_symbol(std::string_view name, std::uint32_t& address);

bool quit_requested();
bool crash_test_set();

// The renderer publishes itself here once it takes graphics tasks; until then the commands that need it
// (dl, edges, dump) answer "err <word> no renderer yet".
void set_renderer_ready(bool ready);
bool renderer_ready();

// The requests the renderer bridge carries out: edge measurement and texture dumps.
struct CaptureRequests
{
  std::atomic<std::int32_t> edges{0};
  std::atomic<std::int32_t> dump{0};
  std::atomic<std::int32_t> trace_start{-1}; // -1: the --dl-trace window; -2: trace the dumped tasks
  std::atomic<std::int32_t> trace_count{1};
  std::string edges_folder; // written by the reader thread before edges is set
  std::string dump_folder;  // likewise before dump is set
};
CaptureRequests& capture_requests();

// Argument reading shared by the commands.
// The next word, empty when there is none.
std::string read_word(std::istream& args);
// The rest of the line after leading whitespace.
std::string read_rest(std::istream& args);
// A number argument of [low, high] (read_bounded_number): a missing one leaves value; false after replying
// "err <command> <word>: not a count (...)" or "... out of range (...)" for any other word.
template <typename T> bool read_count(std::istream& args, std::string_view command, T low, T high, T& value)
{
  std::string error;
  if (read_bounded_number(args, low, high, value, error))
    return true;
  reply("err " + std::string(command) + " " + error);
  return false;
}
// read_count over all the values of T.
template <typename T> bool read_number(std::istream& args, std::string_view command, T& value)
{
  return read_count(args, command, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(), value);
}
// The next word when it is one of choices, empty when there is none; false after replying
// "err <command> <word>: not <choice>, <choice> or <choice>" for any other word.
bool read_choice(std::istream& args, std::string_view command, std::initializer_list<std::string_view> choices,
                 std::string& word);
// A number word as strtoul with base 0 reads it: decimal, 0x hexadecimal or leading-zero octal, after a sign. False
// (value untouched) unless the whole word is a number of 0 to 0xFFFFFFFF, with error (when given) "<word>: not a
// number" or, for a number outside 32 bits or below 0, "<word>: out of range (at most 0xFFFFFFFF)".
bool whole_number(std::string_view word, std::uint32_t& value, std::string* error = nullptr);

enum class AddressResult
{
  ok,
  unknown_name,
  bad,
};
// An address word: "@Name" (with "+OFFSET" when offsets are allowed) or a number; valid when it is a
// 4-aligned address in the first 8 MiB of KSEG0 RDRAM.
AddressResult parse_address(std::string_view word, bool allow_offset, std::uint32_t& address);

// What the channel's commands use of start-up: the button parser and the cheats. Set by start-up.
struct HostServices
{
  std::uint16_t (*parse_buttons)(const std::string& text, float& stick_x, float& stick_y) = nullptr;
  int cheat_count = 0;
  const char* (*cheat_key)(int index) = nullptr;
  bool (*cheat_available)(int index) = nullptr;
  void (*cheat_set)(int index, bool on) = nullptr;
  std::string (*cheats_on)() = nullptr;
  std::string (*cheat_summary)() = nullptr;
};
void set_host_services(const HostServices& services);
const HostServices& host_services();

// Back to the start state, registrations included (tests). The host services stay.
void reset();

} // namespace vesk::ctl

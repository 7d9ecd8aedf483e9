// The command channel's own commands: game, input and memory; status, measurement and capture.
#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/startup_stages.h"
#include "host/core/version.h"
#include "host/gfx/bridge.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/screen_edges.h"
#include "host/harness/application_view.h"
#include "host/harness/channel_private.h"
#include "host/harness/command_channel.h"
#include "host/harness/renderer_commands.h"
#include "host/harness/ride.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace vesk::ctl
{
namespace
{

// The size of the one block that save_rdram copies, from s_rdram_start up to s_rdram_end.
constexpr std::size_t s_rdram_bytes = s_rdram_end - s_rdram_start;

// Null until the host stores RDRAM at boot; memory_address, ramsave and save_rdram test it before
// any access.
std::uint8_t* rdram()
{
  return g_host_state.rdram.load();
}

// Makes each %llu argument in the snprintf formats below match its type on every platform.
unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

// Each word gets a leading space and eight upper-case digits, so peek's words come out
// space-separated: 0x1234 gives " 00001234".
std::string hex_word(std::uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof(text), " %08X", value);
  return text;
}

// Used as the floor for read_count, so a negative count passes the range test and each command's
// own check or clamp answers it.
constexpr std::int32_t s_int_lowest = std::numeric_limits<std::int32_t>::lowest();

// BUTTONS [HOLD [GAP]] into entry; false after replying the press usage or a count out of range.
bool read_press(std::istream& args, PressEntry& entry)
{
  // Counts read with the lowest floor let hold 0 or -1 reach the usage reply below instead of a
  // range error; gap 0 is allowed, but hold must be at least 1.
  entry.text = read_word(args);
  if (!read_count(args, "press", s_int_lowest, max_frame_count, entry.hold) ||
      !read_count(args, "press", s_int_lowest, max_frame_count, entry.gap))
    return false;
  if (entry.text.empty() || entry.hold < 1 || entry.gap < 0)
  {
    reply("err press usage: press BUTTONS [HOLD [GAP]]");
    return false;
  }
  // With no parse_buttons service, the press is still queued, with no buttons set.
  const auto parse = host_services().parse_buttons;
  entry.buttons = parse ? parse(entry.text, entry.stick_x, entry.stick_y) : 0;
  return true;
}

void queue_press(PressEntry entry)
{
  // presses is shared with the thread that applies them, so each push happens under the channel
  // mutex.
  std::lock_guard lock(state().mutex);
  state().presses.push_back(std::move(entry));
}

void press(std::istream& args)
{
  PressEntry entry;
  if (read_press(args, entry))
    queue_press(std::move(entry));
}

void pressat(std::istream& args)
{
  PressEntry entry;
  // The poll number comes first, and the rest is parsed exactly as for press.
  if (!read_count(args, "pressat", std::uint64_t(0), std::numeric_limits<std::uint64_t>::max(), entry.start_poll))
    return;
  if (read_press(args, entry))
    queue_press(std::move(entry));
}

void pressif(std::istream& args)
{
  const std::string where = read_word(args);
  const std::string minimum = read_word(args);
  PressEntry entry;
  // The press waits on the word at ADDR, and minimum must be a whole number; an unknown name and a
  // malformed address get different replies.
  const AddressResult result = parse_address(where, false, entry.condition_address);
  if (result == AddressResult::unknown_name)
    return reply("err pressif unknown name " + where);
  if (result == AddressResult::bad || !whole_number(minimum, entry.condition_minimum))
    return reply("err pressif usage: pressif ADDR GE BUTTONS [HOLD [GAP]]");
  if (read_press(args, entry))
    queue_press(std::move(entry));
}

void watch(std::istream& args)
{
  const std::string where = read_word(args);
  const std::string value = read_word(args);
  std::uint32_t address = 0;
  std::uint32_t number = 0;
  const AddressResult result = parse_address(where, false, address);
  if (result == AddressResult::unknown_name)
    return reply("err watch unknown name " + where);
  if (result == AddressResult::bad || !whole_number(value, number))
    return reply("err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)");
  std::lock_guard lock(state().mutex);
  // Only one watch is held, so a new one replaces the last; the label keeps the text as typed,
  // such as "@Name=5".
  state().watch = {true, address, number, where + "=" + value};
}

// The peek/poke address tests; false after replying.
bool memory_address(const char* command, const std::string& where, std::uint32_t& address)
{
  const AddressResult result = parse_address(where, true, address);
  if (result == AddressResult::unknown_name)
  {
    reply("err " + std::string(command) + " unknown name " + where);
    return false;
  }
  // Before boot this fails even for a well-formed address, since there is no RDRAM to read or
  // write.
  if (!rdram() || result == AddressResult::bad)
  {
    reply("err " + std::string(command) + " bad address or no RDRAM yet");
    return false;
  }
  return true;
}

void peek(std::istream& args)
{
  const std::string where = read_word(args);
  std::uint32_t address = 0;
  int count = 1;
  if (!memory_address("peek", where, address) || !read_count(args, "peek", 1, 256, count))
    return;
  std::uint8_t* base = rdram();
  std::string text = "ok peek " + where;
  // Reading stops at s_rdram_end as well as at the count: 8 bytes below the end, peek with count 4
  // prints two words.
  for (int i = 0; i < count && address < s_rdram_end; ++i, address += 4)
    text += hex_word(xrt::load_u32(base, address));
  reply(text);
}

void poke(std::istream& args)
{
  const std::string where = read_word(args);
  const std::string value = read_word(args);
  std::uint32_t address = 0;
  // No value writes 0.
  std::uint32_t number = 0;
  std::string error;
  if (!memory_address("poke", where, address))
    return;
  // Only a given value is parsed, and whole_number's error text goes back in the reply.
  if (!value.empty() && !whole_number(value, number, &error))
    return reply("err poke " + error);
  // The ok reply is sent only after the store.
  xrt::store_u32(rdram(), address, number);
  reply("ok poke " + where);
}

void sym(std::istream& args)
{
  const std::string name = read_word(args);
  std::uint32_t address = 0;
  // Names are looked up only while a version is active, and both failures share one reply.
  if (!active_version_info() || !lookup_symbol(name, address))
    return reply("err sym unknown name or no version active: " + name);
  char text[80];
  std::snprintf(text, sizeof(text), "ok sym %s=0x%08X", name.c_str(), address);
  reply(text);
}

void ramsave(std::istream& args)
{
  const std::string path = read_rest(args);
  if (!rdram() || path.empty())
    return reply("err ramsave usage: ramsave PATH (after boot)");
  std::string reason;
  // A bad path is answered at once; the file itself is written later by save_rdram, which also
  // sends the ok reply.
  if (!check_output_path(platform::path_from_utf8(path), &reason))
    return reply("err ramsave cannot open " + path + " (" + reason + ")");
  // Copied by a game thread that holds the CPU, at its next input poll or idle loop: the reader stays free for the
  // next command.
  {
    std::lock_guard lock(state().mutex);
    // Once ramsaves_closed is set, no path is queued and the sender is told the file will not be
    // written.
    if (!state().ramsaves_closed)
    {
      state().ramsaves.push_back(path);
      return;
    }
  }
  reply("err ramsave not written " + path + " (the run is ending)");
}

void version(std::istream&)
{
  const VersionInfo* v = active_version_info();
  if (!v)
    return reply("err version none active");
  reply(std::string("ok version id=") + v->version_id + " class=" + v->code_class + " game_id=" + v->version_id +
        " tv=" + std::to_string(static_cast<int>(tv_type())));
}

void cheat(std::istream& args)
{
  const HostServices& host = host_services();
  const std::string key = read_word(args);
  const std::string value = read_word(args);
  if (!key.empty())
  {
    int index = -1;
    // Every key is compared, so if a key appears twice the last index wins.
    for (int i = 0; i < host.cheat_count; ++i)
    {
      if (key == host.cheat_key(i))
        index = i;
    }
    if (index < 0 || !host.cheat_available(index))
      return reply("err cheat unknown or not in this game: " + key + " (cheat KEY 0|1)");
    std::istringstream number_text(value);
    long long number = -1;
    // The value must be a non-negative whole number with nothing after it: "0" and "1" pass, "-1",
    // "x" and "1x" are refused, and any number above 0 turns the cheat on.
    if (!(number_text >> number) || number < 0 || !(number_text >> std::ws).eof())
      return reply("err cheat " + key + (value.empty() ? ": no value" : " " + value + ": not 0 or 1") +
                   " (cheat KEY 0|1)");
    host.cheat_set(index, number != 0);
  }
  // With no key this only reports; spaces are removed from the list of cheats that are on, and an
  // empty list prints as "none".
  std::string on = host.cheats_on ? host.cheats_on() : std::string();
  on.erase(std::remove(on.begin(), on.end(), ' '), on.end());
  std::string text = "ok cheat on=" + (on.empty() ? std::string("none") : on);
  if (const std::string yes = host.cheat_summary ? host.cheat_summary() : std::string(); !yes.empty())
    text += " yes=" + yes;
  reply(text);
}

void crash(std::istream&)
{
  reply("ok crash");
  // The reply goes out first, then the flag is set for the thread that reads it.
  state().crash_test.store(true);
}

void quit(std::istream&)
{
  reply("ok quit");
  // Replies first, then raises the flag another thread acts on.
  state().quit.store(true);
}

void dl(std::istream& args)
{
  if (!renderer_ready())
    return reply("err dl no renderer yet");
  int n = 1;
  // Counts below 1 are raised to 1 below, so dl 0 and dl -5 both set remaining to 1.
  if (!read_count(args, "dl", s_int_lowest, max_frame_count, n))
    return;
  std::lock_guard lock(state().mutex);
  // Clears the earlier request's state before the new count is stored.
  state().dl = {};
  state().dl.remaining = std::max(n, 1);
}

void wait(std::istream& args)
{
  std::int64_t n = 1;
  if (!read_count(args, "wait", std::numeric_limits<std::int64_t>::lowest(), std::int64_t(max_frame_count), n))
    return;
  std::lock_guard lock(state().mutex);
  // The target is counted from the frames shown so far: at 500 frames, wait 10 gives 510, and wait
  // 0 or a negative count waits one frame.
  state().wait_target = static_cast<std::int64_t>(g_run_counters.game_frames.load()) + std::max<std::int64_t>(n, 1);
}

void shot(std::istream& args)
{
  std::string path = read_rest(args);
  if (path.empty())
    return reply("err shot usage: shot PATH");
  if (std::string reason; !check_output_path(platform::path_from_utf8(path), &reason))
    return reply("err shot cannot open " + path + " (" + reason + ")");
  std::lock_guard lock(state().mutex);
  state().shot_path = std::move(path);
  // Resets shot_wait, so the count restarts for the new path.
  state().shot_wait = 0;
}

void stats(std::istream&)
{
  const RunCounters& c = g_run_counters;
  const BridgeCounters& b = g_run_counters.bridge;
  // Built in a fixed 400-byte buffer; snprintf cuts a longer line short rather than overrun it.
  char text[400];
  std::snprintf(text, sizeof(text),
                "ok stats t=%.2f frames=%llu polls=%llu gfx=%llu audio_tasks=%llu skipped_presents=%llu erz=%llu "
                "raw_dma=%llu ring_clear=%llu edge_fix=%llu",
                stages::seconds_since_start(), ull(g_run_counters.game_frames.load()), ull(c.input_reads.load()),
                ull(c.gfx_tasks.load()), ull(c.audio_tasks.load()), ull(b.skipped_presents.load()), ull(c.erz.load()),
                ull(c.raw_dma.load()), ull(b.ring_clear.load()), ull(b.edge_fix.load()));
  reply(std::string(text) + " " + border::stats_line());
}

void border_fill(std::istream& args)
{
  std::string mode;
  // An empty mode only reports the current state; read_choice refuses words outside the list.
  if (!read_choice(args, "border", {"original", "fill"}, mode))
    return;
  if (!mode.empty())
    border::set_fill(mode == "fill");
  reply("ok border " + border::stats_line());
}

void fog_mode(std::istream& args)
{
  std::string mode;
  float start = 0.0f;
  // Mode and start are both read before anything changes, and start takes effect only together
  // with a mode.
  if (!read_choice(args, "fog", {"original", "soft", "off"}, mode) || !read_number(args, "fog", start))
    return;
  if (!mode.empty())
    fog::set_mode(mode, start);
  reply("ok fog " + fog_stats_line());
}

void audio_report(std::istream&)
{
  audio::Counters& c = audio::counters();
  AudioBaseline& base = state().audio_baseline;
  // The counters only grow, so each report is the difference from the snapshot taken at the last
  // report, stored back below; peak and the edge counts are reset by exchange(0) instead.
  AudioBaseline now;
  now.samples = c.samples.load();
  now.sum_squares = c.sum_squares.load();
  now.nonsilent_buffers = c.nonsilent_buffers.load();
  now.underruns = c.underruns.load();
  now.starved_frames = c.starved_frames.load();
  const std::uint64_t samples = now.samples - base.samples;
  const double mean =
      samples != 0 ? static_cast<double>(now.sum_squares - base.sum_squares) / static_cast<double>(samples) : 0.0;
  // The root mean square since the last report, scaled: a root of 32768 gives level 1.0 and 0
  // dBFS, and 16384 gives about -6.0; no samples or pure silence give level 0 and print -120.
  const double level = std::sqrt(mean) * 0.000030517578125;
  const double dbfs = level > 0.0 ? 20.0 * std::log10(level) : -120.0;
  char text[400];
  std::snprintf(text, sizeof(text),
                "ok audio samples=%llu rms_dbfs=%.1f peak=%llu nonsilent_buffers=%llu underruns=%llu "
                "starved_frames=%llu edge_step=%llu edge_raw=%llu device=%d",
                ull(samples), dbfs, ull(c.peak_since_query.exchange(0)),
                ull(now.nonsilent_buffers - base.nonsilent_buffers), ull(now.underruns - base.underruns),
                ull(now.starved_frames - base.starved_frames), ull(c.edge_step.exchange(0)),
                ull(c.edge_raw.exchange(0)), audio::device_open() ? 1 : 0);
  base = now;
  reply(text);
}

void edges(std::istream& args)
{
  if (!renderer_ready())
    return reply("err edges no renderer yet");
  // Each measured present may write an image: a bound keeps a mistyped count from filling the disk.
  int n = 30;
  // Counts below 3 become 2 further down: edges 0 and edges 1 both ask for two presents, and edges
  // 3 asks for three.
  if (!read_count(args, "edges", s_int_lowest, max_costly_count, n))
    return;
  // The images go into a folder that is there already: another path is refused rather than written in vain.
  const std::string folder = read_rest(args);
  // The error_code overload keeps a bad path from throwing; a path that exists but is not a folder
  // sets no error and is reported as "not a folder".
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(platform::path_from_utf8(folder), error))
    return reply("err edges no folder " + folder + " (" + (error ? error.message() : "not a folder") + ")");
  CaptureRequests& requests = capture_requests();
  // The folder is stored before the count, and an empty one skips the test above.
  requests.edges_folder = folder;
  requests.edges.store(n < 3 ? 2 : n);
}

void dump(std::istream& args)
{
  int n = 1;
  if (!read_count(args, "dump", s_int_lowest, max_costly_count, n))
    return;
  const std::string folder = read_rest(args);
  if (folder.empty())
    return reply("err dump usage: dump N DIR");
  if (!renderer_ready())
    return reply("err dump no renderer yet");
  std::string reason;
  // The folder is created before the busy test, so a refused dump can still leave a new folder
  // behind.
  if (!create_output_folder(platform::path_from_utf8(folder), &reason))
    return reply("err dump cannot create " + folder + " (" + reason + ")");
  CaptureRequests& requests = capture_requests();
  // One dump at a time: a count still above 0 means the previous dump has not finished.
  if (requests.dump.load() > 0)
    return reply("err dump busy: the previous dump is still running");
  requests.dump_folder = folder;
  requests.trace_start.store(-2);
  // Counts below 2 become 1, so dump 0 asks for one, though the reply echoes the number as typed.
  requests.dump.store(n < 2 ? 1 : n);
  reply("ok dump " + std::to_string(n));
}

void cull(std::istream& args)
{
  float factor = 1.0f;
  if (!read_number(args, "cull", factor))
    return;
  // The factor is stored as given, with no range check, and the reply echoes it with six decimals.
  g_host_options.cull_extra.store(factor);
  char text[64];
  std::snprintf(text, sizeof(text), "ok cull %f", static_cast<double>(factor));
  reply(text);
}

} // namespace

void save_rdram(const std::string& path)
{
  // Sends the reply to a queued ramsave, either here or from the background write.
  std::uint8_t* base = rdram();
  if (!base)
    return reply("err ramsave usage: ramsave PATH (after boot)");
  // RDRAM's writers: the game threads (held while this one has the CPU), the audio microcode and the renderer, which
  // writes no frame back meanwhile (the blank frames before the game's first task included), so a frame in the copy
  // is whole.
  const std::uint8_t* start = xrt::to_host(base, s_rdram_start);
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  // The copy runs inside read_rdram and between audio tasks, so neither the renderer nor the audio
  // microcode writes RDRAM while it is taken.
  renderer_application().read_rdram(
      [&]
      {
        audio::between_audio_tasks(
            [&] { bytes = std::make_shared<std::vector<std::uint8_t>>(start, start + s_rdram_bytes); });
      });
  // Read after the copy and sent with the ok reply.
  const std::uint64_t frame = g_run_counters.game_frames.load();
  // The lambda holds the shared buffer, frame and path by value, so the copy outlives this
  // function while the file is written.
  const auto write = [bytes, frame, path]
  {
    std::string reason;
    const auto fill = [&bytes](std::FILE* file)
    { return std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size(); };
    if (!write_output_file(platform::path_from_utf8(path), fill, false, &reason))
      return reply("err ramsave not written " + path + " (" + reason + ")");
    reply("ok ramsave frame=" + std::to_string(frame) + " path=" + path);
  };
  // If the background writer refuses, the copy is dropped and the reply says busy.
  if (!write_in_background(write, bytes->size()))
    reply("err ramsave busy: earlier outputs are still being written");
}

[[noreturn]] void raise_test_fault()
{
  // A real write to address 0, so the crash handler reports it like any access violation.
  volatile int* null = nullptr;
  *null = 0;
  // Reached only if the write returns, which keeps the noreturn promise.
  std::abort();
}

void register_built_in_commands()
{
  // ping and cpu are answered inline, and cpu always refuses here.
  register_command("ping", [](std::istream&) { reply("ok ping"); });
  register_command("quit", quit);
  register_command("cpu", [](std::istream&) { reply("err cpu only on macOS"); });
  register_command("crash", crash);
  register_command("press", press);
  register_command("pressat", pressat);
  register_command("pressif", pressif);
  register_command("watch", watch);
  register_command("peek", peek);
  register_command("poke", poke);
  register_command("sym", sym);
  register_command("ramsave", ramsave);
  register_command("version", version);
  register_command("cheat", cheat);
  register_command("audio", audio_report);
  register_command("dl", dl);
  register_command("wait", wait);
  register_command("shot", shot);
  register_command("stats", stats);
  register_command("edges", edges);
  register_command("dump", dump);
  register_command("cull", cull);
  register_command("border", border_fill);
  register_command("fog", fog_mode);
  register_command("ride", ride::ctl_ride);
  // These handlers are added after every named command is registered.
  add_word_handler(dispatch_renderer);
  add_word_handler(dd::handle_ctl);
}

} // namespace vesk::ctl

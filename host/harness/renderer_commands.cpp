// The renderer dispatcher: its own words (HUD and split-screen statistics, framebuffer switches, the
// interpolation switches and counters, the display-list trace window, present captures and the fence behind a
// ride hold), then the interpolation ids, the frame-time recorder and the latency probe.
#include "host/harness/renderer_commands.h"

#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/ids.h"
#include "host/harness/command_channel.h"
#include "host/harness/frame_time_recorder.h"
#include "host/harness/latency_probe.h"
#include "host/harness/renderer_view.h"
#include "host/harness/ride.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::ctl
{
namespace
{

std::atomic<RendererView*> s_view{nullptr};

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

const char* on_off(bool on)
{
  return on ? "on" : "off";
}

// The interpolation state handed in by the renderer, guarded so that it cannot go while a command reads it.
std::mutex s_hfr_mutex;
hfr::State* s_hfr = nullptr;

// "on" or "off" switches a projection switch of the live state, or of the command line's settings before the
// renderer is set up; no word leaves it. Returns the switch.
bool switch_hfr(const std::string& word, std::atomic<bool> hfr::Options::*live, bool HfrSettings::*saved)
{
  const bool known = !word.empty();
  std::lock_guard lock(s_hfr_mutex);
  if (s_hfr != nullptr)
  {
    if (known)
      (s_hfr->options.*live).store(word == "on");
    return (s_hfr->options.*live).load();
  }
  if (known)
    g_host_options.hfr.*saved = word == "on";
  return g_host_options.hfr.*saved;
}

// What a pass shares with the channel, from the renderer's set-up until it shuts down (null).
template <typename T> class Handed
{
public:
  void set(std::shared_ptr<T> value)
  {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  std::shared_ptr<T> get()
  {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

private:
  std::mutex m_mutex;
  std::shared_ptr<T> m_value;
};

Handed<const fog::Statistics> s_fog;
Handed<const hud::Statistics> s_hud;

// The HUD placement's statistics line over the handed-in counters, or zeros.
std::string hud_line(std::string (*line)(const hud::Statistics&))
{
  static const hud::Statistics s_none;
  const std::shared_ptr<const hud::Statistics> statistics = s_hud.get();
  return line(statistics ? *statistics : s_none);
}

// The ids state handed in by the renderer; shared, so that a command may outlast the renderer.
std::mutex s_ids_mutex;
std::shared_ptr<ids::State> s_ids;

// Calls read with the live published values, or with zeros before the renderer is set up.
template <typename Read> void read_published(Read read)
{
  static const hfr::Published s_none;
  std::lock_guard lock(s_hfr_mutex);
  read(s_hfr != nullptr ? s_hfr->published : s_none);
}

// "on" or "off"; false after refusing any other word.
bool read_switch(std::istream& args, std::string_view command, std::string& word)
{
  return read_choice(args, command, {"on", "off"}, word);
}

void split(std::istream& args)
{
  std::string word;
  if (!read_switch(args, "split", word))
    return;
  if (!word.empty())
    hud::set_split(word == "on");
  reply("ok split " + hud_line(hud::widescreen_stats_line));
}

void projids(std::istream& args)
{
  std::string word;
  if (!read_switch(args, "projids", word))
    return;
  const bool on = switch_hfr(word, &hfr::Options::proj_ids, &HfrSettings::proj_ids);
  read_published(
      [&](const hfr::Published& p)
      {
        reply(std::string("ok projids state=") + on_off(on) + " camera=" + std::to_string(p.projid_camera.load()) +
              " shadow=" + std::to_string(p.projid_shadow.load()));
      });
}

void vpsplit(std::istream& args)
{
  std::string word;
  if (!read_switch(args, "vpsplit", word))
    return;
  const bool on = switch_hfr(word, &hfr::Options::vp_split, &HfrSettings::vp_split);
  read_published(
      [&](const hfr::Published& p)
      {
        reply(std::string("ok vpsplit state=") + on_off(on) + " loads=" + std::to_string(p.projection_loads.load()) +
              " split=" + std::to_string(p.vp_splits.load()) + " kiln_flat=" + std::to_string(p.vp_kiln_flat.load()) +
              " kiln_off=" + std::to_string(p.vp_kiln_off.load()));
      });
}

// The transforms of the next rendered workload as runs of consecutive matrices (ids 0x40 apart) with one
// letter: S never paired, P paired, U unpaired.
void hfrdbg()
{
  std::vector<std::uint64_t> entries;
  if (RendererView* view = renderer_view())
    view->pairing_report(entries, std::chrono::seconds(2));
  std::string text = "ok hfrdbg n=" + std::to_string(entries.size());
  auto letter = [](std::uint64_t entry) { return (entry & 2) != 0 ? 'S' : (entry & 1) != 0 ? 'P' : 'U'; };
  for (std::size_t i = 0; i < entries.size();)
  {
    const auto first = static_cast<std::uint32_t>(entries[i] / 4);
    const char kind = letter(entries[i]);
    std::size_t end = i + 1;
    while (end < entries.size() &&
           static_cast<std::uint32_t>(entries[end] / 4) == static_cast<std::uint32_t>(entries[end - 1] / 4) + 0x40 &&
           letter(entries[end]) == kind)
      ++end;
    const std::size_t run = end - i;
    char group[64];
    std::snprintf(group, sizeof(group), " %06X%s%c", first, run == 1 ? "" : ("x" + std::to_string(run)).c_str(), kind);
    text += group;
    i = end;
  }
  reply(text);
}

// The interpolation ids' commands read the published renderer; none reads as zero counters and no report.
ids::RendererReadings ids_readings()
{
  ids::RendererReadings readings;
  readings.statistics = []
  {
    RendererView* view = renderer_view();
    return view ? view->statistics(false) : Kiln::RendererStatistics();
  };
  readings.pairing_report = [](std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout)
  {
    RendererView* view = renderer_view();
    return view && view->pairing_report(entries, timeout);
  };
  return readings;
}

// The ids words on the handed-in state; before the renderer on a state made from the command line's settings,
// which keep what the command switched of them.
bool ids_words_now(const std::string& word, std::istream& args)
{
  std::shared_ptr<ids::State> state;
  IdsSettings settings;
  {
    std::lock_guard lock(s_ids_mutex);
    state = s_ids;
    settings = g_host_options.ids;
  }
  if (state)
    return ids::handle_ctl(*state, word, args, ids_readings());
  ids::State standby(settings);
  const bool taken = ids::handle_ctl(standby, word, args, ids_readings());
  std::lock_guard lock(s_ids_mutex);
  g_host_options.ids = standby.settings();
  return taken;
}

// Runs the command off the reader, after the ones sent before it.
void off_reader(const std::string& word, std::function<void()> work)
{
  if (!run_off_reader(std::move(work)))
    reply("err " + word + " busy: too many earlier commands are still waiting");
}

// The words that wait for matched frames (seconds each) run off the reader, the rest at once.
bool ids_words(const std::string& word, std::istream& args)
{
  if (word != "idsstat" && word != "idsdump" && word != "idscalls")
    return ids_words_now(word, args);
  // A bad count or path is answered at once, not behind the commands waiting before it.
  const std::string rest = read_rest(args);
  if (std::istringstream check(rest); !ids::check_waiting_arguments(word, check))
    return true;
  off_reader(word,
             [word, rest]
             {
               std::istringstream args(rest);
               ids_words_now(word, args);
             });
  return true;
}

void hfrcam()
{
  char text[300];
  read_published(
      [&](const hfr::Published& p)
      {
        std::snprintf(text, sizeof(text),
                      "ok hfrcam cuts=%llu frames=%llu last_jump=%.2f last_angle=%.2f avg_step=%.2f "
                      "cam=%.1f,%.1f,%.1f dir=%.3f,%.3f,%.3f",
                      ull(p.camera_cuts.load()), ull(p.camera_frames.load()), double(p.last_jump.load()),
                      double(p.last_angle.load()), double(p.avg_step.load()), double(p.camera_eye[0].load()),
                      double(p.camera_eye[1].load()), double(p.camera_eye[2].load()),
                      double(p.camera_direction[0].load()), double(p.camera_direction[1].load()),
                      double(p.camera_direction[2].load()));
      });
  reply(text);
}

void hfr_counters()
{
  RendererView* view = renderer_view();
  const Kiln::RendererStatistics k = view ? view->statistics(false) : Kiln::RendererStatistics();
  char text[400];
  std::snprintf(text, sizeof(text),
                "ok hfr matched=%llu interpolating=%llu transforms=%llu paired=%llu skipped=%llu viewprojs=%llu "
                "camera_paired=%llu rendered=%llu dropped=%llu workloads=%llu render_us=%llu refresh=%d",
                ull(k.matchedWorkloads), ull(k.interpolatedWorkloads), ull(k.transformPairs), ull(k.pairedTransforms),
                ull(k.skippedTransforms), ull(k.cameraTransformPairs), ull(k.pairedCameraTransforms),
                ull(k.renderedFrames), ull(k.droppedFrames), ull(k.processedWorkloads), ull(k.renderMicroseconds),
                int(hfr::refresh()));
  reply(text);
}

void kilnfb(std::istream& args)
{
  RendererView* view = renderer_view();
  if (!view)
    return reply("err kilnfb no renderer yet");
  std::optional<bool> render_to_ram;
  std::optional<bool> copy_with_gpu;
  // Each word sets its switch on with 1, off with 0 or nothing; any other word changes neither.
  for (std::string word = read_word(args); !word.empty(); word = read_word(args))
  {
    const std::string_view value = std::string_view(word).substr(std::min<std::size_t>(word.size(), 4));
    const bool known = value.empty() || value == "0" || value == "1";
    if (known && word.rfind("ram=", 0) == 0)
      render_to_ram = value == "1";
    else if (known && word.rfind("gpu=", 0) == 0)
      copy_with_gpu = value == "1";
    else
      return reply("err kilnfb " + word + ": not ram=0|1 or gpu=0|1");
  }
  // One step: a change made elsewhere to the switch not named stays.
  const RendererView::FramebufferSwitches switches = view->change_framebuffer_switches(render_to_ram, copy_with_gpu);
  reply(std::string("ok kilnfb ram=") + (switches.render_to_ram ? "1" : "0") +
        " gpu=" + (switches.copy_with_gpu ? "1" : "0"));
}

void dltrace(std::istream& args)
{
  // Each traced task prints its commands: a bound keeps a mistyped count from tracing for good.
  int n = 1;
  if (!read_count(args, "dltrace", std::numeric_limits<int>::lowest(), max_costly_count, n))
    return;
  CaptureRequests& requests = capture_requests();
  const auto start = static_cast<std::int32_t>(g_run_counters.gfx_tasks.load() + 2);
  requests.trace_count.store(n < 2 ? 1 : n);
  requests.trace_start.store(start);
  reply("ok dltrace task=" + std::to_string(start));
}

void pcapfence()
{
  RendererView* view = renderer_view();
  if (!view || !ride::hold_active())
    return reply("err pcapfence needs an active ride hold");
  const RendererView::QueuedIds ids = view->last_written_ids();
  view->wait_until_shown(ids);
  char text[160];
  std::snprintf(text, sizeof(text), "ok pcapfence workload=%llu present=%llu composited=%llu", ull(ids.workload),
                ull(ids.present), ull(view->composited_frames()));
  reply(text);
}

// Whether the keys go to an overlay first: a test presses Escape over a popup once the popup is shown.
void overlay()
{
  RendererView* view = renderer_view();
  if (!view)
    return reply("err overlay no renderer yet");
  reply(std::string("ok overlay keys=") + (view->overlay_holds_keyboard() ? "1" : "0"));
}

void pcap(std::istream& args)
{
  int every = 0;
  if (!read_number(args, "pcap", every))
    return;
  const std::string folder = read_rest(args);
  RendererView* view = renderer_view();
  if (!view)
    return reply("err pcap no renderer yet");
  if (!folder.empty())
  {
    const std::filesystem::path path = platform::path_from_utf8(folder);
    std::string reason;
    if (!create_output_folder(path, &reason))
      return reply("err pcap cannot create " + folder + " (" + reason + ")");
    g_host_options.dump_dir = path;
  }
  if (every > 0 && g_host_options.dump_dir.empty())
    return reply("err pcap no directory (pcap EVERY DIR or --dump-dir)");
  RendererView::CaptureSettings settings = view->capture_settings();
  settings.interval = every < 0 ? 0 : static_cast<std::uint32_t>(every);
  view->set_capture_settings(settings);
  // The present-capture path writes the presents that this interval picks.
  g_host_options.present_dump_every = static_cast<int>(settings.interval);
  char text[200];
  std::snprintf(text, sizeof(text), "ok pcap every=%d composited=%llu", every, ull(view->composited_frames()));
  reply(text);
}

} // namespace

void set_interpolation_state(hfr::State* state)
{
  std::lock_guard lock(s_hfr_mutex);
  if (state != nullptr)
  {
    state->options.proj_ids.store(g_host_options.hfr.proj_ids);
    state->options.vp_split.store(g_host_options.hfr.vp_split);
  }
  else if (s_hfr != nullptr)
  {
    g_host_options.hfr.proj_ids = s_hfr->options.proj_ids.load();
    g_host_options.hfr.vp_split = s_hfr->options.vp_split.load();
  }
  s_hfr = state;
}

void set_ids_state(std::shared_ptr<ids::State> state)
{
  std::lock_guard lock(s_ids_mutex);
  if (state)
    state->apply(g_host_options.ids);
  else if (s_ids)
    g_host_options.ids = s_ids->settings();
  s_ids = std::move(state);
}

void set_fog_statistics(std::shared_ptr<const fog::Statistics> statistics)
{
  s_fog.set(std::move(statistics));
}

void set_hud_statistics(std::shared_ptr<const hud::Statistics> statistics)
{
  s_hud.set(std::move(statistics));
}

std::string fog_stats_line()
{
  static const fog::Statistics s_none;
  const std::shared_ptr<const fog::Statistics> statistics = s_fog.get();
  return fog::stats_line(statistics ? *statistics : s_none);
}

void set_renderer_view(RendererView* view)
{
  s_view.store(view);
}

RendererView* renderer_view()
{
  return s_view.load();
}

bool dispatch_renderer(const std::string& word, std::istream& args)
{
  if (word == "hud")
    reply("ok hud " + hud_line(hud::stats_line));
  else if (word == "split")
    split(args);
  else if (word == "projids")
    projids(args);
  else if (word == "vpsplit")
    vpsplit(args);
  else if (word == "hfrdbg")
    off_reader(word, hfrdbg);
  else if (word == "hfrcam")
    hfrcam();
  else if (word == "hfr")
    hfr_counters();
  else if (word == "pcap")
    pcap(args);
  else if (word == "kilnfb")
    kilnfb(args);
  else if (word == "dltrace")
    dltrace(args);
  else if (word == "pcapfence")
    pcapfence();
  else if (word == "overlay")
    overlay();
  else
    return ids_words(word, args) || ftime::ctl_ftime(word, args) || latency::ctl_latency(word, args);
  return true;
}

} // namespace vesk::ctl

// The renderer dispatcher: its own words (framebuffer switches, the display-list trace window, present
// captures and the fence behind a ride hold), then the frame-time recorder and the latency probe.
#include "host/harness/renderer_commands.h"

#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/ids.h"
#include "host/harness/command_channel.h"
#include "host/harness/frame_time_recorder.h"
#include "host/harness/latency_probe.h"
#include "host/harness/renderer_view.h"
#include "host/harness/ride.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vesk::ctl
{
namespace
{

std::atomic<RendererView*> s_view{nullptr};

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

void kilnfb(std::istream& args)
{
  RendererView* view = renderer_view();
  if (!view)
    return reply("err kilnfb no renderer yet");
  RendererView::FramebufferSwitches switches = view->framebuffer_switches();
  for (std::string word = read_word(args); !word.empty(); word = read_word(args))
  {
    const bool on = word.size() > 4 && word[4] == '1';
    if (word.rfind("ram=", 0) == 0)
      switches.render_to_ram = on;
    else if (word.rfind("gpu=", 0) == 0)
      switches.copy_with_gpu = on;
  }
  view->set_framebuffer_switches(switches);
  reply(std::string("ok kilnfb ram=") + (switches.render_to_ram ? "1" : "0") +
        " gpu=" + (switches.copy_with_gpu ? "1" : "0"));
}

void dltrace(std::istream& args)
{
  int n = 1;
  read_number(args, n);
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

void pcap(std::istream& args)
{
  int every = 0;
  read_number(args, every);
  const std::string folder = read_rest(args);
  RendererView* view = renderer_view();
  if (!view)
    return reply("err pcap no renderer yet");
  if (!folder.empty())
  {
    const std::filesystem::path path = platform::path_from_utf8(folder);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
      return reply("err pcap cannot create " + folder + " (" + ec.message() + ")");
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
  if (word == "pcap")
    pcap(args);
  else if (word == "kilnfb")
    kilnfb(args);
  else if (word == "dltrace")
    dltrace(args);
  else if (word == "pcapfence")
    pcapfence();
  else
    return ids::handle_ctl(word, args) || ftime::ctl_ftime(word, args) || latency::ctl_latency(word, args);
  return true;
}

} // namespace vesk::ctl

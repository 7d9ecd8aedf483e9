// The renderer step of the first run: the draw states this machine's driver has not compiled yet, compiled by
// child processes in parallel, each on a device of its own, before the game starts. Cancelled or failed, the game
// still starts and its driver compiles them as the game meets them; a close of the window, or an interrupt, ends the
// program instead.
#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/tool_runs.h"

#include <mutex>
#include <system_error>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* kRendererThread = "First-run renderer";

// Runs the jobs with the state published; true when every one succeeded, else error says which failed and how.
bool run_preparation(const RendererPreparation& preparation, const fs::path& log_folder, BuildState& state,
                     std::string& error)
{
  current_build_state = &state;
  state.step.exchange(kRendererStep);
  state.done.exchange(0);
  state.total.exchange(static_cast<int32_t>(preparation.jobs.size()));
  const int total = static_cast<int>(preparation.jobs.size());
  std::mutex print_mutex;
  int printed = 0;
  // Once the step is stopping (its page closed, or an interrupt) a job that ended meanwhile is not announced.
  const auto print_progress = [&print_mutex, &printed, &state, total]
  {
    std::lock_guard lock(print_mutex);
    if (!state.cancel.load() && !platform::interrupted().load())
    {
      print_and_log("[first-run] Preparing the renderer for this machine: %d of %d", ++printed, total);
    }
  };
  const bool ok = run_jobs_parallel(preparation.jobs, log_folder, "draw-state", error, {}, print_progress);
  current_build_state = nullptr;
  if (!ok && !state.cancel.load())
  {
    log_printf("preparing the renderer failed (the game compiles these states as it meets them): %s", error.c_str());
  }
  return ok && !state.cancel.load();
}

} // namespace

int prepare_renderer(Ui& ui, const Params& params)
{
  if (!services().renderer_preparation)
  {
    return 0;
  }
  const RendererPreparation preparation = services().renderer_preparation();
  if (preparation.jobs.empty())
  {
    return 0;
  }
  const fs::path log_folder = game_library::folder(params.settings_dir) / "logs-renderer";
  std::error_code ec;
  fs::create_directories(log_folder, ec);
  const int64_t start = steady_now_ns();
  print_and_log("[first-run] Preparing the renderer for this machine: 0 of %zu (once per machine; %d at a time)",
                preparation.jobs.size(), build_thread_figure());
  BuildState state;
  bool ok = false;
  std::string error;
  if (!ui.open())
  {
    // An interrupt stops the step and the program, as it does the build.
    ok = run_preparation(preparation, log_folder, ui.console, error);
    if (ui.console.cancel.load())
    {
      print_and_log("[first-run] cancelled (%s): the renderer step stopped; the game library is kept, and the next "
                    "start prepares the renderer again",
                    platform::interrupt_name());
      return kResultClosed;
    }
  }
  else
  {
    ui::Page page("renderer", "Preparing the renderer for this machine...", 0,
                  "This happens once. You can cancel: the game then starts and its first frames take longer.");
    page.buttons = {{"cancel", "Cancel", false}};
    page.progress = &state;
    int refused = 0;
    const std::string choice = ui.run_behind_page(
        kRendererThread, page, [&] { ok = run_preparation(preparation, log_folder, state, error); },
        [&state](const std::string& ended, ui::Page& stopping)
        {
          state.cancel.exchange(true);
          log_printf(ended == "$close" ? "the first-run window was closed while preparing the renderer"
                                       : "the user cancelled preparing the renderer");
          stopping.title = ended == "$close" ? "Closing..." : "Cancelling...";
          stopping.body = "Stopping the jobs that prepare the renderer.";
          stopping.buttons.clear();
        },
        refused);
    if (refused != 0)
    {
      return refused;
    }
    // Closed (or its display gone), the window ends the run as on every first-run page.
    if (choice == "$close")
    {
      return kResultClosed;
    }
  }
  if (ok)
  {
    const bool recorded = preparation.mark_prepared();
    print_and_log("[first-run] renderer prepared for this machine: %.2f s%s", seconds_since_start(start),
                  recorded ? "" : "; its record was not written, so the next start prepares it again");
  }
  else
  {
    // The failed job's line, without the log tail that follows it.
    std::string failure;
    std::string tail;
    split_first_line(error, failure, tail);
    if (!failure.empty() && failure.back() == ':')
    {
      failure.pop_back();
    }
    print_and_log("[first-run] the renderer was not prepared (%s after %.2f s%s): the game starts; its first frames "
                  "wait while the driver compiles",
                  state.cancel.load() ? "cancelled" : "failed", seconds_since_start(start),
                  state.cancel.load() ? "" : (": " + failure).c_str());
  }
  return 0;
}

} // namespace vesk::firstrun

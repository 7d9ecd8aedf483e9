// The build driver: use the current library or build one on a worker thread behind the progress page.
#include "common/console.h"
#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"

#include <cstdio>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

namespace
{

// Name of the worker thread that run_behind_page starts for the build.
constexpr const char* kBuildThread = "First-run build";

void report_failure(const GameVersion& version, const std::string& error)
{
  print_error_flush("[vesk] cannot prepare the game for %s:\n%s\n", version.display_name.c_str(), error.c_str());
}

// Disk-full and missing-compiler outcomes get fixed texts with Retry and Quit. Any other failure
// shows the error's first line as the body, the rest as details, and the log note, with an extra
// button to open the log folder. Retry is the only button whose third field is true.
ui::Page outcome_page(int outcome, const std::string& error)
{
  if (outcome == kOutcomeDiskFull)
  {
    ui::Page page("disk_full", "Not enough disk space", 2, error);
    page.buttons = {{"retry", "Retry", true}, {"quit", "Quit", false}};
    return page;
  }
  if (outcome == kOutcomeNoCompiler)
  {
    ui::Page page("no_compiler", "The app's compiler is missing", 1,
                  error + "\n\nUnzip the app again (all of it, including the resources folder next to the program), "
                          "then click Retry.");
    page.buttons = {{"retry", "Retry", true}, {"quit", "Quit", false}};
    return page;
  }
  std::string first;
  std::string rest;
  split_first_line(error, first, rest);
  ui::Page page("build_failed", "The game could not be prepared", 2, first);
  page.details = rest;
  page.note = build_failed_note();
  page.buttons = {{"open_logs", "Open log folder", false}, {"retry", "Retry", true}, {"quit", "Quit", false}};
  return page;
}

} // namespace

std::string build_failed_note()
{
  return first_run_log_open() ? "The full log is first-run.log in the log folder."
                              : "first-run.log could not be written in the log folder.";
}

void split_first_line(const std::string& text, std::string& first, std::string& rest)
{
  // With no newline, all text goes to first and rest is empty. Otherwise trailing spaces and
  // newlines are trimmed from rest only: "a\nb \n\n" gives first "a" and rest "b".
  const size_t newline = text.find('\n');
  if (newline == std::string::npos)
  {
    first = text;
    rest.clear();
    return;
  }
  first = text.substr(0, newline);
  rest = text.substr(newline + 1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\n'))
  {
    rest.pop_back();
  }
}

#ifndef _WIN32
bool open_folder(const fs::path& folder)
{
  // True only when xdg-open starts and exits with status 0.
  return platform::run_process({"xdg-open", platform::path_to_utf8(folder)}, {}) == 0;
}
#endif

void open_log_folder(const fs::path& folder)
{
  if (ui::scripted_mode())
  {
    print_flush("[ui] mock: would open the folder %s\n", platform::path_to_utf8(folder).c_str());
    return;
  }
  if (!open_folder(folder))
  {
    std::fprintf(stderr, "[vesk] could not open %s\n", platform::path_to_utf8(folder).c_str());
  }
}

// Live mode builds once with no progress sink and no page. Otherwise the loop returns 0 once the
// library is current. It reports failure if a fixed game_lib is not current, builds on the console
// when no window opens, and otherwise builds on a worker behind the progress page, repeating after
// each Retry.
int build_library(Ui& ui, const Params& params, const GameVersion& version)
{
  const fs::path rom_path = params.settings_dir / (version.game_id + ".z64");
  BuildOptions options = params.options;
  if (options.live)
  {
    options.progress = nullptr;
    std::string error;
    if (!prepare_game_library(version, rom_path, params.settings_dir, options, error))
    {
      report_failure(version, error);
      return kResultNeedsWindow;
    }
    return 0;
  }
  while (true)
  {
    std::string reason;
    if (is_current(version, params.settings_dir, options, reason))
    {
      if (options.game_lib.empty())
      {
        log_printf("the game library is current: no build needed");
      }
      return 0;
    }
    log_printf("the game library has to be built: %s", reason.c_str());
    // With a fixed game library set, nothing is ever built: the reason it is not current becomes
    // the failure.
    if (!options.game_lib.empty())
    {
      report_failure(version, reason);
      return kResultNeedsWindow;
    }
    bool ok = false;
    std::string error;
    BuildOptions job = options;
    if (!ui.open())
    {
      // An interrupt cancels as the window's Cancel does.
      job.progress = &ui.console;
      ok = prepare_game_library(version, rom_path, params.settings_dir, job, error);
      // The console path learns of an interrupt only through this flag once the build call has
      // returned.
      if (job.progress->cancel.load())
      {
        if (ok)
        {
          // The build finished before the interrupt took effect; the run still ends as closed.
          print_cancelled_after_build();
        }
        else
        {
          print_and_log("[first-run] cancelled (%s): the build stopped and its work folder is removed; the next start "
                        "begins again",
                        platform::interrupt_name());
        }
        return kResultClosed;
      }
      if (!ok)
      {
        report_failure(version, error);
        return kResultNeedsWindow;
      }
      ui.library_built = true;
      return 0;
    }
    BuildState state;
    job.progress = &state;
    ui::Page page("building", std::string("Preparing ") + kGameName + " from your cartridge dump...", 0,
                  "This happens once and takes a few seconds to a minute. You can cancel; the next start begins "
                  "again.");
    page.buttons = {{"cancel", "Cancel", false}};
    page.progress = &state;
    int refused = 0;
    ui.run_behind_page(
        kBuildThread, page, [&] { ok = prepare_game_library(version, rom_path, params.settings_dir, job, error); },
        [&state](const std::string&, ui::Page& stopping)
        {
          // Runs when the user cancels the page: it raises the shared cancel flag and turns the
          // page into a button-less "Cancelling..." screen while the worker stops.
          state.cancel.exchange(true);
          log_printf("the user cancelled the build");
          stopping.title = "Cancelling...";
          stopping.body = "Stopping the compiler and removing what was built so far.";
          stopping.buttons.clear();
        },
        refused);
    // A nonzero value from run_behind_page is passed back unchanged and ends the build.
    if (refused != 0)
    {
      return refused;
    }
    if (state.cancel.load())
    {
      log_printf("exiting after cancel");
      ui.window.close();
      return kResultClosed;
    }
    if (ok)
    {
      ui.library_built = true;
      return 0;
    }
    report_failure(version, error);
    const ui::Page failed = outcome_page(state.outcome.load(), error);
    while (true)
    {
      const ui::Answer choice = ui.window.run_page(failed);
      if (choice.choice == "retry")
      {
        // Clears rebuild in the loop's own options, so the next pass first asks is_current again
        // before any rebuild. Job is a fresh copy each pass.
        options.rebuild = false;
        log_printf("Retry");
        break;
      }
      if (choice.choice == "open_logs")
      {
        open_log_folder(params.settings_dir);
        continue;
      }
      ui.window.close();
      // "$timeout" becomes kResultTimeout; Quit or any other answer closes the window and returns
      // kResultClosed.
      return choice.choice == "$timeout" ? kResultTimeout : kResultClosed;
    }
  }
}

} // namespace vesk::firstrun

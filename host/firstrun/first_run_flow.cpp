// The first-run flow: single-instance lock, log, ROM choice, then the game library.
#include "common/console.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

bool Ui::open(WithoutWindow without)
{
  if (!params->ui)
  {
    return false;
  }
  if (window.is_open())
  {
    return true;
  }
  if (window_failed || console.cancel.load())
  {
    return false;
  }
  std::string error;
  if (!window.open(params->hidden, error))
  {
    window_failed = true;
    print_error_flush("[vesk] cannot open the first-run window (%s)%s\n", error.c_str(),
                      without == WithoutWindow::GoOn ? "; continuing in the console" : "");
    return false;
  }
  return true;
}

int Ui::show_error_page(const std::string& id, const std::string& title, const std::string& body, int code)
{
  print_error_flush("[vesk] %s: %s\n", title.c_str(), body.c_str());
  log_printf("%s: %s", title.c_str(), body.c_str());
  if (!open(WithoutWindow::End))
  {
    return code;
  }
  ui::Page page(id, title, 2, body);
  page.buttons = {{"quit", "Quit", true}};
  const ui::Answer answer = window.run_page(page);
  window.close();
  return answer.choice == "$timeout" ? kResultTimeout : code;
}

int Ui::show_thread_refused(const char* name, std::error_code error)
{
  return show_error_page("thread_refused", "The system refused a thread",
                         "The app " + cannot_start_text(thread_label(name), error) + ".", kExitCannotStart);
}

std::string Ui::run_behind_page(const char* name, ui::Page& page, const std::function<void()>& work,
                                const std::function<void(const std::string&, ui::Page&)>& stop, int& refused)
{
  refused = 0;
  if (!window.is_open())
  {
    work();
    return "$done";
  }
  std::atomic<bool> finished{false};
  std::error_code error;
  std::thread worker = try_start_thread(error,
                                        [&]
                                        {
                                          platform::set_thread_name(name);
                                          work();
                                          finished.exchange(true);
                                        });
  if (!worker.joinable())
  {
    refused = show_thread_refused(name, error);
    return "";
  }
  const auto is_finished = [&finished](const ui::Page&) { return finished.load(); };
  const std::string choice = window.run_page(page, is_finished).choice;
  if (choice != "$done")
  {
    stop(choice, page);
    while (window.run_page(page, is_finished).choice != "$done")
    {
    }
  }
  worker.join();
  return choice;
}

int show_fatal_error(const std::string& title, const std::string& body, bool window, bool hidden, int code)
{
  Params params;
  params.ui = window;
  params.hidden = hidden;
  Ui ui;
  ui.params = &params;
  const int result = ui.show_error_page("fatal", title, body, code);
  ui.window.close();
  return result;
}

void print_cancelled_after_build()
{
  print_and_log("[first-run] cancelled (%s) once the game library was built; it is kept", platform::interrupt_name());
}

int first_run_flow(const Params& params, int& chosen)
{
  Ui ui;
  ui.params = &params;
  // An interrupt cancels to the end of the flow: the console's steps and the check after them see the cancel, the
  // window's pages close. The steps' tools run in process groups of their own, which the terminal's interrupt does not
  // reach: only the cancel ends them.
  ui.interrupt.emplace(ui.console.cancel);
  const std::string folder = platform::path_to_utf8(params.settings_dir);
  std::string lock_error;
  const int locked = lock_file(params.settings_dir / "vesk3.lock", lock_error);
  if (locked == 1)
  {
    return ui.show_error_page("already_running", "Already running",
                              std::string(kGameName) +
                                  " is already open (or is still preparing the game) with this settings folder:\n  " +
                                  folder +
                                  "\n\nOnly one copy can use the same folder at a time. Switch to the other window, or "
                                  "close it and start this one again.",
                              kResultAlreadyRunning);
  }
  if (locked == 2)
  {
    return ui.show_error_page(
        "folder_not_writable", "The settings folder cannot be written",
        lock_error + "\n\nThe app keeps your settings, saves and the game it builds from your ROM in:\n  " + folder +
            "\nMake sure you may write there (a read-only or full disk is the usual cause), or start the app with "
            "--config FOLDER to use another place.",
        kResultFolderNotWritable);
  }
  open_first_run_log(params.settings_dir);
  log_printf("start: config %s, ui %s%s", folder.c_str(), params.ui ? "window" : "console",
             ui::scripted_mode() ? ", scripted" : "");
  // A writer killed between its write and its rename leaves its temporary file behind (a ROM store leaves
  // 16 MiB). Only the temporaries of this program's own files are removed: the folder may be any folder of the
  // user's (--config).
  for (const std::filesystem::path& removed :
       remove_stale_own_temporaries({params.settings_dir, params.save_dir, params.renderer_data_dir}))
  {
    log_printf("removed the stale temporary file %s", platform::path_to_utf8(removed).c_str());
  }
  // The game library is loaded from the game folder: on a file system that refuses to map programs no build helps.
  const fs::path game_folder = game_library::folder(params.settings_dir);
  if (params.options.game_lib.empty() && !platform::runs_programs_from(game_folder))
  {
    return ui.show_error_page(
        "folder_noexec", "The settings folder cannot run the game",
        "The game that the app builds from your ROM runs from " + platform::path_to_utf8(game_folder) +
            ", which is on a file system that does not allow running programs (mounted noexec).\n\nStart the app "
            "with --config FOLDER to use a settings folder on another file system.",
        kResultFolderNotWritable);
  }
  int index = -1;
  int code = choose_rom(ui, params, index);
  if (code == 0)
  {
    const std::vector<GameVersion> versions = services().versions();
    const GameVersion& version = versions[static_cast<size_t>(index)];
    log_printf("ROM: %s", version.display_name.c_str());
    code = build_library(ui, params, version);
    if (code == 0)
    {
      chosen = index;
      code = prepare_renderer(ui, params);
    }
    // Also after the steps, or where no step looked (nothing to build or prepare): the game does not start. From
    // here an interrupt ends the program at once.
    ui.interrupt.reset();
    if (code == 0 && ui.console.cancel.load())
    {
      if (ui.library_built)
      {
        print_cancelled_after_build();
      }
      else
      {
        print_and_log("[first-run] cancelled (%s): the game does not start", platform::interrupt_name());
      }
      code = kResultClosed;
    }
  }
  ui.window.close();
  return code;
}

} // namespace vesk::firstrun

// Internal pieces of the first-run flow shared by its files.
#pragma once

#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/services.h"
#include "host/firstrun/ui_window.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::firstrun
{

struct Ui
{
  const Params* params = nullptr;
  ui::Window window;
  bool window_failed = false;
  // The state of the build and the renderer step in the console. An interrupt sets its cancel, from the flow's
  // start to the end of its steps.
  BuildState console;
  std::optional<platform::InterruptWatch> interrupt;
  // This run built the game library (rather than found it current).
  bool library_built = false;

  // What the run does when the window cannot open.
  enum class WithoutWindow
  {
    GoOn, // in the console
    End,
  };
  // False without opening the window after an interrupt: the run goes on in the console, which then cancels. The
  // line of a window that cannot open says that the run goes on in the console only when it does.
  bool open(WithoutWindow without = WithoutWindow::GoOn);
  int show_error_page(const std::string& id, const std::string& title, const std::string& body, int code);
  // The page of a thread the step needs that the system would not start; answers kExitCannotStart.
  int show_thread_refused(const char* name, std::error_code error);
  // Runs work on a thread of its own (name, a literal) behind page, which is drawn until the work ends; with no window
  // open, on this thread. A page that ends before the work (a button, a close of the window, an interrupt) calls stop
  // with its answer: stop asks the work to stop and sets what the page shows meanwhile, and the page is drawn until
  // the work ends (a close does not end that wait). Answers "$done" when the work ended the page, else the answer that
  // ended it; a thread the system would not start leaves the work undone and sets refused to the code of its page.
  std::string run_behind_page(const char* name, ui::Page& page, const std::function<void()>& work,
                              const std::function<void(const std::string& choice, ui::Page& page)>& stop, int& refused);
  // The welcome page when body is empty; else a page of that kind: 2 a refused file (another is asked for), 1 a
  // notice before the ROM is asked for.
  bool show_rom_page(const std::string& title, const std::string& id, int kind, const std::string& body,
                     std::filesystem::path& path, int& code);
};

constexpr const char* kGameName = "Vesk Curbline 3";
// The line of an interrupt that came once this run built the game library.
void print_cancelled_after_build();

// 0 locked, 1 held by another process, 2 other failure with error set.
int lock_file(const std::filesystem::path& path, std::string& error);

int choose_rom(Ui& ui, const Params& params, int& chosen);
int build_library(Ui& ui, const Params& params, const GameVersion& version);
// The renderer's draw states compiled for this machine when its driver lacks them. A cancel or a failure lets the
// game start (0); a close of the window, or an interrupt, answers kResultClosed, and a thread the system will not
// start for it kExitCannotStart.
int prepare_renderer(Ui& ui, const Params& params);
bool prepare_game_library(const GameVersion& version, const std::filesystem::path& rom_path,
                          const std::filesystem::path& settings_dir, const BuildOptions& options, std::string& error);
bool run_build(const GameVersion& version, const std::filesystem::path& rom_path,
               const std::filesystem::path& game_folder, const std::filesystem::path& library_path,
               const std::string& manifest_inputs, bool keep_work, std::string& error);
// inputs, when given, receives the manifest inputs once they were worked out (not for a rebuild or --game-lib).
bool is_current(const GameVersion& version, const std::filesystem::path& settings_dir, const BuildOptions& options,
                std::string& reason, std::string* inputs = nullptr);
void open_log_folder(const std::filesystem::path& folder);
// Shows the folder in the desktop's file manager; true when that was started.
bool open_folder(const std::filesystem::path& folder);
// The build failure page's note on first-run.log: where the full log is, or that it could not be written.
std::string build_failed_note();
void split_first_line(const std::string& text, std::string& first, std::string& rest);

std::string rom_check_page_id(int code);
std::string rom_check_title(int code);

} // namespace vesk::firstrun

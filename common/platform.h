// Operating-system services of the host and the runtime: console and arguments, paths, folders,
// display scale, child processes, shared libraries, thread names, time and address-space reservation.
// One POSIX implementation and one Win32 implementation; every function is free of shared state
// except init_process and watch_interrupts, which run once at the very start, and the one InterruptWatch at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform
{

#if defined(_WIN32)
// The window's HWND.
using NativeWindow = void*;
#else
// The X11 display (Display*) and window (Window) of the game window; a null display means "no window".
struct NativeWindow
{
  void* display = nullptr;
  unsigned long window = 0;
};
#endif

// Shared-library handle (HMODULE or the dlopen handle); null when nothing is loaded.
using LibraryHandle = void*;

// Console, timer resolution and SDL hints (SDL leaves SIGINT and SIGTERM alone), and an uncaught std::bad_alloc
// named as the memory refusal it is (end_uncaught_memory_refusals, common/refusals.h). Call once, first thing in main.
void init_process();

// The command-line arguments as UTF-8. On Windows an argument that is not valid UTF-16 (a lone surrogate) ends
// the process with exit code 2 and a line on standard error that names it.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// On Windows, text that is not valid UTF-8 and a path that is not valid UTF-16 are refused with
// std::filesystem::filesystem_error (a std::system_error) whose code is std::errc::illegal_byte_sequence.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// C stream or null.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);
std::FILE* open_file_utf8(std::string_view name, const char* mode);

// Folder of the running executable; argv0 is the fallback when the system cannot tell.
std::filesystem::path executable_folder(const char* argv0);

// The per-user local application-data folder, without a program's folder name: LOCALAPPDATA when it is set and not
// empty, else the system's (off Windows XDG_DATA_HOME when it is an absolute path, else HOME/.local/share). Nothing
// when none is known; why_none (when given) then says why ("HOME and XDG_DATA_HOME are not set").
std::optional<std::filesystem::path> user_data_folder(std::string* why_none = nullptr);

// Settings folder candidate (not checked, not created): "portable.txt" in the working directory,
// beside the executable or beside an application bundle wins; else the per-user data folder joined
// with folder_name; else the working directory joined with folder_name, and in_working_folder (when given) is set to
// why no per-user folder is known (it is cleared otherwise).
std::filesystem::path app_data_folder(const char* argv0, std::string_view folder_name,
                                      std::string* in_working_folder = nullptr);

// "resources" beside the executable ("Resources" inside an application bundle); not checked.
std::filesystem::path resources_folder(const char* argv0);

// True for a null handle, or a window that is shown and not minimised.
bool is_window_visible(const NativeWindow& window);

// Watches the window's display from now on: an error that says a window is gone (destroyed from outside) is
// recorded instead of ending the process, and display_lost then names it; when the connection to the display
// itself is lost, on_connection_lost is called with the reason (it must end the process). Other errors go to the
// handler that was there before. Nothing to watch on Windows, where display_lost stays null.
void watch_display(void (*on_connection_lost)(const char* reason));
// Why the display or the window went away, or null while they are there.
const char* display_lost();

// After SDL's video start: the video driver SDL fell back to for want of a display ("offscreen", "dummy": a window
// there is seen by no one), or null when its windows can be seen or SDL_VIDEODRIVER chose that driver.
const char* video_driver_without_display();

// Display 0's DPI / 96 when SDL reports a DPI in [48, 960], else 1.0.
float display_scale();

// Scales a logical window size for display 0, keeping it within 90 % of the usable area.
void default_window_size(int& width, int& height);
// Keeps a window size (a saved one, not scaled) within 90 % of display 0's usable area as default_window_size does.
void fit_window_size(int& width, int& height);
// The position that centres a window of that size in display 0's usable area (SDL's centring on the whole display
// when that area is not known).
void centred_window_position(int width, int height, int& x, int& y);

// The system clipboard through SDL, in the shape of Dear ImGui's clipboard callbacks (the user data is not used).
// The text read stays valid until the same thread reads again; empty when the clipboard holds no text.
void set_clipboard_text(void* user_data, const char* text);
const char* clipboard_text(void* user_data);

// Runs a child program (args[0], looked up on PATH) with the remaining arguments and waits for it. With
// a log path, the child's standard output and standard error are appended to that file. Returns the
// child's exit code, minus the signal number when a signal ended it, or kProcessFailedToStart when it could not
// be started (vesk::run_process, common/process.h).
int run_process(const std::vector<std::string>& args, const std::filesystem::path& log_path);

// An interrupt is SIGINT (Ctrl+C in the terminal) or SIGTERM (kill PID, a service manager, timeout); on Windows
// Ctrl+C and Ctrl+Break in the console count as SIGINT and a close of the console window as SIGTERM.
// The exit code of a run that SIGTERM ended: 128 + its number, as a shell reports a process that it ended.
constexpr int kTerminatedExitCode = 143;

// From this call on (first thing in main, before SDL's start, whose own handling stays off) an interrupt ends the
// process at once with the line "[vesk] stopped (Ctrl+C)" (or "(SIGTERM)") on standard error and the exit code
// interrupt_exit_code for SIGINT, kTerminatedExitCode for SIGTERM; while an InterruptWatch lives it is noted instead.
// An interrupt that is ignored when this is called (a job a shell started in the background) stays ignored.
void watch_interrupts(int interrupt_exit_code);
// Set once a watch noted an interrupt; never cleared.
const std::atomic<bool>& interrupted();
// The interrupt that was noted, for lines: "Ctrl+C" or "SIGTERM".
const char* interrupt_name();
// The code a run ends with that an interrupt stopped: kTerminatedExitCode after SIGTERM, else code.
int interrupt_exit_code(int code);

// While it lives, an interrupt is noted and sets the flag, for the code that runs then to stop and end cleanly; at
// its end an interrupt ends the process at once again. One at a time: a second one while one lives fails an assert.
class InterruptWatch
{
public:
  explicit InterruptWatch(std::atomic<bool>& flag);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

LibraryHandle load_library(const std::filesystem::path& path, std::string& error);
void* get_symbol(LibraryHandle library, const char* name);
void free_library(LibraryHandle library);

// File extension of shared libraries, without the dot.
const char* library_extension();

// False when the file system that holds path (or would hold it: its nearest folder that exists) does not allow
// running programs from it, so that no library there can be loaded (POSIX: mounted noexec).
bool runs_programs_from(const std::filesystem::path& path);

// Hardware threads, at least 1.
unsigned hardware_threads();

// Names the calling thread. The full name is kept for reports (current_thread_name); the name the
// OS shows may be cut (15 bytes on Linux).
void set_thread_name(std::string_view name);
const std::string& current_thread_name();

// Monotonic clock in nanoseconds.
std::uint64_t monotonic_ns();

void sleep_ms(std::uint32_t milliseconds);

// The calling process's id (a forked child has its own).
std::uint32_t process_id();

// Ends the process at once with the code: standard streams flushed, no exit handlers, no destructors. In a
// leak-checking build (AddressSanitizer) the leak check runs first, and a leak ends the process with its
// own code.
[[noreturn]] void exit_now(int code);

// Address space: reserve with no access (null on failure), make a part read-write, release the whole.
void* reserve_memory(std::size_t size);
bool commit_memory(void* address, std::size_t size);
bool release_memory(void* address, std::size_t size);
// Code pages holding [address, address + size): read-write and not executable, or back to read-execute.
bool make_code_writable(void* address, std::size_t size);
bool make_code_executable(void* address, std::size_t size);

// Building blocks shared by both implementations, public for tests.

// The Windows command line for an argument list (the quoting that CommandLineToArgvW undoes).
std::string quote_command_line(const std::vector<std::string>& args);

// A window's place: its position and size, or a display's usable area.
struct WindowPlace
{
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// SDL's position that centres a window on display 0 (SDL_WINDOWPOS_CENTERED).
constexpr int kWindowCentred = 0x2FFF0000;

// A width x height window in a usable area (not known when a side is not positive): the size scaled by scale and,
// with fit, kept within 90 % of the area at every scale, the aspect kept, each side at least 64 (a size that fits at
// a scale of 1 stays as it is); the position centres it in the area, or is kWindowCentred when the area is not known.
WindowPlace place_in_area(int width, int height, float scale, bool fit, const WindowPlace& area);

// Converts a performance-counter reading at the given frequency to nanoseconds without overflow.
std::uint64_t counter_to_ns(std::uint64_t counter, std::uint64_t frequency);

} // namespace vesk::platform

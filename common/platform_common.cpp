// Parts of the platform layer that are the same on every OS.
#include "common/assert.h"
#include "common/platform.h"
#include "common/platform_private.h"
#include "common/process.h"
#include "common/refusals.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// Set for AddressSanitizer builds, whether the compiler reports it by __SANITIZE_ADDRESS__ or by
// __has_feature, so that exit_now can run the leak check itself.
#define VESK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_CHECK 1
#endif
#endif
#if defined(VESK_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk::platform
{
namespace
{

// symlink_status, so a dangling link named portable.txt still counts; an error counts as absent.
bool entry_exists(const std::filesystem::path& path)
{
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Interrupt state. s_interrupt_signal keeps the first signal noted (0 for none), and
// s_interrupt_flag points to the flag of the live InterruptWatch, or is null.
std::atomic<bool> s_interrupted{false};
std::atomic<int> s_interrupt_signal{0};
std::atomic<std::atomic<bool>*> s_interrupt_flag{nullptr};
std::atomic<int> s_interrupt_exit_code{0};

const char* signal_name(int signal)
{
  // Every signal other than SIGTERM is named Ctrl+C, which covers SIGINT.
  return signal == SIGTERM ? "SIGTERM" : "Ctrl+C";
}

// exe_folder is ".../X.app/Contents/MacOS".
bool in_application_bundle(const std::filesystem::path& exe_folder)
{
  return exe_folder.filename() == "MacOS" && exe_folder.parent_path().filename() == "Contents";
}

} // namespace

std::filesystem::path path_from_utf8(std::string_view text)
{
#if defined(_WIN32)
  // The standard library's conversion lets encoded surrogates through; the platform layer's refuses them.
  return std::filesystem::path(detail::widen(text));
#else
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path)
{
#if defined(_WIN32)
  return detail::narrow(path.native());
#else
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#endif
}

std::FILE* open_file_utf8(std::string_view name, const char* mode)
{
  return open_file(path_from_utf8(name), mode);
}

std::optional<std::filesystem::path> user_data_folder(std::string* why_none)
{
  if (auto local = detail::environment_path("LOCALAPPDATA"))
    return local;
  std::string why;
  std::optional<std::filesystem::path> base = detail::user_data_base(why);
  // why_none is written only when no folder is found.
  if (!base && why_none)
    *why_none = why;
  return base;
}

std::filesystem::path app_data_folder(const char* argv0, std::string_view folder_name, std::string* in_working_folder)
{
  if (in_working_folder)
    in_working_folder->clear();
  // A working folder that was removed gives an empty path: the per-user folder is used.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (entry_exists(cwd / "portable.txt"))
    return cwd;
  const std::filesystem::path exe = executable_folder(argv0);
  if (entry_exists(exe / "portable.txt"))
    return exe;
  if (in_application_bundle(exe))
  {
    // From X.app/Contents/MacOS, three parent steps reach the folder that holds X.app.
    const std::filesystem::path holder = exe.parent_path().parent_path().parent_path();
    if (entry_exists(holder / "portable.txt"))
      return holder;
  }
  const std::filesystem::path name = path_from_utf8(folder_name);
  if (auto base = user_data_folder(in_working_folder))
    return *base / name;
  // Here user_data_folder has already written into in_working_folder why no per-user folder is
  // known.
  return cwd / name;
}

std::filesystem::path resources_folder(const char* argv0)
{
  const std::filesystem::path exe = executable_folder(argv0);
  if (in_application_bundle(exe))
    return exe.parent_path() / "Resources";
  return exe / "resources";
}

int run_process(const std::vector<std::string>& args, const std::filesystem::path& log_path)
{
  ProcessOptions options;
  options.log_path = log_path;
  options.search_path = true;
  return vesk::run_process(args, options);
}

void exit_now(int code)
{
  // std::_Exit does not flush stdio buffers, so both streams are flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(VESK_LEAK_CHECK)
  // _Exit skips the check that the sanitizer runs at exit.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

unsigned hardware_threads()
{
  // hardware_concurrency returns 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

const std::string& current_thread_name()
{
  return detail::thread_name_storage();
}

std::string& detail::thread_name_storage()
{
  thread_local std::string s_name;
  return s_name;
}

std::string quote_command_line(const std::vector<std::string>& args)
{
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    if (i)
      line += ' ';
    const std::string& arg = args[i];
    // Left unquoted only when the argument is not empty and holds no space, tab or quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg)
    {
      if (c == '\\')
      {
        ++backslashes;
        continue;
      }
      if (c == '"')
        line.append(backslashes * 2 + 1, '\\');
      else
        line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

WindowPlace place_in_area(int width, int height, float scale, bool fit, const WindowPlace& area)
{
  const bool known = area.width > 0 && area.height > 0;
  float w = scale * static_cast<float>(width);
  float h = scale * static_cast<float>(height);
  // Example: 640x480 at scale 2 is 1280x960. In a 1280x720 area, f = min(1, 0.9, 0.675) = 0.675,
  // which gives 864x648, centred at x + 208, y + 36.
  if (fit && known && w > 0 && h > 0)
  {
    const float f =
        std::min({1.0f, 0.9f * static_cast<float>(area.width) / w, 0.9f * static_cast<float>(area.height) / h});
    w *= f;
    h *= f;
  }
  WindowPlace place;
  // Rounded to nearest; the 64 floor applies after the fit.
  place.width = std::max(64, static_cast<int>(w + 0.5f));
  place.height = std::max(64, static_cast<int>(h + 0.5f));
  place.x = known ? area.x + (area.width - place.width) / 2 : kWindowCentred;
  place.y = known ? area.y + (area.height - place.height) / 2 : kWindowCentred;
  return place;
}

void watch_interrupts(int interrupt_exit_code)
{
  // Stored before the handlers go in, so an interrupt that arrives at once ends with this code.
  s_interrupt_exit_code.store(interrupt_exit_code);
  detail::install_interrupt_handlers();
}

const std::atomic<bool>& interrupted()
{
  return s_interrupted;
}

const char* interrupt_name()
{
  return signal_name(s_interrupt_signal.load());
}

int interrupt_exit_code(int code)
{
  return s_interrupt_signal.load() == SIGTERM ? kTerminatedExitCode : code;
}

InterruptWatch::InterruptWatch(std::atomic<bool>& flag)
{
  std::atomic<bool>* none = nullptr;
  // Succeeds only when no watch is registered; a second watch fails the assert and leaves the
  // first flag in place.
  const bool no_other_watch = s_interrupt_flag.compare_exchange_strong(none, &flag);
  VESK_ASSERT(no_other_watch);
}

InterruptWatch::~InterruptWatch()
{
  s_interrupt_flag.store(nullptr);
}

bool detail::note_interrupt(int signal)
{
  std::atomic<bool>* flag = s_interrupt_flag.load();
  if (!flag)
    return false;
  int none = 0;
  // Only the first signal is kept, so later ones change neither the name nor the exit code.
  s_interrupt_signal.compare_exchange_strong(none, signal);
  s_interrupted.store(true);
  flag->store(true);
  return true;
}

detail::InterruptLine detail::interrupt_line(int signal)
{
  InterruptLine line{};
  for (const char* part : {"[vesk] stopped (", signal_name(signal), ")\n"})
  {
    // Fixed buffer with no allocation; text past sizeof text is cut.
    for (; *part != '\0' && line.size < sizeof line.text; ++part)
      line.text[line.size++] = *part;
  }
  return line;
}

int detail::interrupt_end_code(int signal)
{
  return signal == SIGTERM ? kTerminatedExitCode : s_interrupt_exit_code.load();
}

std::uint64_t counter_to_ns(std::uint64_t counter, std::uint64_t frequency)
{
  constexpr std::uint64_t ns = 1000000000ull;
  // At 10 MHz each tick is exactly 100 ns.
  if (frequency == 10000000ull)
    return counter * 100;
  if (frequency == 0)
    return 0;
  // Split into whole seconds and remainder so that counter * ns does not overflow. Example:
  // frequency 3e6 and counter 7.5e6 give 2e9 + 1.5e6 * 1e9 / 3e6 = 2.5e9 ns.
  return (counter / frequency) * ns + (counter % frequency) * ns / frequency;
}

} // namespace vesk::platform

namespace vesk
{

void platform::detail::keep_output(std::string& output, std::string_view piece)
{
  output.append(piece);
  // Only the last kKeptOutputBytes are kept; the oldest bytes are dropped.
  if (output.size() > kKeptOutputBytes)
    output.erase(0, output.size() - kKeptOutputBytes);
}

std::string process_result_text(int result, std::error_code start_error)
{
  if (result == kProcessFailedToStart)
    return start_error ? "not started: " + start_error.message() + likely_cause(start_error) : "not started";
  if (result == kProcessCancelled)
    return "cancelled";
#if !defined(_WIN32)
  if (result < 0)
  {
    // A negative result is minus the signal number; sigabbrev_np gives the name without "SIG" (9
    // gives "KILL") or null for an unknown number.
    if (const char* abbreviation = sigabbrev_np(-result))
      return std::string("killed by SIG") + abbreviation;
    return "killed by signal " + std::to_string(-result);
  }
#endif
  return "exit " + std::to_string(result);
}

} // namespace vesk

// Win32 implementation of the platform layer.
#include "common/display_problem.h"
#include "common/platform.h"
#include "common/platform_private.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <optional>
#include <system_error>

namespace vesk::platform
{
namespace
{

// mingw-w64 keeps thread_local objects in emulated TLS, which frees a thread's storage in a pthread key destructor,
// and libstdc++ runs their destructors from a key destructor of its own; winpthreads runs key destructors in the
// order the keys were made. Making libstdc++'s key first, before anything touches a thread_local, runs the
// destructors while their objects still exist (otherwise every thread that ends destroys freed memory).
void do_nothing(void*) {}

struct ThreadExitOrder
{
  ThreadExitOrder() { __cxxabiv1::__cxa_thread_atexit(do_nothing, nullptr, nullptr); }
};

__attribute__((init_priority(101))) ThreadExitOrder s_thread_exit_order;

// Text that cannot be converted is refused as the standard library refuses it in a path.
[[noreturn]] void refuse_text(const char* what)
{
  throw std::filesystem::filesystem_error(what, std::make_error_code(std::errc::illegal_byte_sequence));
}

// True when every surrogate of the text is half of a pair.
bool valid_utf16(std::wstring_view text)
{
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF)
      return false;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF)
    {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return false;
      ++i;
    }
  }
  return true;
}

// UTF-16 to UTF-8, with U+FFFD for a surrogate that is not half of a pair.
std::string to_utf8(std::wstring_view text)
{
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  if (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr) != size)
    refuse_text("the text cannot be converted to UTF-8");
  return utf8;
}

bool stream_connected(DWORD which)
{
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void detail::prepare_process()
{
  const bool out_connected = stream_connected(STD_OUTPUT_HANDLE);
  const bool err_connected = stream_connected(STD_ERROR_HANDLE);
  if ((!out_connected || !err_connected) && AttachConsole(ATTACH_PARENT_PROCESS))
  {
    if (!out_connected)
      std::freopen("CONOUT$", "w", stdout);
    if (!err_connected)
      std::freopen("CONOUT$", "w", stderr);
  }
  timeBeginPeriod(1);
  SetConsoleOutputCP(CP_UTF8);
  if (!std::getenv("SDL_AUDIODRIVER"))
    _putenv_s("SDL_AUDIODRIVER", "wasapi");
}

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide && count > 0)
  {
    for (int i = 0; i < count; ++i)
    {
      try
      {
        args.push_back(detail::narrow(wide[i]));
      }
      catch (const std::system_error&)
      {
        // A lone surrogate read as U+FFFD would name another file.
        std::fprintf(stderr, "argument %d of the command line is not valid Unicode text: \"%s\"\n", i,
                     to_utf8(wide[i]).c_str());
        exit_now(2);
      }
    }
  }
  else
  {
    for (int i = 0; i < argc; ++i)
      args.emplace_back(argv[i] ? argv[i] : "");
  }
  if (wide)
    LocalFree(wide);
  return args;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
  wchar_t wide_mode[16] = {};
  for (int i = 0; i < 15 && mode[i]; ++i)
    wide_mode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  return _wfopen(path.c_str(), wide_mode);
}

std::filesystem::path executable_folder(const char* argv0)
{
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size())
  {
    std::error_code ec;
    return std::filesystem::absolute(path_from_utf8(argv0 ? argv0 : ""), ec).parent_path();
  }
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path();
}

std::optional<std::filesystem::path> detail::environment_path(const char* name)
{
  // getenv gives the ANSI code page's text, which cannot hold every name.
  if (const wchar_t* value = _wgetenv(detail::widen(name).c_str()); value && *value)
    return std::filesystem::path(value);
  return std::nullopt;
}

std::optional<std::filesystem::path> detail::user_data_base(std::string& why_none)
{
  wchar_t folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
  {
    why_none = "LOCALAPPDATA is not set and the system names no local application-data folder";
    return std::nullopt;
  }
  return std::filesystem::path(folder);
}

bool is_window_visible(const NativeWindow& window)
{
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd)
    return true;
  return IsWindowVisible(hwnd) && !IsIconic(hwnd);
}

void watch_display(void (*)(const char*)) {}

std::string display_problem()
{
  return {};
}

const char* display_lost()
{
  return nullptr;
}

LibraryHandle load_library(const std::filesystem::path& path, std::string& error)
{
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module)
    error = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return module;
}

void* get_symbol(LibraryHandle library, const char* name)
{
  if (!library)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(LibraryHandle library)
{
  if (library)
    FreeLibrary(static_cast<HMODULE>(library));
}

const char* library_extension()
{
  return "dll";
}

bool runs_programs_from(const std::filesystem::path&)
{
  // Windows mounts no file system that refuses to map programs.
  return true;
}

void set_thread_name(std::string_view name)
{
  detail::thread_name_storage().assign(name);
  // SetThreadDescription exists from Windows 10 1607 on; look it up so older systems still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto s_set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (s_set_description)
    s_set_description(GetCurrentThread(), detail::widen(name).c_str());
}

std::uint64_t monotonic_ns()
{
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter_to_ns(static_cast<std::uint64_t>(counter.QuadPart), static_cast<std::uint64_t>(frequency.QuadPart));
}

void sleep_ms(std::uint32_t milliseconds)
{
  Sleep(milliseconds);
}

std::uint32_t process_id()
{
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

void* reserve_memory(std::size_t size)
{
  // Reserved and committed with no access; parts become read-write through commit_memory.
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

bool commit_memory(void* address, std::size_t size)
{
  DWORD old_protection = 0;
  return VirtualProtect(address, size, PAGE_READWRITE, &old_protection) != 0;
}

bool release_memory(void* address, std::size_t size)
{
  return VirtualFree(address, 0, MEM_RELEASE) != 0;
}

std::string detail::narrow(std::wstring_view text)
{
  if (!valid_utf16(text))
    refuse_text("the text is not valid UTF-16");
  return to_utf8(text);
}

std::wstring detail::widen(std::string_view text)
{
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (size <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) != size)
    refuse_text("the text is not valid UTF-8");
  return wide;
}

bool make_code_writable(void* address, std::size_t size)
{
  DWORD old_protection = 0;
  return VirtualProtect(address, size, PAGE_READWRITE, &old_protection) != 0;
}

bool make_code_executable(void* address, std::size_t size)
{
  DWORD old_protection = 0;
  return VirtualProtect(address, size, PAGE_EXECUTE_READ, &old_protection) != 0;
}

namespace
{

BOOL WINAPI on_console_control(DWORD type)
{
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
    return FALSE;
  const int signal = type == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT;
  if (!detail::note_interrupt(signal))
  {
    const detail::InterruptLine line = detail::interrupt_line(signal);
    std::fwrite(line.text, 1, line.size, stderr);
    exit_now(detail::interrupt_end_code(signal));
  }
  // The system ends the process once the handler of a close returns: the program's own end comes first.
  if (type == CTRL_CLOSE_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

} // namespace

void detail::install_interrupt_handlers()
{
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

} // namespace vesk::platform

// POSIX implementation of the platform layer (Linux).
#include "common/display_problem.h"
#include "common/platform.h"
#include "common/platform_private.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <netdb.h>
#include <optional>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vesk::platform
{

// Implements the platform layer for POSIX and Linux: paths and environment lookups, X11 display
// watching and diagnosis, dynamic libraries, timing, memory, code-page protection and the
// SIGINT/SIGTERM handlers. watch_display installs Xlib handlers that record into the one file-wide
// DisplayWatch; display_lost reads the reason a window error stored, and a lost connection reports
// through the stored callback before the process ends. display_problem probes DISPLAY step by step
// (parse, XOpenDisplay, raw sockets) to explain why no display is usable. reserve_memory hands out
// inaccessible address space that commit_memory makes read-write and release_memory unmaps.
// Process preparation needs nothing here.
void detail::prepare_process() {}

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
  std::vector<std::string> args;
  // A negative argc reserves nothing instead of wrapping to a huge size.
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path executable_folder(const char* argv0)
{
  std::error_code ec;
  // /proc/self/exe names the running binary whatever argv0 says; on failure argv0 is made absolute
  // from the current folder, and if that fails too the result is an empty path.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty())
    exe = std::filesystem::absolute(path_from_utf8(argv0 ? argv0 : ""), ec);
  return exe.parent_path();
}

std::optional<std::filesystem::path> detail::environment_path(const char* name)
{
  if (const char* value = std::getenv(name); value && *value)
    return path_from_utf8(value);
  return std::nullopt;
}

std::optional<std::filesystem::path> detail::user_data_base(std::string& why_none)
{
  // A relative XDG_DATA_HOME is ignored, as the XDG base-directory rules say.
  const std::optional<std::filesystem::path> xdg = environment_path("XDG_DATA_HOME");
  if (xdg && xdg->is_absolute())
    return xdg;
  if (const std::optional<std::filesystem::path> home = environment_path("HOME"))
    return *home / ".local" / "share";
  // The message tells apart a set but relative XDG_DATA_HOME from an unset one.
  why_none = xdg ? "HOME is not set and XDG_DATA_HOME is not an absolute path" : "HOME and XDG_DATA_HOME are not set";
  return std::nullopt;
}

bool is_window_visible(const NativeWindow& window)
{
  // A window without a native handle counts as visible.
  if (!window.display || !window.window)
    return true;
  XWindowAttributes attributes{};
  // A failed query (zero) counts as not visible.
  if (!XGetWindowAttributes(static_cast<Display*>(window.display), window.window, &attributes))
    return false;
  // Minimised (iconified) windows are unmapped.
  return attributes.map_state == IsViewable;
}

namespace
{

// The state shared by the Xlib handlers and display_lost: claimed lets only the first gone-window
// error write reason, lost is set after reason is complete so a reader never sees half of it, and
// connection_lost picks the one thread that reports a lost connection.
struct DisplayWatch
{
  XErrorHandler previous = nullptr;
  void (*on_connection_lost)(const char*) = nullptr;
  std::atomic<bool> claimed{false};
  std::atomic<bool> lost{false};
  std::atomic<bool> connection_lost{false};
  char reason[160] = {};
};

DisplayWatch s_display;

int on_x_error(Display* display, XErrorEvent* error)
{
  char text[96] = {};
  XGetErrorText(display, error->error_code, text, sizeof(text));
  // A window drawn with OpenGL (the first-run window's renderer) meets GLX's own error for a drawable that is gone.
  const bool gone =
      error->error_code == BadWindow || error->error_code == BadDrawable || std::strcmp(text, "GLXBadDrawable") == 0;
  // Other errors go to the handler that was there before, or are ignored.
  if (!gone)
    return s_display.previous != nullptr ? s_display.previous(display, error) : 0;
  // Only the first gone-window error is recorded; later ones are ignored.
  if (!s_display.claimed.exchange(true))
  {
    std::snprintf(s_display.reason, sizeof(s_display.reason), "X error %s on window 0x%lx", text, error->resourceid);
    s_display.lost.store(true);
  }
  return 0;
}

// Xlib ends the process when this returns: the first thread to lose the connection ends it, the others wait.
int on_x_io_error(Display* display)
{
  // Every later thread blocks here for good, so it never returns into Xlib.
  if (s_display.connection_lost.exchange(true))
  {
    for (;;)
      pause();
  }
  char reason[160];
  std::snprintf(reason, sizeof(reason), "the connection to the display %s was lost", DisplayString(display));
  // The callback stored by watch_display gets the reason before the process ends.
  s_display.on_connection_lost(reason);
  _exit(1);
}

// Why no X server takes connections where Xlib looks for display number on host: a local display's socket (the
// abstract one, then the file in /tmp/.X11-unix), another host's TCP port; empty when one does.
std::string no_x_server(const std::string& host, int number)
{
  int error = 0;
  const auto connects = [&error](int family, const sockaddr* address, socklen_t size)
  {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, address, size) == 0;
    error = connected ? 0 : errno;
    if (fd >= 0)
      ::close(fd);
    return connected;
  };
  // An empty host or "unix" means a local display.
  if (host.empty() || host == "unix")
  {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false})
    {
      // The abstract socket's name is the path after a zero byte.
      const std::size_t skip = abstract ? 1 : 0;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // For display 0 the path "/tmp/.X11-unix/X0" is 17 bytes, so the abstract address length is
      // offsetof(sun_path) + 1 + 17; no terminating zero is counted.
      std::memcpy(address.sun_path + skip, path.data(), path.size());
      if (connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size())))
        return {};
    }
    // This is errno from the last try, the file socket.
    return std::strerror(error);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // X servers listen on TCP port 6000 plus the display number: display 2 is port "6002".
  if (const int failed = ::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found))
    return gai_strerror(failed);
  bool connected = false;
  for (const addrinfo* address = found; address && !connected; address = address->ai_next)
    connected = connects(address->ai_family, address->ai_addr, address->ai_addrlen);
  ::freeaddrinfo(found);
  // On failure the reason is errno from the last address tried.
  return connected ? std::string() : std::strerror(error);
}

} // namespace

void watch_display(void (*on_connection_lost)(const char* reason))
{
  s_display.on_connection_lost = on_connection_lost;
  s_display.previous = XSetErrorHandler(on_x_error);
  // A second call would find on_x_error already installed; chaining to itself would recurse, so it
  // chains to nothing.
  if (s_display.previous == on_x_error)
    s_display.previous = nullptr;
  XSetIOErrorHandler(on_x_io_error);
}

const char* display_lost()
{
  return s_display.lost.load() ? s_display.reason : nullptr;
}

std::string display_problem()
{
  const char* name = std::getenv("DISPLAY");
  // No DISPLAY means no problem to report here.
  if (name == nullptr || *name == '\0')
    return {};
  const std::string named = std::string("the display \"") + name + "\" that DISPLAY names";
  char* host = nullptr;
  int number = 0;
  // xcb_parse_display allocates host with malloc; it is copied and then freed.
  if (!xcb_parse_display(name, &host, &number, nullptr))
    return named + " is not a display name";
  const std::string host_name = host;
  std::free(host);
  // A display that opens now points to a problem on SDL's side, not the server's.
  if (Display* display = XOpenDisplay(name))
  {
    XCloseDisplay(display);
    return named + " answers now, but SDL could not use it";
  }
  // A reachable socket combined with a failed XOpenDisplay is read as a refusal of authorisation.
  if (const std::string reason = no_x_server(host_name, number); !reason.empty())
    return named + " does not answer (" + reason + ")";
  return named + " refused the connection, as an X server does to a user without its authorisation (start the app as "
                 "the desktop's user, or set XAUTHORITY to that user's authority file)";
}

LibraryHandle load_library(const std::filesystem::path& path, std::string& error)
{
  // RTLD_NOW resolves every symbol at load, so missing ones fail here rather than at the first
  // call; RTLD_LOCAL keeps the library's symbols from serving later loads.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    const char* reason = ::dlerror();
    error = std::string("dlopen failed: ") + (reason ? reason : "unknown error");
  }
  return handle;
}

void* get_symbol(LibraryHandle library, const char* name)
{
  return library ? ::dlsym(library, name) : nullptr;
}

void free_library(LibraryHandle library)
{
  if (library)
    ::dlclose(library);
}

const char* library_extension()
{
  return "so";
}

bool runs_programs_from(const std::filesystem::path& path)
{
  std::filesystem::path probe = path;
  struct statvfs status = {};
  // A folder that does not exist yet is judged by its nearest existing ancestor: "/data/new/dir"
  // is tried, then "/data/new", then "/data". If even the root or "." fails, the answer is true.
  while (::statvfs(probe.empty() ? "." : probe.c_str(), &status) != 0)
  {
    if (probe.empty() || probe == probe.parent_path())
      return true;
    probe = probe.parent_path();
  }
  return (status.f_flag & ST_NOEXEC) == 0;
}

void set_thread_name(std::string_view name)
{
  detail::thread_name_storage().assign(name);
  char os_name[16] = {};
  // Linux limits thread names to 16 bytes including the zero, so the OS gets at most 15; the full
  // name stays in thread_name_storage.
  std::memcpy(os_name, name.data(), std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), os_name);
}

std::uint64_t monotonic_ns()
{
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleep_ms(std::uint32_t milliseconds)
{
  // For example, 1500 ms becomes {1 s, 500000000 ns}.
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left back into remaining, so a signal only resumes the sleep.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
  {
  }
}

std::uint32_t process_id()
{
  return static_cast<std::uint32_t>(::getpid());
}

void* reserve_memory(std::size_t size)
{
  // PROT_NONE with MAP_NORESERVE takes address space only; no page is usable or backed until
  // committed.
  void* address = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

bool commit_memory(void* address, std::size_t size)
{
  // mprotect needs a page-aligned address, so address must lie on a page boundary.
  return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_memory(void* address, std::size_t size)
{
  return ::munmap(address, size) == 0;
}

namespace
{

bool protect_pages(void* address, std::size_t size, int protection)
{
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only the start is rounded down; mprotect covers every page the range touches. With 4096-byte
  // pages, address 0x1010 and size 0x20 give start 0x1000 and length 0x30.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + size;
  return ::mprotect(reinterpret_cast<void*>(start), end - start, protection) == 0;
}

} // namespace

bool make_code_writable(void* address, std::size_t size)
{
  return protect_pages(address, size, PROT_READ | PROT_WRITE);
}

bool make_code_executable(void* address, std::size_t size)
{
  return protect_pages(address, size, PROT_READ | PROT_EXEC);
}

namespace
{

void on_interrupt(int signal)
{
  // With a watch the interrupt is only noted and the program ends itself.
  if (detail::note_interrupt(signal))
    return;
  const detail::InterruptLine line = detail::interrupt_line(signal);
  // write and _exit can be called from a signal handler; the write's result cannot be acted on
  // here.
  const ssize_t written = ::write(STDERR_FILENO, line.text, line.size);
  static_cast<void>(written);
  ::_exit(detail::interrupt_end_code(signal));
}

} // namespace

void detail::install_interrupt_handlers()
{
  for (const int signal : {SIGINT, SIGTERM})
  {
    struct sigaction current = {};
    // A signal that was ignored at start, as in a background job, stays ignored; a failed query
    // leaves it alone.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while the handler runs, so neither one interrupts the other's
    // handler.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // The interrupted reads and waits go on.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

} // namespace vesk::platform

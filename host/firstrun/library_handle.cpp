/*
 * Opens game libraries through the platform loader, recording each path's absolute form in one
 * mutex-guarded set for the whole process. A path that is already in the set is loaded from a
 * freshly named copy instead. close_game_library releases a handle with the platform call, and
 * register_loaded_class passes a library to the optional add_code_class service.
 */
#include "host/firstrun/library_handle.h"

#include "common/file_copies.h"
#include "common/platform.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/services.h"

#include <mutex>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace vesk::firstrun
{

namespace
{

// The mutex guards both paths and serial.
struct OpenedPaths
{
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
  unsigned serial = 0;
};

OpenedPaths& opened()
{
  static OpenedPaths s_opened;
  return s_opened;
}

} // namespace

void* open_game_library(const std::filesystem::path& path, std::string& error)
{
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec)
  {
    // If the absolute form cannot be computed, the path as given becomes the key.
    absolute = path;
  }
  OpenedPaths& state = opened();
  std::unique_lock lock(state.mutex);
  // On a first insertion the lock is released before the load, so a slow load does not hold up
  // other openers.
  if (state.paths.insert(absolute).second)
  {
    lock.unlock();
    return platform::load_library(path, error);
  }
  // Seen before: load a fresh copy; the copy is removed again once it is mapped (POSIX) or left for
  // the next build's clean-up (Windows keeps mapped files).
  std::filesystem::path copy = absolute;
  // The copy's name is the path plus ".load<serial>", and on POSIX also "-<pid>", e.g.
  // "game.so.load2-4321".
  copy += ".load" + std::to_string(++state.serial);
#ifndef _WIN32
  copy += "-" + std::to_string(::getpid());
#endif
  lock.unlock();
  std::string reason;
  if (!copy_whole_file(path, copy, reason))
  {
    // If the copy cannot be made, the original path is loaded instead.
    return platform::load_library(path, error);
  }
  void* handle = platform::load_library(copy, error);
#ifndef _WIN32
  std::filesystem::remove(copy, ec);
#endif
  return handle;
}

void close_game_library(void* handle)
{
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  ::dlclose(handle);
#endif
}

void register_loaded_class(const game_library::LoadedLibrary& library)
{
  if (services().add_code_class)
  {
    services().add_code_class(library);
  }
}

} // namespace vesk::firstrun

#include "host/harness/harness.h"

#include "host/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vesk
{
namespace
{

struct RideState
{
  std::mutex mutex;
  bool step = false;
  std::filesystem::path record_path;
  std::filesystem::path play_path;
  std::string error;
};

struct CrashState
{
  std::mutex mutex;
  std::filesystem::path folder;
  std::vector<std::pair<const void*, std::uint32_t>> functions;
};

RideState s_ride;
CrashState s_crash;

} // namespace

bool ride::set_step_option(std::string_view value)
{
  std::lock_guard lock(s_ride.mutex);
  if (value == "1/30")
  {
    s_ride.step = true;
    return true;
  }
  s_ride.error = "step-unsupported-value";
  return false;
}

bool ride::step_mode()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.step;
}

void ride::set_live(bool)
{
  std::lock_guard lock(s_ride.mutex);
}

bool ride::start_recording(const std::filesystem::path& path)
{
  std::FILE* file = platform::open_file(path, "wb");
  std::lock_guard lock(s_ride.mutex);
  if (!file)
  {
    s_ride.error = "can't write " + platform::path_to_utf8(path) + " (" + std::strerror(errno) + ")";
    return false;
  }
  std::fclose(file);
  s_ride.record_path = path;
  return true;
}

bool ride::start_playback(const std::filesystem::path& path)
{
  std::FILE* file = platform::open_file(path, "rb");
  std::lock_guard lock(s_ride.mutex);
  if (!file)
  {
    s_ride.error = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  s_ride.play_path = path;
  return true;
}

std::string ride::last_error()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.error;
}

void ride::reset()
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.step = false;
  s_ride.record_path.clear();
  s_ride.play_path.clear();
  s_ride.error.clear();
}

void crash::install(const std::filesystem::path& settings_folder)
{
  {
    std::lock_guard lock(s_crash.mutex);
    s_crash.folder = settings_folder;
  }
  sort_game_functions();
}

const std::filesystem::path& crash::crash_folder()
{
  return s_crash.folder;
}

void crash::add_game_function(const void* host_function, std::uint32_t game_address)
{
  std::lock_guard lock(s_crash.mutex);
  s_crash.functions.emplace_back(host_function, game_address);
}

void crash::sort_game_functions()
{
  std::lock_guard lock(s_crash.mutex);
  std::sort(s_crash.functions.begin(), s_crash.functions.end(),
            [](const auto& a, const auto& b) { return std::less<const void*>()(a.first, b.first); });
}

std::vector<std::pair<const void*, std::uint32_t>> crash::game_functions()
{
  std::lock_guard lock(s_crash.mutex);
  return s_crash.functions;
}

void crash::reset()
{
  std::lock_guard lock(s_crash.mutex);
  s_crash.folder.clear();
  s_crash.functions.clear();
}

} // namespace vesk

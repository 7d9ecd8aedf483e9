#include "xrt/saves.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// lightweightsemaphore.h relies on concurrentqueue.h for its macros.
#include <cassert>
#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "common/regular_files.h"
#include "libxrt/src/reset_private.h"
#include "ultraos/status.h"
#include "xrt/games.h"
#include "xrt/rdram.h"
#include "xrt/registration.h"

namespace xrt
{

namespace
{

namespace fs = std::filesystem;

constexpr std::int64_t write_wait_us = 10000;
constexpr int max_coalesced_writes = 128;

struct SaveState
{
  std::mutex mutex; // buffer, stored and path
  std::vector<std::uint8_t> buffer;
  // What the file holds: the bytes last read or written.
  std::vector<std::uint8_t> stored;
  fs::path path;
  // Changes signalled, and signals the saving thread has taken and finished with.
  std::atomic<std::uint64_t> signals_sent{0};
  std::atomic<std::uint64_t> signals_done{0};
  moodycamel::LightweightSemaphore write_signal{0, 10000};
  moodycamel::LightweightSemaphore switch_request{0, 10000};
  moodycamel::LightweightSemaphore switch_ready{0, 10000};
  std::thread thread;
};

SaveState& state()
{
  static SaveState* s_state = new SaveState;
  return *s_state;
}

void signal_change()
{
  state().signals_sent.fetch_add(1);
  state().write_signal.signal();
}

void saving_thread_main()
{
  vesk::platform::set_thread_name("Saving Thread");
  SaveState& s = state();
  while (!ultraos::exit_requested())
  {
    int taken = 0;
    while (taken < max_coalesced_writes && s.write_signal.wait(write_wait_us))
    {
      ++taken;
    }
    // A write takes the buffer as it is when it starts, so changes made after the quiet wait ended are in it while
    // their signals stay queued: only bytes that differ from the file's are written.
    bool unsaved = false;
    if (taken > 0)
    {
      std::lock_guard lock(s.mutex);
      unsaved = s.buffer != s.stored;
    }
    if (unsaved)
    {
      write_save_file();
    }
    s.signals_done.fetch_add(std::uint64_t(taken));
    if (s.switch_request.tryWait())
    {
      s.switch_ready.signal();
    }
  }
}

} // namespace

std::uint32_t save_size(std::uint32_t type)
{
  switch (static_cast<SaveType>(type))
  {
  case SaveType::none:
    return 0;
  case SaveType::eeprom_4k:
    return 0x200;
  case SaveType::eeprom_16k:
    return 0x800;
  case SaveType::sram:
    return 0x8000;
  case SaveType::flash:
  case SaveType::all:
    return 0x20000;
  }
  return 0;
}

bool save_type_allows_sram(std::uint32_t type)
{
  return type == static_cast<std::uint32_t>(SaveType::sram) || type == static_cast<std::uint32_t>(SaveType::all);
}

namespace
{

// The saves folder in a settings folder.
fs::path saves_folder(const fs::path& settings_folder)
{
  return settings_folder / "saves";
}

} // namespace

std::filesystem::path save_file_path(std::string_view subfolder, std::string_view name)
{
  fs::path path = saves_folder(get_config_path());
  if (!subfolder.empty())
  {
    path /= vesk::platform::path_from_utf8(subfolder);
  }
  return path / vesk::platform::path_from_utf8(std::string(name) + ".bin");
}

// Every save: the names ending in ".bin" in the saves folder and in the folders in it (a mod's).
const vesk::OwnFiles s_own_files([](const vesk::OwnFolders& folders)
                                 { return std::vector<fs::path>{saves_folder(folders.settings) / ".bin"}; },
                                 vesk::OwnFiles::Names::Ending);

void set_save_file_path(std::string_view subfolder, std::string_view name)
{
  fs::path path = save_file_path(subfolder, name);
  std::lock_guard lock(state().mutex);
  state().path = std::move(path);
}

std::filesystem::path get_save_file_path()
{
  std::lock_guard lock(state().mutex);
  return state().path;
}

void init_saving(std::uint8_t*)
{
  // An exit request clears the game id; a run that is ending has nothing to load or save.
  const std::optional<std::string> game_id = current_game_id();
  if (!game_id)
    return;
  set_save_file_path("", *game_id);
  {
    std::lock_guard lock(state().mutex);
    state().buffer.assign(save_size(get_save_type()), 0);
  }
  read_save_file();
  // One saving thread serves every boot of the process.
  if (!state().thread.joinable())
  {
    state().thread = vesk::start_thread("Saving Thread", saving_thread_main);
  }
}

void read_save_file()
{
  const fs::path path = get_save_file_path();
  // A folder that cannot be made reads as no save; writing it later reports the failure.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::lock_guard lock(state().mutex);
  std::vector<std::uint8_t>& buffer = state().buffer;
  vesk::FileCheck check = vesk::FileCheck::Missing;
  std::FILE* file = vesk::open_regular_file(path, "rb", &check);
  if (!file)
  {
    if (check == vesk::FileCheck::NotRegular)
      std::fprintf(stderr, "[xrt] save file %s: %s, not read\n", vesk::platform::path_to_utf8(path).c_str(),
                   vesk::not_regular_file_text);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    state().stored.clear();
    return;
  }
  // A short file fills only its length.
  std::size_t done = 0;
  while (done < buffer.size())
  {
    const std::size_t got = std::fread(buffer.data() + done, 1, buffer.size() - done, file);
    if (got == 0)
    {
      break;
    }
    done += got;
  }
  std::fclose(file);
  state().stored.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(done));
}

bool write_save_file()
{
  const fs::path path = get_save_file_path();
  vesk::FileReplace how;
  how.backup = true;
  how.backup_required = true;
  // A copy of the whole buffer taken under the save mutex, so the file holds one snapshot; the rename replaces the
  // file in one step: a reader sees the old or the new save, never a mix.
  std::vector<std::uint8_t> snapshot;
  const bool ok = vesk::replace_file_with(
                      path,
                      [&snapshot](std::FILE* file)
                      {
                        {
                          std::lock_guard lock(state().mutex);
                          snapshot = state().buffer;
                        }
                        return std::fwrite(snapshot.data(), 1, snapshot.size(), file) == snapshot.size();
                      },
                      how)
                      .ok();
  if (ok)
  {
    std::lock_guard lock(state().mutex);
    state().stored = std::move(snapshot);
  }
  else
  {
    ultraos::show_error_message("Failed to write to the save file. Check your file permissions and whether the save "
                                "folder has been moved to Dropbox or similar, as this can cause issues.");
  }
  return ok;
}

void change_save_file(std::string_view subfolder, std::string_view name)
{
  state().switch_request.signal();
  state().switch_ready.wait();
  set_save_file_path(subfolder, name);
  read_save_file();
}

void reset_saves()
{
  // The saving thread ends once the exit flag is set (reset_runtime sets it).
  join_saving_thread();
  SaveState& s = state();
  std::lock_guard lock(s.mutex);
  s.buffer.clear();
  s.stored.clear();
  s.path.clear();
  while (s.write_signal.tryWait() || s.switch_request.tryWait() || s.switch_ready.tryWait())
  {
  }
  s.signals_sent = 0;
  s.signals_done = 0;
}

void join_saving_thread()
{
  if (state().thread.joinable())
  {
    state().thread.join();
  }
}

void save_write_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t offset, std::uint32_t count)
{
  {
    std::lock_guard lock(state().mutex);
    std::vector<std::uint8_t>& buffer = state().buffer;
    for (std::uint32_t i = 0; i < count && std::size_t(offset) + i < buffer.size(); ++i)
    {
      buffer[offset + i] = load_u8(rdram, game_address + i);
    }
  }
  signal_change();
}

void save_read_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t offset, std::uint32_t count)
{
  std::lock_guard lock(state().mutex);
  const std::vector<std::uint8_t>& buffer = state().buffer;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::size_t at = std::size_t(offset) + i;
    store_u8(rdram, game_address + i, at < buffer.size() ? buffer[at] : 0);
  }
}

void save_write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count)
{
  {
    std::lock_guard lock(state().mutex);
    std::vector<std::uint8_t>& buffer = state().buffer;
    for (std::uint32_t i = 0; i < count && std::size_t(offset) + i < buffer.size(); ++i)
    {
      buffer[offset + i] = bytes[i];
    }
  }
  signal_change();
}

void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t fill)
{
  {
    std::lock_guard lock(state().mutex);
    std::vector<std::uint8_t>& buffer = state().buffer;
    for (std::uint32_t i = 0; i < count && std::size_t(offset) + i < buffer.size(); ++i)
    {
      buffer[offset + i] = fill;
    }
  }
  signal_change();
}

bool saving_idle()
{
  return state().signals_done.load() == state().signals_sent.load();
}

std::uint32_t save_buffer_size()
{
  std::lock_guard lock(state().mutex);
  return static_cast<std::uint32_t>(state().buffer.size());
}

std::uint8_t save_buffer_byte(std::uint32_t offset)
{
  std::lock_guard lock(state().mutex);
  return offset < state().buffer.size() ? state().buffer[offset] : 0;
}

} // namespace xrt

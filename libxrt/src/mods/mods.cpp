/*
 * Owns the single process-wide ModRegistry and the global mod_mutex, and exposes the registry
 * through free functions. Each of these functions holds the mutex for exactly one registry call.
 * Setup runs init_mod_config first, which creates the "mods" and options folders and points both
 * the configuration storage and the registry at them. open_mods comes next: it scans the mods
 * folder under the lock, prints the refusals after releasing it, then loads mods.json.
 * shutdown_mods stops the registry's save thread.
 */
#include "libxrt/src/mods/mods.h"

#include "common/platform.h"

#include <cstdio>
#include <system_error>

namespace xrt::mods
{
namespace fs = std::filesystem;

// Because each wrapper locks separately, two wrapper calls in a row are not atomic together:
// another thread may change the registry between them.
std::mutex mod_mutex;

namespace
{

// Built before main so that the save thread is waiting before anything can request a save.
const std::unique_ptr<ModRegistry> s_mod_registry = std::make_unique<ModRegistry>();

// "<path> is a file", "... is a FIFO", ...: what stands where a folder belongs.
std::string describe_in_the_way(const fs::path& path)
{
  // symlink_status describes a link itself rather than its target, so a link at the folder's place
  // is named as a link. For example, a regular file at "<base>/mods" gives "<base>/mods is a
  // file".
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  // A failed query leaves the type as none, which falls through to the last text, as does any
  // other unnamed type.
  const char* what = type == fs::file_type::symlink   ? "a link that leads to no folder"
                     : type == fs::file_type::regular ? "a file"
                     : type == fs::file_type::fifo    ? "a FIFO"
                     : type == fs::file_type::character || type == fs::file_type::block ? "a device"
                     : type == fs::file_type::socket                                    ? "a socket"
                                                     : "not a folder that can be made";
  return vesk::platform::path_to_utf8(path) + " is " + what;
}

} // namespace

// Takes no lock itself. Registry calls made through it are expected to hold mod_mutex.
ModRegistry& mod_registry()
{
  return *s_mod_registry;
}

bool init_mod_config(const fs::path& base_folder, const Version& runtime_version, std::string& in_the_way)
{
  in_the_way.clear();
  // Both folders are attempted even when the first fails. Only the first obstacle found is kept in
  // in_the_way.
  for (const char* name : {"mods", mod_options_folder_name})
  {
    const fs::path folder = base_folder / name;
    std::error_code ec;
    // The creation error is ignored on purpose: a folder that already exists is fine. The
    // is_directory check that follows decides the outcome.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec) && in_the_way.empty())
      in_the_way = describe_in_the_way(folder);
  }
  const fs::path options_folder = base_folder / mod_options_folder_name;
  // The storage environment is set even when a folder is in the way; in that case the function
  // still returns false.
  config::set_storage_environment({base_folder, options_folder, runtime_version});
  std::lock_guard lock(mod_mutex);
  mod_registry().set_paths(base_folder / mods_list_name, options_folder);
  return in_the_way.empty();
}

void open_mods(const fs::path& base_folder)
{
  std::vector<ModOpenErrorDetails> errors;
  {
    // Only the scan runs under the lock, so the printing below does not hold mod_mutex.
    std::lock_guard lock(mod_mutex);
    errors = mod_registry().scan_mod_folder(base_folder / "mods");
  }
  for (const ModOpenErrorDetails& error : errors)
  {
    std::printf("Error opening mod %s: %s (%s)\n", vesk::platform::path_to_utf8(error.path).c_str(),
                mod_open_error_to_string(error.error).c_str(), error.details.c_str());
  }
  // Flushes so the error lines appear at once even when stdout is buffered.
  std::fflush(stdout);
  // Runs after the scan, and mod_mutex is not held at this point.
  mod_registry().load_mods_config();
}

void shutdown_mods()
{
  // Called without mod_mutex.
  mod_registry().stop_save_thread();
}

// Declares a lock_guard named lock and returns the registry call's result, so it must be a
// function's last statement and can appear only once per function. The mutex is released after the
// return value has been built.
#define XRT_MODS_LOCKED(call)                                                                                          \
  std::lock_guard lock(mod_mutex);                                                                                     \
  return mod_registry().call

void register_game(const std::string& mod_game_id)
{
  XRT_MODS_LOCKED(register_game(mod_game_id));
}

void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes)
{
  XRT_MODS_LOCKED(register_embedded_mod(mod_id, bytes));
}

void register_mod_deprecation(const std::string& mod_id, DeprecationReason reason, const Version& version)
{
  XRT_MODS_LOCKED(register_mod_deprecation(mod_id, reason, version));
}

void close_mods()
{
  XRT_MODS_LOCKED(close_mods());
}

std::size_t add_content_type(ModContentType type)
{
  XRT_MODS_LOCKED(add_content_type(std::move(type)));
}

bool add_container_type(const std::string& extension, const std::vector<std::size_t>& content_types,
                        bool requires_manifest)
{
  XRT_MODS_LOCKED(add_container_type(extension, content_types, requires_manifest));
}

std::string get_mod_name(std::size_t index)
{
  XRT_MODS_LOCKED(get_mod_name(index));
}

// Forwards to the registry's get_unmet_import_info.
std::pair<std::string, std::string> get_mod_import(std::size_t index, std::size_t import_index)
{
  XRT_MODS_LOCKED(get_unmet_import_info(index, import_index));
}

fs::path get_mod_path(std::size_t index)
{
  XRT_MODS_LOCKED(get_mod_path(index));
}

// Forwards to the registry's check_dependency.
DependencyState is_dependency_met(std::size_t index, const std::string& dependency_id)
{
  XRT_MODS_LOCKED(check_dependency(index, dependency_id));
}

void enable_mod(const std::string& mod_id, bool enabled)
{
  XRT_MODS_LOCKED(enable_mod(mod_id, enabled, true));
}

bool is_mod_enabled(const std::string& mod_id)
{
  XRT_MODS_LOCKED(is_mod_enabled(mod_id));
}

bool is_mod_auto_enabled(const std::string& mod_id)
{
  XRT_MODS_LOCKED(is_mod_auto_enabled(mod_id));
}

bool is_mod_version_deprecated(const std::string& mod_id, const Version& version)
{
  XRT_MODS_LOCKED(is_mod_version_deprecated(mod_id, version));
}

DeprecationReason get_mod_deprecation_status(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_deprecation_status(mod_id));
}

Version get_mod_deprecation_version(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_deprecation_version(mod_id));
}

const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_config_schema(mod_id));
}

config::Config* get_mod_config(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_config(mod_id));
}

const std::vector<std::uint8_t>& get_mod_thumbnail(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_thumbnail(mod_id));
}

void set_mod_config_value(std::size_t index, const std::string& option_id, const config::ConfigValue& value)
{
  XRT_MODS_LOCKED(set_mod_config_value(index, option_id, value));
}

void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                const config::ConfigValue& value)
{
  XRT_MODS_LOCKED(set_mod_config_value_by_id(mod_id, option_id, value));
}

config::ConfigValue get_mod_config_value(std::size_t index, const std::string& option_id)
{
  XRT_MODS_LOCKED(get_mod_config_value(index, option_id));
}

config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id)
{
  XRT_MODS_LOCKED(get_mod_config_value_by_id(mod_id, option_id));
}

std::string get_latest_game_mode()
{
  XRT_MODS_LOCKED(get_latest_game_mode());
}

void set_latest_game_mode(const std::string& game_mode)
{
  XRT_MODS_LOCKED(set_latest_game_mode(game_mode));
}

std::string get_mod_id_from_path(const fs::path& file_name)
{
  XRT_MODS_LOCKED(get_mod_id_from_path(file_name));
}

fs::path get_mod_path_by_id(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_path_by_id(mod_id));
}

std::size_t get_mod_order_index(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_order_index(mod_id));
}

std::size_t get_order_position(std::size_t index)
{
  // Forwards to the registry's order_position.
  XRT_MODS_LOCKED(order_position(index));
}

std::optional<ModDetails> get_mod_details(const std::string& mod_id)
{
  XRT_MODS_LOCKED(get_mod_details(mod_id));
}

std::vector<ModDetails> get_all_mod_details(const std::string& game_id)
{
  XRT_MODS_LOCKED(get_all_mod_details(game_id));
}

std::size_t count_game_mode_mods(const std::string& game_id, bool include_disabled)
{
  XRT_MODS_LOCKED(count_game_mode_mods(game_id, include_disabled));
}

Version get_mod_version(std::size_t index)
{
  XRT_MODS_LOCKED(get_mod_version(index));
}

std::string get_mod_id(std::size_t index)
{
  XRT_MODS_LOCKED(get_mod_id(index));
}

void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index)
{
  XRT_MODS_LOCKED(set_mod_index(game_id, mod_id, index));
}

#undef XRT_MODS_LOCKED

} // namespace xrt::mods

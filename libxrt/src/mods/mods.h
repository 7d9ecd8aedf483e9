// The process-wide mod registry and the functions through which the runtime reaches it. Each
// function holds mod_mutex for the whole call.
#pragma once

#include "libxrt/src/mods/registry.h"

#include <mutex>

namespace xrt::mods
{

// The list of mods and their order, in the base folder.
constexpr const char* mods_list_name = "mods.json";
// The folder of the mods' options ("<mod id>.json"), in the base folder.
constexpr const char* mod_options_folder_name = "mod_config";

extern std::mutex mod_mutex;
// Created during static initialisation; its save thread waits for the first request.
ModRegistry& mod_registry();

// Creates the "mods" and "mod_config" folders below the base folder and points the registry and
// the configuration files at them; false when a folder cannot be created, with in_the_way naming what
// stands there ("<path> is a file").
bool init_mod_config(const std::filesystem::path& base_folder, const Version& runtime_version, std::string& in_the_way);
// Scans the "mods" folder, prints one line per refused mod and applies mods.json.
void open_mods(const std::filesystem::path& base_folder);
// Writes pending saves and ends the save thread (the process is about to end).
void shutdown_mods();

void register_game(const std::string& mod_game_id);
void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes);
void register_mod_deprecation(const std::string& mod_id, DeprecationReason reason, const Version& version);
void close_mods();
std::size_t add_content_type(ModContentType type);
bool add_container_type(const std::string& extension, const std::vector<std::size_t>& content_types,
                        bool requires_manifest);
std::string get_mod_name(std::size_t index);
// {dependency id, function name} of import import_index of the mod.
std::pair<std::string, std::string> get_mod_import(std::size_t index, std::size_t import_index);
// Where a mod's calls into an absent optional dependency lead: shows which and ends the process. The low
// 32 bits of packed are the mod index, the high 32 bits the import index.
// The runtime functions mod code imports by name: configuration values, mod information and save files, and
// the return value of a hooked function (built into the runtime, which holds the export tables).
void register_config_exports();
void register_hook_exports();
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, xrt_context* ctx, std::uint64_t packed);
std::filesystem::path get_mod_path(std::size_t index);
DependencyState is_dependency_met(std::size_t index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_version_deprecated(const std::string& mod_id, const Version& version);
DeprecationReason get_mod_deprecation_status(const std::string& mod_id);
Version get_mod_deprecation_version(const std::string& mod_id);
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id);
config::Config* get_mod_config(const std::string& mod_id);
const std::vector<std::uint8_t>& get_mod_thumbnail(const std::string& mod_id);
void set_mod_config_value(std::size_t index, const std::string& option_id, const config::ConfigValue& value);
void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                const config::ConfigValue& value);
config::ConfigValue get_mod_config_value(std::size_t index, const std::string& option_id);
config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);
std::string get_latest_game_mode();
void set_latest_game_mode(const std::string& game_mode);
std::string get_mod_id_from_path(const std::filesystem::path& file_name);
std::filesystem::path get_mod_path_by_id(const std::string& mod_id);
std::size_t get_mod_order_index(const std::string& mod_id);
std::size_t get_order_position(std::size_t index);
std::optional<ModDetails> get_mod_details(const std::string& mod_id);
std::vector<ModDetails> get_all_mod_details(const std::string& game_id);
std::size_t count_game_mode_mods(const std::string& game_id, bool include_disabled);
Version get_mod_version(std::size_t index);
std::string get_mod_id(std::size_t index);
void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index);

} // namespace xrt::mods

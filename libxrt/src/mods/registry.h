// The mod registry: content and container types, registered games, opened mods, load order,
// enabled and auto-enabled mods, deprecations, mods.json and the configuration save thread.
#pragma once

#include "V64Orevad/live/live_generator.h"
#include "libxrt/src/mods/load_errors.h"
#include "libxrt/src/mods/mod_package.h"

#include <array>
#include <blockingconcurrentqueue.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace xrt
{
struct GameRegistration;
}

namespace xrt::mods
{

class ModRegistry;

struct ModContentType
{
  std::string marker_file;
  bool allows_runtime_toggle = false;
  std::function<void(ModRegistry&, ModEntry&)> on_enable;
  std::function<void(ModRegistry&, ModEntry&)> on_disable;
  std::function<void(ModRegistry&)> on_reorder;
};

struct ModContainerType
{
  std::vector<std::size_t> content_types;
  bool requires_manifest = true;
};

enum class DeprecationReason : std::int32_t
{
  NotDeprecated = 0,
  IntegratedIntoGame = 1,
  VersionHasIssues = 2,
  ModHasIssues = 3,
};

std::string get_deprecation_reason_text(DeprecationReason reason);

struct ModDeprecation
{
  DeprecationReason reason = DeprecationReason::NotDeprecated;
  Version up_to_version;
};

struct ModDetails
{
  std::string mod_id;
  std::string display_name;
  std::string description;
  std::string short_description;
  Version version;
  std::vector<std::string> authors;
  std::vector<ModDependency> dependencies;
  bool runtime_toggleable = false;
  bool enabled_by_default = false;
  bool custom_gamemode = false;
};

enum class DependencyState : std::int32_t
{
  Met = 0,
  NotDeclared = 1,
  NotLoaded = 2,
  TooOld = 3,
};

struct ModOpenErrorDetails
{
  std::filesystem::path path;
  ModOpenError error = ModOpenError::Good;
  std::string details;
};

struct ModConfigQueueSaveMod
{
  std::string mod_id;
};
struct ModConfigQueueSave
{
};
struct ModConfigQueueEnd
{
};
struct ModConfigSetLatestGamemode
{
};
using ModConfigQueueMessage =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// mods.json: false when neither it nor its backup reads and parses (outputs untouched).
bool read_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                      std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order);
bool write_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                       const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);
// The mods.json text for these values.
std::string mods_config_text(const std::string& latest_game_mode, const std::unordered_set<std::string>& enabled_mods,
                             const std::vector<std::string>& mod_order);

// A place in a game function where mods' hooks run: its entry, or its return when at_return is set.
struct HookPoint
{
  std::uint32_t section_rom = 0;
  std::uint32_t function_address = 0;
  bool at_return = false;
  auto operator<=>(const HookPoint&) const = default;
};

// A hook point that no mod's replacement serves: its game function is regenerated with calls to the slot.
struct HookedFunction
{
  std::uint32_t section_rom = 0;
  std::uint32_t function_address = 0;
  bool at_return = false;
  std::size_t slot = 0;
};

// A game function whose entry a mod's replacement overwrote.
struct PatchedFunction
{
  std::array<std::uint8_t, patched_entry_size> saved{};
  std::string mod_id;
};

class ModRegistry
{
public:
  // The quiet time after which the save thread writes.
  static constexpr std::chrono::microseconds default_save_delay{1'000'000};

  explicit ModRegistry(std::chrono::microseconds save_delay = default_save_delay);
  ~ModRegistry();
  ModRegistry(const ModRegistry&) = delete;
  ModRegistry& operator=(const ModRegistry&) = delete;

  // Folders and the runtime version that configuration files record.
  void set_paths(const std::filesystem::path& mods_config_path, const std::filesystem::path& mod_config_folder);

  std::size_t add_content_type(ModContentType type);
  bool add_container_type(const std::string& extension, const std::vector<std::size_t>& content_types,
                          bool requires_manifest);
  void register_game(const std::string& mod_game_id);
  void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes);
  void register_mod_deprecation(const std::string& mod_id, DeprecationReason reason, const Version& version);

  std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& folder);
  ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                  const std::vector<std::size_t>& content_types, bool requires_manifest);
  ModOpenError open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                    const std::vector<std::size_t>& content_types, bool requires_manifest);
  ModOpenError open_mod(ModManifest& manifest, std::string& error_param, const std::vector<std::size_t>& content_types,
                        bool requires_manifest);
  void close_mods();
  void load_mods_config();

  void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
  bool is_mod_enabled(const std::string& mod_id) const;
  bool is_mod_auto_enabled(const std::string& mod_id) const;
  bool is_mod_version_deprecated(const std::string& mod_id, const Version& version) const;
  DeprecationReason get_mod_deprecation_status(const std::string& mod_id) const;
  Version get_mod_deprecation_version(const std::string& mod_id) const;

  std::size_t num_opened_mods() const { return m_opened_mods.size(); }
  const ModEntry& opened_mod(std::size_t index) const { return m_opened_mods[index]; }
  ModEntry& opened_mod(std::size_t index) { return m_opened_mods[index]; }
  std::string get_mod_name(std::size_t index) const;
  std::filesystem::path get_mod_path(std::size_t index) const;
  DependencyState check_dependency(std::size_t index, const std::string& dependency_id) const;
  const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
  config::Config* get_mod_config(const std::string& mod_id);
  const std::vector<std::uint8_t>& get_mod_thumbnail(const std::string& mod_id) const;
  void set_mod_config_value(std::size_t index, const std::string& option_id, const config::ConfigValue& value);
  void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                  const config::ConfigValue& value);
  config::ConfigValue get_mod_config_value(std::size_t index, const std::string& option_id);
  config::ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);
  std::string get_latest_game_mode() const;
  void set_latest_game_mode(const std::string& game_mode);
  std::string get_mod_id_from_path(const std::filesystem::path& file_name) const;
  std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
  std::size_t get_mod_order_index(const std::string& mod_id) const;
  std::size_t order_position(std::size_t index) const { return m_order_positions[index]; }
  std::optional<ModDetails> get_mod_details(const std::string& mod_id) const;
  std::vector<ModDetails> get_all_mod_details(const std::string& game_id) const;
  std::size_t count_game_mode_mods(const std::string& game_id, bool include_disabled) const;
  Version get_mod_version(std::size_t index) const { return m_opened_mods[index].version; }
  std::string get_mod_id(std::size_t index) const { return m_opened_mods[index].mod_id; }
  void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index);
  void rebuild_order_positions();
  // Before a mod joins a load: refuses a mod that needs a newer runtime (detail: that version), else
  // runs its content types' on_enable.
  ModLoadError check_game_and_runtime(ModEntry& mod, std::string& detail);

  // Reads a code mod's symbols and binary, places its sections in RDRAM from load_address on and relocates
  // their data words; ram_used gets the bytes taken. A section or relocation outside the binary, its section
  // or RDRAM's writable part refuses the mod with SymbolFileParseFailed before anything is written.
  CodeModLoadError load_mod_symbols(std::uint8_t* rdram,
                                    const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                    ModEntry& mod, std::uint32_t load_address, bool hooks_available,
                                    std::uint32_t& ram_used);
  // The load path is built into the runtime (it needs the runtime's tables).
  // Loads the enabled mods of the game at load_address on: ROM patch, dependencies, code placement, code,
  // linking. Empty on success (ram_used: the bytes the mods took); on errors the partial load is undone.
  std::vector<ModLoadErrorDetails> load_mods(const GameRegistration& game, const std::string& game_mode_id,
                                             std::uint8_t* rdram, std::int32_t load_address, std::uint32_t& ram_used);
  void unload_mods();
  std::vector<std::pair<ModLoadError, std::string>> check_dependencies(ModEntry& mod);
  CodeModLoadError load_mod_code(ModEntry& mod, std::uint32_t base_event, std::string& details);
  CodeModLoadError register_mod_hooks(ModEntry& mod, std::size_t index, const ReplacedFunctionTable& replaced_by_game,
                                      std::string& details);
  // Recompiles the hooked game functions (sorted by section ROM address, then address) with calls to their
  // hook slots and points their entries at the new code; functions the game's patches replace are taken
  // from the patch data. Errors carry no mod id.
  std::vector<ModLoadErrorDetails> regenerate_hooked_functions(std::vector<HookedFunction> hooked,
                                                               std::span<const std::uint8_t> rom_view,
                                                               const ReplacedFunctionTable& replaced_by_game);
  // The dependency id and function name of import import_index of the opened mod index.
  std::pair<std::string, std::string> get_unmet_import_info(std::size_t index, std::size_t import_index) const;
  std::size_t active_game() const { return m_active_game; }
  std::size_t num_events() const { return m_num_events; }
  const std::map<HookPoint, std::size_t>& hook_slots_by_point() const { return m_hook_slots_by_point; }
  // Ends the save thread after it has written what is pending; later requests are not written.
  void stop_save_thread();

private:
  friend void add_to_code_mods(ModRegistry& registry, ModEntry& mod);

  // A jump stub kept until the mods are unloaded; null when none could be made.
  xrt_func* make_jump_stub(const void* target, std::uint64_t value);

  std::optional<std::size_t> find_mod(const std::string& mod_id) const;
  // Mods a game id selects: every mod for an empty id, none for an unregistered one.
  bool selects(const std::string& game_id, const ModEntry& mod) const;
  void run_content_callbacks(ModEntry& mod, bool enable);
  void send(ModConfigQueueMessage message);
  void save_thread_body();
  void write_pending(std::set<std::string>& pending_mod_ids, bool& save_mod_list);

  std::vector<ModContentType> m_content_types;
  std::unordered_map<std::string, ModContainerType> m_container_types;
  std::unordered_map<std::string, std::size_t> m_game_indices;
  std::map<std::string, std::span<const std::uint8_t>> m_embedded_mods;
  std::vector<ModEntry> m_opened_mods;
  std::unordered_map<std::string, std::size_t> m_opened_mods_by_id;
  std::unordered_map<std::string, std::size_t> m_opened_mods_by_path;
  std::vector<std::size_t> m_mod_order;
  std::vector<std::size_t> m_order_positions;
  mutable std::mutex m_registry_mutex;
  std::unordered_set<std::string> m_opened_ids;
  std::unordered_set<std::string> m_enabled_mods;
  std::unordered_set<std::string> m_auto_enabled_mods;
  std::unordered_map<std::string, ModDeprecation> m_deprecations;
  std::unordered_map<std::string, std::size_t> m_loaded_mods_by_id;
  std::filesystem::path m_mods_config_path;  // guarded by m_registry_mutex
  std::filesystem::path m_mod_config_folder; // guarded by m_registry_mutex
  std::mutex m_config_mutex;
  std::vector<std::size_t> m_code_mods;
  std::map<HookPoint, std::size_t> m_hook_slots_by_point;
  std::size_t m_num_events = 0;
  std::map<xrt_func*, PatchedFunction> m_patched_functions;
  std::vector<bool> m_replaced_slots;
  // Replacement function index -> hook slot, for the code handle of the mod being loaded.
  std::vector<V64Orevad::JumpStub> m_jump_stubs;
  // The regenerated hooked game functions and patch functions.
  std::unique_ptr<ModCodeHandle> m_base_code_handle;
  std::unique_ptr<ModCodeHandle> m_patch_code_handle;
  // Entries of game functions that point at regenerated code, with their bytes from before.
  std::map<xrt_func*, std::array<std::uint8_t, patched_entry_size>> m_regenerated_entries;
  std::unordered_map<std::size_t, std::size_t> m_entry_hooks;
  std::unordered_map<std::size_t, std::size_t> m_return_hooks;
  std::uint32_t m_loaded_ram_used = 0;
  std::size_t m_rom_patch_content_type = 0;
  config::ConfigSchema m_empty_config_schema;
  std::vector<std::uint8_t> m_empty_thumbnail;
  std::size_t m_active_game = SIZE_MAX;
  std::string m_latest_game_mode; // guarded by m_registry_mutex
  std::chrono::microseconds m_save_delay;
  moodycamel::BlockingConcurrentQueue<ModConfigQueueMessage> m_save_queue;
  std::uint32_t m_save_thread_process = 0; // the process the save thread runs in
  std::thread m_save_thread;               // last: started after every other member exists
};

// The on_enable of "mod_syms.bin": a mod of the current load joins the code mods.
void add_to_code_mods(ModRegistry& registry, ModEntry& mod);

} // namespace xrt::mods

// A mod's (or a plain) option configuration: schema, values, dependent disabled/hidden state and the
// stored-values file.
#pragma once

#include "libxrt/src/mods/version.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace xrt::config
{

// A type name that is not recognised maps to None, and default_of gives an empty value for it.
enum class ConfigOptionType : std::int32_t
{
  None = 0,
  Enum = 1,
  Number = 2,
  String = 3,
  Bool = 4,
};

// The type of a schema type name ("Enum", "Number", "String", "Bool"), or None.
ConfigOptionType option_type_from_name(const std::string& name);

// Within one option, can_add requires both value and key to be unique; keys are compared ignoring
// ASCII case.
struct ConfigEnumEntry
{
  std::uint32_t value = 0;
  std::string key;
  std::string name;
};

struct ConfigOptionEnum
{
  std::vector<ConfigEnumEntry> options;
  // A u32 entry value, which default_of returns as the option's default.
  std::uint32_t default_value = 0;

  const ConfigEnumEntry* find_by_key(const std::string& key) const;
  const ConfigEnumEntry* find_by_value(std::uint32_t value) const;
  bool can_add(const std::string& key, std::uint32_t value) const;
};

// Plain range and display data; the Config code shown here does not clamp values to min and max.
struct ConfigOptionNumber
{
  double min = 0.0;
  double max = 0.0;
  double step = 0.0;
  std::int32_t precision = 0;
  bool percent = false;
  double default_value = 0.0;
};

struct ConfigOptionString
{
  std::string default_value;
};

struct ConfigOptionBool
{
  bool default_value = false;
};

using ConfigOptionVariant =
    std::variant<std::monostate, ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool>;

// type must name the alternative held in variant, or default_of throws.
struct ConfigOption
{
  std::string id;
  std::string name;
  std::string description;
  bool hidden = false;
  ConfigOptionType type = ConfigOptionType::None;
  ConfigOptionVariant variant;
};

// Kinds in order: empty, u32, double, text, bool.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

// dependents_by_source maps a source option's index to the indices it controls.
// matches_by_dependent holds one value list per dependent, used whichever source triggers it.
struct DependencyRules
{
  std::unordered_map<std::size_t, std::set<std::size_t>> dependents_by_source;
  std::unordered_map<std::size_t, std::vector<ConfigValue>> matches_by_dependent;
};

struct ConfigSchema
{
  std::vector<ConfigOption> options;
  // Maps an option id to its position in options; a repeated id points at the last option added.
  std::unordered_map<std::string, std::size_t> option_index;
  DependencyRules disable_rules;
  DependencyRules hide_rules;
};

// The kinds of state change that record_update queues for display.
enum class OptionUpdateKind : std::uint32_t
{
  Disabled = 0,
  Hidden = 1,
  Details = 2,
  EnumValueDisabled = 3,
  Value = 4,
  Description = 5,
};

// m_pending_updates holds at most one of these per option; kinds keeps every change in order.
struct OptionUpdate
{
  std::size_t option_index = 0;
  std::vector<OptionUpdateKind> kinds;
};

// Loaded passes callbacks even an unchanged value; Temporary and Stored pass only real changes.
enum class ChangeKind : int
{
  Loaded = 0,
  Temporary = 1,
  Stored = 2,
};

using ChangeCallback = std::function<void(const ConfigValue&, const ConfigValue&, ChangeKind)>;
using StorageValidator = std::function<bool(const nlohmann::json&)>;

// Where configuration files live and the runtime version they record; set once at start.
struct StorageEnvironment
{
  std::filesystem::path config_folder;     // plain configurations
  std::filesystem::path mod_config_folder; // mod configurations
  xrt::Version runtime_version;
};
// Replaces the shared environment that storage_environment returns.
void set_storage_environment(StorageEnvironment environment);
const StorageEnvironment& storage_environment();

// Writes a configuration file's contents with the checked replacement; true when it is in place.
bool write_storage_file(const std::filesystem::path& path, const nlohmann::json& contents);

// Equal kinds and contents; doubles compare numerically (NaN never equal).
bool values_equal(const ConfigValue& a, const ConfigValue& b);

class Config
{
public:
  // A mod configuration.
  Config();
  // A plain configuration.
  Config(std::string title, std::string id, bool requires_confirmation);

  // Also sets the file name to id + ".json".
  void set_id(const std::string& id);
  void set_mod_version(const std::string& version);
  const std::string& get_id() const { return m_id; }
  const std::string& get_mod_version() const { return m_mod_version; }
  bool is_loaded() const { return m_loaded; }
  const ConfigSchema& get_schema() const { return m_schema; }
  const std::unordered_map<std::string, ConfigValue>& get_storage() const { return m_storage; }

  // Adds the option and seeds its default into the stored values, and into the temporary ones when
  // confirmation is required.
  void add_option(const ConfigOption& option);
  void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                       const std::vector<ConfigEnumEntry>& options, std::uint32_t default_value, bool hidden);
  void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                         double max, double step, std::int32_t precision, bool percent, double default_value,
                         bool hidden);
  void add_number_option(const std::string& id, const std::string& name, const std::string& description,
                         double default_value, bool hidden);
  void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::string& default_value, bool hidden);
  void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                       bool default_value, bool hidden);
  const ConfigOption& get_option_by_index(std::size_t index) const;
  const ConfigOption& get_option_by_id(const std::string& id) const;
  bool has_option(const std::string& id) const;
  // Rules by option id; ids must name existing options (unknown ids are ignored).
  void add_disable_rule(const std::string& dependent_id, const std::string& source_id,
                        const std::vector<ConfigValue>& matches);
  void add_hide_rule(const std::string& dependent_id, const std::string& source_id,
                     const std::vector<ConfigValue>& matches);
  // The same stores by index, as the manifest parser records them.
  void add_disable_rule(std::size_t dependent, std::size_t source, const std::vector<ConfigValue>& matches);
  void add_hide_rule(std::size_t dependent, std::size_t source, const std::vector<ConfigValue>& matches);

  ConfigValue get_default_value(const std::string& id) const;
  ConfigValue get_value(const std::string& id) const;
  ConfigValue get_temporary_value(const std::string& id) const;
  // Edits the temporary value when confirmation is required, otherwise the stored one; unknown ids
  // are ignored.
  void set_value(const std::string& id, const ConfigValue& value);
  void set_value_with_update(const std::string& id, const ConfigValue& value);
  void apply_option(const std::string& id);
  bool apply_and_save();
  void revert_temporary_values();
  void set_change_callback(const std::string& id, ChangeCallback callback);
  // True while the option's temporary value differs from its stored one.
  bool is_modified(std::size_t index) const { return m_modified.contains(index); }

  void set_option_disabled(const std::string& id, bool disabled);
  void set_option_hidden(const std::string& id, bool hidden);
  bool is_option_disabled(std::size_t index) const { return m_disabled.contains(index); }
  // True when the option is hidden by the schema or by a hide rule.
  bool is_option_hidden(std::size_t index) const;
  void set_enum_value_disabled(const std::string& id, std::uint32_t value, bool disabled);
  bool is_enum_value_disabled(std::size_t index, std::uint32_t value) const;
  void set_option_details(const std::string& id, const std::string& text);
  void set_option_description(const std::string& id, const std::string& text);
  // Re-evaluates the disable and hide rules whose source is this option, using its current working
  // value.
  void refresh_dependents(std::size_t index);
  void refresh_all_dependents();
  // One entry per option that changed, in order of first change.
  const std::vector<OptionUpdate>& get_pending_updates() const { return m_pending_updates; }

  // The stored-values file.
  nlohmann::json save_storage() const;
  bool write_storage_file(const nlohmann::json& contents);
  bool load_storage(const StorageValidator& validator = {});
  std::filesystem::path storage_path() const;

private:
  std::optional<std::size_t> index_of(const std::string& id) const;
  void notify(const std::string& id, const ConfigValue& new_value, const ConfigValue& old_value, ChangeKind kind);
  void record_update(std::size_t index, OptionUpdateKind kind);
  void set_disabled_state(std::size_t index, bool disabled);
  void set_hidden_state(std::size_t index, bool hidden);
  void commit_option(const std::string& id);
  ConfigValue decode_member(const ConfigOption& option, const nlohmann::json& value) const;

  std::string m_title;
  std::string m_id;
  // When true, set_value edits m_temp_storage and changes take effect only through apply_option or
  // apply_and_save.
  bool m_requires_confirmation = false;
  // Indices of options whose temporary value differs from the stored one.
  std::set<std::size_t> m_modified;
  bool m_loaded = false;
  bool m_is_mod_config = false;
  std::string m_file_name;
  std::string m_mod_version;
  ConfigSchema m_schema;
  // Stored values keyed by option id; every option added gets an entry.
  std::unordered_map<std::string, ConfigValue> m_storage;
  // Working copies used only when confirmation is required, also keyed by id.
  std::unordered_map<std::string, ConfigValue> m_temp_storage;
  // At most one callback per option index; setting another replaces it.
  std::unordered_map<std::size_t, ChangeCallback> m_change_callbacks;
  std::vector<OptionUpdate> m_pending_updates;
  // Options disabled by rules or by set_option_disabled.
  std::set<std::size_t> m_disabled;
  // Options hidden by rules; this is kept apart from the schema's hidden flag, which rules cannot
  // clear.
  std::set<std::size_t> m_hidden_by_rule;
  // Per-option details text; each change records a Details update.
  std::unordered_map<std::size_t, std::string> m_details;
  // Per-option enum values marked disabled, looked up by is_enum_value_disabled.
  std::unordered_map<std::size_t, std::unordered_set<std::uint32_t>> m_disabled_enum_values;
};

} // namespace xrt::config

namespace xrt::mods
{

// ASCII case-insensitive equality; strings of different lengths are unequal.
bool equals_ignore_case(const std::string& a, const std::string& b);
bool parse_bool_word(const std::string& text);

// Reads the mod's stored values, accepting only a file of that mod.
bool parse_mod_config_storage(const std::string& mod_id, xrt::config::Config& config);

} // namespace xrt::mods

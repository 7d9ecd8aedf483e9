/*
 * Implements option configurations: a schema of typed options with defaults, a stored value per
 * option and, when confirmation is required, a second temporary set that set_value edits until
 * apply_option or apply_and_save commits it. Options are found by id through the schema's
 * option_index, while rules, change callbacks, the disabled and hidden sets and pending updates
 * name them by their position in the options vector. set_value fires the option's change callback
 * and then re-evaluates the disable and hide rules whose source is that option. Each resulting
 * state change is appended to m_pending_updates for the caller to read.
 */
#include "libxrt/src/mods/config.h"

#include <cmath>
#include <stdexcept>

namespace xrt::config
{
namespace
{

StorageEnvironment& environment()
{
  // A function-local static: built on first use and shared by every caller of
  // set_storage_environment and storage_environment.
  static StorageEnvironment s_environment;
  return s_environment;
}

// The option's type must match the alternative held in variant, or std::get throws
// std::bad_variant_access; None yields the empty value.
ConfigValue default_of(const ConfigOption& option)
{
  switch (option.type)
  {
  case ConfigOptionType::Enum:
    return std::get<ConfigOptionEnum>(option.variant).default_value;
  case ConfigOptionType::Number:
    return std::get<ConfigOptionNumber>(option.variant).default_value;
  case ConfigOptionType::String:
    return std::get<ConfigOptionString>(option.variant).default_value;
  case ConfigOptionType::Bool:
    return std::get<ConfigOptionBool>(option.variant).default_value;
  case ConfigOptionType::None:
    break;
  }
  return {};
}

} // namespace

void set_storage_environment(StorageEnvironment value)
{
  environment() = std::move(value);
}

const StorageEnvironment& storage_environment()
{
  return environment();
}

ConfigOptionType option_type_from_name(const std::string& name)
{
  // The lookup is case-sensitive: "Enum" maps to Enum, but "enum" gives None.
  static const std::unordered_map<std::string, ConfigOptionType> s_types = {
      {"Enum", ConfigOptionType::Enum},
      {"Number", ConfigOptionType::Number},
      {"String", ConfigOptionType::String},
      {"Bool", ConfigOptionType::Bool},
  };
  const auto it = s_types.find(name);
  return it == s_types.end() ? ConfigOptionType::None : it->second;
}

const ConfigEnumEntry* ConfigOptionEnum::find_by_key(const std::string& key) const
{
  // Linear search that returns the first entry whose key matches, ignoring ASCII case.
  for (const ConfigEnumEntry& entry : options)
  {
    if (mods::equals_ignore_case(entry.key, key))
      return &entry;
  }
  return nullptr;
}

const ConfigEnumEntry* ConfigOptionEnum::find_by_value(std::uint32_t value) const
{
  for (const ConfigEnumEntry& entry : options)
  {
    if (entry.value == value)
      return &entry;
  }
  return nullptr;
}

bool ConfigOptionEnum::can_add(const std::string& key, std::uint32_t value) const
{
  // A new entry is accepted only if both its key (case-insensitively) and its value are unused, so
  // "Fast" is refused when "fast" exists.
  return options.empty() || (!find_by_key(key) && !find_by_value(value));
}

bool values_equal(const ConfigValue& a, const ConfigValue& b)
{
  // The held kind is checked first, so u32 5 and double 5.0 are unequal.
  if (a.index() != b.index())
    return false;
  // Doubles use ==, so 0.0 and -0.0 compare equal.
  if (const double* x = std::get_if<double>(&a))
    return *x == std::get<double>(b);
  return a == b;
}

// A mod configuration has no id or file name until set_id, and it does not require confirmation.
Config::Config() : m_title("Mod Config"), m_is_mod_config(true) {}

// m_file_name is built from m_id after m_id has taken the moved title id; this works because m_id
// is declared before m_file_name.
Config::Config(std::string title, std::string id, bool requires_confirmation)
    : m_title(std::move(title)), m_id(std::move(id)), m_requires_confirmation(requires_confirmation),
      m_file_name(m_id + ".json")
{
}

void Config::set_id(const std::string& id)
{
  m_id = id;
  m_file_name = id + ".json";
}

void Config::set_mod_version(const std::string& version)
{
  m_mod_version = version;
}

std::optional<std::size_t> Config::index_of(const std::string& id) const
{
  const auto it = m_schema.option_index.find(id);
  if (it == m_schema.option_index.end())
    return std::nullopt;
  return it->second;
}

// With a repeated id, the new option is appended and option_index moves to it, while the older
// entry stays in the vector. The stored value is reset to the new default.
void Config::add_option(const ConfigOption& option)
{
  m_schema.options.push_back(option);
  m_schema.option_index[option.id] = m_schema.options.size() - 1;
  const ConfigValue value = default_of(option);
  // The value is seeded in both stores so that set_value, which only edits existing keys, accepts
  // the option.
  m_storage[option.id] = value;
  if (m_requires_confirmation)
    m_temp_storage[option.id] = value;
}

void Config::add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                             const std::vector<ConfigEnumEntry>& options, std::uint32_t default_value, bool hidden)
{
  add_option({id, name, description, hidden, ConfigOptionType::Enum, ConfigOptionEnum{options, default_value}});
}

void Config::add_number_option(const std::string& id, const std::string& name, const std::string& description,
                               double min, double max, double step, std::int32_t precision, bool percent,
                               double default_value, bool hidden)
{
  add_option({id, name, description, hidden, ConfigOptionType::Number,
              ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

void Config::add_number_option(const std::string& id, const std::string& name, const std::string& description,
                               double default_value, bool hidden)
{
  // The shorthand gives a percent slider from 0 to 100 in steps of 1 with no decimals.
  add_number_option(id, name, description, 0.0, 100.0, 1.0, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& id, const std::string& name, const std::string& description,
                               const std::string& default_value, bool hidden)
{
  add_option({id, name, description, hidden, ConfigOptionType::String, ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                             bool default_value, bool hidden)
{
  add_option({id, name, description, hidden, ConfigOptionType::Bool, ConfigOptionBool{default_value}});
}

const ConfigOption& Config::get_option_by_index(std::size_t index) const
{
  if (index >= m_schema.options.size())
    throw std::out_of_range("Option index out of range: " + std::to_string(index));
  return m_schema.options[index];
}

const ConfigOption& Config::get_option_by_id(const std::string& id) const
{
  const auto index = index_of(id);
  if (!index)
    throw std::out_of_range("Option ID not found: " + id);
  return m_schema.options[*index];
}

bool Config::has_option(const std::string& id) const
{
  return index_of(id).has_value();
}

namespace
{

// A dependent keeps one match list per rule set. A later rule for the same dependent replaces the
// list, even from another source, while the earlier source still lists it as a dependent.
void add_rule(DependencyRules& rules, std::size_t dependent, std::size_t source,
              const std::vector<ConfigValue>& matches)
{
  rules.dependents_by_source[source].insert(dependent);
  rules.matches_by_dependent[dependent] = matches;
}

} // namespace

void Config::add_disable_rule(std::size_t dependent, std::size_t source, const std::vector<ConfigValue>& matches)
{
  add_rule(m_schema.disable_rules, dependent, source, matches);
}

void Config::add_hide_rule(std::size_t dependent, std::size_t source, const std::vector<ConfigValue>& matches)
{
  add_rule(m_schema.hide_rules, dependent, source, matches);
}

void Config::add_disable_rule(const std::string& dependent_id, const std::string& source_id,
                              const std::vector<ConfigValue>& matches)
{
  const auto dependent = index_of(dependent_id);
  const auto source = index_of(source_id);
  if (dependent && source)
    add_disable_rule(*dependent, *source, matches);
}

void Config::add_hide_rule(const std::string& dependent_id, const std::string& source_id,
                           const std::vector<ConfigValue>& matches)
{
  const auto dependent = index_of(dependent_id);
  const auto source = index_of(source_id);
  if (dependent && source)
    add_hide_rule(*dependent, *source, matches);
}

ConfigValue Config::get_default_value(const std::string& id) const
{
  const auto index = index_of(id);
  return index ? default_of(m_schema.options[*index]) : ConfigValue{};
}

ConfigValue Config::get_value(const std::string& id) const
{
  const auto it = m_storage.find(id);
  // An id with no stored entry falls back to its default, and an unknown id gives the empty value.
  return it != m_storage.end() ? it->second : get_default_value(id);
}

ConfigValue Config::get_temporary_value(const std::string& id) const
{
  const auto it = m_temp_storage.find(id);
  return it != m_temp_storage.end() ? it->second : get_default_value(id);
}

void Config::notify(const std::string& id, const ConfigValue& new_value, const ConfigValue& old_value, ChangeKind kind)
{
  const auto index = index_of(id);
  if (!index)
    return;
  const auto it = m_change_callbacks.find(*index);
  // Loaded always reaches the callback; Temporary and Stored reach it only when the value really
  // changed. Both values are passed as fresh copies.
  if (it != m_change_callbacks.end() && (kind == ChangeKind::Loaded || !values_equal(new_value, old_value)))
    it->second(ConfigValue(new_value), ConfigValue(old_value), kind);
}

void Config::set_value(const std::string& id, const ConfigValue& value)
{
  // With confirmation, edits go to the temporary store and the stored value stays until it is
  // committed.
  auto& working = m_requires_confirmation ? m_temp_storage : m_storage;
  const auto it = working.find(id);
  // Unknown ids are ignored, with no callback and no rule refresh.
  if (it == working.end())
    return;
  const ConfigValue old = it->second;
  it->second = value;
  const auto index = index_of(id);
  if (m_requires_confirmation)
  {
    if (index)
    {
      // An option counts as modified only while its temporary value differs from its stored one,
      // so setting it back clears the mark.
      if (!values_equal(get_temporary_value(id), get_value(id)))
        m_modified.insert(*index);
      else
        m_modified.erase(*index);
    }
    notify(id, value, old, ChangeKind::Temporary);
  }
  else
  {
    notify(id, value, old, ChangeKind::Stored);
  }
  // Rules are refreshed after the callback, so dependents see the new source value.
  if (index)
    refresh_dependents(*index);
}

void Config::set_value_with_update(const std::string& id, const ConfigValue& value)
{
  set_value(id, value);
  // A Value update is recorded even when the value did not change.
  if (const auto index = index_of(id))
    record_update(*index, OptionUpdateKind::Value);
}

void Config::commit_option(const std::string& id)
{
  const ConfigValue old = get_value(id);
  const ConfigValue temporary = get_temporary_value(id);
  // The temporary value is copied even when it is equal; notify then suppresses the callback.
  m_storage[id] = temporary;
  notify(id, temporary, old, ChangeKind::Stored);
}

void Config::apply_option(const std::string& id)
{
  const auto index = index_of(id);
  // Without confirmation there is nothing to commit, since set_value already wrote the stored
  // value.
  if (!m_requires_confirmation || !index)
    return;
  commit_option(id);
  m_modified.erase(*index);
}

bool Config::apply_and_save()
{
  if (m_requires_confirmation)
  {
    for (const ConfigOption& option : m_schema.options)
      commit_option(option.id);
    m_modified.clear();
  }
  // Writes every stored value, committed or not; the result is whether the file was written.
  return write_storage_file(save_storage());
}

void Config::revert_temporary_values()
{
  if (!m_requires_confirmation)
    return;
  m_modified.clear();
  for (const ConfigOption& option : m_schema.options)
  {
    // Each temporary value is reset to its stored one. Callbacks fire only for options whose value
    // actually reverts.
    const ConfigValue old = get_temporary_value(option.id);
    const ConfigValue stored = get_value(option.id);
    m_temp_storage[option.id] = stored;
    notify(option.id, stored, old, ChangeKind::Temporary);
  }
  // Every option gets a Value update, changed or not, so a display can redraw them all.
  for (std::size_t i = 0; i < m_schema.options.size(); ++i)
    record_update(i, OptionUpdateKind::Value);
  refresh_all_dependents();
}

void Config::set_change_callback(const std::string& id, ChangeCallback callback)
{
  if (const auto index = index_of(id))
    m_change_callbacks[*index] = std::move(callback);
}

void Config::record_update(std::size_t index, OptionUpdateKind kind)
{
  // Each option has at most one pending entry; its kinds are appended in call order and may
  // repeat, for example Value, Disabled, Value.
  for (OptionUpdate& update : m_pending_updates)
  {
    if (update.option_index == index)
    {
      update.kinds.push_back(kind);
      return;
    }
  }
  m_pending_updates.push_back({index, {kind}});
}

void Config::set_disabled_state(std::size_t index, bool disabled)
{
  // Only a real change of state is recorded, so re-disabling a disabled option adds no update.
  if (disabled == m_disabled.contains(index))
    return;
  if (disabled)
    m_disabled.insert(index);
  else
    m_disabled.erase(index);
  record_update(index, OptionUpdateKind::Disabled);
}

void Config::set_hidden_state(std::size_t index, bool hidden)
{
  // Options hidden by the schema ignore rule hiding, and out-of-range indices are ignored.
  if (index >= m_schema.options.size() || m_schema.options[index].hidden || hidden == is_option_hidden(index))
    return;
  if (hidden)
    m_hidden_by_rule.insert(index);
  else
    m_hidden_by_rule.erase(index);
  record_update(index, OptionUpdateKind::Hidden);
}

void Config::set_option_disabled(const std::string& id, bool disabled)
{
  if (const auto index = index_of(id))
    set_disabled_state(*index, disabled);
}

void Config::set_option_hidden(const std::string& id, bool hidden)
{
  if (const auto index = index_of(id))
    set_hidden_state(*index, hidden);
}

bool Config::is_option_hidden(std::size_t index) const
{
  return (index < m_schema.options.size() && m_schema.options[index].hidden) || m_hidden_by_rule.contains(index);
}

void Config::set_enum_value_disabled(const std::string& id, std::uint32_t value, bool disabled)
{
  const auto index = index_of(id);
  if (!index)
    return;
  // operator[] creates the option's set on first use. The update is recorded even when the set did
  // not change.
  auto& values = m_disabled_enum_values[*index];
  if (disabled)
    values.insert(value);
  else
    values.erase(value);
  record_update(*index, OptionUpdateKind::EnumValueDisabled);
}

bool Config::is_enum_value_disabled(std::size_t index, std::uint32_t value) const
{
  const auto it = m_disabled_enum_values.find(index);
  return it != m_disabled_enum_values.end() && it->second.contains(value);
}

void Config::set_option_details(const std::string& id, const std::string& text)
{
  if (const auto index = index_of(id))
  {
    m_details[*index] = text;
    record_update(*index, OptionUpdateKind::Details);
  }
}

void Config::set_option_description(const std::string& id, const std::string& text)
{
  if (const auto index = index_of(id))
  {
    m_schema.options[*index].description = text;
    record_update(*index, OptionUpdateKind::Description);
  }
}

void Config::refresh_dependents(std::size_t index)
{
  if (index >= m_schema.options.size())
    return;
  const std::string& id = m_schema.options[index].id;
  // Rules follow the value being edited, which is the temporary one when confirmation is required.
  const ConfigValue source = m_requires_confirmation ? get_temporary_value(id) : get_value(id);
  const auto matches = [&](const DependencyRules& rules, std::size_t dependent)
  {
    const auto it = rules.matches_by_dependent.find(dependent);
    // A dependent with no match list yields false, so the rule enables or shows it.
    if (it == rules.matches_by_dependent.end())
      return false;
    for (const ConfigValue& value : it->second)
    {
      if (values_equal(source, value))
        return true;
    }
    return false;
  };
  if (const auto it = m_schema.disable_rules.dependents_by_source.find(index);
      it != m_schema.disable_rules.dependents_by_source.end())
  {
    for (const std::size_t dependent : it->second)
      set_disabled_state(dependent, matches(m_schema.disable_rules, dependent));
  }
  if (const auto it = m_schema.hide_rules.dependents_by_source.find(index);
      it != m_schema.hide_rules.dependents_by_source.end())
  {
    for (const std::size_t dependent : it->second)
      set_hidden_state(dependent, matches(m_schema.hide_rules, dependent));
  }
}

void Config::refresh_all_dependents()
{
  for (std::size_t i = 0; i < m_schema.options.size(); ++i)
    refresh_dependents(i);
}

} // namespace xrt::config

namespace xrt::mods
{

bool equals_ignore_case(const std::string& a, const std::string& b)
{
  if (a.size() != b.size())
    return false;
  // Only ASCII a–z are folded; all other bytes must match exactly.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    if (upper(a[i]) != upper(b[i]))
      return false;
  }
  return true;
}

bool parse_bool_word(const std::string& text)
{
  // Case-insensitive: "TRUE", "On" and "yes" give true; any other text, such as "1" or "false",
  // gives false.
  return equals_ignore_case(text, "true") || equals_ignore_case(text, "on") || equals_ignore_case(text, "yes");
}

} // namespace xrt::mods

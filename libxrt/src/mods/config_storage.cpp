/*
 * Turns a Config's current values into JSON and back, and reads and writes the file that holds
 * them. save_storage produces the JSON, which write_storage_file dumps to storage_path().
 * load_storage reads that file, checks it with an optional validator, decodes each schema option
 * with decode_member and stores it, falling back to defaults. Mod configurations are wrapped in an
 * object with mod_id, mod_version, xrt_version and a storage member, while other configurations
 * are stored flat; parse_mod_config_storage supplies the validator that checks that wrapper.
 */
#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/safe_file.h"

#include <cmath>
#include <limits>

namespace xrt::config
{
namespace
{

// Truncates toward zero into the int32 range; NaN becomes 0.
std::int32_t to_int32(double value)
{
  if (std::isnan(value))
    return 0;
  // Examples: 3.9 gives 3, -3.9 gives -3, 3e10 gives the int32 maximum and -3e10 the minimum; the
  // range checks come before the cast because casting an out-of-range double to an int is
  // undefined.
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

} // namespace

std::filesystem::path Config::storage_path() const
{
  const StorageEnvironment& env = storage_environment();
  // Mod configurations and the others live in separate folders taken from storage_environment(),
  // with the same file-name member used in both cases.
  return (m_is_mod_config ? env.mod_config_folder : env.config_folder) / m_file_name;
}

nlohmann::json Config::save_storage() const
{
  nlohmann::json storage = nlohmann::json::object();
  // Options are written in schema order; a value whose held alternative doesn't match the option's
  // type is left out of the output.
  for (const ConfigOption& option : m_schema.options)
  {
    const ConfigValue value = get_value(option.id);
    switch (option.type)
    {
    case ConfigOptionType::Enum:
      if (const auto* number = std::get_if<std::uint32_t>(&value))
      {
        // Enums are stored by key, not by number; a number with no matching entry is omitted.
        if (const ConfigEnumEntry* entry = std::get<ConfigOptionEnum>(option.variant).find_by_value(*number))
          storage[option.id] = entry->key;
      }
      break;
    case ConfigOptionType::Number:
      if (const auto* number = std::get_if<double>(&value))
      {
        // With precision 0 the value is saved as an integer, so 2.7 is written as 2; any other
        // precision keeps the double.
        if (std::get<ConfigOptionNumber>(option.variant).precision != 0)
          storage[option.id] = *number;
        else
          storage[option.id] = to_int32(*number);
      }
      break;
    case ConfigOptionType::String:
      if (const auto* text = std::get_if<std::string>(&value))
        storage[option.id] = *text;
      break;
    case ConfigOptionType::Bool:
      if (const auto* flag = std::get_if<bool>(&value))
        storage[option.id] = *flag;
      break;
    case ConfigOptionType::None:
      break;
    }
  }
  // The envelope names the mod and both versions, and the validator in parse_mod_config_storage
  // checks it on load.
  if (!m_is_mod_config)
    return storage;
  return nlohmann::json{{"mod_id", m_id},
                        {"mod_version", m_mod_version},
                        {"xrt_version", storage_environment().runtime_version.to_string()},
                        {"storage", std::move(storage)}};
}

bool write_storage_file(const std::filesystem::path& path, const nlohmann::json& contents)
{
  // Pretty-printed with a four-space indent; the result is whatever mods::write_replacing reports.
  return mods::write_replacing(path, contents.dump(4));
}

bool Config::write_storage_file(const nlohmann::json& contents)
{
  return config::write_storage_file(storage_path(), contents);
}

ConfigValue Config::decode_member(const ConfigOption& option, const nlohmann::json& value) const
{
  // A member of the wrong JSON kind, including the null used for an absent member, falls through
  // to the option's default; e.g. a Number option saved as the string "5" loads its default.
  switch (option.type)
  {
  case ConfigOptionType::Number:
    if (value.is_number())
      return value.get<double>();
    break;
  case ConfigOptionType::String:
    if (value.is_string())
      return value.get<std::string>();
    break;
  case ConfigOptionType::Bool:
    if (value.is_boolean())
      return value.get<bool>();
    break;
  case ConfigOptionType::Enum:
    if (value.is_string())
    {
      // Enum values are looked up by key, so an unknown key also gives the default.
      if (const ConfigEnumEntry* entry =
              std::get<ConfigOptionEnum>(option.variant).find_by_key(value.get<std::string>()))
        return entry->value;
    }
    break;
  case ConfigOptionType::None:
    // None options hold a default-constructed ConfigValue.
    return {};
  }
  return get_default_value(option.id);
}

bool Config::load_storage(const StorageValidator& validator)
{
  const std::optional<nlohmann::json> contents = mods::read_json_with_backup(storage_path());
  // No usable file: the current values stand, non-mod configurations go through apply_and_save,
  // and the load still counts as a success.
  if (!contents)
  {
    if (m_requires_confirmation)
      revert_temporary_values();
    if (!m_is_mod_config)
      apply_and_save();
    refresh_all_dependents();
    m_pending_updates.clear();
    m_loaded = true;
    return true;
  }
  // A rejected file returns false before any value changes and leaves m_loaded as it was.
  if (validator && !validator(*contents))
    return false;
  const nlohmann::json* section = &*contents;
  if (m_is_mod_config)
  {
    // The validator of a mod configuration has checked this; a plain validator may not have.
    if (!contents->is_object() || !contents->contains("storage") || !(*contents)["storage"].is_object())
      return false;
    section = &(*contents)["storage"];
  }
  // Static so the reference below can bind to it; absent members decode through it to their
  // defaults.
  static const nlohmann::json s_null;
  for (const ConfigOption& option : m_schema.options)
  {
    const nlohmann::json& member =
        section->is_object() && section->contains(option.id) ? (*section)[option.id] : s_null;
    const ConfigValue value = decode_member(option, member);
    m_storage[option.id] = value;
    // With confirmation required, the temporary copy is set too, so both start from the loaded
    // value.
    if (m_requires_confirmation)
      m_temp_storage[option.id] = value;
    // Old and new value are the same here; listeners see ChangeKind::Loaded for each option.
    notify(option.id, value, value, ChangeKind::Loaded);
  }
  // Dependents are refreshed once after every option is stored, so each rule sees the loaded
  // values of all its sources.
  refresh_all_dependents();
  m_pending_updates.clear();
  m_loaded = true;
  return true;
}

} // namespace xrt::config

namespace xrt::mods
{

// The file is loaded only when its mod_id equals mod_id and storage is an object; otherwise
// load_storage returns false.
bool parse_mod_config_storage(const std::string& mod_id, xrt::config::Config& config)
{
  return config.load_storage(
      [&mod_id](const nlohmann::json& json)
      {
        if (!json.is_object())
          return false;
        const auto id = json.find("mod_id");
        const auto storage = json.find("storage");
        return id != json.end() && id->is_string() && id->get<std::string>() == mod_id && storage != json.end() &&
               storage->is_object();
      });
}

} // namespace xrt::mods

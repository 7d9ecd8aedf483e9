/*
 * Parses a mod's manifest JSON into a ModManifest and, when a Config is passed, also its
 * configuration schema and the disable and hide rules between options. parse_manifest reads the
 * fields in a fixed order through small readers, each of which returns a ModOpenError and, on
 * failure, puts the offending key or text into error_param; the first error ends the parse. The
 * schema is read in two passes over the same options array: every option is parsed and added
 * first, then rules are attached, so a rule may name an option declared after it. With no Config
 * the first pass only validates and rules are never checked.
 */
#include "libxrt/src/mods/manifest.h"

#include <algorithm>
#include <optional>

namespace xrt::mods
{
namespace
{

using nlohmann::json;

const json* member(const json& object, const std::string& key)
{
  // On a non-object, find returns end, so this gives null as for an absent key.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_ascii_letter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// The strings of an array whose elements are all strings.
std::optional<std::vector<std::string>> string_array(const json& value)
{
  // Any non-string element rejects the whole array; an empty array gives an empty vector.
  if (!value.is_array())
    return std::nullopt;
  std::vector<std::string> strings;
  for (const json& item : value)
  {
    if (!item.is_string())
      return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

// A manifest key of one JSON kind: absent gives the default (or a missing-field error when required).
template <typename T>
ModOpenError read_manifest_value(const json& object, const std::string& key, bool required, std::string& error_param,
                                 const T& default_value, bool (json::*is_kind)() const noexcept, T& out)
{
  // is_kind is a pointer to a json member function such as is_string, so one body serves strings
  // and bools.
  const json* value = member(object, key);
  if (!value)
  {
    if (required)
    {
      error_param = key;
      return ModOpenError::MissingManifestField;
    }
    // Absent and optional: out receives the default, unlike read_manifest_string_array, which
    // leaves out untouched.
    out = default_value;
    return ModOpenError::Good;
  }
  // A present key of the wrong kind is an error even when the key is optional.
  if (!(value->*is_kind)())
  {
    error_param = key;
    return ModOpenError::IncorrectManifestFieldType;
  }
  out = value->get<T>();
  return ModOpenError::Good;
}

ModOpenError read_dependencies(const json& object, const std::string& key, bool optional, std::string& error_param,
                               ModManifest& manifest)
{
  std::vector<std::string> texts;
  // An absent key adds no dependencies; neither list is required.
  if (const ModOpenError error = read_manifest_string_array(object, key, false, error_param, texts);
      error != ModOpenError::Good)
    return error;
  for (const std::string& text : texts)
  {
    ModDependency dependency;
    if (!parse_dependency(text, dependency))
    {
      error_param = text;
      return ModOpenError::InvalidDependencyString;
    }
    // Required and optional dependencies share the same two containers and differ only by this
    // flag.
    dependency.optional = optional;
    // try_emplace keeps the first index when an id repeats, while every entry is still appended to
    // dependencies.
    manifest.dependencies_by_id.try_emplace(dependency.mod_id, manifest.dependencies.size());
    manifest.dependencies.push_back(std::move(dependency));
  }
  return ModOpenError::Good;
}

} // namespace

bool is_plain_library_name(std::string_view name)
{
  // Refuses empty names, exactly "." or "..", and any name holding a slash, backslash, colon or
  // control character below 0x20; e.g. "lib/x.so" and "C:x" are refused, "x.so" is accepted.
  if (name.empty() || name == "." || name == "..")
    return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; });
}

namespace
{

ModOpenError read_native_libraries(const json& object, std::string& error_param, ModManifest& manifest)
{
  // Optional; when present it must be an object mapping each library name to an array of export
  // names.
  const json* libraries = member(object, "native_libraries");
  if (!libraries)
    return ModOpenError::Good;
  if (!libraries->is_object())
  {
    error_param = "native_libraries";
    return ModOpenError::IncorrectManifestFieldType;
  }
  for (const auto& [name, exports] : libraries->items())
  {
    // The export list is checked before the name, so a bad list is reported first even when the
    // name is also bad.
    auto names = string_array(exports);
    if (!names)
    {
      error_param = "native_libraries";
      return ModOpenError::IncorrectManifestFieldType;
    }
    // Refused before anything is opened: a path would load a library from outside the mod's folder.
    if (!is_plain_library_name(name))
    {
      error_param = name;
      return ModOpenError::InvalidManifestSchema;
    }
    NativeLibraryManifest library{name, std::move(*names)};
    manifest.native_libraries.push_back(std::move(library));
  }
  return ModOpenError::Good;
}

ModOpenError read_config_schema(const json& object, std::string& error_param, config::Config* config)
{
  const json* schema = member(object, "config_schema");
  if (!schema)
    return ModOpenError::Good;
  if (!schema->is_object())
  {
    error_param = "config_schema";
    return ModOpenError::IncorrectManifestFieldType;
  }
  // A present schema must hold an options array.
  const json* options = member(*schema, "options");
  if (!options)
  {
    error_param = "options";
    return ModOpenError::MissingConfigSchemaField;
  }
  if (!options->is_array())
  {
    error_param = "options";
    return ModOpenError::IncorrectManifestFieldType;
  }
  // First pass: each option is parsed and, with a Config, added; any error returns before a single
  // rule is read.
  for (const json& option : *options)
  {
    if (const ModOpenError error = parse_config_option(option, config, error_param); error != ModOpenError::Good)
      return error;
  }
  if (!config)
    return ModOpenError::Good;
  // Second pass, only with a Config: every option now exists in the schema, so rules can refer
  // forward in the array.
  for (const json& option : *options)
  {
    const ModOpenError error = parse_option_rules(option, *config);
    // parse_option_rules sets no error_param itself, so the field name is filled in here.
    if (error == ModOpenError::InvalidDisableOptionDependency)
      error_param = "disabled_from";
    else if (error == ModOpenError::InvalidHideOptionDependency)
      error_param = "hidden_from";
    if (error != ModOpenError::Good)
      return error;
  }
  return ModOpenError::Good;
}

// A present key of the wrong kind is an error; an absent one keeps out as it is.
template <typename T, typename Check>
ModOpenError read_typed(const json& object, const char* key, Check check, std::string& error_param, T& out)
{
  const json* value = member(object, key);
  // Absent leaves out at whatever it already holds, which for a freshly emplaced option record is
  // its default.
  if (!value)
    return ModOpenError::Good;
  if (!check(*value))
  {
    error_param = key;
    return ModOpenError::IncorrectConfigSchemaType;
  }
  out = value->get<T>();
  return ModOpenError::Good;
}

ModOpenError read_enum_option(const json& option, config::ConfigOptionEnum& record, std::string& error_param)
{
  if (const json* options = member(option, "options"))
  {
    if (!options->is_array())
    {
      error_param = "options";
      return ModOpenError::IncorrectConfigSchemaType;
    }
    for (const json& item : *options)
    {
      if (!item.is_string())
      {
        error_param = "options";
        return ModOpenError::IncorrectConfigSchemaType;
      }
      const std::string key = item.get<std::string>();
      // Entry values are positions in the list: ["low","high"] gives low 0 and high 1; key and
      // display name are both the string.
      const auto value = static_cast<std::uint32_t>(record.options.size());
      // A string that can_add refuses stops the option as DuplicateEnumStrings.
      if (!record.can_add(key, value))
      {
        error_param = "options";
        return ModOpenError::DuplicateEnumStrings;
      }
      record.options.push_back({value, key, key});
    }
  }
  // Read after the options so the default can name any of them; with no options, any default fails
  // as InvalidConfigSchemaDefault.
  if (const json* default_value = member(option, "default"))
  {
    if (!default_value->is_string())
    {
      error_param = "default";
      return ModOpenError::IncorrectConfigSchemaType;
    }
    const config::ConfigEnumEntry* entry = record.find_by_key(default_value->get<std::string>());
    if (!entry)
    {
      error_param = "default";
      return ModOpenError::InvalidConfigSchemaDefault;
    }
    record.default_value = entry->value;
  }
  return ModOpenError::Good;
}

ModOpenError read_number_option(const json& option, config::ConfigOptionNumber& record, std::string& error_param)
{
  const auto is_number = [](const json& value) { return value.is_number(); };
  // Each field is read only while no earlier one failed, so error_param names the first bad key.
  ModOpenError error = read_typed(option, "min", is_number, error_param, record.min);
  if (error == ModOpenError::Good)
    error = read_typed(option, "max", is_number, error_param, record.max);
  if (error == ModOpenError::Good)
    error = read_typed(option, "step", is_number, error_param, record.step);
  if (error == ModOpenError::Good)
  {
    // Read into a double because the JSON may hold any number; absent stays 0, NaN also becomes 0
    // below, and e.g. 2.9 gives 2 and -1.5 gives -1.
    double precision = 0.0;
    error = read_typed(option, "precision", is_number, error_param, precision);
    // Truncated toward zero, kept inside the int32 range.
    precision = std::max(-2147483648.0, std::min(2147483647.0, precision == precision ? precision : 0.0));
    record.precision = static_cast<std::int32_t>(precision);
  }
  if (error == ModOpenError::Good)
    error = read_typed(
        option, "percent", [](const json& value) { return value.is_boolean(); }, error_param, record.percent);
  if (error == ModOpenError::Good)
    error = read_typed(option, "default", is_number, error_param, record.default_value);
  return error;
}

// The values a rule's "matches" yields for its source option; empty when it yields none.
std::vector<config::ConfigValue> rule_matches(const json& matches, const config::ConfigOption& source)
{
  std::vector<config::ConfigValue> values;
  // Bool sources take a single boolean and Enum sources an array of keys; any other source type
  // yields nothing, which read_rule treats as invalid.
  if (source.type == config::ConfigOptionType::Bool)
  {
    if (matches.is_boolean())
      values.emplace_back(matches.get<bool>());
  }
  else if (source.type == config::ConfigOptionType::Enum && matches.is_array())
  {
    const auto& record = std::get<config::ConfigOptionEnum>(source.variant);
    for (const json& item : matches)
    {
      const config::ConfigEnumEntry* entry = item.is_string() ? record.find_by_key(item.get<std::string>()) : nullptr;
      // Stops at the first non-string or unknown key and keeps what came before: ["a","zzz","b"]
      // yields only a's value, and ["zzz"] yields none.
      if (!entry)
        break;
      values.emplace_back(entry->value);
    }
  }
  return values;
}

// One "disabled_from" or "hidden_from" rule; the source option's index and values when valid.
std::optional<std::pair<std::size_t, std::vector<config::ConfigValue>>> read_rule(const json& rule,
                                                                                  const config::Config& config)
{
  if (!rule.is_object())
    return std::nullopt;
  const json* id = member(rule, "id");
  const json* matches = member(rule, "matches");
  // id must be a string and matches must be present; otherwise the whole rule is invalid.
  if (!id || !id->is_string() || !matches)
    return std::nullopt;
  const auto& index = config.get_schema().option_index;
  const auto source = index.find(id->get<std::string>());
  // The source must already be in the schema; the first pass of read_config_schema adds every
  // declared option before any rule is read.
  if (source == index.end())
    return std::nullopt;
  auto values = rule_matches(*matches, config.get_schema().options[source->second]);
  if (values.empty())
    return std::nullopt;
  return std::pair{source->second, std::move(values)};
}

} // namespace

// Required and absent gives MissingManifestField; optional and absent writes default_value into
// out.
ModOpenError read_manifest_string(const json& object, const std::string& key, bool required, std::string& error_param,
                                  const std::string& default_value, std::string& out)
{
  return read_manifest_value(object, key, required, error_param, default_value, &json::is_string, out);
}

ModOpenError read_manifest_string_array(const json& object, const std::string& key, bool required,
                                        std::string& error_param, std::vector<std::string>& out)
{
  const json* value = member(object, key);
  if (!value)
  {
    if (required)
      error_param = key;
    return required ? ModOpenError::MissingManifestField : ModOpenError::Good;
  }
  auto strings = string_array(*value);
  if (!strings)
  {
    error_param = key;
    return ModOpenError::IncorrectManifestFieldType;
  }
  out = std::move(*strings);
  return ModOpenError::Good;
}

ModOpenError read_manifest_bool(const json& object, const std::string& key, bool required, std::string& error_param,
                                bool default_value, bool& out)
{
  return read_manifest_value(object, key, required, error_param, default_value, &json::is_boolean, out);
}

// The key is always required; text that Version::from_string refuses returns the caller's
// malformed code, with the text in error_param.
ModOpenError read_manifest_version(const json& object, const std::string& key, std::string& error_param,
                                   ModOpenError malformed, Version& out)
{
  std::string text;
  if (const ModOpenError error = read_manifest_string(object, key, true, error_param, "", text);
      error != ModOpenError::Good)
    return error;
  if (!Version::from_string(text, out))
  {
    error_param = text;
    return malformed;
  }
  return ModOpenError::Good;
}

bool validate_mod_id(const std::string& text)
{
  // "*" and "." are accepted here for dependency strings; is_valid_own_mod_id refuses them for a
  // mod's own id.
  if (text == "*" || text == ".")
    return true;
  // The first character must be an ASCII letter or underscore and the rest letters, digits or
  // underscores: "_mod2" passes, "2mod" and "my-mod" fail.
  if (text.empty() || !(is_ascii_letter(text[0]) || text[0] == '_'))
    return false;
  for (const char c : text)
  {
    if (!is_ascii_letter(c) && !is_digit(c) && c != '_')
      return false;
  }
  return true;
}

bool is_valid_own_mod_id(const std::string& text)
{
  return text != "*" && text != "." && validate_mod_id(text);
}

bool parse_dependency(const std::string& text, ModDependency& out)
{
  // Text before the first colon is the id and text after it the version, as in "core:1.2.0"; with
  // no colon the version stays 0.0.0 with an empty suffix.
  const std::size_t colon = text.find(':');
  ModDependency dependency;
  dependency.mod_id = text.substr(0, colon);
  dependency.version = Version{0, 0, 0, ""};
  if (!validate_mod_id(dependency.mod_id))
    return false;
  if (colon != std::string::npos && !Version::from_string(text.substr(colon + 1), dependency.version))
    return false;
  // out is written only on success, so a failed parse leaves it untouched.
  out = std::move(dependency);
  return true;
}

ModOpenError parse_config_option(const json& option, config::Config* config, std::string& error_param)
{
  static const json s_empty = json::object();
  // A non-object option is read as an empty object, so it fails as a missing id.
  const json& object = option.is_object() ? option : s_empty;
  config::ConfigOption parsed;
  // id and name are required strings: absent gives MissingConfigSchemaField, the wrong kind
  // IncorrectConfigSchemaType, with error_param the key.
  for (auto [key, target] : {std::pair{"id", &parsed.id}, std::pair{"name", &parsed.name}})
  {
    const json* value = member(object, key);
    if (!value || !value->is_string())
    {
      error_param = key;
      return value ? ModOpenError::IncorrectConfigSchemaType : ModOpenError::MissingConfigSchemaField;
    }
    *target = value->get<std::string>();
  }
  if (const ModOpenError error = read_typed(
          object, "description", [](const json& value) { return value.is_string(); }, error_param, parsed.description);
      error != ModOpenError::Good)
    return error;
  const json* type = member(object, "type");
  if (!type)
  {
    error_param = "type";
    return ModOpenError::MissingConfigSchemaField;
  }
  // A non-string type becomes None, which the switch below refuses.
  parsed.type =
      type->is_string() ? config::option_type_from_name(type->get<std::string>()) : config::ConfigOptionType::None;
  ModOpenError error = ModOpenError::Good;
  // Each branch emplaces the record matching the type, so variant and type agree for every option
  // that is added.
  switch (parsed.type)
  {
  case config::ConfigOptionType::Enum:
    error = read_enum_option(object, parsed.variant.emplace<config::ConfigOptionEnum>(), error_param);
    break;
  case config::ConfigOptionType::Number:
    error = read_number_option(object, parsed.variant.emplace<config::ConfigOptionNumber>(), error_param);
    break;
  case config::ConfigOptionType::String:
    error = read_typed(
        object, "default", [](const json& value) { return value.is_string(); }, error_param,
        parsed.variant.emplace<config::ConfigOptionString>().default_value);
    break;
  case config::ConfigOptionType::Bool:
    error = read_typed(
        object, "default", [](const json& value) { return value.is_boolean(); }, error_param,
        parsed.variant.emplace<config::ConfigOptionBool>().default_value);
    break;
  case config::ConfigOptionType::None:
    error_param = "type";
    return ModOpenError::IncorrectConfigSchemaType;
  }
  if (error != ModOpenError::Good)
    return error;
  // Without a Config the option is only validated.
  if (config)
    config->add_option(parsed);
  return ModOpenError::Good;
}

ModOpenError parse_option_rules(const json& option, config::Config& config)
{
  // Options lacking an object or a string id are skipped here; in read_config_schema the first
  // pass has already refused such options.
  if (!option.is_object())
    return ModOpenError::Good;
  const json* id = member(option, "id");
  if (!id || !id->is_string())
    return ModOpenError::Good;
  const auto& index = config.get_schema().option_index;
  const auto own = index.find(id->get<std::string>());
  if (own == index.end())
    return ModOpenError::Good;
  const std::size_t dependent = own->second;
  // disabled_from and hidden_from each hold one rule object naming a source option and the values
  // that trigger it.
  if (const json* rule = member(option, "disabled_from"))
  {
    auto parsed = read_rule(*rule, config);
    if (!parsed)
      return ModOpenError::InvalidDisableOptionDependency;
    config.add_disable_rule(dependent, parsed->first, parsed->second);
  }
  if (const json* rule = member(option, "hidden_from"))
  {
    auto parsed = read_rule(*rule, config);
    if (!parsed)
      return ModOpenError::InvalidHideOptionDependency;
    config.add_hide_rule(dependent, parsed->first, parsed->second);
  }
  return ModOpenError::Good;
}

ModOpenError parse_manifest(ModManifest& manifest, std::span<const std::uint8_t> bytes, std::string& error_param,
                            config::Config* config)
{
  // Parsed without exceptions and with comments disallowed; malformed bytes give a discarded
  // value.
  const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
  if (root.is_discarded())
    return ModOpenError::FailedToParseManifest;
  // Valid JSON that isn't an object returns without setting error_param.
  if (!root.is_object())
    return ModOpenError::InvalidManifestSchema;

  std::string game_id;
  ModOpenError error = read_manifest_string(root, "game_id", true, error_param, "", game_id);
  if (error != ModOpenError::Good)
    return error;
  // The manifest holds one game id, kept as a single-element list.
  manifest.mod_game_ids = {game_id};
  error = read_manifest_string(root, "id", true, error_param, "", manifest.mod_id);
  if (error != ModOpenError::Good)
    return error;
  // The id names the mod's configuration file and its saves: only plain names are accepted.
  if (!is_valid_own_mod_id(manifest.mod_id))
  {
    error_param = "id";
    return ModOpenError::InvalidManifestSchema;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"display_name", &manifest.display_name},
      {"description", &manifest.description},
      {"short_description", &manifest.short_description},
  };
  for (const auto& [key, target] : texts)
  {
    // Only display_name is required; description and short_description default to empty.
    error = read_manifest_string(root, key, target == &manifest.display_name, error_param, "", *target);
    if (error != ModOpenError::Good)
      return error;
  }
  // From here each step runs only while all earlier ones succeeded, so the first failing field is
  // the one reported.
  error = read_manifest_version(root, "version", error_param, ModOpenError::InvalidVersionString, manifest.version);
  if (error == ModOpenError::Good)
    error = read_manifest_string_array(root, "authors", true, error_param, manifest.authors);
  if (error == ModOpenError::Good)
    error = read_manifest_version(root, "minimum_xrt_version", error_param,
                                  ModOpenError::InvalidMinimumXrtVersionString, manifest.minimum_xrt_version);
  // When absent, enabled_by_default is true and custom_gamemode is false.
  if (error == ModOpenError::Good)
    error = read_manifest_bool(root, "enabled_by_default", false, error_param, true, manifest.enabled_by_default);
  if (error == ModOpenError::Good)
    error = read_manifest_bool(root, "custom_gamemode", false, error_param, false, manifest.custom_gamemode);
  if (error == ModOpenError::Good)
    error = read_dependencies(root, "dependencies", false, error_param, manifest);
  // Optional dependencies are appended after the required ones in the same lists.
  if (error == ModOpenError::Good)
    error = read_dependencies(root, "optional_dependencies", true, error_param, manifest);
  if (error == ModOpenError::Good)
    error = read_native_libraries(root, error_param, manifest);
  if (error == ModOpenError::Good)
    error = read_config_schema(root, error_param, config);
  return error;
}

} // namespace xrt::mods

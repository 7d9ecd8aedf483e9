// The mod manifest "mod.json": keys, version and dependency strings, native libraries and the
// configuration schema.
#pragma once

#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/mod_package.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

namespace xrt::mods
{

// Fills manifest (and, when given, the options and rules of config) from the bytes of "mod.json".
ModOpenError parse_manifest(ModManifest& manifest, std::span<const std::uint8_t> bytes, std::string& error_param,
                            config::Config* config);

ModOpenError read_manifest_string(const nlohmann::json& object, const std::string& key, bool required,
                                  std::string& error_param, const std::string& default_value, std::string& out);
ModOpenError read_manifest_string_array(const nlohmann::json& object, const std::string& key, bool required,
                                        std::string& error_param, std::vector<std::string>& out);
ModOpenError read_manifest_bool(const nlohmann::json& object, const std::string& key, bool required,
                                std::string& error_param, bool default_value, bool& out);
ModOpenError read_manifest_version(const nlohmann::json& object, const std::string& key, std::string& error_param,
                                   ModOpenError malformed, Version& out);
bool parse_dependency(const std::string& text, ModDependency& out);
// Letters, digits and "_" (not starting with a digit), or exactly "*" or ".".
bool validate_mod_id(const std::string& text);
// A mod's own id: validate_mod_id without the two wildcards; it names the mod's files.
bool is_valid_own_mod_id(const std::string& text);
ModOpenError parse_config_option(const nlohmann::json& option, config::Config* config, std::string& error_param);
ModOpenError parse_option_rules(const nlohmann::json& option, config::Config& config);

} // namespace xrt::mods

/*
 * Turns mod-loading error codes into the texts shown to users and builds the report listing every
 * failed mod. Code-loading errors are folded into the general CodeLoadFailed error by
 * wrap_code_error, with their own text carried in error_param.
 */
#include "libxrt/src/mods/load_errors.h"

#include <array>
#include <string_view>

namespace xrt::mods
{

std::string mod_load_error_to_string(ModLoadError error)
{
  switch (error)
  {
  case ModLoadError::Good:
    return "Good";
  case ModLoadError::InvalidGame:
    return "Invalid game";
  case ModLoadError::RuntimeTooOld:
    return "Mod requires a newer version of this project";
  case ModLoadError::MissingDependency:
    return "Missing dependency";
  case ModLoadError::WrongDependencyVersion:
    return "Wrong dependency version";
  case ModLoadError::CodeLoadFailed:
    return "Failed to load mod code";
  case ModLoadError::RomPatchConflict:
    return "ROM patch mod conflict";
  case ModLoadError::InvalidRomPatch:
    return "Invalid ROM patch";
  }
  // Reached for values outside the named cases; e.g. 9 gives "Unknown mod loading error 9".
  return "Unknown mod loading error " + std::to_string(static_cast<std::int32_t>(error));
}

std::string code_mod_load_error_to_string(CodeModLoadError error)
{
  // Indexed by the enum value, so the entries must stay in CodeModLoadError order; the array is
  // sized by Count, so an extra entry fails to compile.
  static constexpr std::array<std::string_view, static_cast<std::size_t>(CodeModLoadError::Count)> s_texts = {
      "Good",
      "Code mod loading internal error",
      "Mod has a symbol file but no binary file",
      "Mod has a binary file but no symbol file",
      "Failed to parse mod symbol file",
      "Dependency is present in mod symbols but not in the manifest",
      "Failed to load offline mod library",
      "Failed to load mod library",
      "Failed to find native export",
      "Failed to recompile mod",
      "Reference symbol does not exist",
      "Imported function not found",
      "Event for callback not found",
      "Function to be replaced does not exist",
      "Function hooks are currently unavailable in this project",
      "Function to be hooked does not exist",
      "Function is not hookable",
      "Failed to find replacement function",
      "Attempted to replace a function that's been patched by the base xrt",
      "Conflicts with other mod",
      "Duplicate exports in mod",
      "Offline recompiled mod has a function hooked by another mod",
      "Mod DLL does not specify an API version",
      "Mod DLL has an unsupported API version",
  };
  const auto index = static_cast<std::size_t>(error);
  // Count and anything beyond it, including negative values that become large when cast to size_t,
  // give an empty string.
  return index < s_texts.size() ? std::string(s_texts[index]) : std::string();
}

ModLoadErrorDetails wrap_code_error(const std::string& mod_id, CodeModLoadError error, const std::string& details)
{
  std::string text = code_mod_load_error_to_string(error);
  // Joined with a bare colon, e.g. "Failed to find native export:name".
  if (!details.empty())
    text += ":" + details;
  return {mod_id, ModLoadError::CodeLoadFailed, std::move(text)};
}

std::string build_load_error_report(const std::vector<ModLoadErrorDetails>& errors,
                                    const std::function<std::optional<std::string>(const std::string&)>& display_name)
{
  std::string report = "Error loading mods:\n\n";
  for (const ModLoadErrorDetails& error : errors)
  {
    // Falls back to the raw id when display_name gives nothing, e.g. "my_mod: Failed to load mod
    // code (Failed to recompile mod)" and a newline.
    report += display_name(error.mod_id).value_or(error.mod_id);
    report += ": " + mod_load_error_to_string(error.error);
    // The parenthesised part is left out when error_param is empty.
    if (!error.error_param.empty())
      report += " (" + error.error_param + ")";
    report += "\n";
  }
  return report;
}

} // namespace xrt::mods

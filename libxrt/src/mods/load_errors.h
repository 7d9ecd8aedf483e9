// Errors of loading mods, their texts and the report shown when a load fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xrt::mods
{

enum class ModLoadError : std::int32_t
{
  Good = 0,
  InvalidGame = 1,
  RuntimeTooOld = 2,
  MissingDependency = 3,
  WrongDependencyVersion = 4,
  CodeLoadFailed = 5,
  RomPatchConflict = 6,
  InvalidRomPatch = 7,
};

enum class CodeModLoadError : std::int32_t
{
  Good = 0,
  InternalError,
  HasSymbolsWithoutBinary,
  HasBinaryWithoutSymbols,
  SymbolFileParseFailed,
  DependencyNotInManifest,
  OfflineLibraryLoadFailed,
  LibraryLoadFailed,
  NativeExportNotFound,
  RecompileFailed,
  ReferenceSymbolMissing,
  ImportNotFound,
  CallbackEventNotFound,
  ReplacedFunctionMissing,
  HooksUnavailable,
  HookedFunctionMissing,
  FunctionNotHookable,
  ReplacementNotFound,
  PatchedByBaseXrt,
  ConflictsWithOtherMod,
  DuplicateExports,
  OfflineModHooked,
  DllMissingApiVersion,
  DllUnsupportedApiVersion,
  Count,
};

struct ModLoadErrorDetails
{
  std::string mod_id;
  ModLoadError error = ModLoadError::Good;
  std::string error_param;
};

std::string mod_load_error_to_string(ModLoadError error);
std::string code_mod_load_error_to_string(CodeModLoadError error);

// Error 5 carrying a code error and its details.
ModLoadErrorDetails wrap_code_error(const std::string& mod_id, CodeModLoadError error, const std::string& details);

// "Error loading mods:\n\n" and one line per error; display_name gives a mod's shown name when known.
std::string build_load_error_report(const std::vector<ModLoadErrorDetails>& errors,
                                    const std::function<std::optional<std::string>(const std::string&)>& display_name);

} // namespace xrt::mods

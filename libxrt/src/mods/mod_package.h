// Mod packages: the containers that read named files out of a zip archive or a folder, the manifest
// and per-mod records, and the results of opening a mod.
#pragma once

#include "V64Orevad/recompiler_context.h"
#include "common/zip/zip_reader.h"
#include "libxrt/src/mods/code_handle.h"
#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/version.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xrt::mods
{

enum class ModOpenError : std::int32_t
{
  Good = 0,
  DoesNotExist = 1,
  NotAFileOrFolder = 2,
  FileError = 3,
  InvalidZip = 4,
  NoManifest = 5,
  FailedToParseManifest = 6,
  InvalidManifestSchema = 7,
  IncorrectManifestFieldType = 8,
  MissingConfigSchemaField = 9,
  IncorrectConfigSchemaType = 10,
  InvalidConfigSchemaDefault = 11,
  InvalidVersionString = 12,
  InvalidMinimumXrtVersionString = 13,
  InvalidDependencyString = 14,
  MissingManifestField = 15,
  DuplicateMod = 16,
  WrongGame = 17,
  InvalidDisableOptionDependency = 18,
  InvalidHideOptionDependency = 19,
  DuplicateEnumStrings = 20,
};

std::string mod_open_error_to_string(ModOpenError error);

// Largest files read out of a package: a bigger one is reported as a file error.
constexpr std::uint64_t max_manifest_size = 1ull << 20;
constexpr std::uint64_t max_thumbnail_size = 8ull << 20;
constexpr std::uint64_t max_binary_size = 8ull << 20; // the game's RDRAM
constexpr std::uint64_t max_symbols_size = 16ull << 20;

enum class EntryStatus
{
  Read,
  Missing,  // also a name that would leave the package
  Failed,   // unreadable or damaged
  TooLarge, // larger than the caller allows
};

class ModFileHandle
{
public:
  virtual ~ModFileHandle() = default;
  // The whole named file into bytes (left empty unless the result is Read).
  virtual EntryStatus read_entry(const std::string& name, std::vector<std::uint8_t>& bytes, std::uint64_t max_size) = 0;
  virtual bool has_entry(const std::string& name) = 0;
};

class ZipModFileHandle final : public ModFileHandle
{
public:
  ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
  ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error);
  EntryStatus read_entry(const std::string& name, std::vector<std::uint8_t>& bytes, std::uint64_t max_size) override;
  bool has_entry(const std::string& name) override;

private:
  std::unique_ptr<vesk::zip::Archive> m_archive;
};

class LooseModFileHandle final : public ModFileHandle
{
public:
  LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);
  EntryStatus read_entry(const std::string& name, std::vector<std::uint8_t>& bytes, std::uint64_t max_size) override;
  bool has_entry(const std::string& name) override;

private:
  // The regular file that name denotes inside the folder, or nothing for a name that leaves it.
  std::optional<std::filesystem::path> entry_path(const std::string& name) const;

  std::filesystem::path m_root_path;
};

struct ModDependency
{
  std::string mod_id;
  Version version;
  bool optional = false;
};

struct NativeLibraryManifest
{
  std::string name; // a plain file name (is_plain_library_name)
  std::vector<std::string> exports;
};

// A native library's name must stay a file in the mod's folder: not empty, not "." or "..", and no
// separator, drive colon or control byte.
bool is_plain_library_name(std::string_view name);

struct ModManifest
{
  std::filesystem::path mod_root_path;
  std::vector<std::string> mod_game_ids;
  std::string mod_id;
  std::string display_name;
  std::string description;
  std::string short_description;
  std::vector<std::string> authors;
  std::vector<ModDependency> dependencies;
  std::unordered_map<std::string, std::size_t> dependencies_by_id;
  Version minimum_xrt_version;
  Version version;
  bool enabled_by_default = false;
  bool custom_gamemode = false;
  std::vector<NativeLibraryManifest> native_libraries;
  std::unique_ptr<ModFileHandle> file_handle;
};

struct ModEntry : ModManifest
{
  ModEntry(ModManifest&& manifest, config::Config&& config, std::vector<std::size_t>&& game_indices,
           std::vector<std::size_t>&& content_types, std::vector<std::uint8_t>&& thumbnail, bool runtime_toggleable);
  ModEntry(ModEntry&&) = default;
  ModEntry& operator=(ModEntry&&) = default;

  config::Config config;
  std::vector<std::uint32_t> section_load_addresses;
  V64Orevad::RecompilerContext recompiler_context;
  // Exported function name -> function index; event name -> index among the mod's events.
  std::unordered_map<std::string, std::size_t> exports_by_name;
  std::unordered_map<std::string, std::size_t> events_by_name;
  std::unordered_map<std::string, HostFunction> native_exports;
  std::vector<std::unique_ptr<LoadedLibrary>> native_library_handles;
  std::unique_ptr<ModCodeHandle> code_handle;

  // From the context: exported function names and event names (a repeated name keeps its first index).
  void populate_exports();
  void populate_events();
  std::size_t num_events() const { return recompiler_context.event_symbols.size(); }
  // The mod's own export of that name, else its native libraries' one.
  bool get_export_function(const std::string& name, HostFunction& function) const;
  bool get_global_event_index(const std::string& name, std::uint64_t& index) const;
  std::vector<std::size_t> content_types;
  std::vector<std::uint8_t> thumbnail;
  std::vector<std::size_t> game_indices;
  bool runtime_toggleable = true;
};

} // namespace xrt::mods

/*
 * Keeps the mod formats that can be opened, the registered games and deprecations, the opened mods
 * with their load order, and which mods are enabled. Registration calls come first.
 * scan_mod_folder then opens each folder entry and each embedded mod through open_mod, which
 * appends a ModEntry and its index to m_mod_order. m_order_positions is the inverse of m_mod_order
 * and is rebuilt after the order changes. enable_mod tracks explicitly enabled ids and the
 * required dependencies they pull in, runs content-type callbacks only while a game is active, and
 * queues saves for the save thread.
 */
#include "libxrt/src/mods/registry.h"

#include "common/platform.h"
#include "common/refusals.h"
#include "libxrt/src/mods/manifest.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace xrt::mods
{
namespace fs = std::filesystem;

namespace
{

// A version with every number -1 and no suffix marks a deprecation that covers every version.
bool is_every_version(const Version& version)
{
  return version.major == -1 && version.minor == -1 && version.patch == -1 && version.suffix.empty();
}

ModDetails details_of(const ModEntry& mod)
{
  return ModDetails{mod.mod_id,  mod.display_name, mod.description,        mod.short_description,  mod.version,
                    mod.authors, mod.dependencies, mod.runtime_toggleable, mod.enabled_by_default, mod.custom_gamemode};
}

// The last component of a path's text (after its last '\' or '/'), or the whole text.
std::string last_component(const fs::path& path)
{
  // Splits on both separators on every platform: "mods/foo.vxm" gives "foo.vxm", and "foo" gives
  // itself.
  const std::string text = vesk::platform::path_to_utf8(path);
  const std::size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

} // namespace

std::string get_deprecation_reason_text(DeprecationReason reason)
{
  // NotDeprecated and any value outside the enumerators fall through to the unknown text.
  switch (reason)
  {
  case DeprecationReason::IntegratedIntoGame:
    return "This mod has already been integrated into the game";
  case DeprecationReason::VersionHasIssues:
    return "This version of the mod is known to cause issues. Please update it";
  case DeprecationReason::ModHasIssues:
    return "This mod is known to cause issues. Please uninstall it";
  case DeprecationReason::NotDeprecated:
    break;
  }
  return "Reason is unknown";
}

void add_to_code_mods(ModRegistry& registry, ModEntry& mod)
{
  // Only mods of the current load, those in m_loaded_mods_by_id, are added, by their index.
  const auto it = registry.m_loaded_mods_by_id.find(mod.mod_id);
  if (it != registry.m_loaded_mods_by_id.end())
    registry.m_code_mods.push_back(it->second);
}

ModRegistry::ModRegistry(std::chrono::microseconds save_delay) : m_save_delay(save_delay)
{
  // Content type 0 marks code mods and, like the ROM patch type, cannot be toggled at runtime. The
  // .vxm container lists no types, so open_mod tests every type, and it requires a manifest.
  add_content_type({"mod_syms.bin", false, add_to_code_mods, {}, {}});
  m_rom_patch_content_type = add_content_type({"patch.bps", false, {}, {}, {}});
  add_container_type("vxm", {}, true);
  // The process id is recorded before the thread starts, so stop_save_thread can tell a forked
  // child from this process.
  m_save_thread_process = vesk::platform::process_id();
  m_save_thread = vesk::start_thread("Mods Save", [this] { save_thread_body(); });
}

ModRegistry::~ModRegistry()
{
  stop_save_thread();
}

void ModRegistry::set_paths(const fs::path& mods_config_path, const fs::path& mod_config_folder)
{
  // The save thread reads the mod list's path under the registry mutex.
  std::lock_guard lock(m_registry_mutex);
  m_mods_config_path = mods_config_path;
  m_mod_config_folder = mod_config_folder;
}

std::size_t ModRegistry::add_content_type(ModContentType type)
{
  m_content_types.push_back(std::move(type));
  // The returned index is the id that containers and ModEntry::content_types use.
  return m_content_types.size() - 1;
}

bool ModRegistry::add_container_type(const std::string& extension, const std::vector<std::size_t>& content_types,
                                     bool requires_manifest)
{
  for (const std::size_t id : content_types)
  {
    if (id >= m_content_types.size())
      return false;
  }
  // Extensions are given without the dot and stored with it, matching path().extension(): "vxm"
  // becomes ".vxm". An unknown type id, a dotted extension or an extension already registered
  // gives false.
  if (extension.find('.') != std::string::npos)
    return false;
  return m_container_types.try_emplace("." + extension, ModContainerType{content_types, requires_manifest}).second;
}

void ModRegistry::register_game(const std::string& mod_game_id)
{
  // Indices follow registration order from 0, and registering a game again keeps its first index.
  m_game_indices.try_emplace(mod_game_id, m_game_indices.size());
}

void ModRegistry::register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes)
{
  // The span does not own the bytes, so they must outlive the registry; the first registration of
  // an id wins.
  m_embedded_mods.try_emplace(mod_id, bytes);
}

void ModRegistry::register_mod_deprecation(const std::string& mod_id, DeprecationReason reason, const Version& version)
{
  // A later registration for the same id replaces the earlier one.
  m_deprecations[mod_id] = ModDeprecation{reason, version};
}

std::vector<ModOpenErrorDetails> ModRegistry::scan_mod_folder(const fs::path& folder)
{
  // Scanning starts with nothing opened, so mod indices restart at 0.
  close_mods();
  std::vector<ModOpenErrorDetails> errors;
  const auto open_entry = [&](const fs::path& path, const std::vector<std::size_t>& types, bool requires_manifest)
  {
    std::printf("Opening mod %s\n", vesk::platform::path_to_utf8(path.stem()).c_str());
    std::string details;
    const ModOpenError error = open_mod_from_path(path, details, types, requires_manifest);
    if (error != ModOpenError::Good)
      errors.push_back({path, error, details});
  };
  std::error_code ec;
  // If the folder cannot be opened, the loop is skipped and only embedded mods are opened. Entries
  // arrive in the directory's unspecified order, which fixes the mods' indices.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
  {
    const fs::path& path = it->path();
    std::error_code status_ec;
    const fs::file_status status = fs::status(path, status_ec);
    const std::string extension = vesk::platform::path_to_utf8(path.extension());
    const auto skip = [&]
    { std::printf("Skipping non-mod %s%s\n", vesk::platform::path_to_utf8(path.stem()).c_str(), extension.c_str()); };
    // fs::status follows symlinks. Files are matched to containers by exact extension text, and
    // folders are opened with every content type and need a manifest. Anything else, or a failed
    // status, is skipped.
    if (!status_ec && fs::is_regular_file(status))
    {
      const auto container = m_container_types.find(extension);
      if (container == m_container_types.end())
        skip();
      else
        open_entry(path, container->second.content_types, container->second.requires_manifest);
    }
    else if (!status_ec && fs::is_directory(status))
    {
      open_entry(path, {}, true);
    }
    else
    {
      skip();
    }
  }
  std::fflush(stdout);
  // Embedded mods open after the folder, in id order, and only when no folder mod already has that
  // id. A failure is reported with the id as its path.
  for (const auto& [id, bytes] : m_embedded_mods)
  {
    if (m_opened_mods_by_id.contains(id))
      continue;
    std::string details;
    const ModOpenError error = open_mod_from_memory(bytes, details, {}, true);
    if (error != ModOpenError::Good)
      errors.push_back({vesk::platform::path_from_utf8(id), error, details});
  }
  return errors;
}

ModOpenError ModRegistry::open_mod_from_path(const fs::path& path, std::string& error_param,
                                             const std::vector<std::size_t>& content_types, bool requires_manifest)
{
  ModManifest manifest;
  manifest.mod_root_path = path;
  error_param.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A failed status also reports DoesNotExist.
  if (ec || !fs::exists(status))
    return ModOpenError::DoesNotExist;
  ModOpenError error = ModOpenError::Good;
  // The handle constructors report failure through error, which is checked before the manifest is
  // read.
  if (fs::is_regular_file(status))
    manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
  else if (fs::is_directory(status))
    manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
  else
    return ModOpenError::NotAFileOrFolder;
  if (error != ModOpenError::Good)
    return error;
  return open_mod(manifest, error_param, content_types, requires_manifest);
}

ModOpenError ModRegistry::open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                               const std::vector<std::size_t>& content_types, bool requires_manifest)
{
  ModManifest manifest;
  ModOpenError error = ModOpenError::Good;
  manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, error);
  if (error != ModOpenError::Good)
    return error;
  return open_mod(manifest, error_param, content_types, requires_manifest);
}

ModOpenError ModRegistry::open_mod(ModManifest& manifest, std::string& error_param,
                                   const std::vector<std::size_t>& content_types, bool requires_manifest)
{
  config::Config mod_config;
  std::vector<std::uint8_t> bytes;
  // The manifest is read with a size cap. A failed or oversized read refuses the mod outright,
  // while any other unread status falls to the requires_manifest check.
  const EntryStatus manifest_status = manifest.file_handle->read_entry("mod.json", bytes, max_manifest_size);
  if (manifest_status == EntryStatus::Failed || manifest_status == EntryStatus::TooLarge)
    return ModOpenError::FileError;
  if (manifest_status == EntryStatus::Read)
  {
    if (const ModOpenError error = parse_manifest(manifest, bytes, error_param, &mod_config);
        error != ModOpenError::Good)
      return error;
  }
  else if (requires_manifest)
  {
    return ModOpenError::NoManifest;
  }
  else
  {
    // Without a manifest, everything except the root path and file handle is reset to defaults.
    const fs::path root = std::move(manifest.mod_root_path);
    std::unique_ptr<ModFileHandle> handle = std::move(manifest.file_handle);
    manifest = ModManifest{};
    manifest.mod_root_path = root;
    manifest.file_handle = std::move(handle);
    // A mod without a manifest claims every registered game.
    for (const auto& [id, index] : m_game_indices)
      manifest.mod_game_ids.push_back(id);
    // One component of a path in the mods folder: it cannot name a file outside mod_config.
    manifest.mod_id = vesk::platform::path_to_utf8(root.stem());
    manifest.display_name = manifest.mod_id;
    manifest.authors = {"Unknown"};
    manifest.minimum_xrt_version = Version{0, 0, 0, ""};
    manifest.version = Version{0, 0, 0, ""};
    // Being enabled by default, such a mod is enabled by load_mods_config unless mods.json lists
    // it.
    manifest.enabled_by_default = true;
  }

  // Ids are unique across opened mods; a second mod with an id is refused, with that id as the
  // detail.
  if (!m_opened_ids.insert(manifest.mod_id).second)
  {
    error_param = manifest.mod_id;
    return ModOpenError::DuplicateMod;
  }
  std::vector<std::size_t> game_indices;
  // Every listed game must be registered, and the first unknown one refuses the mod.
  for (const std::string& game_id : manifest.mod_game_ids)
  {
    const auto it = m_game_indices.find(game_id);
    if (it == m_game_indices.end())
    {
      error_param = game_id;
      return ModOpenError::WrongGame;
    }
    game_indices.push_back(it->second);
  }
  std::vector<std::size_t> held;
  bool toggleable = true;
  // A content type is held when its marker file is in the mod. The mod is runtime toggleable only
  // if every held type allows it, so holding mod_syms.bin makes it false and holding none leaves
  // it true.
  const auto test_type = [&](std::size_t id)
  {
    if (manifest.file_handle->has_entry(m_content_types[id].marker_file))
    {
      held.push_back(id);
      toggleable = toggleable && m_content_types[id].allows_runtime_toggle;
    }
  };
  // An empty list means every registered type is tested.
  if (content_types.empty())
  {
    for (std::size_t id = 0; id < m_content_types.size(); ++id)
      test_type(id);
  }
  else
  {
    for (const std::size_t id : content_types)
      test_type(id);
  }
  mod_config.set_id(manifest.mod_id);
  mod_config.set_mod_version(manifest.version.to_string());
  // The id and version are set on the config before the stored values for this id are read into
  // it.
  parse_mod_config_storage(manifest.mod_id, mod_config);

  // An unreadable thumbnail leaves it empty; an oversized one is refused like an oversized manifest.
  std::vector<std::uint8_t> thumbnail;
  EntryStatus thumbnail_status = manifest.file_handle->read_entry("thumb.dds", thumbnail, max_thumbnail_size);
  if (thumbnail_status == EntryStatus::Missing)
    thumbnail_status = manifest.file_handle->read_entry("thumb.png", thumbnail, max_thumbnail_size);
  if (thumbnail_status == EntryStatus::TooLarge)
    return ModOpenError::FileError;

  // The lock covers only publishing the entry; index is the new entry's position in m_opened_mods.
  std::lock_guard lock(m_registry_mutex);
  const std::size_t index = m_opened_mods.size();
  m_opened_mods_by_id.try_emplace(manifest.mod_id, index);
  // The path map is keyed by the last path component, such as "foo.vxm", and both maps keep the
  // first mod on a clash.
  m_opened_mods_by_path.try_emplace(last_component(manifest.mod_root_path), index);
  m_opened_mods.emplace_back(std::move(manifest), std::move(mod_config), std::move(game_indices), std::move(held),
                             std::move(thumbnail), toggleable);
  // m_order_positions is not extended here; until rebuild_order_positions runs,
  // get_mod_order_index gives SIZE_MAX for this mod.
  m_mod_order.push_back(index);
  return ModOpenError::Good;
}

void ModRegistry::close_mods()
{
  // Content types, containers, games, embedded mods and deprecations are kept; only state tied to
  // opened mods is cleared.
  std::lock_guard lock(m_registry_mutex);
  m_opened_mods.clear();
  m_opened_mods_by_id.clear();
  m_opened_mods_by_path.clear();
  m_mod_order.clear();
  m_order_positions.clear();
  m_opened_ids.clear();
  m_enabled_mods.clear();
  m_auto_enabled_mods.clear();
}

std::optional<std::size_t> ModRegistry::find_mod(const std::string& mod_id) const
{
  const auto it = m_opened_mods_by_id.find(mod_id);
  if (it == m_opened_mods_by_id.end())
    return std::nullopt;
  return it->second;
}

bool ModRegistry::selects(const std::string& game_id, const ModEntry& mod) const
{
  if (game_id.empty())
    return true;
  // A mod is selected when its game_indices contain the game's registered index.
  const auto game = m_game_indices.find(game_id);
  return game != m_game_indices.end() &&
         std::find(mod.game_indices.begin(), mod.game_indices.end(), game->second) != mod.game_indices.end();
}

void ModRegistry::run_content_callbacks(ModEntry& mod, bool enable)
{
  // Copied so a callback that changes mod.content_types does not disturb the loop; empty callbacks
  // are skipped.
  const std::vector<std::size_t> types = mod.content_types;
  for (const std::size_t id : types)
  {
    const auto& callback = enable ? m_content_types[id].on_enable : m_content_types[id].on_disable;
    if (callback)
      callback(*this, mod);
  }
}

void ModRegistry::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save)
{
  {
    // Everything below, callbacks included, runs under m_registry_mutex, so a callback must not
    // call a method that takes it.
    std::lock_guard lock(m_registry_mutex);
    const auto index = find_mod(mod_id);
    if (!index)
      return;
    ModEntry& mod = m_opened_mods[*index];
    // A game is active when m_active_game is set, and then only runtime-toggleable mods that
    // support that game can change. These refusals, like the deprecation check, apply to enabling
    // and disabling alike and queue no save.
    const bool loaded = m_active_game != SIZE_MAX;
    if (loaded && !mod.runtime_toggleable)
      return;
    if (loaded && std::find(mod.game_indices.begin(), mod.game_indices.end(), m_active_game) == mod.game_indices.end())
      return;
    if (is_mod_version_deprecated(mod_id, mod.version))
      return;
    // Walks the required (non-optional, non-deprecated) dependencies from start, adding them to into.
    const auto walk_requirements = [this](const std::string& start, std::unordered_set<std::string>& into,
                                          const std::function<void(ModEntry&)>& on_added)
    {
      // Depth-first over an explicit stack, with into doubling as the visited set so cycles end.
      // Required ids that are not opened are still added to into, but the walk stops at them and
      // no callback runs for them.
      std::vector<std::string> stack{start};
      while (!stack.empty())
      {
        const std::string id = stack.back();
        stack.pop_back();
        const auto found = find_mod(id);
        if (!found)
          continue;
        // Copied so callbacks run through on_added cannot disturb the loop.
        const std::vector<ModDependency> dependencies = m_opened_mods[*found].dependencies;
        for (const ModDependency& dependency : dependencies)
        {
          if (dependency.optional || into.contains(dependency.mod_id) ||
              is_mod_version_deprecated(dependency.mod_id, dependency.version))
            continue;
          into.insert(dependency.mod_id);
          stack.push_back(dependency.mod_id);
          if (on_added)
          {
            if (const auto added = find_mod(dependency.mod_id))
              on_added(m_opened_mods[*added]);
          }
        }
      }
    };
    if (enabled)
    {
      // Enabling a mod that is already enabled runs no callbacks and no walk. Newly required
      // dependencies join m_auto_enabled_mods, which only grows on this path.
      const bool inserted = m_enabled_mods.insert(mod_id).second;
      if (loaded && inserted)
        run_content_callbacks(mod, true);
      if (inserted)
      {
        std::function<void(ModEntry&)> on_added;
        if (loaded)
          on_added = [this](ModEntry& added) { run_content_callbacks(added, true); };
        walk_requirements(mod_id, m_auto_enabled_mods, on_added);
      }
    }
    else
    {
      const bool removed = m_enabled_mods.erase(mod_id) != 0;
      if (loaded && removed)
        run_content_callbacks(mod, false);
      if (removed)
      {
        // The auto-enabled set is recomputed from the mods still enabled. Example: if A and C both
        // require B, disabling A keeps B. If only A required B, B is dropped and, while a game is
        // active, gets on_disable.
        std::unordered_set<std::string> required;
        for (const std::string& id : m_enabled_mods)
          walk_requirements(id, required, {});
        if (loaded)
        {
          for (const std::string& id : m_auto_enabled_mods)
          {
            // Ids that are still required, or that are not opened, get no on_disable.
            const auto dropped = required.contains(id) ? std::nullopt : find_mod(id);
            if (dropped)
              run_content_callbacks(m_opened_mods[*dropped], false);
          }
        }
        m_auto_enabled_mods = std::move(required);
      }
    }
  }
  // Queued after the lock is released; a request that changed nothing still queues a save.
  if (trigger_save)
    send(ModConfigQueueSave{});
}

bool ModRegistry::is_mod_enabled(const std::string& mod_id) const
{
  return m_enabled_mods.contains(mod_id);
}

bool ModRegistry::is_mod_auto_enabled(const std::string& mod_id) const
{
  return m_auto_enabled_mods.contains(mod_id);
}

bool ModRegistry::is_mod_version_deprecated(const std::string& mod_id, const Version& version) const
{
  const auto it = m_deprecations.find(mod_id);
  if (it == m_deprecations.end() || it->second.reason == DeprecationReason::NotDeprecated)
    return false;
  if (is_every_version(it->second.up_to_version))
    return true;
  // Example with up_to_version 1.2.0: 1.2.0 and 1.1.9 are deprecated, and 1.2.1 is not.
  return compare_numbers(version, it->second.up_to_version) <= 0;
}

DeprecationReason ModRegistry::get_mod_deprecation_status(const std::string& mod_id) const
{
  const auto it = m_deprecations.find(mod_id);
  return it == m_deprecations.end() ? DeprecationReason::NotDeprecated : it->second.reason;
}

Version ModRegistry::get_mod_deprecation_version(const std::string& mod_id) const
{
  const auto it = m_deprecations.find(mod_id);
  return it == m_deprecations.end() ? Version{} : it->second.up_to_version;
}

std::string ModRegistry::get_mod_name(std::size_t index) const
{
  // index must be below num_opened_mods; it is not checked here.
  return m_opened_mods[index].display_name;
}

fs::path ModRegistry::get_mod_path(std::size_t index) const
{
  return m_opened_mods[index].mod_root_path;
}

DependencyState ModRegistry::check_dependency(std::size_t index, const std::string& dependency_id) const
{
  const ModEntry& mod = m_opened_mods[index];
  // The dependency must be declared by this mod and present in the current load, and
  // m_loaded_mods_by_id holds indices into m_opened_mods. A loaded version below the required one
  // is TooOld; an equal or newer one is Met.
  const auto declared = mod.dependencies_by_id.find(dependency_id);
  if (declared == mod.dependencies_by_id.end())
    return DependencyState::NotDeclared;
  const auto loaded = m_loaded_mods_by_id.find(dependency_id);
  if (loaded == m_loaded_mods_by_id.end())
    return DependencyState::NotLoaded;
  const Version& required = mod.dependencies[declared->second].version;
  return compare_numbers(m_opened_mods[loaded->second].version, required) < 0 ? DependencyState::TooOld
                                                                              : DependencyState::Met;
}

const config::ConfigSchema& ModRegistry::get_mod_config_schema(const std::string& mod_id) const
{
  const auto index = find_mod(mod_id);
  // Unknown ids get shared empty objects. References and pointers into m_opened_mods returned here
  // and below are invalidated when the vector grows or is cleared.
  return index ? m_opened_mods[*index].config.get_schema() : m_empty_config_schema;
}

config::Config* ModRegistry::get_mod_config(const std::string& mod_id)
{
  const auto index = find_mod(mod_id);
  return index ? &m_opened_mods[*index].config : nullptr;
}

const std::vector<std::uint8_t>& ModRegistry::get_mod_thumbnail(const std::string& mod_id) const
{
  const auto index = find_mod(mod_id);
  return index ? m_opened_mods[*index].thumbnail : m_empty_thumbnail;
}

std::string ModRegistry::get_mod_id_from_path(const fs::path& file_name) const
{
  // Matches the exact text stored by open_mod, such as "foo.vxm"; no match gives an empty id.
  const auto it = m_opened_mods_by_path.find(vesk::platform::path_to_utf8(file_name));
  return it == m_opened_mods_by_path.end() ? std::string() : m_opened_mods[it->second].mod_id;
}

fs::path ModRegistry::get_mod_path_by_id(const std::string& mod_id) const
{
  const auto index = find_mod(mod_id);
  return index ? m_opened_mods[*index].mod_root_path : fs::path();
}

std::size_t ModRegistry::get_mod_order_index(const std::string& mod_id) const
{
  const auto index = find_mod(mod_id);
  // An unknown id also gives SIZE_MAX.
  return index && *index < m_order_positions.size() ? m_order_positions[*index] : SIZE_MAX;
}

std::optional<ModDetails> ModRegistry::get_mod_details(const std::string& mod_id) const
{
  const auto index = find_mod(mod_id);
  if (!index)
    return std::nullopt;
  return details_of(m_opened_mods[*index]);
}

std::vector<ModDetails> ModRegistry::get_all_mod_details(const std::string& game_id) const
{
  std::vector<ModDetails> result;
  // Load order, filtered by game.
  for (const std::size_t index : m_mod_order)
  {
    if (selects(game_id, m_opened_mods[index]))
      result.push_back(details_of(m_opened_mods[index]));
  }
  return result;
}

std::size_t ModRegistry::count_game_mode_mods(const std::string& game_id, bool include_disabled) const
{
  std::size_t count = 0;
  for (const ModEntry& mod : m_opened_mods)
  {
    // Counts custom game mode mods that the game selects and that are enabled explicitly or as a
    // dependency, or all of them with include_disabled.
    if (selects(game_id, mod) && mod.custom_gamemode &&
        (include_disabled || m_enabled_mods.contains(mod.mod_id) || m_auto_enabled_mods.contains(mod.mod_id)))
      ++count;
  }
  return count;
}

void ModRegistry::rebuild_order_positions()
{
  // Mods missing from m_mod_order keep SIZE_MAX. Example: order [2, 0, 1] gives positions [1, 2,
  // 0].
  m_order_positions.assign(m_opened_mods.size(), SIZE_MAX);
  for (std::size_t position = 0; position < m_mod_order.size(); ++position)
    m_order_positions[m_mod_order[position]] = position;
}

void ModRegistry::set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index)
{
  {
    std::lock_guard lock(m_registry_mutex);
    const auto found = find_mod(mod_id);
    if (!found)
      return;
    // The mod is removed first, then index counts only mods the game selects. Example: order A, B,
    // C, D with B unselected, moving D to 1: after removal the count reaches 1 at C, giving A, B,
    // D, C. An index past the selected mods appends the mod.
    m_mod_order.erase(std::find(m_mod_order.begin(), m_mod_order.end(), *found));
    std::size_t counted = 0;
    auto position = m_mod_order.end();
    for (auto it = m_mod_order.begin(); it != m_mod_order.end(); ++it)
    {
      if (!selects(game_id, m_opened_mods[*it]))
        continue;
      if (counted == index)
      {
        position = it;
        break;
      }
      ++counted;
    }
    m_mod_order.insert(position, *found);
    rebuild_order_positions();
    // Only the moved mod's content types get on_reorder, still under the lock.
    for (const std::size_t id : m_opened_mods[*found].content_types)
    {
      if (m_content_types[id].on_reorder)
        m_content_types[id].on_reorder(*this);
    }
  }
  send(ModConfigQueueSave{});
}

ModLoadError ModRegistry::check_game_and_runtime(ModEntry& mod, std::string& detail)
{
  // Cleared on every attempt, before any refusal.
  mod.section_load_addresses.clear();
  if (compare_numbers(config::storage_environment().runtime_version, mod.minimum_xrt_version) < 0)
  {
    detail = mod.minimum_xrt_version.to_string();
    return ModLoadError::RuntimeTooOld;
  }
  // For a code mod this runs add_to_code_mods, adding it to m_code_mods.
  run_content_callbacks(mod, true);
  return ModLoadError::Good;
}

} // namespace xrt::mods

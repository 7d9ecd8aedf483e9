// Loading the enabled mods of a game: ROM patch, dependencies, code placement, code handles and linking;
// unloading what a load registered.
#include "common/platform.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/include/xrt/pi.h"
#include "libxrt/include/xrt/runtime_config.h"
#include "libxrt/src/mod_loading_private.h"
#include "libxrt/src/mods/bps.h"
#include "libxrt/src/mods/hooks.h"
#include "libxrt/src/mods/mods.h"
#include "libxrt/src/mods/registry.h"
#include "ultraos/status.h"

#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace xrt::mods
{

namespace
{

// Offline mods are recognised only by this suffix on the mod file's name.
constexpr const char* offline_suffix = ".offline.vxm";

bool is_offline_mod(const std::filesystem::path& root)
{
  const std::string name = vesk::platform::path_to_utf8(root.filename());
  // For example, "a.offline.vxm" matches, while "offline.vxm" is one character shorter than the
  // suffix and does not.
  return name.size() >= std::strlen(offline_suffix) &&
         name.compare(name.size() - std::strlen(offline_suffix), std::string::npos, offline_suffix) == 0;
}

std::string version_text(const Version& version)
{
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

// Compares major, then minor, then patch, and the first part that differs decides. For example,
// 1.2.9 against 1.3.0 counts as below because 2 < 3, and the patch numbers are never compared.
bool version_below(const Version& loaded, const Version& required)
{
  if (loaded.major != required.major)
    return loaded.major < required.major;
  if (loaded.minor != required.minor)
    return loaded.minor < required.minor;
  return loaded.patch < required.patch;
}

} // namespace

std::string function_detail(std::uint32_t section_rom, std::uint32_t address)
{
  return fmt::format("section: 0x{:x} func: 0x{:08x}", section_rom, address);
}

// Every code handle gets the same runtime entry points; only the base event differs from mod to
// mod.
CodeHandleInputs runtime_code_inputs(std::uint32_t base_event)
{
  CodeHandleInputs inputs;
  inputs.base_event_index = base_event;
  inputs.xrt_trigger_event = xrt_trigger_event;
  inputs.get_function = get_function;
  inputs.cop0_status_write = cop0_status_write;
  inputs.cop0_status_read = cop0_status_read;
  inputs.switch_error = switch_error;
  inputs.do_break = do_break;
  // The game's own section address table, read as signed 32-bit values.
  inputs.reference_section_addresses = reinterpret_cast<std::int32_t*>(overlays::section_addresses);
  return inputs;
}

// Target of the stub made for an import from an unloaded optional dependency. packed carries the
// mod index in its low 32 bits and the import index in its high 32 bits, as register_mod_hooks
// builds it. For example, mod 3 with import 5 gives 0x0000000500000003.
void unmet_dependency_handler(std::uint8_t*, xrt_context*, std::uint64_t packed)
{
  const std::size_t mod_index = static_cast<std::uint32_t>(packed);
  const std::size_t import_index = static_cast<std::size_t>(packed >> 32);
  const auto [dependency, function] = get_mod_import(mod_index, import_index);
  const std::string message =
      fmt::format("Fatal error in mod \"{}\": Called function \"{}\" in unmet optional dependency \"{}\".\n",
                  get_mod_name(mod_index), function, dependency);
  ultraos::show_error_message(message.c_str());
  ultraos::fatal_exit(__FILE__, __LINE__, "unmet_dependency_handler", 1);
}

std::pair<std::string, std::string> ModRegistry::get_unmet_import_info(std::size_t index,
                                                                       std::size_t import_index) const
{
  const V64Orevad::RecompilerContext& context = m_opened_mods[index].recompiler_context;
  const V64Orevad::ImportSymbol& import = context.imports[import_index];
  // Turns the import's dependency index into the dependency's name and pairs it with the imported
  // symbol's name.
  return {context.dependencies[import.dependency_index], import.name};
}

xrt_func* ModRegistry::make_jump_stub(const void* target, std::uint64_t value)
{
  V64Orevad::JumpStub stub = V64Orevad::create_jump_stub(target, value);
  // Only stubs that have an entry are recorded, so unload_mods frees exactly the ones that were
  // created. A null entry is returned to the caller, which then sees no function.
  if (stub.entry)
    m_jump_stubs.push_back(stub);
  return stub.entry;
}

std::vector<std::pair<ModLoadError, std::string>> ModRegistry::check_dependencies(ModEntry& mod)
{
  std::vector<std::pair<ModLoadError, std::string>> errors;
  // Any dependency, even an optional one, stops this mod from being toggled at runtime.
  if (!mod.dependencies.empty())
    mod.runtime_toggleable = false;
  for (const ModDependency& dependency : mod.dependencies)
  {
    // Optional dependencies are neither checked nor locked.
    if (dependency.optional)
      continue;
    // m_loaded_mods_by_id holds only this load's active mods, so a dependency that is installed
    // but not enabled counts as missing.
    const auto it = m_loaded_mods_by_id.find(dependency.mod_id);
    if (it == m_loaded_mods_by_id.end())
    {
      errors.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
      continue;
    }
    ModEntry& loaded = m_opened_mods[it->second];
    // A lower version is an error, but the loaded mod is still locked below.
    if (version_below(loaded.version, dependency.version))
      errors.emplace_back(ModLoadError::WrongDependencyVersion,
                          fmt::format("requires mod \"{}\" {}, got {}", dependency.mod_id,
                                      version_text(dependency.version), version_text(loaded.version)));
    // A required dependency that is present can no longer be toggled at runtime either.
    loaded.runtime_toggleable = false;
  }
  return errors;
}

CodeModLoadError ModRegistry::load_mod_code(ModEntry& mod, std::uint32_t base_event, std::string& details)
{
  const V64Orevad::RecompilerContext& context = mod.recompiler_context;
  // The hook maps describe only the mod being loaded and are handed to the live generator below.
  m_entry_hooks.clear();
  m_return_hooks.clear();
  for (const V64Orevad::FunctionReplacement& replacement : context.replacements)
  {
    // Checks both the entry slot and the return slot of each replaced function. Where a slot
    // exists, its calls are compiled into the replacement, keyed by the replacement's function
    // index. The slot is also marked so that load_mods does not regenerate that game function.
    // m_replaced_slots must already be sized to the slot count, which load_mods does beforehand.
    for (const bool at_return : {false, true})
    {
      const auto slot =
          m_hook_slots_by_point.find({replacement.original_section_vrom, replacement.original_vram, at_return});
      if (slot == m_hook_slots_by_point.end())
        continue;
      (at_return ? m_return_hooks : m_entry_hooks)[replacement.function_index] = slot->second;
      m_replaced_slots[slot->second] = true;
    }
  }

  const CodeHandleInputs inputs = runtime_code_inputs(base_event);

  if (is_offline_mod(mod.mod_root_path))
  {
    // Offline code is built ahead of time and cannot take hook calls, so any matching hook slot is
    // an error.
    if (!m_entry_hooks.empty() || !m_return_hooks.empty())
      return CodeModLoadError::OfflineModHooked;
    // Only the last extension is replaced, so "a.offline.vxm" becomes "a.offline." followed by the
    // platform library extension.
    const std::filesystem::path library_path =
        std::filesystem::path(mod.mod_root_path).replace_extension(vesk::platform::library_extension());
    mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, inputs);
    if (!mod.code_handle->is_ready())
    {
      mod.code_handle.reset();
      details = vesk::platform::path_to_utf8(library_path);
      return CodeModLoadError::OfflineLibraryLoadFailed;
    }
    std::string version_detail;
    const CodeModLoadError version_error = validate_api_version(mod.code_handle->api_version(), version_detail);
    if (version_error != CodeModLoadError::Good)
    {
      details = vesk::platform::path_to_utf8(library_path.filename());
      // The detail is the library's file name, with the reported version appended after a colon
      // when there is one.
      if (!version_detail.empty())
        details += ":" + version_detail;
      return version_error;
    }
  }
  else
  {
    // An empty section index map with regenerated false gives the handle its own section address
    // table.
    mod.code_handle = std::make_unique<LiveRecompilerCodeHandle>(context, inputs, m_entry_hooks, m_return_hooks,
                                                                 std::vector<std::uint16_t>{}, false);
    if (!mod.code_handle->is_ready())
    {
      mod.code_handle.reset();
      return CodeModLoadError::RecompileFailed;
    }
  }

  // Native libraries load after the code handle exists, and each one adds to mod.native_exports.
  for (const NativeLibraryManifest& library : mod.native_libraries)
  {
    if (const CodeModLoadError error = load_native_libraries(mod, library, details); error != CodeModLoadError::Good)
      return error;
  }
  for (std::size_t i = 0; i < context.functions.size(); ++i)
  {
    const V64Orevad::Function& function = context.functions[i];
    if (function.section_index >= context.sections.size())
      return CodeModLoadError::SymbolFileParseFailed;
    // Rebases the function from its section's link address to where the section was placed in RAM.
    // For example, a section with vram 0x80400000 placed at 0x80800000 puts a function with vram
    // 0x80400120 at 0x80800120.
    const std::uint32_t address = function.vram + mod.section_load_addresses[function.section_index] -
                                  context.sections[function.section_index].vram;
    // Calls to that game address then go to the mod's compiled function.
    overlays::register_function_override(address, mod.code_handle->function_at(i).function);
  }
  return CodeModLoadError::Good;
}

CodeModLoadError ModRegistry::register_mod_hooks(ModEntry& mod, std::size_t index,
                                                 const ReplacedFunctionTable& replaced_by_game, std::string& details)
{
  V64Orevad::RecompilerContext& context = mod.recompiler_context;
  ModCodeHandle& handle = *mod.code_handle;
  // Reference symbols are resolved first, so every reference jump has a target before any import
  // is bound.
  if (const CodeModLoadError error = handle.resolve_reference_symbols(context, details);
      error != CodeModLoadError::Good)
    return error;

  for (std::size_t j = 0; j < context.imports.size(); ++j)
  {
    const V64Orevad::ImportSymbol& import = context.imports[j];
    const std::string& dependency = context.dependencies[import.dependency_index];
    HostFunction target;
    bool found = false;
    // "*" names the game. A base export is used if one exists; otherwise an extended export is
    // reached through a stub that carries the importing mod's index.
    if (dependency == "*")
    {
      target.function = overlays::get_base_export(import.name);
      if (!target.has_function())
      {
        // An extended export learns which mod calls it from its stub.
        if (overlays::ExtendedExportFunc* extended = overlays::get_extended_export(import.name))
          target.function = make_jump_stub(reinterpret_cast<const void*>(extended), index);
      }
      found = target.has_function();
    }
    else if (dependency == ".")
      found = mod.get_export_function(import.name, target);
    else if (const auto loaded = m_loaded_mods_by_id.find(dependency); loaded != m_loaded_mods_by_id.end())
      found = m_opened_mods[loaded->second].get_export_function(import.name, target);
    else if (!mod.dependencies_by_id.contains(dependency))
    {
      // The dependency is neither loaded nor declared by this mod. Imports from "." come from the
      // mod's own exports, and imports naming a loaded mod's id come from that mod's exports.
      details = "Failed to find import dependency while loading code: " + dependency;
      return CodeModLoadError::InternalError;
    }
    else
    {
      // An optional dependency that is not loaded: calls end the process with a message.
      target.function = make_jump_stub(reinterpret_cast<const void*>(&unmet_dependency_handler),
                                       (static_cast<std::uint64_t>(j) << 32) | index);
      // A failed stub allocation leaves no function and ends as ImportNotFound.
      found = target.has_function();
    }
    if (!found)
    {
      // A missing import is reported as "dependency:name".
      details = dependency + ":" + import.name;
      return CodeModLoadError::ImportNotFound;
    }
    handle.bind_import(j, target);
  }

  for (const V64Orevad::Callback& callback : context.callbacks)
  {
    const V64Orevad::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
    const std::string& dependency = context.dependencies[event.dependency_index];
    // -1 stays when no event of that name is found; a negative index from either lookup counts as
    // not found.
    std::int64_t event_index = -1;
    if (dependency == "*")
      event_index = overlays::get_base_event_index(event.event_name);
    else
    {
      const ModEntry* owner = nullptr;
      if (dependency == ".")
        owner = &mod;
      else if (const auto loaded = m_loaded_mods_by_id.find(dependency); loaded != m_loaded_mods_by_id.end())
        owner = &m_opened_mods[loaded->second];
      else
      {
        const auto declared = mod.dependencies_by_id.find(dependency);
        // A callback on a declared optional dependency that is not loaded is skipped. Any other
        // unknown dependency is an internal error.
        if (declared != mod.dependencies_by_id.end() && mod.dependencies[declared->second].optional)
          continue;
        details = "Failed to find callback dependency while loading code: " + dependency;
        return CodeModLoadError::InternalError;
      }
      std::uint64_t global = 0;
      if (owner->get_global_event_index(event.event_name, global))
        event_index = static_cast<std::int64_t>(global);
    }
    if (event_index < 0)
    {
      details = dependency + ":" + event.event_name;
      return CodeModLoadError::CallbackEventNotFound;
    }
    // Registered with the mod's index, which sort_event_callbacks later uses to order callbacks by
    // mod.
    add_event_callback(static_cast<std::size_t>(event_index), index,
                       handle.function_at(callback.function_index).function);
  }

  for (const V64Orevad::FunctionHook& hook : context.hooks)
  {
    // Bit 0 of hook.flags selects the return slot instead of the entry slot.
    const auto slot =
        m_hook_slots_by_point.find({hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0});
    if (slot == m_hook_slots_by_point.end())
    {
      details = "Failed to register hook";
      return CodeModLoadError::InternalError;
    }
    add_hook_callback(slot->second, index, handle.function_at(hook.function_index).function);
  }

  // Section addresses go into the handle only now; the code created earlier reads them at run
  // time.
  for (std::size_t i = 0; i < mod.section_load_addresses.size(); ++i)
    handle.store_section_address(i, static_cast<std::int32_t>(mod.section_load_addresses[i]));

  for (const V64Orevad::FunctionReplacement& replacement : context.replacements)
  {
    // Looks up the host function compiled for the game function at that section and address.
    xrt_func* target = overlays::get_func_by_section_rom(replacement.original_section_vrom, replacement.original_vram);
    if (!target)
    {
      details = function_detail(replacement.original_section_vrom, replacement.original_vram);
      return CodeModLoadError::ReplacedFunctionMissing;
    }
    // With bit 0 of replacement.flags set, a mod may replace a function the game build already
    // replaces; without that bit, doing so is an error.
    if ((replacement.flags & 1) == 0 && replaced_by_game.contains(target))
    {
      details = function_detail(replacement.original_section_vrom, replacement.original_vram);
      return CodeModLoadError::PatchedByBaseXrt;
    }
    // Each game function can have only one replacing mod. A second replacement fails and names the
    // mod that already holds it.
    if (const auto patched = m_patched_functions.find(target); patched != m_patched_functions.end())
    {
      details = patched->second.mod_id;
      return CodeModLoadError::ConflictsWithOtherMod;
    }
    PatchedFunction& patched = m_patched_functions[target];
    // The original entry bytes are saved before the jump is written, so unload_mods can put them
    // back.
    std::memcpy(patched.saved.data(), reinterpret_cast<const void*>(target), patched_entry_size);
    patched.mod_id = mod.mod_id;
    patch_function_entry(reinterpret_cast<void*>(target), handle.function_at(replacement.function_index));
  }
  return CodeModLoadError::Good;
}

std::vector<ModLoadErrorDetails> ModRegistry::load_mods(const GameRegistration& game, const std::string& game_mode_id,
                                                        std::uint8_t* rdram, std::int32_t load_address,
                                                        std::uint32_t& ram_used)
{
  ram_used = 0;
  m_num_events = overlays::get_base_event_count();
  m_code_mods.clear();

  std::vector<std::uint8_t> decompressed;
  std::span<const std::uint8_t> rom_view = get_rom();
  // With compressed code, the ROM view becomes the decompressed image. It becomes an empty image
  // when the game gives no decompressor, and load_mod_symbols is then told the ROM is unavailable.
  if (game.has_compressed_code)
  {
    if (game.decompress_rom)
      decompressed = game.decompress_rom(get_rom());
    rom_view = decompressed;
  }
  const ReplacedFunctionTable replaced_by_game = overlays::build_replaced_function_table();

  const auto game_it = m_game_indices.find(game.mod_game_id);
  if (game_it == m_game_indices.end())
    return {{game.mod_game_id, ModLoadError::InvalidGame, ""}};
  const std::size_t game_index = game_it->second;
  // A game is active or functions are patched only after an earlier successful load.
  if (m_active_game != SIZE_MAX || !m_patched_functions.empty())
  {
    // A second load: the mods of the first stay, and so does the RAM they took.
    std::printf("Mods already loaded!\n");
    ram_used = m_loaded_ram_used;
    return {};
  }

  std::vector<ModLoadErrorDetails> errors;
  // Every failure from here on unregisters what was set up and returns the collected errors.
  const auto fail = [&]
  {
    unload_mods();
    return errors;
  };

  std::vector<std::size_t> active;
  // A mod is active when it lists this game, is enabled or auto-enabled, and is not a custom game
  // mode other than game_mode_id.
  for (std::size_t i = 0; i < m_opened_mods.size(); ++i)
  {
    ModEntry& mod = m_opened_mods[i];
    if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) == mod.game_indices.end())
      continue;
    if (!m_enabled_mods.contains(mod.mod_id) && !m_auto_enabled_mods.contains(mod.mod_id))
      continue;
    if (mod.custom_gamemode && mod.mod_id != game_mode_id)
      continue;
    active.push_back(i);
    // Entered before the checks finish, so that later steps can find dependencies by id.
    m_loaded_mods_by_id.emplace(mod.mod_id, i);
    std::printf("Loading mod %s\n", mod.mod_id.c_str());
    std::string detail;
    if (const ModLoadError error = check_game_and_runtime(mod, detail); error != ModLoadError::Good)
      errors.push_back({mod.mod_id, error, detail});
  }
  if (!errors.empty())
    return fail();

  const ModEntry* patch_mod = nullptr;
  // At most one active mod may patch the ROM; each further one gets a conflict error naming the
  // first.
  for (const std::size_t i : active)
  {
    const ModEntry& mod = m_opened_mods[i];
    if (std::find(mod.content_types.begin(), mod.content_types.end(), m_rom_patch_content_type) ==
        mod.content_types.end())
      continue;
    if (patch_mod)
      errors.push_back({mod.mod_id, ModLoadError::RomPatchConflict, "conflicts with " + patch_mod->display_name});
    else
      patch_mod = &mod;
  }
  if (!errors.empty())
    return fail();
  if (patch_mod)
  {
    std::vector<std::uint8_t> patch;
    // Reading stops at max_patched_rom_size bytes.
    if (patch_mod->file_handle->read_entry("patch.bps", patch, max_patched_rom_size) != EntryStatus::Read)
      return {{patch_mod->mod_id, ModLoadError::InvalidRomPatch, "Internal error"}};
    std::vector<std::uint8_t> patched;
    if (apply_bps_patch(get_rom(), patch, patched) != BpsResult::Applied)
      return {{patch_mod->mod_id, ModLoadError::InvalidRomPatch, ""}};
    // When rom_view still points at the stored ROM, a copy is taken first, because
    // set_rom_contents replaces that storage. With compressed code, the view already points at
    // separate decompressed bytes.
    if (rom_view.data() == get_rom().data())
    {
      // Hooks read the game code from before the patch.
      decompressed.assign(rom_view.begin(), rom_view.end());
      rom_view = decompressed;
    }
    set_rom_contents(std::move(patched));
  }

  for (const std::size_t i : active)
  {
    for (const auto& [error, detail] : check_dependencies(m_opened_mods[i]))
      errors.push_back({m_opened_mods[i].mod_id, error, detail});
  }
  if (!errors.empty())
    return fail();

  // Each code mod's base event is the event count when its turn comes, and its RAM starts where
  // the previous mod's RAM ended. For example, load_address 0x80800000 and a first mod needing
  // 0x2000 bytes place the second mod at 0x80802000. A mod whose symbols fail adds no RAM.
  std::vector<std::uint32_t> base_events(m_opened_mods.size());
  std::uint32_t cursor = static_cast<std::uint32_t>(load_address);
  for (const std::size_t i : m_code_mods)
  {
    ModEntry& mod = m_opened_mods[i];
    base_events[i] = static_cast<std::uint32_t>(m_num_events);
    std::uint32_t mod_ram = 0;
    const CodeModLoadError error =
        load_mod_symbols(rdram, overlays::get_sections_by_rom(), mod, cursor, !rom_view.empty(), mod_ram);
    if (error != CodeModLoadError::Good)
      errors.push_back(wrap_code_error(mod.mod_id, error, ""));
    else
    {
      ram_used += mod_ram;
      cursor += mod_ram;
    }
  }
  if (!errors.empty())
    return fail();

  // The event and hook slot tables are sized only after every mod's symbols have been read.
  reset_events(m_num_events);
  reset_hook_slots(m_hook_slots_by_point.size());
  m_replaced_slots.assign(m_hook_slots_by_point.size(), false);

  // All code handles are made before any linking, because imports from another mod read that mod's
  // code handle through get_export_function.
  for (const std::size_t i : m_code_mods)
  {
    std::string details;
    if (const CodeModLoadError error = load_mod_code(m_opened_mods[i], base_events[i], details);
        error != CodeModLoadError::Good)
      errors.push_back(wrap_code_error(m_opened_mods[i].mod_id, error, details));
  }
  if (!errors.empty())
    return fail();
  for (const std::size_t i : m_code_mods)
  {
    std::string details;
    if (const CodeModLoadError error = register_mod_hooks(m_opened_mods[i], i, replaced_by_game, details);
        error != CodeModLoadError::Good)
      errors.push_back(wrap_code_error(m_opened_mods[i].mod_id, error, details));
  }
  if (!errors.empty())
    return fail();

  std::vector<HookedFunction> hooked;
  // Every slot is told whether it is a return hook. Slots that no replacement claimed need their
  // game function rebuilt to call hooks, using the ROM as it was before any patch.
  for (const auto& [point, slot] : m_hook_slots_by_point)
  {
    set_hook_slot_is_return(slot, point.at_return);
    if (!m_replaced_slots[slot])
      hooked.push_back({point.section_rom, point.function_address, point.at_return, slot});
  }
  if (!hooked.empty())
  {
    errors = regenerate_hooked_functions(std::move(hooked), rom_view, replaced_by_game);
    if (!errors.empty())
      return fail();
  }

  // Callbacks run in the order that order_position gives each mod index, not in registration
  // order.
  const auto position = [this](std::size_t index) { return order_position(index); };
  sort_event_callbacks(position);
  sort_hook_callbacks(position);
  // These are set only on success, so the already-loaded check above sees only completed loads.
  m_active_game = game_index;
  m_loaded_ram_used = ram_used;
  return {};
}

void ModRegistry::unload_mods()
{
  // Puts back the game function entries that replacements overwrote.
  for (const auto& [function, patched] : m_patched_functions)
    restore_function_entry(reinterpret_cast<void*>(function), patched.saved);
  m_patched_functions.clear();
  // Regenerated game functions call hook slots that end here; their code stays until the next load
  // regenerates.
  for (const auto& [function, saved] : m_regenerated_entries)
    restore_function_entry(reinterpret_cast<void*>(function), saved);
  m_regenerated_entries.clear();
  m_loaded_mods_by_id.clear();
  m_hook_slots_by_point.clear();
  m_replaced_slots.clear();
  for (V64Orevad::JumpStub& stub : m_jump_stubs)
    V64Orevad::free_jump_stub(stub);
  m_jump_stubs.clear();
  clear_events();
  clear_hook_slots();
  // Leaves the registry as it was before a load: base events only, no active game and no RAM used.
  m_num_events = overlays::get_base_event_count();
  m_active_game = SIZE_MAX;
  m_loaded_ram_used = 0;
}

} // namespace xrt::mods

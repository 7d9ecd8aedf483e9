/*
 * Loads a mod's native libraries, looks up its exports and events, and writes or restores jumps at
 * the start of host functions. load_mod_dll opens a library and reads its xrt_api_version symbol,
 * and validate_api_version judges that value. load_native_libraries ties these together for one
 * manifest entry and adds the named symbols to mod.native_exports. patch_function_entry and
 * restore_function_entry both go through one helper that lifts write protection around the copy.
 * The ModEntry lookups need code_handle set, because exports and events are offsets into that
 * handle's code.
 */
#include "libxrt/src/mods/code_handle.h"

#include "common/platform.h"
#include "common/regular_files.h"
#include "libxrt/src/mods/mod_package.h"

#include <cstring>

namespace xrt::mods
{

LoadedLibrary::~LoadedLibrary()
{
  vesk::platform::free_library(handle);
}

std::unique_ptr<LoadedLibrary> load_mod_dll(const std::filesystem::path& path)
{
  // The library object is returned even when loading fails; callers test its handle.
  auto library = std::make_unique<LoadedLibrary>();
  // The loader's open would wait on a FIFO for ever.
  if (vesk::check_regular_file(path) == vesk::FileCheck::NotRegular)
    return library;
  std::string error;
  std::error_code ec;
  // If the absolute path cannot be formed, the path as given is used instead.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  library->handle = vesk::platform::load_library(ec ? path : absolute, error);
  if (library->handle)
  {
    // Without that symbol, api_version keeps its initial value.
    if (const void* version = vesk::platform::get_symbol(library->handle, "xrt_api_version"))
      std::memcpy(&library->api_version, version, sizeof(library->api_version));
  }
  return library;
}

CodeModLoadError validate_api_version(std::uint32_t api_version, std::string& detail)
{
  if (api_version == supported_api_version)
    return CodeModLoadError::Good;
  if (api_version == missing_api_version)
    return CodeModLoadError::DllMissingApiVersion;
  detail = std::to_string(api_version);
  return CodeModLoadError::DllUnsupportedApiVersion;
}

CodeModLoadError load_native_libraries(ModEntry& mod, const NativeLibraryManifest& library, std::string& error_param)
{
  // A mod's first library starts from an empty export map and later libraries add to it, so a name
  // exported twice across one mod's libraries is caught as a duplicate.
  if (mod.native_library_handles.empty())
    mod.native_exports.clear();
  if (!is_plain_library_name(library.name))
  {
    error_param = library.name;
    return CodeModLoadError::LibraryLoadFailed;
  }
  const std::string file_name = library.name + "." + vesk::platform::library_extension();
  // For example, the name "foo" loads "foo." plus the platform library extension from the folder
  // that holds the mod file.
  const std::filesystem::path path = mod.mod_root_path.parent_path() / vesk::platform::path_from_utf8(file_name);
  // The library is stored in the mod even when loading it fails.
  mod.native_library_handles.push_back(load_mod_dll(path));
  const LoadedLibrary& loaded = *mod.native_library_handles.back();
  if (!loaded.handle)
  {
    error_param = file_name;
    return CodeModLoadError::LibraryLoadFailed;
  }
  std::string detail;
  if (const CodeModLoadError error = validate_api_version(loaded.api_version, detail); error != CodeModLoadError::Good)
  {
    error_param = detail.empty() ? file_name : file_name + ":" + detail;
    return error;
  }
  for (const std::string& name : library.exports)
  {
    if (mod.native_exports.contains(name))
    {
      error_param = name;
      return CodeModLoadError::DuplicateExports;
    }
    auto* function = reinterpret_cast<xrt_func*>(vesk::platform::get_symbol(loaded.handle, name.c_str()));
    if (!function)
    {
      error_param = library.name + ":" + name;
      return CodeModLoadError::NativeExportNotFound;
    }
    mod.native_exports.emplace(name, HostFunction{function});
  }
  return CodeModLoadError::Good;
}

namespace
{

// Overwrites the first bytes of a function's code, opening its pages for writing and closing them again.
void write_function_entry(void* entry, const std::uint8_t* bytes, std::size_t size)
{
  // The protection changes cover patched_entry_size bytes, whatever size is actually copied.
  vesk::platform::make_code_writable(entry, patched_entry_size);
  std::memcpy(entry, bytes, size);
  vesk::platform::make_code_executable(entry, patched_entry_size);
}

} // namespace

void patch_function_entry(void* entry, HostFunction target)
{
  // mov rax, imm64; jmp rax
  std::uint8_t jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  const auto address = reinterpret_cast<std::uint64_t>(target.function);
  // Bytes 2 to 9 hold the address in little-endian order. For example, 0x1122334455667788 puts
  // 0x88 at byte 2 and 0x11 at byte 9.
  for (int i = 0; i < 8; ++i)
    jump[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  write_function_entry(entry, jump, sizeof(jump));
}

void restore_function_entry(void* entry, std::span<const std::uint8_t, patched_entry_size> saved)
{
  write_function_entry(entry, saved.data(), patched_entry_size);
}

void ModEntry::populate_exports()
{
  for (const std::size_t index : recompiler_context.exports)
    exports_by_name.emplace(recompiler_context.functions[index].name, index);
}

void ModEntry::populate_events()
{
  for (std::size_t i = 0; i < recompiler_context.event_symbols.size(); ++i)
    events_by_name.emplace(recompiler_context.event_symbols[i].name, i);
}

bool ModEntry::get_export_function(const std::string& name, HostFunction& function) const
{
  // The mod's own recompiled exports take priority over a native export with the same name.
  if (const auto own = exports_by_name.find(name); own != exports_by_name.end())
  {
    function = code_handle->function_at(own->second);
    return true;
  }
  if (const auto native = native_exports.find(name); native != native_exports.end())
  {
    function = native->second;
    return true;
  }
  return false;
}

bool ModEntry::get_global_event_index(const std::string& name, std::uint64_t& index) const
{
  const auto it = events_by_name.find(name);
  if (it == events_by_name.end())
    return false;
  // Adds the local event index to the code's base; for example, event 2 of a mod whose base is 40
  // becomes global event 42.
  index = it->second + code_handle->event_index_base();
  return true;
}

} // namespace xrt::mods

#include "libxrt/src/mods/code_handle.h"

#include "common/platform.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/src/mods/mod_package.h"

#include <cstring>
#include <fmt/format.h>

namespace xrt::mods
{

LoadedLibrary::~LoadedLibrary()
{
  vesk::platform::free_library(handle);
}

std::unique_ptr<LoadedLibrary> load_mod_dll(const std::filesystem::path& path)
{
  auto library = std::make_unique<LoadedLibrary>();
  std::string error;
  library->handle = vesk::platform::load_library(std::filesystem::absolute(path), error);
  if (library->handle)
  {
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

namespace
{

template <typename T> bool find_export(void* library, const char* name, T*& out)
{
  out = reinterpret_cast<T*>(vesk::platform::get_symbol(library, name));
  return out != nullptr;
}

} // namespace

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library_path,
                                                   const V64Orevad::RecompilerContext& context,
                                                   const CodeHandleInputs& inputs)
    : m_library(load_mod_dll(library_path))
{
  void* library = m_library->handle;
  if (!library)
  {
    m_is_good = false;
    return;
  }
  m_functions.resize(context.functions.size());
  for (std::size_t i = 0; i < context.functions.size(); ++i)
  {
    const std::string& name = context.functions[i].name;
    const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
    if (!find_export(library, symbol.c_str(), m_functions[i]))
    {
      m_is_good = false;
      return;
    }
  }
  // Every table is looked up, also after a miss.
  const bool found[] = {
      find_export(library, "imported_funcs", m_imported_funcs),
      find_export(library, "reference_symbol_funcs", m_reference_symbol_funcs),
      find_export(library, "base_event_index", m_base_event_index),
      find_export(library, "xrt_trigger_event", m_xrt_trigger_event),
      find_export(library, "get_function", m_get_function),
      find_export(library, "cop0_status_write", m_cop0_status_write),
      find_export(library, "cop0_status_read", m_cop0_status_read),
      find_export(library, "switch_error", m_switch_error),
      find_export(library, "do_break", m_do_break),
      find_export(library, "reference_section_addresses", m_reference_section_addresses),
      find_export(library, "section_addresses", m_section_addresses),
  };
  for (const bool was_found : found)
    m_is_good = m_is_good && was_found;
  if (!m_is_good)
    return;
  *m_base_event_index = inputs.base_event_index;
  *m_xrt_trigger_event = reinterpret_cast<void*>(inputs.xrt_trigger_event);
  *m_get_function = reinterpret_cast<void*>(inputs.get_function);
  *m_cop0_status_write = reinterpret_cast<void*>(inputs.cop0_status_write);
  *m_cop0_status_read = reinterpret_cast<void*>(inputs.cop0_status_read);
  *m_switch_error = reinterpret_cast<void*>(inputs.switch_error);
  *m_do_break = reinterpret_cast<void*>(inputs.do_break);
  *m_reference_section_addresses = inputs.reference_section_addresses;
}

bool DynamicLibraryCodeHandle::is_ready() const
{
  return m_library->handle != nullptr && m_is_good;
}

std::uint32_t DynamicLibraryCodeHandle::api_version() const
{
  return m_library->api_version;
}

void DynamicLibraryCodeHandle::bind_import(std::size_t import_index, HostFunction function)
{
  m_imported_funcs[import_index] = function.function;
}

CodeModLoadError DynamicLibraryCodeHandle::resolve_reference_symbols(const V64Orevad::RecompilerContext& context,
                                                                     std::string& detail)
{
  std::size_t next = 0;
  for (const V64Orevad::Section& section : context.sections)
  {
    for (const V64Orevad::Reloc& reloc : section.relocs)
    {
      if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == V64Orevad::SectionEvent ||
          reloc.target_section == V64Orevad::SectionImport)
        continue;
      xrt_func* function = overlays::get_func_by_section_index(reloc.target_section, reloc.target_section_offset);
      if (!function)
      {
        detail = fmt::format("section: {:x} func offset: 0x{:x}", reloc.target_section, reloc.target_section_offset);
        return CodeModLoadError::ReferenceSymbolMissing;
      }
      m_reference_symbol_funcs[next++] = function;
    }
  }
  return CodeModLoadError::Good;
}

std::uint32_t DynamicLibraryCodeHandle::event_index_base() const
{
  return *m_base_event_index;
}

void DynamicLibraryCodeHandle::store_section_address(std::size_t section_index, std::int32_t address)
{
  m_section_addresses[section_index] = address;
}

HostFunction DynamicLibraryCodeHandle::function_at(std::size_t function_index) const
{
  return {m_functions[function_index]};
}

CodeModLoadError load_native_libraries(ModEntry& mod, const NativeLibraryManifest& library, std::string& error_param)
{
  if (mod.native_library_handles.empty())
    mod.native_exports.clear();
  const std::string file_name = library.name + "." + vesk::platform::library_extension();
  const std::filesystem::path path = mod.mod_root_path.parent_path() / vesk::platform::path_from_utf8(file_name);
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

void patch_function_entry(void* entry, HostFunction target)
{
  // mov rax, imm64; jmp rax
  std::uint8_t jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  const auto address = reinterpret_cast<std::uint64_t>(target.function);
  for (int i = 0; i < 8; ++i)
    jump[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  vesk::platform::make_code_writable(entry, patched_entry_size);
  std::memcpy(entry, jump, sizeof(jump));
  vesk::platform::make_code_executable(entry, patched_entry_size);
}

void restore_function_entry(void* entry, std::span<const std::uint8_t, patched_entry_size> saved)
{
  vesk::platform::make_code_writable(entry, patched_entry_size);
  std::memcpy(entry, saved.data(), patched_entry_size);
  vesk::platform::make_code_executable(entry, patched_entry_size);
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
  index = it->second + code_handle->event_index_base();
  return true;
}

} // namespace xrt::mods

// The code handle of an offline mod: the mod's functions and tables exported by its native library.
#include "common/platform.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/src/mod_loading_private.h"

#include <fmt/format.h>

namespace xrt::mods
{

namespace
{

// Stores the symbol address cast to T* even on a miss, and reports whether it was found.
template <typename T> bool find_export(void* library, const char* name, T*& out)
{
  out = reinterpret_cast<T*>(vesk::platform::get_symbol(library, name));
  return out != nullptr;
}

} // namespace

xrt_func* reference_symbol_function(std::uint16_t section, std::uint32_t offset, std::string& detail)
{
  // On a miss, detail names the section and offset for the error report; on success detail is left
  // untouched.
  xrt_func* function = overlays::get_func_by_section_index(section, offset);
  if (!function)
    detail = fmt::format("section: {:x} func offset: 0x{:x}", section, offset);
  return function;
}

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library_path,
                                                   const V64Orevad::RecompilerContext& context,
                                                   const CodeHandleInputs& inputs)
    : m_library(load_mod_dll(library_path))
{
  void* library = m_library->handle;
  // A failed load leaves the handle not good; is_ready also rechecks the handle itself.
  if (!library)
  {
    m_is_good = false;
    return;
  }
  m_functions.resize(context.functions.size());
  for (std::size_t i = 0; i < context.functions.size(); ++i)
  {
    const std::string& name = context.functions[i].name;
    // An export is named after the function, or mod_func_<index> when the context gives no name,
    // e.g. mod_func_7.
    const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
    // The first missing function ends construction, so the tables below are then never looked up.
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
  // Any missing table clears m_is_good, and the writes below are then skipped.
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
  // No bounds check: import_index must lie within the library's imported_funcs table.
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
      // Only type-4 relocations that reference symbols outside the event and import sections take
      // a slot.
      if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == V64Orevad::SectionEvent ||
          reloc.target_section == V64Orevad::SectionImport)
        continue;
      xrt_func* function = reference_symbol_function(reloc.target_section, reloc.target_section_offset, detail);
      if (!function)
        return CodeModLoadError::ReferenceSymbolMissing;
      // Slots are filled in the order the walk visits sections and relocations; a miss returns at
      // once and leaves the earlier slots filled.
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

} // namespace xrt::mods

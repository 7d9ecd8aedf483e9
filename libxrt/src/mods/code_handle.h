// Mod code handles: the interface the load path links a code mod through, the handle of a mod compiled
// ahead of time into a native library, a manifest's native libraries, and function-entry patching.
#pragma once

#include "V64Orevad/recompiler_context.h"
#include "libxrt/include/xrt/recomp.h"
#include "libxrt/src/mods/load_errors.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace V64Orevad
{
class LiveGeneratorOutput;
}

namespace xrt::mods
{

struct ModEntry;
struct NativeLibraryManifest;

// A host function with the translated-function signature, or nothing.
struct HostFunction
{
  xrt_func* function = nullptr;
  bool has_function() const { return function != nullptr; }
};

// Runtime entry points handed to every code handle.
struct CodeHandleInputs
{
  std::uint32_t base_event_index = 0;
  void (*xrt_trigger_event)(std::uint8_t* rdram, xrt_context* ctx, std::uint32_t event_index) = nullptr;
  xrt_func* (*get_function)(std::int32_t address) = nullptr;
  void (*cop0_status_write)(xrt_context* ctx, gpr value) = nullptr;
  gpr (*cop0_status_read)(xrt_context* ctx) = nullptr;
  void (*switch_error)(const char* function, std::uint32_t address, std::uint32_t table) = nullptr;
  void (*do_break)(std::uint32_t address) = nullptr;
  std::int32_t* reference_section_addresses = nullptr;
};

class ModCodeHandle
{
public:
  virtual ~ModCodeHandle() = default;
  virtual bool is_ready() const = 0;
  virtual std::uint32_t api_version() const = 0;
  virtual void bind_import(std::size_t import_index, HostFunction function) = 0;
  // Points the mod's calls into game functions at their host code; stops at the first one without any.
  virtual CodeModLoadError resolve_reference_symbols(const V64Orevad::RecompilerContext& context,
                                                     std::string& detail) = 0;
  virtual std::uint32_t event_index_base() const = 0;
  virtual void store_section_address(std::size_t section_index, std::int32_t address) = 0;
  virtual HostFunction function_at(std::size_t function_index) const = 0;
};

constexpr std::uint32_t supported_api_version = 1;
constexpr std::uint32_t missing_api_version = 0xFFFFFFFF;

// A loaded native library, freed with this object; handle is null when loading failed.
struct LoadedLibrary
{
  LoadedLibrary() = default;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();
  void* handle = nullptr;
  std::uint32_t api_version = missing_api_version;
};

// Loads the library at path (made absolute) and reads its "xrt_api_version".
std::unique_ptr<LoadedLibrary> load_mod_dll(const std::filesystem::path& path);

// Good for the supported version; otherwise its error, with detail = the version when one was given.
CodeModLoadError validate_api_version(std::uint32_t api_version, std::string& detail);

// Built into the runtime, which resolves the calls into game functions.
class DynamicLibraryCodeHandle final : public ModCodeHandle
{
public:
  DynamicLibraryCodeHandle(const std::filesystem::path& library_path, const V64Orevad::RecompilerContext& context,
                           const CodeHandleInputs& inputs);
  bool is_ready() const override;
  std::uint32_t api_version() const override;
  void bind_import(std::size_t import_index, HostFunction function) override;
  CodeModLoadError resolve_reference_symbols(const V64Orevad::RecompilerContext& context, std::string& detail) override;
  std::uint32_t event_index_base() const override;
  void store_section_address(std::size_t section_index, std::int32_t address) override;
  HostFunction function_at(std::size_t function_index) const override;

private:
  bool m_is_good = true;
  std::unique_ptr<LoadedLibrary> m_library;
  std::vector<xrt_func*> m_functions;
  xrt_func** m_imported_funcs = nullptr;
  xrt_func** m_reference_symbol_funcs = nullptr;
  std::uint32_t* m_base_event_index = nullptr;
  void** m_xrt_trigger_event = nullptr;
  void** m_get_function = nullptr;
  void** m_cop0_status_write = nullptr;
  void** m_cop0_status_read = nullptr;
  void** m_switch_error = nullptr;
  void** m_do_break = nullptr;
  std::int32_t** m_reference_section_addresses = nullptr;
  std::int32_t* m_section_addresses = nullptr;
};

// Built into the runtime: the mod's MIPS functions translated to host machine code at load time. A handle for
// regenerated game or patch functions reads its sections' addresses from the runtime's table and takes the
// game section index of each of its sections.
class LiveRecompilerCodeHandle final : public ModCodeHandle
{
public:
  LiveRecompilerCodeHandle(const V64Orevad::RecompilerContext& context, const CodeHandleInputs& inputs,
                           const std::unordered_map<std::size_t, std::size_t>& entry_hooks,
                           const std::unordered_map<std::size_t, std::size_t>& return_hooks,
                           std::vector<std::uint16_t> section_indices, bool regenerated);
  ~LiveRecompilerCodeHandle() override;
  bool is_ready() const override;
  std::uint32_t api_version() const override;
  void bind_import(std::size_t import_index, HostFunction function) override;
  CodeModLoadError resolve_reference_symbols(const V64Orevad::RecompilerContext& context, std::string& detail) override;
  std::uint32_t event_index_base() const override;
  void store_section_address(std::size_t section_index, std::int32_t address) override;
  HostFunction function_at(std::size_t function_index) const override;

private:
  std::uint32_t m_base_event_index = 0;
  std::unique_ptr<V64Orevad::LiveGeneratorOutput> m_output;
  bool m_is_good = false;
  std::vector<std::int32_t> m_section_addresses;
};

// Position of a patch function among the game's patch sections.
struct PatchFunctionPosition
{
  std::uint16_t section;
  std::size_t function;
};
// Game functions replaced by the game's own patches.
using ReplacedFunctionTable = std::unordered_map<xrt_func*, PatchFunctionPosition>;

// Loads one native library of the mod (its name with the platform's library extension) from the folder
// that holds its package; its exports join the mod's native_exports. error_param names what failed.
CodeModLoadError load_native_libraries(ModEntry& mod, const NativeLibraryManifest& library, std::string& error_param);

// Makes the host function at entry jump to target (an absolute jump in its first 12 bytes); the caller
// keeps the first 16 bytes to restore them.
constexpr std::size_t patched_entry_size = 16;
void patch_function_entry(void* entry, HostFunction target);
void restore_function_entry(void* entry, std::span<const std::uint8_t, patched_entry_size> saved);

} // namespace xrt::mods

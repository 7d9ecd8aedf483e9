// Code handles of offline mods (fixture shared objects standing in for the DLLs), a manifest's native
// libraries, export and event lookups, and function-entry patching.
#include "common/platform.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/src/mods/mod_package.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

using namespace xrt::mods;
namespace fs = std::filesystem;

// Folder holding the fixture libraries, given by the build through VESK_MOD_FIXTURES; every
// library path below is joined onto it.
const fs::path fixtures = VESK_MOD_FIXTURES;

// Writes a value no fixture or other stub writes, so 0x600D in r2 proves the game function itself
// ran.
void game_function(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = 0x600D;
}

// Bound as an import at runtime; its 0x1111 tells it apart from game_function's 0x600D.
void imported_function(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = 0x1111;
}

// Finds nothing for any index; the test only checks that its address lands in the library's
// get_function variable.
xrt_func* lookup_nothing(std::int32_t)
{
  return nullptr;
}

// Has static storage because the handle stores this array's address into the library, and the test
// reads that address back later.
std::int32_t reference_sections[1] = {0x7000};

// base_event becomes the first global event index the library sees; the lookup and the section
// array above are passed as they stand.
CodeHandleInputs inputs(std::uint32_t base_event)
{
  CodeHandleInputs result;
  result.base_event_index = base_event;
  result.get_function = lookup_nothing;
  result.reference_section_addresses = reference_sections;
  return result;
}

// Builds a type-4 relocation that refers to a symbol: target_section picks a game section or the
// import or event marker, and offset is the function's offset inside that section.
V64Orevad::Reloc call(std::uint16_t target_section, std::uint32_t offset)
{
  V64Orevad::Reloc reloc;
  reloc.type = 4;
  reloc.reference_symbol = true;
  reloc.target_section = target_section;
  reloc.target_section_offset = offset;
  return reloc;
}

// Function 0 unnamed, function 1 "shared_name"; one call into the game, one into an import and one to an event.
V64Orevad::RecompilerContext offline_context()
{
  // Two functions so that function_at(1) exists; section 1 gets no relocations here, so a test can
  // put one there.
  V64Orevad::RecompilerContext context;
  context.functions.resize(2);
  context.functions[1].name = "shared_name";
  context.sections.resize(2);
  // Of these three calls only the game call (section 0, offset 0x10) takes a slot, so it becomes
  // element 0 of reference_symbol_funcs.
  context.sections[0].relocs = {call(V64Orevad::SectionImport, 0), call(0, 0x10), call(V64Orevad::SectionEvent, 0)};
  return context;
}

// Reads a library's exported variable or function by name, cast to the requested pointer type.
template <typename T> T* library_symbol(void* library, const char* name)
{
  return reinterpret_cast<T*>(vesk::platform::get_symbol(library, name));
}

// Calls a host function with a zeroed context and a null memory pointer, then returns the context
// so a test can read what it wrote to r2.
xrt_context run(HostFunction function)
{
  xrt_context ctx{};
  function.function(nullptr, &ctx);
  return ctx;
}

TEST(OfflineCodeHandle, BindsTheLibrarysTables)
{
  // A game function at offset 0x10 of the registered section; call(0, 0x10) in offline_context
  // resolves to it.
  xrt::overlays::FunctionEntry entries[] = {{game_function, 0x10, 8}};
  xrt::overlays::SectionEntry sections[] = {{0x1000, 0x80001000, 0x100, entries, 1, nullptr, 0, 0}};
  xrt::overlays::register_overlays({sections, 1, 1}, {nullptr, 0});

  // Opening the library writes the inputs into it, so mod_func_0 already sees base event 5 before
  // any symbols are resolved.
  DynamicLibraryCodeHandle handle(fixtures / "fixture.offline.so", offline_context(), inputs(5));
  ASSERT_TRUE(handle.is_ready());
  EXPECT_EQ(handle.api_version(), 1u);
  EXPECT_EQ(handle.event_index_base(), 5u);
  EXPECT_EQ(run(handle.function_at(0)).r2, 0x105u) << "mod_func_0 reads the base event the handle wrote";

  std::string detail;
  // Each game call is looked up in the overlay table registered above; detail is only filled on
  // failure.
  ASSERT_EQ(handle.resolve_reference_symbols(offline_context(), detail), CodeModLoadError::Good);
  // Import 1 is bound to imported_function; function_at(1) (shared_name) calls it, which is why
  // its r2 reads 0x1111.
  handle.bind_import(1, {imported_function});
  handle.store_section_address(1, 0x80400000);
  // A second load of the same file; its reads see the handle's writes, which shows both refer to
  // the same loaded copy.
  const std::unique_ptr<LoadedLibrary> view = load_mod_dll(fixtures / "fixture.offline.so");
  EXPECT_EQ(library_symbol<xrt_func*>(view->handle, "reference_symbol_funcs")[0], &game_function)
      << "the import and event calls take no element";
  EXPECT_EQ(library_symbol<std::int32_t>(view->handle, "section_addresses")[1], 0x80400000);
  EXPECT_EQ(*library_symbol<std::int32_t*>(view->handle, "reference_section_addresses"), reference_sections);
  EXPECT_EQ(*library_symbol<void*>(view->handle, "get_function"), reinterpret_cast<void*>(lookup_nothing));
  EXPECT_EQ(run(handle.function_at(1)).r2, 0x1111u) << "shared_name calls import 1";

  V64Orevad::RecompilerContext missing = offline_context();
  // Section 0x1C has no registered entry, so resolution fails; detail gives the section in bare
  // hex and the offset with a 0x prefix.
  missing.sections[1].relocs = {call(0x1C, 0x40)};
  EXPECT_EQ(handle.resolve_reference_symbols(missing, detail), CodeModLoadError::ReferenceSymbolMissing);
  EXPECT_EQ(detail, "section: 1c func offset: 0x40");
  // Registers an empty table so later tests do not resolve against this test's entries.
  xrt::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
}

TEST(OfflineCodeHandle, MissingExportsAndVersions)
{
  struct Case
  {
    const char* library;
    bool ready;
    std::uint32_t version;
    CodeModLoadError error;
    const char* detail;
  };
  // A missing function or section table leaves the handle unready while the version still reads 1;
  // a missing version or a missing file reports missing_api_version, and version 2 is refused with
  // "2" as detail.
  const Case cases[] = {
      {"fixture.offline.so", true, 1, CodeModLoadError::Good, ""},
      {"fixture_no_function.so", false, 1, CodeModLoadError::Good, ""},
      {"fixture_no_sections.so", false, 1, CodeModLoadError::Good, ""},
      {"fixture_no_version.so", true, missing_api_version, CodeModLoadError::DllMissingApiVersion, ""},
      {"fixture_version_2.so", true, 2, CodeModLoadError::DllUnsupportedApiVersion, "2"},
      {"absent.so", false, missing_api_version, CodeModLoadError::DllMissingApiVersion, ""},
  };
  for (const Case& c : cases)
  {
    // Each row gets a fresh handle with base event 0, so no row depends on another.
    DynamicLibraryCodeHandle handle(fixtures / c.library, offline_context(), inputs(0));
    EXPECT_EQ(handle.is_ready(), c.ready) << c.library;
    EXPECT_EQ(handle.api_version(), c.version) << c.library;
    std::string detail;
    EXPECT_EQ(validate_api_version(handle.api_version(), detail), c.error) << c.library;
    EXPECT_EQ(detail, c.detail) << c.library;
  }
  // No functions: ready with an empty table.
  EXPECT_TRUE(DynamicLibraryCodeHandle(fixtures / "fixture.offline.so", {}, inputs(0)).is_ready());
  EXPECT_EQ(code_mod_load_error_to_string(CodeModLoadError::DllMissingApiVersion),
            "Mod DLL does not specify an API version");
}

// The root points at a package inside the fixtures folder; native libraries are then found in the
// folder that holds it.
ModEntry mod_in(const fs::path& root)
{
  ModManifest manifest;
  manifest.mod_id = "native_mod";
  manifest.mod_root_path = root;
  return ModEntry(std::move(manifest), xrt::config::Config{}, {}, {}, {}, true);
}

TEST(NativeLibraries, LoadBesideThePackageAndGatherExports)
{
  ModEntry mod = mod_in(fixtures / "native_mod.vxm");
  std::string param;
  // native_one claims native_fn and shared_name, so native_two's claim to shared_name on the next
  // line is a duplicate.
  ASSERT_EQ(load_native_libraries(mod, {"native_one", {"native_fn", "shared_name"}}, param), CodeModLoadError::Good);
  EXPECT_EQ(load_native_libraries(mod, {"native_two", {"shared_name"}}, param), CodeModLoadError::DuplicateExports);
  EXPECT_EQ(param, "shared_name");
  // A missing export is reported as library:export, with the library name as given.
  EXPECT_EQ(load_native_libraries(mod, {"native_two", {"absent"}}, param), CodeModLoadError::NativeExportNotFound);
  EXPECT_EQ(param, "native_two:absent");
  // Names get the .so suffix appended, which is what the detail shows.
  EXPECT_EQ(load_native_libraries(mod, {"missing", {}}, param), CodeModLoadError::LibraryLoadFailed);
  EXPECT_EQ(param, "missing.so");
  EXPECT_EQ(load_native_libraries(mod, {"fixture_version_2", {}}, param), CodeModLoadError::DllUnsupportedApiVersion);
  EXPECT_EQ(param, "fixture_version_2.so:2");
  // Five entries: native_one, native_two twice, missing and fixture_version_2.
  EXPECT_EQ(mod.native_library_handles.size(), 5u) << "failed loads are kept too";
  // A path in place of a name is refused before anything is opened, even when the library exists there.
  for (const std::string& name : {(fixtures / "native_one").string(), std::string("../mod_fixtures/native_one")})
  {
    EXPECT_EQ(load_native_libraries(mod, {name, {"native_fn"}}, param), CodeModLoadError::LibraryLoadFailed) << name;
    EXPECT_EQ(param, name);
  }
  EXPECT_EQ(mod.native_library_handles.size(), 5u) << "nothing was opened for the refused names";

  // The mod's own export hides the native one of the same name; events count from the handle's base.
  mod.code_handle =
      std::make_unique<DynamicLibraryCodeHandle>(fixtures / "fixture.offline.so", offline_context(), inputs(40));
  // Export index 1 names function 1, shared_name, the same name native_one exports.
  mod.recompiler_context = offline_context();
  mod.recompiler_context.exports = {1};
  // Events are numbered in the order they are added, so tock is local 1 and global 40 + 1 = 41.
  mod.recompiler_context.add_event("tick");
  mod.recompiler_context.add_event("tock");
  mod.populate_exports();
  mod.populate_events();
  HostFunction function;
  ASSERT_TRUE(mod.get_export_function("shared_name", function));
  // The mod's own function_at(1) is returned, not native_one's shared_name.
  EXPECT_EQ(function.function, mod.code_handle->function_at(1).function);
  ASSERT_TRUE(mod.get_export_function("native_fn", function));
  // 7 is what native_fn writes; the patch test below relies on the same value.
  EXPECT_EQ(run(function).r2, 7u);
  EXPECT_FALSE(mod.get_export_function("absent", function));
  std::uint64_t event = 0;
  ASSERT_TRUE(mod.get_global_event_index("tock", event));
  EXPECT_EQ(event, 41u);
  EXPECT_FALSE(mod.get_global_event_index("absent", event));
}

TEST(FunctionEntry, PatchJumpsToTheTargetAndRestorePutsTheBytesBack)
{
  // Both functions come from native_one, so the entry being patched lies in a library the test
  // loaded itself.
  const std::unique_ptr<LoadedLibrary> library = load_mod_dll(fixtures / "native_one.so");
  xrt_func* target = library_symbol<xrt_func>(library->handle, "patch_target");
  xrt_func* replacement = library_symbol<xrt_func>(library->handle, "native_fn");
  ASSERT_TRUE(target && replacement);
  auto* entry = reinterpret_cast<std::uint8_t*>(target);
  std::uint8_t saved[patched_entry_size];
  // Keeps the patched_entry_size bytes the patch will overwrite; restore_function_entry puts them
  // back from this copy.
  std::memcpy(saved, entry, sizeof(saved));

  patch_function_entry(entry, {replacement});
  std::array<std::uint8_t, patched_entry_size> patched;
  std::memcpy(patched.data(), entry, patched.size());
  // The patch holds two fixed bytes, then the replacement's 8-byte address in host byte order at
  // offsets 2 to 9, then two fixed bytes at 10 and 11; bytes 12 onward keep their old values.
  EXPECT_EQ(patched[0], 0x48);
  EXPECT_EQ(patched[1], 0xB8);
  std::uint64_t address = 0;
  std::memcpy(&address, &patched[2], 8);
  EXPECT_EQ(address, reinterpret_cast<std::uint64_t>(replacement));
  EXPECT_EQ(patched[10], 0xFF);
  EXPECT_EQ(patched[11], 0xE0);
  EXPECT_EQ(std::memcmp(&patched[12], &saved[12], 4), 0);
  // Once patched, calling patch_target runs native_fn, which writes 7.
  EXPECT_EQ(run({target}).r2, 7u);

  restore_function_entry(entry, saved);
  EXPECT_EQ(std::memcmp(entry, saved, sizeof(saved)), 0);
  // After the restore, patch_target writes its own 1 again.
  EXPECT_EQ(run({target}).r2, 1u);
}

} // namespace

// Loading mods for a game registered with a mod game id: an offline fixture mod (a shared object standing in
// for its DLL) is placed, bound, replaces a game function and is unloaded again; a second load reports the
// first one's RAM; errors of each phase.
#include "V64Orevad/mod_symbols.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/include/xrt/pi.h"
#include "libxrt/include/xrt/runtime_config.h"
#include "libxrt/src/mods/mods.h"
#include "libxrt/src/mods/registry.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/test_files.h"

#include <cstring>
#include <gtest/gtest.h>
#include <tuple>

namespace
{

using namespace xrt::mods;
namespace fs = std::filesystem;
using vesk::test::TempFolder;
using vesk::test::write_file;

// Folder of the prebuilt fixture libraries, given to the test as a preprocessor definition.
const fs::path fixtures = VESK_MOD_FIXTURES;
// Guest address where loaded mod sections are placed. Placed functions below are found at this
// base plus their section offset, for example 0x81000008 for the function at offset 8.
constexpr std::int32_t load_address = static_cast<std::int32_t>(0x81000000u);

// Registered as the base exports "base_fn" and "unused_fn". Its result 0xBA5E identifies it when a
// mod's call reaches it.
void base_fn(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = 0xBA5E;
}

// `extra` is inserted just before the closing brace, so it must begin with a comma.
std::string manifest(const std::string& id, const std::string& extra = "")
{
  return R"({"game_id":"test_game","id":")" + id + R"(","display_name":"Mod )" + id +
         R"(","version":"1.0.0","authors":[],"minimum_xrt_version":"0.1.0")" + extra + "}";
}

// Function 0 (unnamed) replaces the game function at 0x80001010; function 1 "shared_name" calls import 1.
std::string offline_symbols()
{
  // Two functions of two words each, 8 bytes apart in one section at 0x80400000. Imports are
  // numbered in the order added, so "base_fn" is import 1. The replacement's 0x1000 matches the
  // ROM address of the game section registered in SetUp.
  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  section.vram = 0x80400000;
  section.size = 0x10;
  context.sections = {section};
  for (std::uint32_t i = 0; i < 2; ++i)
  {
    V64Orevad::Function function;
    function.vram = 0x80400000 + 8 * i;
    function.rom = 8 * i;
    function.words = {0, 0};
    context.functions.push_back(function);
  }
  context.functions[1].name = "shared_name";
  context.exports = {1}; // the symbol file names exported functions only
  context.section_functions = {{0, 1}};
  context.add_dependency("*");
  context.add_import("unused_fn", 0);
  context.add_import("base_fn", 0);
  context.add_event("ev");
  context.replacements = {{0, 0x1000, 0x80001010, 0}};
  const std::vector<std::uint8_t> bytes = V64Orevad::write_mod_symbols(context);
  return std::string(bytes.begin(), bytes.end());
}

// Writes each word most significant byte first, so 0x03E00008 becomes the bytes 03 E0 00 08, as
// MIPS code is stored.
std::string big_endian(const std::vector<std::uint32_t>& words)
{
  std::string bytes;
  for (const std::uint32_t word : words)
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>(word >> shift));
  return bytes;
}

// A mod shipping MIPS code, translated at load time. Function 0 replaces the game function at 0x80001010 and
// returns base_fn's result plus one; "read_data" loads the word at section offset 0x70 through a HI16/LO16
// pair; "call_optional" calls opt_fn of the optional dependency "absent"; "call_extended" calls the extended
// export ext_fn.
struct LiveFixture
{
  std::string symbols;
  std::string binary;
};

LiveFixture live_fixture()
{
  // The argument is ignored. Which import a copy calls is set by the relocation at its third word,
  // the jal, and those relocations sit at 0x80400008, 0x80400038 and 0x80400058.
  const auto call_import = [](std::uint32_t) -> std::vector<std::uint32_t>
  {
    return {0x27BDFFE8,  // addiu sp, sp, -24
            0xAFBF0014,  // sw ra, 20(sp)
            0x0C000000,  // jal (import)
            0x00000000,  // nop
            0x8FBF0014,  // lw ra, 20(sp)
            0x27BD0018,  // addiu sp, sp, 24
            0x03E00008,  // jr ra
            0x24420001}; // addiu v0, v0, 1
  };
  std::vector<std::uint32_t> code = call_import(1);
  const std::vector<std::uint32_t> read_data = {0x3C020000, 0x8C420000, 0x03E00008, 0x00000000};
  code.insert(code.end(), read_data.begin(), read_data.end());
  for (const std::uint32_t import : {2u, 3u})
  {
    std::vector<std::uint32_t> words = call_import(import);
    // In the two calling stubs the final add becomes a nop, so they return exactly what the import
    // returned.
    words.back() = 0x00000000; // nop: the callee's r2 is the result
    code.insert(code.end(), words.begin(), words.end());
  }
  // This data word follows 8 + 4 + 8 + 8 = 28 code words, so it sits at section offset 0x70, the
  // target of the relocation pair at 0x80400020 and 0x80400024.
  code.push_back(0x12345678);

  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  section.vram = 0x80400000;
  section.size = static_cast<std::uint32_t>(code.size() * 4);
  const std::uint16_t import = V64Orevad::SectionImport;
  // The jal relocations name imports 1, 2 and 3, meaning base_fn, opt_fn and ext_fn in the order
  // add_import is called below.
  section.relocs = {{0x80400008, 0, 1, import, 4, true},
                    {0x80400020, 0x70, 0, 0, 5, false},
                    {0x80400024, 0x70, 0, 0, 6, false},
                    {0x80400038, 0, 2, import, 4, true},
                    {0x80400058, 0, 3, import, 4, true}};
  context.sections = {section};
  // Section offset and word count of each function. The counts match the code words above: 8, 4, 8
  // and 8.
  const std::pair<std::uint32_t, std::size_t> layout[] = {{0x00, 8}, {0x20, 4}, {0x30, 8}, {0x50, 8}};
  const char* names[] = {"", "read_data", "call_optional", "call_extended"};
  for (std::size_t i = 0; i < 4; ++i)
  {
    V64Orevad::Function function;
    function.vram = 0x80400000 + layout[i].first;
    function.rom = layout[i].first;
    function.words.assign(layout[i].second, 0);
    function.name = names[i];
    context.functions.push_back(function);
  }
  context.exports = {1, 2, 3};
  context.section_functions = {{0, 1, 2, 3}};
  context.add_dependency("*");
  // Dependency 0 is "*", used by base_fn and ext_fn. Dependency 1 is "absent", which opt_fn is
  // bound to and which the manifest lists as optional.
  context.add_dependency("absent");
  context.add_import("unused_fn", 0);
  context.add_import("base_fn", 0);
  context.add_import("opt_fn", 1);
  context.add_import("ext_fn", 0);
  context.replacements = {{0, 0x1000, 0x80001010, 0}};
  const std::vector<std::uint8_t> bytes = V64Orevad::write_mod_symbols(context);
  return {std::string(bytes.begin(), bytes.end()), big_endian(code)};
}

// A mod with an entry hook that stores 0x55 at 0x80200000 + entry_offset and, when return_hook is set, a
// return hook that stores the hooked function's r2 at 0x80200004; both hook the game function at `address`.
LiveFixture hook_fixture(std::int16_t entry_offset, bool return_hook, std::uint32_t address = 0x80001010)
{
  // The entry offset is OR'd into the low 16 bits of the store word, which moves that hook's
  // store, so two mods can write to separate words.
  std::vector<std::uint32_t> code = {0x3C088020, 0x24090055, 0xAD090000u | static_cast<std::uint16_t>(entry_offset),
                                     0x03E00008, 0x00000000};
  const std::vector<std::uint32_t> at_return = {0x3C088020, 0xAD020004, 0x03E00008, 0x00000000};
  code.insert(code.end(), at_return.begin(), at_return.end());
  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  section.vram = 0x80400000;
  section.size = static_cast<std::uint32_t>(code.size() * 4);
  context.sections = {section};
  // Function 0, the entry hook, takes five words at offset 0. Function 1, the return hook, takes
  // four words at 0x14.
  for (const auto& [offset, words] : {std::pair<std::uint32_t, std::size_t>{0, 5}, {0x14, 4}})
  {
    V64Orevad::Function function;
    function.vram = 0x80400000 + offset;
    function.rom = offset;
    function.words.assign(words, 0);
    context.functions.push_back(function);
  }
  context.section_functions = {{0, 1}};
  context.hooks.push_back({0, 0x1000, address, 0});
  if (return_hook)
    context.hooks.push_back({1, 0x1000, address, 1});
  const std::vector<std::uint8_t> bytes = V64Orevad::write_mod_symbols(context);
  return {std::string(bytes.begin(), bytes.end()), big_endian(code)};
}

void extended_export(std::uint8_t*, xrt_context* ctx, std::size_t mod_index)
{
  // The result encodes the mod index the runtime passed. For the only loaded mod, index 0, it is
  // 0xE0.
  ctx->r2 = 0xE0 + mod_index;
}

class ModLoading : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fs::create_directories(m_folder / "mods");
    xrt::config::set_storage_environment({m_folder.path(), m_folder / "mod_config", {0, 2, 0, ""}});
    // A native library stands for the game code. Its "patch_target" is entered as the function at
    // offset 0x10 of a section at 0x80001000 (ROM 0x1000), which gives guest address 0x80001010.
    m_game = load_mod_dll(fixtures / "native_one.so");
    m_patch_target = reinterpret_cast<xrt_func*>(vesk::platform::get_symbol(m_game->handle, "patch_target"));
    m_entries[0] = {m_patch_target, 0x10, 0x20};
    m_sections[0] = {0x1000, 0x80001000, 0x100, m_entries, 1, nullptr, 0, 0};
    xrt::overlays::register_overlays({m_sections, 1, 1}, {nullptr, 0});
    xrt::overlays::init_overlays();
    xrt::overlays::register_base_export("unused_fn", base_fn);
    xrt::overlays::register_base_export("base_fn", base_fn);
    m_registration.mod_game_id = "test_game";
  }
  void TearDown() override
  {
    // The process-wide hook and event tables must not keep callbacks into this registry's mod code.
    m_registry.unload_mods();
    // Empty overlays are registered after each test, so no later test sees this fixture's section
    // arrays.
    xrt::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
  }

  void add_package(const std::string& file, const std::vector<vesk::test::ZipMember>& members)
  {
    write_file(m_folder / "mods" / file, vesk::test::make_zip(members));
  }
  void open_and_enable(const std::vector<std::string>& ids)
  {
    m_registry.register_game("test_game");
    m_registry.set_paths(m_folder / "mods.json", m_folder / "mod_config");
    m_registry.scan_mod_folder(m_folder / "mods");
    // Order positions are rebuilt after the scan and before enabling, so every opened mod has a
    // load position.
    m_registry.rebuild_order_positions();
    for (const std::string& id : ids)
      m_registry.enable_mod(id, true, false);
  }
  // Passes null RDRAM, so it only suits code that does not touch guest memory.
  std::int64_t run(xrt_func* function)
  {
    xrt_context ctx{};
    function(nullptr, &ctx);
    return static_cast<std::int64_t>(ctx.r2);
  }
  // With RDRAM and a stack, as translated code needs.
  std::int64_t run_in_rdram(xrt_func* function)
  {
    xrt_context ctx{};
    // The stack pointer r29 is set to a sign-extended 0x80100000. The 0x01100000-byte buffer also
    // covers the placed mod section at 0x81000000.
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x80100000u)));
    function(m_rdram.data(), &ctx);
    return static_cast<std::int64_t>(ctx.r2);
  }
  void add_live_mod()
  {
    const LiveFixture fixture = live_fixture();
    add_package("live.vxm", {{"mod.json", manifest("live", R"(,"optional_dependencies":["absent:1.0.0"])"), 0},
                             {"mod_syms.bin", fixture.symbols, 0},
                             {"mod_binary.bin", fixture.binary, 0}});
  }

  TempFolder m_folder;
  std::vector<std::uint8_t> m_rdram = std::vector<std::uint8_t>(0x01100000);
  std::unique_ptr<LoadedLibrary> m_game;
  xrt_func* m_patch_target = nullptr;
  xrt::overlays::FunctionEntry m_entries[1];
  xrt::overlays::SectionEntry m_sections[1];
  xrt::GameRegistration m_registration;
  ModRegistry m_registry{std::chrono::microseconds(100'000)};
};

TEST_F(ModLoading, OfflineModLoadsReplacesAndUnloads)
{
  add_package("demo.offline.vxm", {{"mod.json", manifest("demo"), 0},
                                   {"mod_syms.bin", offline_symbols(), 0},
                                   {"mod_binary.bin", std::string(16, '\0'), 0}});
  // The offline library is placed next to the package under the same stem. "lost" in
  // ErrorsOfEachPhase has none, and its load fails.
  fs::copy_file(fixtures / "fixture.offline.so", m_folder / "mods" / "demo.offline.so");
  open_and_enable({"demo"});

  std::uint32_t ram_used = 0;
  const std::vector<ModLoadErrorDetails> errors =
      m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  // errors[0] is only read when the assertion fails, that is when the list is not empty.
  ASSERT_TRUE(errors.empty()) << errors[0].error_param;
  EXPECT_EQ(ram_used, 0x410u);
  EXPECT_EQ(m_registry.active_game(), 0u);
  // 0x81000008 is function 1, "shared_name", placed at offset 8 from the load address.
  EXPECT_EQ(run(get_function(static_cast<std::int32_t>(0x81000008u))), 0xBA5E) << "shared_name reaches base_fn";
  const std::int64_t first_event = static_cast<std::int64_t>(xrt::overlays::get_base_event_count());
  EXPECT_EQ(run(m_patch_target), 0x100 + first_event) << "the game function jumps to the replacement";

  std::uint32_t second_ram = 0;
  EXPECT_TRUE(m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, second_ram).empty());
  EXPECT_EQ(second_ram, 0x410u) << "a second load reports the RAM the loaded mods hold";

  m_registry.unload_mods();
  // After unload, the game function is back to its own native code.
  EXPECT_EQ(run(m_patch_target), 1);
  // SIZE_MAX means no game is active after unload.
  EXPECT_EQ(m_registry.active_game(), SIZE_MAX);
}

TEST_F(ModLoading, LiveTranslatedModLoadsReplacesAndRuns)
{
  add_live_mod();
  xrt::overlays::register_extended_export("ext_fn", extended_export);
  open_and_enable({"live"});

  std::uint32_t ram_used = 0;
  const std::vector<ModLoadErrorDetails> errors =
      m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  ASSERT_TRUE(errors.empty()) << errors[0].error_param;
  EXPECT_EQ(ram_used, 0x480u);
  // base_fn gives 0xBA5E, and the replacement adds one, giving 0xBA5F.
  EXPECT_EQ(run_in_rdram(m_patch_target), 0xBA5F) << "the replacement calls base_fn and adds one";
  // 0x81000020 is "read_data" at section offset 0x20.
  EXPECT_EQ(run_in_rdram(get_function(static_cast<std::int32_t>(0x81000020u))), 0x12345678)
      << "the data word is read at the section's placed address";
  // 0x81000050 is "call_extended". The only loaded mod has index 0, so ext_fn returns 0xE0.
  EXPECT_EQ(run_in_rdram(get_function(static_cast<std::int32_t>(0x81000050u))), 0xE0)
      << "the extended export gets the calling mod's index";

  m_registry.unload_mods();
  EXPECT_EQ(run(m_patch_target), 1);
}

TEST_F(ModLoading, CallIntoAnAbsentOptionalDependencyEndsTheProcess)
{
  add_live_mod();
  xrt::overlays::register_extended_export("ext_fn", extended_export);
  // The handler finds the mod through the process-wide registry.
  EXPECT_EXIT(
      {
        ModRegistry& registry = mod_registry();
        registry.register_game("test_game");
        registry.set_paths(m_folder / "mods.json", m_folder / "mod_config");
        registry.scan_mod_folder(m_folder / "mods");
        registry.rebuild_order_positions();
        registry.enable_mod("live", true, false);
        std::uint32_t ram_used = 0;
        if (!registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used).empty())
          std::exit(2);
        run_in_rdram(get_function(static_cast<std::int32_t>(0x81000030u)));
        std::exit(3);
      },
      testing::ExitedWithCode(1),
      "Fatal error in mod \"Mod live\": Called function \"opt_fn\" in unmet optional dependency \"absent\"\\.");
}

TEST_F(ModLoading, HookedGameFunctionIsRegeneratedOnceWithItsHooks)
{
  // The game function at 0x80001010 (ROM 0x1010, eight words): jr ra; addiu v0, zero, 0x77.
  std::vector<std::uint8_t> rom(0x2000, 0);
  const std::string body = big_endian({0x03E00008, 0x24020077});
  std::memcpy(rom.data() + 0x1010, body.data(), body.size());
  xrt::set_rom_contents(std::move(rom));
  // hooks_a stores at offset 0 and has a return hook, while hooks_b stores at offset 8. So the
  // entry stores land at 0x80200000 and 0x80200008, and the return value at 0x80200004.
  for (const auto& [id, entry_offset, return_hook] :
       {std::tuple<std::string, std::int16_t, bool>{"hooks_a", 0, true}, {"hooks_b", 8, false}})
  {
    const LiveFixture fixture = hook_fixture(entry_offset, return_hook);
    add_package(
        id + ".vxm",
        {{"mod.json", manifest(id), 0}, {"mod_syms.bin", fixture.symbols, 0}, {"mod_binary.bin", fixture.binary, 0}});
  }
  open_and_enable({"hooks_a", "hooks_b"});

  std::uint32_t ram_used = 0;
  const std::vector<ModLoadErrorDetails> errors =
      m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  xrt::set_rom_contents({});
  ASSERT_TRUE(errors.empty()) << errors[0].error_param;
  // Two slots are expected: one entry slot that both mods share and one return slot.
  EXPECT_EQ(m_registry.hook_slots_by_point().size(), 2u) << "both mods share the entry point's slot";
  EXPECT_EQ(run_in_rdram(m_patch_target), 0x77) << "the game function runs from its MIPS code";
  const auto word = [&](std::uint32_t address)
  {
    std::uint32_t value = 0;
    // The value is read in host byte order straight from the buffer at the address minus the KSEG0
    // base.
    std::memcpy(&value, m_rdram.data() + (address - 0x80000000u), 4);
    return value;
  };
  EXPECT_EQ(word(0x80200000), 0x55u) << "the first mod's entry hook";
  EXPECT_EQ(word(0x80200008), 0x55u) << "the second mod's entry hook";
  EXPECT_EQ(word(0x80200004), 0x77u) << "the return hook sees the function's result";

  // Unloading ends the hook slots, so the game function gets its own entry back.
  m_registry.unload_mods();
  EXPECT_EQ(run(m_patch_target), 1);
}

TEST_F(ModLoading, HookInsideAGameFunctionFailsTheLoad)
{
  xrt::set_rom_contents(std::vector<std::uint8_t>(0x2000, 0));
  // 0x80001014 lies four bytes into the game function that starts at 0x80001010, so no function
  // starts there.
  const LiveFixture fixture = hook_fixture(0, false, 0x80001014);
  add_package("inside.vxm", {{"mod.json", manifest("inside"), 0},
                             {"mod_syms.bin", fixture.symbols, 0},
                             {"mod_binary.bin", fixture.binary, 0}});
  open_and_enable({"inside"});
  std::uint32_t ram_used = 0;
  const std::vector<ModLoadErrorDetails> errors =
      m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  xrt::set_rom_contents({});
  ASSERT_EQ(errors.size(), 1u);
  // The hook error is not tied to a mod id, and nothing is left loaded.
  EXPECT_EQ(errors[0].mod_id, "");
  EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
  EXPECT_EQ(errors[0].error_param, code_mod_load_error_to_string(CodeModLoadError::HookedFunctionMissing) +
                                       ":section: 0x1000 func: 0x80001014");
  EXPECT_EQ(m_registry.active_game(), SIZE_MAX);
}

TEST_F(ModLoading, ErrorsOfEachPhase)
{
  add_package("needs.vxm", {{"mod.json", manifest("needs", R"(,"dependencies":["absent:1.0.0"])"), 0}});
  add_package("first.vxm", {{"mod.json", manifest("first"), 0}, {"patch.bps", "BPS1", 0}});
  add_package("second.vxm", {{"mod.json", manifest("second"), 0}, {"patch.bps", "BPS1", 0}});
  add_package("lost.offline.vxm", {{"mod.json", manifest("lost"), 0},
                                   {"mod_syms.bin", offline_symbols(), 0},
                                   {"mod_binary.bin", std::string(16, '\0'), 0}});
  std::uint32_t ram_used = 0;

  // Only the missing required dependency of "needs" is reported. "lost", though enabled, adds no
  // code-load error in the same call.
  open_and_enable({"needs", "lost"});
  std::vector<ModLoadErrorDetails> errors =
      m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].mod_id, "needs");
  EXPECT_EQ(errors[0].error, ModLoadError::MissingDependency);
  EXPECT_EQ(errors[0].error_param, "absent");
  EXPECT_EQ(m_registry.active_game(), SIZE_MAX);

  m_registry.enable_mod("needs", false, false);
  // Once "needs" is disabled, "lost" reaches code loading and fails because its package has no
  // offline library next to it.
  errors = m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
  EXPECT_EQ(errors[0].error_param, "Failed to load offline mod library:" +
                                       vesk::platform::path_to_utf8(m_folder / "mods" / "lost.offline.so"));

  m_registry.enable_mod("lost", false, false);
  m_registry.enable_mod("first", true, false);
  m_registry.enable_mod("second", true, false);
  // Both mods ship a patch.bps, so their ROM patches conflict. Which mod is named depends on the
  // opened order.
  errors = m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error, ModLoadError::RomPatchConflict);
  EXPECT_EQ(errors[0].error_param,
            "conflicts with Mod " + std::string(errors[0].mod_id == "first" ? "second" : "first"))
      << "the later of the two in the opened order";

  m_registration.mod_game_id = "other_game";
  // A registration whose mod game id differs from the manifests' is rejected as an invalid game,
  // and the error carries that game id in mod_id.
  errors = m_registry.load_mods(m_registration, "", m_rdram.data(), load_address, ram_used);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].mod_id, "other_game");
  EXPECT_EQ(errors[0].error, ModLoadError::InvalidGame);
}

} // namespace

// Code mods' symbols: sections placed in RDRAM with their gaps, data words relocated, events and hook slots
// counted across mods, and the refusals, among them sections and relocations that would leave the binary or
// RDRAM's writable part.
#include "V64Orevad/mod_symbols.h"
#include "libxrt/include/xrt/rdram.h"
#include "libxrt/src/mods/registry.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace
{

using namespace xrt::mods;
using Bytes = std::vector<std::uint8_t>;
using V64Orevad::RecompilerContext;

// Serves a mod's files from a map instead of disk: a name not in the map is Missing, an entry over
// max_size is TooLarge and leaves bytes untouched, and otherwise bytes gets a copy.
class MemoryFiles final : public ModFileHandle
{
public:
  explicit MemoryFiles(std::map<std::string, Bytes> files) : m_files(std::move(files)) {}
  EntryStatus read_entry(const std::string& name, Bytes& bytes, std::uint64_t max_size) override
  {
    const auto it = m_files.find(name);
    if (it == m_files.end())
      return EntryStatus::Missing;
    if (it->second.size() > max_size)
      return EntryStatus::TooLarge;
    bytes = it->second;
    return EntryStatus::Read;
  }
  bool has_entry(const std::string& name) override { return m_files.contains(name); }

private:
  std::map<std::string, Bytes> m_files;
};

// Each declared id goes into dependencies and is indexed by its position there; load_mod_symbols
// checks the symbol file's dependencies against this list.
ModEntry make_mod(std::map<std::string, Bytes> files, const std::vector<std::string>& declared = {})
{
  ModManifest manifest;
  manifest.mod_id = "code_mod";
  for (const std::string& id : declared)
  {
    // The index is taken before push_back, so it equals the new element's position.
    manifest.dependencies_by_id[id] = manifest.dependencies.size();
    manifest.dependencies.push_back({id, {}, false});
  }
  manifest.file_handle = std::make_unique<MemoryFiles>(std::move(files));
  return ModEntry(std::move(manifest), xrt::config::Config{}, {}, {}, {}, true);
}

// rom is the section's offset into the binary and vram its link address; bss bytes follow the
// copied ones and are zeroed on load.
V64Orevad::Section section(std::uint32_t offset, std::uint32_t link, std::uint32_t size, std::uint32_t bss = 0)
{
  V64Orevad::Section result;
  result.rom = offset;
  result.vram = link;
  result.size = size;
  result.bss_size = bss;
  return result;
}

// Type 2 marks a data word that load_mod_symbols rewrites; type 4, as in code_context's second
// relocation, is left for the code handle.
V64Orevad::Reloc reloc(std::uint32_t address, std::uint16_t target, std::uint8_t type)
{
  V64Orevad::Reloc result;
  result.address = address;
  result.target_section = target;
  result.type = type;
  return result;
}

// Section 0: four words at link 0x80800000 with 0x20 bytes of bss; word 1 points into section 1, word 2 is a
// jump the code handle relocates, word 3 is the exported function. Section 1: two words linked 0x2000 below
// where they land. Section 2: a fixed-address word in game memory.
constexpr std::uint32_t load_address = 0x80801000;

RecompilerContext code_context()
{
  RecompilerContext context;
  // Section 0 covers binary bytes 0x0 to 0xF, section 1 bytes 0x10 to 0x17 and section 2 bytes
  // 0x18 to 0x1B, which is exactly the 28 bytes of code_binary.
  context.sections = {section(0, 0x80800000, 0x10, 0x20), section(0x10, 0x807FF430, 8), section(0x18, 0x80200000, 4)};
  context.sections[0].relocs = {reloc(0x80800004, 1, 2), reloc(0x80800008, 1, 4)};
  // fixed_address keeps section 2 at its link address 0x80200000 and out of the placed RAM.
  context.sections[2].fixed_address = true;
  context.sections[2].globally_loaded = true;
  V64Orevad::Function function;
  function.vram = 0x8080000C;
  function.rom = 0xC;
  function.words = {0};
  function.name = "exported";
  context.functions = {function};
  context.section_functions = {{0}, {}, {}};
  context.exports = {0};
  // "*" and "." are accepted without a manifest entry; "base" must be declared, which the tests do
  // through make_mod.
  context.add_dependency("*");
  context.add_dependency(".");
  context.add_dependency("base");
  context.add_event("first");
  context.add_event("second");
  // The first two hooks are the same point and share one slot; the third differs only in its last
  // field and gets its own.
  context.hooks = {{0, 0x1000, 0x80001000, 0}, {0, 0x1000, 0x80001000, 0}, {0, 0x1000, 0x80001000, 1}};
  return context;
}

Bytes code_binary()
{
  // Bytes 4 to 7 hold 0x807FF434, the link address of section 1's second word (0x807FF430 + 4),
  // which relocation turns into a placed address.
  return {0x11, 0x22, 0x33, 0x44, 0x80, 0x7F, 0xF4, 0x34, 0x0C, 0x00, 0x00, 0x00, 0x03, 0xE0,
          0x00, 0x08, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04, 0x55, 0x66, 0x77, 0x88};
}

std::map<std::string, Bytes> code_files(const RecompilerContext& context, const Bytes& binary)
{
  // The symbol file is serialized from the context, so each test edits a context and not raw
  // bytes.
  return {{"mod_syms.bin", V64Orevad::write_mod_symbols(context)}, {"mod_binary.bin", binary}};
}

constexpr std::uint8_t fill = 0xEE;

class CodePlacement : public ::testing::Test
{
protected:
  // RDRAM up to 0x81100000, filled so that untouched and zeroed bytes show.
  Bytes m_rdram = Bytes(0x01100000, fill);
  // One registry per test, so event counts and hook slots start empty.
  ModRegistry m_registry;
};

TEST_F(CodePlacement, PlacesSectionsRelocatesDataWordsAndCountsRam)
{
  ModEntry mod = make_mod(code_files(code_context(), code_binary()), {"base"});
  std::uint32_t ram_used = 0;
  // ram_used receives the bytes this mod took, counted from load_address.
  ASSERT_EQ(m_registry.load_mod_symbols(m_rdram.data(), {}, mod, load_address, true, ram_used), CodeModLoadError::Good);

  // 0x30 bytes and a 1024-byte gap, then 8 bytes (aligned to 16) and another gap; the fixed section takes none.
  EXPECT_EQ(mod.section_load_addresses, (std::vector<std::uint32_t>{load_address, 0x80801430, 0x80200000}));
  // Section 0 takes 0x10 + 0x20 bss = 0x30 and a 0x400 gap, reaching 0x80801430; section 1's 8
  // bytes round to 0x10, plus another 0x400, end at 0x80801840, and 0x80801840 - 0x80801000 =
  // 0x840.
  EXPECT_EQ(ram_used, 0x840u);
  std::uint8_t* rdram = m_rdram.data();
  EXPECT_EQ(xrt::load_u32(rdram, 0x80801000), 0x11223344u);
  // Section 1 moved from 0x807FF430 to 0x80801430, which is +0x2000, so 0x807FF434 becomes
  // 0x80801434.
  EXPECT_EQ(xrt::load_u32(rdram, 0x80801004), 0x80801434u) << "a pointer into section 1 moves with it";
  EXPECT_EQ(xrt::load_u32(rdram, 0x80801008), 0x0C000000u) << "jumps are left to the code handle";
  // Bss runs from 0x80801010 to 0x8080102F and is zeroed; 0x80801030 starts the gap, which keeps
  // the fill byte.
  EXPECT_EQ(xrt::load_u8(rdram, 0x80801010), 0u);
  EXPECT_EQ(xrt::load_u8(rdram, 0x8080102F), 0u);
  EXPECT_EQ(xrt::load_u8(rdram, 0x80801030), fill);
  EXPECT_EQ(xrt::load_u32(rdram, 0x80801430), 0xAABBCCDDu);
  EXPECT_EQ(xrt::load_u8(rdram, 0x80200000), fill) << "a fixed-address section is not copied";

  // Export and event indices are local to the mod, while num_events counts across the whole
  // registry.
  EXPECT_EQ(mod.exports_by_name.at("exported"), 0u);
  EXPECT_EQ(mod.events_by_name.at("second"), 1u);
  EXPECT_EQ(mod.recompiler_context.rom, code_binary());
  EXPECT_TRUE(mod.recompiler_context.treat_reference_sections_as_relocatable);
  EXPECT_EQ(m_registry.num_events(), 2u);

  // A second mod: its events follow, it shares the entry point's slot and adds a new point.
  RecompilerContext other;
  other.sections = {section(0, 0x80400000, 4)};
  other.add_event("third");
  other.hooks = {{0, 0x2000, 0x80003000, 0}, {0, 0x1000, 0x80001000, 0}};
  ModEntry second = make_mod(code_files(other, {1, 2, 3, 4}));
  // Loaded straight after the first mod's RAM: 0x80801000 + 0x840 = 0x80801840.
  ASSERT_EQ(m_registry.load_mod_symbols(rdram, {}, second, load_address + ram_used, true, ram_used),
            CodeModLoadError::Good);
  EXPECT_EQ(second.section_load_addresses, std::vector<std::uint32_t>{0x80801840});
  // Its one 4-byte section rounds up to 0x10, plus the 0x400 gap, giving 0x410.
  EXPECT_EQ(ram_used, 0x410u);
  EXPECT_EQ(m_registry.num_events(), 3u);
  // Slots go by first appearance: the first mod's two identical points share 0, its point with the
  // differing last field gets 1, and the second mod's new point gets 2 while its repeat reuses 0.
  const std::map<HookPoint, std::size_t> slots = {
      {{0x1000, 0x80001000, false}, 0}, {{0x1000, 0x80001000, true}, 1}, {{0x2000, 0x80003000, false}, 2}};
  EXPECT_EQ(m_registry.hook_slots_by_point(), slots);
}

// One refused load: the files served, the load address, whether hooks can be placed and the error
// expected.
struct Refusal
{
  const char* name;
  std::map<std::string, Bytes> files;
  std::uint32_t load_address;
  bool hooks_available;
  CodeModLoadError error;
};

// Applies one edit to the good context and serializes it, so each such case differs from the
// loading context by that edit alone.
std::map<std::string, Bytes> changed(const std::function<void(RecompilerContext&)>& change)
{
  RecompilerContext context = code_context();
  change(context);
  return code_files(context, code_binary());
}

TEST_F(CodePlacement, RefusalsWriteNothing)
{
  // Serialized once for the cases that pair the symbols with a missing or damaged partner.
  const Bytes symbols = V64Orevad::write_mod_symbols(code_context());
  const Refusal refusals[] = {
      {"symbols without binary",
       {{"mod_syms.bin", symbols}},
       load_address,
       true,
       CodeModLoadError::HasSymbolsWithoutBinary},
      {"binary without symbols",
       {{"mod_binary.bin", code_binary()}},
       load_address,
       true,
       CodeModLoadError::HasBinaryWithoutSymbols},
      {"damaged symbols",
       {{"mod_syms.bin", {1, 2, 3}}, {"mod_binary.bin", code_binary()}},
       load_address,
       true,
       CodeModLoadError::SymbolFileParseFailed},
      {"hooks while none are available", code_files(code_context(), code_binary()), load_address, false,
       CodeModLoadError::HooksUnavailable},
      {"dependency missing from the manifest", changed([](RecompilerContext& c) { c.add_dependency("other"); }),
       load_address, true, CodeModLoadError::DependencyNotInManifest},
      {"section past the binary's end", changed([](RecompilerContext& c) { c.sections[1].size = 0x100; }), load_address,
       true, CodeModLoadError::SymbolFileParseFailed},
      {"bss past RDRAM's writable part", changed([](RecompilerContext& c) { c.sections[1].bss_size = 0x20000000; }),
       load_address, true, CodeModLoadError::SymbolFileParseFailed},
      {"load address at RDRAM's end", code_files(code_context(), code_binary()), 0x9FFFFFF8, true,
       CodeModLoadError::SymbolFileParseFailed},
      {"load address below RDRAM", code_files(code_context(), code_binary()), 0x7FFFFFF0, true,
       CodeModLoadError::SymbolFileParseFailed},
      {"data word of a fixed section outside RDRAM",
       changed(
           [](RecompilerContext& c)
           {
             // Section 2 moved to 0xA0000000 with a data word there, so relocating it would write
             // outside RDRAM.
             c.sections[2].vram = 0xA0000000;
             c.sections[2].relocs = {reloc(0xA0000000, 0, 2)};
           }),
       load_address, true, CodeModLoadError::SymbolFileParseFailed},
  };
  for (const Refusal& refusal : refusals)
  {
    // Each case gets a fresh mod with base declared, so only the case's own defect can cause the
    // refusal.
    ModEntry mod = make_mod(refusal.files, {"base"});
    // Preset to a marker, so any write to ram_used during a refusal would show.
    std::uint32_t ram_used = 0x1234;
    EXPECT_EQ(
        m_registry.load_mod_symbols(m_rdram.data(), {}, mod, refusal.load_address, refusal.hooks_available, ram_used),
        refusal.error)
        << refusal.name;
    EXPECT_EQ(ram_used, 0x1234u) << refusal.name;
    // Every refusal comes before any byte is copied or zeroed, bss included.
    EXPECT_TRUE(std::all_of(m_rdram.begin(), m_rdram.end(), [](std::uint8_t b) { return b == fill; })) << refusal.name;
  }
  // No refusal registered the context's two events.
  EXPECT_EQ(m_registry.num_events(), 0u);
}

} // namespace

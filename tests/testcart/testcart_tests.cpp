// The test cartridge as the port sees it: header, address table, chunk table and ERZ chunks, the
// front-end overlay and its recipe, and the identity the host's version record is built with.
#include "common/byte_order.h"
#include "host/core/version.h"
#include "host/firstrun/overlay_files.h"
#include "host/firstrun/recipes.h"
#include "host/rom/code_blob.h"
#include "host/rom/erz.h"
#include "tools/erz/erz_encoder.h"
#include "tools/romtool/cart_layout.h"
#include "tools/romtool/elf_file.h"
#include "tools/romtool/overlay_relocs.h"
#include "tools/romtool/rom_image.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <xxhash.h>

// Declared with C linkage so the test links against the boot code's unpacker built for the host.
// It takes a packed container and a destination and has no size argument, so the caller has to
// give the destination room for the whole unpacked length.
extern "C" void Erz_Unpack(const uint8_t* src, uint8_t* dest);

namespace
{

namespace fs = std::filesystem;
using namespace vesk::romtool;

// The folders of the build that made this test, unless the environment names others.
fs::path build_dir()
{
  // A set variable wins over the path fixed at build time, even when it is empty, which gives an
  // empty path.
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(VESK_TESTCART_BUILD_DIR);
}

fs::path source_dir()
{
  // Same rule as build_dir: the environment first, then the compile-time source folder.
  const char* dir = std::getenv("VESK_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(VESK_TESTCART_SOURCE_DIR);
}

std::vector<uint8_t> read_bytes(const fs::path& path)
{
  // A file that cannot be opened gives an empty vector, because the stream iterator ends at once;
  // SetUp then fails on the size check.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path)
{
  // Binary mode keeps line endings as they are on disk, which the exact comparison of the identity
  // files depends on. A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The class "us" address table: every game symbol that names an address.
struct FixedSymbol
{
  // Looked up by this exact name with ElfFile::find_symbol.
  const char* name;
  // Compared exactly against the symbol's value in the test ELF.
  uint32_t address;
};

// Order does not matter: each entry is looked up on its own, and the first one that is missing
// stops the test with its name.
const FixedSymbol s_fixed[] = {
    {"Boot_Entry", 0x80000400},
    {"Boot_Main", 0x80000870},
    {"Boot_PioCopy", 0x80000AB4},
    {"Erz_Unpack", 0x80000B1C},
    {"Erz_UnpackMethod2", 0x80000C50},
    {"Erz_UnpackMethod1", 0x80001340},
    {"vesk_osSetEventMesg", 0x80002F20},
    {"vesk_osPiRawStartDma", 0x80004890},
    {"vesk_osAiGetStatus", 0x80011A40},
    {"vesk_osContGetQuery", 0x800075B4},
    {"Cop2_GteLoad", 0x80045B00},
    {"Pi_DmaThread", 0x800D3F04},
    {"GameEntry", 0x800BACB8},
    {"View_SetFrustum", 0x800C557C},
    {"View_ComputeCullPlanes", 0x800C6078},
    {"MsgBox_SetText", 0x800C4624},
    {"Level_IsSelectable", 0x80058114},
    {"Cheat_IsOn", 0x8005900C},
    {"World_DrawItems", 0x80041F2C},
    {"SceneObjects_Draw", 0x80031D44},
    {"Mem_Alloc", 0x800B811C},
    {"World_SetVisibilityInBox", 0x80032C88},
    {"World_FindItem", 0x800436F0},
    {"Gfx_SetupCourse", 0x800BD270},
    {"Mesh_PassBegin", 0x800C98F0},
    {"Mesh_PassEnd", 0x800C9910},
    {"Mesh_QueueEmit", 0x800CAA20},
    {"World_DrawDeferredItems", 0x800424B8},
    {"Music_LoadSong", 0x800D6B44},
    {"Trig_SkipCommand", 0x800A5CDC},
    {"gTextExpansionFound", 0x8001EDC8},
    {"gTextExpansionNotFound", 0x8001EDE0},
    {"gSControl", 0x800EF794},
    {"gSkater", 0x800EF3AC},
    {"gTimeScale", 0x800ED870},
    {"gRunActive", 0x800E0D20},
    {"gFarPlane", 0x800E9D20},
    {"gModelDistanceScale", 0x800FEE84},
    {"gWorldFarCache", 0x800E0AF8},
    {"gDlBufSize", 0x80105C14},
    {"gDlBufs", 0x80105C30},
    {"gDlHead", 0x800FCB84},
    {"gDlFrame", 0x800FC798},
    {"gMtxPools", 0x80105C38},
    {"gMtxCap", 0x80105C44},
    {"gVtxPools", 0x80105C50},
    {"gVtxCap", 0x80105C60},
    {"gWorldItems", 0x800E23D4},
    {"gRenderer", 0x800FEDD8},
    {"gDeferredItemCount", 0x800EA4AC},
    {"gMusNumChannels", 0x80105E00},
    {"gMusChannels", 0x80105E08},
    {"gTrgNodes", 0x800F7964},
    {"gTrgNodeCount", 0x800F7968},
};

// Only the short id and the four layout constants are set; every other field stays
// value-initialised by the braces. unpack_code_blob uses this record to find the main image and
// the chunk table.
vesk::VersionInfo layout_version()
{
  vesk::VersionInfo v{};
  v.short_id = "vesk3";
  v.main_ram = kMainRam;
  v.main_size = kMainSize;
  v.main_rom = kMainRom;
  v.chunk_table_rom = kChunkTableRom;
  return v;
}

// The ROM and both ELFs are read once per suite into static members that every test shares. SetUp
// checks them again before each test, so a missing build fails every test with a hint.
class TestCartridge : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_rom = read_bytes(build_dir() / "testcart" / "vesk3-test.z64");
    std::string error;
    // Because && short-circuits, the overlay ELF is loaded only after the main ELF loads. The
    // error text is local, so the tests learn only whether both loaded.
    s_elf_ok = s_elf.load(build_dir() / "testcart" / "vesk3-test.elf", error) &&
               s_overlay.load(build_dir() / "testcart" / "q2_intro.elf", error);
  }

  void SetUp() override
  {
    // Every test reads s_rom at fixed offsets. Requiring the exact ROM size catches a missing file
    // (size 0) or a truncated one before any of those reads.
    ASSERT_EQ(s_rom.size(), kRomSize) << "build the testcart target first";
    ASSERT_TRUE(s_elf_ok);
  }

  // Unlike build_dir and source_dir, the recipe folder comes only from the build and the
  // environment cannot override it.
  static fs::path recipe(const char* name) { return fs::path(VESK_TESTCART_RECIPE_DIR) / name; }

  // The whole built ROM, empty if the file was missing.
  static std::vector<uint8_t> s_rom;
  // The main test-cartridge ELF, the source of symbol addresses and of expected memory images.
  static ElfFile s_elf;
  // The q2_intro overlay ELF, used only by the relocation test.
  static ElfFile s_overlay;
  // True only when both ELFs loaded.
  static bool s_elf_ok;
};

std::vector<uint8_t> TestCartridge::s_rom;
ElfFile TestCartridge::s_elf;
ElfFile TestCartridge::s_overlay;
bool TestCartridge::s_elf_ok = false;

TEST_F(TestCartridge, HeaderNamesTheSupportedVersion)
{
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), 0), 0x80371240u);
  // The word at offset 8 must equal Boot_Entry's address from the address table.
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), 8), 0x80000400u);
  // The 20-byte name field starting at 0x20, padded with spaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s_rom[0x20]), 20), "VESK3               ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s_rom[0x3B]), 4), "N9QE");
  EXPECT_EQ(s_rom[0x3F], 0);

  // The checksum is recomputed on a copy. If the copy then differs from the ROM, the checksum
  // stored when the ROM was made no longer matches its contents.
  std::vector<uint8_t> copy = s_rom;
  compute_header_checksum(copy);
  EXPECT_EQ(copy, s_rom) << "the boot checksum is stale";
}

TEST_F(TestCartridge, EverySymbolOfTheAddressTableSitsAtItsAddress)
{
  for (const FixedSymbol& f : s_fixed)
  {
    const ElfSymbol* s = s_elf.find_symbol(f.name);
    // ASSERT rather than EXPECT, because the next line dereferences s.
    ASSERT_NE(s, nullptr) << f.name;
    EXPECT_EQ(s->value, f.address) << f.name;
  }
}

TEST_F(TestCartridge, BootImageIsStoredPlainAtItsRomAddress)
{
  // ElfFile::image gives the ELF's loaded bytes for an address range. Matching them at kBootRom
  // shows the boot code is stored unpacked. For example, the word at Erz_Unpack (0x80000B1C) sits
  // at ROM offset kBootRom + (0x80000B1C - kBootRam), which the next check reads directly.
  const std::vector<uint8_t> boot = s_elf.image(kBootRam, kBootRam + kBootSize);
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), s_rom.begin() + kBootRom));
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kBootRom + (0x80000B1C - kBootRam)),
            vesk::rom::read_be32(boot.data(), 0x80000B1C - kBootRam));
  // The main image's region in the ROM must begin with the word kMainSize.
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kMainRom), kMainSize);
}

TEST_F(TestCartridge, ChunksUnpackToTheMainImage)
{
  // The chunk table starts with a word holding the chunk count, followed by one offset word per
  // chunk. The count is kMainSize rounded up to whole 0x10000-byte chunks: a size of 0x18000 gives
  // (0x18000 + 0xFFFF) / 0x10000 = 2.
  const uint32_t count = vesk::rom::read_be32(s_rom.data(), kChunkTableRom);
  EXPECT_EQ(count, (kMainSize + 0xFFFF) / 0x10000);
  // Indexed by the fourth byte of each chunk's container, taken as its method number; both 1 and 2
  // must appear.
  bool methods[3] = {};
  for (uint32_t i = 0; i < count; ++i)
  {
    // Each offset is relative to the start of the chunk table, not to the start of the ROM.
    const uint32_t at = kChunkTableRom + vesk::rom::read_be32(s_rom.data(), kChunkTableRom + 4 + 4 * i);
    EXPECT_EQ(at % 4, 0u) << "chunk " << i << " must be word-aligned for the PIO copy";
    methods[s_rom[at + 3]] = true;
  }
  EXPECT_TRUE(methods[1] && methods[2]) << "both methods are used";

  std::vector<uint8_t> blob;
  std::string error;
  // The unpacked blob starts at ROM offset 0, so the main image lies at kMainRom in it. Its
  // expected length ends 0xEBC30 bytes later, the same size the symbols recipe names.
  ASSERT_TRUE(vesk::rom::unpack_code_blob(layout_version(), s_rom, blob, error)) << error;
  ASSERT_EQ(blob.size(), size_t(kMainRom) + 0xEBC30);
  const std::vector<uint8_t> main = s_elf.image(kMainRam, kMainRam + kMainSize);
  EXPECT_TRUE(std::equal(main.begin(), main.end(), blob.begin() + kMainRom));

  char hash[32];
  // Sixteen lowercase, zero-padded hex digits. The recipe must contain this exact text, so any
  // change to the cartridge needs blob.txt updated too.
  std::snprintf(hash, sizeof(hash), "%016llx", (unsigned long long)XXH3_64bits(blob.data(), blob.size()));
  EXPECT_NE(read_text(recipe("blob.txt")).find(std::string("xxh3.vesk3 = ") + hash), std::string::npos);
}

// The boot code's own unpacker (built here for the host) gives what the encoder was given, for both
// methods, including the container whose tail the word-wise PIO copy leaves out.
TEST(CartridgeUnpacker, DecodesBothMethods)
{
  // A fixed seed makes the data the same on every run. Every third byte is random and the rest
  // form a ramp that changes every 32 bytes, so the input mixes noise with repeats.
  std::mt19937 rng(7);
  std::vector<uint8_t> data(0x10000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (i % 3 == 0) ? uint8_t(rng()) : uint8_t(i >> 5);
  for (int method : {1, 2})
  {
    // The sizes are 1 byte; 77 bytes, which is 19 words plus one, so the length is not a whole
    // number of words; and one full 0x10000 chunk.
    for (size_t size : {size_t(1), size_t(77), data.size()})
    {
      const std::vector<uint8_t> packed = vesk::erz::pack(std::span(data).first(size), method);
      // Sixteen spare bytes filled with 0xEE follow the expected length; only the first size bytes
      // are compared.
      std::vector<uint8_t> out(size + 16, 0xEE);
      Erz_Unpack(packed.data(), out.data());
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(size), data.begin())) << method << " " << size;
    }
  }
}

TEST_F(TestCartridge, OverlayRecipeMatchesTheRomAndBuildsItsFiles)
{
  vesk::firstrun::OverlayRecipe parsed;
  std::string error;
  // The recipe must parse and must list exactly one overlay before its fields are compared.
  ASSERT_TRUE(vesk::firstrun::parse_overlay_recipe(read_text(recipe("overlays.txt")), parsed, error)) << error;
  ASSERT_EQ(parsed.overlays.size(), 1u);
  const auto& o = parsed.overlays[0];
  EXPECT_EQ(o.name, "q2_intro");
  // The overlay directory holds four big-endian words in this order: code ROM offset, code size,
  // relocation ROM offset and relocation size.
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kOverlayDirectoryRom + 0), o.code_rom);
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kOverlayDirectoryRom + 4), o.size);
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kOverlayDirectoryRom + 8), o.reloc_rom);
  EXPECT_EQ(vesk::rom::read_be32(s_rom.data(), kOverlayDirectoryRom + 12), o.reloc_size);

  std::vector<uint8_t> blob;
  ASSERT_TRUE(vesk::rom::unpack_code_blob(layout_version(), s_rom, blob, error)) << error;
  vesk::firstrun::OverlayFiles files;
  // Builds the overlay's files from both the raw ROM and the unpacked blob. It must find
  // relocations, one function per recipe entry, and a TOML naming Intro_Update.
  ASSERT_TRUE(vesk::firstrun::write_overlay_files(parsed, s_rom, blob, files, error)) << error;
  EXPECT_GT(files.reloc_count, 0u);
  EXPECT_EQ(files.function_count, o.functions.size());
  EXPECT_NE(files.toml.find("name = \"Intro_Update\""), std::string::npos);
}

// Relocating the overlay for a load address must give the code the linker makes for that address:
// the jump, the address halves and the pointer table all follow the base.
TEST_F(TestCartridge, RelocationStreamMovesTheOverlay)
{
  OverlayImage image;
  std::string error;
  ASSERT_TRUE(build_overlay_image(s_overlay, image, error)) << error;
  // Indexed by relocation type 0 to 3; all four must occur in the overlay.
  bool types[4] = {};
  for (const OverlayRelocation& r : image.relocations)
    types[r.type] = true;
  EXPECT_TRUE(types[0] && types[1] && types[2] && types[3]) << "every relocation type is exercised";

  const uint32_t base = 0x80480000;
  // The code is relocated in a copy, so image.code keeps the unrelocated words to compare against.
  std::vector<uint8_t> code = image.code;
  apply_relocations(code, image.relocations, base);
  for (const OverlayRelocation& r : image.relocations)
  {
    // before comes from the untouched image and after from the relocated copy, both at the same
    // site.
    const uint32_t before = vesk::rom::read_be32(image.code.data(), r.site);
    const uint32_t after = vesk::rom::read_be32(code.data(), r.site);
    // Type 0 is a whole word moved by base. Type 3 is a jump: its 26-bit field times 4 grows by
    // the low 28 bits of base, so a target of 0x100 becomes 0x480100 and the field becomes
    // 0x120040. Type 1 is a high half rounded by +0x8000, because it pairs with a sign-extended
    // low half: target 0x9000 gives 0x80489000, so the high half is 0x8049 and the low half 0x9000
    // counts as -0x7000. Type 2 is that low half.
    if (r.type == 0)
      EXPECT_EQ(after, before + base);
    else if (r.type == 3)
      EXPECT_EQ((after & 0x03FFFFFF) << 2, ((before & 0x03FFFFFF) << 2) + (base & 0x0FFFFFFF));
    else if (r.type == 1)
      EXPECT_EQ(after & 0xFFFF, ((r.target + base + 0x8000) >> 16) & 0xFFFF);
    else
      EXPECT_EQ(after & 0xFFFF, (r.target + base) & 0xFFFF);
  }
}

TEST_F(TestCartridge, RecipeNamesEveryHookedFunctionAndTheAudioMicrocode)
{
  // These are plain substring searches, so the recipe's spacing and quoting must match exactly.
  const std::string host = read_text(recipe("vesk3.host.toml"));
  for (const char* name : {"Boot_PioCopy", "Erz_UnpackMethod1", "Erz_UnpackMethod2", "GameEntry", "Intro_Update",
                           "Cheat_IsOn", "Level_IsSelectable", "Mem_Alloc", "vesk_osPiRawStartDma"})
    EXPECT_NE(host.find(std::string("function = \"") + name + "\""), std::string::npos) << name;
  EXPECT_NE(host.find("\"osCreateThread\","), std::string::npos);

  const std::string syms = read_text(recipe("vesk3.host.syms.toml"));
  EXPECT_NE(syms.find("{ name = \"GameEntry\", vram = 0x800BACB8"), std::string::npos);
  // The same size as the unpacked blob beyond kMainRom.
  EXPECT_NE(syms.find("size = 0xEBC30"), std::string::npos);

  const std::string asp = read_text(recipe("vesk3.aspMain.toml"));
  const ElfSymbol* text = s_elf.find_symbol("gAspMainText");
  ASSERT_NE(text, nullptr);
  char line[64];
  // The ROM offset of gAspMainText inside the main image, in uppercase hex with no padding and
  // ending in a newline. A symbol at kMainRam + 0x1234 gives kMainRom + 0x1234.
  std::snprintf(line, sizeof(line), "text_offset = 0x%X\n", kMainRom + (text->value - kMainRam));
  EXPECT_NE(asp.find(line), std::string::npos);
}

// The host's version record takes the identity from testcart/rom_identity.cmake; it must be the
// identity of the ROM this build made.
TEST_F(TestCartridge, CheckedInIdentityIsTheBuiltRomsIdentity)
{
  // Generated by the build. The checked-in copy must match it byte for byte.
  const std::string built = read_text(build_dir() / "testcart" / "rom_identity.cmake");
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(read_text(source_dir() / "testcart" / "rom_identity.cmake"), built)
      << "the cartridge changed: run `ninja testcart_update_identity` and commit testcart/rom_identity.cmake";
  char xxh3[32];
  // Quoted, lowercase, 16 digits with a 0x prefix, matching how the identity file writes the ROM
  // hash.
  std::snprintf(xxh3, sizeof(xxh3), "\"0x%016llx\"", (unsigned long long)XXH3_64bits(s_rom.data(), s_rom.size()));
  EXPECT_NE(built.find(xxh3), std::string::npos);

  // The graphics microcode as the renderer hashes it: words in host (little-endian) order.
  const ElfSymbol* text = s_elf.find_symbol("gGfxUcodeText");
  const ElfSymbol* end = s_elf.find_symbol("gGfxUcodeTextEnd");
  ASSERT_TRUE(text != nullptr && end != nullptr);
  // The bytes between the start and end symbols, in the ELF's big-endian order.
  std::vector<uint8_t> words = s_elf.image(text->value, end->value);
  // Reverses each whole 4-byte word, so 00 01 02 03 becomes 03 02 01 00; any 1 to 3 trailing bytes
  // stay as they are.
  for (size_t i = 0; i + 3 < words.size(); i += 4)
  {
    std::swap(words[i], words[i + 3]);
    std::swap(words[i + 1], words[i + 2]);
  }
  char line[96];
  // Uppercase hex here, unlike the ROM hash; the generated line must match this format exactly.
  std::snprintf(line, sizeof(line), "set(VESK_TESTCART_UCODE_TEXT_XXH3 0x%016llX)",
                (unsigned long long)XXH3_64bits(words.data(), words.size()));
  EXPECT_NE(built.find(line), std::string::npos) << line;
}

} // namespace

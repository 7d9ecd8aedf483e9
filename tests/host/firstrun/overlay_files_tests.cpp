/*
 * Tests the overlay relocation decoder and the writer that builds the overlay output from a recipe
 * and a ROM: a relocated blob, a TOML section list and a C table row. parse_relocation_stream
 * reads big-endian words until the 0xFFFFFFFF marker. write_overlay_files decodes each overlay's
 * stream, patches its code at vbase plus index times stride, and appends that code to the blob it
 * is given. merge_overlay_sections joins the resulting TOML onto existing text.
 */
#include "common/byte_order.h"
#include "host/firstrun/overlay_files.h"

#include <gtest/gtest.h>
#include <xxhash.h>

namespace vesk::firstrun
{
namespace
{

// Packs each value as four big-endian bytes, in order, so {0x1, 0x40} gives 00 00 00 01 00 00 00
// 40; both the relocation streams and the code below are built this way.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values)
{
  std::vector<uint8_t> bytes(values.size() * 4);
  size_t i = 0;
  for (uint32_t value : values)
  {
    rom::write_be32(bytes.data(), 4 * i++, value);
  }
  return bytes;
}

// relocations is checked only for accepted streams, and error only for rejected ones.
struct StreamCase
{
  std::vector<uint8_t> stream;
  uint32_t code_size;
  size_t relocations; // when accepted
  const char* error;  // empty: accepted
};

TEST(RelocationStream, DecodesAndRejects)
{
  // Each word is a code offset with the type in its low two bits: 0x6 is site 4, type 2, and 0xB
  // is site 8, type 3. Types 1 and 2 take the next word as their target. A site must leave a whole
  // word inside code_size, so 0xC passes for 0x10 bytes while 0x10 fails.
  const StreamCase cases[] = {
      {words({0xFFFFFFFF}), 0x10, 0, ""},
      {{}, 0x10, 0, "relocation stream runs past its end"},
      {words({0x0, 0xFFFFFFFF, 0x0}), 0x10, 0, "relocation stream ends at 0x8, not at its recorded size 0xC"},
      {words({0x9}), 0x10, 0, "relocation stream runs past its end"}, // HI16 without its target
      {words({0x4}), 0x10, 0, "relocation stream runs past its end"}, // no end marker
      {words({0xC, 0xFFFFFFFF}), 0x10, 1, ""},                        // last word of the code
      {words({0x10, 0xFFFFFFFF}), 0x10, 0, "relocation site 0x10 lies outside the blob"},
      {words({0x1, 0x40, 0x6, 0x44, 0xB, 0xFFFFFFFF}), 0x10, 3, ""},
  };
  for (const StreamCase& c : cases)
  {
    std::vector<Relocation> relocs;
    std::string error;
    const bool ok = parse_relocation_stream(c.stream.data(), c.stream.size(), c.code_size, relocs, error);
    // An empty expected message marks a stream that must be accepted; on a mismatch the message is
    // printed.
    EXPECT_EQ(ok, c.error[0] == 0) << c.error;
    if (ok)
    {
      EXPECT_EQ(relocs.size(), c.relocations);
    }
    else
    {
      EXPECT_EQ(error, c.error);
    }
  }
  // Decodes the accepted three-entry stream again to check each entry: type 1 at site 0 takes
  // target 0x40 from the word after it.
  std::vector<Relocation> relocs;
  std::string error;
  const auto stream = words({0x1, 0x40, 0x6, 0x44, 0xB, 0xFFFFFFFF});
  ASSERT_TRUE(parse_relocation_stream(stream.data(), stream.size(), 0x10, relocs, error));
  EXPECT_EQ(relocs[0].type, 1u);
  EXPECT_EQ(relocs[0].site, 0u);
  EXPECT_EQ(relocs[0].target, 0x40u);
  EXPECT_EQ(relocs[1].type, 2u);
  EXPECT_EQ(relocs[1].site, 4u);
  EXPECT_EQ(relocs[2].type, 3u);
  EXPECT_EQ(relocs[2].site, 8u);
}

// A ROM with one overlay: code at 0x100 (0x20 bytes), relocations at 0x200.
struct Fixture
{
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x400, 0);
  OverlayRecipe recipe;

  Fixture(const std::string& name, std::initializer_list<uint32_t> stream)
  {
    // Eight code words: the relocations below patch offsets 0 to 0x14, and the last two words stay
    // zero.
    const auto code = words({0x3C010000, 0x24210000, 0x0C000010, 0x00000100, 0x3C020000, 0x24420000, 0, 0});
    std::copy(code.begin(), code.end(), rom.begin() + 0x100);
    const auto relocs = words(stream);
    std::copy(relocs.begin(), relocs.end(), rom.begin() + 0x200);
    // reloc_size is the stream's byte length, so the recorded size matches the stream unless a
    // test overrides it.
    OverlayRecord overlay{name, 0x100, 0x20, 0x200, static_cast<uint32_t>(relocs.size()), {}};
    // The first function has no name, so the writer makes one from the section name and the
    // offset; the second keeps its own name.
    overlay.functions = {{0, 0x10, ""}, {0x10, 0x10, "ovl_second"}};
    recipe.overlays.push_back(overlay);
  }
};

TEST(OverlayFiles, RelocatesCodeAndWritesSections)
{
  // Out of order: LO16 at 0x14, HI16 at 0x10 with a low half >= 0x8000, then HI/LO at 0, a 26-bit jump and a word.
  Fixture f("q2_intro", {0x16, 0x9000, 0x11, 0x9000, 0x1, 0x40, 0x6, 0x40, 0xB, 0xC, 0xFFFFFFFF});
  // A prior blob of 0x13 bytes: the overlay code lands after it at 0x20, and the padding byte at
  // 0x13 must come out zero.
  const std::vector<uint8_t> blob(0x13, 0xAA);
  OverlayFiles out;
  std::string error;
  ASSERT_TRUE(write_overlay_files(f.recipe, f.rom, blob, out, error)) << error;
  ASSERT_EQ(out.blob.size(), 0x20u + 0x20u);
  EXPECT_EQ(out.blob[0x13], 0);
  const uint8_t* code = out.blob.data() + 0x20;
  // With the default vbase 0x80C00000, the HI16 at offset 0 gets 0x80C0, the upper half of target
  // 0x80C00040, and the LO16 below it gets 0x0040.
  EXPECT_EQ(rom::read_be32(code, 0x0), 0x3C0180C0u);  // HI16 of 0x80C00040
  EXPECT_EQ(rom::read_be32(code, 0x4), 0x24210040u);  // LO16
  // 0x80C00000 / 4 is 0x20300000, and the 26-bit field keeps 0x300000 of that, so 0x0C000010
  // becomes 0x0C300010.
  EXPECT_EQ(rom::read_be32(code, 0x8), 0x0C300010u);  // jump field + base / 4
  EXPECT_EQ(rom::read_be32(code, 0xC), 0x80C00100u);  // type 0: word + base
  // 0x80C09000 has a low half of 0x9000, which the LO16 add sign-extends as negative, so the upper
  // half becomes 0x80C0 + 1 = 0x80C1.
  EXPECT_EQ(rom::read_be32(code, 0x10), 0x3C0280C1u); // 0x80C09000: the +0x8000 carries
  EXPECT_EQ(rom::read_be32(code, 0x14), 0x24429000u);
  // The stream holds six entries, but the type-0 word at 0xC is patched without being counted or
  // listed in the TOML.
  EXPECT_EQ(out.reloc_count, 5u);
  EXPECT_EQ(out.function_count, 2u);
  // The section name drops the overlay's q2_ prefix, and rom is the code's offset in the output
  // blob. The unnamed function becomes ovl_intro plus its offset in five hex digits.
  EXPECT_EQ(out.toml, "\n[[section]]\nname = \".ovl_intro\"\nrom = 0x20\nvram = 0x80C00000\nsize = 0x20\n"
                      "relocs = [\n"
                      "    { type = \"R_MIPS_HI16\", vram = 0x80C00000, target_vram = 0x80C00040 },\n"
                      "    { type = \"R_MIPS_LO16\", vram = 0x80C00004, target_vram = 0x80C00040 },\n"
                      "    { type = \"R_MIPS_26\", vram = 0x80C00008, target_vram = 0x80C00040 },\n"
                      "    { type = \"R_MIPS_HI16\", vram = 0x80C00010, target_vram = 0x80C09000 },\n"
                      "    { type = \"R_MIPS_LO16\", vram = 0x80C00014, target_vram = 0x80C09000 },\n"
                      "]\nfunctions = [\n"
                      "    { name = \"ovl_intro_00000\", vram = 0x80C00000, size = 0x10 },\n"
                      "    { name = \"ovl_second\", vram = 0x80C00010, size = 0x10 },\n"
                      "]\n");
  // The row holds the name, code ROM offset, size, offset in the output blob, and vram.
  EXPECT_EQ(out.table, "{ \"q2_intro\", 0x100, 0x20, 0x20, 0x80C00000 },\n");
}

TEST(OverlayFiles, FixedAddressesAndRecipeChecks)
{
  Fixture f("menu", {0xFFFFFFFF});
  OverlayFiles out;
  std::string error;
  // The default base and stride give overlay 487 0x8FF80000; a 489th overlay would need 0x90000000.
  f.recipe.overlays.resize(488, f.recipe.overlays[0]);
  ASSERT_TRUE(write_overlay_files(f.recipe, f.rom, {}, out, error)) << error;
  // Overlay 487 sits at 0x80C00000 + 487 * 0x80000 = 0x8FF80000, and overlay 1 sits at 0x80C80000.
  EXPECT_NE(out.table.find("0x8FF80000 },\n"), std::string::npos);
  EXPECT_NE(out.table.find("0x80C80000 },\n"), std::string::npos);
  f.recipe.overlays.resize(489, f.recipe.overlays[0]);
  // Overlay 488 would land at 0x90000000, outside the 0x8xxxxxxx range, so the whole call fails.
  EXPECT_FALSE(write_overlay_files(f.recipe, f.rom, {}, out, error));
  EXPECT_EQ(error, "overlay menu: fake base is not a 0x8xxxxxxx address");

  Fixture g("menu", {0xFFFFFFFF});
  // A fingerprint of 1 cannot match this ROM. Only the start of the message is compared, since the
  // rest carries the hash.
  g.recipe.rom_xxh3 = 1;
  EXPECT_FALSE(write_overlay_files(g.recipe, g.rom, {}, out, error));
  EXPECT_EQ(error.rfind("the front-end screens in this ROM are not the ones this release was prepared for "
                        "(fingerprint ",
                        0),
            0u);
  // The fingerprint covers the ROM from the first code byte, 0x100, to the end of the relocation
  // stream, 0x204, which is 0x104 bytes.
  g.recipe.rom_xxh3 = XXH3_64bits(g.rom.data() + 0x100, 0x200 + 4 - 0x100);
  EXPECT_TRUE(write_overlay_files(g.recipe, g.rom, {}, out, error)) << error;

  // At 0x203 bytes the ROM no longer holds that whole range.
  g.rom.resize(0x203);
  EXPECT_FALSE(write_overlay_files(g.recipe, g.rom, {}, out, error));
  EXPECT_EQ(error, "the ROM file is too short for the front-end screens");

  // The end marker is the second word, so parsing stops at 0x8 while the recorded size is 0xC: a
  // trailing word after the marker is refused.
  Fixture h("menu", {0x0, 0xFFFFFFFF, 0});
  h.recipe.overlays[0].reloc_size = 0xC;
  EXPECT_FALSE(write_overlay_files(h.recipe, h.rom, {}, out, error));
  EXPECT_EQ(error, "overlay menu: relocation stream ends at 0x8, not at its recorded size 0xC");
}

TEST(OverlayFiles, LongNamesAreWrittenWhole)
{
  const std::string name = "q2_" + std::string(600, 'n');
  Fixture f(name, {0xFFFFFFFF});
  f.recipe.overlays[0].functions[1].name = std::string(700, 'f');
  OverlayFiles out;
  std::string error;
  ASSERT_TRUE(write_overlay_files(f.recipe, f.rom, {}, out, error)) << error;
  EXPECT_NE(out.toml.find("    { name = \"" + std::string(700, 'f') + "\", vram = 0x80C00010, size = 0x10 },\n"),
            std::string::npos);
  // The 600-character name survives whole in the section name and the table row, and the
  // 700-character function name is written exactly as given.
  EXPECT_NE(out.toml.find("name = \".ovl_" + std::string(600, 'n') + "\"\n"), std::string::npos);
  EXPECT_EQ(out.table, "{ \"" + name + "\", 0x100, 0x20, 0x0, 0x80C00000 },\n");
}

TEST(OverlayFiles, MergeKeepsOneBlankLineBeforeSections)
{
  OverlayFiles out;
  out.toml = "\n[[section]]\n";
  // Trailing blank lines collapse and a missing final newline is added, so exactly one blank line,
  // carried by the TOML's leading newline, comes before the sections; empty text gets a newline as
  // well.
  EXPECT_EQ(merge_overlay_sections("[input]\n\n\n", out), "[input]\n\n[[section]]\n");
  EXPECT_EQ(merge_overlay_sections("[input]", out), "[input]\n\n[[section]]\n");
  EXPECT_EQ(merge_overlay_sections("", out), "\n\n[[section]]\n");
}

} // namespace
} // namespace vesk::firstrun

/*
 * Tests the overlay recipe parser, the key = value line reader, and the checks that decide whether
 * a resources folder holds a recipe for a ROM class. parse_overlay_recipe fills an OverlayRecipe
 * from settings lines, o lines for overlays, and f lines that belong to the last o, and it reports
 * errors with 1-based line numbers. The folder checks look below classes/<class> under the root
 * set by set_resources_root, which every test that sets a root resets afterwards.
 */
#include "host/firstrun/recipes.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vesk::firstrun
{
namespace
{

struct ParseCase
{
  const char* text;
  const char* error; // empty: accepted
};

TEST(OverlayRecipe, ParsesOverlaysAndFunctions)
{
  OverlayRecipe recipe;
  std::string error;
  // With no vbase, stride or rom_xxh3 lines, the defaults 0x80C00000, 0x80000 and 0 apply; a
  // function's name is optional and stays empty.
  ASSERT_TRUE(parse_overlay_recipe("# front end\no intro 0x1000 0x200 0x2000 0x10\nf 0 0x80 start\nf 0x80 0x100\n",
                                   recipe, error))
      << error;
  EXPECT_EQ(recipe.vbase, 0x80C00000u);
  EXPECT_EQ(recipe.stride, 0x80000u);
  EXPECT_EQ(recipe.rom_xxh3, 0u);
  ASSERT_EQ(recipe.overlays.size(), 1u);
  const OverlayRecord& overlay = recipe.overlays[0];
  EXPECT_EQ(overlay.name, "intro");
  EXPECT_EQ(overlay.code_rom, 0x1000u);
  EXPECT_EQ(overlay.size, 0x200u);
  EXPECT_EQ(overlay.reloc_rom, 0x2000u);
  EXPECT_EQ(overlay.reloc_size, 0x10u);
  ASSERT_EQ(overlay.functions.size(), 2u);
  EXPECT_EQ(overlay.functions[0].name, "start");
  EXPECT_EQ(overlay.functions[1].offset, 0x80u);
  EXPECT_EQ(overlay.functions[1].name, "");
}

TEST(OverlayRecipe, NumberBasesAndSettings)
{
  OverlayRecipe recipe;
  std::string error;
  // Numbers follow C prefixes, 0x for hex and a leading 0 for octal, so 010 is 8. CRLF and tabs
  // separate fields like spaces, and rom_xxh3 alone accepts a value above 32 bits.
  ASSERT_TRUE(
      parse_overlay_recipe("vbase 0x80100000\r\nstride\t010\nrom_xxh3 0x100000000\no a 0x10 010 0 4\n", recipe, error))
      << error;
  EXPECT_EQ(recipe.vbase, 0x80100000u);
  EXPECT_EQ(recipe.stride, 8u);
  EXPECT_EQ(recipe.rom_xxh3, 0x100000000ull);
  EXPECT_EQ(recipe.overlays[0].code_rom, 16u);
  EXPECT_EQ(recipe.overlays[0].size, 8u);
}

TEST(OverlayRecipe, RejectsBadInputWithItsMessage)
{
  // Line numbers count comment and blank lines. A setting above 32 bits reports out of range,
  // while an o field reports bad number. Names with '-' or '.' are refused. Functions must be
  // sorted, non-empty, non-overlapping and end inside the size, and offset 6 fails as unaligned:
  // 0xF8 + 0x10 fails, while 8 + 0xF8 exactly fills 0x100 and passes.
  const ParseCase cases[] = {
      {"f 0 4 x\n", "overlay recipe line 1: function before any overlay"},
      {"# c\n\nvbase 0x100000000\n", "overlay recipe line 3: number out of range"},
      {"stride 4294967296\n", "overlay recipe line 1: number out of range"},
      {"vbase\n", "overlay recipe line 1: expected one number"},
      {"vbase 1 2\n", "overlay recipe line 1: expected one number"},
      {"rom_xxh3 0x1g\n", "overlay recipe line 1: expected one number"},
      {"o in-tro 0 4 0 4\n", "overlay recipe line 1: expected: o <name> <code_rom> <size> <reloc_rom> <reloc_size>"},
      {"o intro 0 4 0\n", "overlay recipe line 1: expected: o <name> <code_rom> <size> <reloc_rom> <reloc_size>"},
      {"o intro 0 4 0 x\n", "overlay recipe line 1: bad number"},
      {"o intro 0 4 0 0x100000000\n", "overlay recipe line 1: bad number"},
      {"o a 0 16 0 4\nf 0\n", "overlay recipe line 2: expected: f <offset> <size> [<name>]"},
      {"o a 0 16 0 4\nf 0 4 n 5\n", "overlay recipe line 2: expected: f <offset> <size> [<name>]"},
      {"o a 0 16 0 4\nf 0 4 bad.name\n", "overlay recipe line 2: bad function name"},
      {"o a 0 16 0 4\nsection x\n", "overlay recipe line 2: unknown directive"},
      {"# only comments\n", "overlay recipe has no overlays"},
      {"", "overlay recipe has no overlays"},
      {"o a 0 0x100 0 4\nf 0x10 4\nf 0x8 4\n",
       "overlay recipe: function list of a is not sorted, aligned and inside the blob"},
      {"o a 0 0x100 0 4\nf 6 4\n", "overlay recipe: function list of a is not sorted, aligned and inside the blob"},
      {"o a 0 0x100 0 4\nf 0 0\n", "overlay recipe: function list of a is not sorted, aligned and inside the blob"},
      {"o a 0 0x100 0 4\nf 0xF8 0x10\n",
       "overlay recipe: function list of a is not sorted, aligned and inside the blob"},
      {"o a 0 0x100 0 4\nf 0 8\nf 4 4\n",
       "overlay recipe: function list of a is not sorted, aligned and inside the blob"},
      {"o a 0 0x100 0 4\nf 0 8\nf 8 0xF8\n", ""},
  };
  for (const ParseCase& c : cases)
  {
    OverlayRecipe recipe;
    std::string error;
    const bool ok = parse_overlay_recipe(c.text, recipe, error);
    // A case with an empty message must parse; otherwise the exact message is compared.
    EXPECT_EQ(ok, c.error[0] == 0) << c.text;
    if (!ok)
    {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST(RecipeLines, KeysValuesAndTrimming)
{
  // Lines without '=' are skipped, the first matching key wins, keys are case-sensitive, and both
  // key and value are trimmed of spaces, tabs and CR.
  const std::string text = "  xxh3.vesk3 =  0123456789abcdef \t\r\nversions\nversions = vesk3 (USA)\nversions = late\n";
  EXPECT_EQ(read_recipe_lines(text, "xxh3.vesk3"), "0123456789abcdef");
  EXPECT_EQ(read_recipe_lines(text, "versions"), "vesk3 (USA)");
  EXPECT_EQ(read_recipe_lines(text, "XXH3.vesk3"), "");
  // Only the first '=' splits the key from the value.
  EXPECT_EQ(read_recipe_lines("a=b=c\n", "a"), "b=c");
  EXPECT_EQ(trim(" \t x y \t\r"), "x y");
}

TEST(RecipeFolders, CompleteRecipeAndBlobEntry)
{
  // The process id keeps concurrent test processes from sharing the folder.
  const auto root = std::filesystem::temp_directory_path() / ("vesk-recipes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const auto folder = root / "classes" / "us";
  std::filesystem::create_directories(folder);
  set_resources_root(root, false);
  EXPECT_FALSE(have_recipe_for_class("us"));
  std::ofstream(folder / "overlays.txt") << "o a 0 4 0 4\n";
  EXPECT_FALSE(have_recipe_for_class("us"));
  std::filesystem::create_directory(folder / "vesk3.host.toml"); // any kind of entry counts
  // A class counts only once both overlays.txt and vesk3.host.toml exist in its folder.
  EXPECT_TRUE(have_recipe_for_class("us"));
  EXPECT_FALSE(has_recipe_for("us", "vesk3"));
  std::ofstream(folder / "blob.txt") << "xxh3.vesk3 = 00000000000000aa\n";
  // has_recipe_for also needs blob.txt to hold an xxh3.<name> line, and it answers only for that
  // class.
  EXPECT_TRUE(has_recipe_for("us", "vesk3"));
  EXPECT_FALSE(has_recipe_for("eu", "vesk3"));
  set_resources_root({}, false);
  EXPECT_FALSE(have_recipe_for_class("us"));
  // With an empty root and the flag set, both checks report true, even for a class that has no
  // folder.
  set_resources_root({}, true);
  EXPECT_TRUE(have_recipe_for_class("eu"));
  EXPECT_TRUE(has_recipe_for("eu", "other"));
  // Reset so that later tests see no root.
  set_resources_root({}, false);
  std::filesystem::remove_all(root);
}

} // namespace
} // namespace vesk::firstrun

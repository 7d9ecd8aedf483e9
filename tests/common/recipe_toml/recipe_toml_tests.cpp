// The recipe files' TOML reader: malformed text is an error with its place, never a crash of the reading program.
#include "common/recipe_toml/recipe_toml.h"
#include "tests/support/run_captured.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

struct Parsed
{
  bool ok = false;
  toml::table table;
  std::string error;
};

Parsed parse(const std::string& text)
{
  Parsed p;
  p.ok = vesk::recipe::parse_toml(text, "r.toml", p.table, p.error);
  return p;
}

// Texts on which toml++ 3.3 asserts or reaches code it marks unreachable; each one is an error with its file name.
TEST(RecipeToml, TextsTheTomlLibraryCannotTakeAreErrors)
{
  struct Case
  {
    std::string text;
    std::string error; // exact, or empty when only the file name is checked
  };
  const Case cases[] = {
      {"[,", ""},            // a table header without a key
      {"a = 1\n[[ #\n", ""}, // the same after "[["
      {"r=[}", ""},          // an array closed by a brace
      {"r = {a=1,}", ""},    // an inline table with a trailing comma
      {"\xC4\xAC", "r.toml:1:1: recipes are ASCII text: this byte is not"},
      {"a = 1\n\xC4\xAC = 2", "r.toml:2:1: recipes are ASCII text: this byte is not"},
      {"a = \"caf\xC3\xA9\"", "r.toml:1:9: recipes are ASCII text: this byte is not"},
      {"a = 1\n\x01", "r.toml:2:1: control character"},
      {"a = \"x\ry\"", "r.toml:1:7: control character"},
      {"a = \"x\x7F\"", "r.toml:1:7: control character"},
      {std::string("a = \"\0\"", 7), "r.toml:1:6: control character"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok);
    if (c.error.empty())
      EXPECT_EQ(p.error.rfind("r.toml:", 0), 0u) << p.error;
    else
      EXPECT_EQ(p.error, c.error);
  }
}

TEST(RecipeToml, ReadsRecipeText)
{
  const Parsed p = parse("# recipe\r\n[input]\r\nfile = \"codeblob.bin\"\t# tab before the comment\r\n"
                         "offset = 0x1F\n\n[[section]]\nfunctions = [\n    { name = \"f\", size = 0x10 },\n]\n");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.table["input"]["file"].value<std::string>(), "codeblob.bin");
  EXPECT_EQ(p.table["input"]["offset"].value<int64_t>(), 0x1F);
  EXPECT_EQ(p.table["section"][0]["functions"][0]["size"].value<int64_t>(), 0x10);

  const Parsed bad = parse("[input]\nfile = \n");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("r.toml:2:", 0), 0u) << bad.error;
}

TEST(RecipeToml, FileThatCannotBeRead)
{
  vesk::test::TempFolder folder;
  toml::table table;
  std::string error;
  EXPECT_FALSE(vesk::recipe::parse_toml_file(folder / "missing.toml", table, error));
  EXPECT_EQ(error, (folder / "missing.toml").string() + ": cannot read the file");
  vesk::test::write_file(folder / "r.toml", "[a]\nb = 1\n");
  EXPECT_TRUE(vesk::recipe::parse_toml_file(folder / "r.toml", table, error)) << error;
  EXPECT_EQ(table["a"]["b"].value<int64_t>(), 1);
}

// The programs of the first-run build that read recipes end with an error line, not a signal.
TEST(RecipeTools, MalformedRecipeEndsTheProgramWithItsReason)
{
  vesk::test::TempFolder folder;
  const std::string tools = std::string(std::getenv("VESK_BUILD_DIR")) + "/resources/tools/";
  for (const char* text : {"[,", "r=[}", "[input]\nfile = \"\xC4\xAC\"\n"})
  {
    vesk::test::write_file(folder / "recipe.toml", text);
    for (const char* tool : {"V64Orevad", "RIRErezad"})
    {
      SCOPED_TRACE(std::string(tool) + " on " + text);
      const vesk::test::Result r =
          vesk::test::run_captured({tools + tool, (folder / "recipe.toml").string()}, {}, folder.path());
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find((folder / "recipe.toml").string()), std::string::npos) << r.err;
    }
  }

  // A float where a 32-bit field belongs is not converted (out of range, the conversion is undefined).
  const std::string prefix = "[input]\ncode_blob = \"c.bin\"\nsymbols = \"s.toml\"\nfile = \"c.bin\"\n";
  vesk::test::write_file(folder / "recipe.toml",
                         prefix + "text_offset = 8e60\n[output]\nfolder = \"out\"\n[game]\nentry = 8e60\n");
  const vesk::test::Result v64 =
      vesk::test::run_captured({tools + "V64Orevad", (folder / "recipe.toml").string()}, {}, folder.path());
  EXPECT_EQ(v64.code, 1);
  EXPECT_EQ(v64.err, "V64Orevad: error: [game] entry is missing or not a 32-bit unsigned integer\n");
  const vesk::test::Result rsp =
      vesk::test::run_captured({tools + "RIRErezad", (folder / "recipe.toml").string()}, {}, folder.path());
  EXPECT_EQ(rsp.code, 1);
  EXPECT_NE(rsp.err.find("needs [input] file, text_offset"), std::string::npos) << rsp.err;
}

} // namespace

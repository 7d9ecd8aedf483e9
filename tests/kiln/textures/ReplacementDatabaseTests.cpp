// The pack database: reading defaults, enum strings, the writer's form, wildcards and path resolution.
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/ReplacementDatabase.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace KilnTest
{
namespace
{
using namespace Kiln;
using nlohmann::json;

// Parses with nlohmann::json and fills a default-constructed database through the from_json hook,
// so both parse errors and type errors reach the caller.
ReplacementDatabase readDatabase(const std::string& text)
{
  ReplacementDatabase database;
  from_json(json::parse(text), database);
  return database;
}

TEST(ReplacementDatabase, ReadingDefaultsAndEnumStrings)
{
  // An empty object gets the current defaults: kiln automatic paths, streaming, a half shift and
  // hash version 5.
  const ReplacementDatabase empty = readDatabase("{}");
  EXPECT_EQ(empty.config.autoPath, ReplacementAutoPath::Kiln);
  EXPECT_EQ(empty.config.defaultOperation, ReplacementOperation::Stream);
  EXPECT_EQ(empty.config.defaultShift, ReplacementShift::Half);
  EXPECT_EQ(empty.config.hashVersion, 5u);
  EXPECT_TRUE(empty.textures.empty());

  // A configuration object without configurationVersion is read with the older defaults (no shift,
  // hash version 1), although configurationVersion itself then reads as 3.
  const ReplacementDatabase old = readDatabase(R"({"configuration": {}})");
  EXPECT_EQ(old.config.defaultShift, ReplacementShift::None);
  EXPECT_EQ(old.config.hashVersion, 1u);
  EXPECT_EQ(old.config.configurationVersion, 3u);
  // Stating version 3 brings back the half shift, so the default follows the value that is
  // present, not merely the key.
  EXPECT_EQ(readDatabase(R"({"configuration": {"configurationVersion": 3}})").config.defaultShift,
            ReplacementShift::Half);

  // Unusual input: a numeric autoPath, a capitalised operation, kilnv1 alone and together with
  // kiln, a backslash in a wildcard, and filters that lack their value field.
  const ReplacementDatabase odd = readDatabase(R"({
    "configuration": {"autoPath": 1, "defaultOperation": "Stream"},
    "textures": [{"hashes": {"kilnv1": "00000000000000aa"}}, {"hashes": {"kilnv1": "1", "kiln": "2", "rice": "r"}}],
    "operationFilters": [{"wildcard": "a\\b*"}], "shiftFilters": [{"wildcard": "x"}]})");
  EXPECT_EQ(odd.config.autoPath, ReplacementAutoPath::Kiln);
  // The capitalised "Stream" is not taken as stream; the operation comes out as Preload.
  EXPECT_EQ(odd.config.defaultOperation, ReplacementOperation::Preload);
  // With only kilnv1, its value fills hashes.kiln; when kiln is also given, kiln wins, so
  // textures[1] holds "2".
  EXPECT_EQ(odd.textures[0].hashes.kiln, "00000000000000aa");
  EXPECT_EQ(odd.textures[0].operation, ReplacementOperation::Auto);
  EXPECT_EQ(odd.textures[1].hashes.kiln, "2");
  EXPECT_EQ(odd.textures[1].hashes.rice, "r");
  // Backslashes in wildcards become forward slashes; a filter with no operation gets Stream, and
  // one with no shift gets Half.
  EXPECT_EQ(odd.operationFilters[0].wildcard, "a/b*");
  EXPECT_EQ(odd.operationFilters[0].operation, ReplacementOperation::Stream);
  EXPECT_EQ(odd.shiftFilters[0].shift, ReplacementShift::Half);
  // Lookup is by numeric hash, so 0xaa finds the entry whose text is 00000000000000aa; an unknown
  // hash gives an entry with an empty path.
  EXPECT_EQ(odd.getReplacement(0xaa).hashes.kiln, "00000000000000aa");
  EXPECT_EQ(odd.getReplacement(0xbb).path, "");

  // Values of the wrong type fail with the library's type error.
  for (const char* text :
       {"[]", R"({"textures": {}})", R"({"configuration": {"hashVersion": "5"}})", R"({"textures": [{"hashes": []}]})",
        R"({"textures": [{"path": 3}]})", R"({"extraFiles": [1]})", R"({"configuration": 3})",
        R"({"configuration": {"hashVersion": 1e300}})", R"({"configuration": {"hashVersion": 4294967301}})",
        R"({"configuration": {"hashVersion": -1}})", R"({"configuration": {"configurationVersion": -1e300}})"})
  {
    // Covers a non-object root, wrong container types, a string where a number belongs, and
    // numbers that do not fit an unsigned 32-bit field: 1e300, -1, and 4294967301 (2^32 + 5, which
    // would become 5 if narrowed silently).
    SCOPED_TRACE(text);
    EXPECT_THROW(readDatabase(text), json::type_error);
  }
}

TEST(ReplacementDatabase, WriterEmitsSortedKeysAndOnlySetOperations)
{
  // The texture sets operation Stream and shift Auto, so the output shows which of its fields are
  // written.
  ReplacementDatabase database;
  database.textures.push_back(
      {"tex/a", {"00000000000000ab", ""}, ReplacementOperation::Stream, ReplacementShift::Auto});
  database.shiftFilters.push_back({"*.png", ReplacementShift::None});
  database.extraFiles.push_back("notes.txt");
  // Goes through the to_json hook; dump() with no indent gives the compact single-line text
  // compared below, in which the texture has no shift key.
  const json written = database;
  EXPECT_EQ(written.dump(),
            R"({"configuration":{"autoPath":"kiln","configurationVersion":3,"defaultOperation":"stream",)"
            R"("defaultShift":"half","hashVersion":5},"extraFiles":["notes.txt"],"operationFilters":[],)"
            R"("shiftFilters":[{"shift":"none","wildcard":"*.png"}],)"
            R"("textures":[{"hashes":{"kiln":"00000000000000ab","rice":""},"operation":"stream","path":"tex/a"}]})");
  // Round trip: the omitted shift reads back as Auto, and the written operation and filter shift
  // are unchanged.
  const ReplacementDatabase back = readDatabase(written.dump());
  EXPECT_EQ(back.textures[0].shift, ReplacementShift::Auto);
  EXPECT_EQ(back.textures[0].operation, ReplacementOperation::Stream);
  EXPECT_EQ(back.shiftFilters[0].shift, ReplacementShift::None);
}

TEST(ReplacementDatabase, WildcardsAndFilters)
{
  const struct
  {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a/b/c.png", "*.png", true},
      {"c.dds", "*.png", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"", "", true},
      {"a", "", false},
      {"", "*", true},
      {"anything", "*", true},
      {"a*b", "a*", false},
      {"a*b", "a\\*", false},
      {"abcbd", "a*bd", true},
      {"ab", "a*b*c", false},
  };
  // The abcbd case needs the star to retry: after a, the first b is not followed by d, so * has to
  // grow to cover bcb.
  for (const auto& c : cases)
  {
    EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  }
  // hud/big.png matches both filters and gets the later one's stall; a path matching none falls
  // back to Stream; an operation other than Auto passed in is returned unchanged.
  const ReplacementDatabase database = readDatabase(R"({"operationFilters": [
    {"wildcard": "hud/*", "operation": "preload"}, {"wildcard": "hud/big*", "operation": "stall"}]})");
  EXPECT_EQ(database.resolveOperation("hud/big.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
  EXPECT_EQ(database.resolveOperation("hud/small.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
  EXPECT_EQ(database.resolveOperation("world.png", ReplacementOperation::Auto), ReplacementOperation::Stream);
  EXPECT_EQ(database.resolveOperation("hud/big.png", ReplacementOperation::Stream), ReplacementOperation::Stream);
  // Only some extensions count as known, matched regardless of case: .PNG is removed, .bmp is not.
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a/B.PNG"), "a/B");
  EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a.bmp"), "a.bmp");
  // Leading spaces and a 0x prefix are skipped; text that is not hex gives 0.
  EXPECT_EQ(ReplacementDatabase::stringToHash("  0x1F"), 0x1Fu);
  EXPECT_EQ(ReplacementDatabase::stringToHash("zz"), 0u);
  // Always 16 lowercase hex digits, zero-padded.
  EXPECT_EQ(ReplacementDatabase::hashToString(0xabc), "0000000000000abc");
}

TEST(ReplacementDatabase, ResolvesPathsAutomaticNamesAndRefusesEscapes)
{
  vesk::test::TempFolder folder;
  const auto pack = folder / "pack";
  // The layout holds one name in two formats and cases, hash-named files for c1 to c3, Rice-style
  // names, a file outside the pack and a hud icon for the filter.
  writePackFile(pack / "named/Grass.PNG", "png");
  writePackFile(pack / "named/grass.dds", "dds");
  writePackFile(pack / "auto/00000000000000C1.dds", "dds");
  writePackFile(pack / "auto/00000000000000c2.extra.png", "png");
  writePackFile(pack / "auto/00000000000000c3.bmp", "bmp");
  writePackFile(pack / "rice/NAME#ABCD#3#1_all.png", "png");
  writePackFile(pack / "rice/NAME#FFFF.png", "png");
  writePackFile(folder / "outside.png", "secret");
  writePackFile(pack / "hud/icon.png", "png");
  FileSystemDirectory fileSystem(pack);

  ReplacementDatabase database = readDatabase(R"({"textures": [
    {"path": "named\\Grass.PNG", "hashes": {"kiln": "00000000000000a1"}},
    {"path": "NAMED/GRASS", "hashes": {"kiln": "00000000000000a2"}},
    {"path": "missing", "hashes": {"kiln": "00000000000000a3"}},
    {"path": "../outside", "hashes": {"kiln": "00000000000000a4"}},
    {"path": "/etc/passwd", "hashes": {"kiln": "00000000000000a5"}},
    {"hashes": {"kiln": "00000000000000c1"}},
    {"hashes": {"kiln": "00000000000000c2"}},
    {"hashes": {"kiln": "00000000000000C2"}},
    {"hashes": {"kiln": "00000000000000c3"}},
    {"path": "hud/icon", "hashes": {"kiln": "00000000000000b1"}},
    {"path": "hud/icon", "hashes": {"kiln": "00000000000000b1"}, "operation": "stall"},
    {"path": "hud/icon"}],
    "operationFilters": [{"wildcard": "hud/*.png", "operation": "preload"}]})");
  ReplacementResolvedPathMap resolved;
  std::set<std::string> preloads;
  // Resolves every texture against the pack as directory index 2 and collects the paths that end
  // up with the preload operation.
  database.resolvePaths(fileSystem, 2, resolved, &preloads);
  // Gives the resolved relative path, or "-" when resolution left no entry for the hash.
  auto pathOf = [&](uint64_t hash) { return resolved.count(hash) ? resolved.at(hash).relativePath : "-"; };
  // A database path finds the .dds first, in the letter case on disk.
  EXPECT_EQ(pathOf(0xa1), "named/grass.dds");
  // Matching ignores letter case and the .PNG written in the database, so NAMED/GRASS lands on
  // grass.dds as well.
  EXPECT_EQ(pathOf(0xa2), "named/grass.dds");
  // A missing file, a path climbing out with .. and an absolute path all resolve to nothing.
  EXPECT_EQ(pathOf(0xa3), "-");
  EXPECT_EQ(pathOf(0xa4), "-");
  EXPECT_EQ(pathOf(0xa5), "-");
  // Without a path, a file named by the hash is found whatever its hex case, and also with a
  // further suffix before the extension; a .bmp file is not taken.
  EXPECT_EQ(pathOf(0xc1), "auto/00000000000000C1.dds");
  EXPECT_EQ(pathOf(0xc2), "auto/00000000000000c2.extra.png");
  EXPECT_EQ(pathOf(0xc3), "-");
  // The last hud/icon entry has no hash, and hash 0 gets no entry.
  EXPECT_EQ(pathOf(0), "-");
  // The first resolution of a hash stays.
  EXPECT_EQ(resolved.at(0xb1).resolvedOperation, ReplacementOperation::Preload);
  // directoryIndex records the index given to resolvePaths.
  EXPECT_EQ(resolved.at(0xb1).directoryIndex, 2u);
  EXPECT_EQ(preloads, std::set<std::string>{"hud/icon.png"});

  database.config.autoPath = ReplacementAutoPath::Rice;
  // In Rice mode, d1's rice hash abcd#3#1 matches NAME#ABCD#3#1_all.png regardless of case, while
  // ffff finds nothing against NAME#FFFF.png.
  database.textures = {{"", {"00000000000000d1", "abcd#3#1"}}, {"", {"00000000000000d2", "ffff"}}};
  resolved.clear();
  // A null preload set is accepted.
  database.resolvePaths(fileSystem, 0, resolved, nullptr);
  EXPECT_EQ(pathOf(0xd1), "rice/NAME#ABCD#3#1_all.png");
  EXPECT_EQ(pathOf(0xd2), "-");
}
} // namespace
} // namespace KilnTest

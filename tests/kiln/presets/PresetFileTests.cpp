/*
 * These tests check the preset libraries' file form. A library saved, loaded and saved again must
 * give the same bytes, and the reader takes looser forms and fills in missing keys with defaults.
 * A damaged, oversized, missing or folder path is refused, leaving both the library and the file
 * as they were. Loading merges presets by name, and a failed save keeps the previous file.
 * PresetFileTest gives each test a new temporary folder, removed in TearDown, with helpers that
 * write and read raw file bytes; fromText passes JSON text straight to a library's fromJson
 * without a file.
 */
#include "common/regular_files.h"
#include "kiln/presets/Presets.h"
#include "tests/support/file_size_limit.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace KilnTest
{
namespace
{
namespace fs = std::filesystem;
using nlohmann::json;

class PresetFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X's in place and creates the folder, so the pattern must be a
    // writable array; a null return stops the fixture before folder is set.
    char pattern[] = "/tmp/kiln-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  // remove_all takes the folder and everything a test left in it, including the folder that
  // DamagedFilesChangeNothing creates.
  void TearDown() override { fs::remove_all(folder); }

  fs::path write(const std::string& name, const std::string& text)
  {
    const fs::path path = folder / name;
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
    // a failed write is recorded and the path is still returned.
    EXPECT_TRUE(vesk::write_file(path, text.data(), text.size()));
    return path;
  }
  // Binary mode and whole-stream reading keep the exact bytes for comparisons; a file that cannot
  // be opened reads as an empty string.
  static std::string read(const fs::path& path)
  {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path folder;
};

// json::parse throws on malformed text, so this is used only with text that is valid JSON and
// tests what fromJson does with it.
template <class Library> Library fromText(const std::string& text)
{
  Library library;
  library.fromJson(json::parse(text));
  return library;
}

// One library of each kind, saved, loaded into an empty library and saved again gives the same bytes; the writer
// sorts entries and keys and writes floats as the doubles of their values.
TEST_F(PresetFileTest, LibrariesRoundTripByteForByte)
{
  Kiln::DrawCallPresetLibrary drawCalls;
  Kiln::PresetDrawCall call;
  call.filter.tmemHashes[0] = 0xFEDCBA9876543210ull;
  call.filter.combineL = 0x89ABCDEF;
  call.mask.attribute = 0xFFFFFFFFFFFFFFFFull;
  call.materialPresetName = "shiny";
  // The names are given as "b" then "a"; the check below finds "a" first in the file.
  drawCalls.presets = {{"b", call}, {"a", Kiln::PresetDrawCall()}};
  Kiln::MaterialPresetLibrary materials;
  Kiln::PresetMaterial shiny;
  shiny.properties.specularExponent = 0.03f;
  shiny.properties.enabledAttributes = 0x80000100;
  shiny.lightScale = 1.5f;
  materials.presets["shiny"] = shiny;
  Kiln::ScenePresetLibrary scenes;
  scenes.presets["day"] = Kiln::PresetScene();
  Kiln::LightsPresetLibrary lights;
  Kiln::Light sun;
  sun.groupBits = 0xFFFFFFFF;
  lights.presets["sky"].lights = {{"sun", {sun, true}}, {"moon", {Kiln::Light(), false}}};
  lights.presets["empty"].enabled = false;

  // decltype and decay_t give the library's own type, so loaded starts as an empty library of the
  // same kind; an ASSERT here returns only from the lambda, and the next kind is still tried.
  auto roundTrip = [this](const auto& library, const char* name)
  {
    using Library = std::decay_t<decltype(library)>;
    const fs::path first = folder / (std::string(name) + "-1.json");
    const fs::path second = folder / (std::string(name) + "-2.json");
    ASSERT_TRUE(library.save(first));
    Library loaded;
    ASSERT_TRUE(loaded.load(first));
    ASSERT_EQ(loaded.presets.size(), library.presets.size()) << name;
    ASSERT_TRUE(loaded.save(second));
    // Equal bytes from the first and second saves show that loading keeps every field the writer
    // wrote.
    EXPECT_EQ(read(first), read(second)) << name;
  };
  roundTrip(drawCalls, "drawCalls");
  roundTrip(materials, "materials");
  roundTrip(scenes, "scenes");
  roundTrip(lights, "lights");

  const std::string text = read(folder / "drawCalls-1.json");
  EXPECT_LT(text.find("\"name\": \"a\""), text.find("\"name\": \"b\""));
  // "enabled" comes before "name" inside an entry, so keys are sorted within each entry too.
  EXPECT_LT(text.find("\"enabled\""), text.find("\"name\""));
  // The all-ones 64-bit mask is written as the unsigned integer 2^64 - 1, not as a negative or
  // floating number.
  EXPECT_NE(text.find("\"attribute\": 18446744073709551615"), std::string::npos);
  // 18 characters: the brace, a newline, four spaces of indent and the opening of the presets
  // array.
  EXPECT_EQ(text.substr(0, 18), "{\n    \"presets\": [");
  EXPECT_NE(text.back(), '\n');
  const std::string material = read(folder / "materials-1.json");
  // 0.03f widened to a double is 0.029999999329447746, which shows that floats are written as the
  // doubles of their values.
  EXPECT_NE(material.find("\"specularExponent\": 0.029999999329447746"), std::string::npos);
  EXPECT_NE(material.find("\"lightScale\": 1.5"), std::string::npos);
  // 0x80000100 is 2147483648 + 256 = 2147483904, written unsigned.
  EXPECT_NE(material.find("\"enabledAttributes\": 2147483904"), std::string::npos);
  const std::string scene = read(folder / "scenes-1.json");
  // A new scene's tonemapWhite is 1.05f, and the file shows its double value.
  EXPECT_NE(scene.find("\"tonemapWhite\": 1.0499999523162842"), std::string::npos);
  EXPECT_NE(scene.find("\"giDiffuseStrength\": 1.5"), std::string::npos);
}

// What the reader accepts beyond the writer's form.
TEST(PresetJson, ReaderFormsOfDrawCallPresets)
{
  // Here presets is an object whose keys are ignored; each preset's name comes from its "name"
  // field.
  const auto library = fromText<Kiln::DrawCallPresetLibrary>(R"({"presets": {
      "x": {"name": "A", "enabled": true, "key": {"combineL": 1}},
      "y": {"name": "", "enabled": true},
      "z": {"name": "A", "key": {"combine": 81985529216486895, "tmemHashes": [1,2,3,4,5,6,7,8,9,10]},
            "materialPresetName": "M"},
      "w": {"name": "Old", "enabled": true, "filter": {"enabledAttributes": -1, "tmemHashes": [5, 6, 7]}},
      "v": {"name": "Textures", "filter": {"textureHashes": [1], "tmemHashes": [5]}}}})");
  ASSERT_EQ(library.presets.size(), 3u) << "the empty name is skipped, the second A replaces the first";
  const Kiln::PresetDrawCall& a = library.presets.at("A");
  EXPECT_FALSE(a.enabled) << "missing enabled reads as false";
  // "combine" 81985529216486895 is 0x0123456789ABCDEF, split into combineH 0x01234567 and combineL
  // 0x89ABCDEF; entry "z" replaces "x", so x's combineL of 1 is gone.
  EXPECT_EQ(a.filter.combineL, 0x89ABCDEFu);
  EXPECT_EQ(a.filter.combineH, 0x01234567u);
  EXPECT_EQ(a.filter.tmemHashes[7], 8u) << "ten hashes keep the first eight";
  EXPECT_EQ(a.mask.attribute, 0u);
  EXPECT_EQ(a.materialPresetName, "M");
  const Kiln::PresetDrawCall& old = library.presets.at("Old");
  // The old "filter" form's enabledAttributes of -1 turns into all-ones masks for attribute,
  // otherModeL and geometryMode.
  EXPECT_EQ(old.mask.attribute, 0xFFFFFFFFFFFFFFFFull) << "sign-extended";
  EXPECT_EQ(old.mask.otherModeL, 0xFFFFFFFFu);
  EXPECT_EQ(old.mask.geometryMode, 0xFFFFFFFFu);
  EXPECT_EQ(old.filter.tmemHashes[2], 7u);
  EXPECT_EQ(old.filter.tmemHashes[3], 0u) << "three hashes are padded with zeros";
  // An entry with textureHashes sets every tmem hash to all ones, and its own tmemHashes [5] is
  // not kept.
  for (uint64_t hash : library.presets.at("Textures").filter.tmemHashes)
  {
    EXPECT_EQ(hash, 0xFFFFFFFFFFFFFFFFull);
  }
  json written;
  library.toJson(written);
  // The presets are written as an array sorted by name (A, Old, Textures), so index 1 is Old.
  EXPECT_EQ(written["presets"][1]["mask"]["attribute"].get<uint64_t>(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_FALSE(written["presets"][1].contains("filter")) << "written back in the key and mask form";
}

// Keys a material, scene or lights entry lacks take their read defaults; entries that are not of the kind are
// skipped.
TEST(PresetJson, MissingKeysTakeTheirReadDefaults)
{
  // N has lightScale but no description, so it is skipped.
  const auto materials = fromText<Kiln::MaterialPresetLibrary>(
      R"({"presets": [{"name": "M", "description": {}}, {"name": "N", "enabled": true, "lightScale": 2}]})");
  ASSERT_EQ(materials.presets.size(), 1u) << "an entry without description is not a material";
  const Kiln::PresetMaterial& m = materials.presets.at("M");
  EXPECT_FALSE(m.enabled);
  EXPECT_EQ(m.properties.specularColor[2], 1.0f);
  EXPECT_EQ(m.properties.specularExponent, 1.0f);
  EXPECT_EQ(m.properties.solidAlphaMultiplier, 1.0f);
  EXPECT_EQ(m.properties.shadowAlphaMultiplier, 1.0f);
  EXPECT_EQ(m.properties.roughnessFactor, 0.0f);
  EXPECT_EQ(m.properties.enabledAttributes, 0u);
  EXPECT_EQ(m.lightScale, 1.0f);
  EXPECT_TRUE(m.interpolationEnabled);

  const auto scenes = fromText<Kiln::ScenePresetLibrary>(R"({"presets": [{"name": "S"}]})");
  const Kiln::PresetScene& s = scenes.presets.at("S");
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.estimateAmbientLight);
  EXPECT_EQ(s.ambientLightIntensity, 0.03f);
  // The read default for ambientBaseColor differs from what a newly made scene preset holds.
  EXPECT_EQ(s.ambientBaseColor[0], 0.0f) << "not the new preset's 0.03";
  EXPECT_EQ(s.giDiffuseStrength, 0.0f);
  EXPECT_EQ(s.tonemapWhite, 0.0f);

  // Light "a" appears twice and the later one replaces the first; the light with an empty name is
  // skipped; the second position's five numbers are cut to three.
  const auto lights = fromText<Kiln::LightsPresetLibrary>(R"({"presets": [
      {"name": "L", "enabled": true, "lights": [
        {"name": "a", "description": {"position": [1, 2, 3]}, "enabled": true},
        {"name": "", "description": {}, "enabled": true},
        {"name": "a", "description": {"position": [4, 5, 6, 7, 8]}, "enabled": false}]},
      {"name": "NoLights", "enabled": true}]})");
  ASSERT_EQ(lights.presets.size(), 1u) << "a preset without lights is skipped";
  const auto& entries = lights.presets.at("L").lights;
  ASSERT_EQ(entries.size(), 1u);
  const Kiln::Light& a = entries.at("a").light;
  EXPECT_FALSE(entries.at("a").enabled);
  EXPECT_EQ(a.position[2], 6.0f) << "the later light, its first three numbers";
  // The other light fields are missing from the file and take the reader's defaults.
  EXPECT_EQ(a.direction[1], -10.0f);
  EXPECT_EQ(a.attenuationRadius, 500.0f);
  EXPECT_EQ(a.pointRadius, 5.0f);
  EXPECT_EQ(a.specularColor[0], 0.5f);
  EXPECT_EQ(a.groupBits, 1u);
}

// A lights preset without lights and an empty library are written in forms the reader takes back.
TEST_F(PresetFileTest, EmptyPresetsAndLibrariesSurviveSaveAndLoad)
{
  Kiln::LightsPresetLibrary lights;
  lights.presets["dark"].enabled = true;
  const fs::path path = folder / "lights.json";
  ASSERT_TRUE(lights.save(path));
  Kiln::LightsPresetLibrary loaded;
  ASSERT_TRUE(loaded.load(path));
  EXPECT_EQ(loaded.presets.count("dark"), 1u);

  const fs::path empty = folder / "empty.json";
  ASSERT_TRUE(Kiln::MaterialPresetLibrary().save(empty));
  EXPECT_EQ(read(empty), "null");
  Kiln::MaterialPresetLibrary none;
  EXPECT_TRUE(none.load(empty));
  EXPECT_TRUE(none.presets.empty());
}

// A damaged file is refused whole: the library keeps what it held (nothing of the file's valid first entries is
// added) and the file stays as it was.
TEST_F(PresetFileTest, DamagedFilesChangeNothing)
{
  const std::string valid = R"({"name": "new", "enabled": true, "lights": []})";
  // Several cases put a valid entry before the damage, so a reader that kept entries as it went
  // would add "new".
  const struct
  {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "presets"},
      {"empty", ""},
      {"truncated", R"({"presets": [)" + valid},
      {"comment", "// presets\n"
                  R"({"presets": [])"},
      {"top level array", "[" + valid + "]"},
      {"no presets key", R"({"preset": []})"},
      {"presets a number", R"({"presets": 3})"},
      {"entry not an object", R"({"presets": [)" + valid + ", 3]}"},
      {"entry without name", R"({"presets": [)" + valid + R"(, {"enabled": true, "lights": []}]})"},
      {"name not a string", R"({"presets": [{"name": 1, "lights": []}]})"},
      {"enabled not a boolean", R"({"presets": [{"name": "x", "enabled": 1, "lights": []}]})"},
      {"lights a string", R"({"presets": [{"name": "x", "lights": "sun"}]})"},
      {"light enabled a number",
       R"({"presets": [{"name": "x", "lights": [{"name": "a", "description": {}, "enabled": 1}]}]})"},
      {"light without description", R"({"presets": [{"name": "x", "lights": [{"name": "a", "enabled": true}]}]})"},
      {"vector too short",
       R"({"presets": [{"name": "x", "lights": [{"name": "a", "description": {"position": [1, 2]}, "enabled": true}]}]})"},
      {"float out of range",
       R"({"presets": [{"name": "x", "lights": [{"name": "a", "description": {"pointRadius": 1e300}, "enabled": true}]}]})"},
      {"word out of range",
       R"({"presets": [{"name": "x", "lights": [{"name": "a", "description": {"groupBits": 4294967296}, "enabled": true}]}]})"},
      {"negative word",
       R"({"presets": [{"name": "x", "lights": [{"name": "a", "description": {"groupBits": -1}, "enabled": true}]}]})"},
  };
  for (const auto& c : cases)
  {
    const fs::path path = write("damaged.json", c.text);
    Kiln::LightsPresetLibrary library;
    // The library holds "kept" before each load, so the checks below show that a refused file
    // neither removes nor adds presets.
    library.presets["kept"].lights["a"] = {Kiln::Light(), true};
    std::string error;
    EXPECT_FALSE(library.load(path, &error)) << c.what;
    EXPECT_NE(error.find("Unable to read presets from"), std::string::npos) << c.what << ": " << error;
    ASSERT_EQ(library.presets.size(), 1u) << c.what;
    EXPECT_EQ(library.presets.count("kept"), 1u) << c.what;
    EXPECT_EQ(read(path), c.text) << c.what;
  }

  // Larger than any library: refused before it is read.
  const fs::path huge = write("huge.json", "{}");
  // resize_file pads the two-byte file with zeros to one byte over the limit, so the size check
  // alone can refuse it.
  fs::resize_file(huge, Kiln::MaxPresetFileSize + 1);
  Kiln::LightsPresetLibrary library;
  std::string error;
  EXPECT_FALSE(library.load(huge, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;

  const fs::path missing = folder / "missing.json";
  EXPECT_FALSE(library.load(missing, &error));
  // The message names the path and ends with a newline.
  EXPECT_EQ(error, "Unable to open file at " + missing.string() + ".\n");

  // A folder chosen as a library says what it is.
  const fs::path shelf = folder / "shelf.json";
  // The path ends in .json but is a directory, and the reader reports it as a folder.
  fs::create_directory(shelf);
  EXPECT_FALSE(library.load(shelf, &error));
  EXPECT_EQ(error, "Unable to open file at " + shelf.string() + ".\nIt is a folder, not a library file.\n");
  // None of the refused loads above added anything to this library.
  EXPECT_TRUE(library.presets.empty());
}

// Loading adds to the library, replacing presets of the same name.
TEST_F(PresetFileTest, LoadAddsAndReplacesByName)
{
  const fs::path path = write("scenes.json", R"({"presets": [{"name": "b", "enabled": true, "tonemapWhite": 2}]})");
  Kiln::ScenePresetLibrary library;
  library.presets["a"] = Kiln::PresetScene();
  library.presets["b"] = Kiln::PresetScene();
  ASSERT_TRUE(library.load(path));
  ASSERT_EQ(library.presets.size(), 2u);
  EXPECT_EQ(library.presets.at("b").tonemapWhite, 2.0f);
  // Preset "a" is not in the file and keeps a new scene's 1.05f; "b" is replaced by the file's
  // entry.
  EXPECT_EQ(library.presets.at("a").tonemapWhite, 1.05f);
}

// A save that cannot be completed leaves the previous file whole and says why.
TEST_F(PresetFileTest, FailedSaveKeepsThePreviousFile)
{
  const fs::path path = write("materials.json", "previous");
  Kiln::MaterialPresetLibrary library;
  library.presets["m"] = Kiln::PresetMaterial();
  std::string error;
  {
    const vesk::test::FileSizeLimit full(0); // the temporary file cannot be written
    EXPECT_FALSE(library.save(path, &error));
  }
  // The message names the path and the system's reason for the failed write.
  EXPECT_EQ(error, "Unable to save file to " + path.string() + ".\nFile too large\n");
  EXPECT_EQ(read(path), "previous");

  // The name's byte 0xFF is not UTF-8, and nlohmann::json refuses to serialize invalid UTF-8 by
  // default.
  library.presets["\xff"] = Kiln::PresetMaterial(); // not UTF-8: the document cannot be written
  EXPECT_FALSE(library.save(path, &error));
  // rfind with position 0 checks only that the error starts with this text, whatever reason
  // follows.
  EXPECT_EQ(error.rfind("Unable to save file to " + path.string() + ".\n", 0), 0u) << error;
  EXPECT_EQ(read(path), "previous");
}
} // namespace
} // namespace KilnTest

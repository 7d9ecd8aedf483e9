// mod.json key by key: types, required keys, versions, dependencies, native libraries and the option
// schema with its rules.
#include "libxrt/src/mods/manifest.h"

#include <gtest/gtest.h>

namespace
{

using namespace xrt::mods;
using xrt::config::Config;
using xrt::config::ConfigValue;

// Holds everything parse_manifest reports for one text, so a case can check the returned code, the
// named key or value, the filled manifest and the option config together.
struct Parsed
{
  ModOpenError error;
  // Receives the key or value that the parser names with an error; the cases expect an empty
  // string where the error names nothing, as for unparsable text.
  std::string param;
  ModManifest manifest;
  Config config;
};

// Views the string's characters as unsigned bytes without copying them, so the span is only valid
// while text lives; that holds because parse_manifest runs before this function returns.
Parsed parse(const std::string& text)
{
  Parsed result;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Passing the config pointer makes the parser also build the option schema and the default
  // values that OptionSchemaAndRules reads back.
  result.error = parse_manifest(result.manifest, bytes, result.param, &result.config);
  return result;
}

// A valid manifest with extra members spliced in (or a base key replaced, by giving it again first).
std::string manifest_with(const std::string& extra, const std::string& drop = "")
{
  // Six members that make the manifest valid; each value is already JSON text, so strings carry
  // their own quotes and authors is an array.
  const std::pair<const char*, const char*> base[] = {
      {"game_id", R"("game")"},  {"id", R"("my_mod")"},        {"display_name", R"("My Mod")"},
      {"version", R"("1.2.3")"}, {"authors", R"(["A", "B"])"}, {"minimum_xrt_version", R"("0.1.0")"},
  };
  std::string text = "{";
  for (const auto& [key, value] : base)
  {
    // A top-level member of extra (first, or after a comma) replaces the base member.
    const std::string member = std::string("\"") + key + "\":";
    // The match is on text, not on JSON structure: extra either starts with the quoted key and a
    // colon, or contains it right after a comma. For example, extra "\"id\":5" starts with
    // "\"id\":", so the base id is skipped and only extra's id remains. A member preceded by "{"
    // is not matched, which is why ids inside config_schema options leave the base id in place.
    if (key == drop || extra.rfind(member, 0) == 0 || extra.find("," + member) != std::string::npos)
      continue;
    // Each kept base member ends with a comma, so extra can follow directly.
    text += std::string("\"") + key + "\":" + value + ",";
  }
  text += extra;
  // A trailing comma is removed here so the object stays valid JSON. It can come from the last
  // base member when extra is empty, or from the end of extra itself.
  if (text.back() == ',')
    text.pop_back();
  return text + "}";
}

// One refusal: the label shown on failure, the whole input text, and the code and param expected
// back.
struct ErrorCase
{
  const char* name;
  std::string text;
  ModOpenError error;
  const char* param;
};

// Walks the parser's checks from the raw text and the top-level keys down to the option rules, and
// expects each one to fail with its own code and param.
TEST(Manifest, ErrorsAndTheirParameters)
{
  // The param is the key for missing or mistyped fields and for refused ids. For versions,
  // dependencies and native library names it is the refused text itself. A leading // line is
  // already a parse failure. 65536 is one past 65535, the largest part accepted later. Low and low
  // count as duplicates, so enum names are compared ignoring case. A non-object inside options
  // reports its missing id. An unknown first name in matches is an error, while
  // OptionSchemaAndRules shows a later unknown name only ends the list.
  const ErrorCase cases[] = {
      {"empty", "", ModOpenError::FailedToParseManifest, ""},
      {"comment", "// c\n" + manifest_with(""), ModOpenError::FailedToParseManifest, ""},
      {"array", "[]", ModOpenError::InvalidManifestSchema, ""},
      {"no game id", manifest_with("", "game_id"), ModOpenError::MissingManifestField, "game_id"},
      {"id number", manifest_with(R"("id":5)"), ModOpenError::IncorrectManifestFieldType, "id"},
      {"id escapes", manifest_with(R"("id":"../evil")"), ModOpenError::InvalidManifestSchema, "id"},
      {"id wildcard", manifest_with(R"("id":"*")"), ModOpenError::InvalidManifestSchema, "id"},
      {"id with dot", manifest_with(R"("id":"a.b")"), ModOpenError::InvalidManifestSchema, "id"},
      {"no authors", manifest_with("", "authors"), ModOpenError::MissingManifestField, "authors"},
      {"author number", manifest_with(R"("authors":["a", 1])"), ModOpenError::IncorrectManifestFieldType, "authors"},
      {"short version", manifest_with(R"("version":"1.0")"), ModOpenError::InvalidVersionString, "1.0"},
      {"version suffix without dash", manifest_with(R"("version":"1.0.0beta")"), ModOpenError::InvalidVersionString,
       "1.0.0beta"},
      {"four parts", manifest_with(R"("version":"1.0.0.1")"), ModOpenError::InvalidVersionString, "1.0.0.1"},
      {"too big", manifest_with(R"("version":"65536.0.0")"), ModOpenError::InvalidVersionString, "65536.0.0"},
      {"minimum", manifest_with(R"("minimum_xrt_version":"x")"), ModOpenError::InvalidMinimumXrtVersionString, "x"},
      {"enabled text", manifest_with(R"("enabled_by_default":"yes")"), ModOpenError::IncorrectManifestFieldType,
       "enabled_by_default"},
      {"dependency colon", manifest_with(R"("dependencies":["dep:"])"), ModOpenError::InvalidDependencyString, "dep:"},
      {"dependency digit", manifest_with(R"("dependencies":["1dep"])"), ModOpenError::InvalidDependencyString, "1dep"},
      {"dependency two colons", manifest_with(R"("optional_dependencies":["a:b:c"])"),
       ModOpenError::InvalidDependencyString, "a:b:c"},
      {"native not object", manifest_with(R"("native_libraries":[])"), ModOpenError::IncorrectManifestFieldType,
       "native_libraries"},
      {"native exports", manifest_with(R"("native_libraries":{"lib":[1]})"), ModOpenError::IncorrectManifestFieldType,
       "native_libraries"},
      // Native library names are plain file names in the mod's folder.
      {"native absolute", manifest_with(R"("native_libraries":{"/usr/lib/evil":[]})"),
       ModOpenError::InvalidManifestSchema, "/usr/lib/evil"},
      {"native parent", manifest_with(R"("native_libraries":{"../evil":[]})"), ModOpenError::InvalidManifestSchema,
       "../evil"},
      {"native dot dot", manifest_with(R"("native_libraries":{"..":[]})"), ModOpenError::InvalidManifestSchema, ".."},
      {"native backslash", manifest_with(R"("native_libraries":{"sub\\evil":[]})"), ModOpenError::InvalidManifestSchema,
       "sub\\evil"},
      {"native drive", manifest_with(R"("native_libraries":{"C:evil":[]})"), ModOpenError::InvalidManifestSchema,
       "C:evil"},
      {"native empty", manifest_with(R"("native_libraries":{"":[]})"), ModOpenError::InvalidManifestSchema, ""},
      {"schema not object", manifest_with(R"("config_schema":1)"), ModOpenError::IncorrectManifestFieldType,
       "config_schema"},
      {"schema without options", manifest_with(R"("config_schema":{})"), ModOpenError::MissingConfigSchemaField,
       "options"},
      {"options object", manifest_with(R"("config_schema":{"options":{}})"), ModOpenError::IncorrectManifestFieldType,
       "options"},
      {"option not object", manifest_with(R"("config_schema":{"options":[3]})"), ModOpenError::MissingConfigSchemaField,
       "id"},
      {"option name number", manifest_with(R"("config_schema":{"options":[{"id":"a","name":1}]})"),
       ModOpenError::IncorrectConfigSchemaType, "name"},
      {"option no type", manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A"}]})"),
       ModOpenError::MissingConfigSchemaField, "type"},
      {"lower-case type", manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A","type":"enum"}]})"),
       ModOpenError::IncorrectConfigSchemaType, "type"},
      {"enum case duplicates",
       manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A","type":"Enum","options":["Low","low"]}]})"),
       ModOpenError::DuplicateEnumStrings, "options"},
      {"enum default unknown",
       manifest_with(
           R"("config_schema":{"options":[{"id":"a","name":"A","type":"Enum","options":["x"],"default":"y"}]})"),
       ModOpenError::InvalidConfigSchemaDefault, "default"},
      {"number min text",
       manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A","type":"Number","min":"0"}]})"),
       ModOpenError::IncorrectConfigSchemaType, "min"},
      {"number percent",
       manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A","type":"Number","percent":1}]})"),
       ModOpenError::IncorrectConfigSchemaType, "percent"},
      {"bool default text",
       manifest_with(R"("config_schema":{"options":[{"id":"a","name":"A","type":"Bool","default":"true"}]})"),
       ModOpenError::IncorrectConfigSchemaType, "default"},
      {"rule on enum with bool matches",
       manifest_with(R"("config_schema":{"options":[{"id":"e","name":"E","type":"Enum","options":["x"]},
           {"id":"b","name":"B","type":"Bool","disabled_from":{"id":"e","matches":true}}]})"),
       ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
      {"rule on number", manifest_with(R"("config_schema":{"options":[{"id":"n","name":"N","type":"Number"},
           {"id":"b","name":"B","type":"Bool","hidden_from":{"id":"n","matches":[1]}}]})"),
       ModOpenError::InvalidHideOptionDependency, "hidden_from"},
      {"rule first name unknown",
       manifest_with(R"("config_schema":{"options":[{"id":"e","name":"E","type":"Enum","options":["A","B"]},
           {"id":"b","name":"B","type":"Bool","hidden_from":{"id":"e","matches":["X","A"]}}]})"),
       ModOpenError::InvalidHideOptionDependency, "hidden_from"},
      {"rule unknown source",
       manifest_with(
           R"("config_schema":{"options":[{"id":"b","name":"B","type":"Bool","disabled_from":{"id":"zz","matches":true}}]})"),
       ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
  };
  for (const ErrorCase& c : cases)
  {
    const Parsed parsed = parse(c.text);
    // The cases share one test, so the message carries the case name and the text of the code
    // actually returned.
    EXPECT_EQ(parsed.error, c.error) << c.name << ": " << mod_open_error_to_string(parsed.error);
    EXPECT_EQ(parsed.param, c.param) << c.name;
  }
}

// Checks the values filled in when parsing succeeds, including the defaults for members the
// manifest leaves out.
TEST(Manifest, FieldsDefaultsAndDependencies)
{
  // The leading zeros in "00" and "07" are accepted and dropped, and the suffix is kept. An empty
  // authors array passes, although a missing authors key is refused.
  Parsed parsed = parse(manifest_with(R"("version":"65535.00.07-beta+1","authors":[],"custom_gamemode":true,
      "dependencies":["base", "lib:1.2.0", "*", "."], "optional_dependencies":["base:2.0.0"],
      "native_libraries":{"zeta":["f"],"alpha":["g","h"]})"));
  ASSERT_EQ(parsed.error, ModOpenError::Good) << parsed.param;
  const ModManifest& m = parsed.manifest;
  // The single game_id string becomes a one-element list.
  EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"game"});
  EXPECT_EQ(m.mod_id, "my_mod");
  // With no description member, the description stays empty.
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.version.to_string(), "65535.0.7-beta+1");
  EXPECT_TRUE(m.authors.empty());
  // The base manifest has no enabled_by_default member, so the field keeps its default of true.
  EXPECT_TRUE(m.enabled_by_default);
  EXPECT_TRUE(m.custom_gamemode);
  // The four required entries come first at indices 0 to 3, then the optional one at 4. Listing
  // "base" a second time is kept as a separate entry rather than rejected.
  ASSERT_EQ(m.dependencies.size(), 5u);
  // A dependency written without ":version" gets 0.0.0.
  EXPECT_EQ(m.dependencies[0].version.to_string(), "0.0.0");
  EXPECT_EQ(m.dependencies[1].version.to_string(), "1.2.0");
  EXPECT_TRUE(m.dependencies[4].optional);
  EXPECT_EQ(m.dependencies[4].version.to_string(), "2.0.0");
  EXPECT_EQ(m.dependencies_by_id.at("base"), 0u); // the first listing wins
  ASSERT_EQ(m.native_libraries.size(), 2u);
  // "alpha" comes first although "zeta" is listed first in the object, and each name keeps its own
  // exports in listing order.
  EXPECT_EQ(m.native_libraries[0].name, "alpha");
  EXPECT_EQ(m.native_libraries[0].exports, (std::vector<std::string>{"g", "h"}));
}

// Builds a five-option schema: mode 0, scale 1, label 2, flag 3 and extra 4. Rules refer to
// options by these indices.
TEST(Manifest, OptionSchemaAndRules)
{
  // The default "mid" differs in case from "Mid"; precision 2.9 and an integer default 3 test how
  // numbers are converted.
  Parsed parsed = parse(manifest_with(R"("config_schema":{"options":[
      {"id":"mode","name":"Mode","type":"Enum","options":["Low","Mid","High"],"default":"mid"},
      {"id":"scale","name":"Scale","description":"d","type":"Number","min":1,"max":9.5,"step":0.5,"precision":2.9,
       "percent":true,"default":3},
      {"id":"label","name":"Label","type":"String","default":"hi"},
      {"id":"flag","name":"Flag","type":"Bool","default":true,
       "disabled_from":{"id":"mode","matches":["Low","X","High"]}},
      {"id":"extra","name":"Extra","type":"Bool","hidden_from":{"id":"flag","matches":false}}]})"));
  ASSERT_EQ(parsed.error, ModOpenError::Good) << parsed.param;
  const Config& config = parsed.config;
  ASSERT_EQ(config.get_schema().options.size(), 5u);
  // An Enum value is stored as the index of its name: "mid" matches "Mid" at index 1, the same
  // case-blind comparison that refuses duplicate names.
  EXPECT_EQ(config.get_value("mode"), ConfigValue(std::uint32_t{1}));
  const auto& number = std::get<xrt::config::ConfigOptionNumber>(config.get_option_by_id("scale").variant);
  // 2.9 becomes 2, so the precision is cut toward zero, not rounded to 3.
  EXPECT_EQ(number.precision, 2);
  EXPECT_EQ(number.max, 9.5);
  EXPECT_TRUE(number.percent);
  // The integer default 3 is stored as the double 3.0.
  EXPECT_EQ(config.get_value("scale"), ConfigValue(3.0));
  EXPECT_EQ(config.get_value("label"), ConfigValue(std::string("hi")));
  EXPECT_EQ(config.get_value("flag"), ConfigValue(true));
  // Matching stops at the first unknown name: only "Low" is recorded.
  const auto& rules = config.get_schema().disable_rules;
  // The key 3 is flag, the dependent. The value 0 is the index of "Low" in mode's options; "High"
  // after the unknown "X" is not kept.
  EXPECT_EQ(rules.matches_by_dependent.at(3), (std::vector<ConfigValue>{std::uint32_t{0}}));
  // The reverse map lets a change to source option 0 (mode) find the dependents it affects.
  EXPECT_TRUE(rules.dependents_by_source.at(0).contains(3));
  // A Bool source takes a single true or false instead of a list, and is stored as a one-element
  // list for dependent 4 (extra).
  EXPECT_EQ(config.get_schema().hide_rules.matches_by_dependent.at(4), (std::vector<ConfigValue>{false}));
}

// An id starts with a letter or underscore and goes on with letters, digits and underscores. It
// may be followed by ":" and a full three-part version, as these cases show. "*" and "." are also
// accepted on their own.
TEST(Manifest, DependencyStrings)
{
  struct Case
  {
    const char* text;
    bool valid;
    const char* id;
  };
  const Case cases[] = {{"abc", true, "abc"}, {"_a1:1.0.0", true, "_a1"}, {"*", true, "*"},   {".", true, "."},
                        {"a:", false, ""},    {"9a", false, ""},          {"a-b", false, ""}, {"", false, ""},
                        {"a:b:c", false, ""}, {"a:1.2", false, ""}};
  for (const Case& c : cases)
  {
    ModDependency dependency;
    // mod_id is compared only when parsing succeeds; for refused strings only the false result is
    // checked.
    EXPECT_EQ(parse_dependency(c.text, dependency), c.valid) << c.text;
    if (c.valid)
    {
      EXPECT_EQ(dependency.mod_id, c.id);
    }
  }
}

} // namespace

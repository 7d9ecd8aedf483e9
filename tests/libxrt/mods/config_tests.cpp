// Mod configuration: values, change notifications, dependent disabled/hidden state, confirmation mode,
// and the stored-values file with its backup.
#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/safe_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace
{

using namespace xrt::config;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// Collects the kinds recorded for one option in the pending updates; an option with no entry
// yields an empty list.
std::vector<OptionUpdateKind> updates_of(const Config& config, std::size_t index)
{
  for (const OptionUpdate& update : config.get_pending_updates())
  {
    if (update.option_index == index)
      return update.kinds;
  }
  return {};
}

TEST(Config, DisableRuleOnABoolSource)
{
  Config config;
  config.add_bool_option("s", "S", "", false, false);
  config.add_bool_option("b", "B", "", false, false);
  // b is disabled while s holds true.
  config.add_disable_rule("b", "s", {true});
  config.set_value("s", true);
  EXPECT_TRUE(config.is_option_disabled(1));
  // Setting the value it already holds records nothing, so only one Disabled entry exists at this
  // point.
  config.set_value("s", true);
  EXPECT_EQ(updates_of(config, 1), std::vector<OptionUpdateKind>{OptionUpdateKind::Disabled});
  // Enabling b again also records the Disabled kind, so the list holds that kind twice.
  config.set_value("s", false);
  EXPECT_FALSE(config.is_option_disabled(1));
  EXPECT_EQ(updates_of(config, 1),
            (std::vector<OptionUpdateKind>{OptionUpdateKind::Disabled, OptionUpdateKind::Disabled}));
}

TEST(Config, HideRuleOnAnEnumSourceAndAlwaysHiddenOptions)
{
  Config config;
  // Three choices with default 1; h's last argument true keeps it hidden whatever e holds.
  config.add_enum_option("e", "E", "", {{0, "A", "A"}, {1, "B", "B"}, {2, "C", "C"}}, 1, false);
  config.add_bool_option("d", "D", "", false, false);
  config.add_bool_option("h", "H", "", false, true);
  // d is hidden while e is 0 or 2.
  config.add_hide_rule("d", "e", {std::uint32_t{0}, std::uint32_t{2}});
  config.add_hide_rule("h", "e", {std::uint32_t{0}});
  for (const auto& [value, hidden] : {std::pair{0u, true}, std::pair{1u, false}, std::pair{2u, true}})
  {
    config.set_value("e", value);
    EXPECT_EQ(config.is_option_hidden(1), hidden) << value;
    EXPECT_TRUE(config.is_option_hidden(2));
  }
  // h's own rule fires at e = 0, but h is hidden already, so no update is recorded for it.
  EXPECT_TRUE(updates_of(config, 2).empty());
}

TEST(Config, ValuesCallbacksAndReplacedOptions)
{
  Config config;
  // The short overload fills in the other number fields; the checks at the end show it gives a
  // maximum of 100 and percent.
  config.add_number_option("n", "N", "", 5.0, false);
  int calls = 0;
  // The callback gets the new value, the old one and the kind of change, Stored for a set_value.
  config.set_change_callback("n",
                             [&](const ConfigValue& now, const ConfigValue& old, ChangeKind kind)
                             {
                               ++calls;
                               EXPECT_EQ(now, ConfigValue(7.0));
                               EXPECT_EQ(old, ConfigValue(5.0));
                               EXPECT_EQ(kind, ChangeKind::Stored);
                             });
  config.set_value("n", 7.0);
  config.set_value("n", 7.0); // equal: no call
  EXPECT_EQ(calls, 1);
  // An unknown id is ignored on set and reads back as an empty ConfigValue.
  config.set_value("missing", 1.0);
  EXPECT_EQ(config.get_value("missing"), ConfigValue{});
  // A second option with the same id takes over the id and resets the value.
  config.add_string_option("n", "N2", "", "x", false);
  // The old option stays in the schema at index 0 and the new one is index 1, so index 2 is past
  // the end.
  EXPECT_EQ(config.get_schema().options.size(), 2u);
  EXPECT_EQ(config.get_value("n"), ConfigValue(std::string("x")));
  EXPECT_THROW(config.get_option_by_index(2), std::out_of_range);
  EXPECT_THROW(config.get_option_by_id("zz"), std::out_of_range);
  const auto& number = std::get<ConfigOptionNumber>(config.get_option_by_index(0).variant);
  EXPECT_EQ(number.max, 100.0);
  EXPECT_TRUE(number.percent);
}

TEST(Config, ConfirmationModeKeepsStoredValuesUntilApplied)
{
  TempFolder folder;
  // The storage root is the folder and mod configs go in mod_config; the version fields end up in
  // written files.
  set_storage_environment({folder.path(), folder.path() / "mod_config", {1, 0, 0, ""}});
  // The third argument turns on confirmation mode; "plain" names the file this configuration
  // stores to.
  Config config("Title", "plain", true);
  config.add_bool_option("a", "A", "", false, false);
  config.add_bool_option("b", "B", "", false, false);
  config.add_disable_rule("b", "a", {true});
  config.set_value("a", true);
  // In confirmation mode set_value changes only the temporary value; get_value keeps the stored
  // false until the option is applied.
  EXPECT_EQ(config.get_value("a"), ConfigValue(false));
  EXPECT_EQ(config.get_temporary_value("a"), ConfigValue(true));
  EXPECT_TRUE(config.is_modified(0));
  EXPECT_TRUE(config.is_option_disabled(1)); // rules follow the temporary value
  config.apply_option("a");
  EXPECT_EQ(config.get_value("a"), ConfigValue(true));
  EXPECT_FALSE(config.is_modified(0));
  // Changed temporarily, then reverted to the stored true.
  config.set_value("a", false);
  config.revert_temporary_values();
  EXPECT_EQ(config.get_temporary_value("a"), ConfigValue(true));
  // A plain configuration without a file writes one with its values when loaded.
  EXPECT_TRUE(config.load_storage());
  // Written in the storage root as plain.json, with four-space indentation and no mod_id or
  // version members.
  EXPECT_EQ(read_file(folder / "plain.json"), "{\n    \"a\": true,\n    \"b\": false\n}");
}

TEST(Config, BoolWordsAndCaseFolding)
{
  // Words are compared without regard to case.
  for (const char* word : {"true", "On", "YES", "tRuE"})
    EXPECT_TRUE(xrt::mods::parse_bool_word(word)) << word;
  // Only true, on and yes count; 1 and the empty string are false.
  for (const char* word : {"false", "off", "no", "1", ""})
    EXPECT_FALSE(xrt::mods::parse_bool_word(word)) << word;
  EXPECT_TRUE(xrt::mods::equals_ignore_case("abc_Z", "ABC_z"));
  // Only a to z are folded; these differ in a byte outside that range, so they do not match.
  EXPECT_FALSE(xrt::mods::equals_ignore_case("\xC3\xA9", "\xC3\x89"));
}

class ConfigStorage : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directories(m_folder / "mod_config");
    // mod_config is created first so files can be written there; the version 0.2.0 with -dev
    // appears as xrt_version in written files.
    set_storage_environment({m_folder.path(), m_folder / "mod_config", {0, 2, 0, "-dev"}});
  }

  // The options every case uses, in schema order z, a, m, f, e.
  static Config make_config()
  {
    Config config;
    config.set_id("my_mod");
    config.set_mod_version("1.0.0");
    // z and a differ only in the seventh argument, 0 for z and 2 for a, and the written file shows
    // only z cut to a whole number.
    config.add_number_option("z", "Z", "", 0, 100, 1, 0, false, 2.7, false);
    config.add_number_option("a", "A", "", 0, 100, 1, 2, false, 2.7, false);
    // Choice 1's label is non-ASCII, so loading can check that case folding stays within a to z.
    config.add_enum_option("m", "M", "", {{0, "Low", "Low"}, {1, "\xC3\xA9t\xC3\xA9", "x"}}, 0, false);
    config.add_bool_option("f", "F", "", false, false);
    config.add_string_option("e", "E", "", "", false);
    return config;
  }

  // The file every ConfigStorage test reads and writes, named after the configuration's id.
  std::filesystem::path file() const { return m_folder / "mod_config" / "my_mod.json"; }

  TempFolder m_folder;
};

TEST_F(ConfigStorage, WrittenFileHasSortedKeysAndTruncatedWholeNumbers)
{
  Config config = make_config();
  // Stored as -2.7 although the minimum is 0; when written, z loses its fraction toward zero,
  // giving -2 and not -3.
  config.set_value("z", -2.7);
  // 7 matches no choice, so m is dropped from storage instead of being written.
  config.set_value("m", std::uint32_t{7}); // no such choice: left out
  ASSERT_TRUE(config.write_storage_file(config.save_storage()));
  // Keys come out sorted, not in the schema order z, a, m, f, e.
  EXPECT_EQ(read_file(file()), R"({
    "mod_id": "my_mod",
    "mod_version": "1.0.0",
    "storage": {
        "a": 2.7,
        "e": "",
        "f": false,
        "z": -2
    },
    "xrt_version": "0.2.0-dev"
})");
  Config empty;
  empty.set_id("none");
  // Even with no options, all four members are written.
  EXPECT_EQ(empty.save_storage().dump(),
            R"({"mod_id":"none","mod_version":"","storage":{},"xrt_version":"0.2.0-dev"})");
}

TEST_F(ConfigStorage, LoadDecodesEachMemberOrFallsBackToItsDefault)
{
  // The trailing text after the object is ignored, and x matches no option so it is skipped.
  write_file(file(),
             R"({"mod_id":"my_mod","storage":{"z":500,"a":"1","m":"LOW","f":"true","e":"text","x":1}} trailing)");
  Config config = make_config();
  std::vector<std::string> loaded;
  // Fires once on load, with the loaded value as both arguments and ChangeKind::Loaded.
  config.set_change_callback("z",
                             [&](const ConfigValue& now, const ConfigValue& old, ChangeKind kind)
                             {
                               EXPECT_EQ(now, old);
                               EXPECT_EQ(kind, ChangeKind::Loaded);
                               loaded.push_back("z");
                             });
  ASSERT_TRUE(xrt::mods::parse_mod_config_storage("my_mod", config));
  EXPECT_TRUE(config.is_loaded());
  EXPECT_EQ(loaded.size(), 1u);
  // z takes 500 although 100 is its maximum.
  EXPECT_EQ(config.get_value("z"), ConfigValue(500.0)); // not clamped
  EXPECT_EQ(config.get_value("a"), ConfigValue(2.7));   // wrong kind: default
  // "LOW" matches the choice "Low" by case folding.
  EXPECT_EQ(config.get_value("m"), ConfigValue(std::uint32_t{0}));
  // A string is not taken for a bool, even one parse_bool_word would accept, so the default stays.
  EXPECT_EQ(config.get_value("f"), ConfigValue(false));
  EXPECT_EQ(config.get_value("e"), ConfigValue(std::string("text")));

  // Letters outside a to z must match byte for byte.
  write_file(file(), "{\"mod_id\":\"my_mod\",\"storage\":{\"m\":\"\xC3\x89T\xC3\x89\"}}");
  Config accented = make_config();
  ASSERT_TRUE(xrt::mods::parse_mod_config_storage("my_mod", accented));
  EXPECT_EQ(accented.get_value("m"), ConfigValue(std::uint32_t{0}));
}

TEST_F(ConfigStorage, ValidatorMissingFileAndBackup)
{
  Config config = make_config();
  // Missing: defaults, loaded, no file written.
  EXPECT_TRUE(xrt::mods::parse_mod_config_storage("my_mod", config));
  EXPECT_TRUE(config.is_loaded());
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Another mod's file is refused and changes nothing.
  write_file(file(), R"({"mod_id":"other","storage":{"f":true}})");
  Config refused = make_config();
  // The mod_id does not match, so the file is refused and the config stays unloaded at its
  // defaults.
  EXPECT_FALSE(xrt::mods::parse_mod_config_storage("my_mod", refused));
  EXPECT_FALSE(refused.is_loaded());
  EXPECT_EQ(refused.get_value("f"), ConfigValue(false));
  // A damaged file beside a good backup: the backup's values apply.
  write_file(file(), R"({"mod_id":"my_mod","stor)");
  write_file(xrt::mods::with_suffix(file(), ".bak"), R"({"mod_id":"my_mod","storage":{"f":true}})");
  Config restored = make_config();
  EXPECT_TRUE(xrt::mods::parse_mod_config_storage("my_mod", restored));
  EXPECT_EQ(restored.get_value("f"), ConfigValue(true));
}

TEST_F(ConfigStorage, RoundTripKeepsTheOldFileAsBackup)
{
  Config config = make_config();
  config.set_value("f", true);
  ASSERT_TRUE(config.write_storage_file(config.save_storage()));
  const std::string first = read_file(file());
  config.set_value("e", std::string("second"));
  // The second write moves the first file to .bak and leaves no .temp behind.
  ASSERT_TRUE(config.write_storage_file(config.save_storage()));
  EXPECT_EQ(read_file(xrt::mods::with_suffix(file(), ".bak")), first);
  EXPECT_FALSE(std::filesystem::exists(xrt::mods::with_suffix(file(), ".temp")));
  Config loaded = make_config();
  ASSERT_TRUE(xrt::mods::parse_mod_config_storage("my_mod", loaded));
  EXPECT_EQ(loaded.get_value("f"), ConfigValue(true));
  EXPECT_EQ(loaded.get_value("e"), ConfigValue(std::string("second")));
}

TEST_F(ConfigStorage, FailedWriteReplacesNothing)
{
  Config config = make_config();
  ASSERT_TRUE(config.write_storage_file(config.save_storage()));
  const std::string good = read_file(file());
  // The backup cannot be written (a folder is in its place): nothing is replaced.
  std::filesystem::create_directories(xrt::mods::with_suffix(file(), ".bak") / "x");
  config.set_value("f", true);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(config.write_storage_file(config.save_storage()));
  // The failure is logged to stderr with the target path and the system's reason.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xrt] " + file().string() + ": not saved (Is a directory)\n");
  EXPECT_EQ(read_file(file()), good);
  EXPECT_FALSE(std::filesystem::exists(xrt::mods::with_suffix(file(), ".temp")));
  // The temporary file cannot be written (the disk is full): the same.
  std::filesystem::remove_all(xrt::mods::with_suffix(file(), ".bak"));
  {
    // Limits file size to 0 while in scope, so writing the temporary file fails.
    const vesk::test::FileSizeLimit full(0);
    EXPECT_FALSE(config.write_storage_file(config.save_storage()));
  }
  EXPECT_EQ(read_file(file()), good);
  // No backup was made either, so the old file was never moved aside.
  EXPECT_FALSE(std::filesystem::exists(xrt::mods::with_suffix(file(), ".bak")));
}

TEST(SafeFile, FullDiskLeavesTheOldFile)
{
  TempFolder folder;
  const auto target = folder / "file.json";
  write_file(target, "old");
  {
    const vesk::test::FileSizeLimit full(0);
    // write_replacing leaves the target untouched when it cannot write the new contents, and makes
    // no backup.
    EXPECT_FALSE(xrt::mods::write_replacing(target, "new contents"));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(xrt::mods::with_suffix(target, ".bak")));
}

} // namespace

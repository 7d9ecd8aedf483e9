// The mod registry: enabling with requirements, deprecations, load order, mods.json, the save thread
// and the load-error report.
#include "common/regular_files.h"
#include "libxrt/src/mods/load_errors.h"
#include "libxrt/src/mods/registry.h"
#include "libxrt/src/mods/safe_file.h"
#include "tests/support/test_files.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace xrt::mods;
using namespace std::chrono_literals;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// One mod for the fixture to write and open.
struct ModSpec
{
  std::string id;
  std::string extra; // more manifest members, each followed by ","
};

// The registry is held by pointer so each open() builds a new one. Several rounds in one test can
// then start over, for example with a different mods.json.
class Registry : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directories(m_folder / "mod_config");
    std::filesystem::create_directories(m_folder / "mods");
    // The runtime version is 0.2.0, which GameModeCountsAndTheRuntimeCheck relies on.
    xrt::config::set_storage_environment({m_folder.path(), m_folder / "mod_config", {0, 2, 0, ""}});
  }

  // Opens the given mods, in this order, into a registry with a short save delay.
  void open(const std::vector<ModSpec>& mods, std::chrono::microseconds delay = 100ms)
  {
    // Assigning replaces and destroys any registry built by an earlier call. The delay is the save
    // thread's wait, and 100ms is the default.
    m_registry = std::make_unique<ModRegistry>(delay);
    m_registry->register_game("game");
    m_registry->set_paths(m_folder / "mods.json", m_folder / "mod_config");
    for (const ModSpec& mod : mods)
    {
      const auto path = m_folder / "mods" / mod.id;
      std::filesystem::create_directories(path);
      // The base minimum is added only when extra has none, so a mod such as "future" can set
      // 0.3.0 without a duplicate key.
      const std::string minimum =
          mod.extra.find("minimum_xrt_version") == std::string::npos ? R"(,"minimum_xrt_version":"0.1.0")" : "";
      // extra comes right after "{", which is why each extra member must end with a comma.
      write_file(path / "mod.json", "{" + mod.extra + R"("game_id":"game","id":")" + mod.id +
                                        R"(","display_name":"Name )" + mod.id + R"(","version":"1.0.0","authors":[])" +
                                        minimum + "}");
      std::string param;
      // A failing ASSERT in this void helper returns only from open(), so the calling test goes on
      // with fewer mods.
      ASSERT_EQ(m_registry->open_mod_from_path(path, param, {}, true), ModOpenError::Good) << mod.id << param;
    }
    m_registry->rebuild_order_positions();
  }

  // Lists every mod's id in load order; the empty game id gives all mods, as the order checks in
  // TypesGamesAndOrderMoves show.
  std::vector<std::string> order() const
  {
    std::vector<std::string> ids;
    for (const ModDetails& details : m_registry->get_all_mod_details(""))
      ids.push_back(details.mod_id);
    return ids;
  }

  TempFolder m_folder;
  std::unique_ptr<ModRegistry> m_registry;
};

TEST_F(Registry, EnablingPullsInRequirementsAndDisablingDropsThem)
{
  // "top" requires "a" and lists "b" as optional. "a" requires "deep" and "old" at 1.0.0. "other"
  // also requires "deep".
  open({{"top", R"("dependencies":["a"],"optional_dependencies":["b"],)"},
        {"a", R"("dependencies":["deep","old:1.0.0"],)"},
        {"b", ""},
        {"deep", ""},
        {"old", ""},
        {"other", R"("dependencies":["deep"],)"}});
  // The bound 1.2.0 covers old's 1.0.0, and the checks below expect "old" not to be auto-enabled.
  m_registry->register_mod_deprecation("old", DeprecationReason::VersionHasIssues, {1, 2, 0, ""});
  // Enabling "top" auto-enables only its required chain, "a" and "deep". The optional "b" and the
  // deprecated "old" are not auto-enabled, and "top" itself is enabled directly.
  m_registry->enable_mod("top", true, false);
  EXPECT_TRUE(m_registry->is_mod_enabled("top"));
  for (const char* id : {"a", "deep"})
    EXPECT_TRUE(m_registry->is_mod_auto_enabled(id)) << id;
  for (const char* id : {"b", "old", "top"})
    EXPECT_FALSE(m_registry->is_mod_auto_enabled(id)) << id;
  m_registry->enable_mod("other", true, false);
  // Disabling "top" releases "a", which nothing else needs.
  m_registry->enable_mod("top", false, false);
  EXPECT_FALSE(m_registry->is_mod_auto_enabled("a"));
  EXPECT_TRUE(m_registry->is_mod_auto_enabled("deep")); // still required by "other"
  // A deprecated mod is neither enabled nor disabled.
  m_registry->register_mod_deprecation("b", DeprecationReason::ModHasIssues, {-1, -1, -1, ""});
  m_registry->enable_mod("b", true, false);
  EXPECT_FALSE(m_registry->is_mod_enabled("b"));
}

// Checks which versions a registered deprecation covers, and what unknown ids and reasons return.
TEST_F(Registry, DeprecationTest)
{
  open({});
  m_registry->register_mod_deprecation("any", DeprecationReason::IntegratedIntoGame, {-1, -1, -1, ""});
  m_registry->register_mod_deprecation("upto", DeprecationReason::VersionHasIssues, {1, 2, 0, "-x"});
  m_registry->register_mod_deprecation("none", DeprecationReason::NotDeprecated, {-1, -1, -1, ""});
  // A bound of -1 parts covers any version, even 9.9.9.
  EXPECT_TRUE(m_registry->is_mod_version_deprecated("any", {9, 9, 9, ""}));
  // A version covers itself up to and including the bound: 1.2.0+y falls under the 1.2.0-x bound
  // and 1.1.9 is below it, but 1.2.1 is past it.
  EXPECT_TRUE(m_registry->is_mod_version_deprecated("upto", {1, 2, 0, "+y"}));
  EXPECT_TRUE(m_registry->is_mod_version_deprecated("upto", {1, 1, 9, ""}));
  EXPECT_FALSE(m_registry->is_mod_version_deprecated("upto", {1, 2, 1, ""}));
  EXPECT_FALSE(m_registry->is_mod_version_deprecated("none", {0, 0, 0, ""}));
  EXPECT_FALSE(m_registry->is_mod_version_deprecated("unknown", {0, 0, 0, ""}));
  // An unknown id reports the all -1 version, printed with its minus signs.
  EXPECT_EQ(m_registry->get_mod_deprecation_version("unknown").to_string(), "-1.-1.-1");
  // A value outside the enum and NotDeprecated both give the same fallback text.
  EXPECT_EQ(get_deprecation_reason_text(static_cast<DeprecationReason>(7)), "Reason is unknown");
  EXPECT_EQ(get_deprecation_reason_text(DeprecationReason::NotDeprecated), "Reason is unknown");
}

TEST_F(Registry, TypesGamesAndOrderMoves)
{
  open({{"a", ""}, {"b", ""}, {"c", ""}});
  // "vxm", a name with a dot and content type 2 are all refused, while "zip" with content type 1
  // is accepted.
  EXPECT_FALSE(m_registry->add_container_type("vxm", {}, true));
  EXPECT_FALSE(m_registry->add_container_type("a.b", {}, true));
  EXPECT_FALSE(m_registry->add_container_type("zip", {2}, true));
  EXPECT_TRUE(m_registry->add_container_type("zip", {1}, false));
  m_registry->register_game("second");
  // Registering "game" again does not stop its mods from being listed.
  m_registry->register_game("game");
  EXPECT_TRUE(m_registry->get_all_mod_details("second").empty());
  EXPECT_TRUE(m_registry->get_all_mod_details("never").empty());

  // Index 99 is past the end, so "a" is placed last: b, c, a.
  m_registry->set_mod_index("", "a", 99);
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  // Moving by game "game" changes the same order as the empty game id.
  m_registry->set_mod_index("game", "a", 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));
  // Index 1 puts "c" second, pushing "b" to the end: a, c, b.
  m_registry->set_mod_index("", "c", 1);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "c", "b"}));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(m_registry->get_mod_order_index(order()[i]), i);
  // An unknown id gives SIZE_MAX, never a valid position.
  EXPECT_EQ(m_registry->get_mod_order_index("zz"), SIZE_MAX);
  EXPECT_EQ(m_registry->get_mod_config(""), nullptr);
  EXPECT_TRUE(m_registry->get_mod_config_schema("zz").options.empty());
  EXPECT_TRUE(m_registry->get_mod_thumbnail("zz").empty());
  EXPECT_FALSE(m_registry->get_mod_details("zz"));
}

// The false flag counts only enabled game-mode mods: "mode_on" is enabled by default, so 1. The
// true flag counts every mod with custom_gamemode, so 2.
TEST_F(Registry, GameModeCountsAndTheRuntimeCheck)
{
  open({{"mode_on", R"("custom_gamemode":true,)"},
        {"mode_off", R"("custom_gamemode":true,"enabled_by_default":false,)"},
        {"future", R"("minimum_xrt_version":"0.3.0",)"},
        {"plain", ""}});
  m_registry->load_mods_config();
  EXPECT_EQ(m_registry->count_game_mode_mods("game", false), 1u);
  EXPECT_EQ(m_registry->count_game_mode_mods("game", true), 2u);
  EXPECT_EQ(m_registry->count_game_mode_mods("unknown", true), 0u);
  // The runtime is 0.2.0 here.
  std::string detail;
  // Mods are opened in the order given, so index 2 is "future" and index 3 is "plain".
  ModEntry& future = m_registry->opened_mod(2);
  // 0.3.0 is above the runtime's 0.2.0; the required version is returned as the detail.
  EXPECT_EQ(m_registry->check_game_and_runtime(future, detail), ModLoadError::RuntimeTooOld);
  EXPECT_EQ(detail, "0.3.0");
  detail.clear();
  EXPECT_EQ(m_registry->check_game_and_runtime(m_registry->opened_mod(3), detail), ModLoadError::Good);
  EXPECT_EQ(detail, "");
}

// One mods.json: its text, with empty meaning no file, and the load order and enabled ids expected
// from it.
struct ListCase
{
  const char* name;
  std::string file;
  std::vector<std::string> order;
  std::vector<std::string> enabled;
};

TEST_F(Registry, ModListFileDecidesOrderAndEnabling)
{
  // "a" and "b" are off by default and "c" is on. Mods missing from mod_order come first, in open
  // order, and keep their default unless enabled_mods names them. Listed mods are enabled only if
  // enabled_mods names them. A non-string entry makes the whole enabled list count as empty.
  // Unknown ids are ignored.
  const ListCase cases[] = {
      {"listed order after new mods", R"({"mod_order":["b","a"],"enabled_mods":[]})", {"c", "b", "a"}, {"c"}},
      {"enabled but unlisted", R"({"mod_order":["b"],"enabled_mods":["a"]})", {"a", "c", "b"}, {"a", "c"}},
      {"number in enabled list", R"({"mod_order":["a","b","c"],"enabled_mods":["a",1]})", {"a", "b", "c"}, {}},
      {"missing file", "", {"a", "b", "c"}, {"c"}},
      {"unknown ids", R"({"mod_order":["x","c"],"enabled_mods":["x"]})", {"a", "b", "c"}, {}},
  };
  for (const ListCase& c : cases)
  {
    // Removed each round so the missing-file case sees no file left from the round before.
    std::filesystem::remove(m_folder / "mods.json");
    if (!c.file.empty())
      write_file(m_folder / "mods.json", c.file);
    open({{"a", R"("enabled_by_default":false,)"}, {"b", R"("enabled_by_default":false,)"}, {"c", ""}});
    m_registry->load_mods_config();
    EXPECT_EQ(order(), c.order) << c.name;
    std::vector<std::string> enabled;
    for (const char* id : {"a", "b", "c"})
    {
      if (m_registry->is_mod_enabled(id))
        enabled.push_back(id);
    }
    EXPECT_EQ(enabled, c.enabled) << c.name;
  }
}

TEST_F(Registry, DamagedListFileFallsBackToItsBackup)
{
  // The main file is cut off mid-array, so the registry reads the .bak and takes both its order
  // and its latest game mode.
  write_file(m_folder / "mods.json", R"({"mod_order":["b")");
  write_file(m_folder / "mods.json.bak", R"({"mod_order":["b","a"],"latest_game_mode":"race"})");
  open({{"a", ""}, {"b", ""}});
  m_registry->load_mods_config();
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(m_registry->get_latest_game_mode(), "race");
}

// A list file over the settings files' bound is not read, and one without JSON is named; the save keeps either
// where no later save replaces it (beside an earlier kept file), says where, and writes the list.
TEST_F(Registry, UnreadableListFileIsKeptAsideWhenTheListIsSaved)
{
  struct Case
  {
    const char* name;
    std::uintmax_t size; // 0: junk
    const char* read_line;
    const char* kept;
  };
  // The first case is one byte past the small-file bound. The second case finds .bad already kept
  // from the first round, so it uses .bad2.
  const Case cases[] = {
      {"too large", vesk::max_small_file_bytes + 1, "too large for a settings file, not read", ".bad"},
      {"junk", 0, "not JSON, not used", ".bad2"},
  };
  const std::string list = (m_folder / "mods.json").string();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The literal is split because a \x escape takes every following hex digit, and the "E" after
    // it is one.
    write_file(m_folder / "mods.json", "\x7F"
                                       "ELF junk");
    if (c.size != 0)
      std::filesystem::resize_file(m_folder / "mods.json", c.size);
    const std::string original = read_file(m_folder / "mods.json");
    // The 10s delay keeps any save from running before stop_save_thread writes the pending one.
    open({}, 10s);
    ::testing::internal::CaptureStderr();
    m_registry->load_mods_config();
    m_registry->set_latest_game_mode("race");
    m_registry->stop_save_thread();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xrt] " + list + ": " + c.read_line + "\n[xrt] " + list +
                                                            ": could not be read; kept as " + list + c.kept + "\n");
    EXPECT_EQ(read_file(m_folder / ("mods.json" + std::string(c.kept))), original);
    EXPECT_NE(read_file(m_folder / "mods.json").find("\"race\""), std::string::npos);
    // The unreadable file is moved aside under a new name instead of being backed up, so no .bak
    // appears.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "mods.json.bak"));
  }
}

TEST_F(Registry, SaveThreadWritesOnceAfterTheBurstAndDropsUnknownIds)
{
  // "ghost" is listed in both arrays but matches no opened mod.
  write_file(m_folder / "mods.json", R"({"mod_order":["ghost","a"],"enabled_mods":["ghost","a"]})");
  // A delay no test run reaches: the burst is still pending when the thread is stopped, which writes it once.
  open({{"a", R"("config_schema":{"options":[{"id":"n","name":"N","type":"Number","default":1}]},)"}}, 1h);
  m_registry->load_mods_config();
  const auto config_file = m_folder / "mod_config" / "a.json";
  // Three quick writes set 2, 3 and 4; only the last, 4, should reach the file.
  for (int i = 0; i < 3; ++i)
  {
    m_registry->set_mod_config_value(0, "n", xrt::config::ConfigValue(2.0 + i));
  }
  m_registry->set_latest_game_mode("race");
  EXPECT_FALSE(std::filesystem::exists(config_file)); // the burst is still going on
  m_registry->stop_save_thread();
  // "ghost" is dropped from both lists, and the keys come out in alphabetical order with
  // four-space indents.
  EXPECT_EQ(read_file(m_folder / "mods.json"), R"({
    "enabled_mods": [
        "a"
    ],
    "latest_game_mode": "race",
    "mod_order": [
        "a"
    ]
})");
  EXPECT_NE(read_file(config_file).find("\"n\": 4"), std::string::npos) << read_file(config_file);
  EXPECT_FALSE(std::filesystem::exists(xrt::mods::with_suffix(config_file, ".bak"))); // written once
}

// A list that cannot be saved is named with the reason, and nothing takes its place.
TEST_F(Registry, AListThatCannotBeSavedIsNamedWithTheReason)
{
  // A regular file sits where the list's folder would be, so the path below cannot be created.
  write_file(m_folder / "file", "user data");
  open({}, 10s);
  const auto list = m_folder / "file" / "mods.json";
  m_registry->set_paths(list, m_folder / "mod_config");
  ::testing::internal::CaptureStderr();
  m_registry->set_latest_game_mode("race");
  m_registry->stop_save_thread();
  // The reason is the system's error text for a path through a non-folder.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xrt] " + list.string() + ": not saved (Not a directory)\n");
  // The failed save leaves the file in the way untouched.
  EXPECT_EQ(read_file(m_folder / "file"), "user data");
}

TEST_F(Registry, PendingSavesAreWrittenWhenTheThreadEnds)
{
  // Only an empty latest game mode is set, yet stopping the thread writes a full list file with
  // empty arrays.
  open({}, 10s);
  m_registry->set_latest_game_mode("");
  // Index 5 has no mod: the set is ignored and the get returns an empty ConfigValue.
  m_registry->set_mod_config_value(5, "x", xrt::config::ConfigValue(1.0)); // no such mod: nothing
  EXPECT_EQ(m_registry->get_mod_config_value(5, "x"), xrt::config::ConfigValue{});
  m_registry->stop_save_thread();
  EXPECT_EQ(read_file(m_folder / "mods.json"),
            "{\n    \"enabled_mods\": [],\n    \"latest_game_mode\": \"\",\n    \"mod_order\": []\n}");
}

// The save thread reads the list's path while the start sets it (a race ThreadSanitizer reports when the
// path is set without the registry's lock); the last change goes to the last path.
TEST_F(Registry, PathsSetWhileTheSaveThreadWritesGoToTheLastPath)
{
  // The 1us delay keeps the save thread writing while the paths keep changing.
  open({{"a", ""}}, 1us);
  for (int i = 0; i < 100; ++i)
  {
    m_registry->set_paths(m_folder / (i % 2 == 0 ? "even.json" : "odd.json"), m_folder / "mod_config");
    // The last round, i = 99, is odd: it sets odd.json and disables "a", so that file must end
    // with an empty enabled list.
    m_registry->enable_mod("a", i % 2 == 0, true);
  }
  m_registry->stop_save_thread();
  EXPECT_NE(read_file(m_folder / "odd.json").find(R"("enabled_mods": [],)"), std::string::npos)
      << read_file(m_folder / "odd.json");
}

// Checks the error texts, including numbers outside the enums, and how the load-error report is
// put together.
TEST(LoadErrors, TextsAndReport)
{
  EXPECT_EQ(mod_load_error_to_string(ModLoadError::RuntimeTooOld), "Mod requires a newer version of this project");
  // A value outside the enum is printed with its number, also when negative.
  EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadError>(8)), "Unknown mod loading error 8");
  EXPECT_EQ(mod_load_error_to_string(static_cast<ModLoadError>(-1)), "Unknown mod loading error -1");
  EXPECT_EQ(code_mod_load_error_to_string(CodeModLoadError::DllUnsupportedApiVersion),
            "Mod DLL has an unsupported API version");
  const std::vector<ModLoadErrorDetails> errors = {
      {"known", ModLoadError::RuntimeTooOld, "9.0.0"},
      {"game_id", ModLoadError::InvalidGame, ""},
      {"", ModLoadError::CodeLoadFailed, "Code mod loading internal error"},
      wrap_code_error("known", CodeModLoadError::ImportNotFound, "dep:func"),
  };
  // The callback turns an id into a display name; std::nullopt keeps the raw id, so "game_id" and
  // the empty id are printed as they are.
  const std::string report = build_load_error_report(errors,
                                                     [](const std::string& id) -> std::optional<std::string>
                                                     {
                                                       if (id == "known")
                                                         return "Known Mod";
                                                       return std::nullopt;
                                                     });
  // Each line is name, text, then the detail in parentheses. wrap_code_error makes a
  // CodeLoadFailed entry whose detail joins the code error's text and "dep:func" with a colon.
  EXPECT_EQ(report, "Error loading mods:\n\n"
                    "Known Mod: Mod requires a newer version of this project (9.0.0)\n"
                    "game_id: Invalid game\n"
                    ": Failed to load mod code (Code mod loading internal error)\n"
                    "Known Mod: Failed to load mod code (Imported function not found:dep:func)\n");
  // Opening errors outside the enum are also printed with their number, in their own format.
  EXPECT_EQ(mod_open_error_to_string(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
}

} // namespace

/*
 * Tests the game library loader, its table of host functions, the manifest that records what a
 * library was built from, the resource hash and the choice between using and rebuilding a library.
 * The fixture makes a temp folder for each process with a resources tree and a settings tree, and
 * points the resources root at it. It also counts add_code_class calls, so tests can see whether a
 * load got as far as registering. Each test calls load, check_manifest, manifest_inputs,
 * hash_resources or is_current on fake libraries named by FAKE_LIB_* and checks the exact reason
 * text. TearDown resets the shared Services and the resources root so no hook outlives its test.
 */
#include "host/firstrun/first_run.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;

class GameLibrary : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The folder name carries the process id so that test processes running side by side never
    // share it; remove_all first clears anything a crashed earlier run left behind.
    m_folder = fs::temp_directory_path() / ("vesk-gamelib-" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder / "resources" / "classes" / "us");
    fs::create_directories(m_folder / "settings" / "game");
    firstrun::set_resources_root(m_folder / "resources", false);
    // The hook stands in for the program's registration: it counts calls and keeps the code class
    // of the last library registered, so a refused load shows up as zero calls.
    firstrun::services().add_code_class = [this](const game_library::LoadedLibrary& library)
    {
      ++m_registered;
      m_registered_class = library.descriptor->code_class;
    };
  }
  void TearDown() override
  {
    // Services is shared by the whole process; assigning a default-constructed value drops the
    // hook that captures this fixture's pointer, which would otherwise point at a destroyed object
    // in the next test.
    firstrun::services() = firstrun::Services{};
    firstrun::set_resources_root({}, false);
    fs::remove_all(m_folder);
  }
  // Overwrites the target, so one path can hold different prebuilt fakes in turn, as the rebuild
  // test needs.
  fs::path copy_library(const char* source, const fs::path& to)
  {
    fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    return to;
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path m_folder;
  int m_registered = 0;
  std::string m_registered_class;
};

TEST_F(GameLibrary, HostTableOrderAndNames)
{
  // Fixed indexes pin the names at the ends of each range. The loop below checks that the names at
  // positions 0 through 70 are strictly ascending, which also rules out duplicates among them.
  const char* const* names = host_function_names();
  EXPECT_STREQ(names[0], "__ll_div_xrt");
  EXPECT_STREQ(names[19], "__ull_rem_xrt");
  EXPECT_STREQ(names[69], "osWritebackDCacheAll_xrt");
  EXPECT_STREQ(names[70], "osWritebackDCache_xrt");
  EXPECT_STREQ(names[71], "osCreatePiManager_xrt");
  EXPECT_STREQ(names[75], "osInvalICache_xrt");
  EXPECT_STREQ(names[76], "vesk_ai_get_status");
  EXPECT_STREQ(names[101], "vesk_world_draw_deferred");
  EXPECT_STREQ(names[102], "get_function");
  EXPECT_STREQ(names[105], "do_break");
  // Positions 0 to 70 are in byte order of their names.
  for (int i = 1; i <= 70; ++i)
  {
    EXPECT_LT(std::string(names[i - 1]), std::string(names[i])) << i;
  }
  // Until start-up passes in the program's table, the loader hands out named traps.
  const HostFunctionTable& table = game_library::host_functions();
  // The default table is the trap table itself (same address), and every one of its
  // kHostFunctionCount slots holds a function, so no slot is null.
  EXPECT_EQ(&table, &game_library::trap_functions());
  EXPECT_EQ(table.count, static_cast<uint32_t>(kHostFunctionCount));
  for (uint32_t i = 0; i < kHostFunctionCount; ++i)
  {
    EXPECT_NE(table.functions[i], nullptr) << names[i];
  }
}

TEST(HostTableDeathTest, ATrapStopsTheGameWithTheFunctionsName)
{
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the trap must
  // end the process with a message that names this slot's function.
  const HostFunction entry = game_library::trap_functions().functions[kHost_osSendMesg_xrt];
  EXPECT_DEATH(entry(), "the game called osSendMesg_xrt, which this build does not provide");
}

TEST_F(GameLibrary, LoaderRefusesBadLibrariesWithTheirText)
{
  struct Case
  {
    const char* library;
    std::string error_after_path;
  };
  // Each fake is refused for one reason. Three different fakes share the ABI mismatch text, and
  // the expected error is the library path followed directly by the reason.
  const Case cases[] = {
      {FAKE_LIB_size80, " was built for another engine (ABI mismatch)"},
      {FAKE_LIB_abi6, " was built for another engine (ABI mismatch)"},
      {FAKE_LIB_null, " was built for another engine (ABI mismatch)"},
      {FAKE_LIB_usx, " is for code class usx, not us"},
      {FAKE_LIB_noinit, " has no vesk_game_init"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_FALSE(game_library::load(c.library, "us", error));
    EXPECT_EQ(error, std::string(c.library) + c.error_after_path);
  }
  std::string error;
  // A file that does not exist fails at the system's dynamic load. Only the prefix "cannot load
  // <path>: " is fixed; the rest is the system's text. rfind with position 0 is a prefix test.
  const fs::path missing = m_folder / "missing.so";
  EXPECT_FALSE(game_library::load(missing, "us", error));
  EXPECT_EQ(error.rfind("cannot load " + missing.string() + ": ", 0), 0u) << error;
  // No refused load, including the missing file, reached the add_code_class hook.
  EXPECT_EQ(m_registered, 0);
}

TEST_F(GameLibrary, LoadRegistersAndASecondLoadReplacesTheOverlays)
{
  std::string error;
  // FAKE_LIB_good registers once with class us and brings two overlays. Loading FAKE_LIB_plain
  // afterwards leaves an empty overlay list and overlay_count 0, so a second load replaces the
  // overlays rather than adding to them.
  ASSERT_TRUE(game_library::load(FAKE_LIB_good, "us", error)) << error;
  EXPECT_EQ(m_registered, 1);
  EXPECT_EQ(m_registered_class, "us");
  ASSERT_EQ(game_library::loaded().overlays.size(), 2u);
  EXPECT_STREQ(game_library::loaded().overlays[0].name, "q2_intro");
  EXPECT_EQ(game_library::loaded().overlays[1].vram, 0x80C80000u);
  ASSERT_TRUE(game_library::load(FAKE_LIB_plain, "us", error)) << error;
  EXPECT_TRUE(game_library::loaded().overlays.empty());
  EXPECT_EQ(game_library::loaded().descriptor->overlay_count, 0u);
}

TEST_F(GameLibrary, RebuiltLibraryAtTheSamePathLoadsAfterAFailedCheck)
{
  // A library that fails a check must not stay the answer for its path.
  const fs::path path = m_folder / "settings" / "game" / "vesk3_game_us.so";
  std::string error;
  // The same path holds three files in turn: a refused library, a good one, then one for class
  // usx. Each file is removed before the next is copied. The checks require the loader to judge
  // the file now at the path, not a result remembered for that path.
  copy_library(FAKE_LIB_abi6, path);
  EXPECT_FALSE(game_library::load(path, "us", error));
  fs::remove(path);
  copy_library(FAKE_LIB_good, path);
  ASSERT_TRUE(game_library::load(path, "us", error)) << error;
  EXPECT_EQ(game_library::loaded().overlays.size(), 2u);
  // A changed file at an already loaded path is loaded afresh as well.
  fs::remove(path);
  copy_library(FAKE_LIB_usx, path);
  EXPECT_FALSE(game_library::load(path, "us", error));
  EXPECT_EQ(error, path.string() + " is for code class usx, not us");
}

TEST_F(GameLibrary, ManifestReasons)
{
  const fs::path library = m_folder / "settings" / "game" / "vesk3_game_us.so";
  // The inputs begin with "abi=7 class=us res=" and end with the ROM hash in 16 lowercase hex
  // digits. For example, 0xABCDEF gives "rom=0000000000abcdef" plus a newline, which is 21
  // characters.
  const std::string inputs = game_library::manifest_inputs("us", 0xABCDEFull);
  EXPECT_EQ(inputs.rfind("abi=7 class=us res=", 0), 0u);
  EXPECT_EQ(inputs.substr(inputs.size() - 21), "rom=0000000000abcdef\n");
  EXPECT_EQ(game_library::manifest_path(library).string(), library.string() + ".stamp");

  const std::string bytes = "not really a library";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
  // The lib line holds the XXH3 64-bit hash of the library bytes in 16 lowercase hex digits, and
  // the byte count (20 here).
  const std::string lib_line = std::string("lib=") + hash + " size=" + std::to_string(bytes.size()) + "\n";
  std::string upper_inputs = inputs;
  // The offset size-7 skips the trailing newline and replaces the last six digits "abcdef" with
  // uppercase, so the inputs differ only in letter case. The cases expect that difference to count
  // as other inputs.
  upper_inputs.replace(upper_inputs.size() - 7, 6, "ABCDEF");

  struct Case
  {
    bool library_exists;
    const char* manifest; // null: no manifest file
    std::string text;
    const char* reason;
  };
  // The cases trace the order of the checks. A missing library comes first, then a missing or
  // empty manifest, then the inputs prefix (case-sensitive; a cut-short prefix also fails), then
  // the lib line. The lib line must be present, exact and last: an extra blank line or a single
  // changed digit fails. Only the exact inputs followed by the lib line give an empty reason.
  const Case cases[] = {
      {false, "x", inputs + lib_line, "no game library yet"},
      {true, nullptr, "", "no manifest next to the game library"},
      {true, "x", "", "no manifest next to the game library"},
      {true, "x", upper_inputs + lib_line,
       "the game library was built from other inputs (app update, other ROM or recipe)"},
      {true, "x", inputs.substr(0, 10),
       "the game library was built from other inputs (app update, other ROM or recipe)"},
      {true, "x", inputs, "the game library does not match its manifest (damaged or incomplete)"},
      {true, "x", inputs + lib_line + "\n", "the game library does not match its manifest (damaged or incomplete)"},
      {true, "x", inputs + "lib=" + std::string(hash).substr(0, 15) + "X size=20\n",
       "the game library does not match its manifest (damaged or incomplete)"},
      {true, "x", inputs + lib_line, ""},
  };
  for (const Case& c : cases)
  {
    // Both files are removed before each case so that one case's files never carry into the next.
    fs::remove(library);
    fs::remove(game_library::manifest_path(library));
    if (c.library_exists)
    {
      write(library, bytes);
    }
    if (c.manifest)
    {
      write(game_library::manifest_path(library), c.text);
    }
    EXPECT_EQ(game_library::check_manifest(library, inputs), c.reason) << c.text;
  }
}

TEST_F(GameLibrary, ResourceHashCoversFilesButNotDotFilesAndSurvivesBrokenEntries)
{
  const fs::path resources = m_folder / "resources";
  fs::remove_all(resources);
  fs::create_directories(resources);
  // An empty resources folder hashes to XXH3 of zero bytes. A file under classes changes the hash.
  // A dot file, and a top-level file such as ui-not-hashed.txt, leave it unchanged. A file under
  // tools changes it again.
  EXPECT_EQ(firstrun::hash_resources(), XXH3_64bits("", 0));
  fs::create_directories(resources / "classes" / "us");
  write(resources / "classes" / "us" / "blob.txt", "xxh3.vesk3 = 1\n");
  const uint64_t one = firstrun::hash_resources();
  EXPECT_NE(one, XXH3_64bits("", 0));
  write(resources / "classes" / "us" / ".hidden", "x");
  EXPECT_EQ(firstrun::hash_resources(), one);
  write(resources / "ui-not-hashed.txt", "x");
  EXPECT_EQ(firstrun::hash_resources(), one);
  fs::create_directories(resources / "tools");
  write(resources / "tools" / "V64Orevad", "tool");
  const uint64_t two = firstrun::hash_resources();
  EXPECT_NE(two, one);
  // A dangling link is listed and hashed as unreadable, and the walk goes on.
  fs::create_symlink(resources / "nowhere", resources / "sdk-link-target-missing");
  fs::create_directories(resources / "sdk");
  fs::create_symlink(resources / "nowhere", resources / "sdk" / "dangling");
  write(resources / "sdk" / "z_after.txt", "z");
  uint64_t three = 0;
  EXPECT_NO_THROW(three = firstrun::hash_resources());
  // The hash changes once the dangling links are added. Removing z_after.txt, which sits beside a
  // dangling link, changes it again, so entries after the broken one are still hashed.
  EXPECT_NE(three, two);
  fs::remove(resources / "sdk" / "z_after.txt");
  EXPECT_NE(firstrun::hash_resources(), three);
}

TEST_F(GameLibrary, UseOrRebuildDecision)
{
  firstrun::GameVersion version;
  version.code_class = "us";
  version.rom_hash = 0x1234;
  const fs::path settings = m_folder / "settings";
  firstrun::BuildOptions options;
  std::string reason;
  // With no recipe files for the class, the reason names the missing recipe. Once overlays.txt and
  // vesk3.host.toml exist, the next reason is that there is no library yet.
  EXPECT_FALSE(firstrun::is_current(version, settings, options, reason));
  EXPECT_EQ(reason, "this app has no recipe for code class us");
  write(m_folder / "resources" / "classes" / "us" / "overlays.txt", "o a 0 4 0 4\n");
  write(m_folder / "resources" / "classes" / "us" / "vesk3.host.toml", "");
  EXPECT_FALSE(firstrun::is_current(version, settings, options, reason));
  EXPECT_EQ(reason, "no game library yet");

  // A current manifest over a library that fails its checks gives the loader's text.
  const fs::path library = settings / "game" / "vesk3_game_us.so";
  // The manifest is written to match these exact library bytes and the current inputs, so the
  // manifest check passes. The decision then falls to loading, which refuses the usx library with
  // the loader's own text.
  copy_library(FAKE_LIB_usx, library);
  std::ifstream in(library, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
  write(game_library::manifest_path(library),
        game_library::manifest_inputs("us", 0x1234) + "lib=" + hash + " size=" + std::to_string(bytes.size()) + "\n");
  EXPECT_FALSE(firstrun::is_current(version, settings, options, reason));
  EXPECT_EQ(reason, library.string() + " is for code class usx, not us");
  // Touching a recipe file changes the inputs line.
  write(m_folder / "resources" / "classes" / "us" / "vesk3.host.toml", "[input]\n");
  // The manifest written above now fails at the inputs line, before any load is tried.
  EXPECT_FALSE(firstrun::is_current(version, settings, options, reason));
  EXPECT_EQ(reason, "the game library was built from other inputs (app update, other ROM or recipe)");

  options.rebuild = true;
  // A requested rebuild gives its own reason in place of the manifest's, even though the manifest
  // state is unchanged.
  EXPECT_FALSE(firstrun::is_current(version, settings, options, reason));
  EXPECT_EQ(reason, "a rebuild was asked for");
  // A named library is used without a manifest, even with a rebuild asked for.
  options.game_lib = FAKE_LIB_good;
  EXPECT_TRUE(firstrun::is_current(version, settings, options, reason)) << reason;
}

} // namespace
} // namespace vesk

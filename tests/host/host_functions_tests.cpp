// The host function table: the program defines all 106 functions a game library may call (checked on
// the built program's symbol table, so a missing one fails here as well as at link time), and the table
// that start-up hands to the loader holds the program's own functions, not the loader's traps.
#include "host/firstrun/game_library.h"
#include "host/host_functions.h"
#include "host/startup.h"
#include "tests/support/run_captured.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" void osSendMesg_xrt(uint8_t* rdram, xrt_context* ctx);
extern "C" void vesk_music_load_song(uint8_t* rdram, xrt_context* ctx);

namespace
{

// The table's names that the symbol list does not define.
std::vector<std::string> missing_from(const std::set<std::string>& defined)
{
  std::vector<std::string> missing;
  const char* const* names = vesk::host_function_names();
  for (uint32_t i = 0; i < vesk::kHostFunctionCount; ++i)
  {
    if (!defined.count(names[i]))
      missing.emplace_back(names[i]);
  }
  return missing;
}

// Names of the functions and objects a program defines, from `nm --defined-only -P`.
std::set<std::string> defined_symbols(const std::string& program)
{
  vesk::test::TempFolder folder;
  const vesk::test::Result listed =
      vesk::test::run_captured({"/usr/bin/nm", "--defined-only", "-P", program}, {"LC_ALL=C"}, folder.path());
  EXPECT_EQ(listed.code, 0) << listed.err;
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  std::string name;
  std::string type;
  std::string rest;
  while (lines >> name >> type && std::getline(lines, rest))
  {
    if (type == "T" || type == "t" || type == "W")
      names.insert(name);
  }
  return names;
}

TEST(HostFunctions, TheBuiltProgramDefinesEveryOne)
{
  const char* build = std::getenv("VESK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::set<std::string> defined = defined_symbols(std::string(build) + "/vesk3");
  ASSERT_FALSE(defined.empty());
  EXPECT_EQ(missing_from(defined), std::vector<std::string>{});
}

TEST(HostFunctions, TheCheckFailsWhenOneIsMissing)
{
  std::set<std::string> defined;
  const char* const* names = vesk::host_function_names();
  for (uint32_t i = 0; i < vesk::kHostFunctionCount; ++i)
    defined.insert(names[i]);
  EXPECT_TRUE(missing_from(defined).empty());
  defined.erase("vesk_music_load_song");
  EXPECT_EQ(missing_from(defined), std::vector<std::string>{"vesk_music_load_song"});
}

TEST(HostFunctions, StartUpHandsTheProgramsOwnTableToTheLoader)
{
  const vesk::HostFunctionTable& table = vesk::host_function_table();
  EXPECT_EQ(table.count, static_cast<uint32_t>(vesk::kHostFunctionCount));
  const vesk::HostFunctionTable& traps = vesk::game_library::trap_functions();
  for (uint32_t i = 0; i < vesk::kHostFunctionCount; ++i)
  {
    EXPECT_NE(table.functions[i], nullptr) << vesk::host_function_names()[i];
    EXPECT_NE(table.functions[i], traps.functions[i]) << vesk::host_function_names()[i];
  }
  EXPECT_EQ(table.functions[vesk::kHost_osSendMesg_xrt], reinterpret_cast<vesk::HostFunction>(&osSendMesg_xrt));
  EXPECT_EQ(table.functions[vesk::kHost_vesk_music_load_song],
            reinterpret_cast<vesk::HostFunction>(&vesk_music_load_song));
  vesk::startup::connect_host_parts();
  EXPECT_EQ(&vesk::game_library::host_functions(), &table);
}

} // namespace

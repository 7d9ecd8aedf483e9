// Crash reports: a fault or an abort writes one report to standard error and crash.log, with the
// frames of translated game functions named by their N64 addresses, and ends the process.
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/harness/crash_report.h"
#include "tests/support/test_files.h"
#if !defined(_WIN32)
#include "tests/support/file_size_limit.h"
#include "tests/support/memory_limit.h"
#endif

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

// The Windows test programs build this file too; the reports go to a folder with a non-ASCII name.
namespace
{

using vesk::platform::path_to_utf8;

// How a fault ends the process and how the report names it, as a pattern: the exception (its code is the exit code),
// or the signal.
#if defined(_WIN32)
const int s_fault_exit = static_cast<int>(EXCEPTION_ACCESS_VIOLATION);
const std::string s_fault_named = "EXCEPTION_ACCESS_VIOLATION \\(-1073741819\\)";
#else
const int s_fault_exit = 128 + SIGSEGV;
const std::string s_fault_named = "SIGSEGV \\(" + std::to_string(SIGSEGV) + "\\)";
#endif

// Address space with no access, as the RDRAM view is before it is committed.
void* inaccessible_view(std::size_t size)
{
#if defined(_WIN32)
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
  return mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
}

// The text as a death test's pattern that matches it literally.
std::string literally(const std::string& text)
{
  std::string pattern;
  for (const char c : text)
  {
    if (std::string_view("\\.()[]{}*+?^$|").find(c) != std::string_view::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern;
}

volatile int* s_target = nullptr;

[[gnu::noinline]] void host_fault()
{
  *s_target = 1;
  asm volatile("" ::: "memory");
}

// Stands in for a translated function: the crash table knows it by its entry address.
[[gnu::noinline]] void game_function()
{
  host_fault();
  asm volatile("" ::: "memory");
}

class CrashReportTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk::crash::reset();
  }
  void TearDown() override { vesk::crash::reset(); }

  std::string log() const { return vesk::test::read_file(m_folder.path() / "crash.log"); }

  vesk::test::NonAsciiFolder m_folder;
};

TEST_F(CrashReportTest, FaultNamesTheGameFrameFurtherOut)
{
  auto run = [&]
  {
    vesk::crash::add_game_function(reinterpret_cast<const void*>(&game_function), 0x80012340);
    vesk::crash::install(m_folder.path());
    vesk::crash::set_cheat_line("cheats on (test aids, not in the save): slow_motion\n");
    game_function();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(s_fault_exit),
              "=== VESK xrt crash .*: " + s_fault_named + " at address 0000000000000000 ===");
  const std::string report = log();
  EXPECT_NE(report.find("\n=== VESK xrt crash "), std::string::npos) << report;
  EXPECT_EQ(report.find("fault address"), std::string::npos) << "address 0 is not in RDRAM";
  EXPECT_NE(report.find("game frames displayed "), std::string::npos);
  EXPECT_NE(report.find("cheats on (test aids, not in the save): slow_motion\n"), std::string::npos);
  const std::size_t first = report.find("  #00 ");
  const std::size_t game = report.find("[game 0x80012340] func_80012340+0x");
  ASSERT_NE(first, std::string::npos) << report;
  ASSERT_NE(game, std::string::npos) << report;
  EXPECT_LT(first, game) << "the host frame that faulted comes first";
  EXPECT_EQ(report.find("[game", first), game) << "only the game function is named as one";
  // The two closing lines, once each, at the end.
  const std::string footer = "innermost game function: func_80012340 (0x80012340)\n(report appended to " +
                             path_to_utf8(m_folder.path() / "crash.log") + ")\n";
  ASSERT_GE(report.size(), footer.size());
  EXPECT_EQ(report.substr(report.size() - footer.size()), footer) << report;
  EXPECT_EQ(report.find("innermost game function"), report.rfind("innermost game function")) << report;
}

TEST_F(CrashReportTest, FaultInRdramNamesItsN64AddressAndReportsAppend)
{
  auto run = [&]
  {
    void* view = inaccessible_view(0x800000);
    vesk::g_host_state.rdram.store(static_cast<std::uint8_t*>(view));
    s_target = reinterpret_cast<volatile int*>(static_cast<std::uint8_t*>(view) + 0x1230);
    vesk::crash::install(m_folder.path());
    host_fault();
  };
  vesk::test::write_file(m_folder.path() / "crash.log", "earlier report\n");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(s_fault_exit), "fault address = N64 address 0x80001230 \\(in RDRAM\\)");
  const std::string report = log();
  EXPECT_EQ(report.rfind("earlier report\n\n=== VESK xrt crash ", 0), 0u) << report;
  EXPECT_NE(report.find("innermost game function: (none: host code only)\n"), std::string::npos) << report;
  s_target = nullptr;
}

TEST_F(CrashReportTest, AbortReportsSigabrt)
{
  auto run = [&]
  {
    vesk::crash::install(m_folder.path());
    std::abort();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT),
              ": SIGABRT \\(" + std::to_string(SIGABRT) + "\\) at address 0000000000000000 ===");
  EXPECT_NE(log().find("innermost game function: (none: host code only)\n"), std::string::npos);
}

// The settings folder may be named in any script; the C locale (the program never sets another) must not matter.
TEST_F(CrashReportTest, FolderNamedInAnyScriptTakesTheReport)
{
  const std::filesystem::path folder =
      m_folder.path() / std::filesystem::path(u8"h\u00f6m\u00e9 \u65e5\u672c \U0001F600");
  std::filesystem::create_directories(folder);
  auto run = [&]
  {
    vesk::crash::install(folder);
    std::abort();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT), "SIGABRT");
  const std::string report = vesk::test::read_file(folder / "crash.log");
  EXPECT_NE(report.find("(report appended to " + vesk::platform::path_to_utf8(folder / "crash.log") + ")\n"),
            std::string::npos)
      << report;
}

// The closing line says the report is not in crash.log, and why, instead of saying it was appended.
TEST_F(CrashReportTest, ReportGoesToStandardErrorWhenTheLogCannotBeOpened)
{
  const std::filesystem::path missing = m_folder.path() / "no" / "such" / "folder";
  auto run = [&]
  {
    vesk::crash::install(missing);
    std::abort();
  };
#if defined(_WIN32)
  const std::string reason = "Windows error 3";
#else
  const std::string reason = "No such file or directory";
#endif
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT),
              literally("innermost game function: (none: host code only)\ncannot write " +
                        path_to_utf8(missing / "crash.log") + " (" + reason +
                        "); the report is on standard error only\n") +
                  "$");
}

#if !defined(_WIN32)
// A link at crash.log is never followed: its target is neither made nor written, and the report says so once.
TEST_F(CrashReportTest, LinkAtTheLogIsNotFollowed)
{
  const std::filesystem::path log = m_folder.path() / "crash.log";
  const std::filesystem::path elsewhere = m_folder.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  vesk::test::write_file(elsewhere / "kept.txt", "user data");
  for (const std::filesystem::path& target : {elsewhere / "made.txt", elsewhere / "kept.txt"})
  {
    SCOPED_TRACE(target.string());
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    auto run = [&]
    {
      vesk::crash::install(m_folder.path());
      std::abort();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT),
                literally("(none: host code only)\ncannot write " + path_to_utf8(log) +
                          " (not a regular file); the report is on standard error only\n") +
                    "$");
    EXPECT_TRUE(std::filesystem::is_symlink(log));
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "made.txt"));
  EXPECT_EQ(vesk::test::read_file(elsewhere / "kept.txt"), "user data");
}

// A report that fills the disk says so instead of saying it was appended; the earlier reports stay.
TEST_F(CrashReportTest, AFullDiskIsNamedInsteadOfTheAppend)
{
  // Room for a few bytes more in crash.log; the death test's own capture of standard error stays far below it.
  constexpr std::size_t room = 64 * 1024;
  const std::string earlier = "earlier report\n" + std::string(room - 64, '.') + "\n";
  vesk::test::write_file(m_folder.path() / "crash.log", earlier);
  auto run = [&]
  {
    vesk::crash::install(m_folder.path());
    const vesk::test::FileSizeLimit full_disk(room);
    std::abort();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT),
              literally("(none: host code only)\ncannot write " + path_to_utf8(m_folder.path() / "crash.log") +
                        " (File too large); the report is on standard error only\n") +
                  "$");
  EXPECT_EQ(log().rfind(earlier + "\n=== VESK xrt crash ", 0), 0u);
  EXPECT_EQ(log().size(), room);
}

// A fault under a memory limit names the limit, the likely cause of a fault inside a library (a graphics driver that
// found no room); without a limit the report has no such line.
TEST_F(CrashReportTest, AMemoryLimitIsNamedInTheReport)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  rlimit before{};
  if (::getrlimit(RLIMIT_AS, &before) != 0 || before.rlim_max != RLIM_INFINITY)
    GTEST_SKIP() << "a memory limit that cannot be lifted is set here";
  for (const bool limited : {true, false})
  {
    SCOPED_TRACE(limited ? "limited" : "not limited");
    std::filesystem::remove(m_folder.path() / "crash.log");
    auto run = [&]
    {
      rlimit limit = before;
      limit.rlim_cur = limited ? rlim_t{64} << 30 : RLIM_INFINITY;
      ::setrlimit(RLIMIT_AS, &limit);
      vesk::crash::install(m_folder.path());
      std::abort();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT), "=== VESK xrt crash ");
    const std::string line = "\nthe program's memory is limited to 65536 MiB (ulimit -v): a fault inside a library, "
                             "such as the graphics driver, may be its running out of room\n";
    EXPECT_EQ(log().find(line) != std::string::npos, limited) << log();
  }
}
#endif

TEST_F(CrashReportTest, LookupTakesOnlyEntryAddresses)
{
  vesk::crash::add_game_function(reinterpret_cast<const void*>(0x3000), 0x80000300);
  vesk::crash::add_game_function(reinterpret_cast<const void*>(0x1000), 0x80000100);
  vesk::crash::sort_game_functions();
  EXPECT_EQ(vesk::crash::find_game_function(reinterpret_cast<const void*>(0x1000)), 0x80000100u);
  EXPECT_EQ(vesk::crash::find_game_function(reinterpret_cast<const void*>(0x3000)), 0x80000300u);
  EXPECT_EQ(vesk::crash::find_game_function(reinterpret_cast<const void*>(0x1004)), 0u);
  EXPECT_EQ(vesk::crash::find_game_function(reinterpret_cast<const void*>(0x4000)), 0u);
}

} // namespace

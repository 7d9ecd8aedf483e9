// The crash report's Win32 half: a fault or an abort in a test child process (a death test) writes the report to
// standard error and to crash.log in a folder with a non-ASCII name, naming the game function's frame.
#include "host/core/host_state.h"
#include "host/harness/crash_report.h"
#include "tests/windows/win32_test_files.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <windows.h>

namespace
{

namespace platform = vesk::platform;

// Null until a test points it elsewhere, so host_fault writes through address 0 unless the RDRAM
// test has set it.
volatile int* s_target = nullptr;

// noinline keeps host_fault a frame of its own below game_function, so the report shows a host
// frame before the game one.
[[gnu::noinline]] void host_fault()
{
  *s_target = 1;
  // The memory clobber keeps the compiler from dropping or moving the store through s_target.
  asm volatile("" ::: "memory");
}

// Stands in for a translated function: the crash table knows it by its entry address.
[[gnu::noinline]] void game_function()
{
  host_fault();
  // Work after the call keeps it from becoming a tail jump, so game_function's frame stays on the
  // stack when host_fault faults.
  asm volatile("" ::: "memory");
}

class Win32CrashReport : public ::testing::Test
{
protected:
  // Resetting on both sides keeps one test's registered functions and installed handler from
  // reaching the next.
  void SetUp() override { vesk::crash::reset(); }
  void TearDown() override { vesk::crash::reset(); }

  std::string log() const { return vesk::test::read_file(m_folder / "crash.log"); }

  vesk::test::NonAsciiFolder m_folder;
};

TEST_F(Win32CrashReport, AFaultNamesTheGameFrameInCrashLog)
{
  // Runs inside the death test's child, so registration, install and fault all happen there; the
  // parent then reads crash.log from the shared folder.
  auto run = [&]
  {
    vesk::crash::add_game_function(reinterpret_cast<const void*>(&game_function), 0x80012340);
    vesk::crash::install(m_folder.path());
    vesk::crash::set_cheat_line("cheats on (test aids, not in the save): slow_motion\n");
    game_function();
  };
  // The child's exit code is the exception code itself; -1073741819 is EXCEPTION_ACCESS_VIOLATION
  // (0xC0000005) read as a signed 32-bit value.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
              "=== VESK xrt crash .*: EXCEPTION_ACCESS_VIOLATION \\(-1073741819\\) at address 0000000000000000 ===");
  const std::string report = log();
  EXPECT_EQ(report.rfind("\n=== VESK xrt crash ", 0), 0u) << report;
  EXPECT_EQ(report.find("fault address"), std::string::npos) << "address 0 is not in RDRAM";
  EXPECT_NE(report.find("game frames displayed 0, gfx tasks 0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("cheats on (test aids, not in the save): slow_motion\n"), std::string::npos);
  const std::size_t first = report.find("  #00 ");
  const std::size_t game = report.find("[game 0x80012340] func_80012340+0x");
  ASSERT_NE(first, std::string::npos) << report;
  ASSERT_NE(game, std::string::npos) << report;
  EXPECT_LT(first, game) << "the host frame that faulted comes first";
  EXPECT_EQ(report.find("[game", first), game) << "only the game function is named as one";
  EXPECT_NE(report.find("innermost game function: func_80012340 (0x80012340)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("(report appended to " + platform::path_to_utf8(m_folder / "crash.log") + ")\n"),
            std::string::npos)
      << report;
}

TEST_F(Win32CrashReport, AFaultInRdramNamesItsN64AddressAndReportsAppend)
{
  auto run = [&]
  {
    // A reserved, no-access 8 MiB view faults on any touch; as the RDRAM base it lets the report
    // turn offset 0x1230 into N64 address 0x80000000 + 0x1230 = 0x80001230.
    void* view = VirtualAlloc(nullptr, 0x800000, MEM_RESERVE, PAGE_NOACCESS);
    vesk::g_host_state.rdram.store(static_cast<std::uint8_t*>(view));
    s_target = reinterpret_cast<volatile int*>(static_cast<std::uint8_t*>(view) + 0x1230);
    vesk::crash::install(m_folder.path());
    host_fault();
  };
  // An earlier report already in crash.log must stay first, with the new report appended after a
  // blank line.
  vesk::test::write_file(m_folder / "crash.log", "earlier report\n");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
              "fault address = N64 address 0x80001230 \\(in RDRAM\\)");
  const std::string report = log();
  EXPECT_EQ(report.rfind("earlier report\n\n=== VESK xrt crash ", 0), 0u) << report;
  EXPECT_NE(report.find("innermost game function: (none: host code only)\n"), std::string::npos) << report;
}

TEST_F(Win32CrashReport, AnAbortReportsSigabrt)
{
  auto run = [&]
  {
    vesk::crash::install(m_folder.path());
    std::abort();
  };
  // An abort has no exception code: the exit code is 128 plus the signal number, and the address
  // shows as zeros.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGABRT),
              ": SIGABRT \\(" + std::to_string(SIGABRT) + "\\) at address 0000000000000000 ===");
  EXPECT_NE(log().find("innermost game function: (none: host code only)\n"), std::string::npos) << log();
}

} // namespace

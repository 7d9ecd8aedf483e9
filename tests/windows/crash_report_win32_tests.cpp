// The Win32 crash report's own parts: host frames named by their module's file name, and a second report (one
// that starts while another is written) that ends the process with code 3 and writes nothing.
#include "host/harness/crash_report.h"
#include "host/harness/crash_report_private.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <windows.h>

namespace
{

volatile int* s_nowhere = nullptr;

[[gnu::noinline]] void fault()
{
  *s_nowhere = 1;
  asm volatile("" ::: "memory");
}

class Win32CrashReport : public ::testing::Test
{
protected:
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk::crash::reset();
  }
  void TearDown() override { vesk::crash::reset(); }

  vesk::test::NonAsciiFolder m_folder;
};

TEST_F(Win32CrashReport, HostFramesNameTheModuleFileOnly)
{
  auto run = [&]
  {
    vesk::crash::install(m_folder.path());
    fault();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "VESK xrt crash");
  const std::string report = vesk::test::read_file(m_folder.path() / "crash.log");
  std::smatch frame;
  ASSERT_TRUE(std::regex_search(report, frame, std::regex("\n  #00 [0-9A-F]{16} ([^\n]*)\\+0x[0-9a-f]+\n"))) << report;
  EXPECT_EQ(frame[1].str(), "vesk_win32_platform_tests.exe") << report;
}

TEST_F(Win32CrashReport, ASecondReportEndsWithCodeThreeAndWritesNothing)
{
  auto run = [&]
  {
    vesk::crash::install(m_folder.path());
    vesk::crash::begin_report();
    fault();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), "^$");
  EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "crash.log"));
}

} // namespace

// The settings files' one load loop: which lines reach the loader, what is said of the ones it refuses, and a file
// that is missing or left alone.
#include "host/core/settings_file.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
namespace sf = vesk::settings_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

class SettingsFileLoad : public ::testing::Test
{
protected:
  // Loads path with a loader that takes the keys "a" and "b" and says a problem of its own for "b"; the lines it was
  // handed ("key|value") and standard error.
  sf::ReadStatus load(const fs::path& path, sf::LineRules rules = {})
  {
    m_taken.clear();
    ::testing::internal::CaptureStderr();
    const sf::Lines file = sf::load(
        path,
        [this](const std::string& key, std::string_view value, sf::ProblemReport& problems)
        {
          m_taken.push_back(key + "|" + std::string(value));
          if (key == "b")
            problems.add("b's own problem");
          return key == "a" || key == "b";
        },
        rules);
    m_err = ::testing::internal::GetCapturedStderr();
    return file.status;
  }

  TempFolder m_folder;
  std::vector<std::string> m_taken;
  std::string m_err;
};

TEST_F(SettingsFileLoad, LinesReachTheLoaderAndRefusedOnesAreReported)
{
  const fs::path path = m_folder / "some.cfg";
  const std::string where = "[vesk] " + path.string() + ": ";
  struct Case
  {
    const char* what;
    std::string text;
    sf::LineRules rules;
    std::vector<std::string> taken;
    std::string err;
  };
  const std::string lines = "# a = 1\n\na  = 1 \nb=2\nc = 3\n=4\nno equals\n\r\n";
  const Case cases[] = {
      {"a line without an equals sign passes quietly",
       lines,
       {},
       {"a| 1 ", "b|2", "c| 3", "|4"},
       where + "b's own problem\n" + where + "ignoring c = 3\n" + where + "ignoring =4\n"},
      {"controls.cfg's rules report it and quote every ignored line",
       lines,
       {.report_lines_without_equals = true, .quote_ignored = true},
       {"a| 1 ", "b|2", "c| 3", "|4"},
       where + "b's own problem\n" + where + "ignoring 'c = 3'\n" + where + "ignoring '=4'\n" + where +
           "ignoring 'no equals'\n" + where + "ignoring '\\x0D'\n"},
      {"a byte-order mark before the first key",
       "\xEF\xBB\xBF"
       "a=1\n",
       {},
       {"a|1"},
       ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(path, c.text);
    EXPECT_EQ(load(path, c.rules), sf::ReadStatus::Read);
    EXPECT_EQ(m_taken, c.taken);
    EXPECT_EQ(m_err, c.err);
  }
}

TEST_F(SettingsFileLoad, AMissingFileGivesNoLinesAndAFileLeftAloneIsReported)
{
  EXPECT_EQ(load(m_folder / "missing.cfg"), sf::ReadStatus::Missing);
  EXPECT_TRUE(m_taken.empty());
  EXPECT_EQ(m_err, "");

  const fs::path folder = m_folder / "folder.cfg";
  fs::create_directory(folder);
  EXPECT_EQ(load(folder), sf::ReadStatus::NotRegular);
  EXPECT_TRUE(m_taken.empty());
  EXPECT_EQ(m_err, "[vesk] " + folder.string() +
                       ": cannot be read; left as it is, defaults used for this run (not a regular file)\n");
}

} // namespace

// The settings files' one load loop: which lines reach the loader, what is said of the ones it refuses, and a file
// that is missing or left alone; the number readers.
#include "host/core/settings_file.h"
#include "tests/support/test_files.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace fs = std::filesystem;
namespace sf = vesk::settings_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// Every call to load starts from an empty m_taken and replaces m_err, so a test that loads several
// files in a row checks each one on its own.
class SettingsFileLoad : public ::testing::Test
{
protected:
  // Loads path with a loader that takes the keys "a" and "b" and says a problem of its own for "b"; the lines it was
  // handed ("key|value") and standard error.
  sf::ReadStatus load(const fs::path& path, sf::Shown shown = sf::Shown::AsIs)
  {
    m_taken.clear();
    ::testing::internal::CaptureStderr();
    const sf::Lines file = sf::load(
        path,
        [this](const std::string& key, std::string_view value, sf::ProblemReport& problems)
        {
          // The value is recorded untouched, so the loader sees the key without surrounding spaces
          // but the value with them: the line "a  = 1 " arrives as "a| 1 ".
          m_taken.push_back(key + "|" + std::string(value));
          if (key == "b")
            problems.add("b's own problem");
          // Refusing a key makes sf::load print an "ignoring" line for it. "b" is accepted but
          // adds its own problem, which is printed first and without the "ignoring" wording.
          return key == "a" || key == "b";
        },
        shown);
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
  // Every message, whether it is the loader's own problem or a refused line, starts with this
  // prefix and the file's path.
  const std::string where = "[vesk] " + path.string() + ": ";
  struct Case
  {
    const char* what;
    std::string text;
    sf::Shown shown;
    std::vector<std::string> taken;
    std::string err;
  };
  // The comment line and the blank lines, including the one ending in "\r", never reach the
  // loader. "=4" reaches it with an empty key and is refused. "no equals" never reaches it but is
  // still reported.
  const std::string lines = "# a = 1\n\na  = 1 \nb=2\nc = 3\n=4\nno equals\n\r\n";
  // Quoted wraps only the refused line in single quotes; the loader's own problem text is printed
  // the same either way. In the Windows case the "\r" of "# note" and of the blank line does not
  // turn them into lines the loader sees.
  const Case cases[] = {
      {"lines refused and lines without an equals sign are reported",
       lines,
       sf::Shown::AsIs,
       {"a| 1 ", "b|2", "c| 3", "|4"},
       where + "b's own problem\n" + where + "ignoring c = 3\n" + where + "ignoring =4\n" + where +
           "ignoring no equals\n"},
      {"controls.cfg quotes them",
       lines,
       sf::Shown::Quoted,
       {"a| 1 ", "b|2", "c| 3", "|4"},
       where + "b's own problem\n" + where + "ignoring 'c = 3'\n" + where + "ignoring '=4'\n" + where +
           "ignoring 'no equals'\n"},
      {"a file edited on Windows: its lines without their carriage returns",
       "a=1\r\n# note\r\n\r\nc = 3\r\nno equals\r\n",
       sf::Shown::Quoted,
       {"a|1", "c| 3"},
       where + "ignoring 'c = 3'\n" + where + "ignoring 'no equals'\n"},
      {"a byte-order mark before the first key",
       "\xEF\xBB\xBF"
       "a=1\n",
       sf::Shown::AsIs,
       {"a|1"},
       ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(path, c.text);
    EXPECT_EQ(load(path, c.shown), sf::ReadStatus::Read);
    EXPECT_EQ(m_taken, c.taken);
    EXPECT_EQ(m_err, c.err);
  }
}

TEST_F(SettingsFileLoad, AMissingFileGivesNoLinesAndAFileLeftAloneIsReported)
{
  // A missing file gives Missing without calling the loader and without a word on standard error.
  EXPECT_EQ(load(m_folder / "missing.cfg"), sf::ReadStatus::Missing);
  EXPECT_TRUE(m_taken.empty());
  EXPECT_EQ(m_err, "");

  const fs::path folder = m_folder / "folder.cfg";
  // A directory in the file's place is not read and is not replaced; the run carries on with
  // defaults, as the message says.
  fs::create_directory(folder);
  EXPECT_EQ(load(folder), sf::ReadStatus::NotRegular);
  EXPECT_TRUE(m_taken.empty());
  EXPECT_EQ(m_err, "[vesk] " + folder.string() +
                       ": cannot be read; left as it is, defaults used for this run (not a regular file)\n");
}

// A number is read whole or refused: one outside the int range is never clamped into it.
TEST(SettingsFileNumbers, AreReadWholeOrRefused)
{
  // The whole text must be one decimal number, with surrounding spaces, a "\r" and one "+"
  // allowed. One past INT_MAX or INT_MIN is refused rather than clamped, and hex is not read.
  const std::pair<const char*, std::optional<int>> whole[] = {
      {"12", 12},
      {" +7 \r", 7},
      {"-2147483648", INT_MIN},
      {"2147483647", INT_MAX},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999", {}},
      {"5x", {}},
      {"+-5", {}},
      {"+ 5", {}},
      {"", {}},
      {"0x10", {}},
  };
  for (const auto& [text, number] : whole)
    EXPECT_EQ(sf::parse_int(text), number) << '"' << text << '"';

  // leading_int reads the number at the start and ignores what follows. It gives 0 when there are
  // no digits, and also when the number is out of range, as with "99999999999".
  const std::pair<const char*, int> leading[] = {{"3abc", 3}, {" -2;", -2}, {"99999999999", 0}, {"x", 0}};
  for (const auto& [text, number] : leading)
    EXPECT_EQ(sf::leading_int(text), number) << '"' << text << '"';

  // A leading "." and an exponent are accepted. An overflow to infinity, "nan" and a comma as
  // decimal mark are refused.
  const std::pair<const char*, std::optional<double>> numbers[] = {
      {" +.5 ", 0.5}, {"-1.25e2", -125.0}, {"+-1", {}}, {"1e999", {}}, {"nan", {}}, {"1,5", {}},
  };
  for (const auto& [text, number] : numbers)
    EXPECT_EQ(sf::parse_number(text), number) << '"' << text << '"';

  using Size = std::optional<std::pair<int, int>>;
  // "WxH" pairs: a width of 63 and a height of 16385 are refused while 64 and 16384 pass, and a
  // pair far out of range is refused whole.
  const std::pair<const char*, Size> sizes[] = {
      {"640x480", std::pair(640, 480)},
      {"64x16384", std::pair(64, 16384)},
      {"63x480", {}},
      {"640x16385", {}},
      {"99999x99999", {}},
  };
  for (const auto& [text, size] : sizes)
    EXPECT_EQ(sf::parse_size(text), size) << '"' << text << '"';
}

} // namespace

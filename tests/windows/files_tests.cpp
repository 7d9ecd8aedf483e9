// The one rule for the user's files, the settings files and ERZ containers through the Win32 file layer, in a
// folder with a non-ASCII name.
#include "common/file_replace.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/general_settings.h"
#include "host/core/settings_file.h"
#include "host/rom/erz.h"
#include "tests/support/test_files.h"
#include "tools/erz/erz_encoder.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace
{

namespace fs = std::filesystem;
namespace platform = vesk::platform;
using vesk::FileCheck;
using vesk::test::NonAsciiFolder;
using vesk::test::read_file;

// A folder and the NUL device must both be refused by every open, read and write path, with
// FileCheck set to NotRegular; check is reset to Regular before each call, so a call that leaves
// it untouched fails the expectation.
TEST(Win32UserFiles, FoldersAndDevicesAreNeverOpened)
{
  NonAsciiFolder folder;
  fs::create_directory(folder / "sub");
  for (const char* name : {"sub", "NUL"})
  {
    const fs::path path = folder / name;
    FileCheck check = FileCheck::Regular;
    std::FILE* file = vesk::open_regular_file(path, "rb", &check);
    EXPECT_EQ(file, nullptr) << name;
    // A file is closed only if it was opened, so a failing expectation does not leave a handle
    // open.
    if (file)
      std::fclose(file);
    EXPECT_EQ(check, FileCheck::NotRegular) << name;
    check = FileCheck::Regular;
    file = vesk::open_regular_file(path, "wb", &check);
    EXPECT_EQ(file, nullptr) << name;
    if (file)
      std::fclose(file);
    EXPECT_EQ(check, FileCheck::NotRegular) << name;
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(vesk::read_file(path, bytes)) << name;
    EXPECT_FALSE(vesk::write_file(path, "x", 1)) << name;
    EXPECT_EQ(vesk::settings_file::read_lines(path).status, vesk::settings_file::ReadStatus::NotRegular) << name;
  }
  // CON (without a console) and COM1 (without that port) cannot be opened at all, yet never become files.
  for (const char* name : {"CON", "COM1"})
  {
    EXPECT_FALSE(vesk::write_file(folder / name, "x", 1)) << name;
    // Only "not Regular" is required for these names, because the check result depends on whether
    // the device can be opened at all.
    EXPECT_NE(vesk::check_regular_file(folder / name), FileCheck::Regular) << name;
  }
  // Using NUL as the temporary file makes the write step fail: the replace must report Write with
  // the not-regular text and must never create the target.
  vesk::FileReplace how;
  how.temporary = folder / "NUL";
  const vesk::ReplaceResult replaced = vesk::replace_file(folder / "target.cfg", "text", how);
  EXPECT_EQ(replaced.failure, vesk::ReplaceFailure::Write);
  EXPECT_EQ(replaced.message, vesk::not_regular_file_text);
  EXPECT_FALSE(fs::exists(folder / "target.cfg"));
}

// The settings folder's saves folder, named from the drive letter on.
TEST(Win32UserFiles, AnOutputFolderIsMadeUnderADriveLetter)
{
  NonAsciiFolder folder;
  // fs::absolute gives a path that starts with a drive letter, which the assertion confirms, and
  // create_output_folder must then make both of the missing levels.
  const fs::path path = fs::absolute(folder / "saves" / "sub");
  ASSERT_FALSE(path.root_name().empty()) << path.string();
  std::string reason;
  EXPECT_TRUE(vesk::create_output_folder(path, &reason)) << reason;
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(Win32UserFiles, APathLongerThan260CharactersIsUsedAsOnLinux)
{
  NonAsciiFolder folder;
  // The assertion allows 12 more characters for "\general.cfg" (1 + 11), so the file's full path
  // is sure to pass 260 characters.
  const fs::path deep = folder / (std::string(120, 'a') + " " + vesk::test::kNonAsciiName) / std::string(120, 'b');
  ASSERT_GT(deep.wstring().size() + 12, 260u);
  fs::create_directories(deep);
  const fs::path file = deep / "general.cfg";
  ASSERT_TRUE(vesk::write_file(file, "first", 5));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(vesk::read_file(file, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
  // The replace goes through general.cfg.tmp, which must be gone once the replace has succeeded.
  EXPECT_TRUE(vesk::replace_file(file, std::string_view("second")).ok());
  EXPECT_EQ(read_file(file), "second");
  EXPECT_FALSE(fs::exists(deep / "general.cfg.tmp"));
  // The C library's folder walk stops at 260 characters, so the temporary folder's removal could not reach these.
  fs::remove(file);
  // Removed deepest first, because fs::remove only removes a folder that is already empty.
  fs::remove(deep);
  fs::remove(deep.parent_path());
}

TEST(Win32UserFiles, AReadOnlyFileIsReadAndNotWrittenInPlace)
{
  NonAsciiFolder folder;
  const fs::path file = folder / "controls.cfg";
  vesk::test::write_file(file, "kept");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // Opening for writing checks whether the system enforces the attribute; when it does not, the
  // attribute is cleared and the test skipped, so its expectations do not fail for the wrong
  // reason.
  const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (writer != INVALID_HANDLE_VALUE)
  {
    CloseHandle(writer);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "the system lets this user write a read-only file (Wine run as root)";
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(vesk::read_file(file, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
  // check starts at Missing, so the open call must itself set it to Unreadable.
  FileCheck check = FileCheck::Missing;
  // r+b asks for writing as well as reading, so the read-only file must be refused.
  EXPECT_EQ(vesk::open_regular_file(file, "r+b", &check), nullptr);
  EXPECT_EQ(check, FileCheck::Unreadable);
  EXPECT_FALSE(vesk::write_file(file, "lost", 4));
  EXPECT_EQ(read_file(file), "kept");
  // A read-only file cannot be deleted, so the attribute is cleared before the folder goes.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

class Win32SettingsFiles : public ::testing::Test
{
protected:
  // The general settings are global state, so they are reset before and after the test and no
  // values pass between tests.
  void SetUp() override { vesk::general_settings::reset(); }
  void TearDown() override { vesk::general_settings::reset(); }
  NonAsciiFolder m_folder;
};

TEST_F(Win32SettingsFiles, GeneralCfgKeepsItsValuesInANonAsciiFolder)
{
  namespace general = vesk::general_settings;
  // load creates general.cfg when it is missing, as the assertion right after it checks.
  general::load(m_folder.path());
  ASSERT_TRUE(fs::exists(m_folder / "general.cfg"));
  general::set_volume(40);
  general::set_show_fps(true);
  std::string error;
  ASSERT_TRUE(general::save(&error)) << error;
  // Written in text mode: every line ends in CR LF.
  const std::string text = read_file(m_folder / "general.cfg");
  EXPECT_NE(text.find("volume = 40\r\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(m_folder / "general.cfg.tmp"));

  general::reset();
  general::load(m_folder.path());
  // A volume set as 40 reads back as 0.4, so the setter takes a percentage and the getter returns
  // a fraction.
  EXPECT_FLOAT_EQ(general::volume(), 0.4f);
  EXPECT_TRUE(general::show_fps());
  // Loading a file that reads without problems must not rewrite it, so its bytes stay identical.
  EXPECT_EQ(read_file(m_folder / "general.cfg"), text) << "read back as written, nothing rewritten";

  // The first backup takes the plain .bak name, without a number.
  const fs::path backup = vesk::settings_file::keep_numbered_backup(m_folder / "general.cfg");
  EXPECT_EQ(backup, m_folder / "general.cfg.bak");
  EXPECT_EQ(read_file(backup), text);
}

TEST(Win32ErzFiles, AContainerReadThroughTheFileLayerUnpacks)
{
  NonAsciiFolder folder;
  // The pattern mixes i*7 with i>>9; for example i = 512 gives 3584 ^ 1 = 3585, whose low byte is
  // 0x01.
  std::vector<std::uint8_t> data(100000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  for (int method : {1, 2})
  {
    const std::vector<std::uint8_t> packed = vesk::erz::pack(data, method);
    const fs::path path = folder / ("chunk " + std::to_string(method) + ".erz");
    ASSERT_TRUE(vesk::write_file(path, packed.data(), packed.size()));
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(vesk::read_file(path, read));
    std::vector<std::uint8_t> unpacked;
    vesk::erz::UnpackInfo info;
    std::string error;
    ASSERT_TRUE(vesk::erz::unpack(read.data(), read.size(), unpacked, info, error, true)) << error;
    EXPECT_TRUE(info.packed_crc_ok && info.unpacked_crc_ok) << method;
    // The result is cut to the input's length before the comparison; a shorter result would be
    // zero-padded by resize, and the comparison would then fail.
    unpacked.resize(data.size());
    EXPECT_EQ(unpacked, data) << method;
  }
}

} // namespace

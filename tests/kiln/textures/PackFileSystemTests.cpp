// Folder and zip packs on generated files: lookups, loads, letter case, names that leave the pack, damaged zips.
#include "kiln/textures/FileSystem.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace KilnTest
{
namespace
{
using Kiln::FileSystem;
using Kiln::FileSystemDirectory;
using Kiln::FileSystemZip;
using vesk::test::make_zip;
using vesk::test::ZipMember;

// Collects the pack's iterator into a set, so the listing order does not matter and a name
// reported twice counts once.
std::set<std::string> listFiles(FileSystem& fileSystem)
{
  std::set<std::string> files;
  for (auto it = fileSystem.begin(), last = fileSystem.end(); it != last; ++it)
  {
    files.insert(*it);
  }
  return files;
}

// Sizes the buffer from `getSize` and returns "<failed>" on a zero size or a failed load, so a
// missing or empty member never equals expected content.
std::string loadText(const FileSystem& fileSystem, const std::string& path)
{
  const uint64_t size = fileSystem.getSize(path);
  std::string text(size, '\0');
  if (size == 0 || !fileSystem.load(path, reinterpret_cast<uint8_t*>(text.data()), size))
  {
    return "<failed>";
  }
  return text;
}

TEST(PackFileSystem, ZipMembersOfEveryMethodBaseFolderAndSeparators)
{
  vesk::test::TempFolder folder;
  const std::string big(50000, 'z');
  ZipMember bzip{"root/bzip.png", "x", 12};
  // Methods 0, 8 and 93 are stored, deflate and Zstandard. With base folder "root" the prefix is
  // stripped, backslashes read as slashes, the later of two equal names wins, and the member named
  // just "root" and the one outside "root" are not listed.
  writePackFile(folder / "pack.zip", make_zip({{"root/stored.png", "plain", 0},
                                               {"root/deep/deflate.png", big, 8},
                                               {"root/zstd.dds", big + "!", 93},
                                               {"root\\win\\back.png", "back", 0},
                                               {"root/dup.png", "first", 0},
                                               {"root/dup.png", "second", 0},
                                               {"root", "folder-named", 0},
                                               {"other.png", "outside", 0}}));
  // Method 12 is not one of ours: patch a stored member's method fields after building.
  auto zip = FileSystemZip::create(folder / "pack.zip", "root");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(listFiles(*zip),
            (std::set<std::string>{"stored.png", "deep/deflate.png", "zstd.dds", "win/back.png", "dup.png"}));
  EXPECT_EQ(loadText(*zip, "stored.png"), "plain");
  EXPECT_EQ(loadText(*zip, "deep/deflate.png"), big);
  EXPECT_EQ(loadText(*zip, "zstd.dds"), big + "!");
  EXPECT_EQ(loadText(*zip, "win/back.png"), "back");
  // Only the slash form of a backslash name can be looked up.
  EXPECT_FALSE(zip->exists("win\\back.png"));
  EXPECT_EQ(loadText(*zip, "dup.png"), "second");
  EXPECT_FALSE(zip->exists("other.png"));
  // For a zip an unknown path comes back unchanged from `makeCanonical`, while the folder pack
  // below returns an empty string.
  EXPECT_EQ(zip->makeCanonical("absent.png"), "absent.png");

  // Buffers: one byte short fails, a longer one keeps its tail.
  std::string buffer(6, '#');
  // A buffer of 4 is smaller than the 5-byte member and fails; a buffer of 6 succeeds and its
  // sixth byte stays '#'.
  EXPECT_FALSE(zip->load("stored.png", reinterpret_cast<uint8_t*>(buffer.data()), 4));
  EXPECT_TRUE(zip->load("stored.png", reinterpret_cast<uint8_t*>(buffer.data()), 6));
  EXPECT_EQ(buffer, "plain#");
}

// Both "Textures/Grass.PNG" and "textures/grass.png" exist, so an exact match must win before any
// case-insensitive match is tried.
TEST(PackFileSystem, LetterCaseFallsBackAfterTheExactName)
{
  vesk::test::TempFolder folder;
  writePackFile(folder / "dir/Textures/Grass.PNG", "grass");
  writePackFile(folder / "dir/textures/grass.png", "exact");
  writePackFile(folder / "dir/Other/Stone.png", "stone");
  writePackFile(folder / "case.zip", make_zip({{"Textures/Grass.PNG", "zip grass", 0}}));
  FileSystemDirectory directory(folder / "dir");
  EXPECT_EQ(loadText(directory, "textures/grass.png"), "exact");
  EXPECT_EQ(loadText(directory, "Textures/Grass.PNG"), "grass");
  // No exact "other/stone.png" exists, so this load succeeds only through the case-insensitive
  // match.
  EXPECT_EQ(loadText(directory, "other/stone.png"), "stone");
  EXPECT_EQ(directory.makeCanonical("OTHER/STONE.PNG"), "Other/Stone.png");
  // A folder pack returns an empty string for a name it cannot find.
  EXPECT_EQ(directory.makeCanonical("absent.png"), "");
  EXPECT_FALSE(directory.exists(""));
  EXPECT_EQ(listFiles(directory),
            (std::set<std::string>{"Textures/Grass.PNG", "textures/grass.png", "Other/Stone.png"}));

  auto zip = FileSystemZip::create(folder / "case.zip", "");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(loadText(*zip, "textures/grass.png"), "zip grass");
  EXPECT_EQ(zip->makeCanonical("textures/grass.png"), "Textures/Grass.PNG");
}

TEST(PackFileSystem, PathsOutsideThePackNameNothing)
{
  vesk::test::TempFolder folder;
  writePackFile(folder / "secret.png", "secret");
  writePackFile(folder / "pack/inside.png", "inside");
  // The link inside the pack points at the pack's parent folder, so "link/secret.png" resolves to
  // a file outside the pack.
  std::filesystem::create_directory_symlink(folder.path(), folder / "pack/link");
  FileSystemDirectory directory(folder / "pack");
  // Relative climbs with either separator, an absolute path to a real file, and an absolute system
  // path must all fail every lookup the same way.
  for (const std::string& path : std::vector<std::string>{"../secret.png", "a/../../secret.png", "..\\secret.png",
                                                          (folder / "secret.png").string(), "/etc/passwd"})
  {
    SCOPED_TRACE(path);
    EXPECT_FALSE(directory.exists(path));
    EXPECT_EQ(directory.getSize(path), 0u);
    EXPECT_EQ(directory.makeCanonical(path), "");
    uint8_t buffer[16];
    EXPECT_FALSE(directory.load(path, buffer, sizeof(buffer)));
  }
  // A link out of the pack has no pack form.
  EXPECT_EQ(directory.makeCanonical("link/secret.png"), "");

  // Members whose names climb out or are absolute are dropped when the zip is opened, so only
  // "good.png" remains listed.
  writePackFile(
      folder / "escape.zip",
      make_zip(
          {{"../secret.png", "up", 0}, {"/abs.png", "abs", 0}, {"ok/../../x.png", "x", 0}, {"good.png", "good", 0}}));
  auto zip = FileSystemZip::create(folder / "escape.zip", "");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(listFiles(*zip), std::set<std::string>{"good.png"});
  EXPECT_FALSE(zip->exists("../secret.png"));
}

TEST(PackFileSystem, DamagedZipsAndMembers)
{
  vesk::test::TempFolder folder;
  const std::string content(4000, 'c');
  const std::string good = make_zip({{"a.png", content, 8}});

  struct Case
  {
    const char* name;
    std::string bytes;
    bool opens;
    const char* message;
  };
  // Method 12 is written into the low byte of the method field, at offset 8 of the local header
  // and offset 10 of the central header; the stored method 0 leaves the high byte zero.
  std::string patchedMethod = make_zip({{"bzip.png", "b", 0}, {"fine.png", "fine", 0}});
  // Both headers of the first member carry method 12 (bzip2).
  patchedMethod[8] = 12;
  patchedMethod[patchedMethod.find("PK\x01\x02") + 10] = 12;
  // Only the empty file prints a message, compared as a prefix; the other broken files fail
  // silently, and an unknown method still opens the zip.
  const Case cases[] = {
      {"empty file", "", false, "CreateFileMappingW failed with error"},
      {"shorter than an end record", "PK\x05\x06", false, ""},
      {"truncated", good.substr(0, good.size() / 2), false, ""},
      {"garbage", std::string(300, 'g'), false, ""},
      {"unknown method", patchedMethod, true, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    writePackFile(folder / "damaged.zip", c.bytes);
    testing::internal::CaptureStderr();
    auto zip = FileSystemZip::create(folder / "damaged.zip", "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(zip != nullptr, c.opens);
    // An empty expected message requires no output at all; otherwise the output must start with it
    // (`rfind` at position 0).
    if (*c.message == '\0')
    {
      EXPECT_EQ(err, "");
    }
    else
    {
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(FileSystemZip::create(folder / "absent.zip", ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("CreateFileW for ", 0), 0u);

  // damaged.zip still holds the last case's unknown-method zip; reopening it shows the bzip2
  // member is left out of the listing.
  auto methods = FileSystemZip::create(folder / "damaged.zip", "");
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(listFiles(*methods), std::set<std::string>{"fine.png"});

  // Members: a size that lies or exceeds the cap, a bad CRC, a zstd frame of another size, data past the end.
  std::string pastEnd = make_zip({{"tail.png", content, 0}});
  // Bytes 26 and 27 of the local header hold the file-name length.
  pastEnd[26] = char(0xFF); // the local header's name length puts the data past the file
  pastEnd[27] = char(0xFF);
  // Judging by the case names, a fourth value overrides the declared uncompressed size and a fifth
  // the CRC. `listed` says whether the member survives opening; every case must fail to load.
  const struct
  {
    const char* name;
    std::string bytes;
    bool listed;
  } members[] = {
      {"declared larger than inflated", make_zip({{"m.png", content, 8, 5000}}), true},
      {"declared smaller than inflated", make_zip({{"m.png", content, 8, 100}}), true},
      {"over the cap", make_zip({{"m.png", content, 93, 0xF0000000u}}), false},
      {"deflate beyond its ratio", make_zip({{"m.png", "tiny", 8, 1u << 28}}), false},
      {"stored with two sizes", make_zip({{"m.png", content, 0, 10}}), false},
      {"bad CRC", make_zip({{"m.png", content, 8, std::nullopt, 1234u}}), true},
      {"zstd of another size", make_zip({{"m.png", content, 93, 4001}}), true},
      {"data past the end", pastEnd, true},
  };
  for (const auto& member : members)
  {
    SCOPED_TRACE(member.name);
    writePackFile(folder / "member.zip", member.bytes);
    auto zip = FileSystemZip::create(folder / "member.zip", "");
    ASSERT_NE(zip, nullptr);
    // When the member was refused at opening, "m.png" is looked up anyway; otherwise the single
    // listed name is used, which is "tail.png" for the past-the-end case.
    const std::string path = listFiles(*zip).empty() ? "m.png" : *listFiles(*zip).begin();
    EXPECT_EQ(zip->exists(path), member.listed);
    // `max` with 1 keeps the buffer non-empty when `getSize` reports zero, so `load` is still
    // given real memory to fill.
    std::vector<uint8_t> buffer(std::max<uint64_t>(zip->getSize(path), 1));
    EXPECT_FALSE(zip->load(path, buffer.data(), buffer.size()));
  }
}

TEST(PackFileSystem, FolderFilesShorterThanTheirBufferFail)
{
  vesk::test::TempFolder folder;
  writePackFile(folder / "pack/a.png", "12345");
  std::filesystem::create_directories(folder / "empty/sub");
  FileSystemDirectory directory(folder / "pack");
  std::string buffer(8, '#');
  // Unlike a zip member, a folder file fails when the buffer is longer than the file; a buffer of
  // exactly 5 succeeds and leaves the last three '#'.
  EXPECT_FALSE(directory.load("a.png", reinterpret_cast<uint8_t*>(buffer.data()), 8));
  EXPECT_TRUE(directory.load("a.png", reinterpret_cast<uint8_t*>(buffer.data()), 5));
  EXPECT_EQ(buffer, "12345###");
  FileSystemDirectory empty(folder / "empty");
  // A folder that holds only empty subfolders lists no files.
  EXPECT_TRUE(empty.begin() == empty.end());
}
} // namespace
} // namespace KilnTest

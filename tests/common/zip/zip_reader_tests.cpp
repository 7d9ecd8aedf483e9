// The zip reader on generated archives: methods, names, size caps and damaged archives.
#include "common/zip/zip_reader.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace
{

using vesk::test::make_zip;
using vesk::test::ZipMember;
using vesk::zip::Archive;
using vesk::zip::OpenError;
using vesk::zip::ReadError;

// Views the string's bytes in place without copying, so the string must outlive every use of the
// returned span.
std::span<const std::uint8_t> bytes_of(const std::string& text)
{
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Turns read bytes back into a string so that EXPECT_EQ can compare them and print them as text.
std::string text_of(const std::vector<std::uint8_t>& bytes)
{
  return {bytes.begin(), bytes.end()};
}

TEST(ZipReader, ReadsEveryMethodFromMemoryAndFile)
{
  const std::string big(100000, 'q');
  // The 100000-byte run checks that deflate and zstd members inflate far beyond their packed size,
  // and the empty member checks that a zero-length read succeeds and leaves out empty.
  const std::string zip = make_zip({{"stored.txt", "plain", 0},
                                    {"deflated.txt", big, 8},
                                    {"zstd.bin", big + "tail", 93},
                                    {"sub/inner.json", "{}", 8},
                                    {"empty", "", 8}});
  vesk::test::TempFolder folder;
  vesk::test::write_file(folder / "a.zip", zip);
  // Starting at Unreadable means the ASSERT below passes only if open_file really set the error to
  // None, and the same holds for open_memory after it.
  OpenError error = OpenError::Unreadable;
  auto from_file = Archive::open_file(folder / "a.zip", error);
  ASSERT_EQ(error, OpenError::None);
  auto from_memory = Archive::open_memory(bytes_of(zip), error);
  ASSERT_EQ(error, OpenError::None);
  // The file-backed and memory-backed archives must give the same answers, so every check below
  // runs once on each.
  for (const Archive* archive : {from_file.get(), from_memory.get()})
  {
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->entries().size(), 5u);
    std::vector<std::uint8_t> out;
    // The cap of 1 << 20 (1048576 bytes) is above the largest member here (100004 bytes), so no
    // read in this test reaches it.
    EXPECT_EQ(archive->read("stored.txt", out, 1 << 20), ReadError::None);
    EXPECT_EQ(text_of(out), "plain");
    EXPECT_EQ(archive->read("deflated.txt", out, 1 << 20), ReadError::None);
    EXPECT_EQ(text_of(out), big);
    EXPECT_EQ(archive->read("zstd.bin", out, 1 << 20), ReadError::None);
    EXPECT_EQ(text_of(out), big + "tail");
    EXPECT_EQ(archive->read("sub/inner.json", out, 1 << 20), ReadError::None);
    EXPECT_EQ(archive->read("empty", out, 1 << 20), ReadError::None);
    EXPECT_TRUE(out.empty());
    // Names match exactly.
    EXPECT_EQ(archive->find("Stored.txt"), nullptr);
    EXPECT_EQ(archive->find("inner.json"), nullptr);
    EXPECT_EQ(archive->read("missing", out, 1 << 20), ReadError::NotFound);
  }
}

TEST(ZipReader, SizeCapsAndLyingSizes)
{
  const std::string data(5000, 'x');
  // Every member holds the same 5000 bytes; huge and the two short members lie only about the
  // uncompressed size written in both headers.
  const std::string zip = make_zip(
      {{"exact", data, 8}, {"huge", data, 8, 0xFFFFFFF0u}, {"short", data, 8, 100u}, {"stored_short", data, 0, 100u}});
  OpenError error = OpenError::Unreadable;
  auto archive = Archive::open_memory(bytes_of(zip), error);
  ASSERT_TRUE(archive);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(archive->read("exact", out, 5000), ReadError::None);
  // One byte under the real size is refused, and out is left empty rather than keeping the 5000
  // bytes of the read before.
  EXPECT_EQ(archive->read("exact", out, 4999), ReadError::TooLarge);
  EXPECT_TRUE(out.empty());
  // A huge declared size is refused by the cap before anything is allocated.
  EXPECT_EQ(archive->read("huge", out, 1 << 20), ReadError::TooLarge);
  // Data longer than the declared size never overruns the buffer.
  EXPECT_EQ(archive->read("short", out, 1 << 20), ReadError::Corrupt);
  // For a stored member the header's compressed size (5000) and its declared size (100) disagree,
  // and that is also Corrupt.
  EXPECT_EQ(archive->read("stored_short", out, 1 << 20), ReadError::Corrupt);
}

TEST(ZipReader, NamesThatLeaveTheArchiveAreNeverFound)
{
  // Each escaping name is a real member with data, so only the check on the name can keep it from
  // being found.
  const std::string zip = make_zip({{"../x", "evil", 0},
                                    {"/abs", "evil", 0},
                                    {"a/../../x", "evil", 0},
                                    {"..\\x", "evil", 0},
                                    {"C:x", "evil", 0},
                                    {"ok/file", "fine", 0}});
  OpenError error = OpenError::Unreadable;
  auto archive = Archive::open_memory(bytes_of(zip), error);
  ASSERT_TRUE(archive);
  std::vector<std::uint8_t> out;
  for (const char* name : {"../x", "/abs", "a/../../x", "..\\x", "C:x"})
  {
    EXPECT_EQ(archive->find(name), nullptr) << name;
    EXPECT_EQ(archive->read(name, out, 1 << 20), ReadError::NotFound) << name;
  }
  // The archive still opens and serves its ordinary member despite the five names that are never
  // found.
  EXPECT_EQ(archive->read("ok/file", out, 1 << 20), ReadError::None);
}

TEST(ZipReader, DamagedArchives)
{
  std::string varied;
  // Letters that vary keep the deflate stream long enough for its byte 20, flipped below, to
  // exist.
  for (int i = 0; i < 300; ++i)
    varied += static_cast<char>('a' + (i * 7919) % 26);
  const std::string good = make_zip({{"a", varied, 8}});
  // Starting at None makes the Unreadable check prove that open_file set the error.
  OpenError error = OpenError::None;
  vesk::test::TempFolder folder;
  EXPECT_FALSE(Archive::open_file(folder / "missing.zip", error));
  EXPECT_EQ(error, OpenError::Unreadable);

  struct Case
  {
    const char* name;
    std::string bytes;
  };
  std::string wrong_count = good;
  // With no comment, the end record is the last 22 bytes and its two entry counts sit 14 and 12
  // bytes from the end; both become 9 while the directory holds one entry.
  wrong_count[wrong_count.size() - 12] = 9; // entries on this disk
  wrong_count[wrong_count.size() - 14] = 9; // total entries
  std::string far_directory = good;
  // The directory offset takes the four bytes before the two-byte comment length; setting the
  // third of them to 0x7F adds 0x7F0000, far past this small archive.
  far_directory[far_directory.size() - 4] = 0x7F; // directory offset beyond the file
  const Case cases[] = {
      {"empty", ""},
      {"text", "not a zip archive at all, just some words"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"wrong count", wrong_count},
      {"far directory", far_directory},
  };
  for (const Case& c : cases)
  {
    EXPECT_FALSE(Archive::open_memory(bytes_of(c.bytes), error)) << c.name;
    // Every damaged form is Invalid, not Unreadable, because the bytes themselves were there to
    // read.
    EXPECT_EQ(error, OpenError::Invalid) << c.name;
  }

  std::string bad_data = good;
  // 31 is the 30-byte local header plus the one-byte name "a", so this flips a byte 20 bytes into
  // the compressed data.
  bad_data[31 + 20] ^= 0x55; // inside the deflate stream
  // A stored member with a wrong CRC can only be caught by checking the CRC after reading.
  const std::string bad_crc = make_zip({{"a", "abc", 0, std::nullopt, 0x12345678u}});
  // compress_member deflates any method other than 0 and 93, so this member holds deflate data
  // under method number 14.
  const std::string unknown_method = make_zip({{"a", "abc", 14}});
  for (const std::string& bytes : {bad_crc, bad_data, unknown_method})
  {
    auto archive = Archive::open_memory(bytes_of(bytes), error);
    // Each of these is damage inside a single member, so the archive must still open and only the
    // read fails.
    ASSERT_TRUE(archive);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(archive->read("a", out, 1 << 20), ReadError::Corrupt);
  }
}

} // namespace

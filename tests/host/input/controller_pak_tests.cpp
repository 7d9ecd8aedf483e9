// Controller Pak images: the file system as the game sees it through the host functions, and the image
// files (fresh format, reload, backups, replace through a temporary file).
#include "common/regular_files.h"
#include "host/core/host_state.h"
#include "host/input/controller_pak.h"
#include "host/input/input.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/guest_memory.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;
using test::GuestMemory;

constexpr std::uint32_t pfs = 0x80010000;
constexpr std::uint32_t out_a = 0x80011000;
constexpr std::uint32_t out_b = 0x80011004;
constexpr std::uint32_t game_name = 0x80011100;
constexpr std::uint32_t ext_name = 0x80011120;
constexpr std::uint32_t buffer = 0x80012000;
constexpr std::uint32_t company = 0x3330;
constexpr std::uint32_t game_code = 0x4E395145;

// A missing file gives an empty vector, because the stream fails to open and the iterators then
// meet at once; the file-length tests depend on this.
std::vector<std::uint8_t> read_file(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is truncated or created, so a shorter vector replaces a longer file entirely.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ControllerPak : public ::testing::Test
{
protected:
  // Each test gets its own save folder inside a temporary folder, with the pak enabled and the
  // second port unplugged, so the first pak file and its backups start absent.
  void SetUp() override
  {
    m_saved = g_host_options;
    g_host_options.save_dir = m_folder.path() / "saves";
    g_host_options.verbose = false;
    g_host_options.no_pak = false;
    g_host_options.rumble_pak = false;
    pak::reset();
    input::set_second_port_connected(false);
    // These are the name bytes given to every allocation; allocate() overwrites only the first
    // byte to give notes distinct identities.
    m_mem.put_bytes(game_name, {0x2F, 0x1E, 0x2C, 0x24, 0x13});
  }
  // The options and pak state are global, so they are restored here; otherwise the next test would
  // see this test's save folder and loaded image.
  void TearDown() override
  {
    g_host_options = m_saved;
    pak::reset();
    input::set_second_port_connected(false);
  }

  // Channel 0 is file 1, and channel 1 is file 2, as the presence test shows.
  fs::path pak_file(int n = 1) const { return g_host_options.save_dir / ("vesk3_pak" + std::to_string(n) + ".mpk"); }

  std::int32_t init(std::int32_t channel = 0)
  {
    // The first argument reappears at pfs+4 and the channel at pfs+8, whether init succeeds or
    // fails.
    return m_mem.call(osPfsInitPak_xrt, {0x80020000, pfs, static_cast<std::uint32_t>(channel)});
  }
  // Changing only the first name byte is enough to make a new identity: 0x40 + note in one test,
  // and 0x50 + n in the full-table test.
  std::int32_t allocate(std::int32_t size, std::uint32_t name_byte = 0x2F, std::uint32_t comp = company)
  {
    m_mem.put8(game_name, static_cast<std::uint8_t>(name_byte));
    // The note number is written to out_a; the tests compare it with the allocation order.
    return m_mem.call(osPfsAllocateFile_xrt,
                      {pfs, comp, game_code, game_name, ext_name, static_cast<std::uint32_t>(size), out_a});
  }
  std::int32_t read_write(bool write, std::int32_t file_no, std::int32_t offset, std::int32_t size)
  {
    // The write flag is 1 for a write and 0 for a read; data always goes through the same guest
    // buffer.
    return m_mem.call(osPfsReadWriteFile_xrt,
                      {pfs, static_cast<std::uint32_t>(file_no), write ? 1u : 0u, static_cast<std::uint32_t>(offset),
                       static_cast<std::uint32_t>(size), buffer});
  }
  std::int32_t free_bytes()
  {
    // FreeBlocks reports bytes, not pages: 123 free pages give 123 * 256 = 31488.
    EXPECT_EQ(m_mem.call(osPfsFreeBlocks_xrt, {pfs, out_b}), 0);
    return static_cast<std::int32_t>(m_mem.get32(out_b));
  }
  // Loaded image bytes, as last saved.
  std::vector<std::uint8_t> saved() const { return read_file(pak_file()); }

  // The index table sits at 0x100 with one 2-byte entry per page. This checks its rules after
  // every save: the byte at 0x100 is zero, and the byte at 0x101 is the sum of the bytes from
  // 0x10A up to 0x1FF.
  static void expect_index_consistent(const std::vector<std::uint8_t>& image)
  {
    ASSERT_EQ(image.size(), pak::image_size);
    std::uint8_t sum = 0;
    // 0x10A is the entry of page 5 (0x100 + 2 * 5), the first page a note can take. Earlier
    // entries are left out of the sum, which wraps modulo 256 through the uint8_t cast.
    for (std::size_t i = 0x10A; i < 0x200; ++i)
      sum = static_cast<std::uint8_t>(sum + image[i]);
    EXPECT_EQ(image[0x100], 0);
    EXPECT_EQ(image[0x101], sum);
    // The second index copy at 0x200..0x2FF must match the first byte for byte, so every save has
    // to write both copies.
    EXPECT_TRUE(std::equal(image.begin() + 0x100, image.begin() + 0x200, image.begin() + 0x200));
  }

  test::TempFolder m_folder;
  GuestMemory m_mem;
  HostOptions m_saved;
};

TEST_F(ControllerPak, FreshPakIsFormattedSavedAndReportsAnEmptyFileSystem)
{
  testing::internal::CaptureStdout();
  ASSERT_EQ(init(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Formatting is reported on standard output with the full path. The warning for a format that
  // cannot be written goes to standard error instead, as a later test shows.
  EXPECT_NE(out.find("[vesk] pak 1: new formatted pak " + pak_file().string()), std::string::npos) << out;

  const std::vector<std::uint8_t> image = saved();
  ASSERT_EQ(image.size(), 32768u);
  EXPECT_EQ(image[0], 0x81);
  EXPECT_EQ(image[31], 0x1F);
  const std::vector<std::uint8_t> id = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0,    0,   0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,
                                        0,    0,    0,    1,    1,    0,    0x65, 0x2C, 0x9A, 0xC6};
  // The id block appears at four offsets. The block at 0x40 is not compared with it.
  for (const std::size_t offset : {0x20u, 0x60u, 0x80u, 0xC0u})
    EXPECT_TRUE(std::equal(id.begin(), id.end(), image.begin() + static_cast<std::ptrdiff_t>(offset))) << offset;
  // 0x71 is the checksum of a freshly formatted index, with no pages in use.
  EXPECT_EQ(image[0x101], 0x71);
  expect_index_consistent(image);

  // The OSPfs record as libultra leaves it.
  EXPECT_EQ(m_mem.get32(pfs + 0), 1u);
  // The OSPfs record copies parts of the image: the id block starts at pfs+12 (its bytes 0 and 28
  // are checked), and pfs+44 holds image byte 0.
  EXPECT_EQ(m_mem.get32(pfs + 4), 0x80020000u);
  EXPECT_EQ(m_mem.get32(pfs + 8), 0u);
  EXPECT_EQ(m_mem.get8(pfs + 12), 0xFF);
  EXPECT_EQ(m_mem.get8(pfs + 12 + 28), 0x65);
  EXPECT_EQ(m_mem.get8(pfs + 44), 0x81);
  // 16 matches the note table size that NumFiles reports below. 5 matches the first data page used
  // by allocation.
  EXPECT_EQ(m_mem.get32(pfs + 80), 16u);
  EXPECT_EQ(m_mem.get32(pfs + 96), 5u);
  EXPECT_EQ(m_mem.get8(pfs + 100), 1);
  EXPECT_EQ(m_mem.get8(pfs + 101), 0);

  EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), 0);
  EXPECT_EQ(m_mem.get32(out_a), 16u);
  EXPECT_EQ(m_mem.get32(out_b), 0u);
  // A fresh pak has 123 free pages, that is 123 * 256 bytes.
  EXPECT_EQ(free_bytes(), 31488);
  // Saves go through a temporary file next to the pak, which must not be left over after a
  // successful save.
  EXPECT_FALSE(fs::exists(fs::path(pak_file()) += ".tmp"));
}

TEST_F(ControllerPak, AllocationTakesTheLowestFreePagesAndChainsThem)
{
  ASSERT_EQ(init(), 0);
  struct Case
  {
    std::int32_t size;
    int pages;
    int start;
  };
  // Notes are allocated one after another, so each starts where the last one ended.
  const Case cases[] = {{1, 1, 5}, {256, 1, 6}, {257, 2, 7}, {1000, 4, 9}};
  int note = 0;
  // This is the 123 free pages of a fresh pak.
  int free_pages = 123;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(allocate(c.size, 0x40 + static_cast<std::uint32_t>(note)), 0);
    EXPECT_EQ(static_cast<std::int32_t>(m_mem.get32(out_a)), note);
    const std::vector<std::uint8_t> image = saved();
    // Note entries are 32 bytes each, starting at 0x300.
    const std::size_t entry = 0x300 + 32 * static_cast<std::size_t>(note);
    // Entry byte 7 holds the first page of the chain. Bytes 0 and 4 to 5 hold the game code and
    // company, high byte first.
    EXPECT_EQ(image[entry + 7], c.start);
    EXPECT_EQ(image[entry + 8], 2);
    EXPECT_EQ(image[entry + 4], 0x33);
    EXPECT_EQ(image[entry + 5], 0x30);
    EXPECT_EQ(image[entry + 0], 0x4E);
    for (int p = 0; p < c.pages; ++p)
    {
      const std::size_t index = 0x100 + 2 * static_cast<std::size_t>(c.start + p);
      EXPECT_EQ(image[index], 0);
      // Each page's entry points at the next page of the note, and the last page holds 1 to end
      // the chain. For the 1000-byte case, pages 9 to 11 point to 10, 11 and 12, and page 12 holds
      // 1.
      EXPECT_EQ(image[index + 1], p + 1 < c.pages ? c.start + p + 1 : 1);
    }
    expect_index_consistent(image);
    free_pages -= c.pages;
    EXPECT_EQ(free_bytes(), free_pages * 256);
    ++note;
  }
  EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), 0);
  EXPECT_EQ(m_mem.get32(out_b), 4u);
}

TEST_F(ControllerPak, AllocationErrorsComeInTheirOrder)
{
  ASSERT_EQ(init(), 0);
  // Zero company and non-positive sizes are argument errors (5). One byte more than all free pages
  // gives 7.
  EXPECT_EQ(allocate(256, 0x2F, 0), 5);
  EXPECT_EQ(allocate(0), 5);
  EXPECT_EQ(allocate(-32), 5);
  EXPECT_EQ(allocate(123 * 256 + 1), 7);
  // This fills all 16 note entries. Each 32-byte note takes a page, leaving room in the page pool
  // so that only the table limits the next allocation.
  for (std::uint32_t n = 0; n < 16; ++n)
    ASSERT_EQ(allocate(32, 0x50 + n), 0);
  // An existing identity wins over the full note table.
  EXPECT_EQ(allocate(32, 0x50), 9);
  // A new identity with a full table gives 8.
  EXPECT_EQ(allocate(32, 0x70), 8);
  // A lookup that fails returns 5 and writes -1 to the result.
  EXPECT_EQ(m_mem.call(osPfsFindFile_xrt, {pfs, company, game_code, game_name, ext_name, out_b}), 5);
  EXPECT_EQ(static_cast<std::int32_t>(m_mem.get32(out_b)), -1);
  // 0x53 is 0x50 + 3, the name used for the fourth note, so it is found as note 3.
  m_mem.put8(game_name, 0x53);
  EXPECT_EQ(m_mem.call(osPfsFindFile_xrt, {pfs, company, game_code, game_name, ext_name, out_b}), 0);
  EXPECT_EQ(m_mem.get32(out_b), 3u);
}

TEST_F(ControllerPak, NotesSurviveTheProcessAndEverySaveKeepsABackup)
{
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(allocate(512), 0);
  for (std::uint32_t i = 0; i < 512; ++i)
    m_mem.put8(buffer + i, static_cast<std::uint8_t>(i * 7));
  const std::vector<std::uint8_t> before_write = saved();
  ASSERT_EQ(read_write(true, 0, 0, 512), 0);
  // The backup holds the file as it was before this save, not the new contents.
  EXPECT_EQ(read_file(fs::path(pak_file()) += ".bak"), before_write);
  // Page 5 holds bytes 0..255 of the note, page 6 the rest, in game byte order.
  const std::vector<std::uint8_t> image = saved();
  EXPECT_EQ(image[5 * 256 + 1], 7);
  EXPECT_EQ(image[6 * 256 + 0], static_cast<std::uint8_t>(256 * 7));

  // A new process reads the file instead of formatting.
  pak::reset();
  for (std::uint32_t i = 0; i < 512; ++i)
    m_mem.put8(buffer + i, 0);
  testing::internal::CaptureStdout();
  // After reset the file on disk is loaded, so the note written above is still there.
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(read_write(false, 0, 256, 256), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vesk] pak 1: loaded "), std::string::npos) << out;
  EXPECT_NE(out.find("[vesk] pak 1: read 256 bytes at 256 of note 0\n"), std::string::npos) << out;
  // buffer+1 received note byte 257, which is 257 * 7 = 1799, or 7 modulo 256.
  EXPECT_EQ(m_mem.get8(buffer + 1), static_cast<std::uint8_t>(257 * 7));

  // The state record is placed at out_a + 0x40 so that it does not overlap out_a or out_b.
  ASSERT_EQ(m_mem.call(osPfsFileState_xrt, {pfs, 0, out_a + 0x40}), 0);
  // The size is the note's page count times 256, not the 512 bytes requested.
  EXPECT_EQ(m_mem.get32(out_a + 0x40), 512u);
  EXPECT_EQ(m_mem.get32(out_a + 0x44), game_code);
  EXPECT_EQ(m_mem.get16(out_a + 0x48), company);
  EXPECT_EQ(m_mem.get8(out_a + 0x40 + 14), 0x2F);
  // Bytes 14 to 18 of the record are the five name bytes, so offset 18 holds the fifth byte, 0x13.
  EXPECT_EQ(m_mem.get8(out_a + 0x40 + 18), 0x13);
}

TEST_F(ControllerPak, ReadWriteChecksItsArguments)
{
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(allocate(256), 0);
  struct Case
  {
    std::int32_t file_no, offset, size, result;
  };
  // With a 256-byte note, the cases expect offset and size to be multiples of 32 and non-negative,
  // the note to exist and lie within 0..15, and offset + size to stay within 256. So 224 + 64
  // fails, while 224 + 32 and 256 + 0 pass.
  const Case cases[] = {
      {0, 16, 32, 5}, {0, 0, 16, 5},   {0, -32, 32, 5}, {0, 0, -32, 5},  {16, 0, 32, 5}, {-1, 0, 32, 5},
      {1, 0, 32, 5},  {0, 224, 64, 5}, {0, 256, 32, 5}, {0, 224, 32, 0}, {0, 256, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.file_no << " " << c.offset << " " << c.size);
    EXPECT_EQ(read_write(false, c.file_no, c.offset, c.size), c.result);
    EXPECT_EQ(read_write(true, c.file_no, c.offset, c.size), c.result);
  }
  // A write of nothing within range still saves.
  fs::remove(pak_file());
  EXPECT_EQ(read_write(true, 0, 0, 0), 0);
  EXPECT_TRUE(fs::exists(pak_file()));

  // Note 1 was never allocated, and 16 and -1 are out of range, so FileState returns 5 for all of
  // them.
  const std::int32_t states[] = {1, 16, -1};
  for (const std::int32_t file_no : states)
    EXPECT_EQ(m_mem.call(osPfsFileState_xrt, {pfs, static_cast<std::uint32_t>(file_no), out_a}), 5) << file_no;
}

TEST_F(ControllerPak, DeleteFreesThePagesButKeepsTheirBytes)
{
  ASSERT_EQ(init(), 0);
  // 300 bytes take pages 5 and 6.
  ASSERT_EQ(allocate(300), 0);
  m_mem.put8(buffer, 0xAB);
  ASSERT_EQ(read_write(true, 0, 0, 32), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_mem.call(osPfsDeleteFile_xrt, {pfs, company, game_code, game_name, ext_name}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] pak 1: deleted note 0\n");
  const std::vector<std::uint8_t> image = saved();
  // Deleting zeroes the 32-byte entry but leaves the page data in place.
  EXPECT_TRUE(std::all_of(image.begin() + 0x300, image.begin() + 0x320, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(image[5 * 256], 0xAB);
  // The freed entries of pages 5 and 6 (0x100 + 10 and + 12) hold 3, and free space returns to the
  // fresh 31488.
  EXPECT_EQ(image[0x100 + 10 + 1], 3);
  EXPECT_EQ(image[0x100 + 12 + 1], 3);
  expect_index_consistent(image);
  EXPECT_EQ(free_bytes(), 31488);
  // A second delete finds no note and returns 5.
  EXPECT_EQ(m_mem.call(osPfsDeleteFile_xrt, {pfs, company, game_code, game_name, ext_name}), 5);
}

TEST_F(ControllerPak, DamagedIndexTableCannotRunAWalkAway)
{
  fs::create_directories(g_host_options.save_dir);
  pak::Image image;
  pak::write_fresh_format(image);
  // A note whose chain loops between pages 5 and 6.
  image[0x300 + 3] = 1;
  image[0x300 + 5] = 1;
  image[0x300 + 7] = 5;
  image[0x100 + 11] = 6;
  image[0x100 + 13] = 5;
  write_file(pak_file(), std::vector<std::uint8_t>(image.begin(), image.end()));
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(m_mem.call(osPfsFileState_xrt, {pfs, 0, out_a}), 0);
  // The size stops at 128 pages (32768 / 256, the whole image), which shows the chain walk is
  // bounded.
  EXPECT_EQ(m_mem.get32(out_a), 128u * 256u);
}

TEST_F(ControllerPak, FileLengthsDecideBetweenLoadingAndFormatting)
{
  fs::create_directories(g_host_options.save_dir);
  // A file longer than an image still loads: pfs+44, which mirrors image byte 0, shows its
  // contents.
  std::vector<std::uint8_t> longer(40000, 0x5A);
  write_file(pak_file(), longer);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(m_mem.get8(pfs + 44), 0x5A);

  // A short file is the player's data all the same: it moves to a name no save overwrites, and the
  // game gets a fresh pak whose saves leave that file alone.
  pak::reset();
  // One byte short of a full image counts as damaged.
  const std::vector<std::uint8_t> short_file(32767, 0x11);
  write_file(pak_file(), short_file);
  testing::internal::CaptureStderr();
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vesk] pak 1: " + pak_file().string() + " could not be loaded; kept as " + pak_file().string() + ".bad\n");
  EXPECT_EQ(m_mem.get8(pfs + 44), 0x81);
  EXPECT_EQ(saved().size(), 32768u);
  ASSERT_EQ(allocate(64), 0);
  ASSERT_EQ(read_write(true, 0, 0, 32), 0);
  // A save after the move goes to the pak file and leaves the .bad file untouched.
  EXPECT_EQ(read_file(fs::path(pak_file()) += ".bad"), short_file);

  // A second damaged file takes the next free name.
  pak::reset();
  write_file(pak_file(), std::vector<std::uint8_t>(10, 0x22));
  testing::internal::CaptureStderr();
  ASSERT_EQ(init(), 0);
  testing::internal::GetCapturedStderr();
  // With .bad taken, the next damaged file becomes .bad2, and the earlier .bad is left as it was.
  EXPECT_EQ(read_file(fs::path(pak_file()) += ".bad2"), std::vector<std::uint8_t>(10, 0x22));
  EXPECT_EQ(read_file(fs::path(pak_file()) += ".bad"), short_file);
}

TEST_F(ControllerPak, DamagedFileThatCannotBeMovedLeavesTheChannelWithoutAPak)
{
  fs::create_directories(g_host_options.save_dir);
  const std::vector<std::uint8_t> damaged(100, 0x33);
  write_file(pak_file(), damaged);
  // This occupies every name from .bad to .bad1000, so the damaged file cannot be moved.
  for (int n = 1; n <= 1000; ++n)
    write_file(fs::path(pak_file()) += (n == 1 ? ".bad" : ".bad" + std::to_string(n)), {});
  testing::internal::CaptureStderr();
  // With no free name, init returns 1 and the channel has no pak. NumFiles then fails too, and
  // nothing on disk changes, including no backup.
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vesk] pak 1: " + pak_file().string() +
                " could not be loaded and is left as it is; channel 1 has no pak\n");
  EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), 1);
  EXPECT_EQ(read_file(pak_file()), damaged);
  EXPECT_FALSE(fs::exists(fs::path(pak_file()) += ".bak"));
}

TEST_F(ControllerPak, ReplaceLeavesTheOldFileWholeWhenTheNewOneCannotBeWritten)
{
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(allocate(64), 0);
  const std::vector<std::uint8_t> good = saved();

  // A writer killed before its rename leaves a stale temporary file; the pak file is what loads.
  write_file(fs::path(pak_file()) += ".tmp", std::vector<std::uint8_t>(32768, 0xEE));
  pak::reset();
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(m_mem.get8(pfs + 44), 0x81);
  EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), 0);
  EXPECT_EQ(m_mem.get32(out_b), 1u);

  // The temporary file cannot be written (the disk is full): the old file stays, and the game gets an error instead
  // of a change that was not kept, for every kind of change.
  const vesk::test::FileSizeLimit full(4096); // room for the captured output, not for a pak
  m_mem.put8(buffer, 0x77);
  testing::internal::CaptureStderr();
  // A save that fails returns 4, and the error message names the pak file and the system's reason.
  EXPECT_EQ(read_write(true, 0, 0, 32), 4);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "[vesk] pak: write " + pak_file().string() + " failed: File too large\n");
  EXPECT_EQ(saved(), good);
  m_mem.put8(buffer, 0x55);
  EXPECT_EQ(read_write(false, 0, 0, 32), 0);
  // The read returns zeros, so the failed write is not in the loaded image either: the in-memory
  // change is dropped along with the file.
  EXPECT_EQ(m_mem.get8(buffer), 0x00);

  testing::internal::CaptureStderr();
  // A new identity, 0x30, is used so that the allocation is not refused as a duplicate. The delete
  // afterwards restores the original name byte 0x2F.
  EXPECT_EQ(allocate(64, 0x30), 4);
  m_mem.put8(game_name, 0x2F);
  EXPECT_EQ(m_mem.call(osPfsDeleteFile_xrt, {pfs, company, game_code, game_name, ext_name}), 4);
  testing::internal::GetCapturedStderr();
  // After the failed allocate and delete, exactly one note is still there, the same as before.
  EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), 0);
  EXPECT_EQ(m_mem.get32(out_b), 1u);
  EXPECT_EQ(saved(), good);
}

// A save that fails is what the window tells the player until a save succeeds again; the old file stays.
TEST_F(ControllerPak, AFailedSaveIsToldToThePlayerUntilASaveSucceeds)
{
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(pak::save_problem(), "");
  const std::vector<std::uint8_t> good = saved();
  {
    // The limit is scoped, so the successful allocation after this block can write again.
    const test::FileSizeLimit full_disk(1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocate(64), 4);
    testing::internal::GetCapturedStderr();
  }
  // The message names only the file, not the folder, and adds "the last save is kept" because an
  // earlier good file exists.
  EXPECT_EQ(pak::save_problem(), "The game could not be saved (vesk3_pak1.mpk: File too large); the last save is kept");
  EXPECT_EQ(pak::save_failures(), 1u);
  EXPECT_EQ(saved(), good);
  ASSERT_EQ(allocate(64), 0);
  EXPECT_EQ(pak::save_problem(), "");
  // The failure count stays at 1 after a success; only save_problem() is cleared.
  EXPECT_EQ(pak::save_failures(), 1u) << "a save that succeeds counts no failure";
}

// A fresh pak that cannot be written is said to be so, with the reason, once: the game's writes that fail the same way
// after it say nothing more; with no file there, nothing is said to be kept.
TEST_F(ControllerPak, ANewPakThatCannotBeWrittenIsSaidToBeSo)
{
  {
    const test::FileSizeLimit full_disk(1024);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // init still succeeds, so the game gets a pak that exists only in memory; only the allocation
    // reports the failure.
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(allocate(64), 4);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "[vesk] pak 1: the new formatted pak " + pak_file().string() +
                       " could not be written (File too large)\n");
    // The usual formatting line on standard output is not printed when its write failed.
    EXPECT_EQ(out.find("new formatted pak"), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(pak_file()));
  // A failed first save leaves no file of any kind in the save folder.
  EXPECT_EQ(test::names_in(g_host_options.save_dir), std::vector<std::string>{});
  // With no earlier file, the message has no "last save is kept" part. The count of 2 comes from
  // the fresh-format save plus the allocation.
  EXPECT_EQ(pak::save_problem(), "The game could not be saved (vesk3_pak1.mpk: File too large)");
  EXPECT_EQ(pak::save_failures(), 2u);
  // Once a save succeeds, a later failure keeps that file.
  ASSERT_EQ(allocate(64), 0);
  EXPECT_EQ(pak::save_problem(), "");
  const std::vector<std::uint8_t> good = saved();
  {
    const test::FileSizeLimit full_disk(1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocate(64, 0x30), 4);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(pak::save_problem(), "The game could not be saved (vesk3_pak1.mpk: File too large); the last save is kept");
  EXPECT_EQ(saved(), good);
}

TEST_F(ControllerPak, PresenceFollowsTheOptionsAndTheSecondController)
{
  struct Case
  {
    const char* name;
    bool no_pak, rumble_pak, second;
    std::uint8_t pattern;
  };
  // Bit 0 of the pattern is channel 0 and bit 1 is channel 1. Either option turns off both
  // channels, even with two controllers.
  const Case cases[] = {
      {"one controller", false, false, false, 0x1},
      {"two controllers", false, false, true, 0x3},
      {"--no-pak", true, false, true, 0x0},
      {"--rumble-pak", false, true, true, 0x0},
  };
  constexpr std::uint32_t statuses = 0x80013000;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    pak::reset();
    g_host_options.no_pak = c.no_pak;
    g_host_options.rumble_pak = c.rumble_pak;
    input::set_second_port_connected(c.second);
    EXPECT_EQ(m_mem.call(osPfsIsPlug_xrt, {0x80020000, out_a}), 0);
    EXPECT_EQ(m_mem.get8(out_a), c.pattern);
    // A channel without a pak returns 1, but init still records the channel at pfs+8.
    EXPECT_EQ(init(0), (c.pattern & 1) ? 0 : 1);
    EXPECT_EQ(m_mem.get32(pfs + 8), 0u);
    EXPECT_EQ(init(1), (c.pattern & 2) ? 0 : 1);
    EXPECT_EQ(m_mem.get32(pfs + 8), 1u);
    EXPECT_EQ(m_mem.call(osPfsNumFiles_xrt, {pfs, out_a, out_b}), (c.pattern & 2) ? 0 : 1);
    EXPECT_EQ(m_mem.get32(out_a), (c.pattern & 2) ? 16u : 0u);
    // The second pak's file exists only when channel 1 initialised. It is removed so that the next
    // case starts without it.
    EXPECT_EQ(fs::exists(pak_file(2)), (c.pattern & 2) != 0);
    fs::remove(pak_file(2));

    // The query hook marks a pak only on channels that answered without an error.
    for (std::uint32_t channel = 0; channel < 4; ++channel)
    {
      // Every status record is 4 bytes: a 16-bit value of 5, a status byte at +2 that the hook may
      // set, and an error byte at +3.
      m_mem.put16(statuses + 4 * channel, 5);
      m_mem.put8(statuses + 4 * channel + 2, 0);
      m_mem.put8(statuses + 4 * channel + 3, 0);
    }
    // Channel 1 is given error 8, so its status byte stays 0 even in the two-controller case.
    // Channels 2 and 3 never get a pak.
    m_mem.put8(statuses + 4 + 3, 8);
    m_mem.call(vesk_cont_get_query, {statuses});
    EXPECT_EQ(m_mem.get8(statuses + 2), c.pattern & 1);
    EXPECT_EQ(m_mem.get8(statuses + 4 + 2), 0);
    EXPECT_EQ(m_mem.get8(statuses + 8 + 2), 0);
  }
}

TEST_F(ControllerPak, VerboseLinesGoToStandardOutput)
{
  // Verbose mode is turned on before init, but capture starts only afterwards, so only the three
  // calls below are compared.
  g_host_options.verbose = true;
  ASSERT_EQ(init(), 0);
  testing::internal::CaptureStdout();
  free_bytes();
  m_mem.call(osPfsIsPlug_xrt, {0, out_a});
  read_write(false, 3, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] pak: FreeBlocks -> 31488 bytes\n"
                                                    "[vesk] pak: IsPlug -> 0x1\n"
                                                    "[vesk] pak: ReadWriteFile read note 3 offset 1 size 1\n");
}

} // namespace
} // namespace vesk

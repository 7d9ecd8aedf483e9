/*
 * Tests the host ROM layer: SHA-1 (against the portable digest and known vectors), hex text and
 * file reads and writes, identification of a cartridge file, the check report's results and
 * messages, and unpacking the main image's chunk table into a code blob. Most tests build the
 * fixture cartridge in memory with make_rom, write it into the temporary folder that RomFiles
 * creates and removes around each test, and pass the path to identify, check_report or the code
 * blob functions. Catalog wraps the one VersionInfo from make_version, so a file is known by hash
 * only when the test passes the XXH3 of the padded fixture. One test also registers a game with
 * xrt and points its config path into the temporary folder.
 */
#include "common/byte_order.h"
#include "common/console.h"
#include "common/regular_files.h"
#include "host/core/version.h"
#include "host/rom/code_blob.h"
#include "host/rom/erz.h"
#include "host/rom/rom_check.h"
#include "host/rom/rom_identity.h"
#include "host/rom/sha1.h"
#include "tests/host/rom/rom_fixture.h"
#include "tests/support/test_files.h"
#include "tools/erz/erz_encoder.h"
#include "xrt/registration.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;
using namespace rom_fixture;

// Layout of the fixture cartridge: the main image's ROM address, its chunk table right behind it.
constexpr uint32_t kMainRom = 0x1000;
// The table begins with a big-endian chunk count, then one 32-bit offset per chunk counted from
// kTable: with three chunks the header takes 4 + 12 bytes, so the first container sits at offset
// 16 (ROM address 0x1014).
constexpr uint32_t kTable = kMainRom + 4;
// With 64 KiB chunks, 0x24000 = 0x10000 + 0x10000 + 0x4000, so pack_chunks yields three
// containers, the last holding 0x4000 bytes.
constexpr uint32_t kMainSize = 0x24000; // two whole chunks and a short third

// Appends containers and fills the chunk table at kTable with their offsets.
void write_chunks(Bytes& rom, const std::vector<Bytes>& containers)
{
  // Every table in this file sits at kTable, which is where make_version's chunk_table_rom points.
  rom_fixture::write_chunks(rom, kTable, containers);
}

// Only rom_hash varies; rom_size stays 0 here and Catalog fills it with the fixture's length.
// main_rom, chunk_table_rom and main_size match the layout constants, so the unpacking code finds
// the table that make_rom wrote.
vesk::VersionInfo make_version(uint64_t rom_hash)
{
  return vesk::VersionInfo{
      .short_id = "vesk3",
      .version_id = "vesk3.n64.us",
      .display_name = "Vesk Curbline 3 (USA)",
      .header_name = "VESK3",
      .dump_name = "Vesk Curbline 3 (U)",
      .game_code = "N9QE",
      .revision = 0,
      .sha1_text = "",
      .digest_text = "",
      .rom_hash = rom_hash,
      .rom_size = 0,
      .code_class = "us",
      .tv_type = 1,
      .no_payload = 0,
      .extra_text = "",
      .entry_address = 0x80000400,
      .main_ram = 0x80016B20,
      .main_size = kMainSize,
      .main_rom = kMainRom,
      .chunk_table_rom = kTable,
      .game_entry = 0,
  };
}

// Deterministic for the fixed seed: every 7th byte (0, 7, 14, …) is random, and the others are i
// >> 4, giving runs such as bytes 1 to 6 all 0 and bytes 16 to 20 all 1. The data compresses, yet
// is not uniform.
Bytes main_image()
{
  std::mt19937 rng(21);
  Bytes image(kMainSize);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = (i % 7 == 0) ? uint8_t(rng()) : uint8_t(i >> 4);
  return image;
}

// The fixture cartridge: header, filler up to the main image, the chunk table of the main image
// (methods alternating) and an odd-sized tail so the length is not a multiple of 4.
Bytes make_rom(const std::string& name = name_field("VESK3"), const char* game_code = "N9QE", uint8_t revision = 0)
{
  // kMainRom zero bytes; the filler below begins at 0x40, so it never overlaps the header bytes
  // that set_header writes below that offset.
  Bytes rom(kMainRom);
  for (size_t i = 0x40; i < rom.size(); ++i)
    rom[i] = uint8_t(i * 13);
  set_header(rom, name, game_code, revision);
  // write_chunks grows the 0x1000-byte image to 0x1014, leaving bytes 0x1000 to 0x1003 zero, and
  // appends the three containers after the table.
  write_chunks(rom, pack_chunks(main_image()));
  // The three extra bytes give a length of 3 mod 4, so every hash and size check must deal with
  // the padding to whole words.
  rom.insert(rom.end(), {1, 2, 3});
  return rom;
}

// 41 characters hold the 40 hex digits plus the terminator that the std::string construction reads
// up to.
std::string sha1_text(const Bytes& data)
{
  char text[41];
  vesk::Sha1(data.data(), data.size(), text);
  return text;
}

class RomFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Clearing before creating keeps files left over from an aborted run from changing the
    // results.
    m_dir = vesk::test::test_temp_path("vesk_rom_");
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // EXPECT rather than ASSERT, so a failed write is reported while the test goes on with the path.
  fs::path write(const std::string& name, const Bytes& bytes)
  {
    const fs::path path = m_dir / name;
    EXPECT_TRUE(vesk::write_file(path, bytes.data(), bytes.size()));
    return path;
  }

  fs::path m_dir;
};

// ---- SHA-1, hex and files ----

TEST(Sha1, KnownVectors)
{
  const struct
  {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      // 56 bytes: the length no longer fits in the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // Each vector goes through both vesk::Sha1 and Sha1Portable, so both paths must agree with the
  // published digests.
  for (const auto& c : cases)
  {
    const Bytes bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(sha1_text(bytes), c.digest) << c.input.size() << " bytes";
    char portable[41];
    vesk::Sha1Portable(bytes.data(), bytes.size(), portable);
    EXPECT_STREQ(portable, c.digest) << c.input.size() << " bytes, without the CPU's SHA instructions";
  }
}

// Every length around the block and padding edges, over bytes that are not all alike: both paths agree.
TEST(Sha1, CpuInstructionsAgreeWithThePortableDigest)
{
  // 300 bytes cover lengths across four full 64-byte blocks, including each 55/56-byte padding
  // edge; i * 131 + (i >> 3) keeps neighbouring bytes unlike, so a mixed-up block order would
  // change the digest.
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 131 + (i >> 3));
  for (size_t length = 0; length <= data.size(); ++length)
  {
    char portable[41];
    vesk::Sha1Portable(data.data(), length, portable);
    EXPECT_EQ(sha1_text(Bytes(data.begin(), data.begin() + std::ptrdiff_t(length))), portable) << length;
  }
}

TEST(Hex64, SixteenDigits)
{
  // hex64 pads to 16 digits and uses lower case.
  EXPECT_EQ(vesk::hex64(0x1234), "0000000000001234");
  EXPECT_EQ(vesk::hex64(0), "0000000000000000");
  EXPECT_EQ(vesk::hex64(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST_F(RomFiles, ReadAndWriteFiles)
{
  // Carriage return, line feed and 0x1A would be changed by text-mode I/O, so a byte-for-byte
  // match shows binary reads and writes.
  const Bytes data = {0, 1, 2, 0xFF, '\r', '\n', 0x1A};
  const fs::path path = write("data.bin", data);
  // Starting from a non-empty vector shows that a successful read replaces the contents rather
  // than appending.
  Bytes read = {9};
  ASSERT_TRUE(vesk::read_file(path, read));
  EXPECT_EQ(read, data);

  // Failures leave the bytes alone.
  EXPECT_FALSE(vesk::read_file(m_dir / "missing.bin", read));
  EXPECT_EQ(read, data);
  // A folder path fails to read and also leaves the buffer as it was.
  EXPECT_FALSE(vesk::read_file(m_dir, read));
  EXPECT_EQ(read, data);
  EXPECT_FALSE(vesk::write_file(m_dir, data.data(), data.size()));

  // Writing truncates.
  ASSERT_TRUE(vesk::write_file(path, nullptr, 0));
  ASSERT_TRUE(vesk::read_file(path, read));
  EXPECT_TRUE(read.empty());
}

// ---- Identification ----

TEST(RomByteOrder, DetectedFromTheFirstTwoBytes)
{
  // Only the three byte-order marks 80 37, 37 80 and 40 12 are recognised, as orders 0, 1 and 3;
  // the reversed 12 40, a partial mark and zeros give -1.
  const struct
  {
    uint8_t a, b;
    int32_t order;
  } cases[] = {{0x80, 0x37, 0}, {0x37, 0x80, 1}, {0x40, 0x12, 3}, {0x12, 0x40, -1}, {0x80, 0x00, -1}, {0, 0, -1}};
  for (const auto& c : cases)
  {
    const uint8_t bytes[2] = {c.a, c.b};
    EXPECT_EQ(vesk::rom::detect_byte_order(bytes), c.order) << int(c.a) << " " << int(c.b);
  }
}

// Catalog must stay in place while a VersionCatalog from get() is used: the range points at its
// version member, and the lambdas capture this.
struct Catalog
{
  explicit Catalog(uint64_t rom_hash, bool runnable = true) : version(make_version(rom_hash)), runnable(runnable)
  {
    // Uses the unpadded length, which is the "a dump of it holds" figure in CheckResults' size
    // messages.
    version.rom_size = make_rom().size();
  }

  vesk::rom::VersionCatalog get() const
  {
    // Range over the single version, the runnable predicate, the text listing runnable versions
    // (empty when not runnable, which yields no_version_tail in messages), and the test-cartridge
    // flag.
    return {&version, &version + 1, [this](const vesk::VersionInfo&) { return runnable; },
            [this] { return runnable ? std::string("\n  Vesk Curbline 3 (USA), SHA-1 ") + sha1 : std::string(); },
            test_cartridge};
  }

  vesk::VersionInfo version;
  bool runnable;
  bool test_cartridge = false;
  // Fixed text that appears in runnable_tail, independent of any file's real digest.
  std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
};

TEST_F(RomFiles, SameCartridgeInEveryByteOrder)
{
  const Bytes rom = make_rom();
  // Guards the fixture's odd tail; without it, the padding case below would not be exercised.
  ASSERT_NE(rom.size() % 4, 0u);
  const Bytes image = padded(rom);
  // identify must report the XXH3 of the zero-padded big-endian image whatever the file's byte
  // order, as the loop checks.
  const uint64_t hash = XXH3_64bits(image.data(), image.size());
  const Catalog catalog(hash);

  // Same cartridge in the three dump orders; each must identify exactly like the .z64 file.
  for (const auto& [name, order] : {std::pair{"rom.z64", 0}, {"rom.v64", 1}, {"rom.n64", 3}})
  {
    SCOPED_TRACE(name);
    const vesk::rom::RomIdentity id = vesk::rom::identify(write(name, reorder(rom, order)), catalog.get());
    EXPECT_TRUE(id.readable);
    EXPECT_TRUE(id.is_n64);
    EXPECT_EQ(id.xxh3, hash); // hashed with the zero padding
    EXPECT_EQ(std::string(id.sha1), sha1_text(image));
    EXPECT_EQ(id.header_name, "VESK3");
    EXPECT_STREQ(id.game_code, "N9QE");
    EXPECT_EQ(id.revision, 0);
    EXPECT_EQ(id.known_by_hash, &catalog.version);
    EXPECT_EQ(id.known_by_header, &catalog.version);
    EXPECT_TRUE(id.name_matches);
  }
}

// --rom: the check reads and hashes the offered file; storing it takes that image instead of reading the file
// again. A file changed after the check is read anew.
TEST_F(RomFiles, StoringAfterTheCheckReusesTheCheckedImage)
{
  const Bytes image = padded(make_rom());
  const uint64_t hash = XXH3_64bits(image.data(), image.size());
  const Catalog catalog(hash);
  // Registers the game under the fixture's hash and points the config path into the temporary
  // folder, so the stored ROM lands in a place removed by TearDown.
  xrt::GameRegistration game;
  game.rom_hash = hash;
  game.internal_name = "VESK3";
  game.display_name = "Vesk Curbline 3 (USA)";
  game.game_id = "vesk3.rom.tests";
  xrt::register_game(game);
  fs::create_directories(m_dir / "base");
  xrt::set_config_path(m_dir / "base");

  const fs::path offered = write("offered.n64", reorder(make_rom(), 3));
  // The snapshot taken right after the check is the baseline: select_rom must add no reads and no
  // hashes of its own.
  ASSERT_EQ(vesk::rom::check_report(offered, catalog.get()).result, 0);
  const xrt::RomFileCounts checked = xrt::rom_file_counts();
  ASSERT_EQ(xrt::select_rom(offered, game.game_id), 0);
  EXPECT_EQ(xrt::rom_file_counts().reads, checked.reads);
  EXPECT_EQ(xrt::rom_file_counts().hashes, checked.hashes);
  Bytes stored;
  // The stored file is the padded big-endian image, not the .n64 bytes that were offered.
  ASSERT_TRUE(vesk::read_file(xrt::stored_rom_path(game.game_id), stored));
  EXPECT_EQ(stored, image);

  ASSERT_EQ(vesk::rom::check_report(offered, catalog.get()).result, 0);
  // Same name, different contents (the .v64 order), so the bytes differ from the checked image.
  const Bytes other = reorder(make_rom(), 1);
  write("offered.n64", other);
  // Moving the modification time 5 seconds forward makes it differ from the checked file's time,
  // even if the rewrite falls in the same clock tick; select_rom then reads the file exactly once
  // more.
  fs::last_write_time(offered, fs::last_write_time(offered) + std::chrono::seconds(5));
  EXPECT_EQ(xrt::select_rom(offered, game.game_id), 0);
  EXPECT_EQ(xrt::rom_file_counts().reads, checked.reads + 1);
}

TEST_F(RomFiles, HeaderNamesAndRevisions)
{
  const struct
  {
    const char* label;
    std::string name_bytes;
    uint8_t revision;
    std::string header_name;
    bool name_matches;
    bool known_by_header;
  } cases[] = {
      {"spaces", name_field("VESK3"), 0, "VESK3", true, true},
      {"zeros", name_field("VESK3", '\0'), 0, "VESK3", true, true},
      {"spaces and zeros", std::string("VESK3 \0 \0", 9) + std::string(11, '\0'), 0, "VESK3", true, true},
      {"more text", name_field("VESK3 DELUXE"), 0, "VESK3 DELUXE", true, false},
      {"revision 1", name_field("VESK3"), 1, "VESK3", true, false},
      {"other game", name_field("ROAD RALLY 64"), 0, "ROAD RALLY 64", false, false},
      {"blank", name_field(""), 0, "", false, false},
  };
  // Hash 0 matches no file here, so every case is known by header or not at all.
  const Catalog catalog(0);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    // A zero image with just a header is enough for identification; known_by_header needs the
    // exact name and revision, while name_matches also holds for "VESK3 DELUXE", as the cases
    // show.
    Bytes rom(0x1000);
    set_header(rom, c.name_bytes, "N9QE", c.revision);
    const vesk::rom::RomIdentity id = vesk::rom::identify(write("rom.z64", rom), catalog.get());
    ASSERT_TRUE(id.is_n64);
    EXPECT_EQ(id.header_name, c.header_name);
    EXPECT_EQ(id.revision, c.revision);
    EXPECT_EQ(id.name_matches, c.name_matches);
    EXPECT_EQ(id.known_by_header != nullptr, c.known_by_header);
    EXPECT_EQ(id.known_by_hash, nullptr);
  }
}

TEST_F(RomFiles, FilesThatAreNotRead)
{
  // 63 bytes with a valid mark is one byte short of the 0x40-byte header; the 64-byte copy is the
  // smallest file identified as N64.
  Bytes marked_63(63, 0);
  marked_63[0] = 0x80;
  marked_63[1] = 0x37;
  Bytes marked_64 = marked_63;
  marked_64.push_back(0);
  const struct
  {
    const char* label;
    fs::path path;
    bool readable;
    bool is_n64;
  } cases[] = {
      {"missing", m_dir / "missing.z64", false, false},
      {"folder", m_dir, false, false},
      {"empty", write("empty.z64", {}), true, false},
      {"63 bytes with a byte-order mark", write("short.z64", marked_63), true, false},
      {"64 bytes with a byte-order mark", write("header.z64", marked_64), true, true},
      {"text", write("text.z64", Bytes(200, 'x')), true, false},
  };
  const Catalog catalog(0);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const vesk::rom::RomIdentity id = vesk::rom::identify(c.path, catalog.get());
    EXPECT_EQ(id.readable, c.readable);
    EXPECT_EQ(id.is_n64, c.is_n64);
    // For files not identified as N64, the hash, SHA-1 and name fields stay empty.
    if (!c.is_n64)
    {
      EXPECT_EQ(id.xxh3, 0u);
      EXPECT_STREQ(id.sha1, "");
      EXPECT_TRUE(id.header_name.empty());
    }
  }
}

TEST_F(RomFiles, ReadLimit)
{
  // Sparse files: a byte-order mark, then zeros up to the size.
  const auto make = [&](const char* name, uintmax_t size)
  {
    // resize_file extends the file with zeros, so the limit can be tested without writing that
    // many bytes.
    const fs::path path = write(name, {0x80, 0x37, 0x12, 0x40});
    fs::resize_file(path, size);
    return path;
  };
  const Catalog catalog(0);
  const vesk::rom::RomIdentity at_limit = vesk::rom::identify(make("limit.z64", vesk::rom::kReadLimit), catalog.get());
  EXPECT_TRUE(at_limit.readable);
  EXPECT_TRUE(at_limit.is_n64);
  // One byte over the limit: the file is still readable but is not accepted as N64.
  const vesk::rom::RomIdentity above = vesk::rom::identify(make("above.z64", vesk::rom::kReadLimit + 1), catalog.get());
  EXPECT_TRUE(above.readable);
  EXPECT_FALSE(above.is_n64);
}

// ---- Check results ----

TEST(RomRegion, Names)
{
  // 'U' and '\0' fall to the default name.
  const std::pair<char, const char*> cases[] = {{'D', "Germany"},        {'E', "USA"},    {'F', "France"},
                                                {'J', "Japan"},          {'P', "Europe"}, {'U', "unknown region"},
                                                {'\0', "unknown region"}};
  for (const auto& [letter, name] : cases)
    EXPECT_STREQ(vesk::rom::region_name(letter), name);
}

TEST_F(RomFiles, CheckResults)
{
  const Bytes rom = make_rom();
  const Bytes image = padded(rom);
  const uint64_t hash = XXH3_64bits(image.data(), image.size());

  // Offset 0x800 is in the filler, so the header still names the game while the hash no longer
  // matches.
  Bytes one_byte_changed = rom;
  one_byte_changed[0x800] ^= 0x01;
  const std::string changed_sha1 = sha1_text(padded(one_byte_changed));
  // Region letter 'P' from game code NRRP gives "Europe" in the message.
  Bytes other_game(0x2000);
  set_header(other_game, name_field("ROAD RALLY 64"), "NRRP", 0);
  const Bytes cut_short(rom.begin(), rom.end() - 0x100);
  Bytes longer = rom;
  longer.insert(longer.end(), 0x100, 0xFF);

  const std::string runnable_tail =
      "\n\nThis app can run:\n  Vesk Curbline 3 (USA), SHA-1 0123456789abcdef0123456789abcdef01234567";
  const std::string no_version_tail = "\n\nThis app runs no ROM version.";

  fs::create_directories(m_dir / "sub");
  // A FIFO is a path that exists but is not a regular file, reported like /dev/zero.
  ASSERT_EQ(mkfifo((m_dir / "pipe.z64").c_str(), 0600), 0);
  const std::string unreadable =
      " could not be read. Check that it exists, that you may open it, and that it is not on a disconnected drive.\n\n";
  const struct
  {
    const char* label;
    fs::path path;
    bool runnable;
    int32_t result;
    int32_t detail;
    bool version_set;
    std::string message;
  } cases[] = {
      {"missing file", m_dir / "sub" / "rom.z64", true, 1, 1, false,
       "The file \"rom.z64\"" + unreadable + (m_dir / "sub" / "rom.z64").string() + ": No such file or directory"},
      {"folder", m_dir / "sub", true, 1, 1, false,
       "The file \"sub\"" + unreadable + (m_dir / "sub").string() + ": a folder, not a file"},
      {"FIFO", m_dir / "pipe.z64", true, 1, 1, false,
       "The file \"pipe.z64\"" + unreadable + (m_dir / "pipe.z64").string() + ": not a regular file"},
      {"device", "/dev/zero", true, 1, 1, false, "The file \"zero\"" + unreadable + "/dev/zero: not a regular file"},
      {"text file", write("notes.z64", Bytes(100, 'a')), true, 2, 2, false,
       "\"notes.z64\" is not an N64 ROM. A cartridge dump is a .z64, .n64 or .v64 file of 8 to 64 MB; if you have a "
       "zip or 7z archive, extract it first."},
      {"header cut short", write("cut.z64", Bytes(rom.begin(), rom.begin() + 0x3F)), true, 2, 2, false,
       "\"cut.z64\" is not an N64 ROM. A cartridge dump is a .z64, .n64 or .v64 file of 8 to 64 MB; if you have a "
       "zip or 7z archive, extract it first."},
      {"supported dump, .v64", write("rom.v64", reorder(rom, 1)), true, 0, 0, true, "OK: Vesk Curbline 3 (USA)."},
      {"supported dump, no recipe", write("rom.n64", reorder(rom, 3)), false, 5, 5, false,
       "\"rom.n64\" is Vesk Curbline 3 (USA), a known release of the game. This version of the app cannot build it "
       "yet: it has no recipe for that release (support is planned for a later version)." +
           no_version_tail},
      {"one byte changed", write("changed.z64", one_byte_changed), true, 5, 4, false,
       "\"changed.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 0), but it is not "
       "a dump this app knows: SHA-1 " +
           changed_sha1 +
           ".\n\nIts header says Vesk Curbline 3 (USA), but the hash does not match any known dump of it: the file is "
           "modified or a bad dump." +
           runnable_tail},
      {"cut short", write("short.z64", cut_short), true, 5, 4, false,
       "\"short.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 0), but it is not a "
       "dump this app knows: SHA-1 " +
           sha1_text(padded(cut_short)) + ".\n\nIts header says Vesk Curbline 3 (USA), but the file holds " +
           std::to_string(rom.size() - 0x100) + " bytes where a dump of it holds " + std::to_string(rom.size()) +
           ": the file is cut short (an incomplete copy or download)." + runnable_tail},
      {"longer", write("long.z64", longer), true, 5, 4, false,
       "\"long.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 0), but it is not a "
       "dump this app knows: SHA-1 " +
           sha1_text(padded(longer)) + ".\n\nIts header says Vesk Curbline 3 (USA), but the file holds " +
           std::to_string(longer.size()) + " bytes where a dump of it holds " + std::to_string(rom.size()) +
           ": the file holds more than the game (a bad dump)." + runnable_tail},
      {"revision 1", write("rev1.z64", make_rom(name_field("VESK3"), "N9QE", 1)), true, 5, 4, false,
       "\"rev1.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 1), but it is not a "
       "dump this app knows: SHA-1 " +
           sha1_text(padded(make_rom(name_field("VESK3"), "N9QE", 1))) +
           ".\nIt is a release this app does not know (a modified or damaged dump, or another release)." +
           runnable_tail},
      {"another game", write("rally.z64", other_game), false, 3, 3, false,
       "\"rally.z64\" is an N64 ROM, but not Vesk Curbline 3. It is \"ROAD RALLY 64\" (game code NRRP, Europe).\nThis "
       "app plays Vesk Curbline 3 for the N64." +
           no_version_tail},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    // A fresh Catalog per case, because the runnable flag decides whether each message ends with
    // runnable_tail or no_version_tail.
    Catalog catalog(hash, c.runnable);
    const vesk::RomCheckReport report = vesk::rom::check_report(c.path, catalog.get());
    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(report.detail, c.detail);
    // Only the accepted .v64 dump sets report.version.
    EXPECT_EQ(report.version, c.version_set ? &catalog.version : nullptr);
    EXPECT_EQ(report.message, c.message);
  }

  // A build with the test cartridge's identity knows no dump of the game itself: a file whose header names the game
  // and whose size is a dump's is told that the build plays only that cartridge, not that it is modified or bad.
  Catalog test_cartridge(hash);
  // The flag changes the explanation for a same-sized modified file only; short.z64's size
  // mismatch is still reported as cut short.
  test_cartridge.test_cartridge = true;
  const std::pair<fs::path, std::string> test_cartridge_cases[] = {
      {m_dir / "changed.z64",
       "\"changed.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 0), but it is not "
       "a dump this app knows: SHA-1 " +
           changed_sha1 +
           ".\n\nIts header says Vesk Curbline 3 (USA), but this build of the app plays only the test cartridge it was "
           "built with (vesk3-test.z64), and this file is not that cartridge. A dump of the game itself needs a build "
           "of the app made for that dump." +
           runnable_tail},
      {m_dir / "short.z64",
       "\"short.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header revision 0), but it is not a "
       "dump this app knows: SHA-1 " +
           sha1_text(padded(cut_short)) + ".\n\nIts header says Vesk Curbline 3 (USA), but the file holds " +
           std::to_string(rom.size() - 0x100) + " bytes where a dump of it holds " + std::to_string(rom.size()) +
           ": the file is cut short (an incomplete copy or download)." + runnable_tail},
  };
  for (const auto& [path, message] : test_cartridge_cases)
  {
    SCOPED_TRACE(path.filename().string() + " in a test cartridge's build");
    const vesk::RomCheckReport report = vesk::rom::check_report(path, test_cartridge.get());
    EXPECT_EQ(report.result, 5);
    EXPECT_EQ(report.detail, 4);
    EXPECT_EQ(report.message, message);
  }
}

// ---- Code blob ----

TEST_F(RomFiles, CodeBlobFromEveryByteOrder)
{
  const Bytes rom = make_rom();
  const vesk::VersionInfo version = make_version(0);
  // Expected blob: the ROM bytes before main_rom, then the decompressed main image in place of the
  // table and containers, kMainRom + kMainSize bytes in all.
  Bytes expected(rom.begin(), rom.begin() + kMainRom);
  const Bytes image = main_image();
  expected.insert(expected.end(), image.begin(), image.end());

  Bytes blob;
  std::string error;
  ASSERT_TRUE(vesk::rom::unpack_code_blob(version, rom, blob, error)) << error;
  EXPECT_EQ(blob, expected);

  // Files in all three orders must give the same blob hash and dump as the in-memory .z64 image.
  const std::string expected_hash = vesk::hex64(XXH3_64bits(expected.data(), expected.size()));
  for (const auto& [name, order] : {std::pair{"rom.z64", 0}, {"rom.v64", 1}, {"rom.n64", 3}})
  {
    SCOPED_TRACE(name);
    const fs::path path = write(name, reorder(rom, order));
    std::string hash;
    ASSERT_TRUE(vesk::rom::code_blob_hash(version, path, hash, error)) << error;
    EXPECT_EQ(hash, expected_hash);

    const fs::path out = m_dir / (std::string(name) + ".blob");
    ASSERT_TRUE(vesk::rom::dump_code_blob(version, path, out, error)) << error;
    Bytes dumped;
    ASSERT_TRUE(vesk::read_file(out, dumped));
    EXPECT_EQ(dumped, expected);
  }
}

TEST_F(RomFiles, CodeBlobFileErrors)
{
  const vesk::VersionInfo version = make_version(0);
  std::string hash, error;
  const fs::path missing = m_dir / "missing.z64";
  EXPECT_FALSE(vesk::rom::code_blob_hash(version, missing, hash, error));
  EXPECT_EQ(error, "cannot read " + missing.string());

  const fs::path rom = write("rom.z64", make_rom());
  // Dumping to a folder fails with the "not a regular file" message.
  EXPECT_FALSE(vesk::rom::dump_code_blob(version, rom, m_dir, error));
  EXPECT_EQ(error, "cannot write " + m_dir.string() + " (not a regular file)");
}

// Chunk i is written at i * 0x10000 in the main image, in table order, so a later chunk overwrites
// an earlier one's overrun.
TEST(CodeBlob, ChunkPlacement)
{
  const Bytes a(0x1C000, 0xAA); // longer than one slice: chunk 1 overwrites part of its tail
  const Bytes b(0x8000, 0xBB);  // shorter than a slice: the rest stays as chunk 0 left it
  const Bytes c(0x10000, 0xCC); // runs past the blob's end: cut
  Bytes rom(kMainRom, 0x11);
  write_chunks(rom, {vesk::erz::pack(a, 1), vesk::erz::pack(b, 2), vesk::erz::pack(c, 2)});

  Bytes expected(rom.begin(), rom.begin() + kMainRom);
  // Zero-filled, so 0x1C000 to 0x20000 (covered by no chunk) is expected to stay 0.
  expected.resize(kMainRom + kMainSize, 0);
  auto fill = [&](uint32_t from, uint32_t to, uint8_t value)
  { std::fill(expected.begin() + kMainRom + from, expected.begin() + kMainRom + to, value); };
  fill(0, 0x10000, 0xAA);
  fill(0x10000, 0x18000, 0xBB);
  // Chunk 0's bytes past 0x18000 survive, because chunk 1 holds only 0x8000 bytes.
  fill(0x18000, 0x1C000, 0xAA);
  // Chunk c starts at 0x20000 and is cut at kMainSize, keeping only 0x4000 of its 0x10000 bytes.
  fill(0x20000, kMainSize, 0xCC);

  Bytes blob;
  std::string error;
  ASSERT_TRUE(vesk::rom::unpack_code_blob(make_version(0), rom, blob, error)) << error;
  EXPECT_EQ(blob, expected);

  // A short last chunk leaves the rest of the blob zero.
  Bytes short_rom(kMainRom, 0x11);
  write_chunks(short_rom, {vesk::erz::pack(Bytes(0x10000, 1), 2), vesk::erz::pack(Bytes(0x100, 2), 1)});
  ASSERT_TRUE(vesk::rom::unpack_code_blob(make_version(0), short_rom, blob, error)) << error;
  ASSERT_EQ(blob.size(), kMainRom + kMainSize);
  // Chunk 1 covers 0x10000 to 0x100FF; the next byte onward must be zero.
  EXPECT_EQ(blob[kMainRom + 0x100FF], 2);
  EXPECT_TRUE(std::all_of(blob.begin() + kMainRom + 0x10100, blob.end(), [](uint8_t v) { return v == 0; }));
}

TEST(CodeBlob, SixtyFourChunksAreAccepted)
{
  // Chunks past the blob's end write nothing.
  Bytes rom(kMainRom, 0);
  // 64 is the largest count accepted (65 fails in TableErrors); chunks 3 to 63 start at 0x30000 or
  // later, past the 0x24000-byte image.
  write_chunks(rom, std::vector<Bytes>(64, vesk::erz::pack(Bytes(16, 7), 2)));
  Bytes blob;
  std::string error;
  EXPECT_TRUE(vesk::rom::unpack_code_blob(make_version(0), rom, blob, error)) << error;
}

TEST(CodeBlob, TableErrors)
{
  const Bytes chunk = vesk::erz::pack(Bytes(32, 5), 2);
  // Writes the count and then only those offsets whose 4-byte entry ends at or before size, so
  // short images get a partial table.
  auto with_table = [&](uint32_t count, std::vector<uint32_t> offsets, size_t size)
  {
    Bytes rom(size, 0);
    vesk::rom::write_be32(rom.data(), kTable, count);
    for (size_t i = 0; i < offsets.size() && kTable + 8 + 4 * i <= size; ++i)
      vesk::rom::write_be32(rom.data(), kTable + 4 + 4 * i, offsets[i]);
    return rom;
  };
  // Two entries make a 12-byte table, so offset 12 is the first container right after it; the
  // second offset points at the "XYZ" bytes appended below.
  Bytes bad_second = with_table(2, {12, 12 + uint32_t(chunk.size())}, kTable + 12);
  bad_second.insert(bad_second.end(), chunk.begin(), chunk.end());
  bad_second.insert(bad_second.end(), {'X', 'Y', 'Z', 1});
  // Trailing zeros keep the damaged container inside the ROM, so the error is bad magic rather
  // than "outside the ROM".
  bad_second.resize(bad_second.size() + 40, 0);

  vesk::VersionInfo main_beyond_rom = make_version(0);
  // Moves main_rom to 0x1014, past the end of the 0x100C-byte image used by that case.
  main_beyond_rom.main_rom = kTable + 16;

  const struct
  {
    const char* label;
    vesk::VersionInfo version;
    Bytes rom;
    const char* error;
  } cases[] = {
      {"shorter than the table header", make_version(0), Bytes(kTable + 7, 0), "the ROM file is too short"},
      {"shorter than the main ROM address", main_beyond_rom, with_table(1, {8}, kTable + 8),
       "the ROM file is too short"},
      {"count 0", make_version(0), with_table(0, {}, kTable + 8),
       "the ROM's chunk table is not what this version should have (count 0)"},
      {"count 65", make_version(0), with_table(65, {}, 0x2000),
       "the ROM's chunk table is not what this version should have (count 65)"},
      // The table itself runs past the end of the image.
      {"table entries outside the ROM", make_version(0), with_table(40, {8}, kTable + 8), "the ROM file is too short"},
      // Exactly T + 8 bytes: the length check passes, the chunk lies at the end.
      {"chunk at the end", make_version(0), with_table(1, {8}, kTable + 8), "chunk 0 lies outside the ROM"},
      {"chunk past the end", make_version(0), with_table(1, {0xFFFFFFF0}, kTable + 8), "chunk 0 lies outside the ROM"},
      {"damaged second chunk", make_version(0), bad_second, "chunk 1: bad magic"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    Bytes blob;
    std::string error;
    // Each case fails with that exact message.
    EXPECT_FALSE(vesk::rom::unpack_code_blob(c.version, c.rom, blob, error));
    EXPECT_EQ(error, c.error);
  }
}

} // namespace

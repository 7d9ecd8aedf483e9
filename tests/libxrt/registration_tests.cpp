// Game registration, storing and checking the user's ROM, game arguments and version texts.
#include "tests/support/boot_test_support.h"
#include "tests/support/file_size_limit.h"
#include "xrt/games.h"
#include "xrt/pi.h"
#include "xrt/start.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A small big-endian image with the header name at 0x20.
Bytes make_image(const char* name = "VESK3")
{
  // Bytes start as i * 11 + 1 truncated to 8 bits, so a byte swap or word reversal changes the
  // content; the 0x100-byte size is a multiple of 4.
  Bytes rom(0x100);
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<std::uint8_t>(i * 11 + 1);
  // The first word is the big-endian header magic.
  const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
  std::copy(std::begin(magic), std::end(magic), rom.begin());
  // The 20 bytes at 0x20 are filled with spaces and the name is written over their start, so
  // "OTHER GAME" gives a header name unlike the default one.
  std::fill(rom.begin() + 0x20, rom.begin() + 0x34, ' ');
  std::copy(name, name + std::strlen(name), rom.begin() + 0x20);
  return rom;
}

std::uint64_t hash(const Bytes& bytes)
{
  // The 64-bit XXH3 digest of the whole image is what the fixture registers as the game's expected
  // hash.
  return XXH3_64bits(bytes.data(), bytes.size());
}

// k: 1 swaps bytes in halfwords (.v64), 3 reverses words (.n64).
Bytes reorder(Bytes bytes, int k)
{
  Bytes out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i ^ static_cast<std::size_t>(k)] = bytes[i];
  return out;
}

void write(const fs::path& path, const Bytes& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What parse_game_arguments prints on standard error for these arguments.
std::string game_arguments_errors(std::vector<std::string> args)
{
  // The pointers refer into args, which stays alive until parse_game_arguments returns.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  ::testing::internal::CaptureStderr();
  xrt::parse_game_arguments(static_cast<int>(argv.size()), argv.data());
  return ::testing::internal::GetCapturedStderr();
}

class Registration : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Each test gets its own folder, so stored ROMs and configuration never carry over between
    // tests.
    m_folder = boot_test::temp_folder("reg");
    xrt::set_config_path(m_folder / "base");
    fs::create_directories(m_folder / "base");
    // m_image is built by its member initializer when the fixture is constructed, before SetUp, so
    // its hash is ready here.
    xrt::register_game(boot_test::registration("vesk3.n64.us", hash(m_image)));
  }

  fs::path m_folder;
  Bytes m_image = make_image();
};

TEST_F(Registration, SelectRomResults)
{
  Bytes changed = m_image;
  changed[0x80] ^= 1;
  Bytes other = make_image("OTHER GAME");
  struct Case
  {
    const char* name;
    Bytes file;
    const char* game_id;
    int code;
  };
  // Return codes as the cases give them: an empty or missing file 1, three bytes or 64 bytes of
  // 0x42 give 2, a different header name 3, the right name with one changed byte 5, an
  // unregistered id 6.
  const Case cases[] = {
      {"empty", {}, "vesk3.n64.us", 1},
      {"three bytes", {0x80, 0x37, 0x12}, "vesk3.n64.us", 2},
      {"not a rom", Bytes(64, 0x42), "vesk3.n64.us", 2},
      {"changed byte", changed, "vesk3.n64.us", 5},
      {"other game", other, "vesk3.n64.us", 3},
      {"unregistered id", m_image, "nobody", 6},
  };
  for (const Case& c : cases)
  {
    const fs::path file = m_folder / "offered";
    write(file, c.file);
    EXPECT_EQ(xrt::select_rom(file, c.game_id), c.code) << c.name;
    // No rejected file is ever stored.
    EXPECT_FALSE(fs::exists(xrt::stored_rom_path("vesk3.n64.us"))) << c.name;
  }
  EXPECT_EQ(xrt::select_rom(m_folder / "missing", "vesk3.n64.us"), 1);
}

TEST_F(Registration, EveryByteOrderStoresTheBigEndianImage)
{
  for (int order : {0, 1, 3})
  {
    // The stored copy is removed first, so each order is stored afresh rather than matched against
    // the previous copy.
    fs::remove(xrt::stored_rom_path("vesk3.n64.us"));
    const fs::path file = m_folder / ("dump" + std::to_string(order));
    write(file, reorder(m_image, order));
    ASSERT_EQ(xrt::select_rom(file, "vesk3.n64.us"), 0) << order;
    EXPECT_EQ(read(xrt::stored_rom_path("vesk3.n64.us")), m_image) << order;
    // The temporary file used while storing is gone once select_rom returns.
    EXPECT_FALSE(fs::exists(m_folder / "base" / "vesk3.n64.us.z64.tmp"));
  }
  // Stored, but valid only once the stored copies are checked.
  EXPECT_FALSE(xrt::is_rom_valid("vesk3.n64.us"));
  xrt::verify_stored_roms();
  EXPECT_TRUE(xrt::is_rom_valid("vesk3.n64.us"));
  // load_stored_rom puts the stored image in the ROM store that get_rom reads.
  ASSERT_TRUE(xrt::load_stored_rom("vesk3.n64.us"));
  EXPECT_EQ(Bytes(xrt::get_rom().begin(), xrt::get_rom().end()), m_image);
}

TEST_F(Registration, FailedStoreKeepsTheEarlierCopy)
{
  const fs::path file = m_folder / "dump";
  write(file, m_image);
  Bytes earlier = m_image;
  // The earlier copy is the first 0x80 bytes, so it can be told from a fresh store.
  earlier.resize(0x80);
  write(xrt::stored_rom_path("vesk3.n64.us"), earlier);
  // The temporary file cannot be written: the disk is full.
  {
    // The limit holds only inside this block; the failed write of the temporary file leaves the
    // stored copy untouched.
    const vesk::test::FileSizeLimit full(0);
    EXPECT_EQ(xrt::select_rom(file, "vesk3.n64.us"), static_cast<int>(xrt::SelectRomResult::WriteFailed));
  }
  EXPECT_EQ(read(xrt::stored_rom_path("vesk3.n64.us")), earlier);
}

// A launch with --rom naming the ROM that is already stored: the copy is compared, not rewritten, and the
// checks and the load that follow in the launch read and hash nothing again.
TEST_F(Registration, IdenticalRomLeavesTheStoredCopyAndIsReadOnce)
{
  const fs::path stored = xrt::stored_rom_path("vesk3.n64.us");
  write(stored, m_image);
  // The copy's time is moved an hour back so any rewrite would show as a new time; the inode check
  // below also catches replacement by a new file.
  const auto old_time = fs::last_write_time(stored) - std::chrono::hours(1);
  fs::last_write_time(stored, old_time);
  struct stat before = {};
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  const fs::path offered = m_folder / "dump.z64";
  write(offered, m_image);

  // rom_file_counts tallies whole-file reads and hashes, so the difference measures the launch
  // from select_rom to load_stored_rom.
  const xrt::RomFileCounts start = xrt::rom_file_counts();
  ASSERT_EQ(xrt::select_rom(offered, "vesk3.n64.us"), 0);
  xrt::verify_stored_roms();
  xrt::verify_stored_roms();
  ASSERT_TRUE(xrt::load_stored_rom("vesk3.n64.us"));
  const xrt::RomFileCounts end = xrt::rom_file_counts();
  EXPECT_EQ(end.reads - start.reads, 2u); // the offered file, and the stored copy to compare
  EXPECT_EQ(end.hashes - start.hashes, 1u);
  EXPECT_EQ(Bytes(xrt::get_rom().begin(), xrt::get_rom().end()), m_image);

  struct stat after = {};
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::last_write_time(stored), old_time);
  EXPECT_FALSE(fs::exists(m_folder / "base" / "vesk3.n64.us.z64.tmp"));

  // A copy that changed after its check is read and checked again: a wrong one is deleted.
  Bytes changed = m_image;
  changed[0x90] ^= 1;
  write(stored, changed);
  // The new time, an hour ahead of the original, marks the copy as changed since its check; the
  // flipped byte at 0x90 makes it wrong.
  fs::last_write_time(stored, old_time + std::chrono::hours(2));
  EXPECT_EQ(xrt::verify_stored_roms(), std::vector<fs::path>{stored}) << "the deleted copy is named";
  EXPECT_FALSE(fs::exists(stored));
  // Exactly one more read: the changed copy.
  EXPECT_EQ(xrt::rom_file_counts().reads - end.reads, 1u);
}

// A stored copy of the same size that differs in its first or last byte is no copy of the offered ROM.
TEST_F(Registration, AStoredCopyThatDiffersIsReplaced)
{
  const fs::path stored = xrt::stored_rom_path("vesk3.n64.us");
  const fs::path offered = m_folder / "dump.z64";
  write(offered, m_image);
  int hours = 0;
  // The first and the last byte: a comparison that skipped either end would take the stored copy
  // as identical.
  for (size_t position : {size_t(0), m_image.size() - 1})
  {
    Bytes different = m_image;
    different[position] ^= 0x40;
    write(stored, different);
    // Each round moves the time further back, one hour then two, so the two rounds leave different
    // write times.
    fs::last_write_time(stored, fs::last_write_time(stored) - std::chrono::hours(++hours));
    ASSERT_EQ(xrt::select_rom(offered, "vesk3.n64.us"), 0) << position;
    EXPECT_EQ(read(stored), m_image) << position;
  }
}

TEST_F(Registration, StoredCopiesAreDeletedOnlyWhenReadWholeAndWrong)
{
  // missing.game has no file, wrong.game gets the image, whose hash is not its registered 2, and
  // unreadable.game's path is a directory that cannot be read as a file.
  xrt::register_game(boot_test::registration("missing.game", 1));
  xrt::register_game(boot_test::registration("wrong.game", 2));
  xrt::register_game(boot_test::registration("unreadable.game", 3));
  write(xrt::stored_rom_path("wrong.game"), m_image);
  fs::create_directories(xrt::stored_rom_path("unreadable.game"));
  write(xrt::stored_rom_path("vesk3.n64.us"), m_image);

  ::testing::internal::CaptureStderr();
  const std::vector<fs::path> removed = xrt::verify_stored_roms();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(removed, std::vector<fs::path>{xrt::stored_rom_path("wrong.game")});
  EXPECT_TRUE(xrt::is_rom_valid("vesk3.n64.us"));
  for (const char* id : {"missing.game", "wrong.game", "unreadable.game"})
    EXPECT_FALSE(xrt::is_rom_valid(id)) << id;
  EXPECT_FALSE(fs::exists(xrt::stored_rom_path("wrong.game")));
  // A copy that could not be read stays on disk; only the copy read whole and found wrong is
  // deleted.
  EXPECT_TRUE(fs::exists(xrt::stored_rom_path("unreadable.game")));
  EXPECT_NE(err.find("cannot read the stored ROM"), std::string::npos);
  EXPECT_FALSE(xrt::load_stored_rom("missing.game"));
  EXPECT_FALSE(xrt::load_stored_rom("not.registered"));
}

TEST_F(Registration, SecondRegistrationOfAnIdIsIgnored)
{
  xrt::GameRegistration again = boot_test::registration("vesk3.n64.us", 99);
  again.display_name = "Another";
  // The second call still returns true, but the table keeps the first entry's display name.
  EXPECT_TRUE(xrt::register_game(again));
  // The table is read under its own mutex.
  std::lock_guard lock(xrt::game_table().mutex);
  EXPECT_EQ(xrt::game_table().games.at("vesk3.n64.us").display_name, "Vesk Curbline 3 (USA)");
}

TEST(RegistrationDeath, EmptyDisplayNameIsFatal)
{
  xrt::GameRegistration game = boot_test::registration("x", 1);
  game.display_name.clear();
  EXPECT_EXIT(xrt::register_game(game), ::testing::ExitedWithCode(1), "Game display name was not set.");
}

TEST_F(Registration, GameArguments)
{
  // The game is registered without a mod game id: listed with an empty name, never chosen by --game.
  const std::string listed = "\"\" (Vesk Curbline 3 (USA)) (No ROM)\n";
  struct Case
  {
    std::vector<std::string> args;
    std::string first_line;
    bool list;
  };
  // list says whether the game listing follows the first line; cases without it must print nothing
  // else, and --other prints nothing at all.
  const Case cases[] = {
      {{"vesk3", "--game", "vesk3"}, "Game \"vesk3\" is not available. Possible options are:\n", true},
      {{"vesk3", "--game-mode"},
       "No argument was specified for the game mode. The game must be specified first to show the options.\n",
       false},
      {{"vesk3", "--game"}, "No argument was specified for the game. Possible options are:\n", true},
      {{"vesk3", "--other"}, "", false},
  };
  for (const Case& c : cases)
  {
    const std::string err = game_arguments_errors(c.args);
    // Only the start of the output is compared exactly; the listing is searched for anywhere after
    // it.
    EXPECT_EQ(err.substr(0, c.first_line.size()), c.first_line);
    EXPECT_EQ(err.find(listed) != std::string::npos, c.list) << err;
    if (!c.list)
    {
      EXPECT_EQ(err, c.first_line);
    }
  }
}

TEST_F(Registration, GameModesComeFromOpenedMods)
{
  // A game registered with a mod game id, its ROM stored, and two game-mode mods for it.
  xrt::GameRegistration modded = boot_test::registration("modded.game", hash(m_image));
  modded.mod_game_id = "modded";
  ASSERT_TRUE(xrt::register_game(modded));
  const fs::path rom = m_folder / "rom.z64";
  write(rom, m_image);
  // Storing and verifying the ROM first makes the game's ROM valid before its mods are opened.
  ASSERT_EQ(xrt::select_rom(rom, "modded.game"), 0);
  xrt::verify_stored_roms();
  // gm_off sets enabled_by_default to false, so it is listed as Disabled and refused when named.
  for (const auto& [id, extra] : {std::pair{"gm_on", ""}, std::pair{"gm_off", R"("enabled_by_default":false,)"}})
  {
    fs::create_directories(m_folder / "base" / "mods" / id);
    // Both manifests declare game_id modded and custom_gamemode true.
    std::ofstream(m_folder / "base" / "mods" / id / "mod.json")
        << "{" << extra << R"("game_id":"modded","id":")" << id << R"(","display_name":"Mode )" << id
        << R"(","version":"1.0.0","authors":[],"minimum_xrt_version":"0.1.0","custom_gamemode":true})";
  }
  ASSERT_TRUE(xrt::init_mod_config());
  ::testing::internal::CaptureStdout();
  // Its standard output is captured and discarded.
  xrt::open_mods();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_directory(m_folder / "base" / "mod_config"));

  const std::string list = "\"gm_on\" (Mode gm_on)\n\"gm_off\" (Mode gm_off) (Disabled)\n";
  struct Case
  {
    std::vector<std::string> args;
    std::string err;
  };
  // Naming a disabled mode prints two messages: that it is disabled, then that it is not
  // available, with the full list.
  const Case cases[] = {
      {{"vesk3", "--game", "modded", "--game-mode"},
       "No argument was specified for the game mode. Possible options are:\n" + list},
      {{"vesk3", "--game", "modded", "--game-mode", "gm_off"},
       "Game mode \"gm_off\" is disabled. Please enable it on the mods menu first.\n"
       "Game mode \"gm_off\" is not available. Possible options are:\n" +
           list},
      {{"vesk3", "--game", "modded", "--game-mode", "none"},
       "Game mode \"none\" is not available. Possible options are:\n" + list},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(game_arguments_errors(c.args), c.err);
  }
}

TEST(VersionText, Parse)
{
  struct Case
  {
    const char* text;
    bool ok;
    int major{}, minor{}, patch{};
    const char* suffix{};
  };
  // 65535 is accepted and 70000 rejected as a component; a suffix keeps its leading - or +, while
  // a trailing x, a missing or empty component, or a letter fails.
  const Case cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"0.2.0-beta", true, 0, 2, 0, "-beta"},
      {"65535.0.7+build.5", true, 65535, 0, 7, "+build.5"},
      {"1.2", false},
      {"1..3", false},
      {"1.2.3x", false},
      {"70000.0.0", false},
      {"", false},
      {"1.2.", false},
      {"a.2.3", false},
  };
  for (const Case& c : cases)
  {
    // The version starts with 9, 9, 9 and suffix keep, so a failed parse can be shown to leave it
    // untouched.
    xrt::Version version{9, 9, 9, "keep"};
    EXPECT_EQ(xrt::Version::from_string(c.text, version), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(version.major, c.major) << c.text;
      EXPECT_EQ(version.minor, c.minor) << c.text;
      EXPECT_EQ(version.patch, c.patch) << c.text;
      EXPECT_EQ(version.suffix, c.suffix) << c.text;
    }
    else
    {
      EXPECT_EQ(version.major, 9) << c.text;
      EXPECT_EQ(version.suffix, "keep") << c.text;
    }
  }
}

} // namespace

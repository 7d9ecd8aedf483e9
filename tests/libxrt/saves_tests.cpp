// Save memory: sizes, the debounced write with its backup, failed writes, and a writer killed at any
// moment never leaving a damaged save.
#include "tests/support/boot_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/wait.h"
#include "xrt/saves.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSramSize = 0x8000;
// The killed writer uses Flash, the largest save, so a write takes longest.
constexpr std::uint32_t kFlashSize = 0x20000;

Bytes read(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const Bytes& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Registers and starts a game with save memory (SRAM by default) whose saves go below folder; the saving
// thread runs.
void start_sram_game(const fs::path& folder, std::uint32_t type = 3)
{
  xrt::set_config_path(folder);
  xrt::register_game(boot_test::registration("save.game", 1, type));
  xrt::start_game("save.game", "");
  xrt::set_save_type(type);
  xrt::init_saving(boot_test::rdram());
}

bool uniform(const Bytes& bytes)
{
  return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
}

TEST(SaveSizes, ByType)
{
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0},       {1, 0x200},   {2, 0x800}, {3, 0x8000},
                                                           {4, 0x20000}, {5, 0x20000}, {7, 0}};
  for (const auto& [type, size] : cases)
    EXPECT_EQ(xrt::save_size(type), size) << type;
  EXPECT_TRUE(xrt::save_type_allows_sram(3));
  EXPECT_TRUE(xrt::save_type_allows_sram(5));
  EXPECT_FALSE(xrt::save_type_allows_sram(4));
}

TEST(SaveFile, BurstGivesOneWriteWithTheOldFileAsBackup)
{
  const fs::path folder = boot_test::temp_folder("save");
  const fs::path file = folder / "saves" / "save.game.bin";
  fs::create_directories(file.parent_path());
  write(file, Bytes(kSramSize, 0x11));
  start_sram_game(folder);
  EXPECT_EQ(xrt::save_buffer_byte(100), 0x11);

  const auto burst_start = std::chrono::steady_clock::now();
  for (std::uint8_t value = 0x20; value < 0x60; ++value)
    xrt::save_clear(0, kSramSize, value);
  const auto burst_time = std::chrono::steady_clock::now() - burst_start;
  ASSERT_TRUE(vesk::test::eventually(xrt::saving_idle));
  EXPECT_EQ(read(file), Bytes(kSramSize, 0x5F));
  const Bytes backup = read(fs::path(file.string() + ".bak"));
  EXPECT_FALSE(fs::exists(file.string() + ".temp"));
  // The saving thread waits 10 ms for the next change. A burst shorter than that is one write, so the backup is the
  // file from before it; on a machine that stalls the loop longer, a step may be written, but always a whole one.
  if (burst_time < std::chrono::milliseconds(10))
  {
    EXPECT_EQ(backup, Bytes(kSramSize, 0x11));
  }
  else
  {
    ASSERT_EQ(backup.size(), std::size_t{kSramSize});
    EXPECT_TRUE(backup == Bytes(kSramSize, backup[0]) &&
                (backup[0] == 0x11 || (backup[0] >= 0x20 && backup[0] < 0x5F)));
  }
}

// A signalled change that leaves the bytes as the file holds them writes nothing: the game writing the same bytes
// again, or the queued signals of changes that an earlier write already took.
TEST(SaveFile, BytesTheFileAlreadyHoldsAreNotWrittenAgain)
{
  const fs::path folder = boot_test::temp_folder("save");
  const fs::path file = folder / "saves" / "save.game.bin";
  fs::create_directories(file.parent_path());
  write(file, Bytes(kSramSize, 0x11));
  start_sram_game(folder);
  const fs::path backup = file.string() + ".bak";

  xrt::save_clear(0, kSramSize, 0x11);
  ASSERT_TRUE(vesk::test::eventually(xrt::saving_idle));
  EXPECT_FALSE(fs::exists(backup)) << "the same bytes were written again";

  xrt::save_clear(0, 16, 0x33);
  ASSERT_TRUE(vesk::test::eventually(xrt::saving_idle));
  Bytes expected(kSramSize, 0x11);
  std::fill_n(expected.begin(), 16, 0x33);
  EXPECT_EQ(read(file), expected);
  EXPECT_EQ(read(backup), Bytes(kSramSize, 0x11));
}

TEST(SaveFile, ShortFileFillsItsLengthAndMissingFileReadsAsZeros)
{
  const fs::path folder = boot_test::temp_folder("save");
  const fs::path file = folder / "saves" / "save.game.bin";
  fs::create_directories(file.parent_path());
  write(file, Bytes(10, 0x77));
  start_sram_game(folder);
  EXPECT_EQ(xrt::save_buffer_size(), kSramSize);
  EXPECT_EQ(xrt::save_buffer_byte(9), 0x77);
  EXPECT_EQ(xrt::save_buffer_byte(10), 0);
  fs::remove(file);
  xrt::read_save_file();
  EXPECT_EQ(xrt::save_buffer_byte(9), 0);
}

TEST(SaveFile, FailedWriteKeepsTheOldFileAndSaysSo)
{
  const fs::path folder = boot_test::temp_folder("save");
  const fs::path file = folder / "saves" / "save.game.bin";
  fs::create_directories(file.parent_path());
  write(file, Bytes(kSramSize, 0x33));
  xrt::set_config_path(folder);
  xrt::register_game(boot_test::registration("save.game", 1, 3));
  xrt::start_game("save.game", "");
  xrt::set_save_file_path("", "save.game");
  // The temporary file cannot be written: the disk is full.
  xrt::save_write_bytes(reinterpret_cast<const std::uint8_t*>("x"), 0, 1);
  ::testing::internal::CaptureStderr();
  {
    const vesk::test::FileSizeLimit full(1024); // room for the captured output, not for the save
    EXPECT_FALSE(xrt::write_save_file());
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to write to the save file."), std::string::npos);
  EXPECT_EQ(read(file), Bytes(kSramSize, 0x33));
}

// The writer run in a child process: fills the whole save with a new byte value again and again.
TEST(SaveKill, DISABLED_Writer)
{
  const char* folder = std::getenv("VESK_SAVE_KILL_DIR");
  ASSERT_NE(folder, nullptr);
  start_sram_game(folder, 4);
  for (std::uint32_t value = xrt::save_buffer_byte(0) + 1;; ++value)
  {
    xrt::save_clear(0, kFlashSize, static_cast<std::uint8_t>(value));
    // Every fourth pause is longer than the saving thread's wait, so the file is written often.
    std::this_thread::sleep_for(std::chrono::microseconds(value % 4 == 0 ? 12000 : 1000));
  }
}

TEST(SaveKill, KilledWriterNeverLeavesADamagedSave)
{
  const fs::path folder = boot_test::temp_folder("kill");
  const fs::path file = folder / "saves" / "save.game.bin";
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SaveKill.DISABLED_Writer";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  std::string dir = "VESK_SAVE_KILL_DIR=" + folder.string();
  std::vector<char*> env = {dir.data()};
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  env.push_back(nullptr);

  const auto spawn = [&]
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  const auto stop = [](pid_t pid)
  {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  };

  // The first writer makes the file; each later one is killed at a random moment after its first write
  // has landed (the file holds a new value), so every kill falls while the writer runs.
  const pid_t first = spawn();
  ASSERT_TRUE(vesk::test::eventually([&] { return fs::exists(file); }));
  ASSERT_TRUE(stop(first));

  std::mt19937 rng(7);
  Bytes previous = read(file);
  for (int round = 0; round < 40; ++round)
  {
    const pid_t pid = spawn();
    const bool wrote = vesk::test::eventually([&] { return read(file) != previous; });
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ASSERT_TRUE(stop(pid)) << "the writer ended by itself in round " << round;
    ASSERT_TRUE(wrote) << "the writer wrote nothing in round " << round;
    const Bytes save = read(file);
    ASSERT_EQ(save.size(), kFlashSize) << "round " << round;
    ASSERT_TRUE(uniform(save)) << "round " << round;
    previous = save;
  }
}

} // namespace

// vesk3.exe run as a user starts it, each run a process of its own with its output, exit code and files: the ROM
// check and the code blob on the test cartridge and on bad dumps, the options' refusals, the settings files in a
// folder with a non-ASCII name, and the first-run window on its first page closed through the window manager.
#include "common/platform.h"
#include "common/process.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;
namespace platform = vesk::platform;
using vesk::test::NonAsciiFolder;
using vesk::test::read_file;

constexpr wchar_t kFirstRunTitle[] = L"Vesk Curbline 3 (N64 xrt)";
constexpr int kClosedFirstRunWindow = 10;

struct ProgramRun
{
  int code = 0;
  std::string out;
  std::string err;
};

fs::path build_folder()
{
  return platform::executable_folder(nullptr).parent_path();
}

std::string utf8(const fs::path& path)
{
  return platform::path_to_utf8(path);
}

// A text file the program wrote, its Windows line ends (text mode) read as line feeds.
std::string read_text(const fs::path& path)
{
  std::string text = read_file(path);
  std::string::size_type at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos)
    text.erase(at, 1);
  return text;
}

std::string hex64(std::uint64_t value)
{
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, value);
  return text;
}

// The test cartridge in another dump byte order: pairs swapped (.v64) or words reversed (.n64).
std::string reordered(std::string rom, std::size_t unit)
{
  for (std::size_t i = 0; i + unit <= rom.size(); i += unit)
    std::reverse(rom.begin() + static_cast<std::ptrdiff_t>(i), rom.begin() + static_cast<std::ptrdiff_t>(i + unit));
  return rom;
}

// The header's name (0x20, 20 bytes) and game code (0x3B, 4 bytes) of another game.
std::string other_game(std::string rom)
{
  rom.replace(0x20, 20, "OTHER GAME          ");
  rom.replace(0x3B, 4, "NXXE");
  return rom;
}

class Vesk3Program : public ::testing::Test
{
protected:
  // Starts the program with the arguments, its settings in the test's folder; a set cancel ends it.
  std::future<ProgramRun> start(std::vector<std::string> args, const std::atomic<bool>& cancel) const
  {
    args.insert(args.begin(), {utf8(build_folder() / VESK_PROGRAM), "--config", utf8(settings())});
    return std::async(std::launch::async,
                      [this, args, &cancel]
                      {
                        vesk::ProcessOptions options;
                        options.stdout_path = out_path();
                        options.stderr_path = folder() / "stderr.txt";
                        options.null_stdin = true;
                        options.own_group = true;
                        options.cancel = &cancel;
                        ProgramRun result;
                        result.code = vesk::run_process(args, options);
                        result.out = read_text(out_path());
                        result.err = read_text(folder() / "stderr.txt");
                        return result;
                      });
  }

  // A run that ends by itself. One that waits instead (a page that nobody answers) is ended after a bound far
  // above what a loaded machine needs, and the test's later runs are not started.
  ProgramRun run(std::vector<std::string> args)
  {
    if (m_stuck)
      return {vesk::kProcessCancelled, "", "not started: an earlier run did not end"};
    std::atomic<bool> cancel{false};
    std::future<ProgramRun> running = start(std::move(args), cancel);
    if (running.wait_for(std::chrono::seconds(60)) == std::future_status::timeout)
    {
      cancel = true;
      m_stuck = true;
    }
    return running.get();
  }

  fs::path settings() const { return folder() / "settings"; }
  fs::path out_path() const { return folder() / "stdout.txt"; }
  // The test's folder as a user names it: a drive and a path in any script.
  fs::path folder() const { return fs::absolute(m_folder.path()); }

  // A ROM file in the test's folder.
  fs::path rom(const std::string& name, const std::string& bytes) const
  {
    const fs::path path = folder() / name;
    vesk::test::write_file(path, bytes);
    return path;
  }

  static std::string cartridge() { return read_file(build_folder() / "testcart" / "vesk3-test.z64"); }

  NonAsciiFolder m_folder;
  bool m_stuck = false;
};

TEST_F(Vesk3Program, CheckRomNamesTheCartridgeAndRefusesBadDumps)
{
  const std::string cart = cartridge();
  ASSERT_EQ(cart.size(), 16u << 20);
  std::string damaged = cart;
  damaged[0x100000] = static_cast<char>(damaged[0x100000] ^ 0x5A);
  struct Case
  {
    std::string name;
    std::string bytes;
    int code;
    std::string result;
  };
  const Case cases[] = {
      {"vesk3.z64", cart, 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"vesk3.v64", reordered(cart, 2), 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"vesk3.n64", reordered(cart, 4), 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"damaged.z64", damaged, 3, ": 5\n\"damaged.z64\" looks like Vesk Curbline 3 (\""},
      {"other game.z64", other_game(cart), 3, ": 3\n\"other game.z64\" is an N64 ROM, but not Vesk Curbline 3."},
      {"notes.txt", "not a cartridge\n", 3, ": 2\n\"notes.txt\" is not an N64 ROM."},
      {"missing.z64", "", 3, ": 1\nThe file \"missing.z64\" could not be read."},
  };
  for (const Case& c : cases)
  {
    const fs::path path = c.name == "missing.z64" ? folder() / c.name : rom(c.name, c.bytes);
    const ProgramRun r = run({"--check-rom", utf8(path)});
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find("[vesk] check-rom " + utf8(path) + c.result), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST_F(Vesk3Program, TheCodeBlobIsHashedAndWrittenFromEveryByteOrder)
{
  const std::string cart = cartridge();
  const std::pair<const char*, std::string> dumps[] = {
      {"vesk3.z64", cart}, {"vesk3.v64", reordered(cart, 2)}, {"vesk3.n64", reordered(cart, 4)}};
  for (const auto& [name, bytes] : dumps)
  {
    const fs::path dump = folder() / (std::string(name) + ".blob");
    const ProgramRun r = run({"--blob-hash", utf8(rom(name, bytes)), "--dump-blob", utf8(dump)});
    EXPECT_EQ(r.code, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string(VESK_CODE_BLOB_XXH3) + " vesk3 us\n"), std::string::npos) << name << r.out;
    const std::string blob = read_file(dump);
    EXPECT_EQ(hex64(XXH3_64bits(blob.data(), blob.size())), VESK_CODE_BLOB_XXH3) << name;
  }

  ProgramRun r = run({"--blob-hash", utf8(rom("other.z64", other_game(cart)))});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("[vesk] --blob-hash: \"other.z64\" is an N64 ROM, but not", 0), 0u) << r.err;
  r = run({"--blob-hash", utf8(folder() / "vesk3.z64"), "--dump-blob", utf8(folder() / "no" / "such" / "x")});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("[vesk] cannot write "), std::string::npos) << r.err;
}

TEST_F(Vesk3Program, OptionsAnswerWithTheirCodesAndMessages)
{
  struct Case
  {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--features"}, 0, "frontend=0\nmenu=1\nride_step=unsupported\n", ""},
      {{"--no-such-option"}, 2, "", "unknown argument --no-such-option\n"},
      {{"--seconds"}, 2, "", "bad --seconds (no value follows it)\n"},
      {{"--config", ""}, 2, "", "bad --config \"\" (an empty path names no folder)\n"},
      {{"--volume", "101"}, 2, "", "bad --volume 101 (0..100)\n"},
      {{"--audio-fifo", "5x"}, 2, "", "bad --audio-fifo 5x (-1..2147483647)\n"},
      {{"--tv", "secam"}, 2, "", "bad --tv secam (pal|ntsc|mpal)\n"},
      {{"--api", "opengl"}, 2, "", "bad --api opengl (auto|d3d12|vulkan|metal)\n"},
      {{"--ride-step", "1/60"}, 2, "", "[vesk] ride: --ride-step supports only 1/30\n"},
      {{"--msaa", "3"}, 2, "", "bad --msaa 3 ("},
      {{"--version", "jp"}, 2, "", "[vesk] --version jp: not a version this build runs. Runnable:"},
  };
  for (const Case& c : cases)
  {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << "\n" << r.err;
    if (c.code == 2)
    {
      EXPECT_FALSE(fs::exists(settings())) << c.args[0] << ": a refused option made the settings folder";
    }
  }
}

// general.cfg and graphics.cfg made with their defaults, an option kept, the user's edit read, and a graphics.cfg
// that cannot be read left as it is. Each run ends at a draw state to prepare that names none, after the settings
// files and the start line (a ROM check and a refused option write nothing).
TEST_F(Vesk3Program, SettingsFilesInAFolderNamedInAnyScript)
{
  ProgramRun r = run({"--prepare-draw-state", "none", "--msaa", "2", "--volume", "30"});
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("config=" + utf8(settings()) + " gfx: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" msaa=2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" volume=30% "), std::string::npos) << r.out;
  EXPECT_NE(read_text(settings() / "general.cfg").find("\nvolume = 100\n"), std::string::npos);
  const std::string graphics = read_text(settings() / "graphics.cfg");
  EXPECT_NE(graphics.find("\nmsaa=2\n"), std::string::npos) << graphics;

  vesk::test::write_file(settings() / "general.cfg", "volume = 40\n");
  r = run({"--prepare-draw-state", "none"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find(" msaa=2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" volume=40% "), std::string::npos) << r.out;
  EXPECT_EQ(read_text(settings() / "graphics.cfg"), graphics);

  fs::remove(settings() / "graphics.cfg");
  fs::create_directory(settings() / "graphics.cfg");
  r = run({"--prepare-draw-state", "none", "--msaa", "8"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(utf8(settings() / "graphics.cfg") + ": cannot be read; left as it is, defaults used"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(settings() / "graphics.cfg"));
}

// The first start without a ROM opens the first-run window on its first page; the window manager's close (the
// title bar's button) ends the program with the code of a closed first-run window.
TEST_F(Vesk3Program, TheFirstRunWindowOpensOnItsFirstPageAndClosesWithItsCode)
{
  std::atomic<bool> cancel{false};
  std::future<ProgramRun> running = start({}, cancel);
  const std::string first_page = "[ui] page welcome: Choose your game\n";
  const bool shown = vesk::test::eventually([&] { return read_text(out_path()).find(first_page) != std::string::npos; },
                                            std::chrono::seconds(180));
  HWND window = nullptr;
  if (shown)
    vesk::test::eventually([&] { return (window = FindWindowW(nullptr, kFirstRunTitle)) != nullptr; });
  const bool visible = window && IsWindowVisible(window);
  if (!window || !PostMessageW(window, WM_CLOSE, 0, 0))
    cancel = true;
  const ProgramRun r = running.get();
  ASSERT_TRUE(shown) << r.out << r.err;
  ASSERT_NE(window, nullptr) << r.out << r.err;
  EXPECT_TRUE(visible);
  EXPECT_EQ(r.code, kClosedFirstRunWindow) << r.out << r.err;
  EXPECT_EQ(r.out.find("[ui] page ", r.out.find(first_page) + 1), std::string::npos) << "no other page: " << r.out;
}

} // namespace

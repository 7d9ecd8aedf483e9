// vesk3 run as a user would, built with the identity of the fixture cartridge: the ROM check and the
// code-blob tools on the fixture in every dump byte order, and a boot of a game library from the ROM
// in a window under Xvfb.
#include "common/console.h"
#include "common/regular_files.h"
#include "tests/support/control_session.h"
#include "tests/support/run_captured.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_display.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;

using vesk::test::Result;

class BootE2e : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char* build = std::getenv("VESK_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    m_boot = fs::path(build) / "tests" / "boot";
    ASSERT_TRUE(fs::exists(m_boot / "vesk3_fixture")) << m_boot;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // One folder per process: runs of the suite from other build folders may share the temporary folder.
    m_folder = fs::path(::testing::TempDir()) /
               (std::string("vesk_boot_e2e_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }

  // The fixture build's command line (under Xvfb when asked) with a fresh home and settings folder.
  std::vector<std::string> fixture(std::vector<std::string> args, bool window) const
  {
    args.insert(args.begin(), {(m_boot / "vesk3_fixture").string(), "--config", (m_folder / "config").string()});
    if (window)
      args.insert(args.begin(), {vesk::test::xvfb_run, "-a", "-s", vesk::test::xvfb_server_args});
    return args;
  }

  std::vector<std::string> environment(const std::string& extra_env = "") const
  {
    std::vector<std::string> env_text = {"HOME=" + (m_folder / "home").string(),
                                         "PATH=/usr/bin:/bin",
                                         "SDL_AUDIODRIVER=dummy",
                                         "VESK_UI=0",
                                         vesk::test::shader_cache_env(),
                                         vesk::test::skip_renderer_step_env()};
    if (!extra_env.empty())
      env_text.push_back(extra_env);
    return env_text;
  }

  Result run(const std::vector<std::string>& args, bool window = false, const std::string& extra_env = "")
  {
    return vesk::test::run_captured(fixture(args, window), environment(extra_env), m_folder);
  }

  // A windowed run driven through the command channel until the test quits it.
  std::unique_ptr<vesk::test::Session> start(std::vector<std::string> args, const std::string& extra_env = "") const
  {
    args.push_back("--control");
    std::vector<std::string> command = {"/usr/bin/env", "-i"};
    for (const std::vector<std::string>& part : {environment(extra_env), fixture(args, true)})
      command.insert(command.end(), part.begin(), part.end());
    return std::make_unique<vesk::test::Session>(command, m_folder / "stderr.txt");
  }

  // Quits a run of start(): its exit code and output.
  Result quit_session(vesk::test::Session& session) const
  {
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    Result result;
    result.code = session.finish();
    result.out = session.all();
    result.err = vesk::test::read_file(m_folder / "stderr.txt");
    return result;
  }

  fs::path rom(const char* name) const { return m_boot / name; }

  fs::path m_boot;
  fs::path m_folder;
};

TEST_F(BootE2e, CheckRom)
{
  struct Case
  {
    const char* file;
    int code;
    const char* result_text;
  };
  const Case cases[] = {
      {"fixture.z64", 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"fixture.v64", 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"fixture.n64", 0, ": 0 vesk3\nOK: Vesk Curbline 3 (USA).\n"},
      {"not_a_rom.bin", 3, ": 2\n\"not_a_rom.bin\" is not an N64 ROM."},
      {"other_game.z64", 3, ": 3\n\"other_game.z64\" is an N64 ROM, but not Vesk Curbline 3."},
      {"missing.z64", 3, ": 1\nThe file \"missing.z64\" could not be read."},
  };
  for (const Case& c : cases)
  {
    const Result r = run({"--check-rom", rom(c.file).string()});
    EXPECT_EQ(r.code, c.code) << c.file << "\n" << r.err;
    const std::string head = "[vesk] check-rom " + rom(c.file).string() + c.result_text;
    EXPECT_EQ(r.out.find(head), r.out.find("[vesk] check-rom ")) << r.out;
    EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
  }
  // A build with its own dump's identity, as one for the game's dump has, calls another dump of the game modified or
  // bad.
  const Result unknown = run({"--check-rom", rom("unknown_dump.z64").string()});
  EXPECT_EQ(unknown.code, 3) << unknown.err;
  EXPECT_NE(unknown.out.find("[vesk] check-rom " + rom("unknown_dump.z64").string() +
                             ": 5\n\"unknown_dump.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, "
                             "header revision 0), but it is not a dump this app knows: SHA-1 "),
            std::string::npos)
      << unknown.out;
  EXPECT_NE(unknown.out.find("\n\nIts header says Vesk Curbline 3 (USA), but the hash does not match any known dump of "
                             "it: the file is modified or a bad dump.\n\n"),
            std::string::npos)
      << unknown.out;
}

TEST_F(BootE2e, BlobHashAndDump)
{
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(vesk::read_file(rom("fixture_blob.bin"), expected));
  const std::string hash = vesk::hex64(XXH3_64bits(expected.data(), expected.size()));
  for (const char* file : {"fixture.z64", "fixture.v64", "fixture.n64"})
  {
    const fs::path dump = m_folder / (std::string(file) + ".blob");
    const Result r = run({"--blob-hash", rom(file).string(), "--dump-blob", dump.string()});
    EXPECT_EQ(r.code, 0) << file << r.err;
    EXPECT_NE(r.out.find(hash + " vesk3 us\n"), std::string::npos) << file << ": " << r.out;
    std::vector<std::uint8_t> written;
    ASSERT_TRUE(vesk::read_file(dump, written)) << file;
    EXPECT_TRUE(written == expected) << file;
  }

  Result r = run({"--blob-hash", rom("other_game.z64").string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("[vesk] --blob-hash: \"other_game.z64\" is an N64 ROM, but not", 0), 0u) << r.err;

  r = run({"--blob-hash", rom("fixture.z64").string(), "--dump-blob", (m_folder / "no" / "such" / "x").string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(
      r.err.find("[vesk] cannot write " + (m_folder / "no" / "such" / "x").string() + " (No such file or directory)"),
      std::string::npos)
      << r.err;
}

TEST_F(BootE2e, GameLibraryBootsFromTheRom)
{
  // The run goes on until the game's graphics task arrived and a status line of its second second was printed.
  Result r;
  {
    const std::unique_ptr<vesk::test::Session> session =
        start({"--rom", rom("fixture.n64").string(), "--game-lib", (m_boot / "boot_game.so").string(), "--no-ui",
               "--hidden", "--verbose"});
    session->expect("\\[ctl\\] ok ready");
    session->stats_until("gfx", 1);
    session->expect_seen("\\[vesk\\] status t=1\\..*", 120);
    r = quit_session(*session);
  }
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const char* lines[] = {
      "[vesk] version: Vesk Curbline 3 (USA) (vesk3), code class us, osTvType 1\n",
      "[vesk] window 1280x720 (default size, display scaling ",
      "[vesk] window occluded: skipping presents\n",
      "[vesk] start_game\n",
      "[vesk] osTvType = 1\n",
      "Initializing xrt heap at offset 0x01000000 with size 0x1F000000\n",
      "[vesk] entrypoint (vesk3, code class us): main sections registered at 0x80016B20; running Boot_Entry\n",
      "[vesk] Boot_PioCopy tail: completed ",
      "[vesk] ERZ m1 ",
      "[vesk] ERZ m2 ",
      "[vesk] osSetEventMesg(OS_EVENT_PI, mq=0x80310000, msg=0x1234)\n",
      "[vesk] osPiRawStartDma dir 0 rom 0x10000000 -> 0x80320000 size 0x40\n",
      "[vesk] GameEntry reached: main image in RDRAM matches a native inflate (965680 bytes, 15 chunks)\n",
      "[vesk] boot thread returned from Boot_Entry (game threads keep running)\n",
      "[vesk] status t=1.",
  };
  for (const char* line : lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // 1 table copy and 2 copies per chunk; 15 unpacks without errors; one raw DMA; the boot ran to its end.
  EXPECT_NE(r.out.find("pio=31 erz=15(err 0) raw_dma=1 (0 KiB)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("no OS_EVENT_PI queue"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\\[vesk\\] quit t=[0-9]+\\.[0-9]s presented="))) << r.out;
  const std::size_t quit = r.out.find("[vesk] quit ");
  ASSERT_NE(quit, std::string::npos);
  EXPECT_NE(r.out.find("entry=2\n", quit), std::string::npos) << r.out.substr(quit);
  EXPECT_EQ(r.out.find("gfx_tasks=0", quit), std::string::npos) << r.out.substr(quit);
  // The ROM was stored for the next start.
  EXPECT_TRUE(fs::exists(m_folder / "config" / "vesk3.n64.us.z64"));

  // The next start boots from the stored copy (quit once its last chunk is unpacked); a run in which no graphics
  // task arrived ends with 1.
  Result again;
  {
    const std::unique_ptr<vesk::test::Session> session =
        start({"--game-lib", (m_boot / "boot_game.so").string(), "--no-ui", "--hidden"}, "BOOT_GAME_NO_TASK=1");
    session->expect("\\[ctl\\] ok ready");
    session->stats_until("erz", 15);
    again = quit_session(*session);
  }
  EXPECT_EQ(again.code, 1) << again.out << again.err;
  const std::size_t quit_again = again.out.find("[vesk] quit t=");
  ASSERT_NE(quit_again, std::string::npos) << again.out;
  EXPECT_NE(again.out.find(" gfx_tasks=0 ", quit_again), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("pio=31 erz=15(err 0)", quit_again), std::string::npos) << again.out;

  // Such a run also ends at its --seconds, with the same code.
  const Result timed = run({"--game-lib", (m_boot / "boot_game.so").string(), "--no-ui", "--hidden", "--seconds", "1"},
                           true, "BOOT_GAME_NO_TASK=1");
  EXPECT_EQ(timed.code, 1) << timed.out << timed.err;
  // The hidden window's first check may come after the first screen update, so presented is not fixed.
  // A loaded machine may end it a little later than its second.
  std::smatch quit_timed;
  ASSERT_TRUE(
      std::regex_search(timed.out, quit_timed, std::regex("\\[vesk\\] quit t=([0-9]+\\.[0-9])s presented=[^\n]*")))
      << timed.out;
  EXPECT_GE(std::stod(quit_timed[1].str()), 1.0) << quit_timed[0];
  EXPECT_NE(quit_timed[0].str().find(" gfx_tasks=0 "), std::string::npos) << quit_timed[0];
}

} // namespace

// vesk3 on the test cartridge with a virtual pad: the pad layer's port 1 reaches the game's controller
// reads, and the cartridge's own record of them (its Controller Pak note, saved on START with the
// position the stick moved) lands in the pak file.
#include "tests/support/control_session.h"
#include "tests/support/run_captured.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

std::uint32_t be32(const std::string& bytes, std::size_t at)
{
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(InputEndToEnd, PressesReachTheCartridgeAndItsPakNote)
{
  const char* build_env = std::getenv("VESK_BUILD_DIR");
  ASSERT_NE(build_env, nullptr);
  const fs::path build = build_env;
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  if (!fs::exists(rom) || !fs::exists(build / "vesk3"))
    GTEST_SKIP() << "the test cartridge or vesk3 is not built";
  if (!fs::exists("/usr/bin/xvfb-run"))
    GTEST_SKIP() << "xvfb-run is missing";
  vesk::test::TempFolder folder;
  fs::create_directories(folder / "home");
  const std::vector<std::string> env = {"HOME=" + (folder / "home").string(),
                                        "PATH=/usr/bin:/bin",
                                        "SDL_AUDIODRIVER=dummy",
                                        "VESK_UI=0",
                                        vesk::test::shader_cache_env(),
                                        vesk::test::skip_renderer_step_env()};
  const std::vector<std::string> vesk3 = {(build / "vesk3").string(), "--config", (folder / "config").string(), "--rom",
                                          rom.string()};

  std::vector<std::string> command = vesk3;
  command.push_back("--build-game");
  const vesk::test::Result built = vesk::test::run_captured(command, env, folder.path());
  if (built.out.find("but it is not a dump this app knows") != std::string::npos)
    GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale";
  ASSERT_EQ(built.code, 0) << built.out << built.err;

  // A virtual pad, driven through the command channel by game frames (not seconds, which a loaded machine
  // stretches): the stick right for 60 frames, then START, which has the cartridge save its note.
  command = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x720x24", "/usr/bin/env"};
  command.insert(command.end(), env.begin(), env.end());
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--no-ui", "--hidden", "--control"});
  vesk::test::Session session(command, folder / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  // The first port-1 read of the game: it runs and its pak is ready.
  session.send("watch @gRunActive 0");
  session.expect("\\[ctl\\] ok watch @gRunActive=0 poll=[0-9]+", 120);
  session.send("vpad attach");
  session.expect("\\[ctl\\] ok vpad attach index=[0-9]+ gamecontroller=1");
  const auto frames = [&](int n)
  {
    session.send("wait " + std::to_string(n));
    session.expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
  };
  // Its first press takes port 1.
  for (const char* line : {"vpad button leftshoulder 1", "vpad button leftshoulder 0"})
  {
    session.send(line);
    frames(2);
  }
  session.send("vpad axis leftx 32767");
  frames(60);
  for (const char* line : {"vpad axis leftx 0", "vpad button start 1", "vpad button start 0"})
  {
    session.send(line);
    frames(5);
  }
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  // The first start wrote the default bindings; this one read them.
  EXPECT_NE(built.out.find("[vesk] input: wrote default bindings (preset vesk-xbox) to "), std::string::npos)
      << built.out;
  EXPECT_TRUE(fs::exists(folder / "config" / "controls.cfg"));

  const std::string pak = vesk::test::read_file(folder / "config" / "saves" / "vesk3_pak1.mpk");
  ASSERT_EQ(pak.size(), 32768u) << session.all();
  // The cartridge's note: game code "N9QE"; its data page holds magic, boots, saves and the position.
  std::size_t note = 16;
  for (std::size_t n = 0; n < 16 && note == 16; ++n)
  {
    if (be32(pak, 0x300 + 32 * n) == 0x4E395145)
      note = n;
  }
  ASSERT_LT(note, 16u) << "the cartridge made no note";
  const std::size_t page = static_cast<unsigned char>(pak[0x300 + 32 * note + 7]);
  const std::size_t data = page * 256;
  EXPECT_EQ(be32(pak, data), 0x4E395145u);
  EXPECT_EQ(be32(pak, data + 4), 1u) << "boots";
  EXPECT_GE(be32(pak, data + 8), 1u) << "START reached the game: the note was saved";
  const std::uint32_t x_bits = be32(pak, data + 12);
  float x = 0.0f;
  std::memcpy(&x, &x_bits, sizeof x);
  // About 60 frames of the stick right at 0.25 per unit: the object moved right by well over 100.
  EXPECT_GT(x, 100.0f) << "the stick reached the game";
}

} // namespace

// vesk3 on the test cartridge with --wav: the game library's translated audio microcode renders the
// cartridge's tone, and its buffers reach the device and the capture file.
#include "common/platform.h"
#include "tests/support/control_session.h"
#include "tests/support/shader_cache.h"
#include "tests/support/virtual_display.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct ProcessRun
{
  int exit_code = -1;
  std::string output;
};

// Runs the command with standard output and standard error gathered in one file beside it.
ProcessRun run_process(const std::vector<std::string>& command, const fs::path& log)
{
  fs::remove(log);
  ProcessRun result;
  result.exit_code = vesk::platform::run_process(command, log);
  std::ifstream in(log, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST(AudioEndToEnd, TheCartridgeToneReachesTheDeviceAndTheWavFile)
{
  const char* build_env = std::getenv("VESK_BUILD_DIR");
  ASSERT_NE(build_env, nullptr);
  const fs::path build = build_env;
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  if (!fs::exists(rom) || !fs::exists(build / "vesk3"))
    GTEST_SKIP() << "the test cartridge or vesk3 is not built";
  if (!fs::exists(vesk::test::xvfb_run))
    GTEST_SKIP() << "xvfb-run is missing";
  const fs::path folder = fs::temp_directory_path() / ("vesk-audio-e2e-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  const fs::path wav = folder / "tone.wav";
  const std::vector<std::string> env = {
      "/usr/bin/env",          "-i",        "HOME=" + (folder / "home").string(), "PATH=/usr/bin:/bin",
      "SDL_AUDIODRIVER=dummy", "VESK_UI=0", vesk::test::shader_cache_env(),       vesk::test::skip_renderer_step_env()};
  const std::vector<std::string> vesk3 = {(build / "vesk3").string(), "--config", (folder / "config").string(), "--rom",
                                          rom.string()};

  std::vector<std::string> command = env;
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.push_back("--build-game");
  const ProcessRun built = run_process(command, folder / "build.log");
  if (built.output.find("but it is not a dump this app knows") != std::string::npos)
  {
    fs::remove_all(folder);
    GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale";
  }
  ASSERT_EQ(built.exit_code, 0) << built.output;

  command = env;
  command.insert(command.end(), {vesk::test::xvfb_run, "-a", "-s", vesk::test::xvfb_server_args});
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--no-ui", "--hidden", "--verbose", "--control", "--wav", wav.string()});
  ProcessRun ran;
  {
    vesk::test::Session session(command, folder / "run.log");
    session.expect("\\[ctl\\] ok ready");
    // Game frames, not seconds: the first ones wait while lavapipe compiles the renderer's shaders. The count
    // includes the blank frames before the game starts and leaves a second or more of the cartridge's tone.
    session.send("wait 120");
    session.expect("\\[ctl\\] ok wait frames=[0-9]+");
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    ran.exit_code = session.finish();
    std::ifstream err(folder / "run.log", std::ios::binary);
    ran.output = session.all() + std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  for (const char* line :
       {"[vesk] audio set_frequency 32000\n", "at 32000 Hz stereo s16 (dummy)\n", "[vesk] first audio task: "})
    EXPECT_NE(ran.output.find(line), std::string::npos) << line << "\n" << ran.output;
  EXPECT_EQ(ran.output.find("n_aspMain exited"), std::string::npos) << ran.output;
  const std::size_t wrote = ran.output.find("[vesk] audio: wrote ");
  ASSERT_NE(wrote, std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find(" Hz) to " + wav.string() + "\n", wrote), std::string::npos) << ran.output;

  std::ifstream in(wav, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(file, 24), 32000u);
  const std::uint32_t data = le32(file, 40);
  EXPECT_EQ(le32(file, 4), data + 36);
  ASSERT_EQ(file.size(), 44u + data);
  const std::size_t frames = data / 4;
  // The cartridge renders a few hundred milliseconds of its buffers at least.
  ASSERT_GT(frames, 8000u);

  // The microcode's sawtooth: the same sample on both channels rising by 56 or 57 per frame (220 Hz at
  // 32 kHz, volume shift 3) and wrapping near +-4096.
  const auto* samples = reinterpret_cast<const std::int16_t*>(file.data() + 44);
  std::size_t rising = 0;
  int peak = 0;
  for (std::size_t f = 0; f < frames; ++f)
  {
    ASSERT_EQ(samples[2 * f], samples[2 * f + 1]) << f;
    peak = std::max(peak, std::abs(static_cast<int>(samples[2 * f])));
    if (f > 0)
    {
      const int step = samples[2 * f] - samples[2 * f - 2];
      rising += step == 56 || step == 57;
    }
  }
  EXPECT_GE(peak, 4000);
  EXPECT_GT(rising, frames * 9 / 10);
  fs::remove_all(folder);
}

} // namespace

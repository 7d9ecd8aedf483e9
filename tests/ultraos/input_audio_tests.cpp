// Controllers, rumble and audio through fake host callbacks, and the stick conversion.
#include "tests/support/runtime/harness.h"
#include "ultraos/controllers.h"

#include <gtest/gtest.h>
#include <mutex>

namespace runtime_test
{
namespace
{

struct HostCalls
{
  std::mutex mutex;
  int polls = 0;
  std::vector<std::pair<int, bool>> rumble;
  std::vector<std::uint32_t> frequencies;
  std::vector<std::size_t> queued_samples;
};

HostCalls& host_calls()
{
  static HostCalls s_calls;
  return s_calls;
}

void poll_input()
{
  std::lock_guard lock(host_calls().mutex);
  ++host_calls().polls;
}

bool get_input(int port, std::uint16_t* buttons, float* x, float* y)
{
  const struct
  {
    std::uint16_t buttons;
    float x, y;
  } pads[] = {{0x8000, 1.0f, 0.0f}, {0x0010, 0.5f, 0.0f}};
  if (port > 1)
  {
    return false;
  }
  *buttons = pads[port].buttons;
  *x = pads[port].x;
  *y = pads[port].y;
  return true;
}

void set_rumble(int port, bool on)
{
  std::lock_guard lock(host_calls().mutex);
  host_calls().rumble.emplace_back(port, on);
}

std::uint64_t device_info(int port)
{
  // Port 0: controller with a rumble pak; port 1: controller alone; others: nothing.
  const std::uint64_t info[] = {1 | (1ull << 32), 1, 0, 0};
  return info[port];
}

void queue_samples(std::int16_t*, std::size_t count)
{
  std::lock_guard lock(host_calls().mutex);
  host_calls().queued_samples.push_back(count);
}

std::size_t frames_remaining()
{
  return 1000;
}

void set_frequency(std::uint32_t hz)
{
  std::lock_guard lock(host_calls().mutex);
  host_calls().frequencies.push_back(hz);
}

TEST(Controllers, PadsRumbleAndAudioThroughHostCallbacks)
{
  {
    std::lock_guard lock(host_calls().mutex);
    host_calls().polls = 0;
    host_calls().rumble.clear();
    host_calls().frequencies.clear();
    host_calls().queued_samples.clear();
  }
  GameHarness game;
  ultraos::set_input_callbacks({poll_input, get_input, set_rumble, device_info});
  ultraos::set_audio_callbacks({queue_samples, frames_remaining, set_frequency});
  game.boot(TG_PAD_MAIN);

  const std::vector<std::uint32_t> expected = {
      0,          0b11,             // osContInit and the bit pattern
      0x00050100, 0x00050000, 8, 8, // type, status, errno per port
      0,          0x33,             // read started; its SI event
      0x80005200, 0,                // port 0: buttons, stick 82/0
      0x00102900, 0,                // port 1: stick 41/0
      0xBEEF0000, 0,                // port 2 without data keeps the game's record
      0,          0,          0,    // motor init, start, stop on port 0
      1,          5,                // port 1 has no accessory; its handle is not initialised
      32000,      0,          0,    // frequency; a one-byte buffer queues nothing
      4000 - 533,                   // frames * 4 minus a 60th of a second
  };
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);

  std::lock_guard lock(host_calls().mutex);
  EXPECT_EQ(host_calls().polls, 1);
  EXPECT_EQ(host_calls().rumble, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}));
  EXPECT_EQ(host_calls().frequencies, std::vector<std::uint32_t>{32000});
  EXPECT_EQ(host_calls().queued_samples, std::vector<std::size_t>{4});
}

TEST(Controllers, NoCallbacksMeansNoController)
{
  ultraos::set_input_callbacks({});
  std::uint8_t* rdram = test_rdram();
  ultraos::init_controllers(rdram, 0x80141200, 0x80141100);
  ultraos::ContPad pads[4];
  ultraos::get_controller_read_data(pads);
  for (const ultraos::ContPad& pad : pads)
  {
    EXPECT_EQ(pad.errno_, ultraos::cont_no_response);
  }
  EXPECT_EQ(ultraos::motor_init(rdram, 0, 0x80141300, 0), ultraos::RumbleResult::NoController);
}

TEST(Controllers, StickToN64Octagon)
{
  struct Case
  {
    float x, y;
    int n64_x, n64_y;
  };
  const Case cases[] = {
      {1.0f, 0.0f, 82, 0},   {0.5f, 0.0f, 41, 0},  {0.25f, 0.0f, 20, 0},
      {-1.0f, 0.0f, -82, 0}, {1.0f, 1.0f, 69, 69}, {0.0f, 0.0f, 0, 0},
  };
  for (const Case& c : cases)
  {
    const ultraos::StickPosition stick = ultraos::stick_to_n64(c.x, c.y);
    EXPECT_EQ(stick.x, c.n64_x) << c.x << "," << c.y;
    EXPECT_EQ(stick.y, c.n64_y) << c.x << "," << c.y;
  }
}

TEST(Audio, RemainingBytesWithoutCallbacks)
{
  ultraos::set_audio_callbacks({});
  ultraos::set_audio_frequency(48000);
  EXPECT_EQ(ultraos::get_remaining_audio_bytes(), 0u) << "100 - 800 is below 0";
}

} // namespace
} // namespace runtime_test

// Controllers, rumble and audio: the game's calls turned into host callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ultraos
{

struct AudioCallbacks
{
  void (*queue_samples)(std::int16_t* samples, std::size_t sample_count) = nullptr;
  std::size_t (*get_frames_remaining)() = nullptr; // one frame = two 16-bit channels
  void (*set_frequency)(std::uint32_t hz) = nullptr;
};

struct InputCallbacks
{
  void (*poll_input)() = nullptr;
  // Stick axes in -1..1; true when the port has data.
  bool (*get_input)(int port, std::uint16_t* buttons, float* x, float* y) = nullptr;
  void (*set_rumble)(int port, bool on) = nullptr;
  // Low 32 bits: device type (0 none, 1 N64 controller); high 32 bits: accessory (0 none, 1 rumble pak).
  std::uint64_t (*get_connected_device_info)(int port) = nullptr;
};

// Field offsets of the game's records.
namespace os_cont_status
{
constexpr std::uint32_t type = 0; // u16
constexpr std::uint32_t status = 2;
constexpr std::uint32_t errno_ = 3;
constexpr std::uint32_t size = 4;
} // namespace os_cont_status

namespace os_cont_pad
{
constexpr std::uint32_t button = 0; // u16
constexpr std::uint32_t stick_x = 2;
constexpr std::uint32_t stick_y = 3;
constexpr std::uint32_t errno_ = 4;
constexpr std::uint32_t size = 6;
} // namespace os_cont_pad

namespace os_pfs
{
constexpr std::uint32_t status = 0x00;
constexpr std::uint32_t queue = 0x04;
constexpr std::uint32_t channel = 0x08;
constexpr std::uint32_t active_bank = 0x65;
} // namespace os_pfs

constexpr std::uint8_t cont_no_response = 8;
constexpr std::uint32_t pfs_motor_initialized = 8;

enum class RumbleResult : std::int32_t
{
  Ok = 0,
  NoAccessory = 1,
  NoController = 4,
  NotInitialized = 5,
  NotRumblePak = 11,
};

struct ContStatus
{
  std::uint16_t type = 0;
  std::uint8_t status = 0;
  std::uint8_t errno_ = 0;
};

struct ContPad
{
  std::uint16_t button = 0;
  std::int8_t stick_x = 0;
  std::int8_t stick_y = 0;
  std::uint8_t errno_ = 0;
};

struct StickPosition
{
  std::int8_t x;
  std::int8_t y;
};

void set_audio_callbacks(const AudioCallbacks& callbacks);
void set_input_callbacks(const InputCallbacks& callbacks);

void init_audio();
void set_audio_frequency(std::uint32_t hz);
void queue_audio_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t byte_count);
std::uint32_t get_remaining_audio_bytes();

// osContInit: four controllers from now on; fills the status array at `statuses` and the bit pattern
// byte at `bit_pattern`.
std::int32_t init_controllers(std::uint8_t* rdram, std::uint32_t bit_pattern, std::uint32_t statuses);
void get_controller_status(std::uint8_t& bit_pattern, ContStatus statuses[4]);
std::int32_t start_controller_query();
std::int32_t start_controller_read();
void get_controller_read_data(ContPad pads[4]);
StickPosition stick_to_n64(float x, float y);

RumbleResult motor_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t pfs, std::int32_t channel);
RumbleResult set_rumble(std::uint8_t* rdram, std::uint32_t pfs, bool on);

} // namespace ultraos

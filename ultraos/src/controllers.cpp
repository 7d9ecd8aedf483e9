/*
 * Connects the game's audio and controller calls to callbacks that the host registers, and keeps
 * the audio rate the game last set and the number of ports it opened. Controller status and pad
 * reads pass through arrays of four ContStatus and ContPad entries. init_controllers reads the
 * game's OSContStatus records, fills them in and writes them back. Rumble state lives in the
 * game's OSPfs record: motor_init sets its status flag and set_rumble checks it. Until
 * init_controllers runs, the port count is 0, so every port reads as not answering, and
 * reset_controllers drops both the host callbacks and what the game set.
 */
#include "ultraos/controllers.h"

#include "ultraos/events.h"
#include "ultraos/src/reset_private.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cmath>

namespace ultraos
{

namespace
{

// The module's state: the host's callbacks and what the game set.
struct ControllersState
{
  AudioCallbacks audio;
  InputCallbacks input;
  // Written by game threads only.
  std::uint32_t audio_frequency = 48000;
  // Stays 0 until init_controllers, which opens all four ports; status and pad reads treat any
  // port at or past this count as absent.
  int controller_count = 0;
};

ControllersState s_state;

} // namespace

void reset_controllers()
{
  // Also clears the host's audio and input callbacks, so they must be registered again after a
  // reset.
  s_state = ControllersState{};
}

void set_audio_callbacks(const AudioCallbacks& callbacks)
{
  s_state.audio = callbacks;
}

void set_input_callbacks(const InputCallbacks& callbacks)
{
  s_state.input = callbacks;
}

void init_audio()
{
  set_audio_frequency(48000);
}

void set_audio_frequency(std::uint32_t hz)
{
  // The host hears of the change first; the stored rate is updated even with no callback, because
  // get_remaining_audio_bytes uses it.
  if (s_state.audio.set_frequency)
  {
    s_state.audio.set_frequency(hz);
  }
  s_state.audio_frequency = hz;
}

void queue_audio_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t byte_count)
{
  // The sample count is byte_count / 2 for 16-bit samples, so an odd trailing byte is dropped, and
  // a buffer under 2 bytes is never passed on.
  if (byte_count >= 2 && s_state.audio.queue_samples)
  {
    s_state.audio.queue_samples(reinterpret_cast<std::int16_t*>(xrt::to_host(rdram, buffer)), byte_count / 2);
  }
}

std::uint32_t get_remaining_audio_bytes()
{
  // Host frames count 4 bytes each; with no host callback the count is taken as 100 bytes. About
  // one video frame of audio is then subtracted: at 48000 Hz, 48000 / 60 = 800, times 2 times 0.5
  // gives 800. So 3200 queued bytes report 2400, and anything at or below 800 reports 0.
  const std::uint64_t remaining = s_state.audio.get_frames_remaining ? s_state.audio.get_frames_remaining() * 4 : 100;
  const auto frame_bytes = static_cast<std::uint64_t>((s_state.audio_frequency / 60) * 2 * 0.5);
  return remaining > frame_bytes ? static_cast<std::uint32_t>(remaining - frame_bytes) : 0;
}

std::int32_t init_controllers(std::uint8_t* rdram, std::uint32_t bit_pattern, std::uint32_t statuses)
{
  // Each init opens all four ports, whatever the game's records held before.
  s_state.controller_count = 4;
  std::uint8_t pattern = 0;
  ContStatus status[4];
  for (std::uint32_t port = 0; port < 4; ++port)
  {
    const std::uint32_t record = statuses + port * os_cont_status::size;
    status[port] = {xrt::load_u16(rdram, record + os_cont_status::type),
                    xrt::load_u8(rdram, record + os_cont_status::status),
                    xrt::load_u8(rdram, record + os_cont_status::errno_)};
  }
  // Ports that do not answer keep the type and status just read back from RDRAM; only their errno_
  // changes.
  get_controller_status(pattern, status);
  for (std::uint32_t port = 0; port < 4; ++port)
  {
    const std::uint32_t record = statuses + port * os_cont_status::size;
    xrt::store_u16(rdram, record + os_cont_status::type, status[port].type);
    xrt::store_u8(rdram, record + os_cont_status::status, status[port].status);
    xrt::store_u8(rdram, record + os_cont_status::errno_, status[port].errno_);
  }
  // One bit per answering port, bit n for port n: ports 0 and 2 answering give 0x05.
  xrt::store_u8(rdram, bit_pattern, pattern);
  return 0;
}

void get_controller_status(std::uint8_t& bit_pattern, ContStatus statuses[4])
{
  bit_pattern = 0;
  for (int port = 0; port < s_state.controller_count; ++port)
  {
    ContStatus& status = statuses[port];
    if (!s_state.input.get_connected_device_info)
    {
      status.errno_ = cont_no_response;
      continue;
    }
    const std::uint64_t info = s_state.input.get_connected_device_info(port);
    const auto device = static_cast<std::uint32_t>(info);
    const auto accessory = static_cast<std::uint32_t>(info >> 32);
    // The low word of the host's 64-bit info is the device and the high word is the accessory;
    // device 0 means the port has nothing to report.
    if (device == 0)
    {
      status.errno_ = cont_no_response;
      continue;
    }
    // Device 1 reports type 5 and any other device reports type 0; status is 1 whenever any
    // accessory is present.
    status.type = device == 1 ? 5 : 0;
    status.status = accessory != 0 ? 1 : 0;
    status.errno_ = 0;
    bit_pattern |= static_cast<std::uint8_t>(1u << port);
  }
}

std::int32_t start_controller_query()
{
  send_si_event();
  return 0;
}

std::int32_t start_controller_read()
{
  // Input is polled at the start of a read, so get_controller_read_data returns values from this
  // request; the SI event then tells the game the read has finished.
  if (s_state.input.poll_input)
  {
    s_state.input.poll_input();
  }
  send_si_event();
  return 0;
}

void get_controller_read_data(ContPad pads[4])
{
  for (int port = 0; port < 4; ++port)
  {
    ContPad& pad = pads[port];
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    // A port that is not opened, a missing host callback or a callback returning false all leave
    // that pad's buttons and stick untouched and mark it as not answering.
    if (port >= s_state.controller_count || !s_state.input.get_input ||
        !s_state.input.get_input(port, &buttons, &x, &y))
    {
      pad.errno_ = cont_no_response;
      continue;
    }
    const StickPosition stick = stick_to_n64(x, y);
    pad.button = buttons;
    pad.stick_x = stick.x;
    pad.stick_y = stick.y;
    pad.errno_ = 0;
  }
}

StickPosition stick_to_n64(float x, float y)
{
  // fold is the angle's distance from the nearest axis, from 0 to pi/4, and the sine term shrinks
  // toward the diagonals, so the radius grows there. Full right (1, 0) gives c of about 0.9844 and
  // r of about 82, which is about (82, 0). A full diagonal gives r of about 98.4, about 69 on each
  // axis. Magnitudes above 1 are clamped, and the int casts truncate toward zero.
  const float angle = std::atan2(y, x);
  const float b = std::fmod(6.2831855f + angle, 1.5707964f);
  const float fold = b > 0.7853982f ? 1.5707964f - b : b;
  const float c = std::sin(3.1415927f - fold - 1.3941457f);
  const float r = 80.7239f / c * std::min(1.0f, std::sqrt(x * x + y * y));
  return {static_cast<std::int8_t>(static_cast<int>(std::cos(angle) * r)),
          static_cast<std::int8_t>(static_cast<int>(std::sin(angle) * r))};
}

RumbleResult motor_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t pfs, std::int32_t channel)
{
  // The record is written before the device is checked, so a failed init still leaves status 0
  // (which set_rumble refuses), the queue and channel stored, and active_bank 0xFF.
  xrt::store_u32(rdram, pfs + os_pfs::status, 0);
  xrt::store_u32(rdram, pfs + os_pfs::queue, queue);
  xrt::store_u32(rdram, pfs + os_pfs::channel, static_cast<std::uint32_t>(channel));
  xrt::store_u8(rdram, pfs + os_pfs::active_bank, 0xFF);
  if (!s_state.input.get_connected_device_info)
  {
    return RumbleResult::NoController;
  }
  const std::uint64_t info = s_state.input.get_connected_device_info(channel);
  const auto accessory = static_cast<std::uint32_t>(info >> 32);
  // Only device type 1 can succeed; then accessory 0 means none, and any value other than 1 is
  // reported as a different accessory.
  if (static_cast<std::uint32_t>(info) != 1)
  {
    return RumbleResult::NoController;
  }
  if (accessory == 0)
  {
    return RumbleResult::NoAccessory;
  }
  if (accessory != 1)
  {
    return RumbleResult::NotRumblePak;
  }
  xrt::store_u32(rdram, pfs + os_pfs::status, pfs_motor_initialized);
  return RumbleResult::Ok;
}

RumbleResult set_rumble(std::uint8_t* rdram, std::uint32_t pfs, bool on)
{
  // Refused until motor_init has succeeded on this record; with no host rumble callback the call
  // still reports Ok.
  if ((xrt::load_u32(rdram, pfs + os_pfs::status) & pfs_motor_initialized) == 0)
  {
    return RumbleResult::NotInitialized;
  }
  if (s_state.input.set_rumble)
  {
    s_state.input.set_rumble(static_cast<int>(xrt::load_s32(rdram, pfs + os_pfs::channel)), on);
  }
  return RumbleResult::Ok;
}

} // namespace ultraos

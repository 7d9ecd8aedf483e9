/*
 * Guards song loads in the game's music player. Before a new song replaces the song buffer, it
 * finds the channel records whose read pointer still lies inside that buffer and counts them and
 * the ones fading. Unless the guard is off, it clears their fade and stops their events. The
 * on/off switch is read from the environment on first use and cached until reset clears it.
 */
#include "host/input/music_guard.h"

#include "host/core/version.h"
#include "xrt/arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::music
{
namespace
{

// Music player record.
constexpr std::uint32_t player_buffer_start = 0x54;
// Offsets into the player record: the song buffer's start address and its length in bytes.
constexpr std::uint32_t player_buffer_size = 0x5C;
// Channel records.
constexpr std::uint32_t channel_record_size = 304;
// Offsets inside each 304-byte channel record; the records lie one after another from the channels
// base.
constexpr std::uint32_t channel_read_address = 4;
constexpr std::uint32_t channel_fade = 16;
constexpr std::uint32_t channel_event = 60;
constexpr std::int32_t max_channels = 64;

// -1 until the first song load, then 1 (on) or 0 (off).
int s_guard = -1;

bool guard_on()
{
  if (s_guard < 0)
  {
    const char* value = std::getenv("VESK_MUSIC_GUARD");
    // Only an exact "0" turns the guard off; an unset variable or any other value leaves it on.
    s_guard = (value && std::strcmp(value, "0") == 0) ? 0 : 1;
  }
  return s_guard == 1;
}

} // namespace

void reset()
{
  s_guard = -1;
}

} // namespace vesk::music

extern "C" void vesk_music_load_song(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk::music;
  const bool on = guard_on();
  const std::uint32_t player = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t song = xrt::second_argument_u32(rdram, ctx);
  const std::uint32_t count_address = vesk::symbol_value(vesk::GameSymbol::gMusNumChannels);
  const std::uint32_t channels_address = vesk::symbol_value(vesk::GameSymbol::gMusChannels);
  if (!is_rdram_address(player) || !is_rdram_address(count_address) || !is_rdram_address(channels_address))
  {
    return;
  }
  const std::uint32_t buffer_start = xrt::load_u32(rdram, player + player_buffer_start);
  const std::uint32_t buffer_size = xrt::load_u32(rdram, player + player_buffer_size);
  const std::uint32_t channels = xrt::load_u32(rdram, channels_address);
  const std::int32_t count = xrt::load_s32(rdram, count_address);
  // Capping the count at 64 keeps the loop within 64 records.
  if (!is_rdram_address(buffer_start) || !is_rdram_address(channels) || count < 1 || count > max_channels)
  {
    return;
  }
  int reading = 0;
  int fading = 0;
  for (std::int32_t i = 0; i < count; ++i)
  {
    const std::uint32_t channel = channels + static_cast<std::uint32_t>(i) * channel_record_size;
    const std::uint32_t read = xrt::load_u32(rdram, channel + channel_read_address);
    // A channel counts only when its read pointer is in [start, start + size). With start
    // 0x80100000 and size 0x2000, 0x80101FFF counts and 0x80102000 does not.
    if (read == 0 || read < buffer_start || read - buffer_start >= buffer_size)
    {
      continue;
    }
    ++reading;
    if (xrt::load_s32(rdram, channel + channel_fade) > 0)
    {
      ++fading;
    }
    if (on)
    {
      xrt::store_u32(rdram, channel + channel_fade, 0);
      xrt::store_u32(rdram, channel + channel_event, 0xFFFFFFFFu);
    }
  }
  if (reading != 0)
  {
    std::printf("[vesk] music: song %u loads over %d channel(s) still reading the buffer (%d fading)%s\n", song,
                reading, fading, on ? ": stopped without further events" : " (VESK_MUSIC_GUARD=0: left as they are)");
  }
  else
  {
    std::printf("[vesk] music: song %u loads\n", song);
  }
  // Flushing makes each line appear at once even when stdout is buffered.
  std::fflush(stdout);
}

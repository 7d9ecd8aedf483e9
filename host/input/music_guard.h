// The music-load guard: when the game loads a song, channels still reading the song buffer are
// stopped (unless VESK_MUSIC_GUARD is "0") so they do not play the new song's bytes as events.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>

namespace vesk::music
{

// A KSEG0 address inside the first 8 MiB.
constexpr bool is_rdram_address(std::uint32_t value)
{
  return static_cast<std::int32_t>(value) < -0x7F800000;
}

// Forgets the guard switch so the next song load reads the environment again (tests).
void reset();

} // namespace vesk::music

extern "C" void vesk_music_load_song(std::uint8_t* rdram, xrt_context* ctx);

#include "host/input/audio_task.h"

#include "host/firstrun/game_library.h"
#include "host/input/audio_output.h"
#include "xrt/rsp.h"

#include <cstdio>

namespace vesk::audio
{

int call_aspMain(std::uint8_t* rdram, std::uint32_t ucode_address)
{
  const GameLibraryDescriptor* descriptor = game_library::loaded().descriptor;
  if (!descriptor || !descriptor->audio_entry)
    return 0;
  return descriptor->audio_entry(rdram, ucode_address, xrt::rsp::dmem());
}

int run_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address)
{
  const int exit_reason = call_aspMain(rdram, ucode_address);
  if (exit_reason != 1 && counters().ucode_errors.fetch_add(1) <= 4)
  {
    std::fprintf(stderr, "[vesk] n_aspMain exited with reason %d\n", exit_reason);
    std::fflush(stderr);
  }
  return 1;
}

int null_audio_task(std::uint8_t*, std::uint32_t)
{
  return 1;
}

} // namespace vesk::audio

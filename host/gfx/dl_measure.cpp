#include "host/gfx/dl_measure.h"

#include "host/gfx/draw_distance.h"
#include "host/gfx/game_hooks.h"
#include "host/gfx/game_profile.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vesk::dd
{
namespace
{

MeasureState s_measure;
std::mutex s_switch_mutex;
int s_canary = -1; // -1 until read

} // namespace

MeasureState& measure_state()
{
  return s_measure;
}

bool canary_enabled()
{
  std::lock_guard lock(s_switch_mutex);
  if (s_canary < 0)
    s_canary = std::getenv("VESK_DD_CANARY") != nullptr ? 1 : 0;
  return s_canary == 1;
}

void write_canary_words(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
{
  for (std::uint32_t offset = 0; offset < canary_bytes; offset += 4)
    xrt::store_u32(rdram, address + size + offset, canary_word);
}

void set_canary_buffer(unsigned buffer, std::uint32_t address, std::uint32_t size)
{
  if (buffer > 1)
    return;
  s_measure.canary_address[buffer].store(address);
  s_measure.canary_size[buffer].store(size);
}

void reset_measure()
{
  s_measure.queue_hw.store(0);
  s_measure.blend_hw.store(0);
  s_measure.runs_hw.store(0);
  for (int b = 0; b < 2; ++b)
  {
    s_measure.canary_address[b].store(0);
    s_measure.canary_size[b].store(0);
  }
  std::lock_guard lock(s_switch_mutex);
  s_canary = -1;
}

} // namespace vesk::dd

extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk;
  const std::uint32_t renderer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gRenderer));
  if (xrt::first_argument_u32(rdram, ctx) != renderer)
    return;
  const dd::GameProfile& profile = dd::game_profile();
  dd::raise_max(dd::measure_state().queue_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.queue_count_offset), profile.queue_cap));
  dd::raise_max(dd::measure_state().blend_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.blend_count_offset), profile.blend_cap));
}

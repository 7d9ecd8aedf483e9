// The facts of the game's own renderer that the draw-distance code reads from one place, the flush of
// the game's deferred items, and the hooks of SceneObjects_Draw and World_DrawDeferredItems.
#pragma once

#include "xrt/recomp.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vesk::dd
{

class HookTimer;
struct PoolSample;

struct GameProfile
{
  std::uint32_t queue_count_offset;
  std::uint32_t queue_cap;
  std::uint32_t blend_count_offset;
  std::uint32_t blend_cap;
  std::uint32_t batch_word_offset;
  std::uint32_t pools_supported;
  void (*draw_deferred)(std::uint8_t* rdram, xrt_context* ctx, std::uint64_t draw_argument, std::int32_t pass_argument,
                        HookTimer* timer, std::vector<std::uint32_t>* probe);
  void (*sample_deferred)(PoolSample& sample);
};

const GameProfile& game_profile();

// Draws the game's deferred items, then ends and begins its mesh pass; nothing when none are deferred.
// The game's time goes to the timer's inner time; the probe list gets a mark of the deferred count.
void draw_deferred_items(std::uint8_t* rdram, xrt_context* ctx, std::uint64_t draw_argument, std::int32_t pass_argument,
                         HookTimer* timer, std::vector<std::uint32_t>* probe);
// Fills the defer pair: the deferred-item high-water since the last sample, of 64.
void sample_deferred(PoolSample& sample);

// Highest gDeferredItemCount seen since the last governor sample.
std::atomic<std::uint32_t>& deferred_hw();

} // namespace vesk::dd

extern "C"
{
  void vesk_world_draw_deferred(std::uint8_t* rdram, xrt_context* ctx);
  bool vesk_scene_objects_draw(std::uint8_t* rdram, xrt_context* ctx);
}

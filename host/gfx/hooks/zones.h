// Trigger zones and item tracking: the boxes the game's trigger scripts hide and show world items with,
// sorted into culling boxes, rooms and state boxes, and per item the hide bits that culling boxes
// changed; with the hooks of World_SetVisibilityInBox and World_FindItem.
#pragma once

#include "xrt/recomp.h"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::dd
{

// x1, y1, z1, x2, y2, z2, inside.
struct BoxKey
{
  std::array<std::int32_t, 7> values{};
  auto operator<=>(const BoxKey&) const = default;
};

enum ZoneClass : std::uint8_t
{
  state_box = 0,
  culling_box = 1,
  room = 2,
};

using ZoneTable = std::map<BoxKey, std::uint8_t>;

struct ItemTracking
{
  std::uint32_t array = 0;
  std::uint32_t count = 0;
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> zone;
  std::vector<std::uint8_t> box_flags;
  std::vector<std::uint8_t> named;
  std::vector<std::uint8_t> in_room;
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> changed;
  std::vector<std::uint16_t> snapshot;
};

constexpr std::uint32_t max_items = 8192;
constexpr std::uint16_t hide_bits = 0x41;

ItemTracking& item_tracking();
const ZoneTable& zone_table();

// Inside the box with a non-zero inside flag, or outside it with inside 0.
bool box_applies(const BoxKey& key, float x, float y, float z);

void refresh_items(std::uint8_t* rdram, std::uint32_t list);
void load_zones(std::uint8_t* rdram, xrt_context* ctx);

// Item record access shared with the item pass: 0 when the item or its instance is not a game address.
std::uint32_t item_address(std::uint8_t* rdram, std::uint32_t array, std::uint32_t index);
std::uint32_t instance_address(std::uint8_t* rdram, std::uint32_t item);

// Held by the hooks and the item pass while they use the tracking, and by describe and show.
std::recursive_mutex& tracking_lock();
// "flags 0x.. zone 0x.. event N drawn D named N gen G", or "none" for an index outside the course items.
std::string describe_item(std::uint8_t* rdram, std::uint32_t index);
// Marks the item as named by an event, then describes it.
std::string show_item(std::uint8_t* rdram, std::uint32_t index);

// Forgets the zone table and the tracking (tests).
void reset_zones();

} // namespace vesk::dd

extern "C"
{
  bool vesk_world_set_visibility_in_box(std::uint8_t* rdram, xrt_context* ctx);
  bool vesk_world_find_item(std::uint8_t* rdram, xrt_context* ctx);
}

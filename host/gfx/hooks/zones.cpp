/*
 * Reads the game's trigger node table to classify the boxes passed to World_SetVisibilityInBox,
 * and tracks per item which hide bits those box calls changed. load_zones parses each node,
 * stepping through command lists with the game's Trig_SkipCommand. A box becomes a culling box
 * when nodes reachable from item triggers both hide and show with it, a room when at least two
 * thirds of its item triggers lie near its edge, and a state box otherwise. The box hook snapshots
 * each item's flags, runs the game's routine and records what culling boxes changed, while items
 * in other boxes are marked in_room and lose their recorded bits. refresh_items rebuilds
 * ItemTracking whenever the item array, count or generation changes, and s_tracking_lock
 * serialises the hooks with describe_item and show_item.
 */
#include "host/gfx/hooks/zones.h"

#include "common/console.h"
#include "host/core/host_state.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace vesk::dd
{
namespace
{

// Limits that keep a damaged table from driving unbounded work: node and link counts, commands per
// list and bytes per command, scale samples, and the sizes of the found and changed lists.
constexpr std::uint32_t max_nodes = 8192;
constexpr std::uint32_t max_links = 1024;
constexpr std::uint32_t max_commands = 5000;
constexpr std::uint32_t max_command_step = 0x4000;
constexpr std::uint32_t max_scale_samples = 256;
constexpr std::uint32_t max_found = 8192;
constexpr std::uint32_t max_changed = 65536;
// Distance beyond an item trigger's radius within which the trigger still counts as at a box's
// edge.
constexpr float edge_distance = 300.0f;

// Zone profile of this game.
constexpr bool any_value_hides = false;
// The radius is multiplied by the median ratio of item_position distances to second-position
// distances, which brings it to item_position's scale.
constexpr std::uint32_t radius_offset = 64;
constexpr std::uint32_t second_position_offset = 52;

// World item and instance records.
constexpr std::uint32_t item_instance = 4;
constexpr std::uint32_t item_position = 36;
constexpr std::uint32_t instance_item_id = 28;

// Opcodes for the end of a command list, for a command that makes the node's links traversable
// edges, and for the box command whose operands list boxes.
constexpr std::uint16_t opcode_end = 0xFFFF;
constexpr std::uint16_t opcode_links_are_edges = 3;
constexpr std::uint16_t opcode_box = 141;

// The four addresses and counts plus generation are the cache key for load_zones.
struct ZoneState
{
  ZoneTable zones;
  bool loaded = false;
  std::uint32_t node_array = 0, node_count = 0, item_array = 0, item_count = 0;
  std::uint64_t generation = 0;
  // Box calls missing from the table; only the first 5 are printed.
  std::atomic<std::uint32_t> unknown_boxes{0};
};

ZoneState s_zones;
ItemTracking s_tracking;
// The command channel's describe and show read the tracking on their own thread.
std::recursive_mutex s_tracking_lock;
thread_local bool t_inside_box = false;
thread_local bool t_inside_find = false;

bool valid(std::uint32_t address)
{
  return hooks::is_game_address(address);
}

// hides comes from the command's mode word; the key's seventh value is the command's inside word.
struct NodeBox
{
  BoxKey key;
  bool hides;
};

// links are followed by reach only when edges is set.
struct Node
{
  std::uint16_t type = 0;
  std::vector<std::uint16_t> links;
  std::vector<NodeBox> boxes;
  bool edges = false;
  std::uint32_t item_id = 0;
};

// Reads a link list at address; false when it is too long or runs past game memory.
bool read_links(std::uint8_t* rdram, std::uint32_t address, std::vector<std::uint16_t>& links, std::uint32_t& end)
{
  // count is a 16-bit value followed by count links, and end is the address just past them.
  // Example: count 3 at 0x80100000 gives end 0x80100008.
  if (!valid(address) || address > 0x807FFFFEu)
    return false;
  const std::uint32_t count = xrt::load_u16(rdram, address);
  end = address + 2 + 2 * count;
  if (count > max_links || end - 1 > 0x807FFFFEu)
    return false;
  for (std::uint32_t i = 0; i < count; ++i)
    links.push_back(xrt::load_u16(rdram, address + 2 + 2 * i));
  return true;
}

// Reads a command list; false when it cannot be walked safely.
bool read_commands(std::uint8_t* rdram, xrt_context* ctx, std::uint32_t address, Node& node)
{
  // Steps through the list with the game's Trig_SkipCommand on a copy of the context, leaving the
  // caller's registers untouched. Each next command must lie strictly after the current one and
  // within max_command_step bytes. The list is accepted only at the end opcode, and rejected after
  // max_commands + 1 commands without one.
  std::uint32_t command = address;
  for (std::uint32_t n = 0; n <= max_commands; ++n)
  {
    if (!valid(command) || command > 0x807FFFFEu)
      return false;
    const std::uint16_t opcode = xrt::load_u16(rdram, command);
    if (opcode == opcode_end)
      return true;
    xrt_context copy = *ctx;
    copy.r4 = xrt::sign_extend32(command);
    hooks::call_game(rdram, &copy, GameSymbol::Trig_SkipCommand);
    const std::uint32_t next = static_cast<std::uint32_t>(copy.r2);
    if (next <= command || next - command > max_command_step || !valid(next))
      return false;
    if (opcode == opcode_links_are_edges)
      node.edges = true;
    if (opcode == opcode_box)
    {
      // The operands are a mode word, an inside word, then entries. Before each entry the 16-bit
      // word at p is compared with 255 to end the list, and the entry's six 32-bit bounds start at
      // the next 4-byte boundary. Example: p ending in 6 gives a start ending in 8. Every entry
      // must end before the next command.
      const std::uint16_t mode = xrt::load_u16(rdram, command + 2);
      const std::int32_t inside = xrt::load_u16(rdram, command + 4);
      const bool hides = any_value_hides ? mode != 0 : (mode == 1 || mode == 3);
      std::uint32_t p = command + 6;
      while (true)
      {
        if (p + 2 > next)
          return false;
        if (xrt::load_u16(rdram, p) == 255)
          break;
        const std::uint32_t start = (p + 3) & ~3u;
        if (start + 24 > next)
          return false;
        NodeBox box{};
        for (std::uint32_t k = 0; k < 6; ++k)
          box.key.values[k] = xrt::load_s32(rdram, start + 4 * k);
        box.key.values[6] = inside;
        box.hides = hides;
        node.boxes.push_back(box);
        p = start + 24;
      }
    }
    command = next;
  }
  return false;
}

// Parses one node; false counts it as an unparsed list.
bool parse_node(std::uint8_t* rdram, xrt_context* ctx, std::uint32_t address, Node& node)
{
  // The node type sets where the link list starts and whether a command list follows. Types 7,
  // 255, 500 and 501 carry nothing read here, and an unknown type counts as unparsed.
  node.type = xrt::load_u16(rdram, address);
  std::uint32_t end = 0;
  switch (node.type)
  {
  case 1:
    return read_links(rdram, address + 6, node.links, end);
  case 2:
  case 3:
  case 9:
  case 10:
  case 11:
  case 12:
  case 13:
  case 14:
  case 1000:
  case 1001:
    return read_links(rdram, address + 2, node.links, end);
  case 4:
  case 15:
    return read_commands(rdram, ctx, address + 2, node);
  case 5:
    node.edges = true;
    return read_links(rdram, address + 4, node.links, end);
  case 6:
  {
    if (!read_links(rdram, address + 2, node.links, end))
      return false;
    // The item id sits at the first 4-byte boundary after the links, and the commands follow it.
    const std::uint32_t id_address = (end + 3) & ~3u;
    if (!valid(id_address + 7))
      return false;
    node.item_id = xrt::load_u32(rdram, id_address);
    return read_commands(rdram, ctx, id_address + 4, node);
  }
  case 8:
  {
    if (!read_links(rdram, address + 2, node.links, end))
      return false;
    // A NUL-terminated name of at most 256 bytes sits 18 bytes past the aligned end, and commands
    // start at the next even address after the NUL. Example: a NUL at an address ending in 0x25
    // gives commands at one ending in 0x26.
    const std::uint32_t name = ((end + 3) & ~3u) + 18;
    for (std::uint32_t i = 0; i < 256; ++i)
    {
      if (!valid(name + i))
        return false;
      if (xrt::load_u8(rdram, name + i) == 0)
        return read_commands(rdram, ctx, (name + i + 2) & ~1u, node);
    }
    return false;
  }
  case 7:
  case 255:
  case 500:
  case 501:
    return true;
  default:
    return false;
  }
}

float item_float(std::uint8_t* rdram, std::uint32_t item, std::uint32_t offset)
{
  return hooks::load_f32(rdram, item + offset);
}

float squared_distance(std::uint8_t* rdram, std::uint32_t a, std::uint32_t b, std::uint32_t offset)
{
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < 3; ++k)
  {
    const float d = item_float(rdram, a, offset + 4 * k) - item_float(rdram, b, offset + 4 * k);
    sum += d * d;
  }
  return sum;
}

// nodes are those showing with the box (not hiding). triggers counts item triggers that reach any
// of them, and edges counts those near the box's edge.
struct Candidate
{
  BoxKey key;
  std::vector<std::uint32_t> nodes;
  std::uint16_t triggers = 0;
  std::uint16_t edges = 0;
};

} // namespace

ItemTracking& item_tracking()
{
  return s_tracking;
}

const ZoneTable& zone_table()
{
  return s_zones.zones;
}

// The inside test is inclusive on all six bounds and is compared with values[6]. A key whose
// values[6] is 0 applies to points outside the box.
bool box_applies(const BoxKey& key, float x, float y, float z)
{
  const auto& v = key.values;
  const bool inside = static_cast<float>(v[0]) <= x && x <= static_cast<float>(v[3]) && static_cast<float>(v[1]) <= y &&
                      y <= static_cast<float>(v[4]) && static_cast<float>(v[2]) <= z && z <= static_cast<float>(v[5]);
  return inside == (v[6] != 0);
}

// Returns 0 when the slot or the item pointer is outside game memory.
std::uint32_t item_address(std::uint8_t* rdram, std::uint32_t array, std::uint32_t index)
{
  const std::uint32_t slot = array + 4 * index;
  if (!valid(slot) || !valid(slot + 3))
    return 0;
  const std::uint32_t item = xrt::load_u32(rdram, slot);
  return valid(item) && item <= 0x807FFFBBu ? item : 0;
}

std::uint32_t instance_address(std::uint8_t* rdram, std::uint32_t item)
{
  if (item == 0)
    return 0;
  const std::uint32_t instance = xrt::load_u32(rdram, item + item_instance);
  return valid(instance) && valid(instance + 31) ? instance : 0;
}

// Returns at once when array, count and generation are unchanged. Otherwise it rebuilds every
// vector. With the same array and count, zone and box_flags are carried over only for indices in
// changed; in_room starts at 0 and named is rebuilt from the found addresses. A count above
// max_items leaves the vectors empty.
void refresh_items(std::uint8_t* rdram, std::uint32_t list)
{
  ItemTracking& t = s_tracking;
  const std::uint32_t array = xrt::load_u32(rdram, list + 12);
  const std::uint32_t count = xrt::load_u32(rdram, list + 16);
  const std::uint64_t g = generation();
  if (array == t.array && count == t.count && g == t.generation)
    return;
  const std::size_t size = count <= max_items ? count : 0;
  std::vector<std::uint8_t> zone(size), box_flags(size), named(size), in_room(size);
  if (array == t.array && count == t.count)
  {
    for (const std::uint32_t index : t.changed)
    {
      if (index < size && index < t.zone.size())
      {
        zone[index] = t.zone[index];
        box_flags[index] = t.box_flags[index];
      }
    }
  }
  if (!t.found.empty())
  {
    for (std::size_t i = 0; i < size; ++i)
    {
      const std::uint32_t item = item_address(rdram, array, static_cast<std::uint32_t>(i));
      if (item != 0 && std::find(t.found.begin(), t.found.end(), item) != t.found.end())
        named[i] = 1;
    }
  }
  const std::uint32_t old_array = t.array;
  const std::uint32_t old_count = t.count;
  t.zone = std::move(zone);
  t.box_flags = std::move(box_flags);
  t.named = std::move(named);
  t.in_room = std::move(in_room);
  t.array = array;
  t.count = count;
  t.generation = g;
  if (!digest_enabled())
    return;
  DigestHash hash;
  hash.add(array).add(count).add(g).add(old_array).add(old_count).add(t.changed.size()).add(t.found.size());
  for (std::size_t i = 0; i < size; ++i)
    hash.add(t.zone[i]).add(t.box_flags[i]).add(t.named[i]);
  const auto kept = std::count_if(t.zone.begin(), t.zone.end(), [](std::uint8_t v) { return v != 0; });
  const auto events = std::count(t.named.begin(), t.named.end(), 1);
  digest_record('Z', 0, hash.value(),
                "items=" + std::to_string(size) + " kept=" + std::to_string(kept) +
                    " events=" + std::to_string(events));
}

// Rebuilds only when the table, the item array or the generation changed. Otherwise the earlier
// table stands.
void load_zones(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t world = hooks::symbol(GameSymbol::gWorldItems);
  const std::uint32_t node_array = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gTrgNodes));
  const std::uint32_t node_count = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gTrgNodeCount));
  const std::uint32_t item_array = xrt::load_u32(rdram, world + 12);
  const std::uint32_t item_count = xrt::load_u32(rdram, world + 16);
  const std::uint64_t g = generation();
  ZoneState& z = s_zones;
  if (z.loaded && node_array == z.node_array && node_count == z.node_count && item_array == z.item_array &&
      item_count == z.item_count && g == z.generation)
    return;
  z.zones.clear();
  z.loaded = true;
  z.node_array = node_array;
  z.node_count = node_count;
  z.item_array = item_array;
  z.item_count = item_count;
  z.generation = g;
  // Without a usable table the zones stay empty, and because loaded is already set nothing is
  // retried until the key changes.
  if (!valid(node_array) || node_count < 1 || node_count > max_nodes)
    return;

  // Items by id, and the scale between positions and second positions.
  std::map<std::uint32_t, std::uint32_t> items_by_id;
  // Each pair of consecutive items gives the ratio of their distance in item_position to their
  // distance in second position, skipping pairs with a squared distance of 1 or less. The median
  // of up to 256 ratios becomes scale. Distances 100 and 10 give a ratio of 10. items_by_id keeps
  // the first item for each id.
  std::vector<float> samples;
  const std::uint32_t course_items = item_count <= max_items ? item_count : 0;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < course_items; ++i)
  {
    const std::uint32_t item = item_address(rdram, item_array, i);
    const std::uint32_t instance = instance_address(rdram, item);
    if (instance == 0)
      continue;
    items_by_id.emplace(xrt::load_u32(rdram, instance + instance_item_id), item);
    if (previous != 0 && samples.size() < max_scale_samples)
    {
      const float d1 = squared_distance(rdram, previous, item, item_position);
      const float d2 = squared_distance(rdram, previous, item, second_position_offset);
      if (d1 > 1.0f && d2 > 1.0f)
        samples.push_back(std::sqrt(d1 / d2));
    }
    previous = item;
  }
  float scale = 1.0f;
  if (!samples.empty())
  {
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    scale = samples[samples.size() / 2];
  }

  // Trigger nodes.
  std::vector<Node> nodes(node_count);
  std::uint32_t unparsed = 0;
  std::uint32_t box_commands = 0;
  // If any node pointer lies outside game memory, no node is parsed, every node counts as
  // unparsed, and no box is classified.
  bool table_ok = valid(node_array + 4 * node_count - 1);
  for (std::uint32_t i = 0; table_ok && i < node_count; ++i)
    table_ok = valid(xrt::load_u32(rdram, node_array + 4 * i));
  if (!table_ok)
  {
    unparsed = node_count;
    nodes.clear();
  }
  for (std::uint32_t i = 0; i < nodes.size(); ++i)
  {
    if (!parse_node(rdram, ctx, xrt::load_u32(rdram, node_array + 4 * i), nodes[i]))
      ++unparsed;
    box_commands += static_cast<std::uint32_t>(nodes[i].boxes.size());
  }
  // Nodes of types 1 and 7 are never entered.
  const auto enterable = [&](std::uint32_t n) { return n < nodes.size() && nodes[n].type != 1 && nodes[n].type != 7; };
  // Marks every node reachable from start with mark (start included).
  const auto reach = [&](std::uint32_t start, std::vector<std::uint32_t>& marks, std::uint32_t mark)
  {
    if (!enterable(start))
      return;
    // Depth-first search that leaves a node through its links only when the node's edges flag is
    // set.
    std::vector<std::uint32_t> stack{start};
    marks[start] = mark;
    while (!stack.empty())
    {
      const std::uint32_t n = stack.back();
      stack.pop_back();
      if (!nodes[n].edges)
        continue;
      for (const std::uint16_t link : nodes[n].links)
      {
        if (enterable(link) && marks[link] != mark)
        {
          marks[link] = mark;
          stack.push_back(link);
        }
      }
    }
  };
  constexpr std::uint32_t no_mark = 0xFFFFFFFFu;
  std::vector<std::uint32_t> reachable(nodes.size(), no_mark);
  // Nodes reachable from item triggers (type 6 with a non-zero id) get mark 0.
  for (std::uint32_t i = 0; i < nodes.size(); ++i)
  {
    if (nodes[i].type == 6 && nodes[i].item_id != 0)
      reach(i, reachable, 0);
  }
  struct Use
  {
    bool hide = false, show = false;
  };
  // Boxes used only by unreachable nodes still get an entry and become state boxes. A box becomes
  // a culling box only when reachable nodes both hide and show with it and every node parsed.
  std::map<BoxKey, Use> uses;
  for (std::uint32_t i = 0; i < nodes.size(); ++i)
  {
    for (const NodeBox& box : nodes[i].boxes)
    {
      Use& use = uses[box.key];
      if (reachable[i] != no_mark)
        (box.hides ? use.hide : use.show) = true;
    }
  }
  for (const auto& [key, use] : uses)
    z.zones[key] = (use.hide && use.show && unparsed == 0) ? culling_box : state_box;

  // Rooms: culling boxes at whose edge most of their item triggers lie.
  std::vector<Candidate> candidates;
  for (const auto& [key, zone_class] : z.zones)
  {
    if (zone_class != culling_box)
      continue;
    Candidate candidate{key, {}, 0, 0};
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
    {
      for (const NodeBox& box : nodes[i].boxes)
      {
        if (!box.hides && box.key == key)
        {
          candidate.nodes.push_back(i);
          break;
        }
      }
    }
    if (!candidate.nodes.empty())
      candidates.push_back(std::move(candidate));
  }
  // The trigger's own index is the mark, so each trigger's reach is told apart without clearing
  // marks.
  std::vector<std::uint32_t> marks(nodes.size(), no_mark);
  for (std::uint32_t i = 0; i < nodes.size() && !candidates.empty(); ++i)
  {
    if (nodes[i].type != 6 || nodes[i].item_id == 0)
      continue;
    const auto found = items_by_id.find(nodes[i].item_id);
    if (found == items_by_id.end())
      continue;
    const std::uint32_t item = found->second;
    // Non-finite or very large radii skip the trigger.
    const float w = std::fabs(item_float(rdram, item, radius_offset)) * (second_position_offset != 0 ? scale : 1.0f);
    if (!std::isfinite(w) || !(w < 1e7f))
      continue;
    reach(i, marks, i);
    const float x = item_float(rdram, item, item_position);
    const float y = item_float(rdram, item, item_position + 4);
    const float zc = item_float(rdram, item, item_position + 8);
    for (Candidate& c : candidates)
    {
      if (std::none_of(c.nodes.begin(), c.nodes.end(), [&](std::uint32_t n) { return marks[n] == i; }))
        continue;
      ++c.triggers;
      const auto& v = c.key.values;
      // Distance outside the box on each axis, 0 inside. Example: x = 1200 with the box spanning
      // 0..1000 gives dx = 200.
      const float dx = std::max({x - static_cast<float>(v[3]), static_cast<float>(v[0]) - x, 0.0f});
      const float dy = std::max({y - static_cast<float>(v[4]), static_cast<float>(v[1]) - y, 0.0f});
      const float dz = std::max({zc - static_cast<float>(v[5]), static_cast<float>(v[2]) - zc, 0.0f});
      if (std::sqrt(dx * dx + dy * dy + dz * dz) - w <= edge_distance)
        ++c.edges;
    }
  }
  std::uint32_t rooms = 0;
  for (const Candidate& c : candidates)
  {
    // Needs at least two triggers with two thirds of them at the edge. Three triggers with two at
    // the edge give 6 >= 6, a room; three with one at the edge do not.
    if (c.triggers >= 2 && 3 * c.edges >= 2 * c.triggers)
    {
      z.zones[c.key] = room;
      ++rooms;
    }
  }

  // Items in the boxes.
  std::uint32_t culling_items = 0, state_items = 0, both = 0;
  ItemTracking& t = s_tracking;
  // in_room is updated only when the tracking belongs to this item array and count.
  const bool tracked = t.array == item_array && t.count == item_count && t.in_room.size() == course_items;
  for (std::uint32_t i = 0; i < course_items; ++i)
  {
    const std::uint32_t item = item_address(rdram, item_array, i);
    if (instance_address(rdram, item) == 0)
      continue;
    const float x = item_float(rdram, item, item_position);
    const float y = item_float(rdram, item, item_position + 4);
    const float zc = item_float(rdram, item, item_position + 8);
    bool c = false, d = false;
    for (const auto& [key, zone_class] : z.zones)
    {
      if (!box_applies(key, x, y, zc))
        continue;
      (zone_class == culling_box ? c : d) = true;
    }
    culling_items += c ? 1 : 0;
    state_items += d ? 1 : 0;
    both += (c && d) ? 1 : 0;
    // Items inside a state box or a room are marked in_room and lose their recorded zone bits.
    if (d && tracked)
    {
      t.in_room[i] = 1;
      t.zone[i] = 0;
    }
  }
  std::uint32_t culling = 0, state = 0;
  for (const auto& [key, zone_class] : z.zones)
  {
    culling += zone_class == culling_box ? 1 : 0;
    state += zone_class == state_box ? 1 : 0;
  }
  std::printf("[vesk] draw distance: zones: trigger file of %u nodes, %u box commands, %u lists unparsed: culling "
              "boxes %u (items %u), rooms %u, state boxes %u (items in them and in rooms %u), items in both %u, course "
              "items %u\n",
              node_count, box_commands, unparsed, culling, culling_items, rooms, state, state_items, both,
              course_items);
  // Rooms are always listed; other culling candidates are listed only when verbose.
  for (const Candidate& c : candidates)
  {
    const bool is_room = z.zones[c.key] == room;
    if (!is_room && !g_host_options.verbose)
      continue;
    const auto& v = c.key.values;
    std::printf("[vesk] draw distance: zones:   %s (%d, %d, %d)..(%d, %d, %d): %u of %u hiding triggers at its edge\n",
                is_room ? "room" : "culling", v[0], v[1], v[2], v[3], v[4], v[5], c.edges, c.triggers);
  }
  std::fflush(stdout);
  if (!digest_enabled())
    return;
  DigestHash hash;
  hash.add(node_array).add(node_count).add(box_commands).add(unparsed);
  for (const auto& [key, zone_class] : z.zones)
  {
    for (const std::int32_t value : key.values)
      hash.add(static_cast<std::uint32_t>(value));
    hash.add(zone_class);
  }
  for (const std::uint8_t value : t.in_room)
    hash.add(value);
  char text[160];
  std::snprintf(text, sizeof(text), "nodes=%u cmds=%u unparsed=%u culling=%u/%u state=%u/%u both=%u", node_count,
                box_commands, unparsed, culling, culling_items, state, state_items, both);
  digest_record('T', 0, hash.value(), text);
}

std::recursive_mutex& tracking_lock()
{
  return s_tracking_lock;
}

// With show_far_items, mask is every hide bit under show_all_items, otherwise the item's recorded
// zone bits. drawn is 1 when no hide bit outside the mask is set.
std::string describe_item(std::uint8_t* rdram, std::uint32_t index)
{
  const std::uint32_t world = hooks::symbol(GameSymbol::gWorldItems);
  const std::uint32_t count = xrt::load_u32(rdram, world + 16);
  if (index >= count || count < 1 || count > max_items)
    return "none";
  std::lock_guard lock(s_tracking_lock);
  refresh_items(rdram, world);
  const ItemTracking& t = s_tracking;
  const std::uint32_t instance = instance_address(rdram, item_address(rdram, t.array, index));
  const std::uint16_t flags = instance != 0 ? xrt::load_u16(rdram, instance) : 0;
  const std::uint8_t zone = index < t.zone.size() ? t.zone[index] : 0;
  const std::uint8_t named = index < t.named.size() ? t.named[index] : 0;
  std::uint16_t mask = 0;
  if (show_far_items())
    mask = show_all_items() ? hide_bits : zone;
  const int drawn = (flags & hide_bits & ~mask) == 0 ? 1 : 0;
  const auto named_items = std::count(t.named.begin(), t.named.end(), 1);
  char text[128];
  std::snprintf(text, sizeof(text), "flags 0x%04X zone 0x%02X event %u drawn %d named %u gen %llu", flags, zone, named,
                drawn, static_cast<unsigned>(named_items), static_cast<unsigned long long>(t.generation));
  return text;
}

std::string show_item(std::uint8_t* rdram, std::uint32_t index)
{
  const std::uint32_t world = hooks::symbol(GameSymbol::gWorldItems);
  const std::uint32_t count = xrt::load_u32(rdram, world + 16);
  if (index >= count || count < 1 || count > max_items)
    return "none";
  // The mutex is recursive because describe_item locks it again on the same thread.
  std::lock_guard lock(s_tracking_lock);
  refresh_items(rdram, world);
  if (index < s_tracking.named.size())
    s_tracking.named[index] = 1;
  return describe_item(rdram, index);
}

void reset_zones()
{
  s_zones.zones.clear();
  s_zones.loaded = false;
  s_zones.unknown_boxes.store(0);
  s_tracking = ItemTracking{};
}

} // namespace vesk::dd

using namespace vesk;
using namespace vesk::dd;

extern "C" bool vesk_world_set_visibility_in_box(std::uint8_t* rdram, xrt_context* ctx)
{
  if (t_inside_box)
    return false;
  // refresh_items runs first, so load_zones' check on the tracking's array and in_room size sees
  // the current items.
  std::lock_guard lock(tracking_lock());
  refresh_items(rdram, hooks::symbol(GameSymbol::gWorldItems));
  load_zones(rdram, ctx);
  const std::uint32_t min_corner = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t max_corner = xrt::second_argument_u32(rdram, ctx);
  BoxKey key;
  for (std::uint32_t k = 0; k < 3; ++k)
  {
    // Corners are rounded to integers to match the bounds read from the trigger table. The fourth
    // argument's low 16 bits match the box command's inside word.
    key.values[k] = static_cast<std::int32_t>(std::lroundf(hooks::load_f32(rdram, min_corner + 4 * k)));
    key.values[3 + k] = static_cast<std::int32_t>(std::lroundf(hooks::load_f32(rdram, max_corner + 4 * k)));
  }
  key.values[6] = static_cast<std::int32_t>(xrt::fourth_argument_u32(rdram, ctx) & 0xFFFF);
  const auto zone = s_zones.zones.find(key);
  const bool culling = zone != s_zones.zones.end() && zone->second == culling_box;
  if (zone == s_zones.zones.end() && s_zones.unknown_boxes.fetch_add(1) < 5)
  {
    const auto& v = key.values;
    print_flush("[vesk] draw distance: zones: a box call the trigger table does not know (left to the game): (%d, %d, "
                "%d)..(%d, %d, %d) inside %d\n",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
  }

  ItemTracking& t = s_tracking;
  const std::size_t tracked = t.zone.size();
  // Each item's flag word before the game's call, so the bits it changed can be found afterwards.
  t.snapshot.assign(tracked, 0);
  std::vector<std::uint32_t> instances(tracked, 0);
  for (std::uint32_t i = 0; i < tracked; ++i)
  {
    instances[i] = instance_address(rdram, item_address(rdram, t.array, i));
    if (instances[i] != 0)
      t.snapshot[i] = xrt::load_u16(rdram, instances[i]);
  }
  {
    hooks::InsideScope inside(t_inside_box);
    hooks::call_game(rdram, ctx, GameSymbol::World_SetVisibilityInBox);
  }
  for (std::uint32_t i = 0; i < tracked; ++i)
  {
    if (instances[i] == 0)
      continue;
    const std::uint16_t flags = xrt::load_u16(rdram, instances[i]);
    // Hide bits the game's call just changed.
    const std::uint8_t e = static_cast<std::uint8_t>((flags ^ t.snapshot[i]) & hide_bits);
    // In a culling box, in_room items keep zone 0. Other items take the new value of each changed
    // bit into zone, keep their full hide bits in box_flags, and are noted for carry-over.
    // Example: zone 01, e 11, flags 10 give (01 & ~11) | (10 & 11) = 10.
    if (culling)
    {
      if (t.in_room[i])
      {
        t.zone[i] = 0;
      }
      else if (e != 0)
      {
        t.zone[i] = static_cast<std::uint8_t>((t.zone[i] & ~e) | (flags & e));
        t.box_flags[i] = static_cast<std::uint8_t>(flags & hide_bits);
        if (t.changed.size() < max_changed)
          t.changed.push_back(i);
      }
      continue;
    }
    // For any other box, known or not, an item whose bits changed or that the box applies to
    // becomes in_room.
    const std::uint32_t item = item_address(rdram, t.array, i);
    if (e != 0 ||
        box_applies(key, hooks::load_f32(rdram, item + item_position), hooks::load_f32(rdram, item + item_position + 4),
                    hooks::load_f32(rdram, item + item_position + 8)))
    {
      t.in_room[i] = 1;
      t.zone[i] = 0;
    }
  }
  if (digest_enabled())
  {
    DigestHash hash;
    for (const std::int32_t value : key.values)
      hash.add(static_cast<std::uint32_t>(value));
    hash.add(culling ? 1 : 0).add(zone != s_zones.zones.end() ? 1 : 0);
    for (std::uint32_t i = 0; i < tracked; ++i)
    {
      hash.add(instances[i] != 0 ? xrt::load_u16(rdram, instances[i]) : 0);
      hash.add(t.zone[i]).add(t.box_flags[i]).add(t.in_room[i]);
    }
    const char* kind = culling                       ? "culling"
                       : zone == s_zones.zones.end() ? "unknown"
                       : zone->second == room        ? "room"
                                                     : "state";
    digest_record('B', 0, hash.value(), kind);
  }
  return true;
}

// Each non-null result for the world list is added to found, up to max_found, and its index is
// marked named. refresh_items also re-marks items by these addresses after a rebuild.
extern "C" bool vesk_world_find_item(std::uint8_t* rdram, xrt_context* ctx)
{
  if (t_inside_find)
    return false;
  std::lock_guard lock(tracking_lock());
  const std::uint32_t list = xrt::first_argument_u32(rdram, ctx);
  {
    hooks::InsideScope inside(t_inside_find);
    hooks::call_game(rdram, ctx, GameSymbol::World_FindItem);
  }
  const std::uint32_t result = static_cast<std::uint32_t>(ctx->r2);
  if (result != 0 && list == hooks::symbol(GameSymbol::gWorldItems))
  {
    ItemTracking& t = s_tracking;
    if (t.found.size() < max_found)
      t.found.push_back(result);
    refresh_items(rdram, list);
    for (std::uint32_t i = 0; i < t.named.size(); ++i)
    {
      if (item_address(rdram, t.array, i) == result)
      {
        t.named[i] = 1;
        break;
      }
    }
  }
  if (digest_enabled())
  {
    std::int64_t index = -1;
    const ItemTracking& t = s_tracking;
    // index stays -1 when the result is null or not in the tracked array.
    for (std::uint32_t i = 0; result != 0 && i < t.count && i < max_items && index < 0; ++i)
    {
      if (item_address(rdram, t.array, i) == result)
        index = i;
    }
    DigestHash hash;
    hash.add(list).add(result).add(static_cast<std::uint64_t>(index));
    digest_record('F', 0, hash.value(), "index=" + std::to_string(index));
  }
  return true;
}

/*
 * Replaces the game's World_DrawItems for the world item list when the view reaches past the
 * game's far plane or far items are to be shown. For one draw it lifts the hide bits the zone
 * tracking allows and puts each item into a class by distance, the view planes and skip bits. It
 * then has the game draw the added items in batches, farthest first, with each batch trimmed to
 * what the display-list budget leaves, followed by one final pass of everything else. An item is
 * kept out of a pass by writing a hidden distance over its distance word, and the saved word is
 * put back after each game call. PassState is one shared record, and the hook uses it only while
 * holding tracking_lock().
 */
#include "host/gfx/hooks/item_pass.h"

#include "host/core/host_state.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "host/gfx/hooks/game_profile.h"
#include "host/gfx/hooks/zones.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace vesk::dd
{
namespace
{

// Item and view records.
constexpr std::uint32_t item_position = 36;
constexpr std::uint32_t item_centre = 52;
constexpr std::uint32_t item_radius = 64;
constexpr std::uint32_t item_distance = 68;
constexpr std::uint32_t view_camera = 144;
constexpr std::uint32_t view_far = 372;
constexpr std::uint32_t view_planes = 464;
// Each plane is three floats of a normal. The view test reads only these, with no offset term.
constexpr std::uint32_t plane_stride = 12;
constexpr int plane_count = 5;
// Written over an item's distance word to leave the item out of a pass.
constexpr float hidden_distance = -1.0f;

// record_pass counts items by these values as indices into a six-slot array, so every value must
// stay below 6.
enum ItemClass : std::uint8_t
{
  // No instance, or a skip bit set on the current flags.
  left_alone = 0,
  // Centre farther than the view's far distance plus the radius.
  far = 1,
  // Wholly on the negative side of one of the view planes.
  out = 2,
  // Within the game's own far distance and not unhidden from a skip state; drawn in the final
  // pass.
  own = 3,
  // Beyond the reach for its kind; hidden in every pass.
  held = 4,
  // Within the longer reach; drawn in a batch.
  extra = 5,
};

// The per-item vectors are indexed by item number and sized to the item count on each applied
// call. restore holds the instance address and original flags of each item whose hide bits were
// lifted.
struct PassState
{
  std::vector<std::uint16_t> saved_flags;
  std::vector<std::uint32_t> instances;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> restore;
  std::vector<std::uint32_t> distance_address;
  std::vector<std::uint32_t> saved_distance;
  std::vector<std::pair<float, std::uint32_t>> extra_list;
  std::vector<std::uint32_t> held_list;
  std::vector<std::uint8_t> enable;
  std::vector<std::uint8_t> classes;
  std::vector<std::uint8_t> unhide;
  std::vector<std::uint32_t> pass_list; // digest: batch bounds, deferred marks, cuts
  // A running estimate of the bytes a full batch adds, moved one eighth toward each new
  // measurement.
  float average = 4096.0f;
  std::uint32_t pass_counter = 0;
  // The pass_counter value of the last call for a view other than 0. With the start value, the
  // first call (counter 1) gives a difference of 0x80000001, so nothing is reserved.
  std::uint32_t last_second_view = 0x80000000u;
  std::uint64_t logged_generation = ~0ull;
  std::uint32_t log_counter = 0;
};

PassState s_pass;
// Makes a hook call on this thread that comes while the hook is already running the game's draws
// return false at once.
thread_local bool t_inside_items = false;

// The argument registers as the hook received them. They are put back before each World_DrawItems
// call and on return, since the mesh pass calls in between set r4 to other values.
struct CallArguments
{
  gpr a0, a1, a2;
  void restore(xrt_context* ctx) const
  {
    ctx->r4 = a0;
    ctx->r5 = a1;
    ctx->r6 = a2;
  }
};

// One call of the game's World_DrawItems restricted to a batch of the extra list, or (final) to every
// item in neither the extra list nor the held list; a batch is followed by a mesh pass change and the
// deferred items.
void run_item_pass(std::uint8_t* rdram, xrt_context* ctx, const CallArguments& args, HookTimer& timer,
                   std::vector<std::uint32_t>* pass_list, std::size_t first, std::size_t end, bool final)
{
  PassState& p = s_pass;
  // Every item starts enabled for the final pass and disabled for a batch, then the chosen ones
  // are flipped.
  std::fill(p.enable.begin(), p.enable.end(), final ? 1 : 0);
  if (final)
  {
    // The final pass leaves out every extra and held item. The rest keep their real distance, and
    // the game treats them as usual.
    for (const auto& [distance, index] : p.extra_list)
      p.enable[index] = 0;
    for (const std::uint32_t index : p.held_list)
      p.enable[index] = 0;
  }
  else
  {
    // Example: first 48 and end 96 enable the 49th to 96th farthest extra items.
    for (std::size_t k = first; k < end; ++k)
      p.enable[p.extra_list[k].second] = 1;
  }
  for (std::size_t i = 0; i < p.enable.size(); ++i)
  {
    // Items with no instance have no distance address and are never written.
    if (p.enable[i] == 0 && p.distance_address[i] != 0)
      hooks::store_f32(rdram, p.distance_address[i], hidden_distance);
  }
  args.restore(ctx);
  {
    const InnerTime inner(&timer);
    hooks::call_game(rdram, ctx, GameSymbol::World_DrawItems);
  }
  // Restored for every item with an address, hidden or not, by writing the raw saved word back.
  for (std::size_t i = 0; i < p.distance_address.size(); ++i)
  {
    if (p.distance_address[i] != 0)
      xrt::store_u32(rdram, p.distance_address[i], p.saved_distance[i]);
  }
  if (final)
    return;
  // After each batch the renderer's mesh pass is ended and begun again, and the deferred items are
  // drawn through the profile, before the next batch starts.
  const std::uint32_t renderer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gRenderer));
  {
    const InnerTime inner(&timer);
    ctx->r4 = xrt::sign_extend32(renderer);
    hooks::call_game(rdram, ctx, GameSymbol::Mesh_PassEnd);
    ctx->r4 = xrt::sign_extend32(renderer);
    hooks::call_game(rdram, ctx, GameSymbol::Mesh_PassBegin);
  }
  if (game_profile().draw_deferred)
    game_profile().draw_deferred(rdram, ctx, args.a0, static_cast<std::int32_t>(renderer), &timer, pass_list);
}

// The digest record of an applied pass and, at the item level, one note per item.
void record_pass(std::uint8_t* rdram, std::uint32_t count, std::uint32_t view_number, const float (&values)[8],
                 bool far_shown, bool show_all, std::uint16_t skip_mask, bool batched, bool reserve_second_view)
{
  const PassState& p = s_pass;
  const ItemTracking& t = item_tracking();
  std::uint32_t restore_bad = 0;
  // Counts items whose flags or distance word differ from the values saved at the start. The hook
  // has already written both back at this point.
  for (std::uint32_t i = 0; i < count; ++i)
  {
    if (p.instances[i] == 0)
      continue;
    if (xrt::load_u16(rdram, p.instances[i]) != p.saved_flags[i] ||
        xrt::load_u32(rdram, p.distance_address[i]) != p.saved_distance[i])
      ++restore_bad;
  }
  DigestHash hash;
  hash.add(count).add(far_shown ? 1 : 0).add(show_all ? 1 : 0).add(skip_mask).add(batched ? 1 : 0);
  hash.add(reserve_second_view ? 1 : 0);
  for (const float value : values)
    hash.add_float(value);
  // Indexed by ItemClass.
  std::uint32_t class_count[6] = {};
  std::uint32_t unhidden = 0;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const bool tracked = i < t.zone.size();
    const std::uint8_t zone = tracked ? t.zone[i] : 0;
    const std::uint8_t named = tracked ? t.named[i] : 0;
    const std::uint8_t in_room = tracked ? t.in_room[i] : 0;
    hash.add(p.saved_flags[i]).add(zone).add(tracked ? t.box_flags[i] : 0).add(named).add(in_room);
    hash.add(p.unhide[i]).add(p.classes[i]);
    ++class_count[p.classes[i]];
    unhidden += p.unhide[i] != 0 ? 1 : 0;
    if (digest_items())
    {
      digest_note(std::to_string(i) + " " + std::to_string(p.classes[i]) + " " + std::to_string(p.saved_flags[i]) +
                  " " + std::to_string(p.unhide[i]) + " " + std::to_string(zone) + " " + std::to_string(named) + " " +
                  std::to_string(in_room));
    }
  }
  for (const auto& [distance, index] : p.extra_list)
    hash.add(index);
  for (const std::uint32_t index : p.held_list)
    hash.add(index);
  // Pass-list words whose top twelve bits match the mark that draw_deferred_items pushes are
  // counted as deferred marks. The remaining words, which are batch bounds and cut counts, are
  // reported as passes.
  std::uint32_t deferred = 0;
  for (const std::uint32_t word : p.pass_list)
  {
    hash.add(word);
    deferred += (word >> 20) == 0xDEF ? 1 : 0;
  }
  hash.add(restore_bad);
  const std::size_t passes = p.pass_list.size() - deferred;
  char text[200];
  if (game_profile().draw_deferred)
    std::snprintf(text, sizeof(text),
                  "unhidden=%u own=%u extra=%u held=%u far=%u out=%u passes=%zu deferred=%u restore_bad=%u factor=%.3f",
                  unhidden, class_count[own], class_count[extra], class_count[held], class_count[far], class_count[out],
                  passes, deferred, restore_bad, static_cast<double>(current_factor()));
  else
    std::snprintf(text, sizeof(text),
                  "unhidden=%u own=%u extra=%u held=%u far=%u out=%u passes=%zu restore_bad=%u factor=%.3f", unhidden,
                  class_count[own], class_count[extra], class_count[held], class_count[far], class_count[out], passes,
                  restore_bad, static_cast<double>(current_factor()));
  digest_record('D', view_number, hash.value(), text);
}

// Items whose saved hide bits some state box accounts for.
std::uint32_t state_box_items(std::uint8_t* rdram, std::uint32_t array, std::uint32_t count, bool show_all)
{
  // With show_all every hide bit counts, otherwise only the item's zone bits. An item counts once,
  // at the first state-box zone for which box_applies accepts its position.
  const ItemTracking& t = item_tracking();
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::uint8_t mask = show_all ? hide_bits : (i < t.zone.size() ? t.zone[i] : 0);
    if ((s_pass.saved_flags[i] & hide_bits & mask) == 0)
      continue;
    const std::uint32_t item = item_address(rdram, array, i);
    const float x = hooks::load_f32(rdram, item + item_position);
    const float y = hooks::load_f32(rdram, item + item_position + 4);
    const float z = hooks::load_f32(rdram, item + item_position + 8);
    for (const auto& [key, zone_class] : zone_table())
    {
      if (zone_class == state_box && box_applies(key, x, y, z))
      {
        ++total;
        break;
      }
    }
  }
  return total;
}

// Prints the counts and up to 12 tracked items that still have hide bits not covered by their zone
// mask. The flags are read after the hook lifted what it could.
void print_summary(std::uint8_t* rdram, std::uint32_t array, std::uint32_t count, std::uint32_t hidden, bool show_all,
                   std::uint32_t view)
{
  const ItemTracking& t = item_tracking();
  const std::uint32_t named = static_cast<std::uint32_t>(std::count(t.named.begin(), t.named.end(), 1));
  std::printf("[vesk] draw distance: items %u, hidden %u, of them by the zone culling (unhidden for this draw) %u, in "
              "state boxes %u; items named by events %u; camera (%.0f, %.0f, %.0f)\n",
              count, hidden, static_cast<std::uint32_t>(s_pass.restore.size()),
              state_box_items(rdram, array, count, show_all), named, hooks::load_f32(rdram, view + view_camera),
              hooks::load_f32(rdram, view + view_camera + 4), hooks::load_f32(rdram, view + view_camera + 8));
  int lines = 0;
  for (std::uint32_t i = 0; i < t.zone.size() && i < count && lines < 12; ++i)
  {
    const std::uint32_t item = item_address(rdram, array, i);
    const std::uint32_t instance = instance_address(rdram, item);
    if (instance == 0)
      continue;
    const std::uint16_t flags = xrt::load_u16(rdram, instance);
    if ((flags & hide_bits) == 0 || (t.zone[i] & flags) == (flags & hide_bits))
      continue;
    std::printf("[vesk] draw distance:   kept hidden: item %u flags 0x%04X zone 0x%02X at (%.0f, %.0f, %.0f)\n", i,
                flags, t.zone[i], hooks::load_f32(rdram, item + item_position),
                hooks::load_f32(rdram, item + item_position + 4), hooks::load_f32(rdram, item + item_position + 8));
    ++lines;
  }
  std::fflush(stdout);
}

} // namespace

std::uint32_t dl_bytes_used(std::uint8_t* rdram)
{
  // The low bit of the frame word picks one of two buffer start words.
  const std::uint32_t frame = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlFrame)) & 1;
  // Masking both words to their low 26 bits lets head and start be compared whatever their top
  // bits hold.
  const std::uint32_t start = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufs) + 4 * frame) & 0x3FFFFFFu;
  const std::uint32_t head = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlHead)) & 0x3FFFFFFu;
  // A head below the start gives 0, not a wrapped unsigned difference.
  if (head < start || head - start > 0x3FFFFFFu)
    return 0;
  return head - start;
}

std::uint32_t items_within_budget(std::uint8_t* rdram, std::uint32_t used, std::uint32_t wanted, bool batched,
                                  bool reserve_second_view)
{
  // A budget field that reads 0 falls back to a default. The defaults are no cap below the buffer
  // size, 0xC000 bytes of rest, 0x1000 of margin and 0x2000 per pass.
  const DlBudget budget = read_dlbudget();
  const std::uint32_t size = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize));
  const std::uint64_t limit = budget.cap != 0 ? std::min(size, budget.cap) : size;
  const std::uint64_t reserved = (reserve_second_view ? 8192u : 0u) + std::uint64_t{used} +
                                 (budget.rest != 0 ? budget.rest : 0xC000u) +
                                 (budget.margin != 0 ? budget.margin : 0x1000u);
  if (limit <= reserved)
    return 0;
  const std::uint64_t room = limit - reserved;
  // Without batching each item is taken to cost 512 bytes. Example: a room of 51200 allows 100
  // items.
  if (!batched)
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, room / 512));
  const std::uint64_t pass = budget.pass != 0 ? budget.pass : 0x2000u;
  if (room < pass)
    return 0;
  // One batch is allowed when at most one batch is wanted, or when the room holds one pass
  // allowance but not two. Example: limit 0x40000 and 0x30000 used leave a room of 12288, which
  // gives 48.
  if (wanted <= batch_items || room < 2 * pass)
    return std::min(wanted, batch_items);
  const float average = s_pass.average;
  // A batch costs the running average, at least 1024, but never more than the pass allowance.
  const std::uint64_t cost = static_cast<std::uint64_t>(
      static_cast<float>(pass) < average ? static_cast<float>(pass) : std::max(1024.0f, average));
  // Two pass allowances are kept back, and the rest is divided into 48-item batches at that cost,
  // plus a fixed 96. Example: a room of 143360 at cost 4096 gives 96 + 48 × 31.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, 96 + batch_items * ((room - 2 * pass) / cost)));
}

void reset_item_pass()
{
  // Neither takes the tracking lock nor touches t_inside_items.
  s_pass = PassState{};
}

} // namespace vesk::dd

using namespace vesk;
using namespace vesk::dd;

extern "C" bool vesk_world_draw_items(std::uint8_t* rdram, xrt_context* ctx)
{
  if (t_inside_items)
    return false;
  HookTimer timer;
  const CallArguments args{ctx->r4, ctx->r5, ctx->r6};
  const std::uint32_t world = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t view = xrt::second_argument_u32(rdram, ctx);
  const std::uint32_t view_number = xrt::third_argument_u32(rdram, ctx);
  // Only the game's world item list with between 1 and max_items items is handled; any other call
  // returns false without a change.
  const std::uint32_t count = xrt::load_u32(rdram, world + 16);
  if (world != hooks::symbol(GameSymbol::gWorldItems) || count < 1 || count > max_items)
    return false;
  // Held until return, so item tracking and the shared PassState are used by one thread at a time.
  std::lock_guard lock(tracking_lock());
  refresh_items(rdram, world);
  ItemTracking& t = item_tracking();
  t.found.clear();
  t.changed.clear();
  load_zones(rdram, ctx);
  const bool far_shown = show_far_items();
  const float game_far = hooks::load_f32(rdram, hooks::symbol(GameSymbol::gFarPlane));
  const float view_far_plane = hooks::load_f32(rdram, view + view_far);
  const bool probe = dlprobe_enabled();
  const bool digest = digest_enabled();
  const std::uint32_t entry = probe ? dl_bytes_used(rdram) : 0;
  // Unless far items are shown, the hook acts only when the view's far distance is more than 0.1%
  // past a positive game far plane. Example: game far 1000 and view far 1000.5 return false, while
  // 1002 goes on.
  if (!far_shown && !(game_far > 0.0f && view_far_plane > 1.001f * game_far))
  {
    if (probe)
      probe_note_view(rdram, view_number, entry, entry);
    if (digest)
    {
      DigestHash hash;
      hash.add(count).add(0).add_float(game_far).add_float(view_far_plane);
      digest_record('d', view_number, hash.value(), "");
    }
    return false;
  }

  PassState& p = s_pass;
  const std::uint32_t array = xrt::load_u32(rdram, world + 12);
  const bool show_all = show_all_items();
  p.saved_flags.assign(count, 0);
  p.unhide.assign(count, 0);
  p.pass_list.clear();
  std::vector<std::uint32_t>* pass_list = digest ? &p.pass_list : nullptr;
  p.restore.clear();
  std::vector<std::uint32_t>& instances = p.instances;
  instances.assign(count, 0);
  std::uint32_t hidden = 0;
  for (std::uint32_t i = 0; i < count; ++i)
  {
    instances[i] = instance_address(rdram, item_address(rdram, array, i));
    if (instances[i] == 0)
      continue;
    const std::uint16_t flags = xrt::load_u16(rdram, instances[i]);
    p.saved_flags[i] = flags;
    // Without far_shown, or for untracked items, the flags are only saved and nothing is unhidden.
    if (!far_shown || i >= t.zone.size())
      continue;
    hidden += (flags & hide_bits) != 0 ? 1 : 0;
    // Drops the item's zone mask in the shared tracking, not just for this draw, in three cases:
    // its hide bits no longer match the recorded box flags, or its named mark is set, or its
    // in_room mark is set.
    if (t.zone[i] != 0 && ((flags & hide_bits) != t.box_flags[i] || t.named[i] || t.in_room[i]))
      t.zone[i] = 0;
    // show_all lifts every hide bit. Otherwise only the item's zone bits are lifted, and only
    // those that are set in its flags.
    const std::uint16_t bits = show_all ? (flags & hide_bits) : (t.zone[i] & flags);
    p.unhide[i] = static_cast<std::uint8_t>(bits);
    if (bits != 0)
    {
      p.restore.emplace_back(instances[i], flags);
      // The original flags go into restore before the change, so they are written back once every
      // pass is done.
      xrt::store_u16(rdram, instances[i], static_cast<std::uint16_t>(flags & ~bits));
    }
  }
  if (g_host_options.verbose && far_shown)
  {
    const bool new_generation = p.logged_generation != generation();
    // Prints on a new tracking generation. Within one generation it prints on the first of every
    // 300 calls.
    if (new_generation || p.log_counter++ % 300 == 0)
    {
      p.logged_generation = generation();
      print_summary(rdram, array, count, hidden, show_all, view);
    }
  }

  // Items with any of these bits set on their current flags are left alone. Items that had them
  // only before unhiding get the extra reach.
  const std::uint16_t skip_mask = view_number == 0 ? 0x1001 : 0x1040;
  const float camera[3] = {hooks::load_f32(rdram, view + view_camera), hooks::load_f32(rdram, view + view_camera + 4),
                           hooks::load_f32(rdram, view + view_camera + 8)};
  // With far items off this reach is 0, so an item unhidden from a skip state is extra only when
  // the camera is within its radius.
  const float extra_reach = far_shown ? extra_factor() * game_far : 0.0f;
  const float factor_reach = current_factor() * game_far;
  p.distance_address.assign(count, 0);
  p.saved_distance.assign(count, 0);
  p.classes.assign(count, left_alone);
  p.enable.assign(count, 0);
  p.extra_list.clear();
  p.held_list.clear();
  for (std::uint32_t i = 0; i < count; ++i)
  {
    if (instances[i] == 0)
      continue;
    const std::uint32_t item = item_address(rdram, array, i);
    p.distance_address[i] = item + item_distance;
    p.saved_distance[i] = xrt::load_u32(rdram, item + item_distance);
    if ((xrt::load_u16(rdram, instances[i]) & skip_mask) != 0)
      continue;
    float d[3];
    for (int k = 0; k < 3; ++k)
      d[k] = hooks::load_f32(rdram, item + item_centre + 4 * static_cast<std::uint32_t>(k)) - camera[k];
    const float dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float r = hooks::load_f32(rdram, item + item_radius);
    p.classes[i] = far;
    // The distances are compared squared. Example: far 1000 and r 50 make any item whose squared
    // distance is above 1,102,500 far.
    if (dist2 > (view_far_plane + r) * (view_far_plane + r))
      continue;
    p.classes[i] = out;
    bool outside = false;
    for (int plane = 0; plane < plane_count && !outside; ++plane)
    {
      const std::uint32_t normal = view + view_planes + plane_stride * static_cast<std::uint32_t>(plane);
      const float dot = hooks::load_f32(rdram, normal) * d[0] + hooks::load_f32(rdram, normal + 4) * d[1] +
                        hooks::load_f32(rdram, normal + 8) * d[2];
      // The normals are applied to the camera-relative centre, so a plane through the camera is
      // tested. An item is out when its sphere lies wholly on the negative side.
      outside = dot + r < 0.0f;
    }
    if (outside)
      continue;
    const bool skipped_before = (p.saved_flags[i] & skip_mask) != 0;
    // Items within the game's own reach that were not skipped before are ones the game would draw
    // itself.
    if (dist2 <= (game_far + r) * (game_far + r) && !skipped_before)
    {
      p.classes[i] = own;
      continue;
    }
    // e is the distance to the sphere's near surface. Example: distance 3000, r 100 and reach 2500
    // give e = 2900, so the item is held.
    const float e = std::sqrt(dist2) - r;
    const float reach = skipped_before ? extra_reach : factor_reach;
    if (e > reach)
    {
      p.classes[i] = held;
      p.held_list.push_back(i);
    }
    else
    {
      p.classes[i] = extra;
      p.extra_list.emplace_back(e, i);
    }
  }

  const std::uint32_t renderer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gRenderer));
  // Batching needs a renderer whose word at the profile's offset reads exactly 1; a null renderer
  // means no batching.
  const bool batched = renderer != 0 && xrt::load_u32(rdram, renderer + game_profile().batch_word_offset) == 1;
  ++p.pass_counter;
  if (view_number != 0)
    p.last_second_view = p.pass_counter;
  // The first view reserves 8192 bytes for three calls after a call for another view. Example: a
  // second view at counter 10 reserves at 11, 12 and 13, but not at 14.
  const bool reserve_second_view = view_number == 0 && p.pass_counter - p.last_second_view < 4;
  const std::uint32_t buffer_bytes = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize));
  const auto farthest_first = [](const auto& a, const auto& b) { return a.first > b.first; };
  {
    // Every game call in this block runs with t_inside_items set. The flag is cleared on leaving
    // the block, before the flags are restored.
    hooks::InsideScope inside(t_inside_items);
    const std::size_t n = p.extra_list.size();
    if (batched)
    {
      // Sorted largest distance first, so budget cuts always drop the farthest remaining items.
      std::sort(p.extra_list.begin(), p.extra_list.end(), farthest_first);
      std::size_t z = 0;
      std::size_t batches = 0;
      std::uint32_t far_cut = 0, late_cut = 0;
      std::uint32_t used_at_cut = 0, used_at_late = 0;
      bool cut_seen = false, late_seen = false;
      while (z < n)
      {
        const std::uint32_t used = dl_bytes_used(rdram);
        const std::uint32_t remaining = static_cast<std::uint32_t>(n - z);
        const std::uint32_t allowed = items_within_budget(rdram, used, remaining, true, reserve_second_view);
        // The budget is measured again before each batch. Items that don't fit are skipped from
        // the front of the rest, which is its far end.
        if (allowed < remaining)
        {
          const std::uint32_t cut = remaining - allowed;
          const std::uint32_t one_batch = std::min(remaining, batch_items);
          // After the first batch, the part of a cut that the next full batch would have held
          // counts as late. late never exceeds cut, since one_batch is at most remaining. Example:
          // after one batch, 100 left with 30 allowed gives late 18 and far cut 52, and z moves
          // past all 70.
          const std::uint32_t late = batches == 0 || one_batch <= allowed ? 0 : one_batch - allowed;
          if (late > 0 && !late_seen)
          {
            late_seen = true;
            used_at_late = used;
          }
          if (cut - late > 0 && !cut_seen)
          {
            cut_seen = true;
            used_at_cut = used;
          }
          late_cut += late;
          far_cut += cut - late;
          z += cut;
          if (z >= n)
            break;
        }
        const std::uint32_t before = probe ? dl_bytes_used(rdram) : 0;
        const std::size_t end = std::min(z + batch_items, n);
        if (pass_list)
        {
          pass_list->push_back(static_cast<std::uint32_t>(z));
          pass_list->push_back(static_cast<std::uint32_t>(end));
        }
        run_item_pass(rdram, ctx, args, timer, pass_list, z, end, false);
        // Only full batches move the average. The measurement includes the batch's mesh pass
        // change and deferred items. Example: average 4096 and a batch of 6144 bytes give 4352.
        if (end - z == batch_items)
          p.average += (static_cast<float>(dl_bytes_used(rdram) - used) - p.average) * 0.125f;
        ++batches;
        if (probe)
        {
          const std::uint32_t pass_bytes = dl_bytes_used(rdram) - before;
          probe_add_sample(ProbeList::pass, pass_bytes);
          probe_add_sample(ProbeList::per_item, pass_bytes / static_cast<std::uint32_t>(end - z));
        }
        z = end;
      }
      if (pass_list)
      {
        pass_list->push_back(far_cut);
        pass_list->push_back(late_cut);
      }
      if (far_cut > 0)
        note_dl_budget(far_cut, used_at_cut, buffer_bytes, false);
      if (late_cut > 0)
        note_dl_budget(late_cut, used_at_late, buffer_bytes, true);
      const std::uint32_t after = probe ? dl_bytes_used(rdram) : 0;
      if (probe)
        probe_note_view(rdram, view_number, entry, after);
      // Runs after every batch and draws the items in neither the extra nor the held list.
      run_item_pass(rdram, ctx, args, timer, pass_list, 0, 0, true);
      if (probe)
        probe_add_sample(ProbeList::own, dl_bytes_used(rdram) - after);
      // One run per started 48 extra items, plus the final pass. Example: 100 extra items give 4.
      raise_max(measure_state().runs_hw, static_cast<std::uint32_t>((n + 47) / 48 + 1));
    }
    else
    {
      probe_count_direct();
      if (probe)
        probe_note_view(rdram, view_number, entry, entry);
      const std::uint32_t used = dl_bytes_used(rdram);
      const std::uint32_t allowed =
          items_within_budget(rdram, used, static_cast<std::uint32_t>(n), false, reserve_second_view);
      // Without batching, the extra items are drawn together with the own items in one call. The
      // farthest items beyond the budget join the held list. Example: 60 extra with 45 allowed
      // hold the 15 farthest.
      if (allowed < n)
      {
        std::sort(p.extra_list.begin(), p.extra_list.end(), farthest_first);
        for (std::size_t k = 0; k < n - allowed; ++k)
          p.held_list.push_back(p.extra_list[k].second);
        note_dl_budget(static_cast<std::uint32_t>(n - allowed), used, buffer_bytes, false);
        if (pass_list)
          pass_list->push_back(static_cast<std::uint32_t>(n - allowed));
      }
      // Held items are hidden only for this one call and get their saved distance word back after
      // it.
      for (const std::uint32_t index : p.held_list)
        hooks::store_f32(rdram, p.distance_address[index], hidden_distance);
      args.restore(ctx);
      {
        const InnerTime inner(&timer);
        hooks::call_game(rdram, ctx, GameSymbol::World_DrawItems);
      }
      for (const std::uint32_t index : p.held_list)
        xrt::store_u32(rdram, p.distance_address[index], p.saved_distance[index]);
    }
  }
  // The arguments are put back as received, then every lifted hide bit is written back from
  // restore.
  args.restore(ctx);
  for (const auto& [instance, flags] : p.restore)
    xrt::store_u16(rdram, instance, flags);
  // Recorded after the restore, so restore_bad checks the state written back.
  if (digest)
  {
    const float values[8] = {game_far,         view_far_plane, extra_reach, factor_reach,
                             current_factor(), camera[0],      camera[1],   camera[2]};
    record_pass(rdram, count, view_number, values, far_shown, show_all, skip_mask, batched, reserve_second_view);
  }
  return true;
}

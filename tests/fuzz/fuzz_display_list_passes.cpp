// libFuzzer harness: the screen-edge fix, the border fill and the fog pass in one walk, and the HUD placement walk,
// over a display list in an 8 MiB RDRAM. The first four bytes are the task's list address (its top bits pick the fog
// mode); the rest is placed at that address (within RDRAM). The rest of RDRAM holds end-of-list commands, so that a
// stray call returns at once.
#include "host/core/host_state.h"
#include "host/gfx/bridge.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/screen_edges.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

void fill_with_ends(std::uint8_t* bytes, std::size_t size)
{
  const std::uint32_t end_list = 0xDF000000;
  for (std::size_t i = 0; i + 4 <= size; i += 4)
    std::memcpy(bytes + i, &end_list, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  constexpr std::uint32_t rdram_size = 0x800000;
  static std::vector<std::uint8_t> s_rdram(rdram_size);
  static const bool s_ready = []
  {
    fill_with_ends(s_rdram.data(), rdram_size);
    const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    vesk::g_host_options.edge_fix = true;
    vesk::border::set_fill(true);
    return quiet;
  }();
  (void)s_ready;
  if (size < 4)
    return 0;
  std::uint32_t dl_address;
  std::memcpy(&dl_address, data, 4);
  const std::uint32_t start = dl_address & 0x7FFFF8;
  const std::size_t length = std::min<std::size_t>(size - 4, rdram_size - start);
  std::memcpy(s_rdram.data() + start, data + 4, length);

  // The editing passes share one walk, as on a graphics task.
  constexpr const char* s_fog_modes[] = {"original", "soft", "off", "soft"};
  vesk::fog::set_mode(s_fog_modes[dl_address >> 30], 0.5f);
  vesk::gfx::ScreenEdgeFix edge_fix;
  vesk::border::BorderFill border_fill;
  vesk::fog::FogPass fog;
  vesk::gfx::walk_display_list(
      s_rdram.data(), dl_address,
      {edge_fix.begin(s_rdram.data()), border_fill.begin(s_rdram.data()), fog.begin(s_rdram.data())});
  std::vector<vesk::hud::Group> groups;
  bool split = false;
  vesk::hud::group_rects(s_rdram.data(), dl_address, groups, split);

  // Edits land on the placed commands or just after them.
  fill_with_ends(s_rdram.data() + start, std::min<std::size_t>((length + 35) & ~std::size_t{3}, rdram_size - start));
  return 0;
}

// libFuzzer harness: the host's own readers of a game display list in RDRAM: the transform scan and the
// matcher of the interpolation ids, the canary and the tracer (summary, command trace and dumps with the
// software rendering). The first four bytes are the task's list address (its low three bits, which the list
// address does not use, choose the tracer's modes: bit 0 the dump, bit 1 the command trace); the rest is placed
// at that address.
// The rest of RDRAM holds end-of-list commands, so that a stray call returns at once.
#include "host/core/host_state.h"
#include "host/dl_tracer.h"
#include "host/gfx/passes/dl_canary.h"
#include "host/gfx/passes/ids.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{

// Every reader keeps inside 8 MiB of RDRAM.
constexpr std::uint32_t s_rdram_size = 0x800000;
constexpr std::uint32_t s_list_window = s_rdram_size;

void fill_with_ends(std::uint8_t* bytes, std::size_t size)
{
  const std::uint32_t end_list = 0xDF000000;
  for (std::size_t i = 0; i + 4 <= size; i += 4)
    std::memcpy(bytes + i, &end_list, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static std::vector<std::uint8_t> s_rdram(s_rdram_size);
  static vesk::ids::State s_ids;
  static std::vector<vesk::ids::Track> s_tracks;
  static const bool s_ready = []
  {
    fill_with_ends(s_rdram.data(), s_rdram_size);
    const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    const std::filesystem::path dumps = std::filesystem::temp_directory_path() / "fuzz_display_list_tools";
    std::filesystem::create_directories(dumps);
    vesk::g_host_options.dump_dir = dumps;
    vesk::g_host_options.dl_log = 1;
    return quiet;
  }();
  (void)s_ready;
  if (size < 4)
    return 0;
  std::uint32_t dl_address;
  std::memcpy(&dl_address, data, 4);
  const std::uint32_t start = dl_address & (s_list_window - 8);
  const std::size_t length = std::min<std::size_t>(size - 4, s_list_window - start);
  std::memcpy(s_rdram.data() + start, data + 4, length);

  vesk::ids::FrameTransforms task;
  vesk::ids::scan_display_list(s_rdram.data(), dl_address, task);
  std::vector<int> ids;
  vesk::ids::assign_ids(s_ids, task, s_tracks, ids, true, 0);
  vesk::canary::Canary canary;
  vesk::gfx::walk_display_list(s_rdram.data(), dl_address, {canary.begin(s_rdram.data(), dl_address)});
  canary.report(s_rdram.data(), 0);
  vesk::g_host_options.dump_every = (dl_address & 1) != 0 ? 1 : 0;
  vesk::g_host_options.dl_trace = (dl_address & 2) != 0 ? 0 : -1;
  vesk::dltrace::trace_task(s_rdram.data(), 0, 0, dl_address);

  fill_with_ends(s_rdram.data() + start, (length + 3) & ~std::size_t{3});
  return 0;
}

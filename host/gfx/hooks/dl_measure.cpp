/*
 * Measures each game display list at task end and gathers the probe's byte distributions.
 * check_dl_overrun finds which of the two game buffers holds the task's list and fills a
 * PoolSample from the game's capacity words, the high-water marks that vesk_mesh_queue_emit raises
 * (taken and zeroed here), and a scan of the list's vertex and matrix commands. It then checks the
 * canary words and folds in the probe record that probe_note_view wrote for that buffer during the
 * frame. The switches read the environment once, s_probe_state.lock guards the probe data, and
 * reset_measure clears everything and re-arms the switches.
 */
#include "host/gfx/hooks/dl_measure.h"

#include "common/console.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "host/gfx/hooks/game_profile.h"
#include "host/gfx/passes/dl_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk::dd
{
namespace
{

struct ProbeRecord
{
  // Slot 0 is view 0 and slot 1 is every other view.
  std::uint32_t after[2];
  std::uint32_t pass_bytes[2];
  // Bit mask of the slots noted this frame: 1 is view 0 only, 3 is both.
  std::uint8_t views;
};

// Bounds each list's memory; later values are dropped, so the summaries cover the first samples
// only.
constexpr std::size_t max_samples = 500000;

struct ProbeState
{
  // Guards frames, canary_bad, records and lists; s_direct is atomic and is incremented without
  // it.
  std::mutex lock;
  std::uint32_t frames = 0;
  std::uint32_t canary_bad = 0;
  ProbeRecord records[2]{};
  std::array<std::vector<std::uint32_t>, static_cast<std::size_t>(ProbeList::Count)> lists;
};

MeasureState s_measure;
std::mutex s_switch_mutex;
// -1 means not yet read, 1 means the variable exists, 0 means it does not; guarded by
// s_switch_mutex.
int s_canary = -1; // -1 until read
int s_probe = -1;
ProbeState s_probe_state;
std::atomic<std::uint32_t> s_direct{0};

void add_sample_locked(ProbeList list, std::uint32_t value)
{
  std::vector<std::uint32_t>& samples = s_probe_state.lists[static_cast<std::size_t>(list)];
  if (samples.size() < max_samples)
    samples.push_back(value);
}

std::uint32_t minus_or_zero(std::uint32_t a, std::uint32_t b)
{
  return a > b ? a - b : 0;
}

bool read_switch(int& value, const char* name)
{
  std::lock_guard lock(s_switch_mutex);
  // The environment is read only on the first call; later changes are ignored until reset_measure
  // sets -1 again.
  if (value < 0)
    value = std::getenv(name) != nullptr ? 1 : 0;
  return value == 1;
}

// Keeps the low 26 bits, so 0x80123450 and 0x00123450 compare equal.
constexpr std::uint32_t address_mask = 0x3FFFFFFu;

// The game's buffer or pool word at symbol + 4 * index, as a physical address.
std::uint32_t masked_word(std::uint8_t* rdram, GameSymbol symbol, std::uint32_t index)
{
  return xrt::load_u32(rdram, hooks::symbol(symbol) + 4 * index) & address_mask;
}

} // namespace

MeasureState& measure_state()
{
  return s_measure;
}

bool canary_enabled()
{
  return read_switch(s_canary, "VESK_DD_CANARY");
}

bool dlprobe_enabled()
{
  return read_switch(s_probe, "VESK_DD_DLPROBE");
}

void write_canary_words(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
{
  // canary_bytes / 4 = 16 words starting at address + size, so the caller must own that space past
  // the list.
  for (std::uint32_t offset = 0; offset < canary_bytes; offset += 4)
    xrt::store_u32(rdram, address + size + offset, canary_word);
}

void set_canary_buffer(unsigned buffer, std::uint32_t address, std::uint32_t size)
{
  // Only buffers 0 and 1 exist; any other index is ignored.
  if (buffer > 1)
    return;
  s_measure.canary_address[buffer].store(address);
  s_measure.canary_size[buffer].store(size);
}

bool check_dl_overrun(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t task_bytes, PoolSample& sample)
{
  const std::uint32_t a = dl_address & address_mask;
  unsigned b = 0;
  // Word 1 is tested first; a list in neither buffer returns false before the sample or the marks
  // are touched.
  if (a == masked_word(rdram, GameSymbol::gDlBufs, 1))
    b = 1;
  else if (a != masked_word(rdram, GameSymbol::gDlBufs, 0))
    return false;
  const std::uint32_t buffer_size = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize));
  sample.dl_used = task_bytes;
  sample.dl_cap = buffer_size;
  sample.mtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gMtxCap));
  sample.vtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gVtxCap));
  // Returning here leaves queue_hw, blend_hw and runs_hw untouched, so the next accepted task
  // still sees those marks.
  if (sample.mtx_cap > 4096 || sample.vtx_cap > 65536)
    return false;
  const GameProfile& profile = game_profile();
  // exchange(0) both takes the mark and restarts it, so each sample covers the time since the
  // previous accepted task.
  sample.queue_used = s_measure.queue_hw.exchange(0);
  sample.queue_cap = profile.queue_cap;
  sample.blend_used = s_measure.blend_hw.exchange(0);
  sample.blend_cap = profile.blend_cap;
  sample.runs = s_measure.runs_hw.exchange(0);
  if (profile.sample_deferred)
    profile.sample_deferred(sample);

  // The list's own commands: the highest vertex and matrix entries it loads from this frame's pools.
  const std::uint32_t vtx_pool = masked_word(rdram, GameSymbol::gVtxPools, b);
  const std::uint32_t mtx_pool = masked_word(rdram, GameSymbol::gMtxPools, b);
  const std::uint32_t vtx_bytes = sample.vtx_cap * 16;
  const std::uint32_t mtx_bytes = sample.mtx_cap * 64;
  // Reads whole 8-byte commands only, and never past the smaller of the buffer size and the task's
  // byte count.
  const std::uint32_t scan = std::min(buffer_size, task_bytes);
  const std::uint32_t base = 0x80000000u | a;
  for (std::uint32_t offset = 0; offset + 8 <= scan; offset += 8)
  {
    const std::uint32_t w0 = xrt::load_u32(rdram, base + offset);
    const std::uint32_t w1 = xrt::load_u32(rdram, base + offset + 4) & address_mask;
    const std::uint8_t opcode = gbi::opcode(w0);
    // Vertex entries are 16 bytes: w1 = vtx_pool + 800 is entry 50, and a load of 8 vertices gives
    // a used value of 58.
    if (opcode == F3DEX2::Vertex && w1 >= vtx_pool && w1 - vtx_pool < vtx_bytes)
      sample.vtx_used = std::max(sample.vtx_used, ((w1 - vtx_pool) >> 4) + gbi::vertex_count(w0));
    else if (opcode == F3DEX2::Matrix && w1 >= mtx_pool && w1 - mtx_pool < mtx_bytes)
      sample.mtx_used = std::max(sample.mtx_used, ((w1 - mtx_pool) >> 6) + 1);
  }
  // A capacity of 0 never counts as capped.
  sample.capped = (sample.mtx_cap != 0 && sample.mtx_used >= sample.mtx_cap) ||
                  (sample.vtx_cap != 0 && sample.vtx_used >= sample.vtx_cap);

  if (canary_enabled())
  {
    const std::uint32_t buffer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufs) + 4 * b);
    // Checks only when the canary was written for exactly this buffer address and size; a moved or
    // resized buffer skips the check.
    if (buffer == s_measure.canary_address[b].load() && s_measure.canary_size[b].load() == buffer_size)
    {
      bool damaged = false;
      for (std::uint32_t offset = 0; offset < canary_bytes && !damaged; offset += 4)
        damaged = xrt::load_u32(rdram, buffer + buffer_size + offset) != canary_word;
      if (damaged)
      {
        std::uint32_t before;
        {
          std::lock_guard lock(s_probe_state.lock);
          before = s_probe_state.canary_bad++;
        }
        // Every damaged frame is counted, but only the first 10 are printed.
        if (before < 10)
        {
          print_flush("[vesk] draw distance: WARNING display list %d (0x%08X, %u bytes) written past its end: task %u "
                      "bytes\n",
                      static_cast<int>(b), buffer, buffer_size, task_bytes);
        }
        // Disarms this buffer, so one overrun is reported once until set_canary_buffer arms it
        // again.
        s_measure.canary_address[b].store(0);
      }
    }
  }
  if (dlprobe_enabled())
  {
    std::lock_guard lock(s_probe_state.lock);
    const ProbeRecord record = s_probe_state.records[b];
    // Takes the record and clears it, so the buffer's next frame starts empty; frames with views 0
    // or 2 add a frame and no samples.
    s_probe_state.records[b] = ProbeRecord{};
    ++s_probe_state.frames;
    if (record.views == 3)
    {
      // Worked case: task 9000, after[0] 3000, pass_bytes[1] 2500 gives 3500; the 64-bit
      // difference lets a negative result clamp to 0.
      const std::int64_t rest = std::int64_t{task_bytes} - record.after[0] - record.pass_bytes[1];
      add_sample_locked(ProbeList::rest_2p_v0, static_cast<std::uint32_t>(std::max<std::int64_t>(rest, 0)));
      add_sample_locked(ProbeList::rest_2p_v1, minus_or_zero(task_bytes, record.after[1]));
      add_sample_locked(ProbeList::total_2p, task_bytes);
    }
    else if (record.views == 1)
    {
      add_sample_locked(ProbeList::rest_1p, minus_or_zero(task_bytes, record.after[0]));
      add_sample_locked(ProbeList::total_1p, task_bytes);
      add_sample_locked(ProbeList::extras_1p, record.pass_bytes[0]);
    }
  }
  // True whenever the sample was filled, whether or not canary or probe ran.
  return true;
}

std::uint32_t canary_bad()
{
  std::lock_guard lock(s_probe_state.lock);
  return s_probe_state.canary_bad;
}

void probe_note_view(std::uint8_t* rdram, std::uint32_t view, std::uint32_t entry, std::uint32_t after)
{
  // The slot follows the game's frame word, while check_dl_overrun picks it by buffer address; the
  // record is only read back when the two agree.
  const std::uint32_t b = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlFrame)) & 1;
  // Every non-zero view shares slot 1.
  const int v = view == 0 ? 0 : 1;
  std::lock_guard lock(s_probe_state.lock);
  ProbeRecord& record = s_probe_state.records[b];
  record.after[v] = after;
  record.pass_bytes[v] = minus_or_zero(after, entry);
  record.views = static_cast<std::uint8_t>(record.views | (1u << v));
  add_sample_locked(ProbeList::entry, entry);
}

void probe_add_sample(ProbeList list, std::uint32_t value)
{
  std::lock_guard lock(s_probe_state.lock);
  add_sample_locked(list, value);
}

void probe_count_direct()
{
  s_direct.fetch_add(1);
}

std::string sample_summary(const std::vector<std::uint32_t>& list, const char* name)
{
  if (list.empty())
    return std::string(" ") + name + "=-";
  std::vector<std::uint32_t> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  char text[96];
  // Median at n/2, p99 at n*99/100 capped at n-1: with n = 10 these are indices 5 and 9, and the
  // max is 9.
  std::snprintf(text, sizeof(text), " %s=%u/%u/%u(n%zu)", name, sorted[n / 2], sorted[std::min(n * 99 / 100, n - 1)],
                sorted.back(), n);
  return text;
}

std::string dlprobe_stats_line(bool reset)
{
  char head[160];
  std::lock_guard lock(s_probe_state.lock);
  // Takes s_switch_mutex while holding the probe lock; reset_measure never holds both at once.
  std::snprintf(head, sizeof(head), "probe %d canary %d frames %u canary_bad %u direct %u", dlprobe_enabled() ? 1 : 0,
                canary_enabled() ? 1 : 0, s_probe_state.frames, s_probe_state.canary_bad, s_direct.load());
  std::string line = head;
  // Fixed print order, not the enum's order.
  const std::pair<ProbeList, const char*> order[] = {
      {ProbeList::entry, "entry"},           {ProbeList::pass, "pass"},
      {ProbeList::per_item, "per_item"},     {ProbeList::own, "own"},
      {ProbeList::extras_1p, "extras_1p"},   {ProbeList::rest_1p, "rest_1p"},
      {ProbeList::total_1p, "total_1p"},     {ProbeList::rest_2p_v0, "rest_2p_v0"},
      {ProbeList::rest_2p_v1, "rest_2p_v1"}, {ProbeList::total_2p, "total_2p"}};
  for (const auto& [list, name] : order)
    line += sample_summary(s_probe_state.lists[static_cast<std::size_t>(list)], name);
  // canary_bad and s_direct survive a reset here; only reset_measure clears them.
  if (reset)
  {
    for (std::vector<std::uint32_t>& samples : s_probe_state.lists)
      samples.clear();
    s_probe_state.frames = 0;
    s_probe_state.records[0] = ProbeRecord{};
    s_probe_state.records[1] = ProbeRecord{};
  }
  return line;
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
  {
    std::lock_guard lock(s_probe_state.lock);
    s_probe_state.frames = 0;
    s_probe_state.canary_bad = 0;
    s_probe_state.records[0] = ProbeRecord{};
    s_probe_state.records[1] = ProbeRecord{};
    for (std::vector<std::uint32_t>& samples : s_probe_state.lists)
      samples.clear();
  }
  s_direct.store(0);
  // Cleared last, so the next switch call reads the environment again.
  std::lock_guard lock(s_switch_mutex);
  s_canary = -1;
  s_probe = -1;
}

} // namespace vesk::dd

// Acts only when the call's first argument is the game's renderer; it raises the queue and blend
// marks with the counts clamped to the profile's caps, so a stray count never exceeds the
// capacity, and HookTimer times the call.
extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk;
  const dd::HookTimer timer;
  const std::uint32_t renderer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gRenderer));
  if (xrt::first_argument_u32(rdram, ctx) != renderer)
    return;
  const dd::GameProfile& profile = dd::game_profile();
  dd::raise_max(dd::measure_state().queue_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.queue_count_offset), profile.queue_cap));
  dd::raise_max(dd::measure_state().blend_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.blend_count_offset), profile.blend_cap));
}

/*
 * Serves the dd command of the control channel and keeps the opt-in diagnostics of the
 * draw-distance code. handle_ctl reads a subcommand from the argument stream, changes or reports
 * the shared draw-distance state and answers each call with one [ctl] line. Digest records, the
 * heap test view and the switches that enable them live in one file-local state, each part under
 * its own mutex; the environment switches are read on first use and read again after
 * reset_diagnostics. DigestHash folds values byte by byte into the 64-bit hash used for each
 * record and for the digest file's summary.
 */
#include "host/gfx/hooks/dd_diagnostics.h"

#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "host/gfx/hooks/pools.h"
#include "host/gfx/hooks/zones.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vesk::dd
{
namespace
{

// Byte offset of the heap word that heap_limit reads from game memory; the test view replaces it
// with no limit.
constexpr std::uint32_t heap_failed_word = 16;

// One digest line: generation is the course-start count and position the ride-reads counter at the
// moment of recording.
struct DigestRecord
{
  char kind;
  std::uint32_t view;
  std::uint64_t generation;
  std::uint64_t position;
  std::uint64_t hash;
  std::string text;
};

struct DiagnosticsState
{
  std::mutex switch_lock;
  int digest_level = -1; // -1 until read
  // Same convention as digest_level: -1 until VESK_DD_HEAP_FREE has been looked at, then 0 or 1.
  int heap_view = -1;
  std::mutex digest_lock;
  std::vector<DigestRecord> records;
  std::vector<std::string> notes;
  std::mutex heap_lock;
  std::vector<std::uint32_t> heap_free;
  std::atomic<std::uint32_t> heap_view_misses{0};
};

DiagnosticsState s_diag;

// %llu needs unsigned long long, which std::uint64_t need not be.
unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

void reply(const std::string& text)
{
  print_flush("[ctl] %s\n", text.c_str());
}

void reply_stats()
{
  reply("ok dd " + stats_line());
}

const char* const usage = "err dd [mode M | factor X | testcap PCT | showall 0|1|all|auto | item N | heap [reset] | "
                          "dlbudget CAP REST PASS MARGIN | dlprobe [reset] | stale PCT | feed PCT | own N | digest "
                          "PATH | reset]";

// The stale and feed tests of the governor, under the draw-distance lock.
void governor_test(const std::string& sub, float pct)
{
  DrawDistanceState& s = state();
  std::lock_guard lock(s.lock);
  if (sub == "stale")
  {
    // The generation is read before the bump, so the first govern call carries an old generation
    // and the second the current one; ceiling and in_use are reset to the target as in
    // reset_governor, without counting a course start.
    const std::uint64_t g = s.governor_generation.load();
    const float t = s.target.load();
    s.ceiling.store(t);
    s.in_use.store(std::max(t, 1.0f));
    s.governor_generation.fetch_add(1);
    s.settle = 3;
    govern(pct / 100.0f, false, g, nullptr);
    govern(pct / 100.0f, false, s.governor_generation.load(), nullptr);
  }
  else if (s.target.load() > 1.0001f)
  {
    // feed only acts while the target extends the far plane beyond 1.
    govern(pct / 100.0f, false, s.governor_generation.load(), nullptr);
  }
}

} // namespace

std::string stats_line()
{
  const DrawDistanceState& s = state();
  // The hw and cap indices follow the names: 0 dl, 1 mtx, 2 vtx, 3 queue, 4 blend, 5 defer, 6
  // reset, and hw[7] is runs.
  char text[1200];
  std::snprintf(
      text, sizeof(text),
      "mode=%s buffers=%s target=%.2f in_use=%.2f in_use_min=%.2f ceiling=%.2f supported=%d far_seen=%.1f "
      "scaled_calls=%llu tasks=%llu course_starts=%llu dl_hw=%u dl_cap=%u mtx_hw=%u mtx_cap=%u vtx_hw=%u vtx_cap=%u "
      "queue_hw=%u queue_cap=%u blend_hw=%u blend_cap=%u defer_hw=%u defer_cap=%u reset_hw=%u reset_cap=%u runs_hw=%u "
      "mtx_capped=%llu backoffs=%llu panics=%llu cuts=%llu cut_items=%llu late_cuts=%llu stale_dropped=%llu "
      "settle_dropped=%llu",
      mode().c_str(), buffers_name().c_str(), s.target.load(), s.in_use.load(), s.in_use_min.load(), s.ceiling.load(),
      is_supported() ? 1 : 0, s.scaled_far.load(), ull(s.scaled_calls.load()), ull(s.tasks.load()),
      ull(s.course_starts.load()), s.hw[0].load(), s.cap[0].load(), s.hw[1].load(), s.cap[1].load(), s.hw[2].load(),
      s.cap[2].load(), s.hw[3].load(), s.cap[3].load(), s.hw[4].load(), s.cap[4].load(), s.hw[5].load(),
      s.cap[5].load(), s.hw[6].load(), s.cap[6].load(), s.hw[7].load(), ull(s.mtx_capped.load()),
      ull(s.backoffs.load()), ull(s.panics.load()), ull(s.cuts.load()), ull(s.cut_items.load()),
      ull(s.late_cuts.load()), ull(s.stale_dropped.load()), ull(s.settle_dropped.load()));
  return text;
}

bool handle_ctl(const std::string& word, std::istream& args)
{
  if (word != "dd")
    return false;
  std::string sub;
  args >> sub;
  // Game memory is read only once the game runs with its addresses known.
  std::uint8_t* rdram = active_symbol_addresses() != nullptr ? g_host_state.rdram.load() : nullptr;
  DrawDistanceState& s = state();
  // An empty subcommand only reports; reset clears the statistics first.
  if (sub.empty() || sub == "reset")
  {
    if (sub == "reset")
      reset_statistics();
    reply_stats();
  }
  else if (sub == "mode")
  {
    std::string mode;
    args >> mode;
    // A rejected mode answers with the accepted names and changes nothing.
    if (!set_mode(mode))
    {
      reply("err dd mode original|2x|4x|full");
      return true;
    }
    reply_stats();
  }
  else if (sub == "factor")
  {
    float x = 0.0f;
    args >> x;
    // The negated range test also rejects NaN and a missing number, which leaves x at 0.
    if (!(x >= 1.0f && x <= 64.0f))
    {
      reply("err dd factor 1..64");
      return true;
    }
    set_factor(x);
    reply_stats();
  }
  else if (sub == "testcap")
  {
    float pct = 0.0f;
    args >> pct;
    if (!(pct >= 1.0f && pct <= 100.0f))
    {
      reply("err dd testcap 1..100");
      return true;
    }
    // Stored as a fraction: 50 becomes 0.5.
    s.test_cap.store(pct / 100.0f);
    reply_stats();
  }
  else if (sub == "showall")
  {
    std::string value;
    args >> value;
    // Any other value, auto included, stores -1, the automatic choice.
    s.show_all.store(value == "0" ? 0 : value == "1" ? 1 : value == "all" ? 2 : -1);
    reply_stats();
  }
  else if (sub == "item" || sub == "own")
  {
    std::uint32_t n = 0;
    args >> n;
    // Without game memory both answer none.
    const std::string text =
        rdram == nullptr ? "none" : (sub == "item" ? describe_item(rdram, n) : show_item(rdram, n));
    reply("ok dd " + sub + " " + std::to_string(n) + " " + text);
  }
  else if (sub == "heap" || sub == "dlprobe")
  {
    std::string option;
    args >> option;
    // Only the literal word reset clears; any other word just reports.
    const bool reset = option == "reset";
    std::string text = "none";
    if (rdram != nullptr)
      text = sub == "heap" ? heap_stats_line(rdram, reset) : dlprobe_stats_line(reset);
    reply("ok dd " + sub + " " + text);
  }
  else if (sub == "dlbudget")
  {
    std::uint32_t values[4] = {};
    // Missing numbers leave their entries at 0, so dlbudget with no arguments clears all four
    // values.
    for (std::uint32_t& value : values)
      args >> value;
    for (std::size_t i = 0; i < 4; ++i)
      s.dlbudget[i].store(values[i]);
    reply_stats();
  }
  else if (sub == "stale" || sub == "feed")
  {
    float pct = -1.0f;
    args >> pct;
    // pct starts at -1 so a missing argument fails the range test.
    if (!(pct >= 0.0f && pct <= 200.0f))
    {
      reply("err dd " + sub + " 0..200");
      return true;
    }
    governor_test(sub, pct);
    reply_stats();
  }
  else if (sub == "digest")
  {
    std::string path;
    // The rest of the line after leading blanks is the path, so it may contain spaces.
    std::getline(args >> std::ws, path);
    if (path.empty())
    {
      reply("err dd digest PATH");
      return true;
    }
    const std::string written = write_digest(path);
    // write_digest marks failures with an err prefix; it is moved behind dd digest so every error
    // reply starts err dd.
    reply(written.rfind("err ", 0) == 0 ? "err dd digest " + written.substr(4) : "ok dd digest " + written);
  }
  else
  {
    reply(usage);
  }
  return true;
}

DigestHash& DigestHash::add(std::uint64_t value)
{
  // Each of the eight bytes, lowest first, is XORed in and then multiplied, so a byte or 32-bit
  // value still feeds eight bytes, the high ones zero.
  for (int i = 0; i < 8; ++i)
  {
    m_value ^= (value >> (8 * i)) & 0xFF;
    m_value *= 0x100000001B3ull;
  }
  return *this;
}

DigestHash& DigestHash::add_float(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // The bit pattern is hashed, so 0.0 and -0.0 give different hashes.
  return add(bits);
}

DigestHash& DigestHash::add_text(std::string_view text)
{
  // Each char goes in as its own unsigned value through add, eight bytes per char.
  for (const char c : text)
    add(static_cast<unsigned char>(c));
  return *this;
}

int digest_level()
{
  std::lock_guard lock(s_diag.switch_lock);
  if (s_diag.digest_level < 0)
  {
    const char* value = std::getenv("VESK_DD_DIGEST");
    // Unset, empty or 0 turns the digest off; items gives level 2, records plus notes; any other
    // value gives level 1.
    if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0)
      s_diag.digest_level = 0;
    else
      s_diag.digest_level = std::strcmp(value, "items") == 0 ? 2 : 1;
  }
  return s_diag.digest_level;
}

bool digest_enabled()
{
  return digest_level() > 0;
}

bool digest_items()
{
  return digest_level() > 1;
}

void digest_record(char kind, std::uint32_t view, std::uint64_t hash, std::string_view text)
{
  const int level = digest_level();
  if (level == 0)
    return;
  std::lock_guard lock(s_diag.digest_lock);
  // generation() is read here, so records taken during one course set-up share a generation.
  s_diag.records.push_back(
      {kind, view, generation(), g_run_counters.ride_reads_played.load(), hash, std::string(text)});
  if (level == 2)
    s_diag.notes.push_back("-- " + std::to_string(s_diag.records.size() - 1));
}

void digest_note(std::string_view text)
{
  // Notes are kept only at level 2.
  if (digest_level() != 2)
    return;
  std::lock_guard lock(s_diag.digest_lock);
  s_diag.notes.emplace_back(text);
}

std::string write_digest(const std::string& path)
{
  if (!digest_enabled())
    return "err off (the run records no digest: start it with VESK_DD_DIGEST=1)";
  std::lock_guard lock(s_diag.digest_lock);
  DigestHash file_hash;
  // The file hash covers exactly the record fields printed on each line; notes are printed after
  // all records and are not hashed.
  const auto fill = [&file_hash](std::FILE* out)
  {
    for (std::size_t i = 0; i < s_diag.records.size(); ++i)
    {
      const DigestRecord& r = s_diag.records[i];
      std::fprintf(out, "%zu %c gen=%llu pos=%llu view=%u %016llx %s\n", i, r.kind, ull(r.generation), ull(r.position),
                   r.view, ull(r.hash), r.text.c_str());
      file_hash.add(static_cast<unsigned char>(r.kind)).add(r.view).add(r.generation).add(r.position).add(r.hash);
      file_hash.add_text(r.text);
    }
    for (const std::string& note : s_diag.notes)
      std::fprintf(out, "%s\n", note.c_str());
    return std::ferror(out) == 0;
  };
  // Written whole: a write that fails leaves the path as it was and answers err.
  std::string reason;
  if (!write_output_file(platform::path_from_utf8(path), fill, true, &reason))
    return "err cannot write " + path + " (" + reason + ")";
  char text[96];
  // The summary hash comes from the same records just written, so it matches the file's record
  // lines.
  std::snprintf(text, sizeof(text), "records=%zu hash=%016llx", s_diag.records.size(), ull(file_hash.value()));
  return text;
}

bool heap_test_enabled()
{
  std::lock_guard lock(s_diag.switch_lock);
  if (s_diag.heap_view < 0)
    s_diag.heap_view = std::getenv("VESK_DD_HEAP_FREE") != nullptr ? 1 : 0;
  return s_diag.heap_view == 1;
}

void reload_heap_view()
{
  if (!heap_test_enabled())
    return;
  const char* value = std::getenv("VESK_DD_HEAP_FREE");
  const std::string list = value ? value : "";
  std::lock_guard lock(s_diag.heap_lock);
  s_diag.heap_free.clear();
  std::size_t start = 0;
  // Splits on commas, with a last pass for the piece after the final comma; empty pieces are
  // skipped and base 0 accepts hex: 0x100,,200 gives 256 and 200.
  while (start <= list.size())
  {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string piece = list.substr(start, comma - start);
    if (!piece.empty())
      s_diag.heap_free.push_back(static_cast<std::uint32_t>(std::strtoul(piece.c_str(), nullptr, 0)));
    start = comma + 1;
  }
}

std::vector<std::uint32_t> read_free_list(std::uint8_t* rdram, std::uint32_t heap)
{
  // The test view returns a copy of the configured blocks instead of walking the game's free list.
  if (heap_test_enabled())
  {
    std::lock_guard lock(s_diag.heap_lock);
    return s_diag.heap_free;
  }
  return walk_free_list(rdram, heap);
}

std::uint32_t heap_limit(std::uint8_t* rdram, std::uint32_t heap)
{
  // The test view reports no limit at all.
  return heap_test_enabled() ? 0xFFFFFFFFu : xrt::load_u32(rdram, heap + heap_failed_word);
}

bool reserve_in_heap_view(std::uint32_t size, const char* label)
{
  if (!heap_test_enabled())
    return true;
  {
    std::lock_guard lock(s_diag.heap_lock);
    // First fit: the first block large enough shrinks by size; blocks 100 and 300 with size 200
    // leave 100 and 100.
    for (std::uint32_t& block : s_diag.heap_free)
    {
      if (block >= size)
      {
        block -= size;
        return true;
      }
    }
  }
  // The miss is counted and printed after the heap lock is released.
  s_diag.heap_view_misses.fetch_add(1);
  print_flush("[vesk] draw distance: WARNING heap test view: %s (%u bytes) does not fit the view's free list: the game "
              "would hang here\n",
              label, size);
  return false;
}

std::uint32_t heap_view_misses()
{
  return s_diag.heap_view_misses.load();
}

void reset_diagnostics()
{
  {
    std::lock_guard lock(s_diag.switch_lock);
    // The switches go back to unread, so the next use reads the environment again.
    s_diag.digest_level = -1;
    s_diag.heap_view = -1;
  }
  {
    std::lock_guard lock(s_diag.digest_lock);
    s_diag.records.clear();
    s_diag.notes.clear();
  }
  std::lock_guard lock(s_diag.heap_lock);
  // The test view's blocks stay empty until reload_heap_view fills them again.
  s_diag.heap_free.clear();
  s_diag.heap_view_misses.store(0);
}

} // namespace vesk::dd

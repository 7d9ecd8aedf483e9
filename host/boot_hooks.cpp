/*
 * C-callable hooks over the game's RDRAM and a register context: PIO and raw PI DMA copies from
 * the ROM image, ERZ container unpacking, memset and memcpy, and registration of the PI event
 * queue. They share one BootState split across three mutexes: the registered PI queue and message,
 * the last PIO copy (which repair_tail uses to finish a container left short), and the overlays
 * currently loaded at RAM ranges. A raw DMA whose ROM address lies at or past the lowest overlay
 * offset also swaps that overlay's code in, and vesk_on_game_entry checks the main image in RDRAM
 * against a native unpack of each chunk. Each hook adds to g_run_counters.
 */
#include "host/boot_hooks.h"

#include "common/byte_order.h"
#include "common/console.h"
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/firstrun/game_interface.h"
#include "host/rom/erz.h"
#include "host/skip_intro.h"
#include "ultraos/exports.h"
#include "ultraos/mesgqueue.h"
#include "xrt/arguments.h"
#include "xrt/overlays.h"
#include "xrt/pi.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vesk
{

namespace
{

// Guest word whose value is ORed with a device address to form a PI address.
constexpr std::uint32_t s_rom_base_word = 0x80000308u;
// Exclusive end of the range is_rdram_range accepts.
constexpr std::uint32_t s_rdram_end = 0x80800000u;
// Event number that vesk_set_event_mesg keeps for itself and that raw DMA completion posts to;
// every other event is forwarded.
constexpr std::uint32_t s_pi_event = 8;

// An overlay occupying the RAM range [ram, ram + size).
struct LoadedOverlay
{
  std::uint32_t ram;
  std::uint32_t size;
  FrontEndOverlay record;
};

// The mutexes are never held together: reset takes them one after another, and raw DMA releases
// overlay_mutex before load_overlay_code takes it again.
struct BootState
{
  std::mutex event_mutex;
  std::uint32_t pi_queue = 0;
  std::uint32_t pi_message = 0;

  std::mutex copy_mutex;
  std::uint32_t pio_destination = 0;
  std::uint32_t pio_size = 0;
  std::uint32_t pio_address = 0;

  std::mutex overlay_mutex;
  std::vector<LoadedOverlay> loaded;
  std::vector<FrontEndOverlay> seen;
  bool region_known = false;
  // Cached lowest overlay ROM offset; 0xFFFFFFFF until computed and again after reset.
  std::uint32_t region_start = 0xFFFFFFFFu;
};

BootState& state()
{
  // Allocated and never deleted, so hooks running during static destruction still find it.
  static BootState* s_state = new BootState;
  return *s_state;
}

bool verbose()
{
  return g_host_options.verbose;
}

// Adds the elapsed time to a total (and raises a maximum) when it ends.
class ScopedTimer
{
public:
  // span names the frame-time recorder's span (static text).
  ScopedTimer(const char* span, std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>* maximum)
      : m_span(span), m_total(total), m_maximum(maximum), m_start(platform::monotonic_ns())
  {
  }
  // compare_exchange_weak reloads seen when it fails, so the loop ends once elapsed is no longer
  // larger or has been stored. E.g. a maximum of 5 ms and an elapsed 7 ms stores 7.
  ~ScopedTimer()
  {
    ftime::record_span(m_span, m_start);
    const std::uint64_t elapsed = platform::monotonic_ns() - m_start;
    m_total.fetch_add(elapsed);
    if (m_maximum)
    {
      std::uint64_t seen = m_maximum->load();
      while (elapsed > seen && !m_maximum->compare_exchange_weak(seen, elapsed))
      {
      }
    }
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
  const char* m_span;
  std::atomic<std::uint64_t>& m_total;
  std::atomic<std::uint64_t>* m_maximum;
  std::uint64_t m_start;
};

std::uint32_t pi_address(std::uint8_t* rdram, std::uint32_t device)
{
  // The mask keeps only the low 29 bits of the combined value.
  return (xrt::load_u32(rdram, s_rom_base_word) | device) & 0x1FFFFFFFu;
}

// Caller must hold overlay_mutex. With no overlay records the result stays 0xFFFFFFFF.
std::uint32_t overlay_region_start(BootState& s)
{
  if (!s.region_known)
  {
    for (const FrontEndOverlay& overlay : overlay_records())
    {
      s.region_start = std::min(s.region_start, overlay.rom_offset);
    }
    s.region_known = true;
  }
  return s.region_start;
}

void erz_failed(std::uint32_t source, std::uint32_t method, std::uint32_t called_as, std::uint32_t destination,
                const char* reason)
{
  print_error_flush("[vesk] ERZ unpack at 0x%08X (method %d, called as %d) -> 0x%08X failed: %s\n", source,
                    static_cast<int>(method), static_cast<int>(called_as), destination, reason);
  g_run_counters.erz_errors.fetch_add(1);
}

// Completes a container that the word-wise PIO copy left 1 to 3 bytes short.
void repair_tail(std::uint8_t* rdram, std::uint32_t source, std::uint32_t length)
{
  BootState& s = state();
  std::lock_guard lock(s.copy_mutex);
  // Only a container starting at the last PIO destination and 1 to 3 bytes longer than that copy
  // qualifies. E.g. a copy asked for 0x1003 bytes moved 0x1000; a container of length 0x1003 gets
  // its 3 bytes read from ROM at pio_address + 0x1000 into source + 0x1000.
  if (s.pio_destination != source || s.pio_size >= length || length - s.pio_size > 3)
  {
    return;
  }
  const std::uint32_t missing = length - s.pio_size;
  if (rom::read(rdram, xrt::sign_extend32(source + s.pio_size), s.pio_address + s.pio_size, missing))
  {
    g_run_counters.tail_repairs.fetch_add(1);
    if (verbose())
    {
      std::printf("[vesk] Boot_PioCopy tail: completed %u missing byte(s) of the chunk at 0x%08X from the ROM\n",
                  missing, source);
    }
  }
}

} // namespace

std::vector<FrontEndOverlay> overlay_records()
{
  // Empty when there is no active version, its code class is unknown or has no overlay table; each
  // call builds a fresh copy.
  std::vector<FrontEndOverlay> records;
  const VersionInfo* version = active_version();
  const CodeClassRecord* record = version ? find_code_class(version->code_class) : nullptr;
  if (!record || !record->overlays)
  {
    return records;
  }
  for (std::size_t i = 0; i < record->overlay_count; ++i)
  {
    const OverlayTableEntry& entry = record->overlays[i];
    records.push_back({entry.name, entry.code_rom, entry.size, entry.blob_rom});
  }
  return records;
}

bool is_rdram_range(std::uint64_t value, std::uint32_t length)
{
  // The 64-bit value must equal the sign extension of its low word, that word must be at least
  // 0x80000000, and the range must end by s_rdram_end. E.g. 0xFFFFFFFF80001000 with length 0x100
  // passes; 0x0000000080001000 fails the extension check.
  const std::uint32_t low = static_cast<std::uint32_t>(value);
  return static_cast<std::uint64_t>(xrt::sign_extend32(low)) == value && low >= 0x80000000u &&
         std::uint64_t{low} + length <= s_rdram_end;
}

bool rom::read(std::uint8_t* rdram, std::uint64_t destination, std::uint32_t pi_address, std::uint32_t length)
{
  const std::span<const std::uint8_t> image = xrt::get_rom();
  // The 64-bit sum cannot wrap for lengths near 4 GiB, and addresses below the ROM base are
  // rejected before the subtraction.
  if (pi_address < xrt::pi_rom_base || std::uint64_t{pi_address - xrt::pi_rom_base} + length > image.size())
  {
    print_error_flush("[vesk] ROM read out of range: phys 0x%08X len 0x%X (rom 0x%zX)\n", pi_address, length,
                      image.size());
    return false;
  }
  xrt::do_rom_read(rdram, static_cast<std::int64_t>(destination), pi_address, length);
  return true;
}

// Offsets absent from the overlay table are ignored. Any loaded overlay with the same ROM offset
// or an overlapping RAM range is unloaded first: one at 0x80100000 of size 0x2000 is removed by a
// load at 0x80101000 of size 0x1000.
void load_overlay_code(std::uint32_t rom_offset, std::uint32_t ram_address)
{
  const std::vector<FrontEndOverlay> records = overlay_records();
  const auto match = std::find_if(records.begin(), records.end(),
                                  [&](const FrontEndOverlay& o) { return o.rom_offset == rom_offset; });
  if (match == records.end())
  {
    return;
  }
  const FrontEndOverlay& record = *match;
  BootState& s = state();
  std::lock_guard lock(s.overlay_mutex);
  const std::uint64_t end = std::uint64_t{ram_address} + record.size;
  for (auto it = s.loaded.begin(); it != s.loaded.end();)
  {
    const bool same = it->record.rom_offset == record.rom_offset;
    const bool overlaps = it->ram < end && ram_address < std::uint64_t{it->ram} + it->size;
    if (same || overlaps)
    {
      xrt::overlays::unload_overlays(it->ram, it->size);
      it = s.loaded.erase(it);
    }
    else
    {
      ++it;
    }
  }
  xrt::overlays::load_overlays(record.section_rom, ram_address, record.size);
  s.loaded.push_back({ram_address, record.size, record});
  g_run_counters.overlay_loads.fetch_add(1);
  // seen keeps first-load order with one entry per ROM offset, and reset does not clear it.
  if (std::none_of(s.seen.begin(), s.seen.end(),
                   [&](const FrontEndOverlay& o) { return o.rom_offset == record.rom_offset; }))
  {
    s.seen.push_back(record);
  }
  skip_intro::on_overlay_load(record.name);
  if (verbose())
  {
    std::printf("[vesk] overlay %s: code blob ROM 0x%X (+0x%X) loaded at 0x%08X\n", record.name, record.rom_offset,
                record.size, ram_address);
  }
}

std::vector<std::string> overlays_seen()
{
  std::lock_guard lock(state().overlay_mutex);
  std::vector<std::string> names;
  for (const FrontEndOverlay& overlay : state().seen)
  {
    names.emplace_back(overlay.name);
  }
  return names;
}

std::string describe_code_class_symbols()
{
  const std::vector<FrontEndOverlay> records = overlay_records();
  if (records.empty())
    return "table=0";
  // Non-empty records imply overlay_records found both an active version and its code class, so
  // neither is null here.
  const CodeClassRecord* record = find_code_class(active_version()->code_class);
  std::uint64_t funcs = 0;
  std::size_t with_code = 0;
  for (const FrontEndOverlay& overlay : records)
  {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < record->section_count; ++i)
    {
      const xrt::overlays::SectionEntry& section = record->sections[i];
      // A section counts when its ROM address lies in [section_rom, section_rom + size); the
      // subtraction comes after the >= test, so it cannot wrap.
      if (section.rom_addr >= overlay.section_rom && section.rom_addr - overlay.section_rom < overlay.size)
        sum += section.num_funcs;
    }
    funcs += sum;
    with_code += sum != 0 ? 1 : 0;
  }
  const std::vector<std::string> seen = overlays_seen();
  std::string names;
  for (const std::string& name : seen)
    names += (names.empty() ? "" : ",") + name;
  // E.g. "table=3 with_code=2 funcs=140 seen=1 names=a" for three overlays, two of them with
  // functions.
  return "table=" + std::to_string(records.size()) + " with_code=" + std::to_string(with_code) +
         " funcs=" + std::to_string(funcs) + " seen=" + std::to_string(seen.size()) + " names=" + names;
}

void boot::reset()
{
  // Loaded overlays and the region cache are cleared; the seen list and run counters are kept.
  BootState& s = state();
  {
    std::lock_guard lock(s.event_mutex);
    s.pi_queue = 0;
    s.pi_message = 0;
  }
  {
    std::lock_guard lock(s.copy_mutex);
    s.pio_destination = s.pio_size = s.pio_address = 0;
  }
  std::lock_guard lock(s.overlay_mutex);
  s.loaded.clear();
  s.region_known = false;
  s.region_start = 0xFFFFFFFFu;
}

} // namespace vesk

using namespace vesk;

extern "C" bool vesk_boot_pio_copy(uint8_t* rdram, xrt_context* ctx)
{
  // Size is rounded down to whole words, e.g. 0x1003 becomes 0x1000; the destination, size and ROM
  // address are kept so repair_tail can finish a container it cut short.
  const std::uint32_t address = pi_address(rdram, static_cast<std::uint32_t>(ctx->r4));
  const std::uint32_t size = static_cast<std::uint32_t>(ctx->r6) & ~3u;
  g_run_counters.pio.fetch_add(1);
  {
    std::lock_guard lock(state().copy_mutex);
    state().pio_destination = static_cast<std::uint32_t>(ctx->r5);
    state().pio_size = size;
    state().pio_address = address;
  }
  if (verbose())
  {
    std::printf("[vesk] Boot_PioCopy rom 0x%08X -> 0x%08X (0x%X bytes)\n", address, static_cast<std::uint32_t>(ctx->r5),
                size);
  }
  return rom::read(rdram, ctx->r5, address, size);
}

extern "C" void vesk_erz_unpack(uint8_t* rdram, xrt_context* ctx)
{
  ScopedTimer timer("erz", g_run_counters.erz_ns, &g_run_counters.erz_max_ns);
  const std::uint32_t source = static_cast<std::uint32_t>(ctx->r4);
  const std::uint32_t destination = static_cast<std::uint32_t>(ctx->r5);
  const std::uint32_t called_as = static_cast<std::uint32_t>(ctx->r6);
  g_run_counters.erz.fetch_add(1);
  // The header alone is checked first, so reading its length field stays inside RDRAM.
  if (!is_rdram_range(ctx->r4, erz::kHeaderSize))
  {
    erz_failed(source, 0, called_as, destination, "container outside RDRAM");
    return;
  }
  std::uint32_t packed = 0;
  // Bytes 8 to 11 of the header hold the packed length, big-endian, assembled one byte at a time.
  for (std::uint32_t i = 0; i < 4; ++i)
  {
    packed = (packed << 8) | xrt::load_u8(rdram, source + 8 + i);
  }
  const std::uint64_t length = std::uint64_t{packed} + erz::kHeaderSize;
  // A total over 32 bits is rejected before it is narrowed for the range check.
  if (length > 0xFFFFFFFFu || !is_rdram_range(ctx->r4, static_cast<std::uint32_t>(length)))
  {
    erz_failed(source, 0, called_as, destination, "container outside RDRAM");
    return;
  }
  // Runs before the copy below, so the container includes any bytes it completes.
  repair_tail(rdram, source, static_cast<std::uint32_t>(length));

  std::vector<std::uint8_t> container(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < container.size(); ++i)
  {
    container[i] = xrt::load_u8(rdram, source + static_cast<std::uint32_t>(i));
  }
  erz::UnpackInfo info;
  std::string error;
  if (!erz::read_header(container, info, error))
  {
    erz_failed(source, info.method, called_as, destination, error.c_str());
    return;
  }
  // The destination is checked against the header's unpacked size before any output is allocated.
  if (!is_rdram_range(ctx->r5, info.unpacked_size))
  {
    erz_failed(source, info.method, called_as, destination, "destination outside RDRAM");
    return;
  }
  std::vector<std::uint8_t> output(info.unpacked_size);
  if (!erz::unpack_into(container, output, info, error, verbose()))
  {
    erz_failed(source, info.method, called_as, destination, error.c_str());
    return;
  }
  // A method other than the one called with is counted as an error, yet the output is still stored
  // below; CRC mismatches are only noted in verbose mode.
  if (info.method == called_as)
  {
    if (verbose() && (!info.packed_crc_ok || !info.unpacked_crc_ok))
    {
      std::printf("[vesk] note: ERZ 0x%08X -> 0x%08X CRC mismatch (packed %s, unpacked %s)\n", source, destination,
                  info.packed_crc_ok ? "ok" : "bad", info.unpacked_crc_ok ? "ok" : "bad");
    }
  }
  else
  {
    erz_failed(source, info.method, called_as, destination, "method mismatch");
  }
  if (verbose())
  {
    std::printf("[vesk] ERZ m%d 0x%08X -> 0x%08X usize 0x%X\n", static_cast<int>(called_as), source, destination,
                info.unpacked_size);
  }
  for (std::size_t i = 0; i < output.size(); ++i)
  {
    xrt::store_u8(rdram, destination + static_cast<std::uint32_t>(i), output[i]);
  }
}

// Fills and copies of 4 KiB or more are spans of the frame-time recorder; the clock is only read while it
// records, so the small ones of every frame cost nothing.
namespace
{

std::uint64_t bulk_span_start(std::uint32_t count)
{
  // Counts above 4095, i.e. 4 KiB or more, start a span only while the recorder runs; 0 means no
  // span.
  return count > 4095 && ftime::is_running() ? platform::monotonic_ns() : 0;
}

void end_bulk_span(const char* name, std::uint64_t start)
{
  if (start != 0)
    ftime::record_span(name, start);
}

} // namespace

extern "C" bool vesk_memset(uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t count = static_cast<std::uint32_t>(ctx->r6);
  const std::uint64_t start = bulk_span_start(count);
  // A rejected range returns false before end_bulk_span, so no span is recorded and r2 is left
  // untouched.
  if (!is_rdram_range(ctx->r4, count))
  {
    return false;
  }
  const std::uint32_t destination = static_cast<std::uint32_t>(ctx->r4);
  const std::uint8_t fill = static_cast<std::uint8_t>(ctx->r5);
  std::uint32_t i = 0;
  // Head bytes go one at a time until the destination is word-aligned. E.g. destination 0x80000002
  // with count 9: 2 head bytes, 4 word bytes, 3 tail bytes.
  for (; i < count && ((destination + i) & 3) != 0; ++i)
  {
    xrt::store_u8(rdram, destination + i, fill);
  }
  // Every byte of a whole word is the same, so the word layout does not matter.
  const std::uint32_t words = (count - i) & ~3u;
  std::memset(xrt::to_host(rdram, destination + i), fill, words);
  for (i += words; i < count; ++i)
  {
    xrt::store_u8(rdram, destination + i, fill);
  }
  // Returns the destination in r2, as C memset does.
  ctx->r2 = ctx->r4;
  g_run_counters.mem_bytes.fetch_add(count);
  end_bulk_span("memset", start);
  return true;
}

extern "C" bool vesk_memcpy(uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t count = static_cast<std::uint32_t>(ctx->r6);
  const std::uint64_t start = bulk_span_start(count);
  if (!is_rdram_range(ctx->r4, count) || !is_rdram_range(ctx->r5, count))
  {
    return false;
  }
  const std::uint32_t destination = static_cast<std::uint32_t>(ctx->r4);
  const std::uint32_t source = static_cast<std::uint32_t>(ctx->r5);
  // Forward copying holds when the source starts at or after the destination, or the ranges do not
  // overlap.
  const bool forward_safe = source >= destination || destination >= std::uint64_t{source} + count;
  // With equal offsets within a word, aligning the destination aligns the source, so whole words
  // keep their layout when moved. E.g. 0x80000001 from 0x80000101 copies 3 head bytes, then words;
  // otherwise every byte goes through load_u8 and store_u8.
  if (forward_safe && (destination & 3) == (source & 3))
  {
    std::uint32_t i = 0;
    for (; i < count && ((destination + i) & 3) != 0; ++i)
    {
      xrt::store_u8(rdram, destination + i, xrt::load_u8(rdram, source + i));
    }
    const std::uint32_t words = (count - i) & ~3u;
    std::memmove(xrt::to_host(rdram, destination + i), xrt::to_host(rdram, source + i), words);
    for (i += words; i < count; ++i)
    {
      xrt::store_u8(rdram, destination + i, xrt::load_u8(rdram, source + i));
    }
  }
  else
  {
    for (std::uint32_t i = 0; i < count; ++i)
    {
      xrt::store_u8(rdram, destination + i, xrt::load_u8(rdram, source + i));
    }
  }
  ctx->r2 = ctx->r4;
  g_run_counters.mem_bytes.fetch_add(count);
  end_bulk_span("memcpy", start);
  return true;
}

extern "C" void vesk_set_event_mesg(uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t event = static_cast<std::uint32_t>(ctx->r4);
  // Every other event goes to osSetEventMesg_xrt unchanged.
  if (event != s_pi_event)
  {
    osSetEventMesg_xrt(rdram, ctx);
    return;
  }
  const std::uint32_t queue = static_cast<std::uint32_t>(ctx->r5);
  const std::uint32_t message = static_cast<std::uint32_t>(ctx->r6);
  {
    // A later registration replaces the earlier one; raw DMA completion reads it.
    std::lock_guard lock(state().event_mutex);
    state().pi_queue = queue;
    state().pi_message = message;
  }
  if (verbose())
  {
    std::printf("[vesk] osSetEventMesg(OS_EVENT_PI, mq=0x%08X, msg=0x%X)\n", queue, message);
  }
}

extern "C" void vesk_pi_raw_start_dma(uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t direction = static_cast<std::uint32_t>(ctx->r4);
  const std::uint32_t ram = static_cast<std::uint32_t>(ctx->r6);
  const std::uint32_t size = static_cast<std::uint32_t>(ctx->r7);
  const std::uint32_t address = pi_address(rdram, static_cast<std::uint32_t>(ctx->r5));
  g_run_counters.raw_dma.fetch_add(1);
  g_run_counters.raw_dma_bytes.fetch_add(size);
  if (verbose())
  {
    std::printf("[vesk] osPiRawStartDma dir %u rom 0x%08X -> 0x%08X size 0x%X\n", direction, address, ram, size);
  }
  // A write direction is logged and nothing is copied, but the completion message below is still
  // posted.
  if (direction != 0)
  {
    std::fprintf(stderr, "[vesk] osPiRawStartDma write (dir %u) to 0x%08X unsupported\n", direction, address);
  }
  else
  {
    {
      ScopedTimer timer("dma", g_run_counters.dma_ns, nullptr);
      rom::read(rdram, ctx->r6, address, size);
    }
    std::uint32_t region;
    {
      std::lock_guard lock(state().overlay_mutex);
      region = overlay_region_start(state());
    }
    // The overlay is loaded after its bytes land in RDRAM, and overlay_mutex is already released
    // because load_overlay_code takes it.
    if (address >= region + xrt::pi_rom_base)
    {
      load_overlay_code(address - xrt::pi_rom_base, ram);
    }
  }
  std::uint32_t queue;
  std::uint32_t message;
  {
    std::lock_guard lock(state().event_mutex);
    queue = state().pi_queue;
    message = state().pi_message;
  }
  // With no registered queue the DMA still returns 0, with only an error printed.
  if (queue != 0)
  {
    ultraos::enqueue_external_message(queue, message, false, ultraos::EventKind::Pi);
  }
  else
  {
    std::fprintf(stderr, "[vesk] osPiRawStartDma with no OS_EVENT_PI queue registered\n");
  }
  xrt::set_return_u32(ctx, 0);
}

extern "C" void vesk_on_game_entry(uint8_t* rdram, xrt_context*)
{
  const VersionInfo* version = active_version();
  if (!version)
  {
    return;
  }
  const std::span<const std::uint8_t> image = xrt::get_rom();
  const std::uint32_t table = version->chunk_table_rom;
  const std::uint32_t base = version->main_ram;
  // The count word at the chunk table must lie inside the image.
  if (std::uint64_t{table} + 4 > image.size())
  {
    print_flush("[vesk] GameEntry check: chunk %u: %s\n", 0u, "lies outside the ROM");
    return;
  }
  const std::uint32_t count = rom::read_be32(image.data(), table);
  std::size_t total = 0;
  std::size_t differing = 0;
  std::size_t first = 0;
  // At most 64 chunks are checked. Each entry holds a chunk offset relative to the table; an entry
  // past the image sets at to the image size, which reports "lies outside the ROM".
  for (std::uint32_t i = 0; i < count && i < 64; ++i)
  {
    const std::uint64_t entry = std::uint64_t{table} + 4 + 4 * i;
    const std::uint64_t at =
        entry + 4 <= image.size() ? table + std::uint64_t{rom::read_be32(image.data(), entry)} : image.size();
    std::vector<std::uint8_t> chunk;
    erz::UnpackInfo info;
    std::string error = "lies outside the ROM";
    if (at >= image.size() || !erz::unpack(image.data() + at, image.size() - at, chunk, info, error, true))
    {
      print_flush("[vesk] GameEntry check: chunk %u: %s\n", i, error.c_str());
      return;
    }
    // Output is trimmed to the header's unpacked size.
    chunk.resize(std::min<std::size_t>(chunk.size(), info.unpacked_size));
    // Chunk i belongs at base + i * 0x10000, so chunk 2 is compared from base + 0x20000.
    const std::uint32_t slice = base + i * 0x10000u;
    for (std::size_t j = 0; j < chunk.size(); ++j)
    {
      if (xrt::load_u8(rdram, slice + static_cast<std::uint32_t>(j)) != chunk[j])
      {
        if (differing++ == 0)
        {
          // Keeps the first differing byte's offset from base, e.g. byte 0x10 of chunk 2 gives
          // 0x20010.
          first = std::size_t{i} * 0x10000u + j;
        }
      }
    }
    total += chunk.size();
  }
  if (differing == 0)
  {
    if (verbose())
    {
      std::printf("[vesk] GameEntry reached: main image in RDRAM matches a native inflate (%zu bytes, %u chunks)\n",
                  total, count);
    }
  }
  else if (differing > 1 || verbose())
  {
    // A single differing byte is reported only in verbose mode; more are always reported.
    std::printf("[vesk] GameEntry reached: main image differs from a native inflate in %zu of %zu bytes (first at "
                "0x%08zX)\n",
                differing, total, std::size_t{base} + first);
  }
  std::fflush(stdout);
}

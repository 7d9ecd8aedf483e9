// The host's boot hooks: PIO copy and its tail repair, ERZ unpack limits, memset and memcpy ranges,
// raw PI DMA with and without a PI queue.
#include "host/boot_hooks.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/rom/erz.h"
#include "tests/support/boot_test_support.h"
#include "tools/erz/erz_encoder.h"
#include "ultraos/mesgqueue.h"
#include "xrt/arguments.h"
#include "xrt/pi.h"

namespace
{

using boot_test::rdram;
using Bytes = std::vector<std::uint8_t>;
using vesk::g_run_counters;

// The PI queue of the raw DMA test. Its message buffer starts 0x100 bytes above it, and that is
// where the test reads the delivered message.
constexpr std::uint32_t kQueue = 0x80200000u;

// Each byte is (i * 7 + seed) ^ (i >> 5), cut to 8 bits. For example, seed 3 at i = 40 gives 283 ^
// 1 = 282, stored as 26.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) ^ (i >> 5));
  return bytes;
}

// A container whose length leaves the wanted remainder modulo 4.
Bytes container_with_remainder(std::uint32_t remainder, int method, Bytes& data)
{
  // The input grows one byte at a time from 200 bytes. data keeps the input whose packing matched,
  // so callers can compare the unpacked bytes against it.
  for (std::size_t size = 200;; ++size)
  {
    data = pattern(size, 3);
    Bytes packed = vesk::erz::pack(data, method);
    if (packed.size() % 4 == remainder)
      return packed;
  }
}

class BootHooks : public ::testing::Test
{
protected:
  // Only the hook state is reset here. The g_run_counters keep counting across tests, so each test
  // reads a counter before a call and checks the difference.
  void SetUp() override
  {
    vesk::boot::reset();
    xrt::store_u32(rdram(), 0x80000308u, 0xB0000000u);
  }

  // Places bytes in the ROM image at offset and holds it.
  void set_rom(std::uint32_t offset, const Bytes& bytes, std::size_t size = 0x10000)
  {
    Bytes rom(size, 0);
    std::copy(bytes.begin(), bytes.end(), rom.begin() + offset);
    xrt::set_rom_contents(std::move(rom));
  }

  // Writes go one byte at a time through the runtime's byte accessors. That way unaligned
  // addresses such as 0x80002003 take the guest's view of memory.
  void put(std::uint32_t address, const Bytes& bytes)
  {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      xrt::store_u8(rdram(), address + static_cast<std::uint32_t>(i), bytes[i]);
  }

  Bytes get(std::uint32_t address, std::size_t size)
  {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = xrt::load_u8(rdram(), address + static_cast<std::uint32_t>(i));
    return bytes;
  }

  // The first four guest arguments go in r4 to r7, sign-extended from 32 bits. For example,
  // 0x80100000 becomes 0xFFFFFFFF80100000.
  xrt_context args(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3 = 0)
  {
    xrt_context ctx{};
    ctx.r4 = xrt::sign_extend32(a0);
    ctx.r5 = xrt::sign_extend32(a1);
    ctx.r6 = xrt::sign_extend32(a2);
    ctx.r7 = xrt::sign_extend32(a3);
    return ctx;
  }
};

TEST_F(BootHooks, RdramRanges)
{
  struct Case
  {
    std::uint64_t value;
    std::uint32_t length;
    bool inside;
  };
  // A range is inside only if the register holds a sign-extended address and the whole span ends
  // by 0x80800000. 0x807FFFFF with 2 bytes crosses that end. 0x80000000 without sign extension is
  // refused. 0xFFFFFFFFFFFFFFF0 plus 0x20 wraps around. An empty range at the end itself counts as
  // inside.
  const Case cases[] = {
      {0xFFFFFFFF80000000ull, 0x800000, true}, {0xFFFFFFFF807FFFFFull, 1, true},  {0xFFFFFFFF807FFFFFull, 2, false},
      {0x0000000080000000ull, 4, false},       {0x000000007FFFFFFFull, 1, false}, {0xFFFFFFFFFFFFFFF0ull, 0x20, false},
      {0xFFFFFFFF80800000ull, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vesk::is_rdram_range(c.value, c.length), c.inside) << std::hex << c.value << " " << c.length;
}

TEST_F(BootHooks, PioCopyRoundsDownAndUnpackCompletesTheTail)
{
  Bytes data;
  // The packed size leaves 3 bytes past the last whole word, so the PIO copy leaves them behind.
  const Bytes packed = container_with_remainder(3, 2, data);
  set_rom(0x1000, packed);
  const std::uint64_t pio = g_run_counters.pio.load();
  xrt_context ctx = args(0x1000, 0x80100000u, static_cast<std::uint32_t>(packed.size()));
  // Filling with 0xEE past the end shows which bytes the copy did not touch.
  put(0x80100000u, Bytes(packed.size() + 4, 0xEE));
  EXPECT_TRUE(vesk_boot_pio_copy(rdram(), &ctx));
  EXPECT_EQ(g_run_counters.pio.load(), pio + 1);
  // This is the packed size rounded down to whole words. For example, 203 becomes 200, and bytes
  // 200 to 202 keep 0xEE.
  const std::size_t whole = packed.size() & ~std::size_t(3);
  EXPECT_EQ(get(0x80100000u, whole), Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(whole)));
  EXPECT_EQ(get(0x80100000u + static_cast<std::uint32_t>(whole), 3), Bytes(3, 0xEE));

  const std::uint64_t repairs = g_run_counters.tail_repairs.load();
  // Unpacking with method 2 finds the 3 missing bytes and fills them from the ROM. This counts one
  // tail repair, and the data still comes out whole.
  ctx = args(0x80100000u, 0x80200000u, 2);
  vesk_erz_unpack(rdram(), &ctx);
  EXPECT_EQ(g_run_counters.tail_repairs.load(), repairs + 1);
  EXPECT_EQ(get(0x80200000u, data.size()), data);
}

TEST_F(BootHooks, MissingTailOfAWholeWordIsNotRepaired)
{
  Bytes data;
  const Bytes packed = container_with_remainder(0, 2, data);
  set_rom(0x1000, packed);
  // The copy here is a whole word short, not a partial word. Unpacking then counts no repair, and
  // stderr is captured because the unpack reports the short container.
  xrt_context ctx = args(0x1000, 0x80100000u, static_cast<std::uint32_t>(packed.size() - 4));
  put(0x80100000u, Bytes(packed.size(), 0));
  EXPECT_TRUE(vesk_boot_pio_copy(rdram(), &ctx));
  const std::uint64_t repairs = g_run_counters.tail_repairs.load();
  ctx = args(0x80100000u, 0x80200000u, 2);
  ::testing::internal::CaptureStderr();
  vesk_erz_unpack(rdram(), &ctx);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_run_counters.tail_repairs.load(), repairs);
}

TEST_F(BootHooks, PioCopyOutsideTheRomIsNotHandled)
{
  // The ROM is 0x100 bytes, so an 8-byte read from 0xFC would end at 0x104. The message gives the
  // offset as a physical address above 0x10000000.
  set_rom(0, {}, 0x100);
  xrt_context ctx = args(0xFC, 0x80100000u, 8);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(vesk_boot_pio_copy(rdram(), &ctx));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vesk] ROM read out of range: phys 0x100000FC len 0x8 (rom 0x100)\n");
}

TEST_F(BootHooks, UnpackWritesExactlyTheUnpackedSize)
{
  // Both methods must write exactly 1000 bytes. The 0xEE bytes filled from 1000 to 1099 must stay
  // as they are.
  const Bytes data = pattern(1000, 9);
  const std::uint32_t destination = 0x80300000u;
  for (int method : {1, 2})
  {
    put(0x80100000u, vesk::erz::pack(data, method));
    put(destination, Bytes(1100, 0xEE));
    xrt_context ctx = args(0x80100000u, destination, static_cast<std::uint32_t>(method));
    const std::uint64_t errors = g_run_counters.erz_errors.load();
    vesk_erz_unpack(rdram(), &ctx);
    EXPECT_EQ(g_run_counters.erz_errors.load(), errors) << method;
    EXPECT_EQ(get(destination, data.size()), data) << method;
    EXPECT_EQ(get(destination + 1000, 100), Bytes(100, 0xEE)) << method;
  }
}

TEST_F(BootHooks, UnpackRefusalsAndMismatches)
{
  const Bytes data = pattern(600, 1);
  const Bytes packed = vesk::erz::pack(data, 2);
  struct Case
  {
    const char* name;
    std::uint32_t source;
    std::uint32_t destination;
    std::uint32_t called_as;
    const char* text;
    bool written;
  };
  // Only 0x100 bytes remain after 0x807FFF00, which is too few for 600 bytes. A container at
  // 0x807FFFF8 has only 8 bytes before the end. Calling with method 1 on a method-2 container
  // still writes output. The 64 zero bytes at 0x80110000 carry no magic.
  const Case cases[] = {
      {"destination runs past RDRAM", 0x80100000u, 0x807FFF00u, 2, "destination outside RDRAM", false},
      {"container past RDRAM", 0x807FFFF8u, 0x80300000u, 2, "container outside RDRAM", false},
      {"method mismatch", 0x80100000u, 0x80300000u, 1, "method mismatch", true},
      {"bad magic", 0x80110000u, 0x80300000u, 2, "bad magic", false},
  };
  put(0x80100000u, packed);
  put(0x80110000u, Bytes(64, 0));
  for (const Case& c : cases)
  {
    put(c.destination, Bytes(64, 0xEE));
    xrt_context ctx = args(c.source, c.destination, c.called_as);
    const std::uint64_t errors = g_run_counters.erz_errors.load();
    ::testing::internal::CaptureStderr();
    vesk_erz_unpack(rdram(), &ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_run_counters.erz_errors.load(), errors + 1) << c.name;
    EXPECT_NE(err.find(c.text), std::string::npos) << c.name << ": " << err;
    // written is true exactly when any of the 64 filled bytes changed.
    EXPECT_EQ(get(c.destination, 64) == Bytes(64, 0xEE), !c.written) << c.name;
  }
}

TEST_F(BootHooks, MemsetRangesAndResult)
{
  struct Case
  {
    std::uint32_t destination;
    std::uint32_t count;
    bool handled;
  };
  // 0x807FFFFF with a count of 2 crosses the end of RDRAM, and 0x7FFFFFFF lies below it. Of the
  // value 0x1AB, only the low byte 0xAB is stored.
  for (const Case c : {Case{0x807FFFFFu, 2, false}, Case{0x807FFFFFu, 1, true}, Case{0x80001001u, 13, true},
                       Case{0x7FFFFFFFu, 1, false}})
  {
    if (c.handled)
      put(c.destination - 1, Bytes(c.count + 2, 0));
    xrt_context ctx = args(c.destination, 0x1AB, c.count);
    EXPECT_EQ(vesk_memset(rdram(), &ctx), c.handled) << std::hex << c.destination;
    if (!c.handled)
      continue;
    EXPECT_EQ(ctx.r2, xrt::sign_extend32(c.destination));
    EXPECT_EQ(get(c.destination, c.count), Bytes(c.count, 0xAB));
    EXPECT_EQ(xrt::load_u8(rdram(), c.destination - 1), 0);
  }
}

TEST_F(BootHooks, MemcpyAlignedBlockAndOverlappingForwardCopy)
{
  const Bytes source = pattern(41, 5);
  put(0x80002003u, source);
  // Source and destination share the same alignment, both at 3 mod 4.
  xrt_context ctx = args(0x80004003u, 0x80002003u, 41);
  ASSERT_TRUE(vesk_memcpy(rdram(), &ctx));
  EXPECT_EQ(get(0x80004003u, 41), source);
  EXPECT_EQ(ctx.r2, xrt::sign_extend32(0x80004003u));

  put(0x80001000u, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The destination is one byte above an overlapping source. The copy runs forward byte by byte,
  // so the first byte spreads to all nine bytes.
  ctx = args(0x80001001u, 0x80001000u, 8);
  ASSERT_TRUE(vesk_memcpy(rdram(), &ctx));
  EXPECT_EQ(get(0x80001000u, 9), Bytes(9, 1));

  // A source of 0x807FFFF0 plus 0x20 bytes runs past RDRAM, so the copy is refused.
  ctx = args(0x80001000u, 0x807FFFF0u, 0x20);
  EXPECT_FALSE(vesk_memcpy(rdram(), &ctx));
}

TEST_F(BootHooks, RawDmaCopiesAndSignalsThePiQueue)
{
  set_rom(0x2000, pattern(32, 4));
  const std::uint64_t bytes = g_run_counters.raw_dma_bytes.load();
  xrt_context ctx = args(0, 0x2000, 0x80005000u, 32);
  ::testing::internal::CaptureStderr();
  // With no PI queue registered, the copy still happens and a warning is printed.
  vesk_pi_raw_start_dma(rdram(), &ctx);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] osPiRawStartDma with no OS_EVENT_PI queue registered\n");
  EXPECT_EQ(get(0x80005000u, 32), pattern(32, 4));
  EXPECT_EQ(g_run_counters.raw_dma_bytes.load(), bytes + 32);

  ultraos::create_mesg_queue(rdram(), kQueue, kQueue + 0x100, 4);
  // This registers event 8, which the hooks log as OS_EVENT_PI, with message 0x77.
  ctx = args(8, kQueue, 0x77);
  vesk_set_event_mesg(rdram(), &ctx);
  ctx = args(0, 0x2000, 0x80005000u, 32);
  vesk_pi_raw_start_dma(rdram(), &ctx);
  ctx = args(1, 0x2000, 0x80005000u, 32);
  ::testing::internal::CaptureStderr();
  vesk_pi_raw_start_dma(rdram(), &ctx);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vesk] osPiRawStartDma write (dir 1) to 0x10002000 unsupported\n");
  ultraos::dequeue_external_messages(rdram());
  // Both the read and the refused write posted the message, so two messages are queued.
  EXPECT_EQ(xrt::load_u32(rdram(), kQueue + ultraos::os_mesg_queue::valid_count), 2u);
  EXPECT_EQ(xrt::load_u32(rdram(), kQueue + 0x100), 0x77u);
}

} // namespace

// The host's runtime callbacks: the boot's section layout with the main code registered where the game
// unpacks it, the TV word, RSP task choice, device info and the statistics line.
#include "host/boot_hooks.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/firstrun/game_library.h"
#include "host/runtime_callbacks.h"
#include "tests/support/boot_test_support.h"
#include "xrt/arguments.h"
#include "xrt/overlays.h"
#include "xrt/pi.h"

namespace
{

using boot_test::rdram;

int s_calls = 0;
void boot_function(std::uint8_t*, xrt_context*)
{
  ++s_calls;
}
void main_function(std::uint8_t*, xrt_context*)
{
  s_calls += 10;
}

constexpr std::uint32_t kMainOffset = 0x800BACB8u - 0x80016B20u;

// The supported cartridge's layout: boot code from ROM 0x1000 at 0x80000400, the main code at ROM
// 0x13B70 (inside the entry copy's megabyte) linked at 0x80016B20.
xrt::overlays::FunctionEntry s_boot_functions[] = {{boot_function, 0, 4}};
xrt::overlays::FunctionEntry s_main_functions[] = {{main_function, kMainOffset, 4}};
void overlay_function(std::uint8_t*, xrt_context*)
{
  s_calls += 100;
}
// A front-end overlay: raw DMA from ROM 0x30000, its code sections at 0x110000 of the code blob.
xrt::overlays::FunctionEntry s_overlay_functions[] = {{overlay_function, 0x40, 4}};
xrt::overlays::SectionEntry s_sections[] = {
    {0x1000, 0x80000400u, 0x12B70, s_boot_functions, 1, nullptr, 0, 0},
    {0x13B70, 0x80016B20u, 0xEBC30, s_main_functions, 1, nullptr, 0, 1},
    {0x110000, 0x80300000u, 0x800, s_overlay_functions, 1, nullptr, 0, 2},
};
const std::uint32_t s_index_table[] = {0, 1, 2};
const vesk::OverlayTableEntry s_overlays[] = {{"q2_intro", 0x30000, 0x800, 0x110000, 0x80300000u}};

void activate_layout()
{
  static vesk::CodeClassRecord s_record;
  s_record.name = "us";
  s_record.sections = s_sections;
  s_record.section_count = 3;
  s_record.section_index_table = s_index_table;
  s_record.section_index_count = 3;
  s_record.overlays = s_overlays;
  s_record.overlay_count = 1;
  s_record.entry = boot_function;
  vesk::add_code_class(&s_record);
  vesk::version_table_begin()->activate();
}

class Callbacks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    activate_layout();
    // A cartridge smaller than the entry copy: the copy reads zeros past its end.
    xrt::set_rom_contents(std::vector<std::uint8_t>(0x20000, 0x5A));
    vesk::boot::reset();
    xrt_context ctx{};
    xrt::load_entry_code(rdram(), &ctx, xrt::sign_extend32(0x80000400u));
  }
};

TEST_F(Callbacks, EntryLoadAndBootWords)
{
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000300u), 1u);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000308u), 0xB0000000u);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000318u), 0x800000u);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u), 0x5A);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u + 0x1EFFF), 0x5A);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u + 0x1F000), 0);
  // The entry copy placed the main code at the entry address plus its distance from ROM 0x1000.
  EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80012F70u + kMainOffset)), main_function);
}

TEST_F(Callbacks, MainSectionsMoveToWhereTheGameUnpacksThem)
{
  vesk::register_main_sections();
  s_calls = 0;
  get_function(static_cast<std::int32_t>(0x800BACB8u))(rdram(), nullptr);
  get_function(static_cast<std::int32_t>(0x80000400u))(rdram(), nullptr);
  EXPECT_EQ(s_calls, 11);
  EXPECT_EQ(xrt::overlays::section_addresses[1], 0x80016B20u);
  EXPECT_EXIT(get_function(static_cast<std::int32_t>(0x80012F70u + kMainOffset)), ::testing::ExitedWithCode(1),
              "Failed to find function at 0x800B7108");
}

TEST_F(Callbacks, RawDmaOfAFrontEndOverlayLoadsItsCode)
{
  xrt::set_rom_contents(std::vector<std::uint8_t>(0x31000, 0x11));
  for (std::uint32_t ram : {0x80400000u, 0x80500000u, 0x80500400u})
  {
    xrt_context ctx{};
    ctx.r4 = 0;
    ctx.r5 = 0x30000;
    ctx.r6 = xrt::sign_extend32(ram);
    ctx.r7 = 0x800;
    ::testing::internal::CaptureStderr();
    vesk_pi_raw_start_dma(rdram(), &ctx);
    ::testing::internal::GetCapturedStderr();
    s_calls = 0;
    get_function(static_cast<std::int32_t>(ram + 0x40))(rdram(), nullptr);
    EXPECT_EQ(s_calls, 100) << std::hex << ram;
  }
  EXPECT_EQ(vesk::g_run_counters.overlay_loads.load(), 3u);
  EXPECT_EQ(vesk::overlays_seen(), std::vector<std::string>{"q2_intro"});
  // Each load of the same overlay took the earlier one away.
  EXPECT_EXIT(get_function(static_cast<std::int32_t>(0x80400040u)), ::testing::ExitedWithCode(1),
              "Failed to find function at 0x80400040");
}

TEST_F(Callbacks, TvWordFollowsTheOverride)
{
  vesk::set_tv_override(0);
  vesk::set_tv_type(rdram(), nullptr);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000300u), 0u);
}

TEST(CallbacksPlain, RspTaskChoiceAndDeviceInfo)
{
  ultraos::OSTask task{};
  task.type = ultraos::task_type_graphics;
  task.ucode = 0x80123450u;
  const std::uint64_t unexpected = vesk::g_run_counters.unexpected_rsp_tasks.load();
  const std::uint64_t audio = vesk::g_run_counters.audio_tasks.load();
  ::testing::internal::CaptureStderr();
  xrt::RspUcodeFunc* runner = vesk::get_rsp_microcode(&task);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] unexpected RSP task type 1 ucode 0x80123450\n");
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner(nullptr, 0), 1);
  EXPECT_EQ(vesk::g_run_counters.unexpected_rsp_tasks.load(), unexpected + 1);
  task.type = ultraos::task_type_audio;
  EXPECT_NE(vesk::get_rsp_microcode(&task), nullptr);
  EXPECT_EQ(vesk::g_run_counters.audio_tasks.load(), audio + 1);

  EXPECT_EQ(vesk::get_connected_device_info(0), 1u);
  vesk::g_host_options.rumble_pak = true;
  EXPECT_EQ(vesk::get_connected_device_info(0), 0x0000000100000001ull);
  EXPECT_EQ(vesk::get_connected_device_info(2), 0u);
}

TEST(CallbacksPlain, InputCountsActiveReads)
{
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
  const std::uint64_t reads = vesk::g_run_counters.input_reads.load();
  const std::uint64_t active = vesk::g_run_counters.input_active.load();
  EXPECT_TRUE(vesk::get_input(0, &buttons, &x, &y));
  // Outside a run port 2 without a controller answers with port 1's pad; only port 1 reads count.
  EXPECT_TRUE(vesk::get_input(1, &buttons, &x, &y));
  EXPECT_FALSE(vesk::get_input(2, &buttons, &x, &y));
  EXPECT_EQ(vesk::g_run_counters.input_reads.load(), reads + 1);
  EXPECT_EQ(vesk::g_run_counters.input_active.load(), active);
}

TEST(CallbacksPlain, StatisticsLineShowsWholeKiB)
{
  // Whatever ran before: make the byte count end 1,023 bytes into a KiB, which does not count.
  const std::uint64_t kib = vesk::g_run_counters.raw_dma_bytes.load() / 1024 + 1;
  vesk::g_run_counters.raw_dma_bytes.store(kib * 1024 + 1023);
  vesk::g_host_state.entry_state.store(2);
  ::testing::internal::CaptureStdout();
  vesk::print_run_stats("exit", 1.25);
  const std::string line = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind("[vesk] exit t=1.2s presented=", 0), 0u) << line;
  EXPECT_NE(line.find(" (" + std::to_string(kib) + " KiB) input="), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 9), " entry=2\n") << line;
}

} // namespace

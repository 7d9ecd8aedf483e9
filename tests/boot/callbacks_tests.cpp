// The host's runtime callbacks: the boot's section layout with the main code registered where the game
// unpacks it, the TV word, RSP task choice, device info and the statistics line.
#include "host/firstrun/game_library.h"
#include "host/host_state.h"
#include "host/run_stats.h"
#include "host/runtime_callbacks.h"
#include "host/version.h"
#include "tests/boot/boot_test_support.h"
#include "xrt/arguments.h"
#include "xrt/overlays.h"
#include "xrt/pi.h"

namespace
{

using boot_test::rdram;

// boot_function adds 1 and main_function adds 10, so a total of 11 shows that each ran once.
int s_calls = 0;
void boot_function(std::uint8_t*, xrt_context*)
{
  ++s_calls;
}
void main_function(std::uint8_t*, xrt_context*)
{
  s_calls += 10;
}

// 0x800BACB8 - 0x80016B20 = 0xA4198: main_function's offset inside the main section, chosen so
// that it lies at 0x800BACB8 once the section sits at its linked address.
constexpr std::uint32_t kMainOffset = 0x800BACB8u - 0x80016B20u;

// The supported cartridge's layout: boot code from ROM 0x1000 at 0x80000400, the main code at ROM
// 0x13B70 (inside the entry copy's megabyte) linked at 0x80016B20.
xrt::overlays::FunctionEntry s_boot_functions[] = {{boot_function, 0, 4}};
xrt::overlays::FunctionEntry s_main_functions[] = {{main_function, kMainOffset, 4}};
// The main section starts in ROM right after the boot section: 0x1000 + 0x12B70 = 0x13B70.
xrt::overlays::SectionEntry s_sections[] = {
    {0x1000, 0x80000400u, 0x12B70, s_boot_functions, 1, nullptr, 0, 0},
    {0x13B70, 0x80016B20u, 0xEBC30, s_main_functions, 1, nullptr, 0, 1},
};
const std::uint32_t s_index_table[] = {0, 1};

// The record is static because its address is passed to add_code_class, so it must outlive this
// call. The first version entry is then activated.
void activate_layout()
{
  static vesk::CodeClassRecord s_record;
  s_record.name = "us";
  s_record.sections = s_sections;
  s_record.section_count = 2;
  s_record.section_index_table = s_index_table;
  s_record.section_index_count = 2;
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
    xrt_context ctx{};
    // The entry address is passed sign-extended, the form a 64-bit register holds.
    xrt::load_entry_code(rdram(), &ctx, xrt::sign_extend32(0x80000400u));
  }
};

TEST_F(Callbacks, EntryLoadAndBootWords)
{
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000300u), 1u);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000308u), 0xB0000000u);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000318u), 0x800000u);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u), 0x5A);
  // ROM from 0x1000 to 0x20000 gives 0x1F000 bytes, so the last 0x5A byte is at offset 0x1EFFF and
  // zeros begin at 0x1F000.
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u + 0x1EFFF), 0x5A);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80000400u + 0x1F000), 0);
  // The entry copy placed the main code at the entry address plus its distance from ROM 0x1000.
  EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80012F70u + kMainOffset)), main_function);
}

TEST_F(Callbacks, MainSectionsMoveToWhereTheGameUnpacksThem)
{
  // After this, the main section sits at its linked address: main_function resolves at 0x800BACB8
  // and boot_function at 0x80000400.
  vesk::register_main_sections();
  s_calls = 0;
  get_function(static_cast<std::int32_t>(0x800BACB8u))(rdram(), nullptr);
  get_function(static_cast<std::int32_t>(0x80000400u))(rdram(), nullptr);
  EXPECT_EQ(s_calls, 11);
  EXPECT_EQ(xrt::overlays::section_addresses[1], 0x80016B20u);
  // 0x80012F70 = 0x80000400 + 0x12B70 is where the entry copy put the main section, and adding
  // 0xA4198 gives 0x800B7108. Once the section has moved, looking up that address exits with code
  // 1.
  EXPECT_EXIT(get_function(static_cast<std::int32_t>(0x80012F70u + kMainOffset)), ::testing::ExitedWithCode(1),
              "Failed to find function at 0x800B7108");
}

TEST_F(Callbacks, TvWordFollowsTheOverride)
{
  // With the override at 0, the TV word at 0x80000300 changes from the 1 that
  // EntryLoadAndBootWords checks to 0.
  vesk::set_tv_override(0);
  vesk::set_tv_type(rdram(), nullptr);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000300u), 0u);
}

TEST(CallbacksPlain, RspTaskChoiceAndDeviceInfo)
{
  ultraos::OSTask task{};
  task.type = ultraos::task_type_graphics;
  task.ucode = 0x80123450u;
  ::testing::internal::CaptureStderr();
  xrt::RspUcodeFunc* runner = vesk::get_rsp_microcode(&task);
  // A graphics task is reported as unexpected, yet it still gets a runner, which returns 1 and
  // counts toward unexpected_rsp_tasks.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] unexpected RSP task type 1 ucode 0x80123450\n");
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner(nullptr, 0), 1);
  EXPECT_EQ(vesk::g_run_counters.unexpected_rsp_tasks.load(), 1u);
  task.type = ultraos::task_type_audio;
  EXPECT_NE(vesk::get_rsp_microcode(&task), nullptr);
  EXPECT_EQ(vesk::g_run_counters.audio_tasks.load(), 1u);

  // Port 0 reports 1. Turning on rumble_pak also sets the high word to 1, and port 2 reports
  // nothing.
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
  // Only port 0 answers. The counters show one read and no active input, since the zeroed outputs
  // carry no buttons or movement.
  EXPECT_TRUE(vesk::get_input(0, &buttons, &x, &y));
  EXPECT_FALSE(vesk::get_input(1, &buttons, &x, &y));
  EXPECT_EQ(vesk::g_run_counters.input_reads.load(), 1u);
  EXPECT_EQ(vesk::g_run_counters.input_active.load(), 0u);
}

TEST(CallbacksPlain, StatisticsLineShowsWholeKiB)
{
  // 1023 bytes show as 0 KiB because only whole KiB are printed, and the time 1.25 is printed as
  // 1.2.
  vesk::g_run_counters.raw_dma.fetch_add(1);
  vesk::g_run_counters.raw_dma_bytes.fetch_add(1023);
  vesk::g_run_counters.erz_errors.fetch_add(2);
  vesk::g_host_state.entry_state.store(2);
  ::testing::internal::CaptureStdout();
  vesk::print_run_stats("exit", 1.25);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[vesk] exit t=1.2s presented=0 gfx_tasks=0 audio_tasks=0 dummy=0 pio=0 erz=0(err 2) raw_dma=1 (0 KiB) "
            "input=0/0 entry=2\n");
}

} // namespace

// Version table, code classes, activation and the intro skip on a small RDRAM.
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/firstrun/recipes.h"
#include "host/gfx/bridge.h"
#include "host/harness/crash_report.h"
#include "host/skip_intro.h"
#include "host/startup.h"
#include "tests/support/test_files.h"
#include "xrt/overlays.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using vesk::test::TempFolder;

// Builds the "us" class folder under resources with an empty overlays.txt, an empty
// vesk3.host.toml, and a blob.txt holding the given text. A second call leaves the folder as it is
// and rewrites the three files.
void make_recipe(const std::filesystem::path& resources, const char* blob)
{
  const auto folder = resources / "classes" / "us";
  std::filesystem::create_directories(folder);
  vesk::test::write_file(folder / "overlays.txt", "");
  vesk::test::write_file(folder / "vesk3.host.toml", "");
  vesk::test::write_file(folder / "blob.txt", blob);
}

// SetUp starts each test from a reset version table with the host parts connected. TearDown clears
// the resources root that RunnableListFollowsTheRecipe sets.
class VersionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vesk::reset_versions();
    // The payload check and the crash registration reach the version table as start-up connects them.
    vesk::startup::connect_host_parts();
  }
  void TearDown() override { vesk::firstrun::set_resources_root({}, false); }
  TempFolder m_folder;
};

// Lookup is exact and case-sensitive. It accepts the full id or "vesk3", but not a prefix, a
// trailing space, an empty string or the class name "us".
TEST_F(VersionTest, FindVersionTakesExactlyTheIdOrTheShortId)
{
  const std::pair<const char*, bool> cases[] = {
      {"vesk3.n64.us", true},   {"vesk3", true}, {"vesk3.n64.u", false}, {"VESK3", false},
      {"vesk3.n64.us ", false}, {"", false},     {"us", false},
  };
  for (const auto& [id, found] : cases)
  {
    const vesk::VersionInfo* version = vesk::find_version(id, std::strlen(id));
    EXPECT_EQ(version != nullptr, found) << id;
    if (version)
    {
      EXPECT_STREQ(version->version_id, "vesk3.n64.us");
    }
  }
  // The table holds exactly one version.
  EXPECT_EQ(vesk::version_table_end() - vesk::version_table_begin(), 1);
}

// With no recipe the list is empty, and a blob line with no hash counts as no recipe. Once a hash
// is there, the list gains one indented line with the title and the 40-character SHA-1.
TEST_F(VersionTest, RunnableListFollowsTheRecipe)
{
  vesk::firstrun::set_resources_root(m_folder.path(), false);
  EXPECT_EQ(vesk::list_runnable_versions(), "");
  make_recipe(m_folder.path(), "xxh3.vesk3 =\n");
  EXPECT_EQ(vesk::list_runnable_versions(), "") << "an empty blob hash is not a recipe";
  make_recipe(m_folder.path(), "xxh3.vesk3 = 0123456789abcdef\n");
  const vesk::VersionInfo& version = *vesk::version_table_begin();
  EXPECT_EQ(vesk::list_runnable_versions(), std::string("\n  Vesk Curbline 3 (USA), SHA-1 ") + version.sha1_text);
  EXPECT_EQ(std::strlen(version.sha1_text), 40u);
  EXPECT_EQ(std::strlen(version.digest_text), 32u);
}

// Slots are 4 bytes apart in symbol order: symbol 3 sits at offset 12.
TEST_F(VersionTest, SymbolTableSlotsAndClassUsAddresses)
{
  for (std::size_t i = 0; i < vesk::s_game_symbol_count; ++i)
    EXPECT_EQ(vesk::GameSymbolTable[i].slot_offset, 4 * i) << vesk::GameSymbolTable[i].name;
  EXPECT_STREQ(vesk::GameSymbolTable[static_cast<int>(vesk::GameSymbol::Intro_State)].name, "Intro_State");
  const vesk::VersionInfo& version = *vesk::version_table_begin();
  // The US address table agrees with the version's own game and boot entries.
  EXPECT_EQ(vesk::s_us_symbol_addresses[static_cast<int>(vesk::GameSymbol::GameEntry)], version.game_entry);
  EXPECT_EQ(vesk::s_us_symbol_addresses[static_cast<int>(vesk::GameSymbol::Boot_Entry)], version.entry_address);
}

// Before activation, symbol_value gives 0. Activating twice still leaves one version active and
// registers the section's functions with the crash report once.
TEST_F(VersionTest, ActivationSelectsTheClassOnce)
{
  const vesk::VersionInfo* version = vesk::find_version("vesk3");
  EXPECT_EQ(vesk::symbol_value(vesk::GameSymbol::gRunActive), 0u);
  vesk::crash::reset();
  // The functions are listed out of host-address order. The second one starts at offset 0 of the
  // section and the first at offset 0x40.
  xrt::overlays::FunctionEntry functions[] = {{nullptr, 0x40, 8}, {nullptr, 0x0, 0x40}};
  functions[0].func = reinterpret_cast<xrt_func*>(0x2000);
  functions[1].func = reinterpret_cast<xrt_func*>(0x1000);
  // Each function's game address is this section's base 0x80016B20 plus its offset. Offset 0x40
  // gives 0x80016B60 and offset 0 gives 0x80016B20.
  xrt::overlays::SectionEntry section{0x1000, 0x80016B20, 0x48, functions, 2, nullptr, 0, 0};
  vesk::CodeClassRecord record;
  record.name = "us";
  record.sections = &section;
  record.section_count = 1;
  vesk::add_code_class(&record);
  EXPECT_EQ(vesk::find_code_class("us"), &record);
  EXPECT_EQ(vesk::find_code_class("u"), nullptr);
  EXPECT_EQ(vesk::find_code_class("us "), nullptr);
  version->activate();
  version->activate();
  EXPECT_EQ(vesk::active_version(), version);
  EXPECT_EQ(vesk::active_version_info(), version);
  EXPECT_EQ(vesk::active_symbol_addresses(), vesk::s_us_symbol_addresses);
  const std::vector<std::pair<const void*, std::uint32_t>> symbols = {
      {reinterpret_cast<const void*>(0x1000), 0x80016B20}, {reinterpret_cast<const void*>(0x2000), 0x80016B60}};
  // The list comes back sorted by host pointer: the function at 0x1000 comes first, though it was
  // listed second.
  EXPECT_EQ(vesk::crash::game_functions(), symbols) << "sorted by host address, registered once";
  // The version gives 1 until an override of 0 replaces it.
  EXPECT_EQ(vesk::tv_type(), 1u);
  vesk::set_tv_override(0);
  EXPECT_EQ(vesk::tv_type(), 0u);
}

// No code class is added here, so activation finds no payload for "us" and exits with code 2 and
// this message.
TEST_F(VersionTest, ActivationWithoutTheClassEndsWith2)
{
  EXPECT_EXIT(vesk::find_version("vesk3")->activate(), ::testing::ExitedWithCode(2),
              "\\[vesk\\] no payload for code class us linked into this build \\(tools/gen.py V64Orevad us\\)");
}

// Each test starts with a reset host, an empty "us" class and the version activated, plus 8 MiB of
// zeroed RDRAM (8 << 20 = 8388608 bytes). TearDown resets the host state, which
// RunActiveReadsTheGameWord points at this RDRAM.
class SkipIntroTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vesk::startup::reset_host();
    m_record.name = "us";
    vesk::add_code_class(&m_record);
    vesk::find_version("vesk3")->activate();
    m_rdram.assign(8u << 20, 0);
  }
  void TearDown() override { vesk::g_host_state.reset(); }

  // r5 carries the address of the text the notice hook is called with: the found text or the
  // not-found one.
  void show_notice(bool found)
  {
    xrt_context ctx{};
    ctx.r5 =
        vesk::symbol_value(found ? vesk::GameSymbol::gTextExpansionFound : vesk::GameSymbol::gTextExpansionNotFound);
    vesk_skip_intro_notice(m_rdram.data(), &ctx);
  }
  // Each read starts with only bit 0x0001 set. press_b counts as pressing B when it sets 0x4000
  // and must keep the read's own bit.
  std::vector<bool> presses(int reads)
  {
    std::vector<bool> seen;
    for (int i = 0; i < reads; ++i)
    {
      std::uint16_t buttons = 0x0001;
      vesk::skip_intro::press_b(&buttons);
      seen.push_back((buttons & 0x4000) != 0);
      EXPECT_TRUE(buttons & 0x0001) << "the read's own buttons stay";
    }
    return seen;
  }
  // Game addresses are offsets from 0x80000000, so 0x80200000 lands at byte 0x200000 of RDRAM.
  // Words are copied in host byte order.
  void put_word(std::uint32_t address, std::uint32_t value)
  {
    std::memcpy(m_rdram.data() + (address - 0x80000000u), &value, 4);
  }
  float get_float(std::uint32_t address)
  {
    float value = 0;
    std::memcpy(&value, m_rdram.data() + (address - 0x80000000u), 4);
    return value;
  }
  void put_float(std::uint32_t address, float value)
  {
    std::memcpy(m_rdram.data() + (address - 0x80000000u), &value, 4);
  }

  vesk::CodeClassRecord m_record;
  std::vector<std::uint8_t> m_rdram;
};

// Once the setting is on, presses follow the cycle on, on, off, off. A name that only starts with
// "q2_intro" does not stop it, but "q2_intro" does. The 4 reads after that do not count, so the
// next read is index 9: 9 mod 4 = 1 is on, then 10 and 11 are off. The log line is printed once,
// at the first press.
TEST_F(SkipIntroTest, BIsPressedTwoReadsOnTwoOffWhileTheNoticeShows)
{
  show_notice(true);
  EXPECT_EQ(presses(3), std::vector<bool>(3, false)) << "skip_intro off";
  vesk::general_settings::skip_intro_override.store(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(presses(8), (std::vector<bool>{true, true, false, false, true, true, false, false}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] skip intro: pressing B on the Expansion Pak notice (frame 0)\n");
  vesk::skip_intro::on_overlay_load("q2_intro_");
  EXPECT_EQ(presses(1), std::vector<bool>{true});
  vesk::skip_intro::on_overlay_load("q2_intro");
  EXPECT_EQ(presses(4), std::vector<bool>(4, false));
  show_notice(false);
  EXPECT_EQ(presses(3), (std::vector<bool>{true, false, false})) << "the count goes on where it stopped";
}

// The cartridge may load the intro overlay before it shows the notice: the press then stops once the
// intro's state moves on from the one it had while the notice showed.
TEST_F(SkipIntroTest, PressStopsWhenTheIntroMovesOnFromTheNotice)
{
  // Trace of the count: the first press is index 0 and the next is index 1. The 8 reads in state 2
  // are not counted. After the rerun, indices 2 and 3 are off and index 4 is on.
  vesk::general_settings::skip_intro_override.store(1);
  const std::uint32_t object = 0x80200000;
  const std::uint32_t state = object + vesk::symbol_value(vesk::GameSymbol::Intro_State);
  xrt_context ctx{};
  ctx.r4 = object;
  const auto update_in_state = [&](std::uint32_t value)
  {
    put_word(state, value);
    vesk_skip_intro_update(m_rdram.data(), &ctx);
  };
  testing::internal::CaptureStdout();
  vesk::skip_intro::on_overlay_load("q2_intro");
  update_in_state(0);
  show_notice(true); // shown by the legal screen's last update
  EXPECT_EQ(presses(1), std::vector<bool>{true});
  update_in_state(1);
  update_in_state(1);
  EXPECT_EQ(presses(1), std::vector<bool>{true}) << "the notice still shows";
  update_in_state(2);
  EXPECT_EQ(presses(8), std::vector<bool>(8, false)) << "the intro has moved on: no B during play";
  // The intro run again shows the notice again.
  update_in_state(0);
  show_notice(false);
  update_in_state(1);
  EXPECT_EQ(presses(3), (std::vector<bool>{false, false, true})) << "the count goes on where it stopped";
  // This ends the capture, and the text is not checked.
  testing::internal::GetCapturedStdout();
}

// Skip intro turned on in the menu during play, after the notice went with the setting off: no B reaches the game.
TEST_F(SkipIntroTest, TurnedOnAfterTheNoticeWentItPressesNothing)
{
  // The notice came and went while the setting was off, and the intro reached state 2 before the
  // setting turned on.
  const std::uint32_t object = 0x80200000;
  xrt_context ctx{};
  ctx.r4 = object;
  for (std::uint32_t state : {0u, 1u, 2u})
  {
    put_word(object + vesk::symbol_value(vesk::GameSymbol::Intro_State), state);
    vesk_skip_intro_update(m_rdram.data(), &ctx);
    if (state == 0)
      show_notice(true);
  }
  vesk::general_settings::skip_intro_override.store(1);
  EXPECT_EQ(presses(8), std::vector<bool>(8, false));
}

TEST_F(SkipIntroTest, LogLinesCountScreenUpdatesThatShowANewOrigin)
{
  vesk::general_settings::skip_intro_override.store(1);
  const std::uint64_t before = vesk::g_run_counters.game_frames.load();
  // Two framebuffers shown in turn, each for two screen updates: three game frames.
  for (std::uint32_t origin : {0x80500000u, 0x80500000u, 0x80540000u, 0x80540000u, 0x80500000u})
    vesk::gfx::count_screen_update(origin);
  show_notice(true);
  testing::internal::CaptureStdout();
  presses(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] skip intro: pressing B on the Expansion Pak notice (frame " + std::to_string(before + 3) + ")\n");
}

// The hook runs only with the setting on and the state word at 0. It prints one log line over two
// calls, raises a timer of 5.0 to 9.4 and leaves 12.0 as it is.
TEST_F(SkipIntroTest, LegalTimerIsPushedOnlyForAnIdleIntroObject)
{
  const std::uint32_t object = 0x80200000;
  const std::uint32_t timer = object + vesk::symbol_value(vesk::GameSymbol::Intro_Timer);
  const std::uint32_t state = object + vesk::symbol_value(vesk::GameSymbol::Intro_State);
  xrt_context ctx{};
  // The upper 32 bits of r4 are set, yet the timer at the low 32-bit address is the one that
  // changes.
  ctx.r4 = 0xFFFFFFFF00000000ull | object;

  put_float(timer, 2.0f);
  vesk_skip_intro_update(m_rdram.data(), &ctx);
  EXPECT_FLOAT_EQ(get_float(timer), 2.0f) << "skip_intro off";

  vesk::general_settings::skip_intro_override.store(1);
  put_word(state, 1);
  vesk_skip_intro_update(m_rdram.data(), &ctx);
  EXPECT_FLOAT_EQ(get_float(timer), 2.0f) << "state word set";

  put_word(state, 0);
  testing::internal::CaptureStdout();
  vesk_skip_intro_update(m_rdram.data(), &ctx);
  put_float(timer, 5.0f);
  vesk_skip_intro_update(m_rdram.data(), &ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] skip intro: legal screen skipped (frame 0)\n");
  EXPECT_FLOAT_EQ(get_float(timer), 9.4f);
  put_float(timer, 12.0f);
  vesk_skip_intro_update(m_rdram.data(), &ctx);
  EXPECT_FLOAT_EQ(get_float(timer), 12.0f);
}

// The answer is false while no RDRAM is set, even though the word holds 1. After that it follows
// the word.
TEST_F(SkipIntroTest, RunActiveReadsTheGameWord)
{
  const std::uint32_t address = vesk::symbol_value(vesk::GameSymbol::gRunActive);
  put_word(address, 1);
  EXPECT_FALSE(vesk::is_run_active()) << "before the game boots";
  vesk::g_host_state.rdram.store(m_rdram.data());
  EXPECT_TRUE(vesk::is_run_active());
  put_word(address, 0);
  EXPECT_FALSE(vesk::is_run_active());
}

} // namespace

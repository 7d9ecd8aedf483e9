// The recompiler programs on the test cartridge: translation, the generated C compiled and linked with the
// sdk's glue, the boot run to GameEntry, the hook kinds and the audio microcode.
#include "common/byte_order.h"
#include "tests/V64Orevad/program/cartridge_fixture.h"
#include "tests/V64Orevad/program/host_stubs.h"

#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so the find checks below fail instead of
// throwing.
std::string read_text(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both programs over the work folder, and the hooked game library built from their output, once.
struct Translated
{
  ToolRun v64orevad;
  ToolRun rirerezad;
  GameLibrary library;
};

// Built once per process by a static initialiser: both tools always run so each test can print
// their output, and the library is built only when both exit 0. Otherwise library.descriptor stays
// null and the tests that need it fail on that.
const Translated& translated()
{
  static const Translated s_translated = []
  {
    Translated t;
    const CartridgeInputs& in = cartridge_inputs();
    t.v64orevad = run_command({(tools_folder() / "V64Orevad").string(), (in.work / "vesk3.host.toml").string()});
    t.rirerezad = run_command({(tools_folder() / "RIRErezad").string(), (in.work / "vesk3.aspMain.toml").string()});
    if (t.v64orevad.exit_code == 0 && t.rirerezad.exit_code == 0)
      t.library = build_game_library(in.work / "TranslatedFuncs", in.work / "vesk3_game_us.so", host_stub_table());
    return t;
  }();
  return s_translated;
}

// Skips every test when the cartridge is not built, and clears the process-wide host record that
// earlier tests filled.
class CartridgePrograms : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const CartridgeInputs& in = cartridge_inputs();
    if (!in.available)
      GTEST_SKIP() << "the test cartridge is not built";
    ASSERT_TRUE(in.error.empty()) << in.error;
    // reset keeps rom, so the ROM pointer set here survives the reset that follows.
    host_stubs().rom = &in.rom;
    host_stubs().reset();
  }
};

TEST_F(CartridgePrograms, TranslateTheCartridgeIntoBalancedFiles)
{
  const Translated& t = translated();
  ASSERT_EQ(t.v64orevad.exit_code, 0) << t.v64orevad.output;
  ASSERT_EQ(t.rirerezad.exit_code, 0) << t.rirerezad.output;
  const fs::path funcs = cartridge_inputs().work / "TranslatedFuncs";
  // A plain name such as memset would clash with the C library and osCreateThread is bound to the
  // host, so those names must appear only in their suffixed forms.
  const std::string header = read_text(funcs / "funcs.h");
  // Symbol names stay, except where they would clash with the C library; bound functions are the host's.
  for (const char* declaration :
       {"void Boot_Entry(", "void GameEntry(", "void Intro_Update(", "void memset_80000470(", "void memcpy_80000508(",
        "void osCreateThread_xrt(", "int vesk_hook_handled_vesk_memset(", "int vesk_hook_answer_vesk_cheat_is_on("})
    EXPECT_NE(header.find(declaration), std::string::npos) << declaration;
  EXPECT_EQ(header.find("void memset("), std::string::npos);
  EXPECT_EQ(header.find("void osCreateThread("), std::string::npos);
  const std::string sections = read_text(funcs / "vesk_sections.inc");
  EXPECT_NE(sections.find("#define VESK_BOOT_ENTRY Boot_Entry"), std::string::npos);

  // V64Orevad splits the functions across funcs_*.c files; the largest and smallest of them must
  // stay within 64 KiB of each other.
  std::vector<uintmax_t> sizes;
  for (const auto& entry : fs::directory_iterator(funcs))
  {
    if (entry.path().filename().string().starts_with("funcs_"))
      sizes.push_back(entry.file_size());
  }
  ASSERT_FALSE(sizes.empty());
  const auto [low, high] = std::minmax_element(sizes.begin(), sizes.end());
  // Files differ by at most about one function's text.
  EXPECT_LT(*high - *low, 64u * 1024) << "files: " << sizes.size();
  EXPECT_TRUE(fs::exists(cartridge_inputs().work / "n_aspMain.cpp"));
}

TEST_F(CartridgePrograms, HookedBootReachesGameEntryWithTheMainImageInPlace)
{
  const Translated& t = translated();
  ASSERT_NE(t.library.descriptor, nullptr) << t.library.error;
  const vesk_glue::Descriptor& d = *t.library.descriptor;
  EXPECT_EQ(d.abi_version, 7u);
  EXPECT_EQ(d.size, 88u);
  EXPECT_STREQ(d.code_class, "us");
  ASSERT_EQ(d.overlay_count, 1u);
  EXPECT_STREQ(d.overlays[0].name, "q2_intro");

  Rdram rdram;
  ASSERT_NE(rdram.base, nullptr);
  // Sections are stored by their index field, not by loop position, so an index must be below
  // section_count.
  std::vector<int32_t> addresses(d.section_count);
  for (uint64_t s = 0; s < d.section_count; s++)
    addresses[d.sections[s].index] = static_cast<int32_t>(d.sections[s].ram_addr);
  *d.section_addresses_slot = addresses.data();
  HostStubs& host = host_stubs();
  // Maps every function at its link address so the library's get_function lookups resolve during
  // the boot.
  host.map_sections(d);

  xrt_context ctx = boot_context();
  d.entry(rdram.base, &ctx);
  EXPECT_TRUE(host.failures.empty()) << host.failures.front();
  EXPECT_EQ(host.count("vesk_on_game_entry"), 1u);
  EXPECT_EQ(host.count("osCreateThread_xrt"), 1u);
  EXPECT_EQ(host.count("osStartThread_xrt"), 1u);
  // Every chunk went through the replacing ERZ hook, called with the method its routine stands for.
  ASSERT_EQ(host.erz_methods.size(), 15u);
  EXPECT_EQ(host.erz_arguments, host.erz_methods);

  // The main image in RDRAM is the code blob's main code.
  const std::vector<uint8_t>& blob = cartridge_inputs().blob;
  // The main code image: ROM offset into the blob, KSEG0 load address, and byte length.
  constexpr uint32_t kMainRom = 0x13B70, kMainRam = 0x80016B20, kMainSize = 0xEBC30;
  size_t differing = 0;
  // Compares through rdram.byte, so the comparison is in game byte order, not host word order.
  for (uint32_t i = 0; i < kMainSize; i++)
    differing += rdram.byte(kMainRam + i) != blob[kMainRom + i];
  EXPECT_EQ(differing, 0u);
}

// A loaded library with its functions mapped at their link addresses and a fresh RDRAM.
class LoadedCartridge : public CartridgePrograms
{
protected:
  // The early return is needed because a skip or a fatal ASSERT in the base SetUp only leaves that
  // function.
  void SetUp() override
  {
    CartridgePrograms::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const Translated& t = translated();
    ASSERT_NE(t.library.descriptor, nullptr) << t.library.error;
    m_descriptor = t.library.descriptor;
    ASSERT_NE(m_rdram.base, nullptr);
    for (uint64_t s = 0; s < m_descriptor->section_count; s++)
      m_addresses[m_descriptor->sections[s].index] = static_cast<int32_t>(m_descriptor->sections[s].ram_addr);
    *m_descriptor->section_addresses_slot = m_addresses;
    host_stubs().map_sections(*m_descriptor);
  }

  // An ASSERT inside this helper ends only the helper, not the calling test.
  void call(uint32_t address, xrt_context& ctx)
  {
    auto it = host_stubs().functions.find(address);
    ASSERT_NE(it, host_stubs().functions.end()) << std::hex << address;
    it->second(m_rdram.base, &ctx);
  }

  const vesk_glue::Descriptor* m_descriptor = nullptr;
  Rdram m_rdram;
  int32_t m_addresses[64] = {};
};

TEST_F(LoadedCartridge, HookKindsDecideWhetherTheGameFunctionRuns)
{
  const uint32_t kMemset = symbol_address("memset");
  const uint32_t kCheatIsOn = symbol_address("Cheat_IsOn");
  const uint32_t kMsgBoxSetText = symbol_address("MsgBox_SetText");
  struct Case
  {
    const char* what;
    uint32_t function;
    const char* hook;
    bool hook_result;
    bool body_runs;
  };
  const Case cases[] = {
      {"answer 1: returns 1 at once", kCheatIsOn, "vesk_cheat_is_on", true, false},
      {"answer 0: the function answers", kCheatIsOn, "vesk_cheat_is_on", false, true},
      {"decline, handled: the function does not run", kMemset, "vesk_memset", true, false},
      {"decline, not handled: the function runs", kMemset, "vesk_memset", false, true},
      {"observe: the hook, then the function", kMsgBoxSetText, "vesk_skip_intro_notice", false, true},
  };
  // The same address passed in r4 below; clearing its first 0x40 bytes makes any store by the
  // function visible.
  constexpr uint32_t kTarget = 0x80200000;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty record and remaps the functions, so the count of 1 below
    // belongs to this call alone.
    host_stubs().reset();
    host_stubs().map_sections(*m_descriptor);
    host_stubs().hook_result = c.hook_result;
    for (uint32_t i = 0; i < 0x40; i += 4)
      m_rdram.set_word(kTarget + i, 0);
    xrt_context ctx = boot_context();
    ctx.r29 = 0xFFFFFFFF80300000ull;
    ctx.r2 = 0x55;
    // r4 is 3 for Cheat_IsOn; for the others it is the buffer at kTarget, sign-extended. r5 is the
    // fill byte 0xAB for memset and a text pointer otherwise, and r6 = 16 is memset's byte count.
    ctx.r4 = c.function == kCheatIsOn ? 3 : 0xFFFFFFFF80200000ull;
    ctx.r5 = c.function == kMemset ? 0xAB : 0xFFFFFFFF80201234ull;
    ctx.r6 = 16;
    call(c.function, ctx);
    EXPECT_EQ(host_stubs().count(c.hook), 1u);
    EXPECT_TRUE(host_stubs().failures.empty());
    if (c.function == kCheatIsOn)
      EXPECT_EQ(ctx.r2, c.body_runs ? 0u : 1u); // no cheat bit is set in the game's own state
    else if (c.function == kMemset)
    {
      // 16 bytes of 0xAB fill target..target+15, so the first word reads 0xABABABAB and the word
      // at +16 must stay 0.
      EXPECT_EQ(m_rdram.word(kTarget), c.body_runs ? 0xABABABABu : 0u);
      EXPECT_EQ(m_rdram.word(kTarget + 16), 0u);
    }
    else
    {
      // The box keeps the text pointer somewhere in its first 0x40 bytes.
      bool stored = false;
      for (uint32_t i = 0; i < 0x40; i += 4)
        stored |= m_rdram.word(kTarget + i) == 0x80201234u;
      EXPECT_TRUE(stored) << "the message box did not receive its text";
    }
  }
}

TEST_F(LoadedCartridge, ReplacingHookTakesItsArgumentInA2)
{
  // The first chunk of the main image, as the boot stages it.
  const std::vector<uint8_t>& rom = cartridge_inputs().rom;
  // The chunk's offset comes from the big-endian word at 0x13B78, and its length is the packed
  // size from chunk bytes 8..11 plus 18, matching how erz_unpack reads it.
  const size_t chunk = 0x13B74 + rom::read_be32(rom.data(), 0x13B78);
  const size_t length = rom::read_be32(rom.data(), chunk + 8) + 18;
  m_rdram.write_bytes(0x80400000, rom.data() + chunk, length);

  xrt_context ctx = boot_context();
  ctx.r4 = 0xFFFFFFFF80400000ull;
  ctx.r5 = 0xFFFFFFFF80200000ull;
  // The 0x77 a caller leaves in a2 must not reach the hook; the routine passes its method, 1.
  ctx.r6 = 0x77;
  call(symbol_address("Erz_UnpackMethod1"), ctx);
  ASSERT_EQ(host_stubs().erz_arguments.size(), 1u);
  EXPECT_EQ(host_stubs().erz_arguments[0], 1u);
  ASSERT_EQ(host_stubs().erz_methods.size(), 1u);
  const std::vector<uint8_t>& blob = cartridge_inputs().blob;
  // The first 0x100 unpacked bytes must equal the main code at the blob's offset 0x13B70.
  for (uint32_t i = 0; i < 0x100; i++)
    ASSERT_EQ(m_rdram.byte(0x80200000 + i), blob[0x13B70 + i]) << i;
}

TEST_F(LoadedCartridge, OverlayCodeRunsWhereTheGameLoadedIt)
{
  // The intro overlay is translated for its fixed address but runs where the game copied it: its references to
  // its own data follow the section's load address.
  const vesk_glue::OverlayEntry& overlay = m_descriptor->overlays[0];
  const vesk_glue::Section* section = nullptr;
  for (uint64_t s = 0; s < m_descriptor->section_count; s++)
  {
    // The overlay's section is the one whose ROM address is the overlay's blob offset.
    if (m_descriptor->sections[s].rom_addr == overlay.blob_rom)
      section = &m_descriptor->sections[s];
  }
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->ram_addr, overlay.vram);
  constexpr uint32_t kLoaded = 0x80480000;
  // Moves only this section to 0x80480000 and remaps its functions there; the other sections stay
  // at their link addresses.
  m_addresses[section->index] = static_cast<int32_t>(kLoaded);
  for (uint64_t f = 0; f < section->num_funcs; f++)
    host_stubs().functions[kLoaded + section->funcs[f].offset] = section->funcs[f].func;

  xrt_context ctx = boot_context();
  ctx.r29 = 0xFFFFFFFF80300000ull;
  // The function's offset inside the overlay is carried over to the load address.
  call(kLoaded + (symbol_address("show_notice") - overlay.vram), ctx); // MsgBox_SetText(&s_box, text)
  ASSERT_EQ(host_stubs().count("vesk_skip_intro_notice"), 1u);
  // The observe hook uses a generic recording stub, so its a0 (the box) and a1 (the text) are in
  // arguments.
  const uint32_t box = host_stubs().arguments.back()[0];
  EXPECT_GE(box, kLoaded);
  EXPECT_LT(box, kLoaded + 0x400) << std::hex << box;
  EXPECT_EQ(m_rdram.word(box), host_stubs().arguments.back()[1]) << "the message box in the loaded copy got its text";
  EXPECT_TRUE(host_stubs().failures.empty());
}

TEST_F(LoadedCartridge, AudioMicrocodeRendersItsCommandBlock)
{
  struct Case
  {
    uint32_t frames;
    uint32_t phase;
    uint32_t step_shift;
  };
  // One partial block, exactly one block, and a block and a partial one; phases that wrap and go negative.
  const Case cases[] = {{100, 0x00000000, 0x01000000}, {256, 0x7FF00000, 0x00100003}, {300, 0xFFFF0000, 0x12340001}};
  uint8_t dmem[0x1000];
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.frames);
    constexpr uint32_t kCommand = 0x80300000, kOutput = 0x80310000;
    std::memset(dmem, 0, sizeof dmem);
    for (uint32_t i = 0; i < 0x2000; i += 4)
      m_rdram.set_word(kOutput + i, 0xDEADBEEF);
    // The task's data_ptr at DMEM 0xFF0 (the OSTask at 0xFC0) names the command block; a physical address.
    const uint32_t data_ptr = kCommand & 0x00FFFFFF;
    std::memcpy(dmem + 0xFF0, &data_ptr, 4);
    // The command block holds four words: output address, frame count, start phase, then step in
    // the high half and shift in the low 4 bits.
    m_rdram.set_word(kCommand, kOutput);
    m_rdram.set_word(kCommand + 4, c.frames);
    m_rdram.set_word(kCommand + 8, c.phase);
    m_rdram.set_word(kCommand + 12, c.step_shift);
    ASSERT_EQ(m_descriptor->audio_entry(m_rdram.base, 0x80100000, dmem), 1);

    uint32_t phase = c.phase;
    for (uint32_t frame = 0; frame < c.frames; frame++)
    {
      // The sample is the phase's high half taken signed, then shifted right by the low 4 bits.
      // For example, 0x7FF00000 with shift 3 gives 0x7FF0 >> 3 = 0x0FFE, and the next phase,
      // 0x80000000, gives -32768 >> 3 = 0xF000.
      const int32_t sample = (static_cast<int32_t>(phase) >> 16) >> (c.step_shift & 0xF);
      const uint16_t expected = static_cast<uint16_t>(sample);
      for (uint32_t channel = 0; channel < 2; channel++)
      {
        const uint32_t at = kOutput + frame * 4 + channel * 2;
        // Each frame is 4 bytes, a left and a right 16-bit sample, both big-endian and both the
        // same value.
        const uint16_t got = static_cast<uint16_t>(m_rdram.byte(at) << 8 | m_rdram.byte(at + 1));
        ASSERT_EQ(got, expected) << "frame " << frame;
      }
      phase += c.step_shift & 0xFFFF0000u;
    }
    // The word right after the last frame must keep its 0xDEADBEEF filler.
    EXPECT_EQ(m_rdram.word(kOutput + c.frames * 4), 0xDEADBEEFu) << "written past the frames";
  }
}

} // namespace
} // namespace vesk::programs_test

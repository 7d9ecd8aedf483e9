// The recompiler programs on the test cartridge: translation, the generated C compiled and linked with the
// sdk's glue, the boot run to GameEntry, the hook kinds and the audio microcode.
#include "tests/programs/cartridge_fixture.h"
#include "tests/programs/host_stubs.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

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

class CartridgePrograms : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const CartridgeInputs& in = cartridge_inputs();
    if (!in.available)
      GTEST_SKIP() << "the test cartridge is not built";
    ASSERT_TRUE(in.error.empty()) << in.error;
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
  std::vector<int32_t> addresses(d.section_count);
  for (uint64_t s = 0; s < d.section_count; s++)
    addresses[d.sections[s].index] = static_cast<int32_t>(d.sections[s].ram_addr);
  *d.section_addresses_slot = addresses.data();
  HostStubs& host = host_stubs();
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
  constexpr uint32_t kMainRom = 0x13B70, kMainRam = 0x80016B20, kMainSize = 0xEBC30;
  size_t differing = 0;
  for (uint32_t i = 0; i < kMainSize; i++)
    differing += rdram.byte(kMainRam + i) != blob[kMainRom + i];
  EXPECT_EQ(differing, 0u);
}

} // namespace
} // namespace vesk::programs_test

// The cartridge's own CPU-heavy code translated without the host's hooks: its ERZ unpackers, called on every
// chunk of the main image, must give the host decoder's output, and its boot loader, copying the chunks off the
// cartridge bus word by word and unpacking them with those routines, must leave the code blob's main image in
// RDRAM.
#include "host/rom/erz.h"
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

constexpr uint32_t kChunkTable = 0x13B74;
constexpr uint32_t kMainRom = 0x13B70, kMainRam = 0x80016B20, kMainSize = 0xEBC30;
constexpr uint32_t kErzUnpack = 0x80000B1C;
// Where the cartridge bus appears for the game's own PIO copy: osRomBase | device address, in RDRAM.
constexpr uint32_t kBusWindow = 0x90000000;

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at)
{
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The recipe without its [[hook]] tables (they close the file), translated into PlainFuncs.
const GameLibrary& plain_library()
{
  static const GameLibrary s_library = []
  {
    GameLibrary library;
    const fs::path work = cartridge_inputs().work;
    std::ifstream in(work / "vesk3.host.toml");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    text = text.substr(0, text.find("\n[[hook]]"));
    const std::string folder = "folder = \"TranslatedFuncs\"";
    text.replace(text.find(folder), folder.size(), "folder = \"PlainFuncs\"");
    std::ofstream(work / "plain.host.toml") << text << "\n";
    const ToolRun translated =
        run_command({(tools_folder() / "V64Orevad").string(), (work / "plain.host.toml").string()});
    const ToolRun audio =
        run_command({(tools_folder() / "RIRErezad").string(), (work / "vesk3.aspMain.toml").string()});
    if (translated.exit_code != 0 || audio.exit_code != 0)
    {
      library.error = translated.output + audio.output;
      return library;
    }
    return build_game_library(work / "PlainFuncs", work / "plain_game.so", host_stub_table());
  }();
  return s_library;
}

class CartridgeDiff : public ::testing::Test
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
    const GameLibrary& library = plain_library();
    ASSERT_NE(library.descriptor, nullptr) << library.error;
    m_descriptor = library.descriptor;
    ASSERT_NE(m_rdram.base, nullptr);
    for (uint64_t s = 0; s < m_descriptor->section_count; s++)
      m_addresses[m_descriptor->sections[s].index] = static_cast<int32_t>(m_descriptor->sections[s].ram_addr);
    *m_descriptor->section_addresses_slot = m_addresses;
    host_stubs().map_sections(*m_descriptor);
  }

  const vesk_glue::Descriptor* m_descriptor = nullptr;
  Rdram m_rdram;
  int32_t m_addresses[64] = {};
};

TEST_F(CartridgeDiff, TranslatedUnpackersMatchTheHostDecoderOnEveryChunk)
{
  const std::vector<uint8_t>& rom = cartridge_inputs().rom;
  const uint32_t count = be32(rom, kChunkTable);
  ASSERT_EQ(count, 15u);
  xrt_func* unpack = host_stubs().functions.at(kErzUnpack);
  bool methods_seen[3] = {};
  for (uint32_t i = 0; i < count; i++)
  {
    SCOPED_TRACE(i);
    const size_t chunk = kChunkTable + be32(rom, kChunkTable + 4 + 4 * i);
    const size_t length = be32(rom, chunk + 8) + erz::kHeaderSize;
    std::vector<uint8_t> expected;
    erz::UnpackInfo info;
    std::string error;
    ASSERT_TRUE(erz::unpack(rom.data() + chunk, length, expected, info, error, true)) << error;
    ASSERT_LT(info.method, 3u);
    methods_seen[info.method] = true;

    m_rdram.write_bytes(0x80400000, rom.data() + chunk, length);
    for (uint32_t a = 0; a < info.unpacked_size + 64; a += 4)
      m_rdram.set_word(0x80200000 + a, 0xA5A5A5A5);
    xrt_context ctx = boot_context();
    ctx.r29 = 0xFFFFFFFF80380000ull;
    ctx.r4 = 0xFFFFFFFF80400000ull;
    ctx.r5 = 0xFFFFFFFF80200000ull;
    unpack(m_rdram.base, &ctx);
    ASSERT_TRUE(host_stubs().failures.empty()) << host_stubs().failures.front();
    size_t differing = 0;
    for (uint32_t b = 0; b < info.unpacked_size; b++)
      differing += m_rdram.byte(0x80200000 + b) != expected[b];
    EXPECT_EQ(differing, 0u) << "method " << info.method;
    EXPECT_EQ(m_rdram.word(0x80200000 + ((info.unpacked_size + 3) & ~3u)), 0xA5A5A5A5u) << "wrote past the output";
  }
  EXPECT_TRUE(methods_seen[1] && methods_seen[2]);
  // Without hooks the game's own memset and memcpy ran; nothing reached the host but the libultra stand-ins.
  EXPECT_EQ(host_stubs().count("vesk_memcpy") + host_stubs().count("vesk_erz_unpack"), 0u);
}

TEST_F(CartridgeDiff, GameBootLoaderUnpacksTheMainImageOverTheCartridgeBus)
{
  const std::vector<uint8_t>& rom = cartridge_inputs().rom;
  m_rdram.write_bytes(kBusWindow, rom.data(), rom.size());
  m_rdram.set_word(0x80000308, kBusWindow);

  xrt_context ctx = boot_context();
  m_descriptor->entry(m_rdram.base, &ctx);
  ASSERT_TRUE(host_stubs().failures.empty()) << host_stubs().failures.front();
  EXPECT_EQ(host_stubs().count("vesk_boot_pio_copy"), 0u);
  EXPECT_EQ(host_stubs().count("osCreateThread_xrt"), 1u); // GameEntry ran
  const std::vector<uint8_t>& blob = cartridge_inputs().blob;
  size_t differing = 0;
  for (uint32_t i = 0; i < kMainSize; i++)
    differing += m_rdram.byte(kMainRam + i) != blob[kMainRom + i];
  EXPECT_EQ(differing, 0u);
}

} // namespace
} // namespace vesk::programs_test

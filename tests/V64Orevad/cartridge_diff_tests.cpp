// The cartridge's own CPU-heavy code translated without the host's hooks: its ERZ unpackers, called on every
// chunk of the main image, must give the host decoder's output, and its boot loader, copying the chunks off the
// cartridge bus word by word and unpacking them with those routines, must leave the code blob's main image in
// RDRAM.
#include "common/byte_order.h"
#include "host/rom/erz.h"
#include "tests/V64Orevad/program/cartridge_fixture.h"
#include "tests/V64Orevad/program/host_stubs.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

// Byte offset of the chunk table in the cartridge image: its first big-endian word is the chunk
// count, followed by one word per chunk giving that chunk's offset from the table's start.
constexpr uint32_t kChunkTable = 0x13B74;
// kMainRom is an offset into the code blob, not the cartridge image; the boot test compares
// kMainSize bytes of the blob from there with RDRAM from kMainRam.
constexpr uint32_t kMainRom = 0x13B70, kMainRam = 0x80016B20, kMainSize = 0xEBC30;
// Where the cartridge bus appears for the game's own PIO copy: osRomBase | device address, in RDRAM.
constexpr uint32_t kBusWindow = 0x90000000;

// The recipe without its [[hook]] tables (they close the file), translated into PlainFuncs.
const GameLibrary& plain_library()
{
  // Built once per test process and shared by every test; a failed tool run is kept in the error
  // field instead of being retried.
  static const GameLibrary s_library = []
  {
    GameLibrary library;
    const fs::path work = cartridge_inputs().work;
    std::ifstream in(work / "vesk3.host.toml");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Everything from the first hook table on is dropped; if there is none, find gives npos and
    // substr keeps the whole text.
    text = text.substr(0, text.find("\n[[hook]]"));
    const std::string folder = "folder = \"TranslatedFuncs\"";
    // The recipe must contain this exact folder line; if find returns npos, std::string::replace
    // throws std::out_of_range.
    text.replace(text.find(folder), folder.size(), "folder = \"PlainFuncs\"");
    std::ofstream(work / "plain.host.toml") << text << "\n";
    const ToolRun translated =
        run_command({(tools_folder() / "V64Orevad").string(), (work / "plain.host.toml").string()});
    const ToolRun audio =
        run_command({(tools_folder() / "RIRErezad").string(), (work / "vesk3.aspMain.toml").string()});
    // Both tools must succeed; otherwise the descriptor stays null and the joined tool output
    // becomes the message of SetUp's ASSERT_NE.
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
  // The order matters: the stubs get the cartridge image and a reset first, then the section
  // address table is filled and handed to the library's slot before any translated function runs.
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
    // Each section's RAM address goes into the slot named by its index, so every index must be
    // below 64.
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
  // The count is read big-endian, as the cartridge stores it, and pinned at 15 so that a rebuilt
  // cartridge with a different layout fails here.
  const uint32_t count = rom::read_be32(rom.data(), kChunkTable);
  ASSERT_EQ(count, 15u);
  xrt_func* unpack = host_stubs().functions.at(symbol_address("Erz_Unpack"));
  bool methods_seen[3] = {};
  for (uint32_t i = 0; i < count; i++)
  {
    SCOPED_TRACE(i);
    // For chunk i the offset word sits at kChunkTable + 4 + 4*i, and the chunk starts at
    // kChunkTable plus that offset.
    const size_t chunk = kChunkTable + rom::read_be32(rom.data(), kChunkTable + 4 + 4 * i);
    // The word at chunk+8 counts the bytes after the header, so the header size is added to get
    // the whole chunk.
    const size_t length = rom::read_be32(rom.data(), chunk + 8) + erz::kHeaderSize;
    std::vector<uint8_t> expected;
    erz::UnpackInfo info;
    std::string error;
    ASSERT_TRUE(erz::unpack(rom.data() + chunk, length, expected, info, error, true)) << error;
    ASSERT_LT(info.method, 3u);
    methods_seen[info.method] = true;

    // The packed chunk goes to 0x80400000 and the output to 0x80200000, with the stack at
    // 0x80380000 between them.
    m_rdram.write_bytes(0x80400000, rom.data() + chunk, length);
    // The output area and 64 bytes past it are filled with 0xA5A5A5A5, so a stray write past the
    // unpacked size shows up as a changed word.
    for (uint32_t a = 0; a < info.unpacked_size + 64; a += 4)
      m_rdram.set_word(0x80200000 + a, 0xA5A5A5A5);
    // Registers hold sign-extended 64-bit KSEG0 addresses: a0 is the packed source, a1 the
    // destination and sp the stack.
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
    // The first whole word after the output is checked: an unpacked size of 10 is rounded up to
    // 12, so the word at 0x8020000C must still hold the fill.
    EXPECT_EQ(m_rdram.word(0x80200000 + ((info.unpacked_size + 3) & ~3u)), 0xA5A5A5A5u) << "wrote past the output";
  }
  // Methods 1 and 2 must each appear in at least one chunk; method 0 is not required.
  EXPECT_TRUE(methods_seen[1] && methods_seen[2]);
  // Without hooks the game's own memset and memcpy ran; nothing reached the host but the libultra stand-ins.
  EXPECT_EQ(host_stubs().count("vesk_memcpy") + host_stubs().count("vesk_erz_unpack"), 0u);
}

TEST_F(CartridgeDiff, GameBootLoaderUnpacksTheMainImageOverTheCartridgeBus)
{
  const std::vector<uint8_t>& rom = cartridge_inputs().rom;
  // The whole cartridge image is mirrored at the bus window, and the word at 0x80000308 points at
  // it, so the game's word-by-word copy reads from this mirror.
  m_rdram.write_bytes(kBusWindow, rom.data(), rom.size());
  m_rdram.set_word(0x80000308, kBusWindow);

  xrt_context ctx = boot_context();
  // The entry runs the boot loader through to GameEntry; success means the host PIO hook was never
  // called and exactly one thread was created.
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

// The cartridge's float helpers against the same formulas in host single precision: every operation is one IEEE
// single-precision operation on both sides, so the results must agree bit for bit.
float reference_sin(float x)
{
  // Reduces x to [-pi, pi] by whole turns, then folds it into [-pi/2, pi/2] with sin(pi - x) = sin
  // x. It finishes with the Taylor series up to x^7 in nested form. For example, 7.25 becomes 7.25
  // - 6.2831853, about 0.9668, and 3.0 folds to about 0.1416.
  constexpr float kPi = 3.14159265f;
  while (x > kPi)
    x -= 2.0f * kPi;
  while (x < -kPi)
    x += 2.0f * kPi;
  if (x > kPi * 0.5f)
    x = kPi - x;
  else if (x < -kPi * 0.5f)
    x = -kPi - x;
  const float x2 = x * x;
  return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f)));
}

float reference_cos(float x)
{
  // Cosine is sine shifted by pi/2, so it goes through the same reduction and series.
  return reference_sin(x + 3.14159265f * 0.5f);
}

uint32_t bits(float value)
{
  uint32_t b;
  // memcpy gives the float's bit pattern without breaking aliasing rules, so a float comparison
  // cannot hide a sign-of-zero or NaN difference.
  std::memcpy(&b, &value, 4);
  return b;
}

TEST_F(CartridgeDiff, FloatHelpersMatchSinglePrecision)
{
  constexpr uint32_t kStack = 0x80380000, kMatrix = 0x80200000, kFixed = 0x80200100;
  // The helpers read their constants from the main image.
  const std::vector<uint8_t>& blob = cartridge_inputs().blob;
  m_rdram.write_bytes(kMainRam, blob.data() + kMainRom, kMainSize);
  const auto context = [&]
  {
    xrt_context ctx = boot_context();
    // The upper word is set to all ones, which is the sign extension of 0x80380000.
    ctx.r29 = 0xFFFFFFFF00000000ull | kStack;
    return ctx;
  };
  const auto unary = [&](const char* name, float x)
  {
    xrt_context ctx = context();
    // Under o32 a single float argument travels in f12 and comes back in f0.
    ctx.f12.fl = x;
    host_stubs().functions.at(symbol_address(name))(m_rdram.base, &ctx);
    return ctx.f0.fl;
  };
  for (float x : {0.0f, 0.5f, -1.0f, 1.5707f, 3.0f, -3.5f, 7.25f, -10.125f, 100.0f, 1e-3f})
  {
    SCOPED_TRACE(x);
    EXPECT_EQ(bits(unary("m_sin", x)), bits(reference_sin(x)));
    EXPECT_EQ(bits(unary("m_cos", x)), bits(reference_cos(x)));
    EXPECT_EQ(bits(unary("m_sqrt", std::fabs(x))), bits(std::sqrt(std::fabs(x))));
  }

  // o32: after the matrix pointer the float arguments travel in a1..a3 and on the stack.
  const auto matrix_call = [&](const char* name, float a, float b, float c, float d)
  {
    xrt_context ctx = context();
    ctx.r4 = 0xFFFFFFFF00000000ull | kMatrix;
    // Floats after the pointer go in integer registers as raw bits; the fourth one goes to
    // sp+0x10, just past the 16-byte area reserved for a0..a3.
    ctx.r5 = bits(a);
    ctx.r6 = bits(b);
    ctx.r7 = bits(c);
    m_rdram.set_word(kStack + 0x10, bits(d));
    host_stubs().functions.at(symbol_address(name))(m_rdram.base, &ctx);
  };
  // Row-major single floats: 16 bytes per row, 4 bytes per column.
  const auto matrix = [&](int row, int column) { return m_rdram.word(kMatrix + 16 * row + 4 * column); };
  struct Perspective
  {
    float fovy, aspect, n, f;
  };
  for (const Perspective& p :
       {Perspective{60.0f, 4.0f / 3.0f, 10.0f, 4000.0f}, Perspective{45.0f, 16.0f / 9.0f, 1.0f, 100.0f},
        Perspective{90.0f, 1.0f, 0.5f, 50000.0f}})
  {
    SCOPED_TRACE(p.fovy);
    matrix_call("mtx_perspective", p.fovy, p.aspect, p.n, p.f);
    // Half the field of view in radians: 90 degrees gives pi/4, so cot is close to 1.
    const float half = p.fovy * (3.14159265f / 360.0f);
    const float cot = reference_cos(half) / reference_sin(half);
    // With n=10 and f=4000, the depth terms are 4010/-3990, about -1.005, and 80000/-3990, about
    // -20.05.
    float expected[4][4] = {{cot / p.aspect, 0, 0, 0},
                            {0, cot, 0, 0},
                            {0, 0, (p.n + p.f) / (p.n - p.f), -1.0f},
                            {0, 0, 2.0f * p.n * p.f / (p.n - p.f), 0.0f}};
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
        EXPECT_EQ(matrix(r, c), bits(expected[r][c])) << r << "," << c;

    // The matrix in s15.16: the integer halves of all sixteen values, then the fractions.
    xrt_context ctx = context();
    ctx.r4 = 0xFFFFFFFF00000000ull | kFixed;
    ctx.r5 = 0xFFFFFFFF00000000ull | kMatrix;
    host_stubs().functions.at(symbol_address("mtx_to_fixed"))(m_rdram.base, &ctx);
    for (int k = 0; k < 16; k++)
    {
      // Each value is truncated to s15.16: -1.0 gives -65536, which is 0xFFFF0000. Its integer
      // half 0xFFFF sits at kFixed+2k and its fraction 0x0000 sits 32 bytes later.
      const int32_t v = static_cast<int32_t>(expected[k / 4][k % 4] * 65536.0f);
      // The halfword is assembled big-endian from two byte reads, independent of the host's byte
      // order.
      const auto half_at = [&](uint32_t a)
      { return static_cast<uint16_t>(m_rdram.byte(a) << 8 | m_rdram.byte(a + 1)); };
      EXPECT_EQ(half_at(kFixed + 2 * k), static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16)) << k;
      EXPECT_EQ(half_at(kFixed + 32 + 2 * k), static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF)) << k;
    }
  }

  // The first three floats are the translation and 2.5 is the angle in radians; the expected
  // result is a rotation about Y with the translation in the last row.
  matrix_call("mtx_translate_rotate", 12.5f, -3.0f, 1000.0f, 2.5f);
  const float s = reference_sin(2.5f), c = reference_cos(2.5f);
  const float expected[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {12.5f, -3.0f, 1000.0f, 1}};
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(matrix(r, k), bits(expected[r][k])) << r << "," << k;
  EXPECT_TRUE(host_stubs().failures.empty());
}

} // namespace
} // namespace vesk::programs_test

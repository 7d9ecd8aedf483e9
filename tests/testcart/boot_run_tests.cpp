// Cartridge code run as MIPS on the CPU and RSP models: the boot path, the game's relocator, the
// intro overlay at its load address, one frame's display list and the audio microcode.
#include "tests/testcart/mips_cpu.h"
#include "tools/romtool/cart_layout.h"
#include "tools/romtool/elf_file.h"
#include "tools/romtool/overlay_relocs.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace vesk::romtool;

using testcart::Cpu;
using testcart::kRdramSize;
using testcart::kReturnSentinel;
using testcart::Rsp;

fs::path build_dir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(VESK_TESTCART_BUILD_DIR);
}

TEST(CartridgeBoot, BootCodeUnpacksTheMainImageAndReachesGameEntry)
{
  std::ifstream in(build_dir() / "testcart" / "vesk3-test.z64", std::ios::binary);
  const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(rom.size(), kRomSize) << "build the testcart target first";
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf.load(build_dir() / "testcart" / "vesk3-test.elf", error)) << error;

  // What the console's boot (and the port's) leaves: 1 MiB of the ROM from 0x1000 at the entry
  // address, and the OS words in low RDRAM. The rest of RAM holds junk.
  std::vector<uint8_t> rdram(kRdramSize, 0xA5);
  std::copy_n(rom.begin() + kBootRom, 0x100000, rdram.begin() + (kEntry - 0x80000000));
  auto poke = [&](uint32_t a, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      rdram[a - 0x80000000 + i] = uint8_t(v >> (24 - 8 * i));
  };
  poke(0x80000300, 1);
  poke(0x80000308, 0xB0000000);
  poke(0x80000318, kRdramSize);

  const char* watched[] = {"Boot_PioCopy", "Erz_UnpackMethod1", "Erz_UnpackMethod2", "GameEntry", "osStartThread"};
  Cpu cpu(rdram, rom);
  for (const char* name : watched)
  {
    const ElfSymbol* s = elf.find_symbol(name);
    ASSERT_NE(s, nullptr) << name;
    cpu.watch.push_back(s->value);
  }
  cpu.reg[29] = 0x80300000;
  cpu.reg[31] = kReturnSentinel;
  ASSERT_TRUE(cpu.run(kEntry, 400'000'000)) << cpu.fault << " after " << cpu.steps << " steps";

  const std::vector<uint8_t> main = elf.image(kMainRam, kMainRam + kMainSize);
  const auto first = std::mismatch(main.begin(), main.end(), rdram.begin() + (kMainRam - 0x80000000));
  EXPECT_EQ(first.first, main.end()) << "main image differs at 0x" << std::hex
                                     << kMainRam + uint32_t(first.first - main.begin());

  // Two PIO copies per chunk and two for the table; the methods alternate; GameEntry started the
  // main thread (the console's osStartThread returns at once) and the boot came back.
  const uint32_t chunks = (kMainSize + 0xFFFF) / 0x10000;
  EXPECT_EQ(cpu.hits[0], 2 + 2 * chunks);
  EXPECT_EQ(cpu.hits[1], chunks / 2);
  EXPECT_EQ(cpu.hits[2], chunks - chunks / 2);
  EXPECT_EQ(cpu.hits[3], 1u);
  EXPECT_EQ(cpu.hits[4], 1u);
}

// The audio microcode renders the sawtooth its command block asks for into RDRAM: stereo 16-bit
// frames, the oscillator's top half shifted right by the volume shift, in blocks of 256 frames.
TEST(CartridgeBoot, AudioMicrocodeRendersItsCommandBlock)
{
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf.load(build_dir() / "testcart" / "vesk3-test.elf", error)) << error;
  const ElfSymbol* text = elf.find_symbol("gAspMainText");
  const ElfSymbol* text_end = elf.find_symbol("gAspMainTextEnd");
  ASSERT_TRUE(text != nullptr && text_end != nullptr);
  const std::vector<uint8_t> code = elf.image(text->value, text_end->value);
  ASSERT_LE(code.size(), 0xF80u);

  constexpr uint32_t kCommand = 0x80200000;
  constexpr uint32_t kOutput = 0x80210000;
  constexpr uint32_t kFrames = 544;
  constexpr uint32_t kStep = 450u << 16;
  constexpr uint32_t kShift = 3;
  std::vector<uint8_t> rdram(kRdramSize, 0x5A);
  auto poke = [&](uint32_t a, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      rdram[(a & 0x7FFFFF) + i] = uint8_t(v >> (24 - 8 * i));
  };
  poke(kCommand + 0, kOutput);
  poke(kCommand + 4, kFrames);
  poke(kCommand + 8, 0x12340000);
  poke(kCommand + 12, kStep | kShift);

  Rsp rsp(rdram);
  std::copy(code.begin(), code.end(), rsp.imem + 0x80);
  const uint32_t data_ptr = kCommand; // OSTask at DMEM 0xFC0, data_ptr at +0x30
  for (int i = 0; i < 4; ++i)
    rsp.dmem[0xFF0 + i] = uint8_t(data_ptr >> (24 - 8 * i));
  ASSERT_TRUE(rsp.run(0x04001080, 1'000'000)) << rsp.fault;

  uint32_t phase = 0x12340000;
  for (uint32_t k = 0; k < kFrames; ++k, phase += kStep)
  {
    const int16_t expected = int16_t((int32_t(phase) >> 16) >> kShift);
    const uint8_t* f = &rdram[(kOutput & 0x7FFFFF) + 4 * k];
    ASSERT_EQ(int16_t((f[0] << 8) | f[1]), expected) << "frame " << k;
    ASSERT_EQ(int16_t((f[2] << 8) | f[3]), expected) << "frame " << k;
  }
  EXPECT_EQ(rdram[(kOutput & 0x7FFFFF) + 4 * kFrames], 0x5A) << "nothing past the last frame";
}

// The game's own relocator, run on the overlay and its stream as the ROM holds them, gives the code
// the packer's reading of the stream gives for the same load address.
TEST(CartridgeBoot, GameRelocatesTheOverlayAsTheStreamSays)
{
  ElfFile elf;
  ElfFile overlay;
  std::string error;
  ASSERT_TRUE(elf.load(build_dir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(overlay.load(build_dir() / "testcart" / "q2_intro.elf", error)) << error;
  OverlayImage image;
  ASSERT_TRUE(build_overlay_image(overlay, image, error)) << error;
  const ElfSymbol* relocate = elf.find_symbol("Ovl_Relocate");
  ASSERT_NE(relocate, nullptr);

  constexpr uint32_t kLoad = 0x80480000;
  constexpr uint32_t kStream = 0x80490000;
  std::vector<uint8_t> rdram(kRdramSize, 0);
  const std::vector<uint8_t> boot = elf.image(kBootRam, kBootRam + kBootSize);
  const std::vector<uint8_t> main = elf.image(kMainRam, kMainRam + kMainSize);
  std::copy(boot.begin(), boot.end(), rdram.begin() + (kBootRam - 0x80000000));
  std::copy(main.begin(), main.end(), rdram.begin() + (kMainRam - 0x80000000));
  std::copy(image.code.begin(), image.code.end(), rdram.begin() + (kLoad - 0x80000000));
  std::copy(image.stream.begin(), image.stream.end(), rdram.begin() + (kStream - 0x80000000));

  const std::vector<uint8_t> no_rom;
  Cpu cpu(rdram, no_rom);
  cpu.reg[4] = kLoad;
  cpu.reg[5] = uint32_t(image.code.size());
  cpu.reg[6] = kStream;
  cpu.reg[7] = uint32_t(image.stream.size());
  cpu.reg[29] = 0x80300000;
  cpu.reg[31] = kReturnSentinel;
  ASSERT_TRUE(cpu.run(relocate->value, 1'000'000)) << cpu.fault;

  std::vector<uint8_t> expected = image.code;
  apply_relocations(expected, image.relocations, kLoad);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rdram.begin() + (kLoad - 0x80000000)));
  EXPECT_NE(expected, image.code);
}

// One frame of the game, run as MIPS after the game's own set-up: the display list it builds is
// well formed. Every vertex load fits the vertex buffer, triangles use loaded vertices, every
// address lies in RDRAM, and the list holds the clears, matrices, the game's fog word, triangles and the
// HUD rectangles, ending in a full sync and the end command.
TEST(CartridgeBoot, GameBuildsAWellFormedDisplayList)
{
  ElfFile elf;
  std::string error;
  ASSERT_TRUE(elf.load(build_dir() / "testcart" / "vesk3-test.elf", error)) << error;
  std::vector<uint8_t> rdram(kRdramSize, 0);
  const std::vector<uint8_t> boot = elf.image(kBootRam, kBootRam + kBootSize);
  const std::vector<uint8_t> main = elf.image(kMainRam, kMainRam + kMainSize);
  std::copy(boot.begin(), boot.end(), rdram.begin() + (kBootRam - 0x80000000));
  std::copy(main.begin(), main.end(), rdram.begin() + (kMainRam - 0x80000000));
  rdram[0x318 + 1] = 0x80; // osMemSize = 8 MiB

  const std::vector<uint8_t> no_rom;
  Cpu cpu(rdram, no_rom);
  auto call = [&](const char* name, uint32_t a0)
  {
    const ElfSymbol* sym = elf.find_symbol(name);
    ASSERT_NE(sym, nullptr) << name;
    cpu.reg[4] = a0;
    cpu.reg[29] = 0x80300000;
    cpu.reg[31] = kReturnSentinel;
    ASSERT_TRUE(cpu.run(sym->value, 20'000'000)) << name << ": " << cpu.fault;
  };
  call("Gfx_Init", 0);
  call("World_Init", 0);
  call("Gfx_SetupCourse", 0);
  call("Gfx_Frame", 0);

  const uint32_t frame = cpu.load32(0x800FC798);                   // gDlFrame
  const uint32_t start = cpu.load32(0x80105C30 + 4 * (frame & 1)); // gDlBufs
  const uint32_t end = cpu.load32(0x800FCB84);                     // gDlHead
  ASSERT_GT(end, start);
  ASSERT_LE(end - start, cpu.load32(0x80105C14)) << "the list overruns its buffer"; // gDlBufSize

  auto in_rdram = [](uint32_t physical, uint32_t size)
  { return physical < kRdramSize && size <= kRdramSize - physical; };
  std::map<uint32_t, int> counts;
  uint32_t loaded = 0;
  uint32_t last = 0, before_last = 0;
  for (uint32_t a = start; a < end; a += 8)
  {
    const uint32_t w0 = cpu.load32(a), w1 = cpu.load32(a + 4);
    const uint32_t cmd = w0 >> 24;
    ++counts[cmd];
    before_last = last;
    last = cmd;
    switch (cmd)
    {
    case 0x01: // vertices
    {
      const uint32_t n = (w0 >> 12) & 0xFF, end_index = (w0 >> 1) & 0x7F;
      EXPECT_TRUE(n >= 1 && n <= 32 && end_index <= 32) << std::hex << a;
      EXPECT_TRUE(in_rdram(w1, n * 16)) << std::hex << a;
      loaded = end_index;
      break;
    }
    case 0x05:
    case 0x06:
      for (uint32_t shift : {16u, 8u, 0u})
      {
        EXPECT_LT(((w0 >> shift) & 0xFF) / 2, loaded) << std::hex << a;
        if (cmd == 0x06)
        {
          EXPECT_LT(((w1 >> shift) & 0xFF) / 2, loaded) << std::hex << a;
        }
      }
      break;
    case 0xDA:
    case 0xDC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      EXPECT_TRUE(in_rdram(w1, 64)) << std::hex << a << " " << w1;
      break;
    case 0xE4: // texture rectangle: two half commands follow
      EXPECT_EQ(cpu.load32(a + 8) >> 24, 0xE1u);
      EXPECT_EQ(cpu.load32(a + 16) >> 24, 0xF1u);
      break;
    }
  }
  EXPECT_EQ(last, 0xDFu);
  EXPECT_EQ(before_last, 0xE9u);
  EXPECT_GE(counts[0xDA], 3) << "projection and modelview matrices";
  EXPECT_GE(counts[0x06], 6) << "ground triangles";
  EXPECT_GE(counts[0x05] + counts[0x06], 8) << "object and item triangles";
  EXPECT_EQ(counts[0xF6], 3) << "depth and colour clears, the HUD's block";
  EXPECT_EQ(counts[0xE4], 2) << "HUD bar at the left and at the centre";
  EXPECT_EQ(counts[0xF8], 1) << "fog colour";
  EXPECT_GE(counts[0xF3], 2) << "texture loads";

  // The projection matrix is the first matrix of the list: w = -z in its third row.
  for (uint32_t a = start; a < end; a += 8)
  {
    if (cpu.load32(a) >> 24 != 0xDA)
      continue;
    ASSERT_NE(cpu.load32(a) & 4, 0u) << "the first matrix loads the projection";
    const uint32_t m = 0x80000000 | cpu.load32(a + 4);
    const uint32_t integer_halves = cpu.load32(m + 2 * (2 * 4 + 2)); // [2][2] and [2][3]
    EXPECT_EQ(integer_halves & 0xFFFF, 0xFFFFu) << "m[2][3] = -1";
    break;
  }
}

// The intro overlay, relocated to its load address by the game and run there: the legal screen
// runs 9.4 seconds of frames, then the Expansion Pak notice is shown once through MsgBox_SetText, and
// the intro ends by itself a few seconds later; the state word stays 0 while the legal screen runs.
TEST(CartridgeBoot, IntroOverlayRunsFromItsLoadAddress)
{
  ElfFile elf;
  ElfFile overlay;
  std::string error;
  ASSERT_TRUE(elf.load(build_dir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(overlay.load(build_dir() / "testcart" / "q2_intro.elf", error)) << error;
  OverlayImage image;
  ASSERT_TRUE(build_overlay_image(overlay, image, error)) << error;

  constexpr uint32_t kLoad = 0x80480000;
  constexpr uint32_t kObject = 0x80470000;
  std::vector<uint8_t> rdram(kRdramSize, 0);
  const std::vector<uint8_t> boot = elf.image(kBootRam, kBootRam + kBootSize);
  const std::vector<uint8_t> main = elf.image(kMainRam, kMainRam + kMainSize);
  std::copy(boot.begin(), boot.end(), rdram.begin() + (kBootRam - 0x80000000));
  std::copy(main.begin(), main.end(), rdram.begin() + (kMainRam - 0x80000000));
  std::vector<uint8_t> code = image.code;
  apply_relocations(code, image.relocations, kLoad);
  std::copy(code.begin(), code.end(), rdram.begin() + (kLoad - 0x80000000));

  const std::vector<uint8_t> no_rom;
  Cpu cpu(rdram, no_rom);
  const ElfSymbol* msgbox = elf.find_symbol("MsgBox_SetText");
  ASSERT_NE(msgbox, nullptr);
  cpu.watch.push_back(msgbox->value);
  auto call = [&](const char* name)
  {
    const ElfSymbol* sym = overlay.find_symbol(name);
    EXPECT_NE(sym, nullptr) << name;
    cpu.reg[4] = kObject;
    cpu.reg[29] = 0x80300000;
    cpu.reg[31] = kReturnSentinel;
    EXPECT_TRUE(cpu.run(kLoad + sym->value, 100'000)) << name << ": " << cpu.fault;
    return cpu.reg[2];
  };
  call("Intro_Entry");
  int frames = 0;
  int notices = 0;
  int legal_frames = 0;
  while (call("Intro_Update") == 0 && frames < 2000 && cpu.fault.empty())
  {
    ++frames;
    notices += int(cpu.hits[0]);
    legal_frames += cpu.load32(kObject + 0x2A0) == 0;
  }
  EXPECT_LT(frames, 2000) << "the intro never ends";
  EXPECT_EQ(notices, 1);
  EXPECT_NEAR(legal_frames, 564, 2) << "9.4 s at 60 frames a second";
  EXPECT_EQ(cpu.load32(kObject + 0x2A0), 3u);
}

} // namespace

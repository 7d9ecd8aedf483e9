// Runs the cartridge's own boot code, as MIPS, on a small interpreter: the PIO copies, both ERZ
// unpackers and GameEntry, with RDRAM and the cartridge mapped as on the console. The main image in
// RAM afterwards must be the one the linker made.
#include "tools/romtool/cart_layout.h"
#include "tools/romtool/elf_file.h"
#include "tools/romtool/overlay_relocs.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

constexpr uint32_t kRdramSize = 0x800000;
constexpr uint32_t kReturnSentinel = 0x8FFFFFF0;

fs::path build_dir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(VESK_TESTCART_BUILD_DIR);
}

// The 32-bit MIPS II subset that the cartridge's boot path is compiled to, with delay slots and
// branch-likely nullification. Anything else stops the run with a message.
class Cpu
{
public:
  Cpu(std::vector<uint8_t>& rdram, const std::vector<uint8_t>& rom) : m_rdram(rdram), m_rom(rom) {}
  virtual ~Cpu() = default;

  uint32_t reg[32] = {};
  uint32_t fpr[32] = {}; // single-precision values and word halves (32-bit register mode)
  std::string fault;
  uint64_t steps = 0;
  std::vector<uint32_t> watch; // addresses whose execution is counted
  std::vector<uint32_t> hits;

  bool run(uint32_t entry, uint64_t limit)
  {
    m_pc = entry;
    m_npc = entry + 4;
    hits.assign(watch.size(), 0);
    while (fault.empty())
    {
      if (m_pc == kReturnSentinel || m_stopped)
        return true;
      if (++steps > limit)
      {
        fault = "step limit";
        break;
      }
      const uint32_t at = m_pc;
      for (size_t i = 0; i < watch.size(); ++i)
        hits[i] += watch[i] == at;
      const uint32_t op = fetch(at);
      m_pc = m_npc;
      m_npc += 4;
      execute(at, op);
      reg[0] = 0;
    }
    return false;
  }

  uint32_t load32(uint32_t a)
  {
    const uint8_t* p = map(a, 4, false);
    return p ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3] : 0;
  }

protected:
  std::vector<uint8_t>& m_rdram;
  const std::vector<uint8_t>& m_rom;
  uint32_t m_pc = 0;
  uint32_t m_npc = 0;
  uint32_t m_hi = 0;
  uint32_t m_lo = 0;
  bool m_stopped = false;
  bool m_fcc = false;

  float f(uint32_t i) const
  {
    float v;
    std::memcpy(&v, &fpr[i], 4);
    return v;
  }

  void set_f(uint32_t i, float v) { std::memcpy(&fpr[i], &v, 4); }

  // Coprocessor 1, single precision and word conversions: what the game's float code uses.
  bool cop1(uint32_t at, uint32_t op)
  {
    const uint32_t fmt = (op >> 21) & 31, ft = (op >> 16) & 31, fs = (op >> 11) & 31, fd = (op >> 6) & 31;
    const uint32_t target = at + 4 + (uint32_t(int32_t(int16_t(op & 0xFFFF))) << 2);
    switch (fmt)
    {
    case 0:
      reg[ft] = fpr[fs];
      return true;
    case 4:
      fpr[fs] = reg[ft];
      return true;
    case 8:
      branch(at, m_fcc == bool(ft & 1), target, (ft & 2) != 0);
      return true;
    case 20:
      if ((op & 63) == 32)
      {
        set_f(fd, float(int32_t(fpr[fs])));
        return true;
      }
      return false;
    case 16:
      break;
    default:
      return false;
    }
    const float a = f(fs), b = f(ft);
    switch (op & 63)
    {
    case 0:
      set_f(fd, a + b);
      return true;
    case 1:
      set_f(fd, a - b);
      return true;
    case 2:
      set_f(fd, a * b);
      return true;
    case 3:
      set_f(fd, a / b);
      return true;
    case 4:
      set_f(fd, std::sqrt(a));
      return true;
    case 5:
      set_f(fd, std::fabs(a));
      return true;
    case 6:
      fpr[fd] = fpr[fs];
      return true;
    case 7:
      set_f(fd, -a);
      return true;
    case 13:
      fpr[fd] = uint32_t(int32_t(std::trunc(a)));
      return true;
    case 50:
    case 58:
      m_fcc = a == b;
      return true;
    case 52:
    case 53:
    case 60:
      m_fcc = a < b;
      return true;
    case 54:
    case 55:
    case 62:
      m_fcc = a <= b;
      return true;
    }
    return false;
  }

  virtual uint32_t fetch(uint32_t pc) { return load32(pc); }
  // Coprocessor 0 moves; the console CPU's boot path has none.
  virtual bool cop0(uint32_t op) { return false; }
  virtual bool on_break() { return false; }

  virtual uint8_t* map(uint32_t a, uint32_t size, bool write)
  {
    if (a % size != 0)
    {
      fault = "unaligned access at " + std::to_string(a);
      return nullptr;
    }
    if ((a >= 0x80000000 && a < 0x80000000 + kRdramSize) || (a >= 0xA0000000 && a < 0xA0000000 + kRdramSize))
      return &m_rdram[a & 0x1FFFFFFF];
    if (!write && a >= 0xB0000000 && a - 0xB0000000 < m_rom.size())
      return const_cast<uint8_t*>(&m_rom[a - 0xB0000000]);
    fault = (write ? "write to " : "read from ") + std::to_string(a);
    return nullptr;
  }

  uint32_t load(uint32_t a, uint32_t size)
  {
    const uint8_t* p = map(a, size, false);
    uint32_t v = 0;
    for (uint32_t i = 0; p && i < size; ++i)
      v = (v << 8) | p[i];
    return v;
  }

  void store(uint32_t a, uint32_t size, uint32_t v)
  {
    uint8_t* p = map(a, size, true);
    for (uint32_t i = 0; p && i < size; ++i)
      p[i] = uint8_t(v >> (8 * (size - 1 - i)));
  }

  void branch(uint32_t at, bool taken, uint32_t target, bool likely)
  {
    if (taken)
      m_npc = target;
    else if (likely)
    {
      m_pc = at + 8; // the delay slot is skipped
      m_npc = at + 12;
    }
  }

  void execute(uint32_t at, uint32_t op)
  {
    const uint32_t rs = (op >> 21) & 31, rt = (op >> 16) & 31, rd = (op >> 11) & 31, sa = (op >> 6) & 31;
    const uint32_t imm = op & 0xFFFF;
    const uint32_t simm = uint32_t(int32_t(int16_t(imm)));
    const uint32_t target = at + 4 + (simm << 2);
    uint32_t& d = reg[rd];
    uint32_t& t = reg[rt];
    const uint32_t s = reg[rs];
    switch (op >> 26)
    {
    case 0:
      switch (op & 63)
      {
      case 0:
        d = t << sa;
        return;
      case 2:
        d = t >> sa;
        return;
      case 3:
        d = uint32_t(int32_t(t) >> sa);
        return;
      case 4:
        d = t << (s & 31);
        return;
      case 6:
        d = t >> (s & 31);
        return;
      case 7:
        d = uint32_t(int32_t(t) >> (s & 31));
        return;
      case 8:
        m_npc = s;
        return;
      case 9:
        d = at + 8;
        m_npc = s;
        return;
      case 16:
        d = m_hi;
        return;
      case 18:
        d = m_lo;
        return;
      case 24:
      {
        int64_t p = int64_t(int32_t(s)) * int32_t(t);
        m_lo = uint32_t(p);
        m_hi = uint32_t(uint64_t(p) >> 32);
        return;
      }
      case 25:
      {
        uint64_t p = uint64_t(s) * t;
        m_lo = uint32_t(p);
        m_hi = uint32_t(p >> 32);
        return;
      }
      case 26:
        if (t != 0)
        {
          m_lo = uint32_t(int32_t(s) / int32_t(t));
          m_hi = uint32_t(int32_t(s) % int32_t(t));
        }
        return;
      case 27:
        if (t != 0)
        {
          m_lo = s / t;
          m_hi = s % t;
        }
        return;
      case 32:
      case 33:
        d = s + t;
        return;
      case 34:
      case 35:
        d = s - t;
        return;
      case 36:
        d = s & t;
        return;
      case 37:
        d = s | t;
        return;
      case 38:
        d = s ^ t;
        return;
      case 39:
        d = ~(s | t);
        return;
      case 42:
        d = int32_t(s) < int32_t(t);
        return;
      case 43:
        d = s < t;
        return;
      case 13:
        if (on_break())
        {
          m_stopped = true;
          return;
        }
        break;
      case 52:
        return; // teq: the divide-by-zero trap never fires here
      }
      break;
    case 1:
      switch (rt)
      {
      case 0:
      case 2:
        branch(at, int32_t(s) < 0, target, rt == 2);
        return;
      case 1:
      case 3:
        branch(at, int32_t(s) >= 0, target, rt == 3);
        return;
      }
      break;
    case 2:
      m_npc = (at & 0xF0000000) | ((op & 0x03FFFFFF) << 2);
      return;
    case 3:
      reg[31] = at + 8;
      m_npc = (at & 0xF0000000) | ((op & 0x03FFFFFF) << 2);
      return;
    case 4:
    case 20:
      branch(at, s == t, target, (op >> 26) == 20);
      return;
    case 5:
    case 21:
      branch(at, s != t, target, (op >> 26) == 21);
      return;
    case 6:
    case 22:
      branch(at, int32_t(s) <= 0, target, (op >> 26) == 22);
      return;
    case 7:
    case 23:
      branch(at, int32_t(s) > 0, target, (op >> 26) == 23);
      return;
    case 8:
    case 9:
      t = s + simm;
      return;
    case 10:
      t = int32_t(s) < int32_t(simm);
      return;
    case 11:
      t = s < simm;
      return;
    case 12:
      t = s & imm;
      return;
    case 13:
      t = s | imm;
      return;
    case 14:
      t = s ^ imm;
      return;
    case 15:
      t = imm << 16;
      return;
    case 32:
      t = uint32_t(int32_t(int8_t(load(s + simm, 1))));
      return;
    case 33:
      t = uint32_t(int32_t(int16_t(load(s + simm, 2))));
      return;
    case 35:
      t = load(s + simm, 4);
      return;
    case 36:
      t = load(s + simm, 1);
      return;
    case 37:
      t = load(s + simm, 2);
      return;
    case 34:
    case 38: // lwl, lwr: assembled byte by byte
    {
      const uint32_t a = s + simm;
      const uint32_t base = a & ~3u, k = a & 3;
      const uint32_t w = load(base, 4);
      if ((op >> 26) == 34)
        t = (w << (8 * k)) | (t & ((1u << (8 * k)) - 1));
      else
        t = (w >> (8 * (3 - k))) | (k == 3 ? 0 : t & ~(0xFFFFFFFFu >> (8 * (3 - k))));
      return;
    }
    case 40:
      store(s + simm, 1, t);
      return;
    case 41:
      store(s + simm, 2, t);
      return;
    case 43:
      store(s + simm, 4, t);
      return;
    case 47:
      return; // cache
    case 16:
      if (cop0(op))
        return;
      break;
    case 17:
      if (cop1(at, op))
        return;
      break;
    case 49:
      fpr[rt] = load(s + simm, 4);
      return;
    case 57:
      store(s + simm, 4, fpr[rt]);
      return;
    case 53: // ldc1: an even/odd register pair, high word in the odd register
      fpr[rt | 1] = load(s + simm, 4);
      fpr[rt & ~1u] = load(s + simm + 4, 4);
      return;
    case 61:
      store(s + simm, 4, fpr[rt | 1]);
      store(s + simm + 4, 4, fpr[rt & ~1u]);
      return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "instruction 0x%08X at 0x%08X", op, at);
    fault = text;
  }
};

// The RSP's scalar unit: IMEM and DMEM of 4 KiB each, 12-bit addresses, DMA through COP0 registers
// 0 (memory address), 1 (DRAM address), 2 (read length - 1), 3 (write length - 1), 6 (busy).
class Rsp final : public Cpu
{
public:
  Rsp(std::vector<uint8_t>& rdram) : Cpu(rdram, m_no_rom) {}

  uint8_t imem[0x1000] = {};
  uint8_t dmem[0x1000] = {};

private:
  const std::vector<uint8_t> m_no_rom;
  uint32_t m_mem_addr = 0;
  uint32_t m_dram_addr = 0;

  uint32_t fetch(uint32_t pc) override
  {
    const uint8_t* p = &imem[pc & 0xFFC];
    m_npc = (m_npc & 0xFFF) | 0x04001000;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }

  uint8_t* map(uint32_t a, uint32_t size, bool) override
  {
    if ((a & 0xFFF) + size > 0x1000)
    {
      fault = "DMEM access past its end";
      return nullptr;
    }
    return &dmem[a & 0xFFF];
  }

  bool on_break() override { return true; }

  bool cop0(uint32_t op) override
  {
    const uint32_t kind = (op >> 21) & 31, rt = (op >> 16) & 31, rd = (op >> 11) & 31;
    if (kind == 0 && rd == 6)
    {
      reg[rt] = 0; // DMAs finish at once
      return true;
    }
    if (kind != 4)
      return false;
    const uint32_t v = reg[rt];
    if (rd == 0)
      m_mem_addr = v & 0x1FFF;
    else if (rd == 1)
      m_dram_addr = v & 0xFFFFFF;
    else if (rd == 2 || rd == 3)
    {
      const uint32_t length = (v & 0xFFF) + 1;
      uint8_t* sp = (m_mem_addr & 0x1000) ? imem : dmem;
      if ((m_mem_addr & 0xFFF) + length > 0x1000 || m_dram_addr + length > m_rdram.size())
      {
        fault = "DMA out of range";
        return true;
      }
      for (uint32_t i = 0; i < length; ++i)
      {
        if (rd == 2)
          sp[(m_mem_addr & 0xFFF) + i] = m_rdram[m_dram_addr + i];
        else
          m_rdram[m_dram_addr + i] = sp[(m_mem_addr & 0xFFF) + i];
      }
    }
    else
      return false;
    return true;
  }
};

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
// address lies in RDRAM, and the list holds the clears, matrices, fog, triangles and the HUD
// rectangle, ending in a full sync and the end command.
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
          EXPECT_LT(((w1 >> shift) & 0xFF) / 2, loaded) << std::hex << a;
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
  EXPECT_EQ(counts[0xF6], 2) << "depth and colour clears";
  EXPECT_EQ(counts[0xE4], 1) << "HUD rectangle";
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

// A small model of the console's CPU (the 32-bit MIPS II subset and the single-precision float unit
// that the cartridge's code is compiled to) and of the RSP's scalar unit, for running cartridge code
// in tests.
#pragma once

#include "common/byte_order.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testcart
{

// The RAM array must hold at least this many bytes: map indexes it by the address masked with
// 0x1FFFFFFF, so 0x80 and 0xA0 addresses up to this size land inside it.
constexpr uint32_t kRdramSize = 0x800000;
// Returning to this address ends a run.
constexpr uint32_t kReturnSentinel = 0x8FFFFFF0;

// The 32-bit MIPS II subset that the cartridge's boot path is compiled to, with delay slots and
// branch-likely nullification. Anything else stops the run with a message.
class Cpu
{
public:
  // Only references are kept: the caller's vectors must outlive the model, and every store goes
  // straight into the caller's RAM, where a test reads the results after the run.
  Cpu(std::vector<uint8_t>& rdram, const std::vector<uint8_t>& rom) : m_rdram(rdram), m_rom(rom) {}
  virtual ~Cpu() = default;

  // Register 0 is reset to zero after every instruction, so any write to it is dropped.
  uint32_t reg[32] = {};
  uint32_t fpr[32] = {}; // single-precision values and word halves (32-bit register mode)
  std::string fault;
  uint64_t steps = 0;
  // hits is resized to match and zeroed at the start of each run; hits[i] counts the steps whose
  // address equals watch[i], delay slots included.
  std::vector<uint32_t> watch; // addresses whose execution is counted
  std::vector<uint32_t> hits;

  // Runs until execution reaches kReturnSentinel (a return through a register 31 set to it, after
  // its delay slot) or a break stops it, returning true; a bad instruction, bad access or the
  // limit gives false with fault set. steps, fault and m_stopped are never reset here, so limit
  // bounds the total of all runs and a later run ends at once after a fault or break.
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
      // pc moves to npc before the instruction runs, so a jump or branch only rewrites npc and the
      // instruction after it (the delay slot) still executes. Example: jal at 0x100 sets npc to
      // its target and r31 to 0x108; the next step runs 0x104, then the target.
      const uint32_t op = fetch(at);
      m_pc = m_npc;
      m_npc += 4;
      execute(at, op);
      reg[0] = 0;
    }
    return false;
  }

  // Big-endian word read for tests; a failed mapping returns 0 and sets fault.
  uint32_t load32(uint32_t a)
  {
    const uint8_t* p = map(a, 4, false);
    return p ? vesk::rom::read_be32(p, 0) : 0;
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

  // Bit copies between the raw word registers and float values, so moves and loads keep the exact
  // bits.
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
    // fmt selects the group: 0 and 4 move words between the integer and float registers, 8 is a
    // branch on the compare flag, 20 is word-to-single conversion, 16 is single-precision
    // arithmetic and compares.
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
      // Bit 0 of ft picks whether the branch is taken on a true or a false flag; bit 1 makes it a
      // branch-likely.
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
      // The compare variants are folded together: a NaN operand just makes the flag false.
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

  // The address must be a multiple of the access size. RAM is reachable through both the
  // 0x80000000 and 0xA0000000 windows (0xA0001234 reads byte 0x1234); the ROM is readable only,
  // from 0xB0000000. Anything else sets fault and returns null.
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

  // Assembles a big-endian value of size bytes; 0 when mapping fails.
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

  // A taken branch only sets npc, so the delay slot still runs. A branch-likely that is not taken
  // skips its slot: beql at 0x200 continues at 0x208.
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
    // s is a copy and d, t are references, so an instruction that writes a register it also reads
    // still sees the old source value.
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
        // jalr links into rd, not r31.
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
        // Signed 64-bit product split into lo and hi: -2 times 3 gives lo 0xFFFFFFFA, hi
        // 0xFFFFFFFF.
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
        // Dividing by zero leaves hi and lo unchanged.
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
      // The top four address bits come from the jump's own address, joined to the 26-bit index
      // shifted left by 2.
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
      // Both add-immediate forms wrap; no overflow trap is modelled.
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
      // k is the byte offset within the aligned word. lwl with k = 1 gives (w << 8) with t's low
      // byte kept; lwr with k = 0 puts w's top byte into t's low byte and keeps t's upper three
      // bytes; lwr with k = 3 takes the whole word.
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
    // The odd register receives the word at the lower address, the even one the word 4 bytes
    // above; sdc1 stores them in the same order.
    case 53: // ldc1: an even/odd register pair, high word in the odd register
      fpr[rt | 1] = load(s + simm, 4);
      fpr[rt & ~1u] = load(s + simm + 4, 4);
      return;
    case 61:
      store(s + simm, 4, fpr[rt | 1]);
      store(s + simm + 4, 4, fpr[rt & ~1u]);
      return;
    }
    // Any opcode not handled above ends here; setting fault stops the run.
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

  // Instructions come from IMEM only, by the low 12 bits of pc. npc is rewritten into the
  // 0x04001000 window, so the sequence and every branch stay in IMEM and pc never equals
  // kReturnSentinel: a break is what ends a run.
  uint32_t fetch(uint32_t pc) override
  {
    const uint8_t* p = &imem[pc & 0xFFC];
    m_npc = (m_npc & 0xFFF) | 0x04001000;
    return vesk::rom::read_be32(p, 0);
  }

  // Every data access goes to DMEM by its low 12 bits, with no alignment check; an access must end
  // inside it, so 4 bytes at 0xFFC pass and at 0xFFE fault.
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

  // kind 0 reads a register (only 6, busy, which always reads 0) and kind 4 writes one. The copy
  // happens when register 2 (RAM to IMEM or DMEM) or 3 (back) is written, so both address
  // registers must be set before it.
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
      // The written value is the length minus one: 0xFF moves 256 bytes. Bit 12 of the memory
      // address selects IMEM over DMEM.
      const uint32_t length = (v & 0xFFF) + 1;
      uint8_t* sp = (m_mem_addr & 0x1000) ? imem : dmem;
      if ((m_mem_addr & 0xFFF) + length > 0x1000 || m_dram_addr + length > m_rdram.size())
      {
        fault = "DMA out of range";
        // Returning true keeps the instruction from being reported as unknown; the fault set here
        // still stops the run.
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

} // namespace testcart

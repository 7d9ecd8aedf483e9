/*
 * Translates a block of big-endian RSP scalar instruction words into the C++ source of one
 * function, in two passes. decode turns each word into a Decoded entry: a C statement for a plain
 * operation, or a flow kind with a condition, a target and a link register. translate_rsp_program
 * then checks that every jump has a plain delay-slot instruction and a target inside the text, and
 * collects goto labels. It emits the DMEM and COP0 prelude, then the body, copying each delay-slot
 * statement into its jump's block. A register jump labels every instruction and adds a switch that
 * dispatches on the computed IMEM offset.
 */
#include "RIRErezad/rsp_translator.h"

#include "common/byte_order.h"

#include <fmt/format.h>
#include <set>
#include <vector>

namespace RIRErezad
{
namespace
{

// Field accessors for one instruction word in the MIPS layout; simm sign-extends the low half, so
// 0xFFFC gives -4 while imm gives 0xFFFC.
struct Word
{
  uint32_t w = 0;
  uint32_t op() const { return w >> 26; }
  uint32_t rs() const { return (w >> 21) & 31; }
  uint32_t rt() const { return (w >> 16) & 31; }
  uint32_t rd() const { return (w >> 11) & 31; }
  uint32_t sa() const { return (w >> 6) & 31; }
  uint32_t funct() const { return w & 63; }
  uint32_t imm() const { return w & 0xFFFF; }
  int32_t simm() const { return static_cast<int16_t>(w & 0xFFFF); }
};

// Every kind except Plain and Break takes a delay slot, and translate_rsp_program refuses one
// whose next instruction is not Plain.
enum class Flow : uint8_t
{
  Plain,
  Branch,   // conditional, relative target
  Jump,     // j/jal, absolute target
  Register, // jr/jalr
  Break,
};

struct Decoded
{
  Flow flow = Flow::Plain;
  std::string statement; // for Plain: the operation; for Branch: the condition
  uint32_t target = 0;   // IMEM offset of a Branch or Jump target
  int link = -1;         // register receiving the return address
};

// Registers become elements of the generated function's local array r, so r[0] starts at zero and
// is never assigned.
std::string reg(uint32_t n)
{
  return fmt::format("r[{}]", n);
}

std::string address(const Word& i)
{
  // The sign-extended offset is printed as unsigned, so an offset of -4 becomes "+ 0xFFFFFFFCu"
  // and wraps in 32-bit arithmetic; the load and store helpers then keep only the low 12 bits.
  return fmt::format("r[{}] + 0x{:X}u", i.rs(), static_cast<uint32_t>(i.simm()));
}

// A write of a 32-bit value to a register; writes to r0 are dropped.
std::string assign(uint32_t rd, const std::string& value)
{
  // An empty statement is emitted as a lone ";" by the body writer, so an instruction whose only
  // effect is a write to r0 still keeps its place and label.
  if (rd == 0)
    return {};
  return fmt::format("{} = {};", reg(rd), value);
}

// Fills d from one word at IMEM offset pc and returns true; any encoding outside the handled set
// sets error to a line naming the word and its offset and returns false, leaving d partly filled.
bool decode(const Word& i, uint32_t pc, Decoded& d, std::string& error)
{
  const auto unknown = [&](const char* what)
  {
    error = fmt::format("{} 0x{:08X} at IMEM 0x{:03X} is not translated", what, i.w, pc);
    return false;
  };
  const std::string rs = reg(i.rs());
  const std::string rt = reg(i.rt());
  const uint32_t simm = static_cast<uint32_t>(i.simm());
  // A branch target is relative to the delay slot and counted in words, wrapped into the 4 KiB
  // IMEM: at pc 0x100 with simm -2, 0x100 + 4 + 0xFFFFFFF8 wraps to 0xFC, masked to 0x0FC.
  const uint32_t branch_target = (pc + 4 + (simm << 2)) & 0xFFC;
  switch (i.op())
  {
  case 0x00:
    switch (i.funct())
    {
    case 0x00:
      d.statement = assign(i.rd(), fmt::format("{} << {}", rt, i.sa()));
      return true;
    case 0x02:
      d.statement = assign(i.rd(), fmt::format("{} >> {}", rt, i.sa()));
      return true;
    case 0x03:
      // The cast to int32_t makes the right shift arithmetic, so the sign bit is copied in, as sra
      // needs.
      d.statement = assign(i.rd(), fmt::format("(uint32_t)((int32_t){} >> {})", rt, i.sa()));
      return true;
    case 0x04:
      // Variable shifts use only the low 5 bits of rs, as the hardware does, which also keeps the
      // C shift count below 32.
      d.statement = assign(i.rd(), fmt::format("{} << ({} & 31)", rt, rs));
      return true;
    case 0x06:
      d.statement = assign(i.rd(), fmt::format("{} >> ({} & 31)", rt, rs));
      return true;
    case 0x07:
      d.statement = assign(i.rd(), fmt::format("(uint32_t)((int32_t){} >> ({} & 31))", rt, rs));
      return true;
    // jr and jalr keep the register expression as the statement; the target is only known when the
    // generated code runs.
    case 0x08:
      d.flow = Flow::Register;
      d.statement = rs;
      return true;
    case 0x09:
      d.flow = Flow::Register;
      d.statement = rs;
      d.link = static_cast<int>(i.rd());
      return true;
    // break ends the microcode; the body writer turns it into "return 1".
    case 0x0D:
      d.flow = Flow::Break;
      return true;
    case 0x20: // the RSP has no overflow trap: add is addu
    case 0x21:
      d.statement = assign(i.rd(), fmt::format("{} + {}", rs, rt));
      return true;
    case 0x22:
    case 0x23:
      d.statement = assign(i.rd(), fmt::format("{} - {}", rs, rt));
      return true;
    case 0x24:
      d.statement = assign(i.rd(), fmt::format("{} & {}", rs, rt));
      return true;
    case 0x25:
      d.statement = assign(i.rd(), fmt::format("{} | {}", rs, rt));
      return true;
    case 0x26:
      d.statement = assign(i.rd(), fmt::format("{} ^ {}", rs, rt));
      return true;
    case 0x27:
      d.statement = assign(i.rd(), fmt::format("~({} | {})", rs, rt));
      return true;
    case 0x2A:
      d.statement = assign(i.rd(), fmt::format("(int32_t){} < (int32_t){} ? 1u : 0u", rs, rt));
      return true;
    case 0x2B:
      d.statement = assign(i.rd(), fmt::format("{} < {} ? 1u : 0u", rs, rt));
      return true;
    default:
      return unknown("instruction");
    }
  // REGIMM branches: rt 0x00 and 0x01 compare rs with zero, and 0x10 and 0x11 are the same tests
  // that also link r31, which bit 4 of rt selects.
  case 0x01:
    d.flow = Flow::Branch;
    d.target = branch_target;
    switch (i.rt())
    {
    case 0x00:
    case 0x10:
      d.statement = fmt::format("(int32_t){} < 0", rs);
      break;
    case 0x01:
    case 0x11:
      d.statement = fmt::format("(int32_t){} >= 0", rs);
      break;
    default:
      return unknown("instruction");
    }
    if (i.rt() & 0x10)
      d.link = 31;
    return true;
  case 0x02:
  case 0x03:
    d.flow = Flow::Jump;
    // The jump target keeps only the IMEM offset of the 26-bit word index: a word of 0x08000440
    // gives 0x1100, masked to 0x100.
    d.target = (i.w << 2) & 0xFFC;
    if (i.op() == 0x03)
      d.link = 31;
    return true;
  case 0x04:
  case 0x05:
  case 0x06:
  case 0x07:
  {
    d.flow = Flow::Branch;
    d.target = branch_target;
    // Indexed by op - 4 for beq, bne, blez and bgtz; the last two templates compare rs with zero,
    // so the rt argument goes unused.
    static constexpr const char* s_conditions[] = {"{} == {}", "{} != {}", "(int32_t){} <= 0", "(int32_t){} > 0"};
    d.statement = fmt::format(fmt::runtime(s_conditions[i.op() - 4]), rs, rt);
    // With one register on both sides, beq is always taken and bne never is, so the condition
    // folds to a constant.
    if (i.op() <= 0x05 && i.rs() == i.rt()) // b: beq with one register twice
      d.statement = i.op() == 0x04 ? "true" : "false";
    return true;
  }
  case 0x08:
  case 0x09:
    // addi and addiu both wrap, since the RSP has no overflow trap; the sign-extended immediate is
    // printed as unsigned hex.
    d.statement = assign(i.rt(), fmt::format("{} + 0x{:X}u", rs, simm));
    return true;
  case 0x0A:
    // slti compares signed values with the decimal signed immediate; sltiu below compares unsigned
    // values with the sign-extended immediate, so 0xFFFF becomes 0xFFFFFFFFu.
    d.statement = assign(i.rt(), fmt::format("(int32_t){} < {} ? 1u : 0u", rs, i.simm()));
    return true;
  case 0x0B:
    d.statement = assign(i.rt(), fmt::format("{} < 0x{:X}u ? 1u : 0u", rs, simm));
    return true;
  // andi, ori and xori zero-extend the immediate, unlike addiu and the set-less-than forms.
  case 0x0C:
    d.statement = assign(i.rt(), fmt::format("{} & 0x{:X}u", rs, i.imm()));
    return true;
  case 0x0D:
    d.statement = assign(i.rt(), fmt::format("{} | 0x{:X}u", rs, i.imm()));
    return true;
  case 0x0E:
    d.statement = assign(i.rt(), fmt::format("{} ^ 0x{:X}u", rs, i.imm()));
    return true;
  case 0x0F:
    // lui's value is computed at translation time, so immediate 0x1234 emits the constant
    // 0x12340000u.
    d.statement = assign(i.rt(), fmt::format("0x{:X}u", i.imm() << 16));
    return true;
  case 0x10:
    // mfc0 (rs 0) and mtc0 (rs 4) with the low 11 bits clear are the only COP0 forms handled; rd 0
    // to 7 are the SP registers the prelude models.
    if ((i.rs() == 0x00 || i.rs() == 0x04) && (i.w & 0x7FF) == 0)
    {
      if (i.rd() > 7)
        return unknown("RSP COP0 access to a DP register");
      // A write that fails in sp_write, such as a DMA naming IMEM, makes the generated function
      // return 0 at once.
      if (i.rs() == 0x00)
        d.statement = assign(i.rt(), fmt::format("sp_read(sp, {})", i.rd()));
      else
        d.statement = fmt::format("if (!sp_write(rdram, sp, {}, {})) return 0;", i.rd(), rt);
      return true;
    }
    return unknown("COP0 instruction");
  // COP2 operations and their LWC2/SWC2 loads and stores are refused, so microcode using the
  // vector unit cannot be translated.
  case 0x12:
  case 0x32:
  case 0x3A:
    return unknown("vector instruction");
  case 0x20:
    // lb and lh sign-extend through the int8_t or int16_t cast before widening, while lbu and lhu
    // below return the helper's zero-extended value.
    d.statement = assign(i.rt(), fmt::format("(uint32_t)(int32_t)(int8_t)load8({})", address(i)));
    return true;
  case 0x21:
    d.statement = assign(i.rt(), fmt::format("(uint32_t)(int32_t)(int16_t)load16({})", address(i)));
    return true;
  // lw and lwu give the same result, because registers hold only 32 bits here.
  case 0x23:
  case 0x27:
    d.statement = assign(i.rt(), fmt::format("load32({})", address(i)));
    return true;
  case 0x24:
    d.statement = assign(i.rt(), fmt::format("load8({})", address(i)));
    return true;
  case 0x25:
    d.statement = assign(i.rt(), fmt::format("load16({})", address(i)));
    return true;
  case 0x28:
    d.statement = fmt::format("store8({}, {});", address(i), rt);
    return true;
  case 0x29:
    d.statement = fmt::format("store16({}, {});", address(i), rt);
    return true;
  case 0x2B:
    d.statement = fmt::format("store32({}, {});", address(i), rt);
    return true;
  default:
    return unknown("instruction");
  }
}

// Copied to the top of every generated file. DMEM keeps words in host order, so byte D of the
// big-endian view lies at D ^ 3, and load16 and load32 build big-endian values byte by byte, with
// a whole-word memcpy when the address is aligned. A DMA length rounds up to 8 bytes, so 0x0FF
// moves 0x100 bytes and 0x100 moves 0x108. Reading the semaphore returns its old value and sets it
// to 1; writing register 7 clears it.
constexpr const char* s_prelude = R"(// Translated RSP microcode (generated by RIRErezad).
#include <cstdint>
#include <cstdio>
#include <cstring>

// RSP data memory, 4 KiB in RDRAM's word layout (byte D at D ^ 3); the host points it at its buffer.
extern uint8_t* dmem;

namespace
{

struct SpState
{
  uint32_t mem_addr = 0;  // COP0 $0: SP memory address of the next DMA
  uint32_t dram_addr = 0; // COP0 $1: RDRAM address of the next DMA
  uint32_t semaphore = 0; // COP0 $7
};

[[maybe_unused]] inline uint32_t load8(uint32_t a)
{
  return dmem[(a & 0xFFF) ^ 3];
}
[[maybe_unused]] inline uint32_t load16(uint32_t a)
{
  return (load8(a) << 8) | load8(a + 1);
}
[[maybe_unused]] inline uint32_t load32(uint32_t a)
{
  if ((a & 3) == 0)
  {
    uint32_t w;
    std::memcpy(&w, dmem + (a & 0xFFC), 4);
    return w;
  }
  return (load8(a) << 24) | (load8(a + 1) << 16) | (load8(a + 2) << 8) | load8(a + 3);
}
[[maybe_unused]] inline void store8(uint32_t a, uint32_t v)
{
  dmem[(a & 0xFFF) ^ 3] = static_cast<uint8_t>(v);
}
[[maybe_unused]] inline void store16(uint32_t a, uint32_t v)
{
  store8(a, v >> 8);
  store8(a + 1, v);
}
[[maybe_unused]] inline void store32(uint32_t a, uint32_t v)
{
  if ((a & 3) == 0)
  {
    std::memcpy(dmem + (a & 0xFFC), &v, 4);
    return;
  }
  store8(a, v >> 24);
  store8(a + 1, v >> 16);
  store8(a + 2, v >> 8);
  store8(a + 3, v);
}

// DMA between DMEM and RDRAM (physical 24-bit addresses from the RDRAM base): rows of (length | 7) + 1 bytes,
// `skip` RDRAM bytes between rows. Both memories hold words in host order, so 8-byte units copy unchanged.
// Transfers complete at once. IMEM is refused: the code is translated and cannot be replaced.
[[maybe_unused]] bool sp_dma(uint8_t* rdram, SpState& sp, uint32_t value, bool to_rdram)
{
  if (sp.mem_addr & 0x1000)
  {
    std::fprintf(stderr, "RSP DMA to or from IMEM 0x%03X is not supported by translated microcode\n",
                 sp.mem_addr & 0xFF8);
    return false;
  }
  const uint32_t length = ((value & 0xFFF) | 7) + 1;
  const uint32_t rows = ((value >> 12) & 0xFF) + 1;
  const uint32_t skip = (value >> 20) & 0xFFF;
  uint32_t mem = sp.mem_addr & 0xFF8;
  uint32_t dram = sp.dram_addr & 0xFFFFF8;
  for (uint32_t row = 0; row < rows; row++)
  {
    for (uint32_t offset = 0; offset < length; offset += 8)
    {
      uint8_t* sp_bytes = dmem + ((mem + offset) & 0xFF8);
      uint8_t* dram_bytes = rdram + ((dram + offset) & 0xFFFFF8);
      if (to_rdram)
        std::memcpy(dram_bytes, sp_bytes, 8);
      else
        std::memcpy(sp_bytes, dram_bytes, 8);
    }
    mem += length;
    dram += length + skip;
  }
  sp.mem_addr = mem & 0xFF8;
  sp.dram_addr = dram & 0xFFFFF8;
  return true;
}

[[maybe_unused]] uint32_t sp_read(SpState& sp, int reg)
{
  switch (reg)
  {
  case 0:
    return sp.mem_addr;
  case 1:
    return sp.dram_addr;
  case 7:
  {
    const uint32_t value = sp.semaphore;
    sp.semaphore = 1;
    return value;
  }
  default: // status, DMA full and DMA busy: nothing is ever pending
    return 0;
  }
}

[[maybe_unused]] bool sp_write(uint8_t* rdram, SpState& sp, int reg, uint32_t value)
{
  switch (reg)
  {
  case 0:
    sp.mem_addr = value & 0x1FF8;
    return true;
  case 1:
    sp.dram_addr = value & 0xFFFFF8;
    return true;
  case 2:
    return sp_dma(rdram, sp, value, false);
  case 3:
    return sp_dma(rdram, sp, value, true);
  case 7:
    sp.semaphore = 0;
    return true;
  default: // status and the DMA flags: signals and halting have no effect here
    return true;
  }
}

} // namespace

)";

} // namespace

bool translate_rsp_program(const RspProgram& program, std::string& out, std::string& error)
{
  const size_t count = program.text.size() / 4;
  // A text of 6 bytes, for example, is refused here, because the last two bytes would form no
  // word.
  if (count == 0 || program.text.size() % 4 != 0)
  {
    error = "the microcode's text is empty or not a whole number of words";
    return false;
  }
  // Only the low 12 bits, word-aligned, are kept as the IMEM offset, and the text must end by
  // 0x1000: a start of 0xF00 with 0x200 bytes would reach 0x1100 and is refused.
  const uint32_t start = program.text_address & 0xFFC;
  if (start + count * 4 > 0x1000)
  {
    error = fmt::format("the text (0x{:X} bytes from IMEM 0x{:03X}) does not fit in IMEM", count * 4, start);
    return false;
  }
  const auto pc_of = [&](size_t index) { return start + static_cast<uint32_t>(index * 4); };
  std::vector<Decoded> decoded(count);
  for (size_t i = 0; i < count; i++)
  {
    // The words are read big-endian from the code blob, at byte i * 4 of the text.
    const Word word{vesk::rom::read_be32(program.text.data(), i * 4)};
    if (!decode(word, pc_of(i), decoded[i], error))
      return false;
  }

  // Holds the indices of instructions that need a goto label: each jump target and each
  // instruction after a delay slot; index count stands for the end of the text.
  std::set<size_t> labels;
  bool dispatch = false;
  for (size_t i = 0; i < count; i++)
  {
    const Decoded& d = decoded[i];
    if (d.flow != Flow::Branch && d.flow != Flow::Jump && d.flow != Flow::Register)
      continue;
    // A jump, register jump or break in a delay slot is refused, and so is a jump as the last
    // word, since nothing follows it.
    if (i + 1 >= count || decoded[i + 1].flow != Flow::Plain)
    {
      error = fmt::format("the jump at IMEM 0x{:03X} has no plain instruction in its delay slot", pc_of(i));
      return false;
    }
    if (d.flow == Flow::Register)
      dispatch = true;
    else
    {
      // The target must be a word of this text, from start up to but not including start + count *
      // 4.
      if (d.target < start || d.target >= pc_of(count))
      {
        error = fmt::format("the jump at IMEM 0x{:03X} leaves the text for 0x{:03X}", pc_of(i), d.target);
        return false;
      }
      labels.insert((d.target - start) / 4);
    }
    // Index i + 2 is where a not-taken branch continues, after its delay slot.
    labels.insert(i + 2);
  }

  out = s_prelude;
  // extern "C" keeps the function name unmangled. The function returns 1 at a break, and 0 when it
  // runs off the end, when a DMA fails or when a register jump leaves the text.
  out += fmt::format("extern \"C\" int {}(uint8_t* rdram, uint32_t ucode_address)\n{{\n", program.function);
  out += "  (void)ucode_address;\n  uint32_t r[32] = {};\n  SpState sp;\n";
  if (dispatch)
    out += "  uint32_t jump_target = 0;\n";
  // Labels are named by IMEM offset, so index 3 of a text starting at 0x080 is L_08C, and index
  // count is L_end.
  const auto label = [&](size_t index)
  { return index >= count ? std::string("L_end") : fmt::format("L_{:03X}", pc_of(index)); };
  // The return address is the IMEM offset after the delay slot: a jal at 0x080 sets r[31] =
  // 0x088u. A link of -1 emits nothing.
  const auto link = [&](const Decoded& d, size_t i)
  { return d.link > 0 ? fmt::format("r[{}] = 0x{:03X}u; ", d.link, (pc_of(i) + 8) & 0xFFF) : std::string(); };
  for (size_t i = 0; i < count; i++)
  {
    const Decoded& d = decoded[i];
    // After any register jump every instruction gets a label, since any of them may be the
    // computed target.
    if (dispatch || labels.contains(i))
      out += label(i) + ":\n";
    switch (d.flow)
    {
    case Flow::Plain:
      out += fmt::format("  {}\n", d.statement.empty() ? ";" : d.statement);
      break;
    case Flow::Break:
      out += "  return 1;\n";
      break;
    case Flow::Branch:
      // The condition is taken before the link and the delay slot run, so a delay slot that writes
      // a compared register cannot change the outcome; the block always ends in a goto, so the
      // copy of the delay slot at its own place only runs when reached by a label.
      out += fmt::format("  {{ const bool taken = {}; {}{} if (taken) goto {}; goto {}; }}\n", d.statement, link(d, i),
                         decoded[i + 1].statement, label((d.target - start) / 4), label(i + 2));
      break;
    case Flow::Jump:
      out +=
          fmt::format("  {{ {}{} goto {}; }}\n", link(d, i), decoded[i + 1].statement, label((d.target - start) / 4));
      break;
    case Flow::Register:
      // The target is read and masked before the delay slot runs, for the same reason, so a delay
      // slot that rewrites the jump register does not move the jump.
      out += fmt::format("  {{ const uint32_t target = {} & 0xFFC; {}{} jump_target = target; goto dispatch; }}\n",
                         d.statement, link(d, i), decoded[i + 1].statement);
      break;
    }
  }
  // L_end is only written when some branch falls through past the last instruction, so the
  // compiler sees no unused label.
  if (labels.contains(count))
    out += "L_end:\n";
  out += "  return 0; // ran off the end of the text\n";
  if (dispatch)
  {
    // Maps each word offset of the text to its label; any other offset prints a message on
    // standard error and returns 0.
    out += "dispatch:\n  switch (jump_target)\n  {\n";
    for (size_t i = 0; i < count; i++)
      out += fmt::format("  case 0x{:03X}:\n    goto {};\n", pc_of(i), label(i));
    out += fmt::format("  default:\n    std::fprintf(stderr, \"{}: jump to IMEM 0x%03X outside the translated "
                       "text\\n\", jump_target);\n    return 0;\n  }}\n",
                       program.function);
  }
  out += "}\n";
  return true;
}

} // namespace RIRErezad

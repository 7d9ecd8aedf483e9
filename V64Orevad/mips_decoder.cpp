/*
 * Decodes 32-bit MIPS words into instruction ids and renders them as text. decode_id reads the
 * primary opcode table, switching to the SPECIAL, REGIMM or coprocessor sub-decoders for the
 * opcodes those own. decode then rejects encodings whose reserved bits are set and, following the
 * shared options from decoder_options, rewrites some ids into pseudo forms. The name, operand
 * format and flags for each id all come from one table built from the instruction list and indexed
 * by InstrId. disassemble uses that table to choose how the operands are printed.
 */
#include "V64Orevad/mips_decoder.h"

#include <array>
#include <fmt/format.h>

namespace V64Orevad
{
namespace
{

// The operand layout of an instruction. It decides both which fields reserved_bits requires to be
// zero and how disassemble prints the operands.
enum class Format : uint8_t
{
  Jump,
  BranchTarget,
  Branch2,
  Branch1,
  RegimmBranch,
  RegimmTrap,
  RtRsImmS,
  RtRsImmU,
  RtImmU,
  Mem,
  MemF,
  MemC2,
  Cache,
  RdRtSa,
  RdRtRs,
  RdRsRt,
  RdRt,
  Rs,
  Rd,
  RsRt,
  DivRsRt,
  Jalr,
  Syscall,
  Break,
  Trap,
  NoOperands,
  Cop0Move,
  CopOp,
  Cop1Move,
  Cop1Ctrl,
  Cop2Move,
  CopBranch,
  Fp3,
  Fp2,
  FpCompare,
};

// Bit flags stored in InstrInfo::flags and tested by the Instruction predicates. Several can be
// combined in one byte.
constexpr uint8_t kBranch = 1;
constexpr uint8_t kJump = 2;
constexpr uint8_t kWritesRd = 4;
constexpr uint8_t kWritesRt = 8;

// One row of s_info: the printed mnemonic, its operand layout and its flag bits.
struct InstrInfo
{
  std::string_view name;
  Format format;
  uint8_t flags;
};

// Row 0 is the Invalid entry, followed by one row per X entry of the instruction list in the same
// order as the InstrId enumerators, so the value of an id is its row index.
constexpr InstrInfo s_info[] = {
    {"invalid", Format::NoOperands, 0},
#define X(id, name, format, flags) {name, Format::format, flags},
#include "V64Orevad/mips_instructions.inc"
#undef X
};
// Keeps the table and the enum the same length, so info() can index by any id below Count.
static_assert(std::size(s_info) == static_cast<size_t>(InstrId::Count));

// Returns the row for id. The index is not checked, so id must be below Count.
const InstrInfo& info(InstrId id)
{
  return s_info[static_cast<size_t>(id)];
}

// Bits that an encoding of the format leaves unused; they must be zero.
constexpr uint32_t reserved_bits(Format format)
{
  // Each mask covers fields the format gives no meaning. For example, the mask 0x000007C0 for
  // RdRsRt is the shift-amount field (bits 6 to 10), so an add with a nonzero shift amount decodes
  // as Invalid.
  switch (format)
  {
  case Format::RdRsRt:
  case Format::RdRtRs:
  case Format::RdRt:
    return 0x000007C0u;
  case Format::RdRtSa:
  case Format::RtImmU:
    return 0x03E00000u;
  case Format::RsRt:
  case Format::DivRsRt:
    return 0x0000FFC0u;
  case Format::Rd:
    return 0x03FF07C0u;
  case Format::Rs:
    return 0x001FFFC0u;
  case Format::NoOperands:
    return 0x03FFFFC0u;
  case Format::Jalr:
    return 0x001F07C0u;
  case Format::Branch1:
    return 0x001F0000u;
  case Format::Cop0Move:
  case Format::Cop1Move:
  case Format::Cop1Ctrl:
  case Format::Cop2Move:
    return 0x000007FFu;
  case Format::CopOp:
    return 0x01FFFFC0u;
  case Format::CopBranch:
    return 0x001C0000u;
  case Format::Fp2:
    return 0x001F0000u;
  case Format::FpCompare:
    return 0x000007C0u;
  // Formats such as Mem, Jump and Fp3 have no reserved bits.
  default:
    return 0;
  }
}

using I = InstrId;
// N marks an unassigned encoding in the tables below; it is the Invalid id itself.
constexpr I N = I::Invalid;
// Sentinels for the opcodes that select a sub-table.
constexpr I kSpecial = I::Count;

// Indexed by the primary opcode (bits 26 to 31). decode_id's switch handles opcodes 0, 1, 16, 17
// and 18 before it reads this table, so the kSpecial sentinel in those slots is never returned.
constexpr std::array<I, 64> s_opcode = {
    kSpecial, kSpecial,  I::j,     I::jal,   I::beq,  I::bne,  I::blez,  I::bgtz,  // 0x00
    I::addi,  I::addiu,  I::slti,  I::sltiu, I::andi, I::ori,  I::xori,  I::lui,   // 0x08
    kSpecial, kSpecial,  kSpecial, N,        I::beql, I::bnel, I::blezl, I::bgtzl, // 0x10
    I::daddi, I::daddiu, I::ldl,   I::ldr,   N,       N,       N,        N,        // 0x18
    I::lb,    I::lh,     I::lwl,   I::lw,    I::lbu,  I::lhu,  I::lwr,   I::lwu,   // 0x20
    I::sb,    I::sh,     I::swl,   I::sw,    I::sdl,  I::sdr,  I::swr,   I::cache, // 0x28
    I::ll,    I::lwc1,   I::lwc2,  I::pref,  I::lld,  I::ldc1, I::ldc2,  I::ld,    // 0x30
    I::sc,    I::swc1,   I::swc2,  N,        I::scd,  I::sdc1, I::sdc2,  I::sd,    // 0x38
};

// Indexed by the funct field (bits 0 to 5) when the primary opcode is 0.
constexpr std::array<I, 64> s_special = {
    I::sll,  I::Invalid, I::srl,  I::sra,  I::sllv,    I::Invalid, I::srlv,    I::srav,   // 0x00
    I::jr,   I::jalr,    I::movz, I::movn, I::syscall, I::break_,  I::Invalid, I::sync,   // 0x08
    I::mfhi, I::mthi,    I::mflo, I::mtlo, I::dsllv,   N,          I::dsrlv,   I::dsrav,  // 0x10
    I::mult, I::multu,   I::div,  I::divu, I::dmult,   I::dmultu,  I::ddiv,    I::ddivu,  // 0x18
    I::add,  I::addu,    I::sub,  I::subu, I::and_,    I::or_,     I::xor_,    I::nor,    // 0x20
    N,       N,          I::slt,  I::sltu, I::dadd,    I::daddu,   I::dsub,    I::dsubu,  // 0x28
    I::tge,  I::tgeu,    I::tlt,  I::tltu, I::teq,     N,          I::tne,     N,         // 0x30
    I::dsll, N,          I::dsrl, I::dsra, I::dsll32,  N,          I::dsrl32,  I::dsra32, // 0x38
};

// Indexed by the rt field (bits 16 to 20) when the primary opcode is 1.
constexpr std::array<I, 32> s_regimm = {
    I::bltz,   I::bgez,   I::bltzl,   I::bgezl,   N,       N, N,       N, // 0x00
    I::tgei,   I::tgeiu,  I::tlti,    I::tltiu,   I::teqi, N, I::tnei, N, // 0x08
    I::bltzal, I::bgezal, I::bltzall, I::bgezall, N,       N, N,       N, // 0x10
    N,         N,         N,          N,          N,       N, N,       N, // 0x18
};

// Covers the sixteen lowest funct values of the single-precision group (rs 16). The double table
// below uses the same funct order.
constexpr std::array<I, 16> s_cop1_fmt_s_low = {
    I::add_s,     I::sub_s,     I::mul_s,    I::div_s,     I::sqrt_s,    I::abs_s,     I::mov_s,    I::neg_s,
    I::round_l_s, I::trunc_l_s, I::ceil_l_s, I::floor_l_s, I::round_w_s, I::trunc_w_s, I::ceil_w_s, I::floor_w_s,
};
constexpr std::array<I, 16> s_cop1_fmt_d_low = {
    I::add_d,     I::sub_d,     I::mul_d,    I::div_d,     I::sqrt_d,    I::abs_d,     I::mov_d,    I::neg_d,
    I::round_l_d, I::trunc_l_d, I::ceil_l_d, I::floor_l_d, I::round_w_d, I::trunc_w_d, I::ceil_w_d, I::floor_w_d,
};
// Indexed by funct minus 48 for the FP compares. For example, funct 50 gives index 2, which is
// c_eq_s.
constexpr std::array<I, 16> s_compare_s = {
    I::c_f_s,  I::c_un_s,   I::c_eq_s,  I::c_ueq_s, I::c_olt_s, I::c_ult_s, I::c_ole_s, I::c_ule_s,
    I::c_sf_s, I::c_ngle_s, I::c_seq_s, I::c_ngl_s, I::c_lt_s,  I::c_nge_s, I::c_le_s,  I::c_ngt_s,
};
constexpr std::array<I, 16> s_compare_d = {
    I::c_f_d,  I::c_un_d,   I::c_eq_d,  I::c_ueq_d, I::c_olt_d, I::c_ult_d, I::c_ole_d, I::c_ule_d,
    I::c_df_d, I::c_ngle_d, I::c_seq_d, I::c_ngl_d, I::c_lt_d,  I::c_nge_d, I::c_le_d,  I::c_ngt_d,
};

// Decodes primary opcode 16. When rs is 16 or higher, funct selects a TLB operation or eret. Below
// 16, rs indexes the moves table, where 0, 1, 4 and 5 give the four move forms and every other
// value is Invalid.
I decode_cop0(uint32_t word)
{
  const uint32_t rs = (word >> 21) & 31;
  if (rs >= 16)
  {
    switch (word & 63)
    {
    case 1:
      return I::tlbr;
    case 2:
      return I::tlbwi;
    case 6:
      return I::tlbwr;
    case 8:
      return I::tlbp;
    case 24:
      return I::eret;
    default:
      return N;
    }
  }
  // Has sixteen entries because rs is below 16 on this path.
  constexpr std::array<I, 16> moves = {I::mfc0, I::dmfc0, N, N, I::mtc0, I::dmtc0, N, N, N, N, N, N, N, N, N, N};
  return moves[rs];
}

// Decodes primary opcode 17. rs chooses one of three things: a move, a branch on the FP condition
// (rs 8 with rt 0 to 3), or an arithmetic group in which funct picks the operation.
I decode_cop1(uint32_t word)
{
  const uint32_t rs = (word >> 21) & 31;
  const uint32_t funct = word & 63;
  switch (rs)
  {
  case 0:
    return I::mfc1;
  case 1:
    return I::dmfc1;
  case 2:
    return I::cfc1;
  case 4:
    return I::mtc1;
  case 5:
    return I::dmtc1;
  case 6:
    return I::ctc1;
  case 8:
  {
    constexpr std::array<I, 4> bc = {I::bc1f, I::bc1t, I::bc1fl, I::bc1tl};
    const uint32_t rt = (word >> 16) & 31;
    return rt < 4 ? bc[rt] : N;
  }
  case 16: // S
    if (funct < 16)
      return s_cop1_fmt_s_low[funct];
    if (funct >= 48)
      return s_compare_s[funct - 48];
    // Between funct 16 and 47, only three conversion functs exist per format, and any other funct
    // here decodes as Invalid.
    return funct == 33 ? I::cvt_d_s : funct == 36 ? I::cvt_w_s : funct == 37 ? I::cvt_l_s : N;
  case 17: // D
    if (funct < 16)
      return s_cop1_fmt_d_low[funct];
    if (funct >= 48)
      return s_compare_d[funct - 48];
    return funct == 32 ? I::cvt_s_d : funct == 36 ? I::cvt_w_d : funct == 37 ? I::cvt_l_d : N;
  case 20: // W
    return funct == 32 ? I::cvt_s_w : funct == 33 ? I::cvt_d_w : N;
  case 21: // L
    return funct == 32 ? I::cvt_s_l : funct == 33 ? I::cvt_d_l : N;
  default:
    return N;
  }
}

// Decodes primary opcode 18 in the same way as the COP1 moves and condition branches, but it has
// no 64-bit move form and no arithmetic group.
I decode_cop2(uint32_t word)
{
  const uint32_t rs = (word >> 21) & 31;
  switch (rs)
  {
  case 0:
    return I::mfc2;
  case 2:
    return I::cfc2;
  case 4:
    return I::mtc2;
  case 6:
    return I::ctc2;
  case 8:
  {
    constexpr std::array<I, 4> bc = {I::bc2f, I::bc2t, I::bc2fl, I::bc2tl};
    const uint32_t rt = (word >> 16) & 31;
    return rt < 4 ? bc[rt] : N;
  }
  default:
    return N;
  }
}

// After the shift, opcode is at most 63, so s_opcode needs no bounds check. The sub-tables are
// likewise indexed by masked 6-bit or 5-bit fields.
I decode_id(uint32_t word)
{
  const uint32_t opcode = word >> 26;
  switch (opcode)
  {
  case 0:
    return s_special[word & 63];
  case 1:
    return s_regimm[(word >> 16) & 31];
  case 16:
    return decode_cop0(word);
  case 17:
    return decode_cop1(word);
  case 18:
    return decode_cop2(word);
  default:
    return s_opcode[opcode];
  }
}

// ABI names of the 32 general registers, indexed by register number; register 30 is spelled s8.
constexpr std::array<const char*, 32> s_gpr_names = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// COP0 register names indexed by rd. Numbers with no name print as "$n".
constexpr std::array<const char*, 32> s_cop0_names = {
    "c0_index",    "c0_random", "c0_entrylo0", "c0_entrylo1", "c0_context",  "c0_pagemask", "c0_wired",    "$7",
    "c0_badvaddr", "c0_count",  "c0_entryhi",  "c0_compare",  "c0_sr",       "c0_cause",    "c0_epc",      "c0_prid",
    "c0_config",   "c0_lladdr", "c0_watchlo",  "c0_watchhi",  "c0_xcontext", "$21",         "$22",         "$23",
    "$24",         "$25",       "c0_ecc",      "c0_cacheerr", "c0_taglo",    "c0_taghi",    "c0_errorepc", "$31",
};

// Lower-case hex with a 0x prefix and no padding; for example, 255 gives "0xff".
std::string hex(uint32_t value)
{
  return fmt::format("0x{:x}", value);
}

} // namespace

// A single options object shared by every decode call in the process. A change to it affects only
// decodes made after the change.
DecoderOptions& decoder_options()
{
  static DecoderOptions s_options;
  return s_options;
}

// Turns on all three pseudo forms in the shared options.
void configure_disassembler()
{
  DecoderOptions& options = decoder_options();
  options.pseudos = true;
  options.pseudo_b = true;
  options.pseudo_negu = true;
}

// vram is the address of the word and is used only to compute targets. The decoded id depends only
// on word and the shared options.
Instruction decode(uint32_t word, uint32_t vram)
{
  Instruction instr;
  instr.word = word;
  instr.vram = vram;
  InstrId id = decode_id(word);
  // This test uses the format of the decoded id, so it runs before pseudo substitution, while the
  // id still names the real encoding.
  if (id != I::Invalid && (word & reserved_bits(info(id).format)) != 0)
    id = I::Invalid;
  const DecoderOptions& options = decoder_options();
  if (options.pseudos)
  {
    // Word 0 decodes as sll with every field zero and becomes nop whatever pseudo_b and
    // pseudo_negu say. As examples, 0x10000003 is beq with rs and rt both 0 and becomes b, and
    // 0x00051023 is subu with rd 2, rs 0 and rt 5 and becomes negu.
    if (word == 0)
      id = I::nop;
    else if (id == I::beq && options.pseudo_b && instr.rs() == 0 && instr.rt() == 0)
      id = I::b;
    else if (id == I::subu && options.pseudo_negu && instr.rs() == 0)
      id = I::negu;
  }
  instr.id = id;
  return instr;
}

std::string_view instruction_name(InstrId id)
{
  return info(id).name;
}

std::string_view Instruction::name() const
{
  return info(id).name;
}
// Each predicate tests one flag bit of the id's row, so its answer comes from the instruction
// list.
bool Instruction::is_branch() const
{
  return (info(id).flags & kBranch) != 0;
}
bool Instruction::is_jump() const
{
  return (info(id).flags & kJump) != 0;
}
bool Instruction::writes_rd() const
{
  return (info(id).flags & kWritesRd) != 0;
}
bool Instruction::writes_rt() const
{
  return (info(id).flags & kWritesRt) != 0;
}

// Renders the operands according to the id's format. An Invalid id prints as a .word directive,
// and an instruction with no operands prints as its name alone. Otherwise the output is the name,
// a tab and the comma-separated operands.
std::string disassemble(const Instruction& in, bool label_targets)
{
  const InstrInfo& i = info(in.id);
  // gpr is only given 5-bit field values, so its index stays in range.
  const auto gpr = [](int r) { return s_gpr_names[r]; };
  // For example, vram 0x80000010 with offset -2 gives 0x80000014 - 8 = 0x8000000C, printed as
  // "L_8000000C" or "0x8000000c".
  const auto branch = [&]()
  { return label_targets ? fmt::format("L_{:08X}", in.branch_target()) : hex(in.branch_target()); };
  // Builds a base-plus-offset operand with a signed decimal offset, such as "a0,-8(sp)".
  const auto mem = [&](std::string_view reg) { return fmt::format("{},{}({})", reg, in.simm16(), gpr(in.rs())); };
  std::string ops;
  switch (i.format)
  {
  case Format::Jump:
    // With labels on, j gets a label but jal prints its target as a plain upper-case address. For
    // example, word 0x0C000400 at vram 0x80001000 gives (0x80001004 & 0xF0000000) | (0x400 << 2) =
    // 0x80001000.
    if (!label_targets)
      ops = hex(in.jump_target());
    else if (in.id == I::jal)
      ops = fmt::format("0x{:08X}", in.jump_target());
    else
      ops = fmt::format("L_{:08X}", in.jump_target());
    break;
  case Format::BranchTarget:
  case Format::CopBranch:
    ops = branch();
    break;
  case Format::Branch2:
    ops = fmt::format("{},{},{}", gpr(in.rs()), gpr(in.rt()), branch());
    break;
  case Format::Branch1:
  case Format::RegimmBranch:
    ops = fmt::format("{},{}", gpr(in.rs()), branch());
    break;
  case Format::RegimmTrap:
  // The trap-immediate forms have only rs and the immediate. The other format prints rt first,
  // then rs.
  case Format::RtRsImmS:
    ops = i.format == Format::RegimmTrap ? fmt::format("{},{}", gpr(in.rs()), in.simm16())
                                         : fmt::format("{},{},{}", gpr(in.rt()), gpr(in.rs()), in.simm16());
    break;
  case Format::RtRsImmU:
    ops = fmt::format("{},{},{}", gpr(in.rt()), gpr(in.rs()), hex(in.imm16()));
    break;
  case Format::RtImmU:
    ops = fmt::format("{},{}", gpr(in.rt()), hex(in.imm16()));
    break;
  case Format::Mem:
    ops = mem(gpr(in.rt()));
    break;
  case Format::MemF:
    ops = mem(fmt::format("$f{}", in.ft()));
    break;
  case Format::MemC2:
    ops = mem(fmt::format("${}", in.rt()));
    break;
  case Format::Cache:
    // The cache operation is taken from the rt field and printed in hex in the register position.
    ops = mem(hex(in.rt()));
    break;
  case Format::RdRtSa:
    ops = fmt::format("{},{},{}", gpr(in.rd()), gpr(in.rt()), hex(in.sa()));
    break;
  case Format::RdRtRs:
    ops = fmt::format("{},{},{}", gpr(in.rd()), gpr(in.rt()), gpr(in.rs()));
    break;
  case Format::RdRsRt:
    ops = fmt::format("{},{},{}", gpr(in.rd()), gpr(in.rs()), gpr(in.rt()));
    break;
  case Format::RdRt:
    ops = fmt::format("{},{}", gpr(in.rd()), gpr(in.rt()));
    break;
  case Format::Rs:
    ops = gpr(in.rs());
    break;
  case Format::Rd:
    ops = gpr(in.rd());
    break;
  case Format::RsRt:
    ops = fmt::format("{},{}", gpr(in.rs()), gpr(in.rt()));
    break;
  case Format::DivRsRt:
    // Divides print an explicit zero destination first.
    ops = fmt::format("zero,{},{}", gpr(in.rs()), gpr(in.rt()));
    break;
  case Format::Jalr:
    // rd 31 is the default link register, so it is left out, as in "jalr t9".
    ops = in.rd() == 31 ? std::string(gpr(in.rs())) : fmt::format("{},{}", gpr(in.rd()), gpr(in.rs()));
    break;
  case Format::Syscall:
  {
    // The 20-bit code is in bits 6 to 25. A syscall with code 0 prints with no operand.
    const uint32_t code = (in.word >> 6) & 0xFFFFF;
    if (code != 0)
      ops = hex(code);
    break;
  }
  case Format::Break:
  {
    // The word holds two 10-bit codes. Both print when the second is nonzero; otherwise only a
    // nonzero first code prints.
    const uint32_t code1 = (in.word >> 16) & 0x3FF;
    const uint32_t code2 = (in.word >> 6) & 0x3FF;
    if (code2 != 0)
      ops = fmt::format("{},{}", hex(code1), hex(code2));
    else if (code1 != 0)
      ops = hex(code1);
    break;
  }
  case Format::Trap:
  {
    // The 10-bit code in bits 6 to 15 is appended only when it is nonzero.
    const uint32_t code = (in.word >> 6) & 0x3FF;
    ops = fmt::format("{},{}", gpr(in.rs()), gpr(in.rt()));
    if (code != 0)
      ops += "," + hex(code);
    break;
  }
  case Format::NoOperands:
  case Format::CopOp:
    break;
  case Format::Cop0Move:
    ops = fmt::format("{},{}", gpr(in.rt()), s_cop0_names[in.rd()]);
    break;
  case Format::Cop1Move:
    ops = fmt::format("{},$f{}", gpr(in.rt()), in.fs());
    break;
  case Format::Cop1Ctrl:
    // Only rd 0 and 31 have names; every other control register prints as "$n".
    ops = fmt::format("{},{}", gpr(in.rt()),
                      in.rd() == 0    ? std::string("c1_fir")
                      : in.rd() == 31 ? std::string("c1_fcsr")
                                      : fmt::format("${}", in.rd()));
    break;
  case Format::Cop2Move:
    ops = fmt::format("{},${}", gpr(in.rt()), in.rd());
    break;
  case Format::Fp3:
    ops = fmt::format("$f{},$f{},$f{}", in.fd(), in.fs(), in.ft());
    break;
  case Format::Fp2:
    ops = fmt::format("$f{},$f{}", in.fd(), in.fs());
    break;
  case Format::FpCompare:
    ops = fmt::format("$f{},$f{}", in.fs(), in.ft());
    break;
  }
  // Words that decoded as Invalid, including those rejected for reserved bits, print as their raw
  // value in eight lower-case hex digits.
  if (in.id == I::Invalid)
    return fmt::format(".word 0x{:08x}", in.word);
  if (ops.empty())
    return std::string(i.name);
  return fmt::format("{}\t{}", i.name, ops);
}

} // namespace V64Orevad

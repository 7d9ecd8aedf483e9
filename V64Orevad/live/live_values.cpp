// The live generator's value operations: operands, binary and unary operations, stores, multiply and divide,
// and the status and float control operations.
#include "V64Orevad/live/live_generator_private.h"
#include "V64Orevad/live/live_host_functions.h"

namespace V64Orevad
{

using namespace live;
using asmjit::imm;

namespace
{

// 32-bit views of a float register.
bool is_word_view(OperandKind kind)
{
  return kind == OperandKind::FdU32L || kind == OperandKind::FsU32L || kind == OperandKind::FtU32L;
}

bool is_single(OperandKind kind)
{
  return kind == OperandKind::Fd || kind == OperandKind::Fs || kind == OperandKind::Ft;
}

// Float operand kinds that are backed by a full 64-bit slot.
bool is_float_slot(OperandKind kind)
{
  switch (kind)
  {
  case OperandKind::Fd:
  case OperandKind::Fs:
  case OperandKind::Ft:
  case OperandKind::FdDouble:
  case OperandKind::FsDouble:
  case OperandKind::FtDouble:
  case OperandKind::FdU64:
  case OperandKind::FsU64:
  case OperandKind::FtU64:
    return true;
  default:
    return false;
  }
}

// The value of an immediate operand kind.
std::optional<int64_t> immediate_value(OperandKind kind, const InstructionFields& f)
{
  switch (kind)
  {
  case OperandKind::ImmU16:
    return f.imm16;
  case OperandKind::ImmS16:
    return static_cast<int16_t>(f.imm16);
  case OperandKind::Sa:
    return f.sa;
  case OperandKind::Sa32:
    return f.sa + 32;
  case OperandKind::Zero:
    return 0;
  default:
    return std::nullopt;
  }
}

// Relies on every load kind lying between LoadDoubleword and LoadWordRight in the enum's order.
bool is_load(BinaryKind kind)
{
  return kind >= BinaryKind::LoadDoubleword && kind <= BinaryKind::LoadWordRight;
}

} // namespace

// Each register has an 8-byte slot from S1, so register 5 is at offset 40.
x86::Mem LiveGeneratorState::gpr_slot(int reg) const
{
  return x86::qword_ptr(S1, reg * 8);
}

x86::Mem LiveGeneratorState::float_slot(int reg) const
{
  return x86::qword_ptr(S1, FloatRegistersOffset + reg * 8);
}

// Even registers use the low word of their own slot. Odd ones go through a pointer loaded from
// OddFloatPointerOffset into OddPointer at run time (register 3 gives pointer + 16), so the
// returned operand is only valid until OddPointer is next overwritten.
x86::Mem LiveGeneratorState::float_word(int reg)
{
  if (reg % 2 == 0)
    return x86::dword_ptr(S1, FloatRegistersOffset + reg * 8);
  assembler.mov(OddPointer, x86::qword_ptr(S1, OddFloatPointerOffset));
  return x86::dword_ptr(OddPointer, reg * 8 - 8);
}

// Register 0 always reads as zero through xor and is never read from memory. An unknown kind sets
// errored and emits nothing.
void LiveGeneratorState::load_value(const x86::Gp& dst, OperandKind kind, const InstructionFields& f)
{
  if (is_gpr(kind))
  {
    const int reg = operand_register(kind, f);
    if (reg == 0)
      assembler.xor_(dst.r32(), dst.r32());
    else
      assembler.mov(dst, gpr_slot(reg));
    return;
  }
  if (is_float_slot(kind))
  {
    assembler.mov(dst, float_slot(operand_register(kind, f)));
    return;
  }
  if (is_word_view(kind))
  {
    assembler.mov(dst.r32(), float_word(operand_register(kind, f)));
    return;
  }
  switch (kind)
  {
  case OperandKind::ImmU16:
  case OperandKind::ImmS16:
  case OperandKind::Sa:
  case OperandKind::Sa32:
    assembler.mov(dst, imm(*immediate_value(kind, f)));
    break;
  case OperandKind::Cop1cs:
    // S2, S3 and S4 hold cop1cs, hi and lo in host registers, not in the register file.
    assembler.mov(dst, S2);
    break;
  case OperandKind::Hi:
    assembler.mov(dst, S3);
    break;
  case OperandKind::Lo:
    assembler.mov(dst, S4);
    break;
  case OperandKind::Zero:
    assembler.xor_(dst.r32(), dst.r32());
    break;
  default:
    errored = true;
    break;
  }
}

// Reads only the low 32 bits of a register slot; the 32-bit move zeroes dst's upper half. Register
// 0 and all other kinds fall back to load_value.
void LiveGeneratorState::load_word(const x86::Gp& dst, OperandKind kind, const InstructionFields& f)
{
  if (is_gpr(kind) && operand_register(kind, f) != 0)
    assembler.mov(dst.r32(), x86::dword_ptr(S1, operand_register(kind, f) * 8));
  else
    load_value(dst, kind, f);
}

void LiveGeneratorState::store_value(OperandKind kind, const x86::Gp& src, const InstructionFields& f)
{
  // Writes to register 0 are dropped.
  if (is_gpr(kind))
  {
    if (const int reg = operand_register(kind, f); reg != 0)
      assembler.mov(gpr_slot(reg), src);
    return;
  }
  // A single-precision register keeps its upper word, as a store to its float view does.
  if (is_single(kind))
  {
    assembler.mov(x86::dword_ptr(S1, FloatRegistersOffset + operand_register(kind, f) * 8), src.r32());
    return;
  }
  if (is_float_slot(kind))
  {
    assembler.mov(float_slot(operand_register(kind, f)), src);
    return;
  }
  if (is_word_view(kind))
  {
    assembler.mov(float_word(operand_register(kind, f)), src.r32());
    return;
  }
  switch (kind)
  {
  case OperandKind::Cop1cs:
    assembler.mov(S2, src);
    break;
  case OperandKind::Hi:
    assembler.mov(S3, src);
    break;
  case OperandKind::Lo:
    assembler.mov(S4, src);
    break;
  default:
    errored = true;
    break;
  }
}

// On an unsupported kind this sets errored and returns nothing, so callers skip the operation.
std::optional<x86::Mem> LiveGeneratorState::float_operand(OperandKind kind, const InstructionFields& f)
{
  if (is_float_slot(kind))
    return float_slot(operand_register(kind, f));
  if (is_word_view(kind))
    return float_word(operand_register(kind, f));
  errored = true;
  return std::nullopt;
}

// Emits a run-time read of the section's 32-bit address from the table, sign-extended. The offset
// is added through OddPointer as an unsigned 32-bit value, because an immediate add would
// sign-extend it, e.g. 0x80000000. This clobbers OddPointer. A missing table sets errored.
void LiveGeneratorState::load_section_address(const x86::Gp& dst, bool reference, uint16_t section, uint32_t offset)
{
  const int32_t* table = reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
  if (!table)
  {
    errored = true;
    return;
  }
  assembler.mov(dst, imm(reinterpret_cast<uint64_t>(table + section)));
  assembler.movsxd(dst, x86::dword_ptr(dst));
  if (offset != 0)
  {
    assembler.mov(OddPointer.r32(), imm(offset));
    assembler.add(dst, OddPointer);
  }
}

void LiveGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields)
{
  LiveGeneratorState& s = *m_state;
  x86::Assembler& a = s.assembler;
  // A result that would go to register 0 emits no code at all.
  if (is_gpr(op.output) && operand_register(op.output, fields) == 0)
    return;
  const OperandKind first = op.operands.operands[0];
  const OperandKind second = op.operands.operands[1];
  // Word views are rejected except as the output of LoadWord.
  if (is_word_view(first) || is_word_view(second) || (is_word_view(op.output) && op.kind != BinaryKind::LoadWord))
  {
    s.errored = true;
    return;
  }
  const UnaryKind m0 = op.operands.modifiers[0];
  const UnaryKind m1 = op.operands.modifiers[1];
  // Beyond this check, only m0 == ToSigned changes the code, selecting signed comparisons. For
  // shifts by a register, the x86 shift by cl already keeps 5 or 6 bits of the count.
  if ((m0 != UnaryKind::None && m0 != UnaryKind::ToU32 && m0 != UnaryKind::ToSigned && m0 != UnaryKind::ToUnsigned) ||
      (m1 != UnaryKind::None && m1 != UnaryKind::ToSigned && m1 != UnaryKind::ToUnsigned && m1 != UnaryKind::Mask5 &&
       m1 != UnaryKind::Mask6))
  {
    s.errored = true;
    return;
  }

  // Operand a in R0, b in R1 or (an immediate without relocation) in `immediate`; a relocated immediate becomes
  // the low half of the target address.
  std::optional<int64_t> immediate;
  const auto load_operands = [&]
  {
    s.load_value(R0, first, fields);
    if (fields.reloc_type == 0)
    {
      immediate = immediate_value(second, fields);
      if (!immediate)
        s.load_value(R1, second, fields);
      return;
    }
    // Only relocation type 6 is accepted, on a 16-bit immediate of an add or a load. R1 gets the
    // low 16 bits of the target address, sign-extended. With the type-5 Lui below, address
    // 0x80108000 gives a low half of -0x8000, and the high half and low half sum back to that
    // address. `immediate` stays empty, so R1 is used.
    if (fields.reloc_type != 6 || (second != OperandKind::ImmS16 && second != OperandKind::ImmU16) ||
        !(op.kind == BinaryKind::Add32 || op.kind == BinaryKind::Add64 || is_load(op.kind)))
    {
      s.errored = true;
      return;
    }
    s.load_section_address(R1, fields.reloc_is_reference, fields.reloc_section_index, fields.reloc_target_offset);
    a.movsx(R1, R1.r16());
  };
  // Computes xmm0 = x op y. Singles move only the low 32 bits of a slot. Relocations are rejected.
  const auto float_binary = [&](bool is_double, auto operation)
  {
    const std::optional<x86::Mem> x = s.float_operand(first, fields);
    const std::optional<x86::Mem> y = s.float_operand(second, fields);
    const std::optional<x86::Mem> out = s.float_operand(op.output, fields);
    if (!x || !y || !out || fields.reloc_type != 0)
    {
      s.errored = true;
      return;
    }
    is_double ? a.movsd(x86::xmm0, *x) : a.movss(x86::xmm0, *x);
    is_double ? a.movsd(x86::xmm1, *y) : a.movss(x86::xmm1, *y);
    operation(x86::xmm0, x86::xmm1);
    is_double ? a.movsd(*out, x86::xmm0) : a.movss(*out, x86::xmm0);
  };
  // ucomiss/ucomisd of a with b, then a flag into the output.
  const auto float_compare = [&](bool is_double, bool swap, auto set_flag)
  {
    const std::optional<x86::Mem> x = s.float_operand(first, fields);
    const std::optional<x86::Mem> y = s.float_operand(second, fields);
    if (!x || !y || fields.reloc_type != 0)
    {
      s.errored = true;
      return;
    }
    // `swap` puts b in xmm0, so that a < b can be tested as b above a.
    is_double ? a.movsd(x86::xmm0, swap ? *y : *x) : a.movss(x86::xmm0, swap ? *y : *x);
    is_double ? a.movsd(x86::xmm1, swap ? *x : *y) : a.movss(x86::xmm1, swap ? *x : *y);
    is_double ? a.ucomisd(x86::xmm0, x86::xmm1) : a.ucomiss(x86::xmm0, x86::xmm1);
    set_flag();
    // setcc writes only the low byte, so the rest of R0 is cleared before the store.
    a.movzx(R0.r32(), R0.r8());
    s.store_value(op.output, R0, fields);
  };
  // Equal and NotEqual use the same flag either way; the others choose a signed or unsigned
  // condition from m0.
  const auto compare = [&](auto set_signed, auto set_unsigned)
  {
    load_operands();
    immediate ? a.cmp(R0, imm(*immediate)) : a.cmp(R0, R1);
    m0 == UnaryKind::ToSigned ? set_signed() : set_unsigned();
    a.movzx(R0.r32(), R0.r8());
    s.store_value(op.output, R0, fields);
  };
  // The shift count is read from cl after R1 is loaded, so R1 is rcx. al and dl are the low bytes
  // of R0 and R2.
  const x86::Gp al = R0.r8();
  const x86::Gp dl = R2.r8();

  switch (op.kind)
  {
  case BinaryKind::Add32:
  case BinaryKind::Sub32:
  case BinaryKind::Sll32:
  case BinaryKind::Srl32:
    // 32-bit results are computed in 32-bit registers and sign-extended, e.g. 0x7FFFFFFF + 1 gives
    // 0xFFFFFFFF80000000.
    load_operands();
    if (op.kind == BinaryKind::Add32)
      immediate ? a.add(R0.r32(), imm(*immediate)) : a.add(R0.r32(), R1.r32());
    else if (op.kind == BinaryKind::Sub32)
      immediate ? a.sub(R0.r32(), imm(*immediate)) : a.sub(R0.r32(), R1.r32());
    else if (op.kind == BinaryKind::Sll32)
      immediate ? a.shl(R0.r32(), imm(*immediate & 31)) : a.shl(R0.r32(), x86::cl);
    else
      immediate ? a.shr(R0.r32(), imm(*immediate & 31)) : a.shr(R0.r32(), x86::cl);
    a.movsxd(R0, R0.r32());
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::Sra32:
    load_operands();
    // Shifts the whole 64-bit value, then keeps the low 32 bits sign-extended. The explicit `and`
    // is needed because a 64-bit sar by cl would keep 6 bits of the count, e.g. a count of 33 must
    // act as 1.
    if (immediate)
      a.sar(R0, imm(*immediate & 31));
    else
    {
      a.and_(R1.r32(), 31);
      a.sar(R0, x86::cl);
    }
    a.movsxd(R0, R0.r32());
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::Add64:
  case BinaryKind::Sub64:
  case BinaryKind::And:
  case BinaryKind::Or:
  case BinaryKind::Nor:
  case BinaryKind::Xor:
  case BinaryKind::Sll64:
  case BinaryKind::Srl64:
  case BinaryKind::Sra64:
    load_operands();
    switch (op.kind)
    {
    case BinaryKind::Add64:
      immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
      break;
    case BinaryKind::Sub64:
      immediate ? a.sub(R0, imm(*immediate)) : a.sub(R0, R1);
      break;
    case BinaryKind::And:
      immediate ? a.and_(R0, imm(*immediate)) : a.and_(R0, R1);
      break;
    case BinaryKind::Or:
      immediate ? a.or_(R0, imm(*immediate)) : a.or_(R0, R1);
      break;
    case BinaryKind::Nor:
      // Nor is done as or followed by not.
      immediate ? a.or_(R0, imm(*immediate)) : a.or_(R0, R1);
      a.not_(R0);
      break;
    case BinaryKind::Xor:
      immediate ? a.xor_(R0, imm(*immediate)) : a.xor_(R0, R1);
      break;
    case BinaryKind::Sll64:
      immediate ? a.shl(R0, imm(*immediate & 63)) : a.shl(R0, x86::cl);
      break;
    case BinaryKind::Srl64:
      immediate ? a.shr(R0, imm(*immediate & 63)) : a.shr(R0, x86::cl);
      break;
    default:
      immediate ? a.sar(R0, imm(*immediate & 63)) : a.sar(R0, x86::cl);
      break;
    }
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::AddFloat:
    float_binary(false, [&](auto x, auto y) { a.addss(x, y); });
    break;
  case BinaryKind::AddDouble:
    float_binary(true, [&](auto x, auto y) { a.addsd(x, y); });
    break;
  case BinaryKind::SubFloat:
    float_binary(false, [&](auto x, auto y) { a.subss(x, y); });
    break;
  case BinaryKind::SubDouble:
    float_binary(true, [&](auto x, auto y) { a.subsd(x, y); });
    break;
  case BinaryKind::MulFloat:
    float_binary(false, [&](auto x, auto y) { a.mulss(x, y); });
    break;
  case BinaryKind::MulDouble:
    float_binary(true, [&](auto x, auto y) { a.mulsd(x, y); });
    break;
  case BinaryKind::DivFloat:
    float_binary(false, [&](auto x, auto y) { a.divss(x, y); });
    break;
  case BinaryKind::DivDouble:
    float_binary(true, [&](auto x, auto y) { a.divsd(x, y); });
    break;
  case BinaryKind::Equal:
    compare([&] { a.sete(al); }, [&] { a.sete(al); });
    break;
  case BinaryKind::NotEqual:
    compare([&] { a.setne(al); }, [&] { a.setne(al); });
    break;
  case BinaryKind::Less:
    compare([&] { a.setl(al); }, [&] { a.setb(al); });
    break;
  case BinaryKind::LessEq:
    compare([&] { a.setle(al); }, [&] { a.setbe(al); });
    break;
  case BinaryKind::Greater:
    compare([&] { a.setg(al); }, [&] { a.seta(al); });
    break;
  case BinaryKind::GreaterEq:
    compare([&] { a.setge(al); }, [&] { a.setae(al); });
    break;
  // Ordered: equal needs ZF without PF; a < b is b above a, a <= b is b above-or-equal a (both false when
  // unordered, which sets CF).
  case BinaryKind::EqualFloat:
  case BinaryKind::EqualDouble:
    float_compare(op.kind == BinaryKind::EqualDouble, false,
                  [&]
                  {
                    a.sete(al);
                    a.setnp(dl);
                    a.and_(al, dl);
                  });
    break;
  case BinaryKind::LessFloat:
  case BinaryKind::LessDouble:
    float_compare(op.kind == BinaryKind::LessDouble, true, [&] { a.seta(al); });
    break;
  case BinaryKind::LessEqFloat:
  case BinaryKind::LessEqDouble:
    float_compare(op.kind == BinaryKind::LessEqDouble, true, [&] { a.setae(al); });
    break;
  // Also true when unordered (ZF, PF and CF all set).
  case BinaryKind::UnorderedFloat:
  case BinaryKind::UnorderedDouble:
    float_compare(op.kind == BinaryKind::UnorderedDouble, false, [&] { a.setp(al); });
    break;
  case BinaryKind::UnorderedEqualFloat:
  case BinaryKind::UnorderedEqualDouble:
    float_compare(op.kind == BinaryKind::UnorderedEqualDouble, false, [&] { a.sete(al); });
    break;
  case BinaryKind::UnorderedLessFloat:
  case BinaryKind::UnorderedLessDouble:
    // setb is true for below or unordered, because an unordered result sets CF.
    float_compare(op.kind == BinaryKind::UnorderedLessDouble, false, [&] { a.setb(al); });
    break;
  case BinaryKind::UnorderedLessEqFloat:
  case BinaryKind::UnorderedLessEqDouble:
    float_compare(op.kind == BinaryKind::UnorderedLessEqDouble, false, [&] { a.setbe(al); });
    break;
  case BinaryKind::LoadDoubleword:
    load_operands();
    immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
    a.mov(R0, x86::qword_ptr(S0, R0));
    a.rol(R0, 32); // RDRAM keeps the high word first
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::LoadWord:
  case BinaryKind::LoadWordUnsigned:
    load_operands();
    immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
    // Words are kept in host order in RDRAM, so word loads need no byte swap.
    if (op.kind == BinaryKind::LoadWord)
      a.movsxd(R0, x86::dword_ptr(S0, R0));
    else
      a.mov(R0.r32(), x86::dword_ptr(S0, R0));
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::LoadHalf:
  case BinaryKind::LoadHalfUnsigned:
    load_operands();
    immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
    // Halfwords are swapped within each word, so address 0x100 reads host offset 0x102.
    a.xor_(R0, 2);
    if (op.kind == BinaryKind::LoadHalf)
      a.movsx(R0, x86::word_ptr(S0, R0));
    else
      a.movzx(R0.r32(), x86::word_ptr(S0, R0));
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::LoadByte:
  case BinaryKind::LoadByteUnsigned:
    load_operands();
    immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
    // Bytes are reversed within each word, so address 0x101 reads host offset 0x102.
    a.xor_(R0, 3);
    if (op.kind == BinaryKind::LoadByte)
      a.movsx(R0, x86::byte_ptr(S0, R0));
    else
      a.movzx(R0.r32(), x86::byte_ptr(S0, R0));
    s.store_value(op.output, R0, fields);
    break;
  case BinaryKind::LoadWordLeft:
  case BinaryKind::LoadWordRight:
  case BinaryKind::LoadDoublewordLeft:
  case BinaryKind::LoadDoublewordRight:
  {
    const bool doubleword = op.kind == BinaryKind::LoadDoublewordLeft || op.kind == BinaryKind::LoadDoublewordRight;
    const bool left = op.kind == BinaryKind::LoadWordLeft || op.kind == BinaryKind::LoadDoublewordLeft;
    // R1 becomes a shift in bits: (addr & m) * 8 for left, and (m - (addr & m)) * 8 for right. For
    // a word at 0x1001, left gives 8 and right gives 16. The aligned word at 0x1000 is then read.
    const int m = doubleword ? 7 : 3;
    load_operands();
    immediate ? a.add(R0, imm(*immediate)) : a.add(R0, R1);
    a.mov(R1.r32(), R0.r32());
    a.and_(R1.r32(), m);
    if (!left)
      a.xor_(R1.r32(), m); // m - misalignment
    a.shl(R1.r32(), 3);
    a.and_(R0, ~static_cast<int64_t>(m));
    // R3 keeps the register's old value; R0 is reused as the mask after the address has been used.
    s.load_value(R3, op.output, fields); // the old value
    if (doubleword)
    {
      a.mov(R2, x86::qword_ptr(S0, R0));
      a.rol(R2, 32);
      // An all-ones mask shifted like the data marks the bits that come from memory; the rest come
      // from R3.
      a.mov(R0, imm(-1));
      if (left)
      {
        a.shl(R2, x86::cl);
        a.shl(R0, x86::cl);
      }
      else
      {
        a.shr(R2, x86::cl);
        a.shr(R0, x86::cl);
      }
      a.and_(R2, R0);
      a.not_(R0);
      a.and_(R3, R0);
      a.or_(R2, R3);
    }
    else if (left)
    {
      // The merged word, sign-extended.
      a.mov(R2.r32(), x86::dword_ptr(S0, R0));
      a.shl(R2.r32(), x86::cl);
      // LWL at 0x1001: the word is shifted left by 8, the mask is 0xFFFFFF00, and the old low byte
      // is kept.
      a.mov(R0.r32(), imm(0xFFFFFFFFu));
      a.shl(R0.r32(), x86::cl);
      a.and_(R2.r32(), R0.r32());
      a.not_(R0.r32());
      a.and_(R3.r32(), R0.r32());
      a.or_(R2.r32(), R3.r32());
      a.movsxd(R2, R2.r32());
    }
    else
    {
      // A partial load keeps the upper 32 bits; a full one sign-extends.
      a.movsxd(R2, x86::dword_ptr(S0, R0));
      a.shr(R2, x86::cl);
      // The mask is sign-extended, so a shift of 0 gives all ones and replaces the whole value. A
      // shift of 8 gives 0x00FFFFFF, which leaves the old upper 32 bits in place.
      a.mov(R0.r32(), imm(0xFFFFFFFFu));
      a.shr(R0.r32(), x86::cl);
      a.movsxd(R0, R0.r32());
      a.and_(R2, R0);
      a.not_(R0);
      a.and_(R3, R0);
      a.or_(R2, R3);
    }
    s.store_value(op.output, R2, fields);
    break;
  }
  case BinaryKind::False:
    a.xor_(R0.r32(), R0.r32());
    s.store_value(op.output, R0, fields);
    break;
  default:
    s.errored = true;
    break;
  }
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields)
{
  LiveGeneratorState& s = *m_state;
  x86::Assembler& a = s.assembler;
  // A result that would go to register 0 emits no code.
  if (is_gpr(op.output) && operand_register(op.output, fields) == 0)
    return;
  if (is_word_view(op.output) && is_word_view(op.input))
  {
    s.errored = true;
    return;
  }
  if (fields.reloc_type != 0)
  {
    // Only the high half of a relocated address: (address - its sign-extended low half), 32 bits sign-extended.
    if (op.kind != UnaryKind::Lui || op.input != OperandKind::ImmU16 || fields.reloc_type != 5)
    {
      s.errored = true;
      return;
    }
    s.load_section_address(R0, fields.reloc_is_reference, fields.reloc_section_index, fields.reloc_target_offset);
    // Worked case for address 0x80108000: low half -0x8000, so 0x80108000 + 0x8000 = 0x80110000,
    // sign-extended to 0xFFFFFFFF80110000.
    a.movsx(R1, R0.r16());
    a.sub(R0, R1);
    a.movsxd(R0, R0.r32());
    s.store_value(op.output, R0, fields);
    return;
  }

  // A float operation through xmm0: input in, result out.
  const auto float_unary = [&](bool in_double, bool out_double, auto operation)
  {
    const std::optional<x86::Mem> in = s.float_operand(op.input, fields);
    // float_operand has already set errored, so nothing is stored.
    if (!in)
      return;
    in_double ? a.movsd(x86::xmm0, *in) : a.movss(x86::xmm0, *in);
    operation();
    const std::optional<x86::Mem> out = s.float_operand(op.output, fields);
    if (!out)
      return;
    out_double ? a.movsd(*out, x86::xmm0) : a.movss(*out, x86::xmm0);
  };
  // An integer result in R0 from a float input (cvt*2si into R0).
  const auto to_integer = [&](bool in_double, auto operation)
  {
    const std::optional<x86::Mem> in = s.float_operand(op.input, fields);
    if (!in)
      return;
    in_double ? a.movsd(x86::xmm0, *in) : a.movss(x86::xmm0, *in);
    operation();
    s.store_value(op.output, R0, fields);
  };
  // An integer result from a host function of the float input.
  const auto through_host = [&](bool in_double, const void* function, bool wide)
  {
    const std::optional<x86::Mem> in = s.float_operand(op.input, fields);
    if (!in)
      return;
    in_double ? a.movsd(x86::xmm0, *in) : a.movss(x86::xmm0, *in);
    // The host function takes its argument in xmm0 and returns in R0. A 32-bit result is
    // sign-extended.
    s.call_host(function);
    if (!wide)
      a.movsxd(R0, R0.r32());
    s.store_value(op.output, R0, fields);
  };
  // A float result from an integer input.
  const auto from_integer = [&](bool wide, bool out_double)
  {
    if (wide)
      s.load_value(R0, op.input, fields);
    else
      s.load_word(R0, op.input, fields);
    // cvtsi2ss and cvtsi2sd write only the low lane, so xmm0 is zeroed first to leave no stale
    // upper bits.
    a.xorps(x86::xmm0, x86::xmm0);
    if (out_double)
      wide ? a.cvtsi2sd(x86::xmm0, R0) : a.cvtsi2sd(x86::xmm0, R0.r32());
    else
      wide ? a.cvtsi2ss(x86::xmm0, R0) : a.cvtsi2ss(x86::xmm0, R0.r32());
    const std::optional<x86::Mem> out = s.float_operand(op.output, fields);
    if (out)
      out_double ? a.movsd(*out, x86::xmm0) : a.movss(*out, x86::xmm0);
  };

  switch (op.kind)
  {
  case UnaryKind::None:
    // A word view or a single-precision register moves 32 bits, everything else 64.
    if (is_word_view(op.output) || is_single(op.output))
      s.load_word(R0, op.input, fields);
    else
      s.load_value(R0, op.input, fields);
    s.store_value(op.output, R0, fields);
    break;
  case UnaryKind::ToS32:
  // Sign-extends the low 32 bits of the input.
  case UnaryKind::ToInt32:
    s.load_word(R0, op.input, fields);
    a.movsxd(R0, R0.r32());
    s.store_value(op.output, R0, fields);
    break;
  case UnaryKind::Lui:
    if (op.input != OperandKind::ImmU16 && op.input != OperandKind::ImmS16)
    {
      s.errored = true;
      return;
    }
    // The 32-bit value imm16 << 16 is sign-extended, e.g. 0x8000 gives 0xFFFFFFFF80000000.
    a.mov(R0, imm(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(fields.imm16) << 16))));
    s.store_value(op.output, R0, fields);
    break;
  case UnaryKind::NegateFloat:
  case UnaryKind::AbsFloat:
    // Flips or clears bit 31 on the raw bits in an integer register, with no float arithmetic, so
    // NaN payloads pass through unchanged.
    s.load_word(R0, op.input, fields);
    if (op.kind == UnaryKind::NegateFloat)
      a.xor_(R0.r32(), imm(0x80000000u));
    else
      a.and_(R0.r32(), imm(0x7FFFFFFF));
    s.store_value(op.output, R0, fields);
    break;
  case UnaryKind::NegateDouble:
  case UnaryKind::AbsDouble:
    s.load_value(R0, op.input, fields);
    if (op.kind == UnaryKind::NegateDouble)
      a.btc(R0, 63);
    else
      a.btr(R0, 63);
    s.store_value(op.output, R0, fields);
    break;
  case UnaryKind::SqrtFloat:
    float_unary(false, false, [&] { a.sqrtss(x86::xmm0, x86::xmm0); });
    break;
  case UnaryKind::SqrtDouble:
    float_unary(true, true, [&] { a.sqrtsd(x86::xmm0, x86::xmm0); });
    break;
  case UnaryKind::ConvertSFromW:
    from_integer(false, false);
    break;
  case UnaryKind::ConvertDFromW:
    from_integer(false, true);
    break;
  case UnaryKind::ConvertSFromL:
    from_integer(true, false);
    break;
  case UnaryKind::ConvertDFromL:
    from_integer(true, true);
    break;
  case UnaryKind::ConvertDFromS:
    float_unary(false, true, [&] { a.cvtss2sd(x86::xmm0, x86::xmm0); });
    break;
  case UnaryKind::ConvertSFromD:
    float_unary(true, false, [&] { a.cvtsd2ss(x86::xmm0, x86::xmm0); });
    break;
  // Conversions in the current rounding mode, and truncations; NaN and out-of-range values give the
  // integer-indefinite value, as in the generated C.
  case UnaryKind::ConvertWFromS:
    // The comma operator emits both instructions: the conversion, then sign extension of the word
    // result.
    to_integer(false, [&] { a.cvtss2si(R0.r32(), x86::xmm0), a.movsxd(R0, R0.r32()); });
    break;
  case UnaryKind::ConvertWFromD:
    to_integer(true, [&] { a.cvtsd2si(R0.r32(), x86::xmm0), a.movsxd(R0, R0.r32()); });
    break;
  case UnaryKind::ConvertLFromS:
    to_integer(false, [&] { a.cvtss2si(R0, x86::xmm0); });
    break;
  case UnaryKind::ConvertLFromD:
    to_integer(true, [&] { a.cvtsd2si(R0, x86::xmm0); });
    break;
  case UnaryKind::TruncateWFromS:
    to_integer(false, [&] { a.cvttss2si(R0.r32(), x86::xmm0), a.movsxd(R0, R0.r32()); });
    break;
  case UnaryKind::TruncateWFromD:
    to_integer(true, [&] { a.cvttsd2si(R0.r32(), x86::xmm0), a.movsxd(R0, R0.r32()); });
    break;
  case UnaryKind::TruncateLFromS:
    to_integer(false, [&] { a.cvttss2si(R0, x86::xmm0); });
    break;
  case UnaryKind::TruncateLFromD:
    to_integer(true, [&] { a.cvttsd2si(R0, x86::xmm0); });
    break;
  case UnaryKind::RoundWFromS:
    // Rounding to nearest, ceiling and floor go through host helpers instead of inline
    // conversions.
    through_host(false, reinterpret_cast<const void*>(&live_round_w_s), false);
    break;
  case UnaryKind::RoundWFromD:
    through_host(true, reinterpret_cast<const void*>(&live_round_w_d), false);
    break;
  case UnaryKind::RoundLFromS:
    through_host(false, reinterpret_cast<const void*>(&live_round_l_s), true);
    break;
  case UnaryKind::RoundLFromD:
    through_host(true, reinterpret_cast<const void*>(&live_round_l_d), true);
    break;
  case UnaryKind::CeilWFromS:
    through_host(false, reinterpret_cast<const void*>(&live_ceil_w_s), false);
    break;
  case UnaryKind::CeilWFromD:
    through_host(true, reinterpret_cast<const void*>(&live_ceil_w_d), false);
    break;
  case UnaryKind::CeilLFromS:
    through_host(false, reinterpret_cast<const void*>(&live_ceil_l_s), true);
    break;
  case UnaryKind::CeilLFromD:
    through_host(true, reinterpret_cast<const void*>(&live_ceil_l_d), true);
    break;
  case UnaryKind::FloorWFromS:
    through_host(false, reinterpret_cast<const void*>(&live_floor_w_s), false);
    break;
  case UnaryKind::FloorWFromD:
    through_host(true, reinterpret_cast<const void*>(&live_floor_w_d), false);
    break;
  case UnaryKind::FloorLFromS:
    through_host(false, reinterpret_cast<const void*>(&live_floor_l_s), true);
    break;
  case UnaryKind::FloorLFromD:
    through_host(true, reinterpret_cast<const void*>(&live_floor_l_d), true);
    break;
  default:
    // ToU32, ToSigned, ToUnsigned, Mask5 and Mask6 are operand modifiers only.
    s.errored = true;
    break;
  }
}

void LiveGenerator::emit_store_operation(const StoreOperation& op, const InstructionFields& fields)
{
  LiveGeneratorState& s = *m_state;
  x86::Assembler& a = s.assembler;
  const bool wide = op.kind == StoreKind::StoreDoubleword || op.kind == StoreKind::StoreFloatDoubleword ||
                    op.kind == StoreKind::StoreDoublewordLeft || op.kind == StoreKind::StoreDoublewordRight;
  // The value is loaded into R2 first; R0 and R1 are then free for the address.
  if (wide)
    s.load_value(R2, op.value, fields);
  else
    s.load_word(R2, op.value, fields);
  // Address in R0.
  s.load_value(R0, OperandKind::Rs, fields);
  if (fields.reloc_type == 0)
  {
    // The address is rs plus imm16 sign-extended.
    a.add(R0, imm(static_cast<int16_t>(fields.imm16)));
  }
  else if (fields.reloc_type == 6)
  {
    // Relocation type 6 adds the sign-extended low half of the target address, as in binary
    // operations.
    s.load_section_address(R1, fields.reloc_is_reference, fields.reloc_section_index, fields.reloc_target_offset);
    a.movsx(R1, R1.r16());
    a.add(R0, R1);
  }
  else
  {
    s.errored = true;
    return;
  }

  switch (op.kind)
  {
  case StoreKind::StoreDoubleword:
  case StoreKind::StoreFloatDoubleword:
    // Rotating before the store mirrors the doubleword load, putting the high word first.
    a.rol(R2, 32);
    a.mov(x86::qword_ptr(S0, R0), R2);
    break;
  case StoreKind::StoreWord:
  case StoreKind::StoreFloatWord:
    a.mov(x86::dword_ptr(S0, R0), R2.r32());
    break;
  case StoreKind::StoreHalf:
    a.xor_(R0, 2);
    a.mov(x86::word_ptr(S0, R0), R2.r16());
    break;
  case StoreKind::StoreByte:
    a.xor_(R0, 3);
    a.mov(x86::byte_ptr(S0, R0), R2.r8());
    break;
  case StoreKind::StoreWordLeft:
  case StoreKind::StoreWordRight:
  case StoreKind::StoreDoublewordLeft:
  case StoreKind::StoreDoublewordRight:
  {
    const bool left = op.kind == StoreKind::StoreWordLeft || op.kind == StoreKind::StoreDoublewordLeft;
    const int m = wide ? 7 : 3;
    // SWL at 0x1001: the shift is 8, the value is shifted right by 8, and the mask is 0x00FFFFFF,
    // so the memory's top byte is kept. SWR shifts left by (m - misalignment) * 8.
    a.mov(R1.r32(), R0.r32());
    a.and_(R1.r32(), m);
    if (!left)
      a.xor_(R1.r32(), m);
    a.shl(R1.r32(), 3);
    a.and_(R0, ~static_cast<int64_t>(m));
    if (wide)
    {
      a.mov(R3, x86::qword_ptr(S0, R0));
      a.rol(R3, 32);
      a.mov(R4, imm(-1));
    }
    else
    {
      a.mov(R3.r32(), x86::dword_ptr(S0, R0));
      a.mov(R4.r32(), imm(0xFFFFFFFFu));
    }
    const x86::Gp value = wide ? R2 : R2.r32();
    const x86::Gp mask = wide ? R4 : R4.r32();
    const x86::Gp old = wide ? R3 : R3.r32();
    if (left)
    {
      a.shr(value, x86::cl);
      a.shr(mask, x86::cl);
    }
    else
    {
      a.shl(value, x86::cl);
      a.shl(mask, x86::cl);
    }
    a.and_(value, mask);
    a.not_(mask);
    a.and_(old, mask);
    a.or_(value, old);
    if (wide)
    {
      a.rol(R2, 32);
      a.mov(x86::qword_ptr(S0, R0), R2);
    }
    else
      a.mov(x86::dword_ptr(S0, R0), R2.r32());
    break;
  }
  default:
    s.errored = true;
    break;
  }
}

void LiveGenerator::emit_mult_div(InstrId id, int reg1, int reg2)
{
  LiveGeneratorState& s = *m_state;
  x86::Assembler& a = s.assembler;
  // Only rs and rt are set, which is all the loads below read.
  const InstructionFields f{.rs = reg1, .rt = reg2};
  const auto load_signed_words = [&]
  {
    s.load_word(R0, OperandKind::Rs, f);
    a.movsxd(R0, R0.r32());
    s.load_word(R1, OperandKind::Rt, f);
    a.movsxd(R1, R1.r32());
  };
  // hi is kept in S3 and lo in S4.
  const asmjit::Label by_zero = a.newLabel();
  const asmjit::Label done = a.newLabel();
  // Division by zero: hi = the dividend in R0; lo = -1, or 1 for a negative dividend of a signed division.
  const auto zero_divisor = [&](bool is_signed)
  {
    a.bind(by_zero);
    a.mov(S3, R0);
    a.mov(S4, imm(-1));
    if (is_signed)
    {
      a.mov(R1, imm(1));
      a.test(R0, R0);
      a.cmovs(S4, R1);
    }
    a.bind(done);
  };
  switch (id)
  {
  case InstrId::mult:
  case InstrId::multu:
    if (id == InstrId::mult)
      load_signed_words();
    else
    {
      s.load_word(R0, OperandKind::Rs, f);
      s.load_word(R1, OperandKind::Rt, f);
    }
    // A 64-bit imul of 32-bit operands is exact. For example, multu 0xFFFFFFFF * 2 = 0x1FFFFFFFE
    // gives lo 0xFFFFFFFFFFFFFFFE and hi 1.
    a.imul(R0, R1);
    a.movsxd(S4, R0.r32());
    a.shr(R0, 32);
    a.movsxd(S3, R0.r32());
    break;
  case InstrId::dmult:
  case InstrId::dmultu:
    s.load_value(R0, OperandKind::Rs, f);
    s.load_value(R1, OperandKind::Rt, f);
    // The one-operand form leaves rdx:rax, so R0 is rax and R2 is rdx, as cqo and div below also
    // need.
    id == InstrId::dmult ? a.imul(R1) : a.mul(R1);
    a.mov(S4, R0);
    a.mov(S3, R2);
    break;
  case InstrId::div:
    load_signed_words();
    a.test(R1, R1);
    a.jz(by_zero);
    a.cqo();
    a.idiv(R1); // 64-bit: the most negative word divided by -1 does not trap
    a.movsxd(S4, R0.r32());
    // INT32_MIN / -1 gives 2^31 in 64 bits, and its low word sign-extends back to INT32_MIN.
    a.movsxd(S3, R2.r32());
    a.jmp(done);
    zero_divisor(true);
    break;
  case InstrId::divu:
    s.load_word(R0, OperandKind::Rs, f);
    s.load_word(R1, OperandKind::Rt, f);
    a.test(R1.r32(), R1.r32());
    a.jz(by_zero);
    a.xor_(R2.r32(), R2.r32());
    a.div(R1.r32());
    a.movsxd(S4, R0.r32());
    a.movsxd(S3, R2.r32());
    a.jmp(done);
    // Bound inline because hi is the 32-bit dividend sign-extended and lo is always -1.
    a.bind(by_zero);
    a.movsxd(S3, R0.r32());
    a.mov(S4, imm(-1));
    a.bind(done);
    break;
  case InstrId::ddiv:
  {
    s.load_value(R0, OperandKind::Rs, f);
    s.load_value(R1, OperandKind::Rt, f);
    a.test(R1, R1);
    a.jz(by_zero);
    // The most negative value divided by -1 gives itself and a remainder of 0.
    const asmjit::Label divide = a.newLabel();
    a.cmp(R1, imm(-1));
    a.jne(divide);
    a.mov(R2, imm(INT64_MIN));
    a.cmp(R0, R2);
    a.jne(divide);
    // A divisor of 1 avoids the idiv fault and gives INT64_MIN with remainder 0.
    a.mov(R1, imm(1));
    a.bind(divide);
    a.cqo();
    a.idiv(R1);
    a.mov(S4, R0);
    a.mov(S3, R2);
    a.jmp(done);
    zero_divisor(true);
    break;
  }
  case InstrId::ddivu:
    s.load_value(R0, OperandKind::Rs, f);
    s.load_value(R1, OperandKind::Rt, f);
    a.test(R1, R1);
    a.jz(by_zero);
    a.xor_(R2.r32(), R2.r32());
    a.div(R1);
    a.mov(S4, R0);
    a.mov(S3, R2);
    a.jmp(done);
    zero_divisor(false);
    break;
  // Other ids emit nothing.
  default:
    break;
  }
}

void LiveGenerator::emit_cop0_status_read(int reg)
{
  LiveGeneratorState& s = *m_state;
  // Register 0 skips the host call entirely.
  if (reg == 0)
    return;
  // The host function receives S1 and returns the value in rax.
  s.assembler.mov(Arg0, S1);
  s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_read));
  s.assembler.mov(s.gpr_slot(reg), x86::rax);
}

void LiveGenerator::emit_cop0_status_write(int reg)
{
  LiveGeneratorState& s = *m_state;
  // Loading into Arg1 first leaves Arg0 to be set last.
  s.load_value(Arg1, OperandKind::Rt, InstructionFields{.rt = reg});
  s.assembler.mov(Arg0, S1);
  s.call_host(reinterpret_cast<const void*>(s.inputs.cop0_status_write));
}

void LiveGenerator::emit_get_cop1_cs(int reg)
{
  LiveGeneratorState& s = *m_state;
  if (reg == 0)
    return;
  s.call_host(reinterpret_cast<const void*>(&get_host_rounding_mode));
  // The 32-bit rounding mode is sign-extended into the register slot.
  s.assembler.movsxd(x86::rax, x86::eax);
  s.assembler.mov(s.gpr_slot(reg), x86::rax);
}

void LiveGenerator::emit_set_cop1_cs(int reg)
{
  LiveGeneratorState& s = *m_state;
  s.load_value(Arg0, OperandKind::Rt, InstructionFields{.rt = reg});
  s.call_host(reinterpret_cast<const void*>(&set_host_rounding_mode));
}

} // namespace V64Orevad

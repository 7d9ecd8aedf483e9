/*
 * Writes C source for recompiled MIPS code to the generator's output stream, one call per emitted
 * construct. An operation is described by kinds (BinaryKind, UnaryKind, OperandKind) together with
 * the decoded instruction fields. append_operand spells a register, FPU view, immediate or
 * relocation, append_unary wraps it in a conversion, and append_expression joins two such operands
 * using the spelling table. Each emit method clears and fills per-thread scratch buffers, then
 * writes the finished text in one piece. The output names macros and runtime functions such as
 * MEM_W, LOOKUP_FUNC and DIV.
 */
#include "V64Orevad/c_generator.h"

#include "V64Orevad/recompiler_context.h"

#include <fmt/format.h>
#include <stdexcept>

namespace V64Orevad
{
namespace
{

// Each entry is a prefix and an infix. With both, the result is prefix(a infix b): Sll32 gives
// S32(a << b) and Nor gives ~(a | b). With a prefix only it is prefix(a, b), such as MEM_W(offset,
// base). With an infix only it is a + b. With neither, True and False become the constants 1 and
// 0.
std::array<OperationSpelling, static_cast<size_t>(BinaryKind::Count)> build_spellings()
{
  std::array<OperationSpelling, static_cast<size_t>(BinaryKind::Count)> table;
  const auto set = [&](BinaryKind kind, const char* prefix, const char* infix) {
    table[static_cast<size_t>(kind)] = {prefix, infix};
  };
  set(BinaryKind::Add32, "ADD32", "");
  set(BinaryKind::Sub32, "SUB32", "");
  set(BinaryKind::Add64, "", "+");
  set(BinaryKind::Sub64, "", "-");
  set(BinaryKind::AddFloat, "", "+");
  set(BinaryKind::AddDouble, "", "+");
  set(BinaryKind::SubFloat, "", "-");
  set(BinaryKind::SubDouble, "", "-");
  set(BinaryKind::MulFloat, "MUL_S", "");
  set(BinaryKind::MulDouble, "MUL_D", "");
  set(BinaryKind::DivFloat, "DIV_S", "");
  set(BinaryKind::DivDouble, "DIV_D", "");
  set(BinaryKind::And, "", "&");
  set(BinaryKind::Or, "", "|");
  set(BinaryKind::Nor, "~", "|");
  set(BinaryKind::Xor, "", "^");
  set(BinaryKind::Sll32, "S32", "<<");
  set(BinaryKind::Sll64, "", "<<");
  set(BinaryKind::Srl32, "S32", ">>");
  set(BinaryKind::Srl64, "", ">>");
  set(BinaryKind::Sra32, "S32", ">>");
  set(BinaryKind::Sra64, "", ">>");
  set(BinaryKind::Equal, "", "==");
  set(BinaryKind::NotEqual, "", "!=");
  set(BinaryKind::Less, "", "<");
  set(BinaryKind::LessEq, "", "<=");
  set(BinaryKind::Greater, "", ">");
  set(BinaryKind::GreaterEq, "", ">=");
  set(BinaryKind::EqualFloat, "", "==");
  set(BinaryKind::LessFloat, "", "<");
  set(BinaryKind::LessEqFloat, "", "<=");
  set(BinaryKind::EqualDouble, "", "==");
  set(BinaryKind::LessDouble, "", "<");
  set(BinaryKind::LessEqDouble, "", "<=");
  set(BinaryKind::LoadDoubleword, "LD", "");
  set(BinaryKind::LoadWord, "MEM_W", "");
  set(BinaryKind::LoadWordUnsigned, "MEM_WU", "");
  set(BinaryKind::LoadHalf, "MEM_H", "");
  set(BinaryKind::LoadHalfUnsigned, "MEM_HU", "");
  set(BinaryKind::LoadByte, "MEM_B", "");
  set(BinaryKind::LoadByteUnsigned, "MEM_BU", "");
  set(BinaryKind::LoadDoublewordLeft, "do_ldl", "");
  set(BinaryKind::LoadDoublewordRight, "do_ldr", "");
  set(BinaryKind::LoadWordLeft, "do_lwl", "");
  set(BinaryKind::LoadWordRight, "do_lwr", "");
  set(BinaryKind::True, "", "");
  set(BinaryKind::False, "", "");
  // math.h's quiet comparison macros, which take float and double alike.
  set(BinaryKind::UnorderedFloat, "isunordered", "");
  set(BinaryKind::UnorderedEqualFloat, "!islessgreater", "");
  set(BinaryKind::UnorderedLessFloat, "!isgreaterequal", "");
  set(BinaryKind::UnorderedLessEqFloat, "!isgreater", "");
  set(BinaryKind::UnorderedDouble, "isunordered", "");
  set(BinaryKind::UnorderedEqualDouble, "!islessgreater", "");
  set(BinaryKind::UnorderedLessDouble, "!isgreaterequal", "");
  set(BinaryKind::UnorderedLessEqDouble, "!isgreater", "");
  return table;
}

// Built once during static initialization and only read afterwards.
const std::array<OperationSpelling, static_cast<size_t>(BinaryKind::Count)> s_spellings = build_spellings();

using Buffer = fmt::memory_buffer;

// Per-thread scratch texts, reused from operation to operation.
struct Scratch
{
  // Callers rely on fixed roles: append_expression clears operand[0] and [1], so
  // emit_binary_operation keeps its output text in operand[2], whose view must stay valid while it
  // is passed as the merge value.
  Buffer operand[3];
  Buffer statement;
};
// Being thread_local, generators running on different threads never share these buffers.
thread_local Scratch t_scratch;

void append_gpr(Buffer& out, int reg)
{
  // $zero is spelled as the constant 0, so a read of r0 never touches the context.
  if (reg == 0)
    out.push_back('0');
  else
    fmt::format_to(std::back_inserter(out), "ctx->r{}", reg);
}

void append_reloc(Buffer& out, const InstructionFields& f)
{
  const char* ref = f.reloc_is_reference ? "REF_" : "";
  // Relocation type 5 is spelled RELOC_HI16 and type 6 RELOC_LO16, with the section index and
  // target offset, and a REF_ prefix for reference relocations; any other type throws
  // std::runtime_error.
  if (f.reloc_type == 5)
    fmt::format_to(std::back_inserter(out), "{}RELOC_HI16({}, {:#X})", ref, f.reloc_section_index,
                   f.reloc_target_offset);
  else if (f.reloc_type == 6)
    fmt::format_to(std::back_inserter(out), "{}RELOC_LO16({}, {:#X})", ref, f.reloc_section_index,
                   f.reloc_target_offset);
  else
    throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", f.reloc_type));
}

void append_operand(Buffer& out, OperandKind kind, const InstructionFields& f)
{
  auto it = std::back_inserter(out);
  switch (kind)
  {
  case OperandKind::Rd:
  case OperandKind::Rs:
  case OperandKind::Rt:
    append_gpr(out, operand_register(kind, f));
    break;
  case OperandKind::Fd:
    fmt::format_to(it, "ctx->f{}.fl", f.fd);
    break;
  case OperandKind::Fs:
    fmt::format_to(it, "ctx->f{}.fl", f.fs);
    break;
  case OperandKind::Ft:
    fmt::format_to(it, "ctx->f{}.fl", f.ft);
    break;
  case OperandKind::FdDouble:
    fmt::format_to(it, "ctx->f{}.d", f.fd);
    break;
  case OperandKind::FsDouble:
    fmt::format_to(it, "ctx->f{}.d", f.fs);
    break;
  case OperandKind::FtDouble:
    fmt::format_to(it, "ctx->f{}.d", f.ft);
    break;
  case OperandKind::FdU32L:
  case OperandKind::FsU32L:
  case OperandKind::FtU32L:
  {
    // Even registers use their own u32l view, while odd register n is spelled f_odd[(n - 1) * 2],
    // so f3 becomes f_odd[(3 - 1) * 2].
    const int reg = operand_register(kind, f);
    if (reg % 2 == 0)
      fmt::format_to(it, "ctx->f{}.u32l", reg);
    else
      fmt::format_to(it, "ctx->f_odd[({} - 1) * 2]", reg);
    break;
  }
  // Reserved operand kinds and Count produce no text.
  case OperandKind::FdReserved:
  case OperandKind::FsReserved:
  case OperandKind::FtReserved:
  case OperandKind::Count:
    break;
  case OperandKind::FdU64:
    fmt::format_to(it, "ctx->f{}.u64", f.fd);
    break;
  case OperandKind::FsU64:
    fmt::format_to(it, "ctx->f{}.u64", f.fs);
    break;
  case OperandKind::FtU64:
    fmt::format_to(it, "ctx->f{}.u64", f.ft);
    break;
  case OperandKind::ImmU16:
    // Immediates print in fmt's alternate uppercase hex: 31 gives 0X1F. As ImmS16 the value is
    // sign-extended first, so 0x8000 gives -0X8000.
    if (f.reloc_type != 0)
      append_reloc(out, f);
    else
      fmt::format_to(it, "{:#X}", f.imm16);
    break;
  case OperandKind::ImmS16:
    if (f.reloc_type != 0)
    {
      // A relocated signed immediate is cast to int16_t, so the low half the relocation yields is
      // sign-extended like a plain immediate.
      fmt::format_to(it, "(int16_t)");
      append_reloc(out, f);
    }
    else
      fmt::format_to(it, "{:#X}", static_cast<int16_t>(f.imm16));
    break;
  case OperandKind::Sa:
    fmt::format_to(it, "{}", f.sa);
    break;
  case OperandKind::Sa32:
    // Used for the shifts by 32 to 63, whose sa field holds the amount minus 32: sa 4 gives "(4 +
    // 32)".
    fmt::format_to(it, "({} + 32)", f.sa);
    break;
  case OperandKind::Cop1cs:
    fmt::format_to(it, "c1cs");
    break;
  case OperandKind::Hi:
    fmt::format_to(it, "hi");
    break;
  case OperandKind::Lo:
    fmt::format_to(it, "lo");
    break;
  case OperandKind::Zero:
    out.push_back('0');
    break;
  }
}

// Wraps the operand text by a unary kind.
void append_unary(Buffer& out, UnaryKind kind, OperandKind operand, const InstructionFields& f)
{
  auto it = std::back_inserter(out);
  // Writes the open text, the operand and the close text into the same buffer; the operand goes
  // between the two.
  const auto wrap = [&](const char* open, const char* close)
  {
    fmt::format_to(it, "{}", open);
    append_operand(out, operand, f);
    fmt::format_to(it, "{}", close);
  };
  switch (kind)
  {
  // These kinds change nothing in the text, so the operand appears bare.
  case UnaryKind::None:
  case UnaryKind::ToUnsigned:
  case UnaryKind::Count:
    append_operand(out, operand, f);
    break;
  case UnaryKind::ToS32:
    wrap("S32(", ")");
    break;
  case UnaryKind::ToU32:
    wrap("U32(", ")");
    break;
  case UnaryKind::ToSigned:
    wrap("SIGNED(", ")");
    break;
  case UnaryKind::Lui:
    // lui shifts the immediate into the high half and S32 makes the result a signed 32-bit value.
    wrap("S32(", " << 16)");
    break;
  case UnaryKind::Mask5:
    wrap("(", " & 31)");
    break;
  case UnaryKind::Mask6:
    wrap("(", " & 63)");
    break;
  case UnaryKind::ToInt32:
    wrap("(int32_t)", "");
    break;
  case UnaryKind::NegateFloat:
  case UnaryKind::NegateDouble:
    wrap("-", "");
    break;
  case UnaryKind::AbsFloat:
    wrap("fabsf(", ")");
    break;
  case UnaryKind::AbsDouble:
    wrap("fabs(", ")");
    break;
  case UnaryKind::SqrtFloat:
    wrap("sqrtf(", ")");
    break;
  case UnaryKind::SqrtDouble:
    wrap("sqrt(", ")");
    break;
  case UnaryKind::ConvertSFromW:
    wrap("CVT_S_W(", ")");
    break;
  case UnaryKind::ConvertWFromS:
    wrap("CVT_W_S(", ")");
    break;
  case UnaryKind::ConvertDFromW:
    wrap("CVT_D_W(", ")");
    break;
  case UnaryKind::ConvertWFromD:
    wrap("CVT_W_D(", ")");
    break;
  case UnaryKind::ConvertDFromS:
    wrap("CVT_D_S(", ")");
    break;
  case UnaryKind::ConvertSFromD:
    wrap("CVT_S_D(", ")");
    break;
  case UnaryKind::ConvertDFromL:
    wrap("CVT_D_L(", ")");
    break;
  case UnaryKind::ConvertLFromD:
    wrap("CVT_L_D(", ")");
    break;
  case UnaryKind::ConvertSFromL:
    wrap("CVT_S_L(", ")");
    break;
  case UnaryKind::ConvertLFromS:
    wrap("CVT_L_S(", ")");
    break;
  case UnaryKind::TruncateWFromS:
    wrap("TRUNC_W_S(", ")");
    break;
  case UnaryKind::TruncateWFromD:
    wrap("TRUNC_W_D(", ")");
    break;
  case UnaryKind::TruncateLFromS:
    wrap("TRUNC_L_S(", ")");
    break;
  case UnaryKind::TruncateLFromD:
    wrap("TRUNC_L_D(", ")");
    break;
  // MIPS rounds halves to even; the C library's lround family rounds them away from zero.
  case UnaryKind::RoundWFromS:
    wrap("ROUND_W_S(", ")");
    break;
  case UnaryKind::RoundWFromD:
    wrap("ROUND_W_D(", ")");
    break;
  case UnaryKind::RoundLFromS:
    wrap("ROUND_L_S(", ")");
    break;
  case UnaryKind::RoundLFromD:
    wrap("ROUND_L_D(", ")");
    break;
  case UnaryKind::CeilWFromS:
    // Ceil and floor round in the C library and then S32 or S64 narrows the result to the target
    // integer width.
    wrap("S32(ceilf(", "))");
    break;
  case UnaryKind::CeilWFromD:
    wrap("S32(ceil(", "))");
    break;
  case UnaryKind::CeilLFromS:
    wrap("S64(ceilf(", "))");
    break;
  case UnaryKind::CeilLFromD:
    wrap("S64(ceil(", "))");
    break;
  case UnaryKind::FloorWFromS:
    wrap("S32(floorf(", "))");
    break;
  case UnaryKind::FloorWFromD:
    wrap("S32(floor(", "))");
    break;
  case UnaryKind::FloorLFromS:
    wrap("S64(floorf(", "))");
    break;
  case UnaryKind::FloorLFromD:
    wrap("S64(floor(", "))");
    break;
  }
}

std::string_view view(const Buffer& b)
{
  return {b.data(), b.size()};
}

// True only for a Zero operand with no modifier, so a wrapped zero is not treated as the constant.
bool is_plain_zero(const BinaryOperands& ops, int index)
{
  return ops.operands[index] == OperandKind::Zero && ops.modifiers[index] == UnaryKind::None;
}

// Expression text of a binary kind over two modified operands; `merge` is the old output for merging loads.
void append_expression(Buffer& out, BinaryKind kind, const BinaryOperands& ops, const InstructionFields& f,
                       std::string_view merge)
{
  // Both operand buffers are cleared here, so a caller must not pass text held in operand[0] or
  // [1] as merge.
  Buffer& a = t_scratch.operand[0];
  Buffer& b = t_scratch.operand[1];
  a.clear();
  b.clear();
  append_unary(a, ops.modifiers[0], ops.operands[0], f);
  append_unary(b, ops.modifiers[1], ops.operands[1], f);
  auto it = std::back_inserter(out);
  // A comparison with a plain zero is shortened: x == 0 becomes !x and x != 0 becomes x.
  if (kind == BinaryKind::Equal && is_plain_zero(ops, 1))
  {
    fmt::format_to(it, "!{}", view(a));
    return;
  }
  if (kind == BinaryKind::NotEqual && is_plain_zero(ops, 1))
  {
    fmt::format_to(it, "{}", view(a));
    return;
  }
  // An integer Less against a non-zero operand yields the 0-or-1 value of slt, as ctx->r4 <
  // ctx->r5 ? 1 : 0; floating-point compares, and compares with zero, use the plain spelling.
  if (kind == BinaryKind::Less && !is_plain_zero(ops, 1) && ops.operands[0] != OperandKind::Fs &&
      ops.operands[0] != OperandKind::FsDouble)
  {
    fmt::format_to(it, "{} {} {} ? 1 : 0", view(a), "<", view(b));
    return;
  }
  const auto& [prefix, infix] = s_spellings[static_cast<size_t>(kind)];
  switch (kind)
  {
  case BinaryKind::LoadDoublewordLeft:
  case BinaryKind::LoadDoublewordRight:
  case BinaryKind::LoadWordLeft:
  case BinaryKind::LoadWordRight:
    // The partial loads replace only part of the register, so the old output text comes first:
    // do_lwl(rdram, ctx->r4, a, b).
    fmt::format_to(it, "{}(rdram, {}, {}, {})", prefix, merge, view(a), view(b));
    return;
  default:
    break;
  }
  if (!prefix.empty() && !infix.empty())
    fmt::format_to(it, "{}({} {} {})", prefix, view(a), infix, view(b));
  else if (!prefix.empty())
    fmt::format_to(it, "{}({}, {})", prefix, view(a), view(b));
  else if (!infix.empty())
    fmt::format_to(it, "{} {} {}", view(a), infix, view(b));
  else
    out.push_back(kind == BinaryKind::True ? '1' : '0');
}

} // namespace

// Gives other code read access to the same spelling table the expressions use.
const std::array<OperationSpelling, static_cast<size_t>(BinaryKind::Count)>& operation_spellings()
{
  return s_spellings;
}

void CGenerator::write(std::string_view text)
{
  // The text goes to m_output as raw bytes, with no newline added.
  m_output.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void CGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields)
{
  // A result meant for $zero emits no statement at all, since r0 can never change.
  if (is_gpr(op.output) && operand_register(op.output, fields) == 0)
    return;
  // The output text is built first so it can serve both as the left-hand side and as the merge
  // value.
  Buffer& output = t_scratch.operand[2];
  output.clear();
  append_operand(output, op.output, fields);
  Buffer& s = t_scratch.statement;
  s.clear();
  s.append(view(output));
  fmt::format_to(std::back_inserter(s), " = ");
  append_expression(s, op.kind, op.operands, fields, view(output));
  fmt::format_to(std::back_inserter(s), ";\n");
  write(view(s));
}

void CGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields)
{
  // As for binary operations, a write to $zero produces no output.
  if (is_gpr(op.output) && operand_register(op.output, fields) == 0)
    return;
  Buffer& s = t_scratch.statement;
  s.clear();
  append_operand(s, op.output, fields);
  fmt::format_to(std::back_inserter(s), " = ");
  append_unary(s, op.kind, op.input, fields);
  fmt::format_to(std::back_inserter(s), ";\n");
  write(view(s));
}

// The value, the sign-extended offset and the base register are spelled first; the store kind then
// picks the call or assignment that uses them.
void CGenerator::emit_store_operation(const StoreOperation& op, const InstructionFields& fields)
{
  Buffer& value = t_scratch.operand[0];
  Buffer& offset = t_scratch.operand[1];
  Buffer& base = t_scratch.operand[2];
  value.clear();
  offset.clear();
  base.clear();
  append_operand(value, op.value, fields);
  append_operand(offset, OperandKind::ImmS16, fields);
  append_operand(base, OperandKind::Rs, fields);
  Buffer& s = t_scratch.statement;
  s.clear();
  auto it = std::back_inserter(s);
  switch (op.kind)
  {
  case StoreKind::StoreDoubleword:
  case StoreKind::StoreFloatDoubleword:
    // sd and sdc1 both become SD(value, offset, base).
    fmt::format_to(it, "{}({}, {}, {});\n", "SD", view(value), view(offset), view(base));
    break;
  case StoreKind::StoreDoublewordLeft:
  case StoreKind::StoreDoublewordRight:
  case StoreKind::StoreWordLeft:
  case StoreKind::StoreWordRight:
  {
    const char* name = op.kind == StoreKind::StoreDoublewordLeft    ? "do_sdl"
                       : op.kind == StoreKind::StoreDoublewordRight ? "do_sdr"
                       : op.kind == StoreKind::StoreWordLeft        ? "do_swl"
                                                                    : "do_swr";
    // Partial stores take rdram, then offset, base and value: do_swl(rdram, 0X4, ctx->r29,
    // ctx->r4).
    fmt::format_to(it, "{}(rdram, {}, {}, {});\n", name, view(offset), view(base), view(value));
    break;
  }
  case StoreKind::StoreWord:
  case StoreKind::StoreFloatWord:
  case StoreKind::StoreHalf:
  case StoreKind::StoreByte:
  {
    const char* name = op.kind == StoreKind::StoreHalf ? "MEM_H" : op.kind == StoreKind::StoreByte ? "MEM_B" : "MEM_W";
    // Whole stores assign through the memory macro used as an lvalue: MEM_W(-0X8, ctx->r29) =
    // ctx->r4.
    fmt::format_to(it, "{}({}, {}) = {};\n", name, view(offset), view(base), view(value));
    break;
  }
  // Any other store kind throws std::runtime_error, so it fails loudly instead of emitting
  // nothing.
  default:
    throw std::runtime_error("Unhandled store op");
  }
  write(view(s));
}

void CGenerator::emit_function_head(const std::string& name, size_t)
{
  // Declares the hi, lo and result locals that emit_mult_div writes, and c1cs for the Cop1cs
  // operand; the size argument is ignored.
  write(fmt::format("XRT_FUNC void {}(uint8_t* rdram, xrt_context* ctx) {{\n    uint64_t hi = 0, lo = 0, result = 0;\n "
                    "   int c1cs = 0;\n",
                    name));
}

void CGenerator::emit_function_tail()
{
  // The leading ";" gives a label placed just before the closing brace a statement to attach to,
  // as C requires.
  write(";}\n");
}

void CGenerator::emit_call_by_address(uint32_t target_vram)
{
  // Calls through LOOKUP_FUNC when only the target address is known.
  write(fmt::format("LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n", target_vram));
}

void CGenerator::emit_call_by_register(int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  write(fmt::format("LOOKUP_FUNC({})(rdram, ctx);\n", view(r)));
}

void CGenerator::emit_reference_symbol_call(const RecompilerContext& context, uint16_t section_index,
                                            size_t symbol_index, uint32_t)
{
  // The section index picks the list: SectionEvent means event symbols, SectionImport means
  // imports, and any other value means reference symbols; symbol_index must lie within that list.
  const std::string& name = section_index == SectionEvent    ? context.event_symbols[symbol_index].name
                            : section_index == SectionImport ? context.imports[symbol_index].name
                                                             : context.reference_symbols[symbol_index].name;
  write(fmt::format("{}(rdram, ctx);\n", name));
}

void CGenerator::emit_local_function_call(const RecompilerContext& context, size_t function_index)
{
  write(fmt::format("{}(rdram, ctx);\n", context.functions[function_index].name));
}

void CGenerator::emit_named_function_call(const std::string& name)
{
  write(fmt::format("{}(rdram, ctx);\n", name));
}

void CGenerator::emit_goto(const std::string& label)
{
  write(fmt::format("    goto {};\n", label));
}

void CGenerator::emit_label(const std::string& label)
{
  write(fmt::format("{}:\n", label));
}

void CGenerator::emit_jump_table_addend(const JumpTable& table, int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  // The addend is copied into a local named after the jr address, such as jr_addend_80001234, and
  // emit_switch_open reads it back under the same name.
  write(fmt::format("gpr {} = {};\n", fmt::format("jr_addend_{:08X}", table.jr_vram), view(r)));
}

void CGenerator::emit_branch_open(const BranchCondition& condition, const InstructionFields& fields)
{
  Buffer& s = t_scratch.statement;
  s.clear();
  fmt::format_to(std::back_inserter(s), "if (");
  // A branch condition has no old output, so merge is empty.
  append_expression(s, condition.comparison, condition.operands, fields, {});
  fmt::format_to(std::back_inserter(s), ") {{\n");
  write(view(s));
}

void CGenerator::emit_branch_close()
{
  write("}\n");
}

void CGenerator::emit_switch_open(const RecompilerContext&, const JumpTable& table, int)
{
  // The addend is a byte offset into a table of 4-byte entries, so shifting by 2 gives the case
  // index: an addend of 0xC gives case 3.
  write(fmt::format("switch ({} >> 2) {{\n", fmt::format("jr_addend_{:08X}", table.jr_vram)));
}

void CGenerator::emit_switch_case(int case_index, const std::string& target_label)
{
  write(fmt::format("case {}: goto {}; break;\n", case_index, target_label));
}

void CGenerator::emit_switch_default_error(uint32_t instr_vram, uint32_t jtbl_vram)
{
  // An index with no case calls switch_error with the function name, the jr address and the table
  // address.
  write(fmt::format("default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", instr_vram, jtbl_vram));
}

void CGenerator::emit_switch_close()
{
  write("}\n");
}

void CGenerator::emit_return(const RecompilerContext& context, size_t)
{
  // With call tracing on, TRACE_RETURN() comes just before the return.
  if (context.trace_calls)
    write("TRACE_RETURN()\n    ");
  write("return;\n");
}

void CGenerator::emit_check_fr(int fpr)
{
  write(fmt::format("CHECK_FR(ctx, {});\n    ", fpr));
}

void CGenerator::emit_nan_check(int fpr, bool is_double)
{
  // NAN_CHECK takes the double view when is_double is set and the float view otherwise.
  write(fmt::format("NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl"));
}

void CGenerator::emit_cop0_status_read(int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  write(fmt::format("{} = cop0_status_read(ctx);\n", view(r)));
}

void CGenerator::emit_cop0_status_write(int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  write(fmt::format("cop0_status_write(ctx, {});", view(r)));
}

void CGenerator::emit_get_cop1_cs(int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  write(fmt::format("{} = get_cop1_cs();\n", view(r)));
}

void CGenerator::emit_set_cop1_cs(int reg)
{
  Buffer& r = t_scratch.operand[0];
  r.clear();
  append_gpr(r, reg);
  write(fmt::format("set_cop1_cs({});\n", view(r)));
}

void CGenerator::emit_mult_div(InstrId id, int reg1, int reg2)
{
  Buffer& a = t_scratch.operand[0];
  Buffer& b = t_scratch.operand[1];
  a.clear();
  b.clear();
  append_gpr(a, reg1);
  append_gpr(b, reg2);
  const std::string_view x = view(a);
  const std::string_view y = view(b);
  switch (id)
  {
  case InstrId::mult:
    // The 64-bit product is split into two sign-extended 32-bit halves: 0x10000 * 0x10000 =
    // 0x100000000 gives lo 0 and hi 1.
    write(fmt::format("result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", x, y));
    break;
  case InstrId::multu:
    write(fmt::format("result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", x, y));
    break;
  case InstrId::dmult:
    // The 64-bit multiplies need a 128-bit product, so they go through DMULT and DMULTU, which
    // write lo and hi through pointers.
    write(fmt::format("DMULT(S64({}), S64({}), &lo, &hi);\n", x, y));
    break;
  case InstrId::dmultu:
    write(fmt::format("DMULTU(U64({}), U64({}), &lo, &hi);\n", x, y));
    break;
  // A zero divisor is undefined in C (and traps on x86): the contract's DIV and DIVU give the CPU's results.
  case InstrId::div:
    write(fmt::format("DIV(S32({}), S32({}), &lo, &hi);\n", x, y));
    break;
  case InstrId::divu:
    write(fmt::format("DIVU(U32({}), U32({}), &lo, &hi);\n", x, y));
    break;
  case InstrId::ddiv:
    write(fmt::format("DDIV(S64({}), S64({}), &lo, &hi);\n", x, y));
    break;
  case InstrId::ddivu:
    write(fmt::format("DDIVU(U64({}), U64({}), &lo, &hi);\n", x, y));
    break;
  // Any other instruction id emits nothing.
  default:
    break;
  }
}

void CGenerator::emit_syscall(uint32_t instr_vram)
{
  // The handler receives the syscall's address along with the context.
  write(fmt::format("xrt_syscall_handler(rdram, ctx, 0x{:08X});\n", instr_vram));
}

void CGenerator::emit_do_break(uint32_t instr_vram)
{
  write(fmt::format("do_break({});\n", instr_vram));
}

void CGenerator::emit_pause_self()
{
  write("pause_self(rdram);\n");
}

void CGenerator::emit_trigger_event(uint32_t event_index)
{
  // The event index is offset by a base_event_index that the generated code must have in scope.
  write(fmt::format("xrt_trigger_event(rdram, ctx, base_event_index + {});\n", event_index));
}

void CGenerator::emit_comment(const std::string& comment)
{
  // The text goes after // unchanged, so a newline in it would end the comment early.
  write(fmt::format("// {}\n", comment));
}

} // namespace V64Orevad

// The operations a translated MIPS instruction is described by, and the interface that turns them into output.
#pragma once

#include "V64Orevad/mips_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace V64Orevad
{

// The forward declaration is enough because the interface takes the context only by reference.
class RecompilerContext;

// Where an operand is read from or written to; as operand_register shows, each Fd, Fs and Ft
// family of kinds names the same field and differs only in its suffix.
enum class OperandKind : uint8_t
{
  Rd,
  Rs,
  Rt,
  Fd,
  Fs,
  Ft,
  FdDouble,
  FsDouble,
  FtDouble,
  FdU32L,
  FsU32L,
  FtU32L,
  FdReserved,
  FsReserved,
  FtReserved,
  FdU64,
  FsU64,
  FtU64,
  ImmU16,
  ImmS16,
  Sa,
  Sa32,
  Cop1cs,
  Hi,
  Lo,
  Zero,
  Count
};
// Any change to the number of kinds breaks the build here, so the assert is updated together with
// the enum.
static_assert(static_cast<int>(OperandKind::Count) == 26);

// Besides describing a whole unary operation, these kinds serve as per-operand modifiers in
// BinaryOperands, where None passes the operand through unchanged.
enum class UnaryKind : uint8_t
{
  None,
  ToS32,
  ToU32,
  ToSigned,
  ToUnsigned,
  Lui,
  Mask5,
  Mask6,
  ToInt32,
  NegateFloat,
  NegateDouble,
  AbsFloat,
  AbsDouble,
  SqrtFloat,
  SqrtDouble,
  ConvertSFromW,
  ConvertWFromS,
  ConvertDFromW,
  ConvertWFromD,
  ConvertDFromS,
  ConvertSFromD,
  ConvertDFromL,
  ConvertLFromD,
  ConvertSFromL,
  ConvertLFromS,
  TruncateWFromS,
  TruncateWFromD,
  TruncateLFromS,
  TruncateLFromD,
  RoundWFromS,
  RoundWFromD,
  RoundLFromS,
  RoundLFromD,
  CeilWFromS,
  CeilWFromD,
  CeilLFromS,
  CeilLFromD,
  FloorWFromS,
  FloorWFromD,
  FloorLFromS,
  FloorLFromD,
  Count
};
static_assert(static_cast<int>(UnaryKind::Count) == 41);

// Covers arithmetic, logic, shifts, comparisons, loads and the constant results True and False;
// loads take their address as two operands, a base and an offset.
enum class BinaryKind : uint8_t
{
  Add32,
  Sub32,
  Add64,
  Sub64,
  AddFloat,
  AddDouble,
  SubFloat,
  SubDouble,
  MulFloat,
  MulDouble,
  DivFloat,
  DivDouble,
  And,
  Or,
  Nor,
  Xor,
  Sll32,
  Sll64,
  Srl32,
  Srl64,
  Sra32,
  Sra64,
  Equal,
  NotEqual,
  Less,
  LessEq,
  Greater,
  GreaterEq,
  EqualFloat,
  LessFloat,
  LessEqFloat,
  EqualDouble,
  LessDouble,
  LessEqDouble,
  LoadDoubleword,
  LoadWord,
  LoadWordUnsigned,
  LoadHalf,
  LoadHalfUnsigned,
  LoadByte,
  LoadByteUnsigned,
  LoadDoublewordLeft,
  LoadDoublewordRight,
  LoadWordLeft,
  LoadWordRight,
  True,
  False,
  // The float comparisons above are ordered (0 for a NaN operand); these are also 1 when unordered.
  UnorderedFloat,
  UnorderedEqualFloat,
  UnorderedLessFloat,
  UnorderedLessEqFloat,
  UnorderedDouble,
  UnorderedEqualDouble,
  UnorderedLessDouble,
  UnorderedLessEqDouble,
  Count
};
static_assert(static_cast<int>(BinaryKind::Count) == 55);

// Only the width and kind of a store are named here; the stored value's source is carried in
// StoreOperation.
enum class StoreKind : uint8_t
{
  StoreDoubleword,
  StoreDoublewordLeft,
  StoreDoublewordRight,
  StoreWord,
  StoreWordLeft,
  StoreWordRight,
  StoreHalf,
  StoreByte,
  StoreFloatDoubleword,
  StoreFloatWord,
  Count
};
static_assert(static_cast<int>(StoreKind::Count) == 10);

// Every field defaults to zero, so a default-constructed value reads as register 0, an immediate
// of 0 and a non-reference relocation.
struct InstructionFields
{
  int rd = 0;
  int rs = 0;
  int rt = 0;
  int sa = 0;
  int fd = 0;
  int fs = 0;
  int ft = 0;
  int fcr = 0;
  uint16_t imm16 = 0;
  bool reloc_is_reference = false;
  uint8_t reloc_type = 0;
  uint16_t reloc_section_index = 0;
  uint32_t reloc_target_offset = 0;
};

// Hi, Lo and Zero are not counted, even though they are integer sources.
inline bool is_gpr(OperandKind kind)
{
  return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt;
}

// The register number a register operand kind names in the fields; -1 for the other kinds.
inline int operand_register(OperandKind kind, const InstructionFields& f)
{
  // For example Fd, FdDouble, FdU32L and FdU64 all give f.fd, while FdReserved falls to the
  // default and gives -1, as do the immediate, shift, Cop1cs, Hi, Lo and Zero kinds.
  switch (kind)
  {
  case OperandKind::Rd:
    return f.rd;
  case OperandKind::Rs:
    return f.rs;
  case OperandKind::Rt:
    return f.rt;
  case OperandKind::Fd:
  case OperandKind::FdDouble:
  case OperandKind::FdU32L:
  case OperandKind::FdU64:
    return f.fd;
  case OperandKind::Fs:
  case OperandKind::FsDouble:
  case OperandKind::FsU32L:
  case OperandKind::FsU64:
    return f.fs;
  case OperandKind::Ft:
  case OperandKind::FtDouble:
  case OperandKind::FtU32L:
  case OperandKind::FtU64:
    return f.ft;
  default:
    return -1;
  }
}

// The output receives kind applied to input; by default this copies rs into rd unchanged.
struct UnaryOperation
{
  UnaryKind kind = UnaryKind::None;
  OperandKind output = OperandKind::Rd;
  OperandKind input = OperandKind::Rs;
};

// modifiers[i] is applied to operands[i] before the operation combines them, and the default is rs
// and rt, both unmodified.
struct BinaryOperands
{
  std::array<UnaryKind, 2> modifiers{UnaryKind::None, UnaryKind::None};
  std::array<OperandKind, 2> operands{OperandKind::Rs, OperandKind::Rt};
};

// The output receives kind applied to the two modified operands, by default Add32 of rs and rt
// into rd.
struct BinaryOperation
{
  BinaryKind kind = BinaryKind::Add32;
  OperandKind output = OperandKind::Rd;
  BinaryOperands operands;
};

struct StoreOperation
{
  StoreKind kind = StoreKind::StoreWord;
  OperandKind value = OperandKind::Rt;
};

// Reuses BinaryKind, and in the branch table only Equal, NotEqual, Less, LessEq, Greater and
// GreaterEq appear as comparisons.
struct BranchCondition
{
  BinaryKind comparison = BinaryKind::Equal;
  BinaryOperands operands;
};

// entries holds one value per table slot, and got_offset is present only when set; the other
// fields default to zero.
struct JumpTable
{
  uint32_t vram = 0;
  uint32_t addend_reg = 0;
  uint32_t rom = 0;
  uint32_t lw_vram = 0;
  uint32_t addu_vram = 0;
  uint32_t jr_vram = 0;
  uint16_t section_index = 0;
  std::optional<uint32_t> got_offset;
  std::vector<uint32_t> entries;
};

// A backend implements one emit call per piece of output, and branches and switches are written as
// separate open, body and close calls.
class Generator
{
public:
  virtual void emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields) = 0;
  virtual void emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields) = 0;
  virtual void emit_store_operation(const StoreOperation& op, const InstructionFields& fields) = 0;
  virtual void emit_function_head(const std::string& name, size_t function_index) = 0;
  virtual void emit_function_tail() = 0;
  virtual void emit_call_by_address(uint32_t target_vram) = 0;
  virtual void emit_call_by_register(int reg) = 0;
  virtual void emit_reference_symbol_call(const RecompilerContext& context, uint16_t section_index, size_t symbol_index,
                                          uint32_t target_section_offset) = 0;
  virtual void emit_local_function_call(const RecompilerContext& context, size_t function_index) = 0;
  virtual void emit_named_function_call(const std::string& name) = 0;
  virtual void emit_goto(const std::string& label) = 0;
  virtual void emit_label(const std::string& label) = 0;
  virtual void emit_jump_table_addend(const JumpTable& table, int reg) = 0;
  virtual void emit_branch_open(const BranchCondition& condition, const InstructionFields& fields) = 0;
  virtual void emit_branch_close() = 0;
  virtual void emit_switch_open(const RecompilerContext& context, const JumpTable& table, int reg) = 0;
  virtual void emit_switch_case(int case_index, const std::string& target_label) = 0;
  virtual void emit_switch_default_error(uint32_t instr_vram, uint32_t jtbl_vram) = 0;
  virtual void emit_switch_close() = 0;
  virtual void emit_return(const RecompilerContext& context, size_t function_index) = 0;
  virtual void emit_check_fr(int fpr) = 0;
  virtual void emit_nan_check(int fpr, bool is_double) = 0;
  virtual void emit_cop0_status_read(int reg) = 0;
  virtual void emit_cop0_status_write(int reg) = 0;
  virtual void emit_get_cop1_cs(int reg) = 0;
  virtual void emit_set_cop1_cs(int reg) = 0;
  virtual void emit_mult_div(InstrId id, int reg1, int reg2) = 0;
  virtual void emit_syscall(uint32_t instr_vram) = 0;
  virtual void emit_do_break(uint32_t instr_vram) = 0;
  virtual void emit_pause_self() = 0;
  virtual void emit_trigger_event(uint32_t event_index) = 0;
  virtual void emit_comment(const std::string& comment) = 0;

protected:
  // Generators are created and destroyed by their concrete type.
  ~Generator() = default;
};

} // namespace V64Orevad

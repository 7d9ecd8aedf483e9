// The live generator's bookkeeping and machine model, shared by its source files.
#pragma once

#include "V64Orevad/live/live_generator.h"

#include <asmjit/x86.h>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace V64Orevad
{

namespace live
{

namespace x86 = asmjit::x86;

// Saved registers: rdram + 0x80000000, ctx, the float condition flag, hi, lo.
inline const x86::Gp S0 = x86::rbx;
inline const x86::Gp S1 = x86::r12;
inline const x86::Gp S2 = x86::r13;
inline const x86::Gp S3 = x86::r14;
inline const x86::Gp S4 = x86::r15;
// Scratch registers; R1 is rcx so that it serves as a shift count.
inline const x86::Gp R0 = x86::rax;
inline const x86::Gp R1 = x86::rcx;
inline const x86::Gp R2 = x86::rdx;
inline const x86::Gp R3 = x86::r8;
inline const x86::Gp R4 = x86::r9;
// Call targets and the odd float array pointer.
inline const x86::Gp CallTarget = x86::r10;
inline const x86::Gp OddPointer = x86::r11;

#ifdef _WIN32
inline const x86::Gp Arg0 = x86::rcx;
inline const x86::Gp Arg1 = x86::rdx;
inline const x86::Gp Arg2 = x86::r8;
#else
inline const x86::Gp Arg0 = x86::rdi;
inline const x86::Gp Arg1 = x86::rsi;
inline const x86::Gp Arg2 = x86::rdx;
#endif

constexpr int32_t FloatRegistersOffset = 256;
constexpr int32_t OddFloatPointerOffset = 528;

} // namespace live

struct SwitchErrorExit
{
  std::string function_name;
  uint32_t jr_vram = 0;
  uint32_t table_vram = 0;
  asmjit::Label label;
};

struct PendingTable
{
  std::vector<std::string> case_labels;
  std::unique_ptr<const void*[]> table;
};

struct ResolvedTable
{
  std::vector<asmjit::Label> labels;
  std::unique_ptr<const void*[]> table;
};

struct RewritableCall
{
  size_t key = 0; // import index, or index into reference_calls
  size_t patch_offset = 0;
};

struct LiveGeneratorState
{
  LiveGeneratorInputs inputs;
  asmjit::CodeHolder code;
  asmjit::x86::Assembler assembler;
  bool errored = false;

  std::string function_name;
  std::unordered_map<std::string, asmjit::Label> labels;
  std::vector<asmjit::Label> function_labels;
  std::vector<bool> function_heads;
  std::vector<size_t> local_calls;
  std::vector<PendingTable> switch_tables;
  std::vector<ResolvedTable> resolved_switch_tables;
  std::vector<std::pair<uint16_t, uint32_t>> reference_symbols;
  std::vector<size_t> reference_call_offsets;
  std::vector<RewritableCall> import_calls;
  std::vector<SwitchErrorExit> switch_error_exits;
  std::optional<asmjit::Label> pending_branch;

  explicit LiveGeneratorState(const LiveGeneratorInputs& generator_inputs);

  // Machine-model helpers (live_values.cpp).
  asmjit::x86::Mem gpr_slot(int reg) const;
  asmjit::x86::Mem float_slot(int reg) const;
  // The 32-bit word of a float register; an odd one is reached through the pointer loaded into OddPointer.
  asmjit::x86::Mem float_word(int reg);
  void load_value(const asmjit::x86::Gp& dst, OperandKind kind, const InstructionFields& fields);
  void load_word(const asmjit::x86::Gp& dst, OperandKind kind, const InstructionFields& fields);
  void store_value(OperandKind kind, const asmjit::x86::Gp& src, const InstructionFields& fields);
  std::optional<asmjit::x86::Mem> float_operand(OperandKind kind, const InstructionFields& fields);
  void load_section_address(const asmjit::x86::Gp& dst, bool reference, uint16_t section, uint32_t offset);
  void load_rdram(const asmjit::x86::Gp& dst);
  void call_host(const void* function);
  void emit_epilogue();
};

} // namespace V64Orevad

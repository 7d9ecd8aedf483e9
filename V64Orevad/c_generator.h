// Generator that writes the C text of a translated function.
#pragma once

#include "V64Orevad/generator.h"

#include <ostream>
#include <string>
#include <utility>

namespace V64Orevad
{

// Prefix and infix C spellings of each binary kind.
using OperationSpelling = std::pair<std::string, std::string>;
// The array has one slot per BinaryKind before Count, so callers index it with a BinaryKind cast
// to size_t, and a kind added to the enum grows the array with it.
const std::array<OperationSpelling, static_cast<size_t>(BinaryKind::Count)>& operation_spellings();

// Implements every pure virtual of Generator and is final, so nothing can override how the C text
// is written.
class CGenerator final : public Generator
{
public:
  // Only a reference to the stream is kept, so the stream must outlive the generator, and every
  // piece of output goes to that one stream.
  explicit CGenerator(std::ostream& output) : m_output(output) {}

  void emit_binary_operation(const BinaryOperation& op, const InstructionFields& fields) override;
  void emit_unary_operation(const UnaryOperation& op, const InstructionFields& fields) override;
  void emit_store_operation(const StoreOperation& op, const InstructionFields& fields) override;
  void emit_function_head(const std::string& name, size_t function_index) override;
  void emit_function_tail() override;
  void emit_call_by_address(uint32_t target_vram) override;
  void emit_call_by_register(int reg) override;
  void emit_reference_symbol_call(const RecompilerContext& context, uint16_t section_index, size_t symbol_index,
                                  uint32_t target_section_offset) override;
  void emit_local_function_call(const RecompilerContext& context, size_t function_index) override;
  void emit_named_function_call(const std::string& name) override;
  void emit_goto(const std::string& label) override;
  void emit_label(const std::string& label) override;
  void emit_jump_table_addend(const JumpTable& table, int reg) override;
  void emit_branch_open(const BranchCondition& condition, const InstructionFields& fields) override;
  void emit_branch_close() override;
  void emit_switch_open(const RecompilerContext& context, const JumpTable& table, int reg) override;
  void emit_switch_case(int case_index, const std::string& target_label) override;
  void emit_switch_default_error(uint32_t instr_vram, uint32_t jtbl_vram) override;
  void emit_switch_close() override;
  void emit_return(const RecompilerContext& context, size_t function_index) override;
  void emit_check_fr(int fpr) override;
  void emit_nan_check(int fpr, bool is_double) override;
  void emit_cop0_status_read(int reg) override;
  void emit_cop0_status_write(int reg) override;
  void emit_get_cop1_cs(int reg) override;
  void emit_set_cop1_cs(int reg) override;
  void emit_mult_div(InstrId id, int reg1, int reg2) override;
  void emit_syscall(uint32_t instr_vram) override;
  void emit_do_break(uint32_t instr_vram) override;
  void emit_pause_self() override;
  void emit_trigger_event(uint32_t event_index) override;
  void emit_comment(const std::string& comment) override;

private:
  void write(std::string_view text);

  // Being a reference, this member makes CGenerator non-copy-assignable and ties its lifetime to
  // the caller's stream.
  std::ostream& m_output;
};

} // namespace V64Orevad

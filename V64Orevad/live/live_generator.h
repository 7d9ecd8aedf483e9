// The live generator: MIPS functions of one recompiler context turned into x86-64 machine code at run time,
// with the output that owns the code, the calls that are linked after generation, and jump stubs.
#pragma once

#include "V64Orevad/generator.h"
#include "libxrt/include/xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace V64Orevad
{

struct LiveGeneratorInputs
{
  uint32_t base_event_index = 0;
  void (*cop0_status_write)(xrt_context* ctx, gpr value) = nullptr;
  gpr (*cop0_status_read)(xrt_context* ctx) = nullptr;
  void (*switch_error)(const char* function, uint32_t vram, uint32_t table_vram) = nullptr;
  void (*do_break)(uint32_t vram) = nullptr;
  xrt_func* (*get_function)(int32_t vram) = nullptr;
  // Left empty by the mod loader: code that reaches a syscall is refused.
  void (*syscall_handler)(uint8_t* rdram, xrt_context* ctx, uint32_t vram) = nullptr;
  void (*pause_self)(uint8_t* rdram) = nullptr;
  void (*trigger_event)(uint8_t* rdram, xrt_context* ctx, uint32_t event_index) = nullptr;
  // Read by the generated code at run time, so they may be filled after generation.
  const int32_t* reference_section_addresses = nullptr;
  const int32_t* local_section_addresses = nullptr;
  void (*run_hook)(uint8_t* rdram, xrt_context* ctx, size_t slot) = nullptr;
  std::unordered_map<size_t, size_t> entry_func_hooks;
  std::unordered_map<size_t, size_t> return_func_hooks;
  // Jump tables only: entry i is the index into local_section_addresses of section i; empty means i itself.
  std::vector<uint16_t> local_section_index_map;
};

// Executable pages holding generated code; released with the object.
class ExecutableCode
{
public:
  ExecutableCode() = default;
  ExecutableCode(void* base, size_t reserved) : m_base(base), m_reserved(reserved) {}
  ExecutableCode(ExecutableCode&& other) noexcept;
  ExecutableCode& operator=(ExecutableCode&& other) noexcept;
  ExecutableCode(const ExecutableCode&) = delete;
  ExecutableCode& operator=(const ExecutableCode&) = delete;
  ~ExecutableCode();
  uint8_t* base() const { return static_cast<uint8_t*>(m_base); }
  // Writes an 8-byte address into the code (pages flipped writable and back).
  void patch_address(uint8_t* where, const void* value);

private:
  void* m_base = nullptr;
  size_t m_reserved = 0;
};

struct ReferenceSymbolJump
{
  uint16_t section_index = 0;
  uint32_t target_section_offset = 0;
  uint8_t* patch_address = nullptr;
};

class LiveGeneratorOutput
{
public:
  LiveGeneratorOutput() = default;
  LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept = default;
  LiveGeneratorOutput& operator=(LiveGeneratorOutput&&) noexcept = default;
  LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
  LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;

  size_t num_reference_jumps() const { return reference_symbol_jumps.size(); }
  std::pair<uint16_t, uint32_t> reference_jump_symbol(size_t i) const;
  void set_reference_jump_target(size_t i, const void* target);
  void bind_import_jumps(size_t import_index, const void* target);

  bool good = false;
  std::vector<std::unique_ptr<char[]>> string_literals;
  std::vector<std::unique_ptr<const void*[]>> jump_tables;
  ExecutableCode code;
  size_t code_size = 0;
  std::vector<xrt_func*> functions;
  std::vector<ReferenceSymbolJump> reference_symbol_jumps;
  std::multimap<size_t, uint8_t*> import_jumps_by_index;
};

struct LiveGeneratorState;

class LiveGenerator final : public Generator
{
public:
  LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs);
  LiveGenerator(const LiveGenerator&) = delete;
  LiveGenerator& operator=(const LiveGenerator&) = delete;
  ~LiveGenerator();

  LiveGeneratorOutput finish();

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
  std::unique_ptr<LiveGeneratorState> m_state;
};

// Translates one function of the context with the generator; the stream receives the driver's own text.
bool translate_function_live(LiveGenerator& generator, const RecompilerContext& context, size_t function_index,
                             std::ostream& output, std::span<std::vector<uint32_t>> static_functions,
                             bool relocs_by_symbol);

// A function with the translated-function signature that tail-calls target(rdram, ctx, value).
struct JumpStub
{
  void* code = nullptr;
  xrt_func* entry = nullptr;
};
JumpStub create_jump_stub(const void* target, uint64_t value);
void free_jump_stub(JumpStub& stub);

// The calling thread's rounding mode in MIPS terms (0 nearest, 1 toward zero, 2 up, 3 down).
void set_host_rounding_mode(uint32_t mode);
uint32_t get_host_rounding_mode();

} // namespace V64Orevad

// The live generator's function entry and exit, labels, conditional blocks, jump tables, calls and runtime calls.
#include "V64Orevad/live/live_generator_private.h"
#include "V64Orevad/recompiler_context.h"
#include "V64Orevad/translate.h"

#include <cstdio>

namespace V64Orevad
{

using namespace live;
using asmjit::imm;

// The CodeHolder must be initialized for the host before the assembler is attached to it. Every
// emit method then writes through this assembler into code.
LiveGeneratorState::LiveGeneratorState(const LiveGeneratorInputs& generator_inputs) : inputs(generator_inputs)
{
  code.init(asmjit::Environment::host());
  code.attach(&assembler);
}

LiveGenerator::LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs)
    : m_state(std::make_unique<LiveGeneratorState>(inputs))
{
  // One label per function is created up front, so a call can target a function whose head comes
  // later. function_heads marks which of these labels a head has bound.
  m_state->function_labels.resize(function_count);
  for (asmjit::Label& label : m_state->function_labels)
    label = m_state->assembler.newLabel();
  m_state->function_heads.assign(function_count, false);
}

LiveGenerator::~LiveGenerator() = default;

void LiveGeneratorState::load_rdram(const x86::Gp& dst)
{
  // S0 holds rdram + 0x80000000, so a displacement of -0x80000000 gives rdram back. That value
  // fits a signed 32-bit displacement, while +0x80000000 does not.
  assembler.lea(dst, x86::ptr(S0, -0x7FFFFFFF - 1));
}

void LiveGeneratorState::call_host(const void* function)
{
  // An absolute address in r10 with an indirect call reaches any host function. A direct rel32
  // call only reaches within ±2 GiB of the code.
  assembler.mov(CallTarget, imm(reinterpret_cast<uint64_t>(function)));
  assembler.call(CallTarget);
}

void LiveGeneratorState::emit_epilogue()
{
#ifdef _WIN32
  // Undoes the head in reverse: first the 32-byte shadow space, then the pushes in the opposite
  // order.
  assembler.add(x86::rsp, 32);
#endif
  assembler.pop(S4);
  assembler.pop(S3);
  assembler.pop(S2);
  assembler.pop(S1);
  assembler.pop(S0);
#ifdef _WIN32
  assembler.pop(x86::rsi);
  assembler.pop(x86::rdi);
#endif
  assembler.ret();
}

void LiveGenerator::emit_function_head(const std::string& name, size_t function_index)
{
  LiveGeneratorState& s = *m_state;
  s.function_name = name;
  // An index with no label sets errored and emits nothing for the head.
  if (function_index >= s.function_labels.size())
  {
    s.errored = true;
    return;
  }
  s.assembler.bind(s.function_labels[function_index]);
  s.function_heads[function_index] = true;
  // Five saved registers keep the stack 16-byte aligned at calls.
#ifdef _WIN32
  s.assembler.push(x86::rdi);
  s.assembler.push(x86::rsi);
#endif
  // rbx and r12–r15 are callee-saved in both host ABIs, so S0–S4 keep their values across every
  // host call emitted below.
  s.assembler.push(S0);
  s.assembler.push(S1);
  s.assembler.push(S2);
  s.assembler.push(S3);
  s.assembler.push(S4);
#ifdef _WIN32
  // On Windows, rdi and rsi are callee-saved too. Seven pushes on the misaligned entry stack, plus
  // the 32-byte shadow space that the ABI gives callees, leave the stack aligned.
  s.assembler.sub(x86::rsp, 32);
#endif
  // On Windows Arg0 is rcx (R1) and Arg1 is rdx (R2), so both arguments are copied into saved
  // registers before any scratch register is used.
  s.assembler.mov(S1, Arg1);
  s.assembler.mov(S0, Arg0);
  // 0x80000000 goes through R0 because a mov to a 32-bit register zero-extends it. An add with an
  // immediate would sign-extend it to -0x80000000.
  s.assembler.mov(R0.r32(), imm(0x80000000u));
  s.assembler.add(S0, R0);
  // hi, lo and the condition flag start at 0, as in the generated C.
  s.assembler.xor_(S2.r32(), S2.r32());
  s.assembler.xor_(S3.r32(), S3.r32());
  s.assembler.xor_(S4.r32(), S4.r32());
  // An entry hook calls run_hook(rdram, ctx, slot) with the slot from entry_func_hooks, after the
  // saved registers are set up.
  if (const auto hook = s.inputs.entry_func_hooks.find(function_index); hook != s.inputs.entry_func_hooks.end())
  {
    s.load_rdram(Arg0);
    s.assembler.mov(Arg1, S1);
    s.assembler.mov(Arg2, imm(static_cast<uint64_t>(hook->second)));
    s.call_host(reinterpret_cast<const void*>(s.inputs.run_hook));
  }
}

void LiveGenerator::emit_function_tail()
{
  LiveGeneratorState& s = *m_state;
  // A goto whose label was never placed.
  for (const auto& [name, label] : s.labels)
    if (!s.code.isLabelBound(label))
      s.errored = true;
  // Case labels are looked up by name now, while this function's label map still exists. The map
  // is cleared below, so the next function can use names like L_80001234 again.
  for (PendingTable& pending : s.switch_tables)
  {
    ResolvedTable resolved;
    for (const std::string& name : pending.case_labels)
    {
      const auto it = s.labels.find(name);
      // A missing or unbound case label sets errored and stops collecting labels for this table.
      if (it == s.labels.end() || !s.code.isLabelBound(it->second))
      {
        s.errored = true;
        break;
      }
      resolved.labels.push_back(it->second);
    }
    // The host table moves along with its labels. Its heap address, already built into the indexed
    // jump at switch open, stays the same.
    resolved.table = std::move(pending.table);
    s.resolved_switch_tables.push_back(std::move(resolved));
  }
  s.switch_tables.clear();
  s.labels.clear();
}

void LiveGenerator::emit_label(const std::string& label)
{
  LiveGeneratorState& s = *m_state;
  const auto it = s.labels.find(label);
  // The first sight of a name creates a label and binds it here.
  if (it == s.labels.end())
  {
    const asmjit::Label placed = s.assembler.newLabel();
    s.assembler.bind(placed);
    s.labels.emplace(label, placed);
  }
  else if (!s.code.isLabelBound(it->second))
    s.assembler.bind(it->second); // gotos that came first
  // A name placed twice keeps its first position.
}

void LiveGenerator::emit_goto(const std::string& label)
{
  LiveGeneratorState& s = *m_state;
  auto it = s.labels.find(label);
  // A forward goto creates the label unbound. emit_label binds it later, and emit_function_tail
  // sets errored if it never is.
  if (it == s.labels.end())
    it = s.labels.emplace(label, s.assembler.newLabel()).first;
  s.assembler.jmp(it->second);
}

void LiveGenerator::emit_branch_open(const BranchCondition& condition, const InstructionFields& fields)
{
  LiveGeneratorState& s = *m_state;
  const auto is_word_view = [](OperandKind kind)
  { return kind == OperandKind::FdU32L || kind == OperandKind::FsU32L || kind == OperandKind::FtU32L; };
  const UnaryKind first = condition.operands.modifiers[0];
  // Refused, setting errored: a second branch while one is open, and a first-operand modifier
  // other than None or ToSigned. Also refused are any second-operand modifier, 32-bit float word
  // operands, comparisons outside Equal..GreaterEq and relocated fields.
  const bool supported = !s.pending_branch && (first == UnaryKind::None || first == UnaryKind::ToSigned) &&
                         condition.operands.modifiers[1] == UnaryKind::None &&
                         !is_word_view(condition.operands.operands[0]) &&
                         !is_word_view(condition.operands.operands[1]) && condition.comparison >= BinaryKind::Equal &&
                         condition.comparison <= BinaryKind::GreaterEq && fields.reloc_type == 0;
  if (!supported)
  {
    s.errored = true;
    return;
  }
  // Both operands are compared as full 64-bit values. A Zero second operand uses test, which sets
  // the flags as a compare with 0 would.
  s.load_value(R0, condition.operands.operands[0], fields);
  if (condition.operands.operands[1] == OperandKind::Zero)
    s.assembler.test(R0, R0);
  else
  {
    s.load_value(R1, condition.operands.operands[1], fields);
    s.assembler.cmp(R0, R1);
  }
  // ToSigned picks signed jumps and anything else unsigned ones. Example: Less with R0 = -1 and R1
  // = 1 runs the block under jge, but skips it under jae because 0xFFFFFFFFFFFFFFFF is above 1.
  const bool is_signed = first == UnaryKind::ToSigned;
  const asmjit::Label skip = s.assembler.newLabel();
  // Jump past the block when the condition does not hold.
  switch (condition.comparison)
  {
  case BinaryKind::Equal:
    s.assembler.jne(skip);
    break;
  case BinaryKind::NotEqual:
    s.assembler.je(skip);
    break;
  case BinaryKind::Less:
    is_signed ? s.assembler.jge(skip) : s.assembler.jae(skip);
    break;
  case BinaryKind::LessEq:
    is_signed ? s.assembler.jg(skip) : s.assembler.ja(skip);
    break;
  case BinaryKind::Greater:
    is_signed ? s.assembler.jle(skip) : s.assembler.jbe(skip);
    break;
  default:
    // The default emits the inverse of greater-or-equal.
    is_signed ? s.assembler.jl(skip) : s.assembler.jb(skip);
    break;
  }
  // Only one block may be open at a time; emit_branch_close binds this label at the block's end.
  s.pending_branch = skip;
}

void LiveGenerator::emit_branch_close()
{
  LiveGeneratorState& s = *m_state;
  // A close without a matching open sets errored.
  if (!s.pending_branch)
  {
    s.errored = true;
    return;
  }
  s.assembler.bind(*s.pending_branch);
  s.pending_branch.reset();
}

void LiveGenerator::emit_switch_open(const RecompilerContext& context, const JumpTable& table, int reg)
{
  LiveGeneratorState& s = *m_state;
  PendingTable pending;
  for (const uint32_t entry : table.entries)
  {
    char label[16];
    // Entry 0x80001234 gets the name L_80001234. The 16-byte buffer holds those 10 characters plus
    // the terminator.
    std::snprintf(label, sizeof label, "L_%08X", entry);
    pending.case_labels.emplace_back(label);
  }
  // One host code pointer per entry. The raw pointer is taken before the move into switch_tables,
  // and moving the unique_ptr keeps the same heap block.
  pending.table = std::make_unique<const void*[]>(table.entries.size());
  const void* host_table = pending.table.get();
  s.switch_tables.push_back(std::move(pending));

  // The register holds the address of the selected table entry.
  s.load_value(R0, OperandKind::Rs, InstructionFields{.rs = reg});
  // R0 becomes the byte offset of the selected entry from the table start. In a relocatable
  // section, the base is the section's run-time address plus the table's offset within that
  // section. The section index is remapped when local_section_index_map is non-empty.
  if (table.section_index < context.sections.size() && context.sections[table.section_index].relocatable)
  {
    uint16_t section = table.section_index;
    if (!s.inputs.local_section_index_map.empty())
    {
      // A section beyond the map sets errored and abandons the switch.
      if (section >= s.inputs.local_section_index_map.size())
      {
        s.errored = true;
        return;
      }
      section = s.inputs.local_section_index_map[section];
    }
    s.load_section_address(R1, false, section, table.vram - context.sections[table.section_index].vram);
    s.assembler.sub(R0, R1);
  }
  else
  {
    // Registers hold sign-extended addresses.
    s.assembler.mov(R1, imm(static_cast<int64_t>(static_cast<int32_t>(table.vram))));
    // Example: table vram 0x80012340 gives the base 0xFFFFFFFF80012340, the form in which the
    // register holds it.
    s.assembler.sub(R0, R1);
  }
  const asmjit::Label error_exit = s.assembler.newLabel();
  // One unsigned compare bounds both ends. With 3 entries the limit is 12, so offsets 0, 4 and 8
  // pass. Offset 12, or a register below the table that wraps to a huge value, goes to error_exit.
  s.assembler.mov(R1, imm(static_cast<uint64_t>(table.entries.size()) * 4));
  s.assembler.cmp(R0, R1);
  s.assembler.jae(error_exit);
  // The exit label is not bound here. It is kept in switch_error_exits with the function name and
  // both vrams.
  s.switch_error_exits.push_back({s.function_name, table.jr_vram, table.vram, error_exit});
  // The last ptr argument is a shift of 1, so the index is doubled: MIPS offset 8 (entry 2) reads
  // host bytes 16–23, which hold entry 2's pointer.
  s.assembler.mov(R1, imm(reinterpret_cast<uint64_t>(host_table)));
  s.assembler.jmp(x86::ptr(R1, R0, 1)); // four bytes of MIPS table are eight of host table
}

// No per-case code is needed, because the indexed jump emitted at switch open reaches each case
// through the host table.
void LiveGenerator::emit_switch_case(int, const std::string&) {}

void LiveGenerator::emit_switch_default_error(uint32_t, uint32_t) {}

void LiveGenerator::emit_switch_close() {}

void LiveGenerator::emit_jump_table_addend(const JumpTable&, int) {}

void LiveGenerator::emit_call_by_address(uint32_t target_vram)
{
  LiveGeneratorState& s = *m_state;
  // get_function(vram) returns the xrt_func* in rax. It is moved to r10 because Arg0 and Arg1 are
  // then reloaded with rdram and ctx for the callee.
  s.assembler.mov(Arg0.r32(), imm(target_vram));
  s.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
  s.assembler.mov(CallTarget, x86::rax);
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  s.assembler.call(CallTarget);
}

void LiveGenerator::emit_call_by_register(int reg)
{
  LiveGeneratorState& s = *m_state;
  if (reg == 0)
    s.assembler.xor_(Arg0.r32(), Arg0.r32());
  else
    s.assembler.mov(Arg0.r32(), x86::dword_ptr(S1, reg * 8));
  s.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
  s.assembler.mov(CallTarget, x86::rax);
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  s.assembler.call(CallTarget);
}

void LiveGenerator::emit_reference_symbol_call(const RecompilerContext&, uint16_t section_index, size_t symbol_index,
                                               uint32_t target_section_offset)
{
  LiveGeneratorState& s = *m_state;
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  // mov r10, imm64 with the address patched after generation; call r10.
  const bool is_import = section_index == SectionImport;
  // All ones marks an import, and all ones but bit 0 marks a reference symbol, until the immediate
  // is patched.
  const uint64_t placeholder = is_import ? ~uint64_t{0} : ~uint64_t{1};
  // The immediate is written little-endian by hand so it sits at a known place. patch_offset is
  // the current offset plus the two opcode bytes.
  uint8_t bytes[10] = {0x49, 0xBA};
  for (int i = 0; i < 8; i++)
    bytes[2 + i] = static_cast<uint8_t>(placeholder >> (8 * i));
  const size_t patch_offset = s.assembler.offset() + 2;
  s.assembler.embed(bytes, sizeof bytes);
  s.assembler.call(CallTarget);
  // Imports are keyed by symbol_index. A reference symbol's section and offset go into
  // reference_symbols, and the same index in reference_call_offsets holds its patch location.
  if (is_import)
    s.import_calls.push_back({symbol_index, patch_offset});
  else
  {
    s.reference_symbols.emplace_back(section_index, target_section_offset);
    s.reference_call_offsets.push_back(patch_offset);
  }
}

void LiveGenerator::emit_local_function_call(const RecompilerContext&, size_t function_index)
{
  LiveGeneratorState& s = *m_state;
  if (function_index >= s.function_labels.size())
  {
    s.errored = true;
    return;
  }
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  // Calls within this generator go straight to the callee's label, whether bound yet or not;
  // local_calls records each callee index.
  s.assembler.call(s.function_labels[function_index]);
  s.local_calls.push_back(function_index);
}

void LiveGenerator::emit_named_function_call(const std::string&)
{
  // Calls by name are not supported by this generator and always set errored.
  m_state->errored = true;
}

void LiveGenerator::emit_return(const RecompilerContext&, size_t function_index)
{
  LiveGeneratorState& s = *m_state;
  // A return hook runs with rdram, ctx and its slot before the epilogue, while S0 and S1 still
  // hold their values.
  if (const auto hook = s.inputs.return_func_hooks.find(function_index); hook != s.inputs.return_func_hooks.end())
  {
    s.load_rdram(Arg0);
    s.assembler.mov(Arg1, S1);
    s.assembler.mov(Arg2, imm(static_cast<uint64_t>(hook->second)));
    s.call_host(reinterpret_cast<const void*>(s.inputs.run_hook));
  }
  s.emit_epilogue();
}

void LiveGenerator::emit_syscall(uint32_t instr_vram)
{
  LiveGeneratorState& s = *m_state;
  if (!s.inputs.syscall_handler)
  {
    s.errored = true;
    return;
  }
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  s.assembler.mov(Arg2.r32(), imm(instr_vram));
  s.call_host(reinterpret_cast<const void*>(s.inputs.syscall_handler));
}

void LiveGenerator::emit_do_break(uint32_t instr_vram)
{
  LiveGeneratorState& s = *m_state;
  // Only the instruction's vram is passed, with no rdram or context.
  s.assembler.mov(Arg0.r32(), imm(instr_vram));
  s.call_host(reinterpret_cast<const void*>(s.inputs.do_break));
}

void LiveGenerator::emit_pause_self()
{
  LiveGeneratorState& s = *m_state;
  s.load_rdram(Arg0);
  s.call_host(reinterpret_cast<const void*>(s.inputs.pause_self));
}

void LiveGenerator::emit_trigger_event(uint32_t event_index)
{
  LiveGeneratorState& s = *m_state;
  s.load_rdram(Arg0);
  s.assembler.mov(Arg1, S1);
  // Event indices are offset by base_event_index: event 2 with base 10 calls trigger_event with
  // 12.
  s.assembler.mov(Arg2.r32(), imm(event_index + s.inputs.base_event_index));
  s.call_host(reinterpret_cast<const void*>(s.inputs.trigger_event));
}

void LiveGenerator::emit_check_fr(int) {}

void LiveGenerator::emit_nan_check(int, bool) {}

void LiveGenerator::emit_comment(const std::string&) {}

bool translate_function_live(LiveGenerator& generator, const RecompilerContext& context, size_t function_index,
                             std::ostream& output, std::span<std::vector<uint32_t>> static_functions,
                             bool relocs_by_symbol)
{
  // The machine code goes into this generator's assembler, not into output.
  return translate_function_with_generator(generator, context, function_index, output, static_functions,
                                           relocs_by_symbol);
}

} // namespace V64Orevad

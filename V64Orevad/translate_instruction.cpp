/*
 * Turns one decoded MIPS instruction into generator calls. It writes the disassembly as a comment,
 * resolves the relocation at the instruction's address into InstructionFields, then dispatches by
 * id. Coprocessor moves, multiplies, syscall and break are handled inline. Jumps, branches and
 * calls go through translate_jump and make_call, and the rest go through the unary, binary and
 * store tables. Branches and calls first translate their delay slot by re-entering
 * translate_instruction with the next index. They report back through needs_link_label and
 * is_branch_likely, so the caller's walk can place the after_N and skip_N labels. find_jal_target
 * chooses the callee of a call from functions_by_vram.
 */
#include "V64Orevad/instruction_tables.h"
#include "V64Orevad/translate.h"

#include <cstdio>
#include <fmt/format.h>

namespace V64Orevad
{
namespace
{

constexpr const char* kIndent = "    ";

// Everything one instruction's translation needs; delay slots reuse it with another index.
struct InstrState
{
  // Everything the helpers below need, built fresh for each instruction; a delay slot gets its own
  // copy through a nested call.
  Generator& generator;
  const RecompilerContext& context;
  const Function& function;
  size_t function_index;
  const std::vector<JumpTable>& jump_tables;
  const std::unordered_set<uint32_t>& jump_table_loads;
  size_t instr_index;
  std::span<const Instruction> instructions;
  std::ostream& output;
  bool indent;
  // The after_N index the caller will emit after the delay slot; a call's goto after_N must use
  // the same number.
  int link_label_index;
  // Index of the first relocation whose address is not below this instruction, as positioned by
  // the caller.
  size_t reloc_index;
  // These two reference translate_instruction's output parameters, so make_call and translate_jump
  // report to the caller directly.
  bool& needs_link_label;
  bool& is_branch_likely;
  bool relocs_by_symbol;
  std::span<std::vector<uint32_t>> static_functions;

  // Resolved relocation of the instruction.
  bool has_reloc = false;
  uint8_t reloc_type = 0;
  uint16_t reloc_section = 0;
  uint32_t reloc_offset = 0;
  // Set only for reference-symbol relocations of type 4, 5 or 6 that survive the checks in
  // resolve_relocation.
  std::optional<uint32_t> reloc_symbol;
  // Register numbers, immediate and relocation data handed to the table-driven emitters.
  InstructionFields fields;

  void write(std::string_view text) const { output.write(text.data(), static_cast<std::streamsize>(text.size())); }
  // Exclusive end address, computed the same way as in the function walk.
  uint32_t function_end() const { return function.vram + static_cast<uint32_t>(function.words.size() * 4); }
  bool inside(uint32_t address) const { return address >= function.vram && address < function_end(); }
};

// Must match the label format emitted by the function walk, or the gotos and switch cases would
// name labels that do not exist.
std::string label_name(uint32_t address)
{
  return fmt::format("L_{:08X}", address);
}

void resolve_relocation(InstrState& s, uint32_t address)
{
  const Section& section = s.context.sections[s.function.section_index];
  s.fields.reloc_type = 0;
  s.fields.reloc_section_index = 0;
  s.fields.reloc_target_offset = 0;
  s.fields.reloc_is_reference = false;
  // Only a relocation at exactly this address applies; with none, the fields stay zero and
  // has_reloc stays false.
  if (section.relocs.empty() || s.reloc_index >= section.relocs.size() ||
      section.relocs[s.reloc_index].address != address)
    return;
  const Reloc& reloc = section.relocs[s.reloc_index];
  s.has_reloc = true;
  uint8_t type = 0;
  uint32_t offset = 0;
  uint16_t target = reloc.target_section;
  std::optional<uint32_t> symbol;
  bool remap = true;
  if (!reloc.reference_symbol)
  {
    // A plain relocation keeps its type and offset only when it targets a real, relocatable
    // section; otherwise both stay 0 and the section index is not remapped.
    if (target == SectionAbsolute || target >= s.context.sections.size() || !s.context.sections[target].relocatable)
      remap = false;
    else
    {
      type = reloc.type;
      offset = reloc.target_section_offset;
    }
  }
  else
  {
    type = reloc.type;
    offset = reloc.target_section_offset;
    // Only these three types carry a symbol index.
    if (type == 4 || type == 5 || type == 6)
      symbol = reloc.symbol_index;
    // For a symbol in a non-relocatable reference section, types 5 and 6 are dropped to type 0
    // with no symbol, while type 4 keeps its symbol; events, imports and the context flag bypass
    // this check.
    if (symbol && target != SectionEvent && target != SectionImport &&
        !s.context.treat_reference_sections_as_relocatable)
    {
      const bool relocatable = target != SectionAbsolute && target < s.context.reference_sections.size() &&
                               s.context.reference_sections[target].relocatable;
      if (!relocatable && (type == 5 || type == 6))
      {
        type = 0;
        symbol.reset();
      }
    }
  }
  if (remap)
  {
    // Remapping applies to reference relocations and to plain relocations that kept their type.
    if (auto it = s.context.section_index_remap.find(target); it != s.context.section_index_remap.end())
      target = it->second;
  }
  s.reloc_type = type;
  s.reloc_section = target;
  s.reloc_offset = offset;
  s.reloc_symbol = symbol;
  s.fields.reloc_type = type;
  s.fields.reloc_section_index = target;
  s.fields.reloc_target_offset = offset;
  // A relocation counts as a reference only when it has a symbol and the caller asked for
  // relocations by symbol.
  s.fields.reloc_is_reference = symbol.has_value() && s.relocs_by_symbol;
}

// Translates the instruction after the current one as a separate instruction. Its own call and
// likely flags are discarded and it emits no after_N label, so the branch's flags stay in charge.
// If the branch is the last instruction there is no slot, and this succeeds without output.
bool translate_delay_slot(const InstrState& s, bool indent)
{
  const size_t next = s.instr_index + 1;
  if (next >= s.instructions.size())
    return true;
  const Section& section = s.context.sections[s.function.section_index];
  const uint32_t address = s.instructions[s.instr_index].vram;
  size_t reloc_index = s.reloc_index;
  // Moves the reloc index forward by at most one if the current relocation lies before the slot.
  // Example: branch at 0x100, relocations at 0x100 and 0x104: the index moves to the 0x104 entry.
  if (reloc_index + 1 < section.relocs.size() && section.relocs[reloc_index].address < address + 4)
    reloc_index++;
  bool call = false;
  bool likely = false;
  return translate_instruction(s.generator, s.context, s.function, s.function_index, s.jump_tables, s.jump_table_loads,
                               next, s.instructions, s.output, indent, false, s.link_label_index, reloc_index, call,
                               likely, s.relocs_by_symbol, s.static_functions);
}

// Jumps over the delay-slot copy that the walk emits next, landing on the after_N label the walk
// places after that copy.
void emit_after_jump(const InstrState& s)
{
  if (s.needs_link_label)
  {
    s.write(kIndent);
    s.generator.emit_goto(fmt::format("after_{}", s.link_label_index));
  }
}

// Emits a call in execution order: the delay slot first, then the call. A non-tail call sets
// needs_link_label and ends with goto after_N. A tail call does neither, because its caller emits
// a return. indented adds one extra indent before the delay slot when the call sits inside a
// branch body.
bool make_call(InstrState& s, uint32_t target, bool tail, bool indented)
{
  // A relocation targeting the event section turns the call into an event trigger for the symbol,
  // or 0 without one.
  if (s.has_reloc && s.reloc_section == SectionEvent)
  {
    if (!tail)
      s.needs_link_label = true;
    if (indented)
      s.write(kIndent);
    if (!translate_delay_slot(s, false))
      return false;
    s.write(kIndent);
    s.generator.emit_trigger_event(s.reloc_symbol.value_or(0));
    emit_after_jump(s);
    return true;
  }

  enum class Callee
  {
    Local,
    Named,
    Address,
    Symbol
  } callee;
  size_t function_index = 0;
  std::string static_name;
  if (!s.reloc_symbol)
  {
    // A relocation section index of 65500 or above is not used for the lookup; the function's own
    // section is used instead.
    const uint16_t section = s.has_reloc && s.reloc_section < 65500 ? s.reloc_section : s.function.section_index;
    switch (find_jal_target(s.context, section, target, function_index))
    {
    case JalTargetResult::Found:
      callee = Callee::Local;
      break;
    case JalTargetResult::Static:
      callee = Callee::Named;
      // The name uses the calling function's section and the target, for example section 2 and
      // 0x80012340 give static_2_80012340. The target is appended again at each such call.
      static_name = fmt::format("static_{}_{:08X}", s.function.section_index, target);
      if (s.function.section_index < s.static_functions.size())
        s.static_functions[s.function.section_index].push_back(target);
      break;
    case JalTargetResult::Ambiguous:
      callee = Callee::Address;
      // The message is suppressed when calls_through_lookup is set, since every call then comes
      // back Ambiguous.
      if (!s.context.calls_through_lookup)
        fmt::print(stderr, "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                   target, s.function.name);
      break;
    default:
      fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
      return false;
    }
  }
  else
  {
    // Calls through a symbol accept only relocation type 4.
    if (s.reloc_type != 4)
    {
      fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n", s.reloc_type, s.function.name);
      return false;
    }
    // Unless this check is skipped, the symbol's recorded section_offset must equal the relocation
    // offset; an out-of-range symbol index is rejected the same way.
    if (!s.context.skip_r26_addend_check)
    {
      const uint32_t symbol = *s.reloc_symbol;
      bool known = false;
      uint32_t section_offset = 0;
      if (s.reloc_section == SectionImport)
      {
        known = symbol < s.context.imports.size();
        if (known)
          section_offset = s.context.imports[symbol].section_offset;
      }
      else
      {
        known = symbol < s.context.reference_symbols.size();
        if (known)
          section_offset = s.context.reference_symbols[symbol].section_offset;
      }
      if (!known || section_offset != s.reloc_offset)
      {
        fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", s.function.name);
        return false;
      }
    }
    callee = Callee::Symbol;
  }

  if (!tail)
    s.needs_link_label = true;
  if (indented)
    s.write(kIndent);
  if (!translate_delay_slot(s, false))
    return false;
  s.write(kIndent);
  // Each of the four callee kinds set above has a case here.
  switch (callee)
  {
  case Callee::Symbol:
    s.generator.emit_reference_symbol_call(s.context, s.reloc_section, *s.reloc_symbol, s.reloc_offset);
    break;
  case Callee::Address:
    s.generator.emit_call_by_address(target);
    break;
  case Callee::Named:
    s.generator.emit_named_function_call(static_name);
    break;
  case Callee::Local:
    s.generator.emit_local_function_call(s.context, function_index);
    break;
  }
  if (!tail)
    emit_after_jump(s);
  return true;
}

// True when at least one function is registered at the address.
bool starts_function(const RecompilerContext& context, uint32_t address)
{
  auto it = context.functions_by_vram.find(address);
  return it != context.functions_by_vram.end() && !it->second.empty();
}

// Sets handled to false for an instruction that is neither a jump nor a table branch, so the
// caller falls through to the operation tables.
bool translate_jump(InstrState& s, bool& handled)
{
  const Instruction& instr = s.instructions[s.instr_index];
  const uint32_t address = instr.vram;
  handled = true;
  switch (instr.id)
  {
  case InstrId::j:
  case InstrId::b:
  {
    const uint32_t target = instr.id == InstrId::j ? instr.jump_target() : instr.branch_target();
    // A jump to itself becomes a pause rather than a goto to its own label.
    if (target == address)
    {
      s.write(kIndent);
      s.generator.emit_pause_self();
      return true;
    }
    // A jump out of the function is accepted only as a tail call: a call without after_N, followed
    // by a return.
    if (!s.inside(target))
    {
      if (starts_function(s.context, target))
      {
        fmt::print("[Info] Tail call in {} to 0x{:08X}\n", s.function.name, target);
        if (!make_call(s, target, true, false))
          return false;
        s.write(kIndent);
        s.generator.emit_return(s.context, s.function_index);
        return true;
      }
      fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", s.function.name, address, target);
      return false;
    }
    if (!translate_delay_slot(s, false))
      return false;
    s.write(kIndent);
    s.generator.emit_goto(label_name(target));
    return true;
  }
  case InstrId::jal:
    return make_call(s, instr.jump_target(), false, false);
  case InstrId::jalr:
    // Only jalr that links into register 31 is translated.
    if (instr.rd() != 31)
    {
      fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", instr.rd());
      return false;
    }
    s.needs_link_label = true;
    if (!translate_delay_slot(s, false))
      return false;
    s.write(kIndent);
    s.generator.emit_call_by_register(instr.rs());
    emit_after_jump(s);
    return true;
  case InstrId::jr:
  {
    // jr through register 31 is a return, emitted after the delay slot.
    if (instr.rs() == 31)
    {
      if (!translate_delay_slot(s, false))
        return false;
      s.write(kIndent);
      s.generator.emit_return(s.context, s.function_index);
      return true;
    }
    // A jr at a jump table's recorded address becomes a switch in which case i jumps to the label
    // of entries[i], plus a default that reports the address and the table.
    for (const JumpTable& table : s.jump_tables)
    {
      if (table.jr_vram != address)
        continue;
      if (!translate_delay_slot(s, false))
        return false;
      s.write(kIndent);
      s.generator.emit_switch_open(s.context, table, instr.rs());
      for (size_t i = 0; i < table.entries.size(); i++)
      {
        s.write("        ");
        s.generator.emit_switch_case(static_cast<int>(i), label_name(table.entries[i]));
      }
      s.write("        ");
      s.generator.emit_switch_default_error(address, table.vram);
      s.write(kIndent);
      s.generator.emit_switch_close();
      return true;
    }
    // Any other jr is treated as a call through the register followed by a return.
    fmt::print("[Info] Indirect tail call in {}\n", s.function.name);
    if (!translate_delay_slot(s, false))
      return false;
    s.write(kIndent);
    s.generator.emit_call_by_register(instr.rs());
    s.write(kIndent);
    s.generator.emit_return(s.context, s.function_index);
    return true;
  }
  default:
    break;
  }

  // Conditional branches come from the branch table; an id without an entry goes back to the
  // caller unhandled.
  const auto& branch = branch_table()[static_cast<size_t>(instr.id)];
  if (!branch)
  {
    handled = false;
    return true;
  }
  const uint32_t target = instr.branch_target();
  s.write(kIndent);
  // Inside the condition: a linking branch becomes a normal call, an outside target a tail call
  // and return, and an inside target its delay slot (indented) and a goto.
  s.generator.emit_branch_open(branch->condition, s.fields);
  s.write(kIndent);
  if (branch->link)
  {
    if (!make_call(s, target, false, false))
      return false;
  }
  else if (!s.inside(target))
  {
    // A branch out of the function may only enter another function; anything else has no label to go to.
    if (!starts_function(s.context, target))
    {
      fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", s.function.name, address, target);
      return false;
    }
    fmt::print("Tail call in {} to 0x{:08X}\n", s.function.name, target);
    if (!make_call(s, target, true, true))
      return false;
    s.write(kIndent);
    s.generator.emit_return(s.context, s.function_index);
  }
  else
  {
    if (!translate_delay_slot(s, true))
      return false;
    s.write("        ");
    s.generator.emit_goto(label_name(target));
  }
  s.write(kIndent);
  s.generator.emit_branch_close();
  // The caller uses this to skip the delay-slot copy on the fall-through path of a likely branch.
  s.is_branch_likely = branch->likely;
  return true;
}

// Exactly one of unary and binary is used, with unary taken first when present. Mode checks cover
// the output and every input that names a floating-point register. NaN checks cover only the
// inputs, and only plain single or double kinds, not the U32L, U64 or Reserved kinds.
void emit_checks_and_operation(InstrState& s, const InstructionTable<UnaryEntry>::value_type& unary,
                               const InstructionTable<BinaryEntry>::value_type& binary)
{
  const auto fpr_of = [&](OperandKind kind) -> std::optional<int>
  {
    switch (kind)
    {
    case OperandKind::Fd:
    case OperandKind::FdDouble:
    case OperandKind::FdU32L:
    case OperandKind::FdReserved:
    case OperandKind::FdU64:
      return s.fields.fd;
    case OperandKind::Fs:
    case OperandKind::FsDouble:
    case OperandKind::FsU32L:
    case OperandKind::FsReserved:
    case OperandKind::FsU64:
      return s.fields.fs;
    case OperandKind::Ft:
    case OperandKind::FtDouble:
    case OperandKind::FtU32L:
    case OperandKind::FtReserved:
    case OperandKind::FtU64:
      return s.fields.ft;
    default:
      return std::nullopt;
    }
  };
  const auto nan_check = [&](OperandKind kind)
  {
    switch (kind)
    {
    case OperandKind::Fd:
    case OperandKind::Fs:
    case OperandKind::Ft:
      s.generator.emit_nan_check(*fpr_of(kind), false);
      break;
    case OperandKind::FdDouble:
    case OperandKind::FsDouble:
    case OperandKind::FtDouble:
      s.generator.emit_nan_check(*fpr_of(kind), true);
      break;
    default:
      break;
    }
  };
  s.write(kIndent);
  const bool check_fr = unary ? unary->check_fr : binary->check_fr;
  const bool check_nan = unary ? unary->check_nan : binary->check_nan;
  const OperandKind output = unary ? unary->operation.output : binary->operation.output;
  std::array<OperandKind, 2> inputs{};
  // A unary operation has one input; a binary one has two, taken from the operand pair.
  const size_t input_count = unary ? 1 : 2;
  if (unary)
    inputs[0] = unary->operation.input;
  else
    inputs = binary->operation.operands.operands;
  if (check_fr)
  {
    if (auto reg = fpr_of(output))
      s.generator.emit_check_fr(*reg);
    for (size_t i = 0; i < input_count; i++)
      if (auto reg = fpr_of(inputs[i]))
        s.generator.emit_check_fr(*reg);
  }
  if (check_nan)
  {
    for (size_t i = 0; i < input_count; i++)
      nan_check(inputs[i]);
    s.write("\n");
    s.write(kIndent);
  }
  if (unary)
    s.generator.emit_unary_operation(unary->operation, s.fields);
  else
    s.generator.emit_binary_operation(binary->operation, s.fields);
}

} // namespace

// Looks up functions starting at the target. Functions with no words are skipped unless the top
// byte of their vram is 0x8F. The first one in the caller's section wins at once, and ones in
// other relocatable sections are dropped. A target inside the caller's section range then gives
// Static, even when candidates from other sections exist. Otherwise one candidate gives Found,
// several give Ambiguous and none gives NotFound.
JalTargetResult find_jal_target(const RecompilerContext& context, uint16_t section_index, uint32_t target,
                                size_t& function_index)
{
  if (context.calls_through_lookup)
    return JalTargetResult::Ambiguous;
  // Kept per thread and cleared on every call.
  thread_local std::vector<size_t> t_candidates;
  t_candidates.clear();
  if (auto it = context.functions_by_vram.find(target); it != context.functions_by_vram.end())
  {
    for (size_t index : it->second)
    {
      const Function& f = context.functions[index];
      if (f.words.empty() && (f.vram >> 24) != 0x8F)
        continue;
      if (f.section_index == section_index)
      {
        function_index = index;
        return JalTargetResult::Found;
      }
      if (f.section_index < context.sections.size() && context.sections[f.section_index].relocatable)
        continue;
      t_candidates.push_back(index);
    }
  }
  if (section_index < context.sections.size())
  {
    const Section& section = context.sections[section_index];
    // Range test with an exclusive end; for example vram 0x80000000 and size 0x1000 accept
    // 0x80000FFC but not 0x80001000.
    if (target >= section.vram && target - section.vram < section.size)
      return JalTargetResult::Static;
  }
  if (t_candidates.empty())
    return JalTargetResult::NotFound;
  if (t_candidates.size() == 1)
  {
    function_index = t_candidates[0];
    return JalTargetResult::Found;
  }
  return JalTargetResult::Ambiguous;
}

bool translate_instruction(Generator& generator, const RecompilerContext& context, const Function& function,
                           size_t function_index, const std::vector<JumpTable>& jump_tables,
                           const std::unordered_set<uint32_t>& jump_table_loads, size_t instr_index,
                           std::span<const Instruction> instructions, std::ostream& output, bool indent,
                           bool emit_link_label, int link_label_index, size_t reloc_index, bool& needs_link_label,
                           bool& is_branch_likely, bool relocs_by_symbol,
                           std::span<std::vector<uint32_t>> static_functions)
{
  // Reset first, so an instruction that is not a branch or call reports neither.
  needs_link_label = false;
  is_branch_likely = false;
  // Aggregate initialisation: the order must follow InstrState's member order exactly.
  InstrState s{generator,
               context,
               function,
               function_index,
               jump_tables,
               jump_table_loads,
               instr_index,
               instructions,
               output,
               indent,
               link_label_index,
               reloc_index,
               needs_link_label,
               is_branch_likely,
               relocs_by_symbol,
               static_functions,
               false,
               0,
               0,
               0,
               std::nullopt,
               {}};
  const Instruction& instr = instructions[instr_index];
  const uint32_t address = instr.vram;

  // A line inserted for this instruction index is written before its disassembly comment.
  if (auto it = function.inserted_lines.find(static_cast<int32_t>(instr_index)); it != function.inserted_lines.end())
  {
    s.write(fmt::format("    {}\n", it->second));
    if (indent)
      s.write(kIndent);
  }
  s.write(kIndent);
  generator.emit_comment(fmt::format("0x{:08X}: {}", address, disassemble(instr, true)));

  InstrId id = instr.id;
  // The load recognised as a jump table load is translated as addiu, and the rewritten id later
  // keeps it away from translate_jump.
  if (jump_table_loads.contains(address))
    id = InstrId::addiu;

  resolve_relocation(s, address);
  s.fields.rd = instr.rd();
  s.fields.rs = instr.rs();
  s.fields.rt = instr.rt();
  s.fields.sa = instr.sa();
  s.fields.fd = instr.fd();
  s.fields.fs = instr.fs();
  s.fields.ft = instr.ft();
  // The floating-point control register number is read from the fs field.
  s.fields.fcr = instr.fs();
  s.fields.imm16 = instr.imm16();
  // Extra indent for a delay slot translated inside a branch body.
  if (indent)
    s.write(kIndent);

  bool handled = true;
  switch (id)
  {
  case InstrId::add:
  case InstrId::addu:
    // At a jump table's addu, the addend line is emitted and then the addition itself still goes
    // through the tables.
    for (const JumpTable& table : jump_tables)
    {
      if (table.addu_vram == address)
      {
        s.write(kIndent);
        generator.emit_jump_table_addend(table, static_cast<int>(table.addend_reg));
      }
    }
    handled = false;
    break;
  case InstrId::mult:
  case InstrId::multu:
  case InstrId::div:
  case InstrId::divu:
  case InstrId::dmult:
  case InstrId::dmultu:
  case InstrId::ddiv:
  case InstrId::ddivu:
    s.write(kIndent);
    generator.emit_mult_div(id, instr.rs(), instr.rt());
    break;
  case InstrId::syscall:
    s.write(kIndent);
    generator.emit_syscall(address);
    // A syscall is followed by a return from the translated function.
    s.write(kIndent);
    generator.emit_return(context, function_index);
    break;
  case InstrId::break_:
    s.write(kIndent);
    generator.emit_do_break(address);
    break;
  case InstrId::nop:
    s.write("\n");
    break;
  case InstrId::mfc0:
  case InstrId::mtc0:
    // Only coprocessor 0 register 12 is translated; any other fails the function.
    if (instr.rd() != 12)
    {
      fmt::print(stderr, "Unhandled cop0 register in {}: {}\n", id == InstrId::mfc0 ? "mfc0" : "mtc0", instr.rd());
      return false;
    }
    s.write(kIndent);
    if (id == InstrId::mfc0)
      generator.emit_cop0_status_read(instr.rt());
    else
      generator.emit_cop0_status_write(instr.rt());
    break;
  case InstrId::cfc1:
  case InstrId::ctc1:
    // Only FP control register 31 is accepted.
    if (s.fields.fcr != 31)
    {
      fmt::print(stderr, "Invalid FP control register for {}: {}\n", id == InstrId::cfc1 ? "cfc1" : "ctc1",
                 s.fields.fcr);
      return false;
    }
    s.write(kIndent);
    if (id == InstrId::cfc1)
      generator.emit_get_cop1_cs(instr.rt());
    else
      generator.emit_set_cop1_cs(instr.rt());
    break;
  default:
    // Only an unrewritten id is tried as a jump or branch.
    if (id == instr.id)
    {
      if (!translate_jump(s, handled))
        return false;
    }
    else
      handled = false;
    break;
  }

  // Binary or unary entries take priority over store entries; an id found in none of the three
  // tables fails the function.
  if (!handled)
  {
    const size_t index = static_cast<size_t>(id);
    const auto& binary = binary_table()[index];
    const auto& unary = unary_table()[index];
    const auto& store = store_table()[index];
    if (binary || unary)
      emit_checks_and_operation(s, unary, binary);
    else if (store)
    {
      s.write(kIndent);
      // A doubleword float store adds a mode check on ft before the store.
      if (store->kind == StoreKind::StoreFloatDoubleword)
        generator.emit_check_fr(s.fields.ft);
      generator.emit_store_operation(*store, s.fields);
    }
    else
    {
      fmt::print(stderr, "Unhandled instruction: {}\n", instruction_name(id));
      return false;
    }
  }

  // Set when the previous instruction was a call: this copy of its delay slot is followed by the
  // after_N label that the call's goto targets.
  if (emit_link_label)
  {
    s.write(kIndent);
    generator.emit_label(fmt::format("after_{}", link_label_index));
  }
  return true;
}

} // namespace V64Orevad

/*
 * Translates one function. It decodes its words and collects label addresses from in-function
 * branches, j targets and jump table entries, then runs the analysis that finds jump tables. Next
 * it walks the instructions in address order, flushing pending labels before each one and handing
 * each one to translate_instruction. Branches and calls translate their delay slot inline, so the
 * walk meets that slot a second time. State carried from the previous instruction decides whether
 * that copy is wrapped in goto skip_N and label skip_N (branch-likely), or followed by label
 * after_N (call). The relocation index only moves forward as addresses increase.
 */
#include "V64Orevad/analysis.h"
#include "V64Orevad/c_generator.h"
#include "V64Orevad/translate.h"

#include <cstdio>
#include <fmt/format.h>
#include <set>

namespace V64Orevad
{
namespace
{

void write(std::ostream& output, std::string_view text)
{
  output.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

bool translate_function_with_generator(Generator& generator, const RecompilerContext& context, size_t function_index,
                                       std::ostream& output, std::span<std::vector<uint32_t>> static_functions,
                                       bool relocs_by_symbol)
{
  const Function& function = context.functions[function_index];
  generator.emit_function_head(function.name, function_index);
  // This is written straight to output, so it lands inside the function body only because the
  // generator writes to the same stream.
  if (context.trace_calls)
    write(output, "    TRACE_ENTRY()\n");
  // A function marked empty gets a head and tail only; no decoding or analysis runs.
  if (function.empty_body)
  {
    generator.emit_function_tail();
    return true;
  }
  // Key -1 holds a line placed before the first instruction; translate_instruction looks up the
  // other keys by instruction index.
  if (auto it = function.inserted_lines.find(-1); it != function.inserted_lines.end())
    write(output, fmt::format("    {}\n", it->second));

  const uint32_t start = function.vram;
  // Exclusive end, for example vram 0x80001000 with 3 words gives 0x8000100C.
  const uint32_t end = function.vram + static_cast<uint32_t>(function.words.size() * 4);
  const auto inside = [&](uint32_t address) { return address >= start && address < end; };

  std::vector<Instruction> instructions;
  instructions.reserve(function.words.size());
  // Only addresses inside the function get labels; a branch elsewhere is a call or an error.
  std::set<uint32_t> labels;
  for (size_t i = 0; i < function.words.size(); i++)
  {
    // Each instruction is decoded with its own address, so the branch and jump targets below are
    // absolute addresses.
    const Instruction instr = decode(word_to_host(function.words[i]), start + static_cast<uint32_t>(i * 4));
    if (instr.is_branch() && inside(instr.branch_target()))
      labels.insert(instr.branch_target());
    else if (instr.id == InstrId::j && inside(instr.jump_target()))
      labels.insert(instr.jump_target());
    instructions.push_back(instr);
  }

  std::vector<JumpTable> jump_tables;
  // On failure the function head has already been emitted.
  if (!analyze_function(context, function, instructions, jump_tables))
  {
    fmt::print(stderr, "Failed to analyze {}\n", function.name);
    return false;
  }
  std::unordered_set<uint32_t> jump_table_loads;
  for (const JumpTable& table : jump_tables)
  {
    // translate_instruction treats the load at this address as addiu rather than as a memory load.
    jump_table_loads.insert(table.lw_vram);
    // Each table entry needs a label, because each switch case emitted for the table is a goto to
    // it.
    labels.insert(table.entries.begin(), table.entries.end());
  }

  const std::vector<Reloc>& relocs = context.sections[function.section_index].relocs;
  size_t reloc_index = 0;
  // skip_N and after_N counters; each increments once, after the delay-slot copy that closes its
  // pair.
  int skip_label = 0;
  int link_label = 0;
  bool prev_call = false;
  bool prev_likely = false;
  for (size_t j = 0; j < instructions.size(); j++)
  {
    const uint32_t address = instructions[j].vram;
    // Taken from the previous iteration: this instruction is the delay slot of a call, and the
    // call jumped to after_N past it.
    const bool needs_after_label = prev_call;
    // On the fall-through path of a branch-likely, the delay slot must not run, so this copy is
    // jumped over.
    if (prev_likely)
      generator.emit_goto(fmt::format("skip_{}", skip_label));
    // The set is ordered, so every label at or below this address is flushed here; a label between
    // instruction addresses lands at the next instruction, and one past the end is never emitted.
    while (!labels.empty() && *labels.begin() <= address)
    {
      generator.emit_label(fmt::format("L_{:08X}", *labels.begin()));
      labels.erase(labels.begin());
    }
    // Stops at the first reloc not below the address, but never past the last one;
    // resolve_relocation then checks for an exact match.
    while (reloc_index + 1 < relocs.size() && relocs[reloc_index].address < address)
      reloc_index++;
    bool call = false;
    bool likely = false;
    if (!translate_instruction(generator, context, function, function_index, jump_tables, jump_table_loads, j,
                               instructions, output, false, needs_after_label, link_label, reloc_index, call, likely,
                               relocs_by_symbol, static_functions))
    {
      fmt::print(stderr, "Error in recompiling {}, clearing output file\n", function.name);
      output.clear();
      return false;
    }
    // Closes the skip jump opened before this delay slot.
    if (prev_likely)
    {
      write(output, "    ");
      generator.emit_label(fmt::format("skip_{}", skip_label));
      skip_label++;
    }
    // The call and its delay slot share one index, so it advances only after the after_N label has
    // been placed.
    if (needs_after_label)
      link_label++;
    prev_call = call;
    prev_likely = likely;
  }
  generator.emit_function_tail();
  return true;
}

bool translate_function_to_c(const RecompilerContext& context, size_t function_index, std::ostream& output,
                             std::span<std::vector<uint32_t>> static_functions, bool relocs_by_symbol)
{
  CGenerator generator(output);
  return translate_function_with_generator(generator, context, function_index, output, static_functions,
                                           relocs_by_symbol);
}

} // namespace V64Orevad

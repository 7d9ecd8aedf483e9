// Translation of MIPS functions of a context through a generator.
#pragma once

#include "V64Orevad/generator.h"
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/recompiler_context.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <unordered_set>
#include <vector>

namespace V64Orevad
{

// Result of find_jal_target.
enum class JalTargetResult : uint8_t
{
  // NotFound means no usable function starts at the target and the target lies outside the given
  // section. Found means function_index was written. Static means the target lies inside that
  // section's range without a function of that section starting there. Ambiguous means several
  // candidates remain, or the context sends every call through a lookup.
  NotFound = 0,
  Found = 1,
  Static = 2,
  Ambiguous = 3,
};

// function_index is written only when the result is Found; for the other results it keeps whatever
// the caller passed in.
JalTargetResult find_jal_target(const RecompilerContext& context, uint16_t section_index, uint32_t target,
                                size_t& function_index);

// One instruction of a function; see translate_function_with_generator for the surrounding walk.
bool translate_instruction(Generator& generator, const RecompilerContext& context, const Function& function,
                           size_t function_index, const std::vector<JumpTable>& jump_tables,
                           const std::unordered_set<uint32_t>& jump_table_loads, size_t instr_index,
                           std::span<const Instruction> instructions, std::ostream& output, bool indent,
                           bool emit_link_label, int link_label_index, size_t reloc_index, bool& needs_link_label,
                           bool& is_branch_likely, bool relocs_by_symbol,
                           std::span<std::vector<uint32_t>> static_functions);

// Returns false when the analysis or any instruction fails; on success the generator has emitted
// both the head and the tail of the function.
bool translate_function_with_generator(Generator& generator, const RecompilerContext& context, size_t function_index,
                                       std::ostream& output, std::span<std::vector<uint32_t>> static_functions,
                                       bool relocs_by_symbol);

// Builds a CGenerator on the same stream as output, so text written directly to output and text
// from the generator interleave in order.
bool translate_function_to_c(const RecompilerContext& context, size_t function_index, std::ostream& output,
                             std::span<std::vector<uint32_t>> static_functions, bool relocs_by_symbol);

} // namespace V64Orevad

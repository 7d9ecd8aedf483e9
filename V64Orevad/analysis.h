// Jump-table discovery over one function's decoded instructions.
#pragma once

#include "V64Orevad/generator.h"
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/recompiler_context.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace V64Orevad
{

// Records what is known about how one register's or stack slot's value was formed. Each has_ flag
// says whether its fields are meaningful, and a default track means nothing is known.
struct RegisterTrack
{
  uint32_t lui_value = 0;
  int32_t addiu_offset = 0;
  uint32_t addu_vram = 0;
  uint8_t addu_reg = 0;
  uint32_t got_offset = 0;
  bool has_lui = false;
  bool has_addiu = false;
  bool has_addu = false;
  bool has_got_offset = false;
  uint32_t load_lw_vram = 0;
  uint32_t load_addu_vram = 0;
  uint32_t load_address = 0;
  uint8_t load_addend_reg = 0;
  bool has_load = false;
  bool has_got_load = false;
};

// Updates the tracks for one instruction and appends a table for a jr through a loaded value;
// false on an unusable $sp offset.
bool track_register_states(const Instruction& instr, std::vector<JumpTable>& tables,
                           std::array<RegisterTrack, 32>& registers, std::vector<RegisterTrack>& stack_slots,
                           bool has_gp_value);

// Tracks the whole function, then resolves and sizes its tables; false with a printed message if
// any table cannot be sized.
bool analyze_function(const RecompilerContext& context, const Function& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables);

} // namespace V64Orevad

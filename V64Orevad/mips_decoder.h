// Table-driven MIPS III decoder (CPU, COP0, COP1) for the recompiler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace V64Orevad
{

enum class InstrId : uint16_t
{
  Invalid,
#define X(id, name, format, flags) id,
#include "V64Orevad/mips_instructions.inc"
#undef X
  Count
};

struct Instruction
{
  uint32_t word = 0;
  uint32_t vram = 0;
  InstrId id = InstrId::Invalid;

  int rs() const { return (word >> 21) & 31; }
  int rt() const { return (word >> 16) & 31; }
  int rd() const { return (word >> 11) & 31; }
  int sa() const { return (word >> 6) & 31; }
  int fs() const { return rd(); }
  int ft() const { return rt(); }
  int fd() const { return sa(); }
  uint16_t imm16() const { return static_cast<uint16_t>(word); }
  int32_t simm16() const { return static_cast<int16_t>(word); }
  // Target of a conditional branch (or `b`): the delay slot's address plus the scaled offset.
  uint32_t branch_target() const { return vram + 4 + static_cast<uint32_t>(simm16() * 4); }
  // Target of j/jal: the 256 MiB region of the delay slot.
  uint32_t jump_target() const { return ((vram + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); }

  bool valid() const { return id != InstrId::Invalid; }
  bool is_branch() const;
  bool is_jump() const;
  bool writes_rd() const;
  bool writes_rt() const;
  std::string_view name() const;
};

// Pseudo-instruction forms the decoder may produce. Only `b` (beq $zero, $zero), `negu` (subu rd, $zero, rt)
// and `nop` (word 0) exist.
struct DecoderOptions
{
  bool pseudos = true;
  bool pseudo_b = true;
  bool pseudo_negu = true;
};

DecoderOptions& decoder_options();
// Sets the pseudo forms the translation tables expect; called once before any recompilation.
void configure_disassembler();

Instruction decode(uint32_t word, uint32_t vram);
std::string_view instruction_name(InstrId id);

// Disassembly in objdump's spelling (ABI register names). With `label_targets`, branch and j targets are
// written as "L_XXXXXXXX" and jal targets as "0xXXXXXXXX".
std::string disassemble(const Instruction& instr, bool label_targets = false);

} // namespace V64Orevad

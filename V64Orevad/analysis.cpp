/*
 * Finds jump tables in one function with a single pass over its instructions in order, without
 * following branches. For each register and each $sp word slot it tracks how the value was formed:
 * a lui high half, an addiu offset, an addu with another register, a $gp-relative GOT offset, or a
 * word loaded through such an address. A jr through any register but $ra that holds such a loaded
 * value records a JumpTable. analyze_function then adds the GOT words to GOT-relative tables,
 * sorts the tables by address and reads entries until one leaves the function or the next table
 * begins.
 */
#include "V64Orevad/analysis.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <optional>

namespace V64Orevad
{
namespace
{

// Big-endian word of the code image at a position, or nothing past its end.
std::optional<uint32_t> read_word(const std::vector<uint8_t>& rom, uint32_t position)
{
  // The check is done in 64 bits, so a position near 0xFFFFFFFF cannot wrap and pass.
  if (static_cast<uint64_t>(position) + 4 > rom.size())
    return std::nullopt;
  return (uint32_t{rom[position]} << 24) | (uint32_t{rom[position + 1]} << 16) | (uint32_t{rom[position + 2]} << 8) |
         uint32_t{rom[position + 3]};
}

// Validates a $sp offset of a word load or store; prints the error and returns false when unusable.
bool stack_offset_ok(const Instruction& instr, const char* what)
{
  // The offset must be a non-negative multiple of 4 so it names slot imm / 4: 0x1C is slot 7,
  // while 6 and -4 are refused.
  const int32_t imm = instr.simm16();
  if (imm % 4 != 0)
  {
    fmt::print(stderr, "Invalid alignment on offset for {}: {}\n", what, imm);
    return false;
  }
  if (imm < 0)
  {
    fmt::print(stderr, "Negative offset for {}: {}\n", what, imm);
    return false;
  }
  return true;
}

// Grows the slots on demand, so reading a slot never written yields an empty track; the returned
// reference is only valid until the next call resizes the vector.
RegisterTrack& slot(std::vector<RegisterTrack>& slots, size_t index)
{
  if (index >= slots.size())
    slots.resize(index + 1);
  return slots[index];
}

} // namespace

// Returns false only for an unusable $sp offset, after printing the reason; every other
// instruction updates the tracks and succeeds.
bool track_register_states(const Instruction& instr, std::vector<JumpTable>& tables,
                           std::array<RegisterTrack, 32>& regs, std::vector<RegisterTrack>& stack_slots,
                           bool has_gp_value)
{
  const int rs = instr.rs();
  const int rt = instr.rt();
  const int rd = instr.rd();
  switch (instr.id)
  {
  case InstrId::addiu:
  {
    RegisterTrack copy = regs[rs];
    // Only one addiu offset is kept: an addiu on a value that already has one forgets everything
    // about the result.
    if (!copy.has_addiu)
    {
      copy.addiu_offset = instr.simm16();
      copy.has_addiu = true;
      regs[rt] = copy;
    }
    else
      regs[rt] = {};
    break;
  }
  case InstrId::lui:
    // lui starts a fresh track, so whatever the register held before is forgotten.
    regs[rt] = {};
    regs[rt].lui_value = static_cast<uint32_t>(instr.imm16()) << 16;
    regs[rt].has_lui = true;
    break;
  case InstrId::lw:
    if (rs == 29)
    {
      if (!stack_offset_ok(instr, "lw from stack"))
        return false;
      // Loading from $sp gives back whatever track was stored in that slot by an earlier sw.
      regs[rt] = slot(stack_slots, static_cast<size_t>(instr.simm16() / 4));
    }
    else
    {
      const RegisterTrack base = regs[rs];
      const int32_t imm = instr.simm16();
      RegisterTrack result;
      if (base.has_lui && base.has_addu)
      {
        // With a lui+addu base, the table address is known when the load offset is 0 (the addiu
        // offset is used) or when there was no addiu: a lui of 0x8010 with addiu 0x2340 and lw
        // offset 0 gives 0x80102340. Otherwise the result stays empty.
        std::optional<uint32_t> address;
        if (imm == 0)
          address = base.lui_value + static_cast<uint32_t>(base.addiu_offset);
        else if (!base.has_addiu)
          address = base.lui_value + static_cast<uint32_t>(imm);
        if (address)
        {
          result.load_lw_vram = instr.vram;
          result.load_address = *address;
          result.load_addend_reg = base.addu_reg;
          result.load_addu_vram = base.addu_vram;
          result.has_load = true;
        }
      }
      else if (base.has_got_offset && base.has_addu)
      {
        // For a GOT-based base, load_address holds the raw 16-bit offset; analyze_function later
        // adds the GOT word and the section's vram to it.
        result.load_lw_vram = instr.vram;
        result.load_address = instr.imm16();
        result.load_addend_reg = base.addu_reg;
        result.load_addu_vram = base.addu_vram;
        result.got_offset = base.got_offset;
        result.has_got_load = true;
      }
      else if (rs == 28 && has_gp_value)
      {
        // A load from $gp marks a GOT offset, kept zero-extended; this only happens when the
        // section has a gp value.
        result.got_offset = instr.imm16();
        result.has_got_offset = true;
      }
      regs[rt] = result;
    }
    break;
  case InstrId::sw:
    if (rs == 29)
    {
      if (!stack_offset_ok(instr, "sw to stack"))
        return false;
      slot(stack_slots, static_cast<size_t>(instr.simm16() / 4)) = regs[rt];
    }
    break;
  case InstrId::jr:
    // jr through $ra is a return, so it never records a table.
    if (rs != 31)
    {
      const RegisterTrack& reg = regs[rs];
      if (reg.has_load || reg.has_got_load)
      {
        JumpTable table;
        table.vram = reg.load_address;
        table.addend_reg = reg.load_addend_reg;
        table.lw_vram = reg.load_lw_vram;
        table.addu_vram = reg.load_addu_vram;
        table.jr_vram = instr.vram;
        // got_offset is set only for a GOT-based load; analyze_function relies on whether it is
        // present.
        if (!reg.has_load)
          table.got_offset = reg.got_offset;
        tables.push_back(std::move(table));
      }
    }
    break;
  case InstrId::addu:
  {
    const RegisterTrack a = regs[rs];
    const RegisterTrack b = regs[rt];
    const auto with_addu = [&](const RegisterTrack& base, int index)
    {
      RegisterTrack r = base;
      r.addu_vram = instr.vram;
      r.addu_reg = static_cast<uint8_t>(index);
      r.has_addu = true;
      return r;
    };
    // When exactly one side carries a GOT offset, or exactly one has a lui, the result keeps that
    // side's track and takes the other register as the addend, which is the table index. A
    // GOT-loaded value added to $gp passes through unchanged. Any other mix clears the result.
    if (a.has_got_offset != b.has_got_offset)
      regs[rd] = a.has_got_offset ? with_addu(a, rt) : with_addu(b, rs);
    else if ((rs == 28 || rt == 28) && a.has_got_load != b.has_got_load)
      regs[rd] = a.has_got_load ? a : b;
    else if (a.has_lui != b.has_lui)
      regs[rd] = a.has_lui ? with_addu(a, rt) : with_addu(b, rs);
    else
      regs[rd] = {};
    break;
  }
  case InstrId::or_:
  case InstrId::daddu:
    // or and daddu with $zero act as register moves, so the track is copied.
    if (rs == 0)
      regs[rd] = regs[rt];
    else if (rt == 0)
      regs[rd] = regs[rs];
    else
      regs[rd] = {};
    break;
  default:
    // Any other instruction that writes rd or rt clears the track of that register.
    if (instr.writes_rd())
      regs[rd] = {};
    if (instr.writes_rt())
      regs[rt] = {};
    break;
  }
  return true;
}

bool analyze_function(const RecompilerContext& context, const Function& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables)
{
  std::array<RegisterTrack, 32> regs{};
  std::vector<RegisterTrack> stack_slots;
  const Section& section = context.sections[function.section_index];
  const bool has_gp = section.gp_value.has_value();

  for (const Instruction& instr : instructions)
  {
    if (!track_register_states(instr, tables, regs, stack_slots, has_gp))
      return false;
  }

  // Position of an address of this function's code image (32-bit arithmetic, as the addresses wrap).
  const auto position = [&](uint32_t address) { return function.rom + address - function.vram; };

  // The position helper maps an address to the code image as rom + address - vram: a function at
  // rom 0x1000 and vram 0x80000400 puts 0x80000420 at position 0x1020.
  if (has_gp)
  {
    const uint32_t gp = *section.gp_value;
    for (JumpTable& table : tables)
    {
      if (!table.got_offset)
        continue;
      // The GOT word at gp + offset is added to the table's offset together with the section's
      // vram to give its address.
      const std::optional<uint32_t> got = read_word(context.rom, position(gp + *table.got_offset));
      if (!got)
      {
        fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n", table.vram,
                   table.jr_vram);
        return false;
      }
      table.vram += *got + section.vram;
    }
  }

  // Sorting lets each table's scan stop where the next table begins.
  std::sort(tables.begin(), tables.end(), [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

  const uint32_t function_end = function.vram + static_cast<uint32_t>(function.words.size() * 4);
  for (size_t i = 0; i < tables.size(); i++)
  {
    JumpTable& table = tables[i];
    // The last table has no next start, so its scan is bounded by the end of the image or by a
    // target outside the function.
    const uint32_t end = i + 1 < tables.size() ? tables[i + 1].vram : 0xFFFFFFFFu;
    table.rom = position(table.vram);
    table.section_index = function.section_index;
    for (uint32_t address = table.vram; address < end; address += 4)
    {
      // The scan stops at the end of the code image.
      std::optional<uint32_t> word = read_word(context.rom, position(address));
      if (!word)
        break;
      uint32_t target = *word;
      // GOT-relative tables store entries relative to gp, so gp is added before the range check.
      if (has_gp && table.got_offset)
        target += *section.gp_value;
      if (target < function.vram || target >= function_end)
        break;
      table.entries.push_back(target);
      // Stops before address += 4 would wrap past 0xFFFFFFFF and make the loop run again.
      if (address > 0xFFFFFFFBu)
        break;
    }
    // A table with no entry inside the function cannot be sized, so the whole analysis fails.
    if (table.entries.empty())
    {
      fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n", table.vram,
                 table.jr_vram);
      return false;
    }
  }
  return true;
}

} // namespace V64Orevad

// MIPS instruction encoders and a context builder for the recompiler's unit tests.
#pragma once

#include "V64Orevad/recompiler_context.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mips
{

// Packs the fields as rs into bits 25–21, rt into 20–16, rd into 15–11, sa into 10–6 and funct
// into 5–0, with opcode 0. The fields are shifted without masking, so each must already fit its
// width.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// imm is cut to its low 16 bits, so -4 becomes 0xFFFC.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm)
{
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// The all-zero word is sll $0, $0, 0.
constexpr uint32_t nop = 0;
constexpr uint32_t lui(uint32_t rt, uint32_t imm)
{
  return i_type(0x0F, 0, rt, static_cast<int32_t>(imm));
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm)
{
  return i_type(0x09, rs, rt, imm);
}
// The argument order follows the assembly form "lw rt, off(base)"; sw uses the same order.
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base)
{
  return i_type(0x23, base, rt, off);
}
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base)
{
  return i_type(0x2B, base, rt, off);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt)
{
  return r_type(rs, rt, rd, 0, 0x21);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt)
{
  return r_type(rs, rt, rd, 0, 0x25);
}
constexpr uint32_t jr(uint32_t rs)
{
  return r_type(rs, 0, 0, 0, 0x08);
}
constexpr uint32_t jalr(uint32_t rd, uint32_t rs)
{
  return r_type(rs, 0, rd, 0, 0x09);
}
constexpr uint32_t div_(uint32_t rs, uint32_t rt)
{
  return r_type(rs, rt, 0, 0, 0x1A);
}
constexpr uint32_t mflo(uint32_t rd)
{
  return r_type(0, 0, rd, 0, 0x12);
}
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa)
{
  return r_type(0, rt, rd, sa, 0x00);
}
// words is the offset in instructions, counted from the delay slot. beq(1, 2, 3) lands 3 words
// past the slot.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words)
{
  return i_type(0x04, rs, rt, words);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words)
{
  return i_type(0x05, rs, rt, words);
}
// Branch-likely form: the delay slot is annulled when the branch is not taken.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t words)
{
  return i_type(0x14, rs, rt, words);
}
// Only bits 27–2 of target survive; the top four bits come from the delay slot's address when the
// code runs. For example, j(0x80000100) gives 0x08000040.
constexpr uint32_t j(uint32_t target)
{
  return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t jal(uint32_t target)
{
  return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF);
}
// COP1 opcode 0x11 with fmt 16 (single precision) and funct 6 (MOV).
constexpr uint32_t mov_s(uint32_t fd, uint32_t fs)
{
  return (0x11u << 26) | (16u << 21) | (fs << 11) | (fd << 6) | 6;
}
// COP0 opcode with rs 0, which selects the move-from form.
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd)
{
  return (0x10u << 26) | (rt << 16) | (rd << 11);
}
// Traps when rs equals rt.
constexpr uint32_t teq(uint32_t rs, uint32_t rt)
{
  return r_type(rs, rt, 0, 0, 0x34);
}

// A context with one section whose code image starts at `vram`; functions are given as (offset, word count).
struct Builder
{
  V64Orevad::RecompilerContext context;

  // Stores each word big-endian, most significant byte first, which is how MIPS memory holds it.
  // The section size is in bytes.
  explicit Builder(uint32_t vram, const std::vector<uint32_t>& image_words)
  {
    V64Orevad::Section section;
    section.vram = vram;
    section.size = static_cast<uint32_t>(image_words.size() * 4);
    context.sections.push_back(section);
    for (uint32_t w : image_words)
      for (int shift = 24; shift >= 0; shift -= 8)
        context.rom.push_back(static_cast<uint8_t>(w >> shift));
  }

  // offset is in bytes from the section start. The words are copied raw from the big-endian rom
  // bytes. section_index is left at its default. Returns the new function's index.
  size_t function(const std::string& name, uint32_t offset, size_t words)
  {
    V64Orevad::Function f;
    f.vram = context.sections[0].vram + offset;
    f.rom = offset;
    f.name = name;
    f.words.resize(words);
    std::memcpy(f.words.data(), context.rom.data() + offset, words * 4);
    context.functions_by_vram[f.vram].push_back(context.functions.size());
    context.functions.push_back(std::move(f));
    return context.functions.size() - 1;
  }
};

} // namespace mips

// The display-list commands as the host's passes read them: the F3DEX2 and RDP command names (Kiln's), the words of
// RDRAM in the game's byte order, and the fields of a command's two words. Every pass names commands and fields
// through this header; scripts/check-graph.py fails on a command number written out in a pass.
#pragma once

#include "kiln/public/GBICommands.h"

#include <cstdint>
#include <cstring>

namespace vesk
{

namespace F3DEX2 = Kiln::GBICommands::F3DEX2;
namespace RDP = Kiln::GBICommands::RDP;

} // namespace vesk

namespace vesk::gbi
{

// RDRAM as the passes see it: 8 MiB of host-order 32-bit words, so a halfword or byte of the game's big-endian
// memory sits at its address XOR 2 or XOR 3. Every read and write stays inside the window.
constexpr std::uint32_t rdram_size = 0x800000;

inline std::uint32_t word_at(const std::uint8_t* rdram, std::uint32_t address)
{
  std::uint32_t word;
  std::memcpy(&word, rdram + (address & (rdram_size - 4)), sizeof(word));
  return word;
}

inline void write_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
  std::memcpy(rdram + (address & (rdram_size - 4)), &value, sizeof(value));
}

inline std::uint16_t half_at(const std::uint8_t* rdram, std::uint32_t address)
{
  std::uint16_t half;
  std::memcpy(&half, rdram + ((address & (rdram_size - 2)) ^ 2), sizeof(half));
  return half;
}

inline std::uint8_t byte_at(const std::uint8_t* rdram, std::uint32_t address)
{
  return rdram[(address & (rdram_size - 1)) ^ 3];
}

// width bits of a word from bit shift up.
constexpr std::uint32_t bits(std::uint32_t word, unsigned shift, unsigned width)
{
  return (word >> shift) & ((1u << width) - 1);
}

// A command's first word: its number in the top byte and its fields below.
constexpr std::uint32_t command(std::uint8_t opcode, std::uint32_t fields = 0)
{
  return (std::uint32_t(opcode) << 24) | (fields & 0xFFFFFF);
}

constexpr std::uint8_t opcode(std::uint32_t w0)
{
  return static_cast<std::uint8_t>(w0 >> 24);
}

// Vertex: how many vertices it loads and the slot after the last one.
constexpr std::uint32_t vertex_count(std::uint32_t w0)
{
  return bits(w0, 12, 8);
}
constexpr std::uint32_t vertex_end(std::uint32_t w0)
{
  return bits(w0, 1, 7);
}

// Matrix: its parameters (the low byte of w0).
constexpr std::uint32_t MatrixPush = 0x01;
constexpr std::uint32_t MatrixLoad = 0x02;
constexpr std::uint32_t MatrixProjection = 0x04;
constexpr std::uint32_t matrix_params(std::uint32_t w0)
{
  return bits(w0, 0, 8);
}
constexpr bool is_projection(std::uint32_t w0)
{
  return (w0 & MatrixProjection) != 0;
}

// Move word: the clip ratio's and the fog word's indices (F3DEX2::moveWordIndex), and the offset in the low half.
constexpr std::uint32_t MoveWordClip = 4;
constexpr std::uint32_t MoveWordFog = 8;
constexpr std::uint32_t move_word_offset(std::uint32_t w0)
{
  return bits(w0, 0, 16);
}
constexpr std::uint32_t move_word(std::uint32_t index, std::uint32_t offset = 0)
{
  return command(F3DEX2::MoveWord, (index << 16) | (offset & 0xFFFF));
}

// Move memory: the viewport's index, and the bytes it moves.
constexpr std::uint32_t MoveMemViewport = 8;
constexpr std::uint32_t move_mem_index(std::uint32_t w0)
{
  return bits(w0, 0, 8);
}
constexpr std::uint32_t move_mem_length(std::uint32_t w0)
{
  return (bits(w0, 16, 8) & 0xF8) + 8;
}

// Geometry mode: the bits the passes read, and the command's clear-then-set.
constexpr std::uint32_t GeometryZBuffer = 0x1;
constexpr std::uint32_t GeometryFog = 0x10000;
constexpr std::uint32_t GeometryLighting = 0x20000;
constexpr std::uint32_t geometry_mode(std::uint32_t mode, std::uint32_t w0, std::uint32_t w1)
{
  return (mode & bits(w0, 0, 24)) | w1;
}

// Set other mode (high word): the bits a command sets, and the cycle type's field.
constexpr std::uint32_t OtherModeCycleTypeShift = 20;
constexpr std::uint32_t OtherModeCycleType2Cycle = 1;
constexpr std::uint32_t set_other_mode_h(std::uint32_t shift, std::uint32_t length)
{
  return command(F3DEX2::SetOtherModeH, ((32 - shift - length) << 8) | (length - 1));
}
// 0 when the field would reach past bit 31.
constexpr std::uint32_t other_mode_mask(std::uint32_t w0)
{
  const std::uint32_t length = bits(w0, 0, 8) + 1;
  const std::int32_t shift = 32 - std::int32_t(bits(w0, 8, 8)) - std::int32_t(length);
  return shift < 0 ? 0 : std::uint32_t(((std::uint64_t(1) << length) - 1) << shift);
}

// Colour, depth and texture images: width in pixels, pixel size (0 to 3 for 4 to 32 bits) and format.
constexpr std::uint32_t image_width(std::uint32_t w0)
{
  return bits(w0, 0, 12) + 1;
}
constexpr std::uint32_t image_size(std::uint32_t w0)
{
  return bits(w0, 19, 2);
}
constexpr std::uint32_t image_format(std::uint32_t w0)
{
  return bits(w0, 21, 3);
}

// Rectangles, scissors and tile sizes: an x at bit 12 and a y at bit 0 of a word, 10.2 fixed point, and their pixels.
constexpr std::uint32_t coord_x(std::uint32_t word)
{
  return bits(word, 12, 12);
}
constexpr std::uint32_t coord_y(std::uint32_t word)
{
  return bits(word, 0, 12);
}
constexpr std::uint32_t pixel_x(std::uint32_t word)
{
  return bits(word, 14, 10);
}
constexpr std::uint32_t pixel_y(std::uint32_t word)
{
  return bits(word, 2, 10);
}

// The tile descriptor a tile command names (in w1).
constexpr std::uint32_t tile_of(std::uint32_t w1)
{
  return bits(w1, 24, 3);
}

} // namespace vesk::gbi

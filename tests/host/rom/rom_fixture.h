// Fixture cartridges for tests: header, a main image stored as a table of ERZ chunks, and the three
// dump byte orders.
#pragma once

#include "common/byte_order.h"
#include "host/rom/code_blob.h"
#include "host/rom/rom_identity.h"
#include "tools/erz/erz_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace rom_fixture
{

using Bytes = std::vector<uint8_t>;

// A 20-byte header name field.
inline std::string name_field(const std::string& name, char pad = ' ')
{
  std::string field = name;
  field.resize(20, pad);
  return field;
}

inline void set_header(Bytes& rom, const std::string& name_bytes, const char* game_code, uint8_t revision)
{
  rom[0] = 0x80;
  rom[1] = 0x37;
  rom[2] = 0x12;
  rom[3] = 0x40;
  std::memcpy(rom.data() + 0x20, name_bytes.data(), 20);
  std::memcpy(rom.data() + 0x3B, game_code, 4);
  rom[0x3F] = revision;
}

// Appends containers and fills the chunk table at `table` with their offsets.
inline void write_chunks(Bytes& rom, uint32_t table, const std::vector<Bytes>& containers)
{
  rom.resize(table + 4 + 4 * containers.size(), 0);
  vesk::rom::write_be32(rom.data(), table, uint32_t(containers.size()));
  for (size_t i = 0; i < containers.size(); ++i)
  {
    vesk::rom::write_be32(rom.data(), table + 4 + 4 * i, uint32_t(rom.size() - table));
    rom.insert(rom.end(), containers[i].begin(), containers[i].end());
  }
}

// The image cut in 64 KiB chunks, packed with methods 1 and 2 alternating.
inline std::vector<Bytes> pack_chunks(const Bytes& image)
{
  std::vector<Bytes> chunks;
  for (uint32_t at = 0, i = 0; at < image.size(); at += vesk::rom::kChunkStride, ++i)
  {
    const size_t length = std::min<size_t>(vesk::rom::kChunkStride, image.size() - at);
    chunks.push_back(vesk::erz::pack(std::span(image).subspan(at, length), i % 2 ? 2 : 1));
  }
  return chunks;
}

// The image in a dump's byte order (1: .v64, 3: .n64), padded to whole words.
inline Bytes reorder(Bytes rom, int order)
{
  vesk::rom::normalise_byte_order(rom, order); // the swap is its own inverse
  return rom;
}

inline Bytes padded(Bytes rom)
{
  rom.resize((rom.size() + 3) & ~size_t(3), 0);
  return rom;
}

} // namespace rom_fixture

/*
 * Applies a BPS patch to a ROM image. apply_bps_patch checks the header and sizes, then runs the
 * action stream up to the 12-byte footer, building the result in a fresh vector. It finishes by
 * comparing the footer's three CRC-32s: the source, the target, and the patch without its last
 * four bytes. read_bps_number decodes every number in the stream, and move_position applies the
 * signed relative offsets of the two copy actions. out is replaced only after every check has
 * passed.
 */
#include "libxrt/src/mods/bps.h"

#include <cstring>
#include <utility>
#include <zlib.h>

namespace xrt::mods
{

namespace
{

constexpr std::size_t footer_size = 12;
// Eight bytes hold more than 2^56, past any size or offset a ROM patch can use.
constexpr int max_number_bytes = 8;

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes)
{
  // crc32(0, nullptr, 0) gives zlib's initial CRC value.
  return static_cast<std::uint32_t>(::crc32_z(::crc32(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::uint32_t read_le32(std::span<const std::uint8_t> data, std::size_t pos)
{
  return std::uint32_t{data[pos]} | std::uint32_t{data[pos + 1]} << 8 | std::uint32_t{data[pos + 2]} << 16 |
         std::uint32_t{data[pos + 3]} << 24;
}

void append(std::vector<std::uint8_t>& target, std::span<const std::uint8_t> bytes)
{
  target.insert(target.end(), bytes.begin(), bytes.end());
}

// Moves a copy position by a signed offset; false when it leaves [0, limit].
bool move_position(std::uint64_t& position, std::uint64_t encoded, std::uint64_t limit)
{
  // Bit 0 gives the direction and the remaining bits the distance. For example, 7 moves back by 3
  // and 6 moves forward by 3.
  const std::uint64_t magnitude = encoded >> 1;
  if ((encoded & 1) != 0)
  {
    if (magnitude > position)
      return false;
    position -= magnitude;
    return true;
  }
  if (magnitude > limit - position)
    return false;
  position += magnitude;
  return true;
}

} // namespace

// Each byte supplies 7 bits, lowest first, and a set high bit ends the number. Adding multiplier
// after each byte that does not end the number makes each longer encoding start where the shorter
// one ends, so no value has two encodings. For example, 0x85 decodes to 5, and 0x00 0x80 decodes
// to 128.
bool read_bps_number(std::span<const std::uint8_t> data, std::size_t& pos, std::uint64_t& value)
{
  std::uint64_t result = 0;
  std::uint64_t multiplier = 1;
  for (int count = 0; count < max_number_bytes && pos < data.size(); ++count)
  {
    const std::uint8_t byte = data[pos++];
    result += (byte & 0x7Fu) * multiplier;
    if ((byte & 0x80u) != 0)
    {
      value = result;
      return true;
    }
    multiplier <<= 7;
    result += multiplier;
  }
  return false;
}

BpsResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                          std::vector<std::uint8_t>& out)
{
  if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0)
    return BpsResult::Malformed;
  std::size_t pos = 4;
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::uint64_t metadata_size = 0;
  if (!read_bps_number(patch, pos, source_size) || !read_bps_number(patch, pos, target_size) ||
      !read_bps_number(patch, pos, metadata_size))
    return BpsResult::Malformed;
  // The metadata must leave at least one byte of patch after it.
  if (metadata_size >= patch.size() - pos)
    return BpsResult::Malformed;
  pos += metadata_size;
  if (source_size != source.size())
    return BpsResult::SourceSizeMismatch;
  if (target_size > max_patched_rom_size || patch.size() < footer_size)
    return BpsResult::Malformed;

  std::vector<std::uint8_t> target;
  target.reserve(target_size);
  std::uint64_t source_relative = 0;
  std::uint64_t target_relative = 0;
  const std::size_t actions_end = patch.size() - footer_size;
  while (pos < actions_end)
  {
    std::uint64_t action = 0;
    if (!read_bps_number(patch, pos, action))
      return BpsResult::Malformed;
    // The low two bits pick the action and the remaining bits hold the length minus one. For
    // example, 9 is a TargetRead of 3 bytes.
    const std::uint64_t length = (action >> 2) + 1;
    // Output never grows past the target size.
    if (length > target_size - target.size())
      return BpsResult::Malformed;
    switch (action & 3)
    {
    case 0: // SourceRead
      // SourceRead copies from the same offset in the source as the current output size.
      if (target.size() + length > source.size())
        return BpsResult::Malformed;
      append(target, source.subspan(target.size(), length));
      break;
    case 1: // TargetRead
      if (length > patch.size() - pos)
        return BpsResult::Malformed;
      append(target, patch.subspan(pos, length));
      pos += length;
      break;
    case 2: // SourceCopy
    {
      std::uint64_t offset = 0;
      if (!read_bps_number(patch, pos, offset) || !move_position(source_relative, offset, source.size()) ||
          length > source.size() - source_relative)
        return BpsResult::Malformed;
      append(target, source.subspan(source_relative, length));
      source_relative += length;
      break;
    }
    // Each byte read is one that has already been written, since target_relative stays below the
    // growing size. For example, starting at 0 on "AB" with length 4 gives "ABABAB".
    default: // TargetCopy: may repeat bytes it has just written
    {
      std::uint64_t offset = 0;
      if (!read_bps_number(patch, pos, offset) || !move_position(target_relative, offset, target.size()) ||
          target_relative >= target.size())
        return BpsResult::Malformed;
      for (std::uint64_t i = 0; i < length; ++i)
        target.push_back(target[target_relative++]);
      break;
    }
    }
  }
  // The actions must end exactly at the footer and produce exactly target_size bytes.
  if (pos != actions_end || target.size() != target_size)
    return BpsResult::Malformed;
  if (read_le32(patch, pos) != crc32_of(source) || read_le32(patch, pos + 4) != crc32_of(target) ||
      read_le32(patch, pos + 8) != crc32_of(patch.first(patch.size() - 4)))
    return BpsResult::Malformed;
  out = std::move(target);
  return BpsResult::Applied;
}

} // namespace xrt::mods

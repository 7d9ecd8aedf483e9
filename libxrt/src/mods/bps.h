// BPS ROM patches: the published "BPS1" format applied to the stored ROM image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xrt::mods
{

// The largest cartridge ROM; a patch may not make a bigger image.
constexpr std::uint64_t max_patched_rom_size = 64ull * 1024 * 1024;

enum class BpsResult : std::int32_t
{
  Applied = 0,
  Malformed = 1,
  SourceSizeMismatch = 2,
};

// Reads one variable-length number at pos and advances pos; false when the data ends first or the number
// is longer than any valid patch needs.
bool read_bps_number(std::span<const std::uint8_t> data, std::size_t& pos, std::uint64_t& value);

// Applies patch to source. Only Applied touches out. Besides the format's structure, the target size must
// not exceed max_patched_rom_size, the output must end at exactly the target size, and the source, target
// and patch CRC-32s of the footer must match.
BpsResult apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                          std::vector<std::uint8_t>& out);

} // namespace xrt::mods

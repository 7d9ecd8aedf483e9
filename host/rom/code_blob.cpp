/*
 * Builds the code blob for one game version: the ROM image up to the main code's address, followed
 * by the main code unpacked from the ROM's chunk table of ERZ containers. read_code_blob reads the
 * file and brings it to big-endian order, then unpack_code_blob copies the prefix and decodes each
 * chunk into its own 64 KiB slot. code_blob_hash and dump_code_blob both build on read_code_blob;
 * the first hashes the blob and the second writes it to a file.
 */
#include "host/rom/code_blob.h"

#include "common/byte_order.h"
#include "common/console.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/version.h"
#include "host/rom/erz.h"
#include "host/rom/rom_identity.h"

#include <algorithm>
#include <xxhash.h>

namespace vesk::rom
{
namespace
{

// Reads a ROM file and brings a byte-swapped dump to the cartridge's order.
bool read_rom(const std::filesystem::path& path, std::vector<uint8_t>& image, std::string& error)
{
  if (!read_file(path, image))
  {
    error = "cannot read " + platform::path_to_utf8(path);
    return false;
  }
  // detect_byte_order looks at two bytes, so shorter images skip detection. Order 0 is already
  // big-endian, and -1 is unknown; both are passed on unchanged.
  if (image.size() >= 2)
  {
    const int32_t order = detect_byte_order(image.data());
    if (order > 0)
      normalise_byte_order(image, order);
  }
  return true;
}

} // namespace

bool unpack_code_blob(const VersionInfo& version, std::span<const uint8_t> rom, std::vector<uint8_t>& blob,
                      std::string& error)
{
  const uint64_t main_rom = version.main_rom;
  const uint64_t table = version.chunk_table_rom;
  // table + 8 covers the count word and the first entry. main_rom must fit for the prefix copy.
  if (rom.size() < table + 8 || rom.size() < main_rom)
  {
    error = "the ROM file is too short";
    return false;
  }
  blob.assign(rom.begin(), rom.begin() + ptrdiff_t(main_rom));
  // The main area starts zero-filled, so a slot that no chunk reaches, or the part of a slot past
  // a short chunk, stays zero. For example, main_rom 0x1000 with main_size 0x20000 gives a blob of
  // 0x21000 bytes.
  blob.resize(main_rom + version.main_size, 0);

  const uint32_t count = read_be32(rom.data(), table);
  if (count == 0 || count > kMaxChunks)
  {
    error = "the ROM's chunk table is not what this version should have (count " + std::to_string(count) + ")";
    return false;
  }
  // The whole table must lie inside the image before its entries are read.
  if (rom.size() < table + 4 + 4 * uint64_t(count))
  {
    error = "the ROM file is too short";
    return false;
  }

  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < count; ++i)
  {
    // Entries are offsets from the table's start: a table at 0x100000 with entry 0x40 puts the
    // chunk at 0x100040.
    const uint64_t start = table + read_be32(rom.data(), table + 4 + 4 * uint64_t(i));
    if (start >= rom.size())
    {
      error = "chunk " + std::to_string(i) + " lies outside the ROM";
      return false;
    }
    erz::UnpackInfo info;
    std::string decode_error;
    // With verify set, unpack records the CRC results in info, but they are not read here, so a
    // CRC mismatch does not fail the blob.
    if (!erz::unpack(rom.data() + start, rom.size() - start, out, info, decode_error, true))
    {
      error = "chunk " + std::to_string(i) + ": " + decode_error;
      return false;
    }
    // The copy length follows the chunk's unpacked size rather than the stride, so a chunk longer
    // than 64 KiB spills into the next slot until the next chunk overwrites it. A chunk whose slot
    // starts past the blob's end is decoded and then dropped.
    const uint64_t at = main_rom + uint64_t(i) * kChunkStride;
    if (at < blob.size())
    {
      const size_t length = size_t(std::min<uint64_t>(info.unpacked_size, blob.size() - at));
      std::copy_n(out.begin(), length, blob.begin() + ptrdiff_t(at));
    }
  }
  return true;
}

bool read_code_blob(const VersionInfo& version, const std::filesystem::path& rom_path, std::vector<uint8_t>& blob,
                    std::string& error)
{
  std::vector<uint8_t> image;
  return read_rom(rom_path, image, error) && unpack_code_blob(version, image, blob, error);
}

bool code_blob_hash(const VersionInfo& version, const std::filesystem::path& rom_path, std::string& hash,
                    std::string& error)
{
  std::vector<uint8_t> blob;
  if (!read_code_blob(version, rom_path, blob, error))
    return false;
  hash = hex64(XXH3_64bits(blob.data(), blob.size()));
  return true;
}

bool dump_code_blob(const VersionInfo& version, const std::filesystem::path& rom_path,
                    const std::filesystem::path& output_path, std::string& error)
{
  std::vector<uint8_t> blob;
  if (!read_code_blob(version, rom_path, blob, error))
    return false;
  if (std::string reason; !write_file(output_path, blob.data(), blob.size(), &reason))
  {
    error = "cannot write " + platform::path_to_utf8(output_path) + " (" + reason + ")";
    return false;
  }
  return true;
}

} // namespace vesk::rom

// The code blob: the ROM image up to the main code's ROM address, followed by the main code unpacked
// from the ROM's chunk table of ERZ containers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vesk
{
struct VersionInfo;
}

namespace vesk::rom
{

// Chunk i of the table unpacks to offset i * kChunkStride of the main image.
constexpr uint32_t kChunkStride = 0x10000;
constexpr uint32_t kMaxChunks = 64;

// rom is a big-endian image. On failure error says why and blob is not to be used.
bool unpack_code_blob(const VersionInfo& version, std::span<const uint8_t> rom, std::vector<uint8_t>& blob,
                      std::string& error);

// The same from a ROM file in any of the three dump byte orders.
bool read_code_blob(const VersionInfo& version, const std::filesystem::path& rom_path, std::vector<uint8_t>& blob,
                    std::string& error);

// XXH3-64 of the blob as 16 lower-case hexadecimal digits.
bool code_blob_hash(const VersionInfo& version, const std::filesystem::path& rom_path, std::string& hash,
                    std::string& error);

bool dump_code_blob(const VersionInfo& version, const std::filesystem::path& rom_path,
                    const std::filesystem::path& output_path, std::string& error);

} // namespace vesk::rom

// Small file and text helpers shared by the ROM tools and the first-run builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk
{

// Replaces bytes with the whole file; false (bytes untouched) when it cannot be opened or read.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// Creates or truncates the file; true only when every byte was written and the file closed.
bool write_file(const std::filesystem::path& path, const void* data, size_t size);

// Exactly 16 lower-case hexadecimal digits.
std::string hex64(uint64_t value);

} // namespace vesk

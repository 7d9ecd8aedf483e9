// Builds texture-pack files for tests: PNG images, low-mip cache entries and files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KilnTest
{
// A width x height PNG of one RGBA colour (0xAABBGGRR).
std::string makePng(uint32_t width, uint32_t height, uint32_t color);
// A PNG of width x height RGBA pixels, rows packed.
std::string makePngFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height);
// A PNG built field by field: the header's size, bit depth, colour type and interlace method, then height rows of
// rowBytes zero bytes (each after its filter byte) compressed into one data chunk (after an empty one when asked).
// Huge images make small files.
std::string makeZeroPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, size_t rowBytes,
                        bool emptyFirstData = false, uint8_t interlace = 0);

// One low-mip cache entry; levels hold their bytes as laid out with their row pitches.
struct LowMipEntry
{
  std::string magic = "LOMC";
  uint32_t version = 3;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t dxgiFormat = 28; // R8G8B8A8_UNORM
  std::string path;
  std::vector<std::string> levels;
  std::vector<uint32_t> rowPitches;
};

// Appends an entry to a low-mip cache file, its levels at 512-byte boundaries of the file.
void appendLowMip(std::string& file, const LowMipEntry& entry);

// A solid RGBA8 low-mip entry of every level down to 1x1 at most levelCount levels, rows 4 x width bytes.
LowMipEntry solidLowMip(const std::string& path, uint32_t width, uint32_t height, uint32_t levelCount, uint32_t color);

// Writes a file, making its folders.
void writePackFile(const std::filesystem::path& path, const std::string& bytes);

std::string readWholeFile(const std::filesystem::path& path);
} // namespace KilnTest

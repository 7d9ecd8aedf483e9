/*
 * Builds the byte strings that texture-pack tests feed to readers: PNG images, low-mip cache
 * entries and files on disk. makePng fills a pixel vector and passes it to makePngFromPixels,
 * which encodes it with stb_image_write. makeZeroPng instead assembles the PNG chunk by chunk with
 * zlib, so the header fields and the row data can be set independently. The helpers share no
 * state: put32 writes the cache format's little-endian words, while putBigEndian writes PNG
 * lengths, header fields and CRCs.
 */
#include "tests/kiln/textures/PackWriter.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>
#include <zlib.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace KilnTest
{
namespace
{
// Appends value least significant byte first; e.g. 0x11223344 becomes 44 33 22 11.
void put32(std::string& out, uint32_t value)
{
  for (int i = 0; i < 4; i++)
  {
    out += char((value >> (8 * i)) & 0xFF);
  }
}

// Appends value most significant byte first, the byte order PNG uses for its integers.
void putBigEndian(std::string& out, uint32_t value)
{
  for (int shift = 24; shift >= 0; shift -= 8)
  {
    out += char((value >> shift) & 0xFF);
  }
}

// Frames a PNG chunk: the data length (type and CRC excluded), the four-letter type, the data,
// then a CRC-32 over the type plus the data only.
std::string pngChunk(const std::string& type, const std::string& data)
{
  std::string out;
  putBigEndian(out, uint32_t(data.size()));
  const std::string body = type + data;
  out += body;
  putBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}
} // namespace

std::string makeZeroPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, size_t rowBytes,
                        bool emptyFirstData, uint8_t interlace)
{
  std::string header;
  putBigEndian(header, width);
  putBigEndian(header, height);
  header += char(depth);
  header += char(colourType);
  // Compression method and filter method bytes, both zero.
  header += std::string(2, '\0');
  header += char(interlace);
  // Compressed a row at a time: the rows of a huge image need not fit in memory.
  const std::vector<Bytef> row(rowBytes + 1, 0);
  std::string packed;
  z_stream stream = {};
  deflateInit(&stream, 9);
  Bytef out[65536];
  // Runs height + 1 passes: one per row with Z_NO_FLUSH, then a pass with no input and Z_FINISH
  // that flushes pending output and ends the stream.
  for (uint32_t y = 0; y <= height; y++)
  {
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = y < height ? uInt(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    // Drains the deflater until a call leaves room in the 64 KiB buffer, meaning all output for
    // this input has been taken.
    do
    {
      stream.next_out = out;
      stream.avail_out = sizeof(out);
      deflate(&stream, flush);
      packed.append(reinterpret_cast<const char*>(out), sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  std::string png = "\x89PNG\r\n\x1A\n";
  png += pngChunk("IHDR", header);
  // Splits the image data over two IDAT chunks, the first of length zero.
  if (emptyFirstData)
  {
    png += pngChunk("IDAT", "");
  }
  png += pngChunk("IDAT", packed);
  png += pngChunk("IEND", "");
  return png;
}

std::string makePng(uint32_t width, uint32_t height, uint32_t color)
{
  const std::vector<uint32_t> pixels(size_t(width) * height, color);
  return makePngFromPixels(pixels.data(), width, height);
}

std::string makePngFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height)
{
  int size = 0;
  // Stride is width * 4, so rows are packed; pixels are read as bytes in memory order, which on a
  // little-endian machine turns 0xAABBGGRR into R, G, B, A.
  unsigned char* png = stbi_write_png_to_mem(reinterpret_cast<const unsigned char*>(pixels), int(width * 4), int(width),
                                             int(height), 4, &size);
  std::string bytes(reinterpret_cast<const char*>(png), size_t(size));
  // The buffer comes from stb's allocator, so it is freed with STBIW_FREE after being copied into
  // the string.
  STBIW_FREE(png);
  return bytes;
}

// Header: magic text, then version, width, height, format, level count and path length as
// little-endian words; then one size per level, each pitch in rowPitches and the path bytes.
void appendLowMip(std::string& file, const LowMipEntry& entry)
{
  file += entry.magic;
  put32(file, entry.version);
  put32(file, entry.width);
  put32(file, entry.height);
  put32(file, entry.dxgiFormat);
  put32(file, uint32_t(entry.levels.size()));
  put32(file, uint32_t(entry.path.size()));
  for (const std::string& level : entry.levels)
  {
    put32(file, uint32_t(level.size()));
  }
  // No count precedes the pitches; only levels.size() is stored, so a rowPitches of another length
  // shifts everything after it.
  for (uint32_t pitch : entry.rowPitches)
  {
    put32(file, pitch);
  }
  file += entry.path;
  for (const std::string& level : entry.levels)
  {
    // Pads with zeros to the next multiple of 512 counted from the start of the whole file; e.g.
    // 530 rounds to 1024, and 512 stays 512.
    file.resize((file.size() + 511) / 512 * 512, '\0');
    file += level;
  }
}

LowMipEntry solidLowMip(const std::string& path, uint32_t width, uint32_t height, uint32_t levelCount, uint32_t color)
{
  LowMipEntry entry;
  entry.path = path;
  entry.width = width;
  entry.height = height;
  for (uint32_t level = 0; level < levelCount; level++)
  {
    // Each level halves and clamps at 1; e.g. 8x4 gives 8x4, 4x2, 2x1, 1x1. levelCount is not
    // capped, so any further levels are 1x1 too.
    const uint32_t levelWidth = std::max(width >> level, 1u);
    const uint32_t levelHeight = std::max(height >> level, 1u);
    std::string bytes;
    for (uint32_t i = 0; i < levelWidth * levelHeight; i++)
    {
      // Little-endian, so 0xFF0000FF is stored as FF 00 00 FF.
      put32(bytes, color);
    }
    entry.levels.push_back(bytes);
    entry.rowPitches.push_back(levelWidth * 4);
  }
  return entry;
}

void writePackFile(const std::filesystem::path& path, const std::string& bytes)
{
  std::filesystem::create_directories(path.parent_path());
  // Truncates any existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readWholeFile(const std::filesystem::path& path)
{
  // Binary mode returns the bytes unchanged; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
} // namespace KilnTest

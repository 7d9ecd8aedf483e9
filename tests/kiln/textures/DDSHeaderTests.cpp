/*
 * Checks readDDS on files built with DDSFile: the format, dimension, per-level offsets and row
 * sizes it reports for valid files, the exact error text for each refused file, and refusals of
 * short or malformed headers. Each case appends dataBytes zero bytes after the header, so that
 * count decides whether the level data fits. A few DXGI numbers are also checked through
 * renderFormatFromDXGI.
 */
#include "kiln/textures/DDSHeader.h"
#include "tests/kiln/textures/DDSWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace KilnTest
{
namespace
{
using easel::RenderFormat;
using easel::RenderTextureDimension;

// Offsets count from the start of the file: a legacy header is 4 + 124 = 128 bytes, and a DX10
// header adds 20, giving 148 for the BC7 case.
TEST(DDSHeader, ReadsFormatsSizesAndLevelOffsets)
{
  struct Case
  {
    const char* name;
    DDSFile file;
    size_t dataBytes;
    RenderFormat format;
    RenderTextureDimension dimension;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> rowBytes;
  };
  // 8x8 BC1 is 2x2 blocks of 8 bytes, so 32 bytes and 16 per row at offset 128; the 4x4, 2x2 and
  // 1x1 levels are one block each, at 160, 168 and 176.
  DDSFile bc1Mips;
  bc1Mips.width = 8;
  bc1Mips.height = 8;
  bc1Mips.mipCount = 4;
  DDSFile bc3;
  bc3.fourCC = 0x35545844; // "DXT5"
  DDSFile rgba;
  rgba.pixelFlags = 0x41;
  rgba.rgbBits = 32;
  rgba.masks[0] = 0xFF;
  rgba.masks[1] = 0xFF00;
  rgba.masks[2] = 0xFF0000;
  rgba.masks[3] = 0xFF000000;
  // 3x2 pixels at 4 bytes each: 12 bytes per row, 24 in all.
  rgba.width = 3;
  rgba.height = 2;
  // Same as rgba with the first and third masks swapped, which readDDS must report as BGRA.
  DDSFile bgra = rgba;
  bgra.masks[0] = 0xFF0000;
  bgra.masks[2] = 0xFF;
  DDSFile bc7;
  bc7.dx10 = true;
  bc7.dxgiFormat = 98;
  // 5x5 rounds up to 2x2 blocks of 16 bytes: 32 per row, 64 in all.
  bc7.width = 5;
  bc7.height = 5;
  DDSFile half;
  half.fourCC = 113;
  // 2x1 pixels of four 16-bit halves: 8 bytes each, 16 in all.
  half.width = 2;
  half.height = 1;
  const Case cases[] = {
      {"BC1 with mips: 8x8 is 2x2 blocks, then 1x1 blocks down to 1x1",
       bc1Mips,
       32 + 8 * 3,
       RenderFormat::BC1_UNORM,
       RenderTextureDimension::TEXTURE_2D,
       {128, 160, 168, 176},
       {16, 8, 8, 8}},
      {"BC3", bc3, 16, RenderFormat::BC3_UNORM, RenderTextureDimension::TEXTURE_2D, {128}, {16}},
      {"RGBA8 masks", rgba, 24, RenderFormat::R8G8B8A8_UNORM, RenderTextureDimension::TEXTURE_2D, {128}, {12}},
      {"BGRA8 masks", bgra, 24, RenderFormat::B8G8R8A8_UNORM, RenderTextureDimension::TEXTURE_2D, {128}, {12}},
      {"DX10 BC7, 5x5 is 2x2 blocks",
       bc7,
       64,
       RenderFormat::BC7_UNORM,
       RenderTextureDimension::TEXTURE_2D,
       {148},
       {32}},
      {"D3D format code of half floats",
       half,
       16,
       RenderFormat::R16G16B16A16_FLOAT,
       RenderTextureDimension::TEXTURE_2D,
       {128},
       {16}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.file.bytes(std::vector<uint8_t>(c.dataBytes));
    Kiln::DDSDescription description;
    std::string error;
    // On the first case readDDS refuses, ASSERT ends the whole test and prints error.
    ASSERT_TRUE(Kiln::readDDS(bytes.data(), bytes.size(), description, error)) << error;
    EXPECT_EQ(description.format, c.format);
    EXPECT_EQ(description.dimension, c.dimension);
    ASSERT_EQ(description.levels.size(), c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); i++)
    {
      EXPECT_EQ(description.levels[i].offset, c.offsets[i]) << "level " << i;
      EXPECT_EQ(description.levels[i].rowBytes, c.rowBytes[i]) << "level " << i;
    }
  }
}

// Each case expects readDDS to fail and to set error to exactly the text given.
TEST(DDSHeader, RefusesFilesItCannotUse)
{
  struct Case
  {
    const char* name;
    DDSFile file;
    size_t dataBytes;
    const char* error;
  };
  DDSFile unknownCode;
  unknownCode.fourCC = 0x12345678;
  DDSFile unknownDXGI;
  unknownDXGI.dx10 = true;
  unknownDXGI.dxgiFormat = 130;
  DDSFile packed565;
  packed565.dx10 = true;
  packed565.dxgiFormat = 85;
  DDSFile cube;
  cube.caps2 = 0x200 | 0xFC00;
  DDSFile cube10;
  cube10.dx10 = true;
  cube10.dxgiFormat = 71;
  cube10.miscFlag = 4;
  DDSFile zeroWidth;
  zeroWidth.width = 0;
  DDSFile huge;
  huge.width = 1u << 20;
  DDSFile tooManyMips;
  tooManyMips.mipCount = 4; // 4x4 has 3 levels
  DDSFile manyMips;
  manyMips.mipCount = 0xFFFFFFFF;
  DDSFile compressed1D;
  compressed1D.dx10 = true;
  compressed1D.dxgiFormat = 71;
  compressed1D.resourceDimension = 2;
  compressed1D.height = 1;
  DDSFile noSlices;
  noSlices.dx10 = true;
  noSlices.dxgiFormat = 71;
  noSlices.arraySize = 0;
  // 8x8 BC1 with four levels needs 32 + 8 * 3 = 56 bytes, but the case gives 48, so the 8 bytes of
  // the 1x1 level fall past the end.
  DDSFile mipsPastEnd;
  mipsPastEnd.width = 8;
  mipsPastEnd.height = 8;
  mipsPastEnd.mipCount = 4;
  // The default 4x4 BC1 needs one 8-byte block, so 7 bytes cut the top level short.
  const Case cases[] = {
      {"unknown four-character code", unknownCode, 8, "unknown DDS format"},
      {"DXGI number past the table", unknownDXGI, 8, "unknown DDS format"},
      {"DXGI format without a render format", packed565, 32, "unknown DDS format"},
      {"cube map", cube, 8 * 6, "unsupported DDS dimension"},
      {"DX10 cube map", cube10, 8 * 6, "unsupported DDS dimension"},
      {"zero width", zeroWidth, 8, "bad DDS size"},
      {"width past the limit", huge, 8, "bad DDS size"},
      {"block-compressed one-dimensional", compressed1D, 8, "bad DDS size"},
      {"more mips than the size has", tooManyMips, 64, "too many DDS mip levels"},
      {"mip count of 2^32 - 1", manyMips, 64, "too many DDS mip levels"},
      {"empty array", noSlices, 8, "empty texture array"},
      {"top level cut short", DDSFile(), 7, "DDS level data past the end of the file"},
      {"last mip past the end", mipsPastEnd, 32 + 16, "DDS level data past the end of the file"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.file.bytes(std::vector<uint8_t>(c.dataBytes));
    Kiln::DDSDescription description;
    std::string error;
    EXPECT_FALSE(Kiln::readDDS(bytes.data(), bytes.size(), description, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(DDSHeader, RefusesTruncatedAndForeignHeaders)
{
  const std::vector<uint8_t> whole = DDSFile().bytes(std::vector<uint8_t>(8));
  Kiln::DDSDescription description;
  std::string error;
  // Every size is below the 128-byte legacy header, from an empty buffer up to one byte short.
  for (size_t size : {size_t(0), size_t(3), size_t(4), size_t(100), size_t(127)})
  {
    EXPECT_FALSE(Kiln::readDDS(whole.data(), size, description, error)) << size;
  }
  DDSFile dx10;
  dx10.dx10 = true;
  dx10.dxgiFormat = 71;
  // With no data the DX10 file is 148 bytes, and reading only 140 of them leaves the extension
  // incomplete.
  const std::vector<uint8_t> extended = dx10.bytes({});
  EXPECT_FALSE(Kiln::readDDS(extended.data(), 140, description, error));
  EXPECT_EQ(error, "truncated DX10 header");
  std::vector<uint8_t> badSize = whole;
  // Byte 4 is the low byte of the header size field, which holds 124; changing it to 100 must be
  // refused.
  badSize[4] = 100;
  EXPECT_FALSE(Kiln::readDDS(badSize.data(), badSize.size(), description, error));
  EXPECT_EQ(error, "bad DDS header size");
}

// Numbers 0 and 100 have no render format and map to UNKNOWN.
TEST(DDSHeader, RenderFormatsOfDXGINumbers)
{
  EXPECT_EQ(Kiln::renderFormatFromDXGI(28), RenderFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(Kiln::renderFormatFromDXGI(71), RenderFormat::BC1_UNORM);
  EXPECT_EQ(Kiln::renderFormatFromDXGI(99), RenderFormat::BC7_UNORM_SRGB);
  EXPECT_EQ(Kiln::renderFormatFromDXGI(0), RenderFormat::UNKNOWN);
  EXPECT_EQ(Kiln::renderFormatFromDXGI(100), RenderFormat::UNKNOWN);
}
} // namespace
} // namespace KilnTest

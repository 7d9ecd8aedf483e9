/*
 * Checks a DDS file held in memory and describes where each mip level of its first slice lies.
 * readDDS reads the legacy header, then takes the format and dimension either from the DX10
 * extension or from the legacy pixel format through legacyDXGIFormat. It turns the DXGI number
 * into a render format with renderFormatFromDXGI and checks the sizes against the limits and
 * maxMipLevels. It then walks the levels, computing block counts, row sizes and offsets. Every
 * failure sets error, returns false and leaves description at its default.
 */
#include "kiln/textures/DDSHeader.h"

#include <algorithm>
#include <cstring>

namespace Kiln
{
namespace
{
using easel::RenderFormat;
using easel::RenderTextureDimension;

constexpr uint32_t Magic = 0x20534444; // "DDS "
// Size of the header that follows the magic; the header's own size field must equal it.
constexpr size_t HeaderSize = 124;
// The pixel format block sits 72 bytes into the header and must declare a size of 32.
constexpr size_t PixelFormatOffset = 72;
constexpr size_t DX10Size = 20;

constexpr uint32_t FlagDepth = 0x800000;
constexpr uint32_t PixelFourCC = 0x4;
constexpr uint32_t PixelRGB = 0x40;
constexpr uint32_t PixelLuminance = 0x20000;
constexpr uint32_t PixelAlphaPixels = 0x1;
constexpr uint32_t Caps2Cubemap = 0x200;
constexpr uint32_t Caps2Volume = 0x200000;
constexpr uint32_t MiscTextureCube = 0x4;

// Packs the first character into the lowest byte, matching readU32's host-order read of the code
// on a little-endian host.
constexpr uint32_t fourCC(const char (&text)[5])
{
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// memcpy reads an unaligned field without a misaligned pointer cast; the result is in host byte
// order.
uint32_t readU32(const uint8_t* bytes)
{
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// DXGI format of a legacy pixel format; 0 when there is none.
uint32_t legacyDXGIFormat(const uint8_t* pixelFormat)
{
  // Pixel format layout: size at 0, then flags, FourCC code, bit count and the red, green, blue
  // and alpha masks.
  const uint32_t flags = readU32(pixelFormat + 4);
  const uint32_t code = readU32(pixelFormat + 8);
  const uint32_t bits = readU32(pixelFormat + 12);
  const uint32_t r = readU32(pixelFormat + 16);
  const uint32_t g = readU32(pixelFormat + 20);
  const uint32_t b = readU32(pixelFormat + 24);
  const uint32_t a = readU32(pixelFormat + 28);
  if ((flags & PixelFourCC) != 0)
  {
    struct Code
    {
      uint32_t code;
      uint32_t dxgi;
    };
    static constexpr Code s_codes[] = {
        {fourCC("DXT1"), 71},
        {fourCC("DXT2"), 74},
        {fourCC("DXT3"), 74},
        {fourCC("DXT4"), 77},
        {fourCC("DXT5"), 77},
        {fourCC("ATI1"), 80},
        {fourCC("BC4U"), 80},
        {fourCC("BC4S"), 81},
        {fourCC("ATI2"), 83},
        {fourCC("BC5U"), 83},
        {fourCC("BC5S"), 84},
        {36, 11},
        {110, 13},
        {111, 54},
        {112, 34},
        {113, 10},
        {114, 41},
        {115, 16},
        {116, 2},
    };
    // Linear search; a code missing from the table returns 0, as every other unmatched case does.
    for (const Code& entry : s_codes)
    {
      if (entry.code == code)
      {
        return entry.dxgi;
      }
    }
    return 0;
  }
  if ((flags & PixelRGB) != 0 && bits == 32)
  {
    // An alpha mask of zero maps to the same format as a full alpha mask.
    if (r == 0xFF && g == 0xFF00 && b == 0xFF0000 && (a == 0xFF000000 || a == 0))
    {
      return 28;
    }
    if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF && (a == 0xFF000000 || a == 0))
    {
      return 87;
    }
    if (r == 0xFFFF && g == 0xFFFF0000 && b == 0 && a == 0)
    {
      return 35;
    }
    if (r == 0xFFFFFFFF && g == 0 && b == 0 && a == 0)
    {
      return 41;
    }
    return 0;
  }
  if ((flags & PixelLuminance) != 0)
  {
    if (bits == 8 && r == 0xFF)
    {
      return 61;
    }
    if (bits == 16 && r == 0xFFFF)
    {
      return 56;
    }
    if (bits == 16 && r == 0xFF && (flags & PixelAlphaPixels) != 0 && a == 0xFF00)
    {
      return 49;
    }
  }
  return 0;
}

uint32_t divideRoundingUp(uint32_t value, uint32_t divisor)
{
  return (value + divisor - 1) / divisor;
}
} // namespace

RenderFormat renderFormatFromDXGI(uint32_t dxgiFormat)
{
  // Numbers outside 1 to 99 return UNKNOWN without searching.
  if (dxgiFormat == 0 || dxgiFormat > 99)
  {
    return RenderFormat::UNKNOWN;
  }
  // Starts at 1 and returns the first format whose DXGI number matches, so if two formats share a
  // number, the lower one wins.
  for (uint32_t i = 1; i < uint32_t(RenderFormat::Count); i++)
  {
    if (easel::RenderFormatDXGINumber(RenderFormat(i)) == dxgiFormat)
    {
      return RenderFormat(i);
    }
  }
  return RenderFormat::UNKNOWN;
}

uint32_t maxMipLevels(uint32_t width, uint32_t height)
{
  uint32_t levels = 1;
  // Counts halvings of the larger side until it reaches zero: 256 gives 9 levels (256 down to 1),
  // and 100x30 gives 7.
  while ((std::max(width, height) >> levels) != 0)
  {
    levels++;
  }
  return levels;
}

bool readDDS(const uint8_t* bytes, size_t size, DDSDescription& description, std::string& error)
{
  // Resetting first means every failure below leaves a default description.
  description = DDSDescription();
  // The magic and the whole 124-byte header must be present before any field is read.
  if (bytes == nullptr || size < 4 + HeaderSize || readU32(bytes) != Magic)
  {
    error = "not a DDS file";
    return false;
  }
  const uint8_t* header = bytes + 4;
  if (readU32(header) != HeaderSize || readU32(header + PixelFormatOffset) != 32)
  {
    error = "bad DDS header size";
    return false;
  }
  const uint32_t flags = readU32(header + 4);
  const uint32_t height = readU32(header + 8);
  const uint32_t width = readU32(header + 12);
  const uint32_t headerDepth = readU32(header + 20);
  // A mip count of zero is read as one level.
  const uint32_t mipCount = std::max(readU32(header + 24), 1u);
  const uint32_t caps2 = readU32(header + 108);
  const uint32_t pixelFlags = readU32(header + PixelFormatOffset + 4);
  const uint32_t code = readU32(header + PixelFormatOffset + 8);

  uint64_t dataOffset = 4 + HeaderSize;
  uint32_t dxgiFormat = 0;
  RenderTextureDimension dimension = RenderTextureDimension::TEXTURE_2D;
  // The DX10 extension follows the header and moves the pixel data 20 bytes further on.
  if ((pixelFlags & PixelFourCC) != 0 && code == fourCC("DX10"))
  {
    if (size < dataOffset + DX10Size)
    {
      error = "truncated DX10 header";
      return false;
    }
    const uint8_t* extension = bytes + dataOffset;
    dataOffset += DX10Size;
    dxgiFormat = readU32(extension);
    const uint32_t resourceDimension = readU32(extension + 4);
    const uint32_t miscFlag = readU32(extension + 8);
    const uint32_t arraySize = readU32(extension + 12);
    // Only the first slice is described, but an empty array is refused.
    if (arraySize == 0)
    {
      error = "empty texture array";
      return false;
    }
    // Resource dimensions 2, 3 and 4 map to 1D, 2D and 3D; a cube flag or any other value leaves
    // UNKNOWN, which is refused below.
    switch (resourceDimension)
    {
    case 2:
      dimension = RenderTextureDimension::TEXTURE_1D;
      break;
    case 3:
      dimension =
          (miscFlag & MiscTextureCube) != 0 ? RenderTextureDimension::UNKNOWN : RenderTextureDimension::TEXTURE_2D;
      break;
    case 4:
      dimension = RenderTextureDimension::TEXTURE_3D;
      break;
    default:
      dimension = RenderTextureDimension::UNKNOWN;
      break;
    }
  }
  else
  {
    dxgiFormat = legacyDXGIFormat(header + PixelFormatOffset);
    // In legacy headers a cubemap is refused through UNKNOWN, and a volume cap or a depth flag
    // with depth above 1 makes the texture 3D.
    if ((caps2 & Caps2Cubemap) != 0)
    {
      dimension = RenderTextureDimension::UNKNOWN;
    }
    else if ((caps2 & Caps2Volume) != 0 || ((flags & FlagDepth) != 0 && headerDepth > 1))
    {
      dimension = RenderTextureDimension::TEXTURE_3D;
    }
  }

  // The format is checked before the dimension, so a cubemap with an unknown format reports the
  // format.
  const RenderFormat format = renderFormatFromDXGI(dxgiFormat);
  if (format == RenderFormat::UNKNOWN)
  {
    error = "unknown DDS format";
    return false;
  }
  if (dimension == RenderTextureDimension::UNKNOWN)
  {
    error = "unsupported DDS dimension";
    return false;
  }
  const bool blockCompressed = easel::RenderFormatIsBlockCompressed(format);
  // Depth counts only for 3D textures, and a header depth of 0 is read as 1.
  const uint32_t depth = dimension == RenderTextureDimension::TEXTURE_3D ? std::max(headerDepth, 1u) : 1;
  const uint32_t maxDimension = dimension == RenderTextureDimension::TEXTURE_3D ? DDSMaxDimension3D : DDSMaxDimension;
  // A 1D texture must be one texel high and not block-compressed.
  if (width == 0 || height == 0 || width > maxDimension || height > maxDimension || depth > maxDimension ||
      (dimension == RenderTextureDimension::TEXTURE_1D && (height != 1 || blockCompressed)))
  {
    error = "bad DDS size";
    return false;
  }
  if (mipCount > maxMipLevels(width, height))
  {
    error = "too many DDS mip levels";
    return false;
  }

  description.format = format;
  description.dimension = dimension;
  description.width = width;
  description.height = height;
  description.mipLevels = mipCount;
  // Block-compressed formats use 4x4 blocks; other formats treat each texel as a one-texel block.
  description.blockWidth = blockCompressed ? 4 : 1;
  description.blockHeight = blockCompressed ? 4 : 1;
  description.bitsPerBlock = easel::RenderFormatSize(format) * 8;
  uint64_t offset = dataOffset;
  for (uint32_t level = 0; level < mipCount; level++)
  {
    DDSLevel entry;
    // Each level halves with a floor of 1: width 100 gives 12 at level 3 and 1 from level 6 on.
    entry.width = std::max(width >> level, 1u);
    entry.height = std::max(height >> level, 1u);
    entry.blocksPerRow = divideRoundingUp(entry.width, description.blockWidth);
    entry.blockRows = divideRoundingUp(entry.height, description.blockHeight);
    // Bits are rounded up to whole bytes in 64-bit arithmetic: 3 blocks of 64 bits give 24 bytes,
    // and 10 texels of 32 bits give 40.
    entry.rowBytes = uint32_t((uint64_t(description.bitsPerBlock) * entry.blocksPerRow + 7) / 8);
    entry.offset = offset;
    const uint64_t sliceBytes = uint64_t(entry.rowBytes) * entry.blockRows;
    // A level whose first slice would run past the end of the file fails and clears description
    // again.
    if (offset + sliceBytes > size)
    {
      error = "DDS level data past the end of the file";
      description = DDSDescription();
      return false;
    }
    // A volume level holds max(depth >> level, 1) slices: depth 8 at level 2 advances past two
    // slices.
    offset += sliceBytes * std::max(depth >> level, 1u);
    description.levels.push_back(entry);
  }
  return true;
}
} // namespace Kiln

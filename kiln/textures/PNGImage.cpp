#include "kiln/textures/PNGImage.h"

#include "kiln/textures/DDSHeader.h"
#include "kiln/textures/StbImage_private.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stb_image.h>

namespace Kiln
{
namespace
{
uint32_t readBigEndian32(const uint8_t* bytes)
{
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

struct PNGHeader
{
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  uint8_t colourType = 0;
};

// Walks the chunks up to the end chunk: each must lie whole within the bytes, so that the decoder never reserves
// the length of a data chunk the file does not hold. The header chunk comes first (after the CgBI chunk of Apple's
// variant, which the decoder reads too). Nothing when a chunk overruns the bytes or they end before the end chunk.
std::optional<PNGHeader> walkChunks(const uint8_t* bytes, size_t size, size_t offset)
{
  std::optional<PNGHeader> header;
  while (size - offset >= 12)
  {
    const uint32_t length = readBigEndian32(bytes + offset);
    const uint8_t* type = bytes + offset + 4;
    const uint8_t* data = type + 4;
    if (length > size - offset - 12)
    {
      return std::nullopt;
    }
    if (!header && std::memcmp(type, "CgBI", 4) != 0)
    {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
      {
        return std::nullopt;
      }
      header = PNGHeader{readBigEndian32(data), readBigEndian32(data + 4), data[8], data[9]};
    }
    if (std::memcmp(type, "IEND", 4) == 0)
    {
      return header;
    }
    offset += 12 + size_t(length);
  }
  return std::nullopt;
}

// The least the decoder holds at once: the inflated rows with the image it unfilters them into, and at the end the
// RGBA8 result. Nothing for a bit depth or colour type the format does not have.
std::optional<uint64_t> leastDecodeBytes(const PNGHeader& header)
{
  static const uint8_t s_channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t depth = header.depth;
  if (header.colourType > 6 || s_channels[header.colourType] == 0 ||
      (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
  {
    return std::nullopt;
  }
  const uint64_t channels = s_channels[header.colourType];
  const uint64_t pixels = uint64_t(header.width) * header.height;
  const uint64_t rows = (uint64_t(header.width) * depth + 7) / 8 * channels * header.height + header.height;
  const uint64_t unfiltered = pixels * channels * (depth == 16 ? 2 : 1);
  return std::max(rows + unfiltered, pixels * 4);
}
} // namespace

void PNGImage::Free::operator()(uint8_t* pixels) const
{
  stbi_image_free(pixels);
}

std::optional<PNGImage> decodePNG(const uint8_t* bytes, size_t size, const char** failure)
{
  const auto refuse = [failure](const char* why) -> std::optional<PNGImage>
  {
    if (failure != nullptr)
    {
      *failure = why;
    }
    return std::nullopt;
  };
  static const uint8_t s_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < sizeof(s_signature) || std::memcmp(bytes, s_signature, sizeof(s_signature)) != 0)
  {
    return refuse("not a PNG or DDS image");
  }
  if (size > size_t(INT_MAX))
  {
    return refuse("a PNG file over 2 GiB");
  }
  const std::optional<PNGHeader> header = walkChunks(bytes, size, sizeof(s_signature));
  if (!header)
  {
    return refuse("a damaged PNG: its chunks do not end within the file");
  }
  if (header->width == 0 || header->height == 0 || header->width > DDSMaxDimension || header->height > DDSMaxDimension)
  {
    return refuse("a PNG whose size is 0 or over 16384 pixels on a side");
  }
  const std::optional<uint64_t> least = leastDecodeBytes(*header);
  if (!least)
  {
    return refuse("a damaged PNG: no such bit depth or colour type");
  }
  if (*least > PNGMaxDecodedBytes)
  {
    return refuse("its decode would hold over 256 MiB");
  }
  PNGImage image;
  int width = 0;
  int height = 0;
  int channels = 0;
  {
    const StbAllocationLimit limit(PNGMaxDecodedBytes);
    image.pixels.reset(stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4));
  }
  if (image.pixels == nullptr)
  {
    return refuse("a damaged PNG, or its decode would hold over 256 MiB");
  }
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  return image;
}
} // namespace Kiln

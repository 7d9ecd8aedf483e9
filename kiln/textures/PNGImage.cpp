#include "kiln/textures/PNGImage.h"

#include "kiln/textures/DDSHeader.h"

#include <climits>
#include <cstring>
#include <stb_image.h>

namespace Kiln
{
void PNGImage::Free::operator()(uint8_t* pixels) const
{
  stbi_image_free(pixels);
}

std::optional<PNGImage> decodePNG(const uint8_t* bytes, size_t size)
{
  static const uint8_t s_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < sizeof(s_signature) || std::memcmp(bytes, s_signature, sizeof(s_signature)) != 0 || size > size_t(INT_MAX))
  {
    return std::nullopt;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes, int(size), &width, &height, &channels) == 0 || width <= 0 || height <= 0 ||
      uint32_t(width) > DDSMaxDimension || uint32_t(height) > DDSMaxDimension ||
      uint64_t(width) * uint64_t(height) * 4 > PNGMaxDecodedBytes)
  {
    return std::nullopt;
  }
  PNGImage image;
  image.pixels.reset(stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 4));
  if (image.pixels == nullptr)
  {
    return std::nullopt;
  }
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  return image;
}
} // namespace Kiln

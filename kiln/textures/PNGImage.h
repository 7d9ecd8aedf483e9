#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Kiln
{
// The most a PNG may decode to (RGBA8 bytes, 8192x8192 pixels): the header's size is checked against this and
// the dimension limit before any decoding, so a small file cannot make the decoder take gigabytes.
constexpr uint64_t PNGMaxDecodedBytes = uint64_t(256) << 20;

// A PNG decoded to RGBA8, rows width * 4 bytes apart.
struct PNGImage
{
  struct Free
  {
    void operator()(uint8_t* pixels) const;
  };
  std::unique_ptr<uint8_t, Free> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Nothing for bytes that are not a PNG the decoder reads, and, without decoding, for one whose header gives a
// size over DDSMaxDimension on a side or over PNGMaxDecodedBytes in all.
std::optional<PNGImage> decodePNG(const uint8_t* bytes, size_t size);
} // namespace Kiln

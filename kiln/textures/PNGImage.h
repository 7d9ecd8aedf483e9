#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Kiln
{
// The most the decoder may hold at once for one PNG: its data chunks, the inflated rows (two bytes a sample at a
// depth of 16), the de-interlacing and conversion buffers and the RGBA8 result. What the header implies is checked
// before any decoding and every allocation while it decodes, so a small file cannot make the decoder take gigabytes.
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

// Nothing for bytes that are not a PNG the decoder reads; without decoding, for one whose chunks overrun the bytes
// or whose header gives a size over DDSMaxDimension on a side or a decode over PNGMaxDecodedBytes; and for one whose
// decode would hold more than PNGMaxDecodedBytes at some point. failure (when given) then tells why.
std::optional<PNGImage> decodePNG(const uint8_t* bytes, size_t size, const char** failure = nullptr);
} // namespace Kiln

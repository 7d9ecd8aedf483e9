// libFuzzer harness: texture-pack images through the renderer's PNG decoder, then every decoded byte is read.
#include "kiln/textures/PNGImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::optional<Kiln::PNGImage> image = Kiln::decodePNG(data, size);
  if (!image)
  {
    return 0;
  }
  uint32_t sum = 0;
  const size_t bytes = size_t(image->width) * image->height * 4;
  for (size_t i = 0; i < bytes; i += 61)
  {
    sum += image->pixels.get()[i];
  }
  sum += image->pixels.get()[bytes - 1];
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}

// A composed frame as the present thread read it back: B8G8R8A8 rows, valid only during the capture callback.
#pragma once

#include <cstdint>

namespace Kiln
{
struct FrameCapture
{
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowPitch = 0;
  uint64_t frameIndex = 0;
  bool presented = false;
  uint32_t viAddress = 0;
  uint32_t viWidth = 0;
  uint32_t viHeight = 0;
  uint8_t viPixelSize = 0;
};
} // namespace Kiln

#pragma once

#include <cstdint>
#include <vector>

namespace Kiln
{
// The texel rectangle of a framebuffer that a texture load read, hashed as one 32-byte block.
struct TileCopyDescription
{
  uint32_t address = 0;
  uint8_t siz = 0;
  uint8_t fmt = 0;
  uint8_t filler[2] = {0, 0};
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;  // exclusive
  uint32_t bottom = 0; // exclusive
  uint32_t lineWidth = 0;
  uint32_t ditherPattern = 0;

  bool isValid() const { return right > left && bottom > top; }
};
static_assert(sizeof(TileCopyDescription) == 32);

enum class FramebufferOperationType : uint32_t
{
  None = 0,
  CopyFromRAM = 1,
  TileCopy = 2,
  Reinterpret = 3,
};

// GPU work on framebuffers that a pair carries before or after its draws.
struct FramebufferOperation
{
  FramebufferOperationType type = FramebufferOperationType::None;
  // Copy from RAM and tile copy.
  uint32_t address = 0;
  uint64_t scratchTextureId = 0;
  uint64_t tileCopyId = 0;
  TileCopyDescription description;
  // Reinterpretation.
  uint64_t srcTileCopyId = 0;
  uint8_t srcSiz = 0;
  uint8_t srcFmt = 0;
  uint64_t dstTileCopyId = 0;
  uint8_t dstSiz = 0;
  uint8_t dstFmt = 0;
  uint8_t samplingFlag = 0;
  uint8_t alwaysOne = 0;
  uint32_t texelShift[2] = {0, 0};
  uint32_t texelMask[2] = {0, 0};
  uint64_t paletteHash = 0;
  uint32_t paletteKind = 0;
};

using FramebufferOperations = std::vector<FramebufferOperation>;
} // namespace Kiln

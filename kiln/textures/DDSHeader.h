#pragma once

#include "easel/RenderFormat.h"
#include "easel/RenderResources.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kiln
{
// One mip level of the first array slice of a DDS file.
struct DDSLevel
{
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t blocksPerRow = 0;
  uint32_t blockRows = 0;
  // Bytes of one row of blocks in the file.
  uint32_t rowBytes = 0;
  // Offset of the level's first byte from the start of the file.
  uint64_t offset = 0;
};

// What a DDS file holds, checked against the file: a known format and dimension, sane sizes and mip counts,
// and every level's data inside the file.
struct DDSDescription
{
  easel::RenderFormat format = easel::RenderFormat::UNKNOWN;
  easel::RenderTextureDimension dimension = easel::RenderTextureDimension::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipLevels = 0;
  uint32_t blockWidth = 1;
  uint32_t blockHeight = 1;
  uint32_t bitsPerBlock = 0;
  std::vector<DDSLevel> levels;
};

// Largest width or height accepted for one- and two-dimensional textures, and for three-dimensional ones.
constexpr uint32_t DDSMaxDimension = 16384;
constexpr uint32_t DDSMaxDimension3D = 2048;

// Levels of a full mip chain for a width and height: down to 1x1.
uint32_t maxMipLevels(uint32_t width, uint32_t height);

// Reads the DDS_HEADER (and the DX10 extension) of a whole file. False with a reason when the file is not one
// the renderer can use.
bool readDDS(const uint8_t* bytes, size_t size, DDSDescription& description, std::string& error);

// The render format of a DXGI format number; UNKNOWN for numbers the renderer has no format for.
easel::RenderFormat renderFormatFromDXGI(uint32_t dxgiFormat);
} // namespace Kiln

#pragma once

#include "kiln/textures/ReplacementMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Kiln
{
// The low-mip cache of a pack, "kiln-low-mip-cache.bin": entries of small mip levels ready for the GPU, each a
// "LOMC" header, level sizes and row pitches, a path and the levels at 512-byte boundaries of the file.
namespace LowMipCache
{
// Parses one file, creates its textures and records their uploads on commandList from one upload buffer kept
// in uploadBuffer. Paths already in lowMipCache are skipped. False, with nothing created, recorded or added,
// for a file with a bad entry; on success byteTotal grows by the sizes of the levels added.
bool load(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* bytes, uint64_t size,
          std::unique_ptr<easel::RenderBuffer>& uploadBuffer,
          std::unordered_map<std::string, LowMipCacheTexture>& lowMipCache, uint64_t& byteTotal);

// One entry read from a file, its levels' offsets from the file start.
struct Entry
{
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t dxgiFormat = 0;
  std::string path;
  std::vector<uint32_t> levelSizes;
  std::vector<uint32_t> rowPitches;
  std::vector<uint64_t> levelOffsets;
};

// Reads every entry of a file, checking every size against the file and the format; false for a damaged file.
bool parse(const uint8_t* bytes, uint64_t size, std::vector<Entry>& entries);
} // namespace LowMipCache
} // namespace Kiln

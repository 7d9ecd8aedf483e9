/*
 * Reads low-mip cache files and turns their entries into GPU textures. parse walks the file entry
 * by entry and checks every header, table, path and level against the file size and format,
 * recording each level's offset in the file. load keeps only the last entry for each path, copies
 * the whole file into a single upload buffer, creates the textures, and records one barrier batch
 * and then one copy per level, each reading straight from the recorded offsets. Nothing is added
 * to lowMipCache until every copy has been recorded.
 */
#include "kiln/textures/LowMipCache.h"

#include "kiln/textures/DDSHeader.h"

#include <algorithm>
#include <cstring>

namespace Kiln
{
namespace LowMipCache
{
namespace
{
// The magic plus six 32-bit fields at offsets 4 to 24 make 28 bytes.
constexpr uint32_t HeaderSize = 28;
constexpr uint32_t MaxVersion = 3;
constexpr uint32_t MaxPathLength = 4096;

// The file's fields are little-endian.
uint32_t readU32(const uint8_t* bytes)
{
  return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// alignUp(700, 512) is 1024, while 1024 stays 1024.
uint64_t alignUp(uint64_t value, uint64_t alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// A level's rows must fit its size, and a row its pitch.
bool levelFits(const Entry& entry, uint32_t level)
{
  const easel::RenderFormat format = renderFormatFromDXGI(entry.dxgiFormat);
  const bool blockCompressed = easel::RenderFormatIsBlockCompressed(format);
  const uint32_t block = blockCompressed ? 4 : 1;
  const uint64_t width = std::max(entry.width >> level, 1u);
  const uint64_t height = std::max(entry.height >> level, 1u);
  const uint64_t rowBytes = (width + block - 1) / block * easel::RenderFormatSize(format);
  const uint64_t rows = (height + block - 1) / block;
  // The copy steps rows by the pitch rounded up to whole elements.
  const uint64_t elementSize = easel::RenderFormatSize(format);
  // A pitch of 42 with 4-byte elements steps by 44.
  const uint64_t pitch = (uint64_t(entry.rowPitches[level]) + elementSize - 1) / elementSize * elementSize;
  return entry.rowPitches[level] >= rowBytes && pitch * (rows - 1) + rowBytes <= entry.levelSizes[level];
}
} // namespace

// The file must end exactly at the last level's end, so trailing bytes fail the parse; an empty
// file succeeds with no entries.
bool parse(const uint8_t* bytes, uint64_t size, std::vector<Entry>& entries)
{
  entries.clear();
  uint64_t offset = 0;
  while (offset < size)
  {
    if (size - offset < HeaderSize || std::memcmp(bytes + offset, "LOMC", 4) != 0)
    {
      return false;
    }
    const uint8_t* header = bytes + offset;
    Entry entry;
    entry.version = readU32(header + 4);
    entry.width = readU32(header + 8);
    entry.height = readU32(header + 12);
    entry.dxgiFormat = readU32(header + 16);
    const uint32_t levelCount = readU32(header + 20);
    const uint32_t pathLength = readU32(header + 24);
    // Capping levelCount at the mip count of the size, and the path at 4096 bytes, bounds the
    // tables before any of them is read.
    if (entry.version > MaxVersion || levelCount == 0 || pathLength == 0 || pathLength > MaxPathLength ||
        entry.width == 0 || entry.height == 0 || entry.width > DDSMaxDimension || entry.height > DDSMaxDimension ||
        levelCount > maxMipLevels(entry.width, entry.height) ||
        renderFormatFromDXGI(entry.dxgiFormat) == easel::RenderFormat::UNKNOWN)
    {
      return false;
    }
    offset += HeaderSize;
    // Each level has a 32-bit size and a 32-bit pitch, all sizes first and then all pitches; the
    // product is computed in 64 bits so it cannot overflow.
    const uint64_t tablesSize = uint64_t(levelCount) * 8;
    if (size - offset < tablesSize + pathLength)
    {
      return false;
    }
    for (uint32_t i = 0; i < levelCount; i++)
    {
      entry.levelSizes.push_back(readU32(bytes + offset + i * 4));
      entry.rowPitches.push_back(readU32(bytes + offset + (levelCount + i) * 4));
    }
    offset += tablesSize;
    entry.path.assign(reinterpret_cast<const char*>(bytes + offset), pathLength);
    // Backslashes become '/' so that cache paths match the pack's own spelling.
    std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
    offset += pathLength;
    for (uint32_t i = 0; i < levelCount; i++)
    {
      offset = alignUp(offset, UploadLevelAlignment);
      // Alignment can move offset past the end, so offset > size is checked before the
      // subtraction.
      if (offset > size || size - offset < entry.levelSizes[i] || !levelFits(entry, i))
      {
        return false;
      }
      entry.levelOffsets.push_back(offset);
      offset += entry.levelSizes[i];
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool load(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* bytes, uint64_t size,
          std::unique_ptr<easel::RenderBuffer>& uploadBuffer,
          std::unordered_map<std::string, LowMipCacheTexture>& lowMipCache, uint64_t& byteTotal)
{
  std::vector<Entry> entries;
  if (!parse(bytes, size, entries))
  {
    return false;
  }
  // Within one file a later entry takes the place of an earlier one with the same path.
  std::unordered_map<std::string, size_t> lastOfPath;
  // The map ends up holding the index of the last entry for each path.
  for (size_t i = 0; i < entries.size(); i++)
  {
    lastOfPath[entries[i].path] = i;
  }

  easel::RenderBufferDesc bufferDesc;
  // The buffer holds the whole file, so each level's file offset is also its offset in the buffer.
  bufferDesc.size = size;
  bufferDesc.heapType = easel::RenderHeapType::UPLOAD;
  uploadBuffer = device->createBuffer(bufferDesc);
  void* mapped = uploadBuffer->map();
  if (mapped == nullptr)
  {
    return false;
  }
  std::memcpy(mapped, bytes, size_t(size));
  uploadBuffer->unmap();

  // Copies are gathered first so that all the new textures pass through one barrier call before
  // any copy is recorded.
  struct LevelCopy
  {
    const easel::RenderTexture* texture = nullptr;
    easel::RenderFormat format = easel::RenderFormat::UNKNOWN;
    uint32_t level = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowWidth = 0;
    uint64_t offset = 0;
  };
  std::vector<std::pair<std::string, std::unique_ptr<Texture>>> added;
  std::vector<easel::RenderTextureBarrier> barriers;
  std::vector<LevelCopy> copies;
  uint64_t addedBytes = 0;
  for (size_t i = 0; i < entries.size(); i++)
  {
    const Entry& entry = entries[i];
    // Superseded entries and paths already in the cache are skipped, so a file never replaces a
    // cached texture.
    if (lastOfPath[entry.path] != i || lowMipCache.count(entry.path) != 0)
    {
      continue;
    }
    const easel::RenderFormat format = renderFormatFromDXGI(entry.dxgiFormat);
    const uint32_t levelCount = uint32_t(entry.levelSizes.size());
    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
    desc.width = entry.width;
    desc.height = entry.height;
    desc.mipLevels = levelCount;
    desc.format = format;
    auto texture = std::make_unique<Texture>();
    texture->texture = device->createTexture(desc);
    texture->format = format;
    texture->width = entry.width;
    texture->height = entry.height;
    texture->mipmaps = levelCount;
    const bool blockCompressed = easel::RenderFormatIsBlockCompressed(format);
    const uint32_t elementSize = easel::RenderFormatSize(format);
    barriers.push_back({texture->texture.get(), easel::RenderTextureLayout::COPY_DEST});
    for (uint32_t level = 0; level < levelCount; level++)
    {
      // The row width is in texels: a 48-byte pitch with 4-byte elements is 12 texels, and for
      // block formats each element spans 4 texels.
      const uint32_t rowWidth = (entry.rowPitches[level] + elementSize - 1) / elementSize * (blockCompressed ? 4 : 1);
      copies.push_back({texture->texture.get(), format, level, std::max(entry.width >> level, 1u),
                        std::max(entry.height >> level, 1u), rowWidth, entry.levelOffsets[level]});
      // The texture's memory size is the sum of its level sizes as stored in the file.
      texture->memorySize += entry.levelSizes[level];
    }
    addedBytes += texture->memorySize;
    added.emplace_back(entry.path, std::move(texture));
  }
  if (!barriers.empty())
  {
    commandList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
  }
  for (const LevelCopy& copy : copies)
  {
    easel::RenderTextureCopyLocation destination;
    destination.texture = copy.texture;
    destination.type = easel::RenderTextureCopyType::SUBRESOURCE;
    destination.subresource = {copy.level, 0};
    easel::RenderTextureCopyLocation source;
    source.buffer = uploadBuffer.get();
    source.type = easel::RenderTextureCopyType::PLACED_FOOTPRINT;
    source.placedFootprint = {copy.format, copy.width, copy.height, 1, copy.rowWidth, copy.offset};
    commandList->copyTextureRegion(destination, source);
  }
  // Textures enter the cache only after every copy is recorded, each with the flag set to false.
  for (auto& [path, texture] : added)
  {
    lowMipCache[path] = {std::move(texture), false};
  }
  byteTotal += addedBytes;
  return true;
}
} // namespace LowMipCache
} // namespace Kiln

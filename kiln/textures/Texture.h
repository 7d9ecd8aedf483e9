#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/records/TileRecords.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kiln
{
// One texture of the cache: a TMEM copy (and its decoded image), or an image loaded from pixels or a DDS file.
struct Texture
{
  uint64_t creationFrame = 0;
  std::unique_ptr<easel::RenderTexture> texture;
  std::unique_ptr<easel::RenderTexture> tmem;
  easel::RenderFormat format = easel::RenderFormat::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tlut = 0;
  LoadTile loadTile;
  uint32_t mipmaps = 0;
  uint64_t memorySize = 0;
  std::vector<uint8_t> bytesTMEM;
  bool decodeTMEM = false;

  Texture() = default;
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Creates an RGBA8 texture and records its upload from rows rowPitch bytes apart; the texture is left in
  // the copy-destination layout. False when the upload buffer cannot be mapped.
  bool setRGBA32(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* pixels,
                 uint32_t width, uint32_t height, uint32_t rowPitch, std::unique_ptr<easel::RenderBuffer>& uploadBuffer,
                 easel::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr);

  // Creates the texture a DDS file describes and records the upload of every level. False, with nothing
  // created or recorded, for a file the renderer cannot use.
  bool setDDS(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* bytes, size_t size,
              std::unique_ptr<easel::RenderBuffer>& uploadBuffer, easel::RenderPool* pool = nullptr,
              std::mutex* poolMutex = nullptr);
};

// Rows of upload images are this many bytes apart at least; levels start at multiples of the level alignment.
constexpr uint32_t UploadRowAlignment = 256;
constexpr uint32_t UploadLevelAlignment = 512;

// A texture from a DDS or PNG file held in memory, its upload recorded on commandList; null for any other file
// or one that cannot be decoded, failure (when given) then telling why. The caller keeps uploadBuffer alive until
// the commands ran.
std::unique_ptr<Texture> loadTextureFromBytes(easel::RenderDevice* device, easel::RenderCommandList* commandList,
                                              const uint8_t* bytes, size_t size,
                                              std::unique_ptr<easel::RenderBuffer>& uploadBuffer,
                                              easel::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr,
                                              const char** failure = nullptr);
} // namespace Kiln

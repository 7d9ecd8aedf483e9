/*
 * Builds cache textures on the GPU by filling an upload buffer and recording copies from it into a
 * new texture. loadTextureFromBytes tells DDS from PNG by the first four bytes and passes the data
 * to setDDS or, once decoded, to setRGBA32. Both lay rows out at padded pitches, create the
 * texture, move it to the copy-destination layout and record one placed-footprint copy per mip
 * level. The buffer comes from the device, or from a pool optionally guarded by a mutex, and must
 * outlive the recorded commands.
 */
#include "kiln/textures/Texture.h"

#include "kiln/textures/DDSHeader.h"
#include "kiln/textures/PNGImage.h"

#include <cstring>

namespace Kiln
{
namespace
{
// Rounds up to a multiple: alignUp(400, 256) is 512, and alignUp(512, 512) stays 512.
uint64_t alignUp(uint64_t value, uint64_t alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// With no pool, the device makes the buffer; with a pool but no mutex, the pool is used without
// locking.
std::unique_ptr<easel::RenderBuffer> createUploadBuffer(easel::RenderDevice* device, uint64_t size,
                                                        easel::RenderPool* pool, std::mutex* poolMutex)
{
  easel::RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = easel::RenderHeapType::UPLOAD;
  if (pool == nullptr)
  {
    return device->createBuffer(desc);
  }
  if (poolMutex == nullptr)
  {
    return pool->createBuffer(desc);
  }
  std::lock_guard lock(*poolMutex);
  return pool->createBuffer(desc);
}

void recordToCopyDestination(easel::RenderCommandList* commandList, easel::RenderTexture* texture)
{
  const easel::RenderTextureBarrier barrier = {texture, easel::RenderTextureLayout::COPY_DEST};
  commandList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

// rowWidth is the source row pitch in texels, and offset is where the level starts in the buffer.
void recordLevelCopy(easel::RenderCommandList* commandList, const easel::RenderTexture* texture,
                     const easel::RenderBuffer* buffer, easel::RenderFormat format, uint32_t level, uint32_t width,
                     uint32_t height, uint32_t rowWidth, uint64_t offset)
{
  easel::RenderTextureCopyLocation destination;
  destination.texture = texture;
  destination.type = easel::RenderTextureCopyType::SUBRESOURCE;
  destination.subresource = {level, 0};
  easel::RenderTextureCopyLocation source;
  source.buffer = buffer;
  source.type = easel::RenderTextureCopyType::PLACED_FOOTPRINT;
  source.placedFootprint = {format, width, height, 1, rowWidth, offset};
  commandList->copyTextureRegion(destination, source);
}

bool startsWith(const uint8_t* bytes, size_t size, const uint8_t (&signature)[4])
{
  return size >= 4 && std::memcmp(bytes, signature, 4) == 0;
}
} // namespace

Texture::~Texture()
{
  bytesTMEM = {};
  tmem.reset();
  texture.reset();
}

bool Texture::setRGBA32(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* pixels,
                        uint32_t pixelWidth, uint32_t pixelHeight, uint32_t rowPitch,
                        std::unique_ptr<easel::RenderBuffer>& uploadBuffer, easel::RenderPool* pool,
                        std::mutex* poolMutex)
{
  // Rows are spaced to the 256-byte alignment: width 100 has rowPitch 400, so paddedPitch is 512
  // and 100 rows take 51200 bytes.
  const uint64_t paddedPitch = alignUp(rowPitch, UploadRowAlignment);
  const uint64_t bufferSize = uint64_t(pixelHeight) * paddedPitch;
  uploadBuffer = createUploadBuffer(device, bufferSize, pool, poolMutex);
  uint8_t* mapped = static_cast<uint8_t*>(uploadBuffer->map());
  // On a mapping failure, uploadBuffer is already set, but no texture is created and no copy is
  // recorded.
  if (mapped == nullptr)
  {
    return false;
  }
  // Rows whose pitch already meets the alignment are copied in one call.
  if (rowPitch == paddedPitch)
  {
    std::memcpy(mapped, pixels, bufferSize);
  }
  else
  {
    for (uint32_t row = 0; row < pixelHeight; row++)
    {
      std::memcpy(mapped + row * paddedPitch, pixels + size_t(row) * rowPitch, rowPitch);
    }
  }
  uploadBuffer->unmap();

  format = easel::RenderFormat::R8G8B8A8_UNORM;
  width = pixelWidth;
  height = pixelHeight;
  mipmaps = 1;
  // Counted at the padded buffer size, not at width*height*4.
  memorySize = bufferSize;
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  texture = device->createTexture(desc);
  recordToCopyDestination(commandList, texture.get());
  // The pitch is passed in texels: 512 bytes / 4 = 128.
  recordLevelCopy(commandList, texture.get(), uploadBuffer.get(), format, 0, width, height, uint32_t(paddedPitch / 4),
                  0);
  return true;
}

bool Texture::setDDS(easel::RenderDevice* device, easel::RenderCommandList* commandList, const uint8_t* bytes,
                     size_t size, std::unique_ptr<easel::RenderBuffer>& uploadBuffer, easel::RenderPool* pool,
                     std::mutex* poolMutex)
{
  DDSDescription dds;
  std::string error;
  if (!readDDS(bytes, size, dds, error))
  {
    return false;
  }

  // Levels start at aligned offsets; rows are padded.
  std::vector<uint64_t> placements(dds.levels.size());
  std::vector<uint64_t> pitches(dds.levels.size());
  uint64_t total = 0;
  // Each level starts at the next 512-byte boundary: level 0 with 128-byte rows and 16 block rows
  // gets pitch 256 and ends at 4096; level 1 with 64-byte rows and 8 block rows then runs from
  // 4096 to 6144.
  for (size_t i = 0; i < dds.levels.size(); i++)
  {
    placements[i] = alignUp(total, UploadLevelAlignment);
    pitches[i] = alignUp(dds.levels[i].rowBytes, UploadRowAlignment);
    total = placements[i] + pitches[i] * dds.levels[i].blockRows;
  }
  uploadBuffer = createUploadBuffer(device, total, pool, poolMutex);
  uint8_t* mapped = static_cast<uint8_t*>(uploadBuffer->map());
  if (mapped == nullptr)
  {
    return false;
  }
  // Zeroes the padding between rows and between levels before the rows are written.
  std::memset(mapped, 0, total);
  for (size_t i = 0; i < dds.levels.size(); i++)
  {
    const DDSLevel& level = dds.levels[i];
    for (uint32_t row = 0; row < level.blockRows; row++)
    {
      std::memcpy(mapped + placements[i] + row * pitches[i], bytes + level.offset + uint64_t(row) * level.rowBytes,
                  level.rowBytes);
    }
  }
  uploadBuffer->unmap();

  // Sizes round up to whole blocks: width 30 with 4-texel blocks becomes 32.
  const uint32_t roundedWidth = (dds.width + dds.blockWidth - 1) / dds.blockWidth * dds.blockWidth;
  const uint32_t roundedHeight = (dds.height + dds.blockHeight - 1) / dds.blockHeight * dds.blockHeight;
  format = dds.format;
  width = roundedWidth;
  height = roundedHeight;
  mipmaps = dds.mipLevels;
  memorySize = total;
  easel::RenderTextureDesc desc;
  desc.dimension = dds.dimension;
  desc.width = roundedWidth;
  desc.height = roundedHeight;
  desc.mipLevels = dds.mipLevels;
  desc.format = format;
  texture = device->createTexture(desc);
  recordToCopyDestination(commandList, texture.get());
  const uint32_t bytesPerBlock = easel::RenderFormatSize(format);
  for (uint32_t i = 0; i < dds.mipLevels; i++)
  {
    // The footprint pitch in texels is the blocks per padded row times the block width; for
    // example, 256 bytes of 8-byte blocks is 32 blocks, or 128 texels.
    const uint32_t rowWidth = uint32_t((pitches[i] + bytesPerBlock - 1) / bytesPerBlock) * dds.blockWidth;
    recordLevelCopy(commandList, texture.get(), uploadBuffer.get(), format, i, std::max(roundedWidth >> i, 1u),
                    std::max(roundedHeight >> i, 1u), rowWidth, placements[i]);
  }
  return true;
}

std::unique_ptr<Texture> loadTextureFromBytes(easel::RenderDevice* device, easel::RenderCommandList* commandList,
                                              const uint8_t* bytes, size_t size,
                                              std::unique_ptr<easel::RenderBuffer>& uploadBuffer,
                                              easel::RenderPool* pool, std::mutex* poolMutex, const char** failure)
{
  // Stores the reason in failure, when given, and returns null.
  const auto refuse = [failure](const char* why) -> std::unique_ptr<Texture>
  {
    if (failure != nullptr)
    {
      *failure = why;
    }
    return nullptr;
  };
  static const uint8_t s_ddsSignature[4] = {'D', 'D', 'S', ' '};
  auto texture = std::make_unique<Texture>();
  // A file that starts with "DDS " is always handled as DDS and is never tried as PNG.
  if (startsWith(bytes, size, s_ddsSignature))
  {
    if (!texture->setDDS(device, commandList, bytes, size, uploadBuffer, pool, poolMutex))
    {
      return refuse("a DDS image this renderer cannot use");
    }
    return texture;
  }
  // Anything else is decoded as PNG, with failure passed along; a failed decode returns null
  // without going through refuse.
  const std::optional<PNGImage> image = decodePNG(bytes, size, failure);
  if (!image)
  {
    return nullptr;
  }
  // Decoded rows are tightly packed at four bytes per pixel.
  if (!texture->setRGBA32(device, commandList, image->pixels.get(), image->width, image->height, image->width * 4,
                          uploadBuffer, pool, poolMutex))
  {
    return refuse("its texture could not be made");
  }
  return texture;
}
} // namespace Kiln

/*
 * Tests the texture cache on a real device. tmemFromLoads fills a TMEM image by running RDP load
 * commands over patterned RDRAM. Each image is hashed and queued for upload, and one
 * waitForGPUUploads publishes the whole batch. Lookups by hash are then checked, and the read-back
 * RGBA8 texels are compared with the CPU reference decoder. Other tests cover entries with no
 * bytes or no decode, two producer threads, eviction while the lock is held with index reuse, and
 * PNG and DDS loading, including files that must be rejected.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/hle/State.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/shaders/ShaderReference.h"
#include "tests/kiln/textures/DDSWriter.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/kiln/textures/TextureCacheFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace KilnTest
{
namespace
{
using namespace easel;

// RDRAM addresses of the image and palette sources, both inside the 0x10000-byte RDRAM that
// tmemFromLoads builds.
constexpr uint32_t ImageAddress = 0x1000;
constexpr uint32_t PaletteAddress = 0x8000;

// The cache with its workers on the test's device.
class TextureCacheTest : public TextureCacheFixture
{
protected:
  // Runs loads against a fresh RDP over an RDRAM image with pattern bytes and returns its TMEM.
  static std::array<uint8_t, 4096> tmemFromLoads(const std::function<void(Kiln::RDP&)>& loads)
  {
    // The byte pattern depends on the address and changes every 128 bytes, so rows, words and
    // halves of TMEM all hold different values. For example, address 0 gives 0 and address 1 gives
    // 37.
    std::vector<uint8_t> rdram(0x10000);
    for (uint32_t address = 0; address < rdram.size(); address++)
    {
      // Each value is stored at address ^ 3, which reverses the byte order inside every 32-bit
      // word. Value 37, for address 1, lands at index 2.
      rdram[address ^ 3] = uint8_t(address * 37 + (address >> 7) * 11);
    }
    uint32_t miIntr = 0;
    Kiln::State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
    Kiln::Workload workload;
    // The workload must be set and begun before the loads run, because it is what collects them in
    // drawData.loadOperations.
    state.submitter.setWorkload(&workload);
    workload.begin(0);
    loads(*state.rdp);
    // Each recorded load operation is replayed in order against the RDP before its TMEM is copied
    // out.
    for (const Kiln::LoadOperation& operation : workload.drawData.loadOperations)
    {
      state.rdp->replayLoad(operation);
    }
    // The std::array is returned by value, so each caller keeps its own 4096-byte copy.
    return state.rdp->TMEM;
  }

  // A texture's RGBA8 texels read back from the GPU.
  std::vector<uint32_t> readBack(const Kiln::Texture& texture)
  {
    return readTexture(*m_queue, *texture.texture, texture.width, texture.height);
  }

  // Records with record on a list of the test queue, runs it and leaves the textures for sampling.
  void runUpload(const std::function<void(RenderCommandList&)>& record) { run(*m_queue, record); }
};

// One decode case. tile says how the render tile reads TMEM, and width and height are its size in
// texels. tlut goes to both the hash and the reference decoder. loads fills TMEM.
struct DecodeCase
{
  const char* name;
  Kiln::LoadTile tile;
  uint32_t width;
  uint32_t height;
  uint32_t tlut;
  std::function<void(Kiln::RDP&)> loads;
};

Kiln::LoadTile renderTile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0)
{
  Kiln::LoadTile tile;
  tile.fmt = fmt;
  tile.siz = siz;
  tile.line = line;
  tile.tmem = tmem;
  tile.palette = palette;
  return tile;
}

// 16-bit texels of an 8 x 4 image at the start of TMEM: 16 bytes (2 words) per row.
void load16(Kiln::RDP& rdp)
{
  // Load coordinates are fixed point with two fraction bits: 7 << 2 and 3 << 2 are the lower-right
  // corner (7, 3), giving 8 x 4 texels, which is 64 bytes in 16-bit format.
  rdp.setTextureImage(0, 2, 8, ImageAddress);
  rdp.setTile(7, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp.loadTile(7, 0, 0, 7 << 2, 3 << 2);
}

// The palette is a 16-bit image of width 1. loadTLUT's corner (entries - 1) << 2 loads exactly
// `entries` entries, so 16 entries use 15 << 2 = 60. Word 256 is byte 2048, the upper half of the
// 4096-byte TMEM.
void loadPalette(Kiln::RDP& rdp, uint16_t tmemWord, uint16_t entries)
{
  rdp.setTextureImage(0, 2, 1, PaletteAddress);
  rdp.setTile(7, 0, 0, 0, tmemWord, 0, 0, 0, 0, 0, 0, 0);
  rdp.loadTLUT(7, 0, 0, uint16_t((entries - 1) << 2), 0);
}

// Clamps each channel to [0, 1], rounds it to 0..255 and packs channel c into byte c, lowest
// first. For example, (1, 0.5, 0, 1) gives 0xFF, lround(127.5) = 0x80, 0x00 and 0xFF, packed as
// 0xFF0080FF.
uint32_t toUnorm8(const glm::vec4& color)
{
  uint32_t packed = 0;
  for (int c = 0; c < 4; c++)
  {
    packed |= uint32_t(std::lround(std::clamp(color[c], 0.0f, 1.0f) * 255.0f)) << (8 * c);
  }
  return packed;
}

TEST_F(TextureCacheTest, UploadsFromLoadsAreFoundByHashAndDecodeLikeTheReference)
{
  const DecodeCase cases[] = {
      {"RGBA16", renderTile(0, 2, 2, 0), 8, 4, 0, load16},
      {"IA16", renderTile(3, 2, 2, 0), 8, 4, 0, load16},
      {"IA8", renderTile(3, 1, 2, 0), 16, 4, 0, load16},
      {"I8", renderTile(4, 1, 2, 0), 16, 4, 0, load16},
      {"I4", renderTile(4, 0, 2, 0), 32, 4, 0, load16},
      {"IA4", renderTile(3, 0, 2, 0), 32, 4, 0, load16},
      {"CI4 bank 1, RGBA16 palette", renderTile(2, 0, 2, 0, 1), 32, 4, 0x8000,
       [](Kiln::RDP& rdp)
       {
         load16(rdp);
         loadPalette(rdp, 256 + 16, 16);
       }},
      {"CI8, RGBA16 palette", renderTile(2, 1, 2, 0), 16, 4, 0x8000,
       [](Kiln::RDP& rdp)
       {
         load16(rdp);
         loadPalette(rdp, 256, 256);
       }},
      {"CI8, IA16 palette", renderTile(2, 1, 2, 0), 16, 4, 0xC000,
       [](Kiln::RDP& rdp)
       {
         load16(rdp);
         loadPalette(rdp, 256, 256);
       }},
      {"RGBA32, halves 2 KiB apart", renderTile(0, 3, 1, 0), 4, 4, 0,
       [](Kiln::RDP& rdp)
       {
         rdp.setTextureImage(0, 3, 4, ImageAddress);
         rdp.setTile(7, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
         rdp.loadTile(7, 0, 0, 3 << 2, 3 << 2);
       }},
      {"RGBA16 3 x 5, one partial group", renderTile(0, 2, 2, 0), 3, 5, 0, load16},
      {"RGBA16 9 x 8, two groups across", renderTile(0, 2, 3, 0), 9, 8, 0, load16},
  };

  // Each entry keeps its own TMEM copy, so the reference decode later reads exactly the bytes that
  // were uploaded.
  struct Queued
  {
    const DecodeCase* c;
    std::array<uint8_t, 4096> tmem;
    uint64_t hash;
  };
  std::vector<Queued> queued;
  for (const DecodeCase& c : cases)
  {
    Queued entry{&c, tmemFromLoads(c.loads), 0};
    entry.hash = Kiln::hashTMEM(entry.tmem.data(), c.tile, c.width, c.height, c.tlut, 5);
    // All cases are queued before a single wait. The final true asks for a decode; the test below
    // shows that entries queued without it get no GPU texture.
    m_cache->queueGPUUploadTMEM(entry.hash, 1, entry.tmem.data(), 4096, c.width, c.height, c.tlut, c.tile, true);
    queued.push_back(entry);
  }
  m_cache->waitForGPUUploads();

  for (const Queued& entry : queued)
  {
    const DecodeCase& c = *entry.c;
    SCOPED_TRACE(c.name);
    Kiln::TextureUse use;
    ASSERT_TRUE(m_cache->useTexture(entry.hash, 2, use));
    EXPECT_EQ(use.dimensions, (std::array<float, 3>{float(c.width), float(c.height), 1.0f}));
    Kiln::Texture* texture = m_cache->getTexture(use.index);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    // The cached entry keeps the full 4096 TMEM bytes next to the decoded texture.
    EXPECT_EQ(texture->bytesTMEM.size(), 4096u);
    const std::vector<uint32_t> texels = readBack(*texture);
    const Kiln::reference::TextureDecodeParams params = {
        c.width, c.height,      c.tile.fmt, c.tile.siz, uint32_t(c.tile.tmem) * 8, uint32_t(c.tile.line) * 8,
        c.tlut,  c.tile.palette};
    for (uint32_t y = 0; y < c.height; y++)
    {
      for (uint32_t x = 0; x < c.width; x++)
      {
        const uint32_t expected = toUnorm8(Kiln::reference::textureDecode(entry.tmem.data(), params, x, y));
        // An ASSERT leaves the whole test, so the first mismatching texel stops the remaining
        // cases too; SCOPED_TRACE names the case that failed.
        ASSERT_EQ(texels[y * c.width + x], expected) << "texel " << x << "," << y;
      }
    }
  }
}

TEST_F(TextureCacheTest, UploadWithoutBytesOrDecodeIsCachedUndecoded)
{
  Kiln::LoadTile tile;
  // The first entry has no bytes and no decode. The second has bytes and asks for a decode, but
  // its width and height are 0.
  m_cache->queueGPUUploadTMEM(0x1111, 3, nullptr, 0, 16, 16, 0, tile, false);
  const std::array<uint8_t, 4096> tmem = tmemFromLoads(load16);
  m_cache->queueGPUUploadTMEM(0x2222, 3, tmem.data(), 4096, 0, 0, 0, tile, true);
  m_cache->waitForGPUUploads();
  // 99 is a sentinel that shows the lookup wrote the index.
  uint32_t index = 99;
  ASSERT_TRUE(m_cache->useTextureIndex(0x1111, 3, index));
  const Kiln::Texture* empty = m_cache->getTexture(index);
  ASSERT_NE(empty, nullptr);
  // An entry without bytes is still cached as an R8_UINT record with a TMEM pointer and no
  // texture.
  EXPECT_EQ(empty->format, RenderFormat::R8_UINT);
  EXPECT_TRUE(empty->bytesTMEM.empty());
  EXPECT_NE(empty->tmem, nullptr);
  EXPECT_EQ(empty->texture, nullptr);
  // An empty image is never decoded.
  ASSERT_TRUE(m_cache->useTextureIndex(0x2222, 3, index));
  EXPECT_EQ(m_cache->getTexture(index)->texture, nullptr);
  // A missing hash returns false and resets index to 0, overwriting the value left by the previous
  // lookup.
  EXPECT_FALSE(m_cache->useTextureIndex(0x3333, 3, index));
  EXPECT_EQ(index, 0u);
}

TEST_F(TextureCacheTest, UploadsQueuedDuringABatchArePublishedByTheNextWait)
{
  const std::array<uint8_t, 4096> tmem = tmemFromLoads(load16);
  const Kiln::LoadTile tile = renderTile(0, 2, 2, 0);
  // Each producer queues Count / 2 = 48 hashes: the even ones 100..194 and the odd ones 101..195.
  constexpr uint64_t Count = 96;
  // Two producers race the upload thread, which takes whatever is queued as one batch at a time.
  auto produce = [&](uint64_t first)
  {
    for (uint64_t hash = first; hash < first + Count; hash += 2)
    {
      // Only hashes divisible by 4 ask for a decode: 100 and 104 get a texture, while 101, 102 and
      // 103 do not.
      m_cache->queueGPUUploadTMEM(hash, 0, tmem.data(), 4096, 8, 4, 0, tile, hash % 4 == 0);
    }
  };
  std::thread even(produce, 100);
  std::thread odd(produce, 101);
  even.join();
  odd.join();
  // One wait after both threads have joined must publish every entry, however the upload thread
  // split them into batches.
  m_cache->waitForGPUUploads();
  for (uint64_t hash = 100; hash < 100 + Count; hash++)
  {
    uint32_t index = 0;
    ASSERT_TRUE(m_cache->useTextureIndex(hash, 0, index)) << hash;
    EXPECT_EQ(m_cache->getTexture(index)->texture != nullptr, hash % 4 == 0) << hash;
  }
}

TEST_F(TextureCacheTest, EvictedTexturesLiveUntilTheLockIsReleased)
{
  const std::array<uint8_t, 4096> tmem = tmemFromLoads(load16);
  const Kiln::LoadTile tile = renderTile(0, 2, 2, 0);
  m_cache->queueGPUUploadTMEM(0xA, 0, tmem.data(), 4096, 8, 4, 0, tile, true);
  m_cache->waitForGPUUploads();
  uint32_t index = 0;
  ASSERT_TRUE(m_cache->useTextureIndex(0xA, 0, index));

  m_cache->incrementLock();
  std::vector<uint64_t> evicted;
  // The texture was used at frame 0 and is young, so it stays for the minimum 8 idle frames. Frame
  // 7 evicts nothing and frame 8 evicts it.
  EXPECT_FALSE(m_cache->evictUnusedTextures(7, evicted));
  ASSERT_TRUE(m_cache->evictUnusedTextures(8, evicted));
  EXPECT_EQ(evicted, std::vector<uint64_t>{0xA});
  // Once evicted, the index no longer resolves, even though the lock is still held.
  EXPECT_EQ(m_cache->getTexture(index), nullptr);
  m_cache->decrementLock();

  // The freed index is taken by the next upload.
  m_cache->queueGPUUploadTMEM(0xB, 9, tmem.data(), 4096, 8, 4, 0, tile, true);
  m_cache->waitForGPUUploads();
  uint32_t reused = 99;
  ASSERT_TRUE(m_cache->useTextureIndex(0xB, 9, reused));
  EXPECT_EQ(reused, index);
}

TEST_F(TextureCacheTest, PngLoadsWithPaddedRowsAndReadsBackExactly)
{
  const uint32_t width = 100;
  const uint32_t height = 3;
  std::vector<uint32_t> pixels(width * height);
  for (uint32_t i = 0; i < pixels.size(); i++)
  {
    // Opaque texels whose RGB comes from the low 24 bits of the index times a large odd constant,
    // so neighbouring texels differ.
    pixels[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFFu);
  }
  const std::string png = makePngFromPixels(pixels.data(), width, height);
  const std::vector<uint8_t> file(png.begin(), png.end());

  std::unique_ptr<RenderBuffer> uploadBuffer;
  std::unique_ptr<Kiln::Texture> texture;
  runUpload(
      [&](RenderCommandList& list)
      {
        texture = Kiln::loadTextureFromBytes(m_device.get(), &list, file.data(), file.size(), uploadBuffer);
        // ASSERT inside the lambda returns only from the lambda, so the null check is repeated
        // after runUpload.
        ASSERT_NE(texture, nullptr);
      });
  ASSERT_NE(texture, nullptr);
  // A 100-texel RGBA8 row is 400 bytes, padded to 512, so the 3 rows take 3 * 512 = 1536 bytes.
  EXPECT_EQ(texture->memorySize, 3u * 512u);
  EXPECT_EQ(texture->mipmaps, 1u);
  EXPECT_EQ(readBack(*texture), pixels);
}

TEST_F(TextureCacheTest, Bc1DdsLoadsEveryLevelAndReadsBackItsBlocks)
{
  // 8 x 8 with three levels: four blocks, one block, one block.
  std::vector<uint8_t> blocks;
  // Six 8-byte BC1 blocks: a little-endian 16-bit first colour, a zero second colour, then 4 bytes
  // of 2-bit indices whose first byte differs per block (i * 0x11).
  for (uint32_t i = 0; i < 6; i++)
  {
    const uint16_t colors[6] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x1234};
    const uint8_t block[8] = {uint8_t(colors[i]), uint8_t(colors[i] >> 8), 0, 0, uint8_t(i * 0x11), 0x1B, 0xE4, 0x55};
    blocks.insert(blocks.end(), block, block + 8);
  }
  DDSFile dds;
  dds.width = 8;
  dds.height = 8;
  dds.mipCount = 3;
  const std::vector<uint8_t> file = dds.bytes(blocks);

  std::unique_ptr<RenderBuffer> uploadBuffer;
  std::unique_ptr<Kiln::Texture> texture;
  runUpload([&](RenderCommandList& list)
            { texture = Kiln::loadTextureFromBytes(m_device.get(), &list, file.data(), file.size(), uploadBuffer); });
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
  EXPECT_EQ(texture->mipmaps, 3u);
  EXPECT_EQ(texture->width, 8u);
  // Level 0: two rows of 256 bytes; levels 1 and 2 start at 512-byte boundaries.
  EXPECT_EQ(texture->memorySize, 512u + 512u + 256u);

  struct Level
  {
    uint32_t size;
    size_t firstBlock;
    size_t blockCount;
  };
  // Each level's edge length and its range of blocks in file order: 8 x 8 is 2 x 2 blocks, and 4 x
  // 4 and 2 x 2 are one block each.
  const Level levels[] = {{8, 0, 4}, {4, 4, 1}, {2, 5, 1}};
  for (uint32_t level = 0; level < 3; level++)
  {
    SCOPED_TRACE(level);
    const Level& expected = levels[level];
    auto readback = buffer(expected.blockCount * 8, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          // The texture is moved to COPY_SOURCE before copyTextureRegion reads it.
          const RenderTextureBarrier barrier = {texture->texture.get(), RenderTextureLayout::COPY_SOURCE};
          list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
          RenderTextureCopyLocation destination;
          destination.buffer = readback.get();
          destination.type = RenderTextureCopyType::PLACED_FOOTPRINT;
          // A BC1 block covers 4 x 4 texels, so the 2 x 2 level still needs a footprint at least 4
          // wide to hold its one block.
          const uint32_t rowWidth = expected.size < 4 ? 4 : expected.size;
          destination.placedFootprint = {RenderFormat::BC1_UNORM, expected.size, expected.size, 1, rowWidth, 0};
          RenderTextureCopyLocation source;
          source.texture = texture->texture.get();
          source.type = RenderTextureCopyType::SUBRESOURCE;
          source.subresource = {level, 0};
          list.copyTextureRegion(destination, source);
        });
    const uint8_t* mapped = static_cast<const uint8_t*>(readback->map());
    const std::vector<uint8_t> got(mapped, mapped + expected.blockCount * 8);
    readback->unmap();
    // The expected bytes are that level's blocks cut from the bytes written into the file.
    const std::vector<uint8_t> want(blocks.begin() + ptrdiff_t(expected.firstBlock * 8),
                                    blocks.begin() + ptrdiff_t((expected.firstBlock + expected.blockCount) * 8));
    EXPECT_EQ(got, want);
  }
}

TEST_F(TextureCacheTest, ImagesThatCannotBeUsedRecordNothing)
{
  DDSFile cube;
  cube.caps2 = 0x200;
  DDSFile shortData;
  shortData.width = 64;
  shortData.height = 64;
  // An empty file, a GIF signature, a PNG cut off after its IHDR header, a DDS with cube caps, and
  // a 64 x 64 DDS with only 100 bytes of data.
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {'G', 'I', 'F', '8', '9', 'a'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
      cube.bytes(std::vector<uint8_t>(48)),
      shortData.bytes(std::vector<uint8_t>(100)),
  };
  for (const std::vector<uint8_t>& file : files)
  {
    std::unique_ptr<RenderBuffer> uploadBuffer;
    runUpload(
        [&](RenderCommandList& list) {
          EXPECT_EQ(Kiln::loadTextureFromBytes(m_device.get(), &list, file.data(), file.size(), uploadBuffer), nullptr);
        });
    // A rejected file must leave uploadBuffer unset, so no staging memory is made for it.
    EXPECT_EQ(uploadBuffer, nullptr);
  }
}
} // namespace
} // namespace KilnTest

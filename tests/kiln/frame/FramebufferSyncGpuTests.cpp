/*
 * GPU tests of how framebuffer contents move between emulated RDRAM and render targets, run on the
 * test device that TextureCacheFixture provides. The FramebufferSync fixture keeps a byte vector
 * laid out as host-order 32-bit words, a FramebufferManager, a RenderTargetManager and a scratch
 * pool. Its helpers write and read big-endian halfwords, register a drawn framebuffer, size a
 * render target for it and load its RAM into that target. Each test records GPU work inside a
 * RenderWorkerExecution block and inspects results only after the block closes. TileCopyGolden
 * adds a painted 32x16 framebuffer with captured RAM regions, and compares tile copies against
 * golden PNGs through checkGolden.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/RAMRegionStore.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/frame/TextureUploadTracker.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/frame/GoldenImage.h"
#include "tests/kiln/textures/TextureCacheFixture.h"

#include <array>
#include <cstring>
#include <vector>

namespace Kiln::test
{
namespace
{
// The colour framebuffers here span at most 32x16 16-bit pixels, which is 1024 bytes, so they end
// well before DepthAddress and before the single-pixel framebuffer at 0x5000.
constexpr uint32_t ColorAddress = 0x1000;
constexpr uint32_t DepthAddress = 0x3000;
// Size of the fake RDRAM in bytes; SetUp gives the manager the same value so its bounds match the
// vector.
constexpr uint32_t RDRAMSize = 0x10000;
// Resolution scale of 1 in both axes, so render targets have the framebuffer's own pixel size.
const float Native[2] = {1.0f, 1.0f};

// Packs a 5-5-5-1 colour with red at bit 11, green at bit 6, blue at bit 1 and alpha at bit 0. An
// argument wider than 5 bits (1 for alpha) spills into the neighbouring field, so callers mask
// their values; rgba5551(31, 0, 0, 1) gives 0xF801, the bytes F8 01 used in the short-row test.
uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  return uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}

// RDRAM as the renderer sees it (host-order words), a framebuffer manager and render targets on the test device.
class FramebufferSync : public KilnTest::TextureCacheFixture
{
protected:
  void SetUp() override
  {
    TextureCacheFixture::SetUp();
    // Skips the rest when the fixture could not create its device, since every call below uses it.
    if (HasFatalFailure())
    {
      return;
    }
    m_library->setupMultisamplingShaders(m_interface.get(), m_device.get(), easel::RenderMultisampling());
    m_worker =
        std::make_unique<RenderWorker>(m_device.get(), "Framebuffer Graphics", easel::RenderCommandListType::DIRECT);
    // Zero-filled, so every byte a test does not write has a known value.
    rdram.assign(RDRAMSize, 0);
    manager.rdramSize = RDRAMSize;
  }

  void TearDown() override
  {
    // GPU objects held by the targets, the manager and the pool are released first, then the
    // worker, and only then the fixture that owns the device.
    targets.destroyAll();
    manager.framebuffers.clear();
    manager.destroyTileCopies();
    manager.dummyTLUTTexture.reset();
    manager.reinterpretDescriptorSets.clear();
    manager.scratchTexturePool.textures.clear();
    pool.textures.clear();
    m_worker.reset();
    TextureCacheFixture::TearDown();
  }

  void put16(uint32_t address, uint16_t value)
  {
    // RDRAM bytes sit in host-order 32-bit words, so XOR 3 maps an N64 byte address to its index
    // in the vector: a halfword at 0x1000 puts its high byte at index 0x1003 and its low byte at
    // 0x1002.
    rdram[address ^ 3] = uint8_t(value >> 8);
    rdram[(address + 1) ^ 3] = uint8_t(value);
  }

  // Uses the same XOR 3 layout as put16, and takes the buffer as a parameter so tests can read
  // both rdram and a separate output copy.
  uint16_t get16(const std::vector<uint8_t>& memory, uint32_t address) const
  {
    return uint16_t((memory[address ^ 3] << 8) | memory[(address + 1) ^ 3]);
  }

  // A framebuffer the game drew width x height pixels into, without dithering.
  Framebuffer& drawn(uint32_t address, uint8_t siz, uint8_t fmt, uint32_t width, uint32_t height)
  {
    // Finds or creates the manager's framebuffer at this address, then fills in what a real draw
    // would have recorded.
    Framebuffer& fb = manager.get(address, siz, width, height);
    fb.fmt = fmt;
    // Bytes the framebuffer covers in RDRAM; for 8x4 16-bit pixels this is 64, the count that a
    // first upload reports as changed in the CPU-write test.
    fb.ramSize = fb.widthToBytes(width) * height;
    fb.ditherPatternCounters[3] = 1;
    // Framebuffers of fmt 5 get modified usage 2, the usage that the depth target is requested
    // with below; every other fmt gets 1, the colour usage.
    fb.modifiedUsage = fmt == 5 ? 2 : 1;
    return fb;
  }

  RenderTarget* target(const Framebuffer& fb, uint32_t usage, const float scale[2])
  {
    // Looks up or creates the target by address, width, siz and usage, then resizes it to the
    // framebuffer scaled by scale; the misalignment output is not used.
    RenderTarget* result = targets.get({fb.addressStart, fb.width, fb.siz, usage});
    uint32_t w = 0, h = 0, misalignment = 0;
    RenderTarget::computeScaledSize(fb.width, fb.height, scale, w, h, misalignment);
    result->resize(m_worker.get(), w, h);
    result->resolutionScale[0] = scale[0];
    result->resolutionScale[1] = scale[1];
    return result;
  }

  // Draws the framebuffer's RDRAM contents into its target as the game left them.
  void loadFromRAM(Framebuffer& fb, RenderTarget* into)
  {
    // Uploads rows 0 to fb.height of the framebuffer's RDRAM into a scratch texture from pool,
    // then draws that texture into the target at the framebuffer's size. The ASSERT ends only this
    // helper, so its caller carries on after a failed upload.
    ScratchTexture* scratch = fb.uploadRAMToScratch(m_worker.get(), pool, into->usage, fb.fmt,
                                                    rdram.data() + fb.addressStart, 0, fb.height, m_library.get());
    ASSERT_NE(scratch, nullptr);
    into->copyFromTexture(m_worker.get(), scratch, fb.width, fb.height, 0, m_library.get());
  }

  // Reads the texture back with a row stride of textureWidth, which may exceed the image width,
  // and keeps the top-left width x height texels. Each texel yields red from its low byte, then
  // green and blue; alpha is forced to 255 so golden comparisons never depend on it.
  Image readImage(easel::RenderTexture& texture, uint32_t textureWidth, uint32_t width, uint32_t height)
  {
    const std::vector<uint32_t> texels = readTexture(*m_queue, texture, textureWidth, height);
    Image image;
    image.width = width;
    image.height = height;
    for (uint32_t y = 0; y < height; y++)
    {
      for (uint32_t x = 0; x < width; x++)
      {
        const uint32_t t = texels[y * textureWidth + x];
        image.pixels.insert(image.pixels.end(), {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), 255});
      }
    }
    return image;
  }

  std::unique_ptr<RenderWorker> m_worker;
  std::vector<uint8_t> rdram;
  FramebufferManager manager;
  RenderTargetManager targets;
  ScratchTexturePool pool;
};

TEST_F(FramebufferSync, ReadBackPutsExactColourAndDepthWordsIntoRDRAM)
{
  // 8x4 colour framebuffer whose 32 pixels all differ: red counts up, green counts down, blue
  // steps by 5 modulo 32 and alpha alternates, so a swapped or shifted channel changes the words.
  Framebuffer& color = drawn(ColorAddress, 2, 0, 8, 4);
  for (uint32_t i = 0; i < 32; i++)
  {
    put16(ColorAddress + 2 * i, rgba5551(i, 31 - i, (i * 5) & 31, i & 1));
  }
  Framebuffer& depth = drawn(DepthAddress, 2, 5, 8, 4);
  // Eight depth words repeat along each row, and the read-back must return each of them unchanged.
  const uint16_t depths[] = {0xFFFC, 0x0000, 0x2000, 0x7FFC, 0x4000, 0xC000, 0x1000, 0xE000};
  for (uint32_t i = 0; i < 32; i++)
  {
    put16(DepthAddress + 2 * i, depths[i % 8]);
  }
  // A 1x1 framebuffer, whose single row is 2 bytes, half of an RDRAM word.
  Framebuffer& single = drawn(0x5000, 2, 0, 1, 1);
  {
    // Everything recorded in this block runs before the copies to RAM below, which are made only
    // after the execution object is destroyed.
    RenderWorkerExecution execution(m_worker.get());
    RenderTarget* colorTarget = target(color, 1, Native);
    loadFromRAM(color, colorTarget);
    color.recordTargetReadback(m_worker.get(), colorTarget, 8, 0, 4, 0, 7, m_library.get());
    RenderTarget* depthTarget = target(depth, 2, Native);
    loadFromRAM(depth, depthTarget);
    // The depth read-back starts at row 1 (arguments 8, 1, 4, here and in copyTextureToRAM), so
    // row 0 of the output is never written.
    depth.recordTargetReadback(m_worker.get(), depthTarget, 8, 1, 4, 5, 7, m_library.get());
    RenderTarget* singleTarget = target(single, 1, Native);
    // This target is cleared instead of loaded, so its one pixel reads back as the clear colour.
    singleTarget->clearColor(m_worker.get());
    single.recordTargetReadback(m_worker.get(), singleTarget, 1, 0, 1, 0, 7, m_library.get());
  }
  // Filled with 0xAA, so halfwords the read-back leaves alone read 0xAAAA and can be told apart
  // from written zeros.
  std::vector<uint8_t> out(RDRAMSize, 0xAA);
  color.copyTextureToRAM(out.data() + ColorAddress, 8, 0, 4);
  depth.copyTextureToRAM(out.data() + DepthAddress, 8, 1, 4);
  single.copyTextureToRAM(out.data() + 0x5000, 1, 0, 1);
  for (uint32_t i = 0; i < 32; i++)
  {
    EXPECT_EQ(get16(out, ColorAddress + 2 * i), get16(rdram, ColorAddress + 2 * i)) << "colour pixel " << i;
  }
  // Row 0 of the depth framebuffer is halfwords 0 to 7.
  for (uint32_t i = 0; i < 8; i++)
  {
    EXPECT_EQ(get16(out, DepthAddress + 2 * i), 0xAAAA) << "rows before the read-back stay " << i;
  }
  for (uint32_t i = 8; i < 32; i++)
  {
    EXPECT_EQ(get16(out, DepthAddress + 2 * i), get16(rdram, DepthAddress + 2 * i)) << "depth pixel " << i;
  }
  // The clear reads back as black with the alpha bit set, which is 0x0001.
  EXPECT_EQ(get16(out, 0x5000), rgba5551(0, 0, 0, 1)) << "the cleared target's black";
  EXPECT_EQ(get16(out, 0x5002), 0xAAAA) << "a two-byte row leaves the rest of its word alone";
}

TEST_F(FramebufferSync, CPUWritesReachTheRenderTarget)
{
  Framebuffer& fb = drawn(ColorAddress, 2, 0, 8, 4);
  const uint16_t blue = rgba5551(0, 0, 31, 1);
  const uint16_t red = rgba5551(31, 0, 0, 1);
  for (uint32_t i = 0; i < 32; i++)
  {
    put16(ColorAddress + 2 * i, blue);
  }
  RenderTarget* colorTarget = nullptr;
  // uploadRAM fills operations and performOperations carries them out; discarded collects the
  // addresses of framebuffers that uploadRAM drops.
  FramebufferOperations operations;
  std::vector<uint32_t> discarded;
  const RAMRegionStore noRegions;
  {
    RenderWorkerExecution execution(m_worker.get());
    colorTarget = target(fb, 1, Native);
    // The argument false uploads without comparing against earlier contents, so every byte counts
    // as changed.
    manager.uploadRAM(m_worker.get(), {&fb}, pool, rdram.data(), false, operations, discarded, m_library.get());
    manager.performOperations(m_worker.get(), pool, noRegions, m_library.get(), nullptr, operations, targets, Native, 0,
                              0);
  }
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].type, FramebufferOperationType::CopyFromRAM);
  EXPECT_EQ(fb.cpuChangedBytes, 64u) << "a first upload counts every pixel";
  // The counter and the change pool are reset so the next comparing upload measures only the new
  // write.
  fb.cpuChangedBytes = 0;
  fb.changePool.reset();

  // The CPU paints one pixel: the comparing upload counts it and draws only it.
  put16(ColorAddress + 2 * 9, red);
  // Frees the scratch textures of the first upload so this upload can reuse them.
  pool.markAllUnused();
  {
    RenderWorkerExecution execution(m_worker.get());
    // With comparison on, only the 2 bytes of pixel 9 differ from what was uploaded before.
    manager.uploadRAM(m_worker.get(), {&fb}, pool, rdram.data(), true, operations, discarded, m_library.get());
    manager.performOperations(m_worker.get(), pool, noRegions, m_library.get(), nullptr, operations, targets, Native, 0,
                              0);
  }
  EXPECT_EQ(fb.cpuChangedBytes, 2u);
  EXPECT_TRUE(discarded.empty());
  // Texels are RGBA8 with red in the low byte: 0xFF0000FF is the red written at pixel 9, and
  // 0xFFFF0000 is the blue of the first upload.
  const std::vector<uint32_t> texels = readTexture(*m_queue, *colorTarget->texture, colorTarget->width, 4);
  EXPECT_EQ(texels[9], 0xFF0000FFu) << "the painted pixel";
  EXPECT_EQ(texels[8], 0xFFFF0000u) << "the others keep the first upload";

  // Rewriting a quarter of the framebuffer or more drops it when dropping is allowed.
  for (uint32_t i = 0; i < 8; i++)
  {
    put16(ColorAddress + 2 * i, red);
  }
  fb.changePool.reset();
  pool.markAllUnused();
  {
    RenderWorkerExecution execution(m_worker.get());
    manager.uploadRAM(m_worker.get(), {&fb}, pool, rdram.data(), true, operations, discarded, m_library.get());
  }
  // cpuChangedBytes was not reset after the previous step, so it holds the 2 earlier bytes plus
  // these 16.
  EXPECT_EQ(fb.cpuChangedBytes, 2u + 16u);
  // The dropped framebuffer is reported by its address and leaves no operation to perform.
  EXPECT_EQ(discarded, (std::vector<uint32_t>{ColorAddress}));
  EXPECT_TRUE(operations.empty());
}

// Framebuffers drawn one row tall and narrower than an RDRAM word: the captured bytes are part of a host-order word,
// and the target must show exactly them, not the rest of the word nor nothing. Where RDRAM ends inside the word
// nothing is loaded.
TEST_F(FramebufferSync, RowsShorterThanAWordReachTheRenderTarget)
{
  struct Case
  {
    const char* name;
    uint32_t address;
    uint8_t siz;
    uint8_t fmt;
    uint32_t width;
    std::vector<uint8_t> bytes;   // N64 byte order, from the framebuffer's first byte
    std::vector<uint32_t> texels; // none when nothing is loaded
  };
  const Case cases[] = {
      {"one 16-bit pixel", ColorAddress, 2, 0, 1, {0xF8, 0x01}, {0xFF0000FFu}},
      {"three 8-bit pixels", ColorAddress, 1, 4, 3, {0x40, 0x80, 0xC0}, {0x40404040u, 0x80808080u, 0xC0C0C0C0u}},
      {"one 16-bit pixel at the end of RDRAM", RDRAMSize - 2, 2, 0, 1, {0xF8, 0x01}, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Filled with 0x5A, so if any byte around the captured ones leaks into the target, it shows.
    rdram.assign(RDRAMSize, 0x5A);
    // Each case starts with no framebuffers, so captureRAMRegions sees only this one.
    manager.framebuffers.clear();
    Framebuffer& fb = drawn(c.address, c.siz, c.fmt, c.width, 1);
    for (uint32_t i = 0; i < c.bytes.size(); i++)
    {
      // Writes bytes in N64 order through the same XOR 3 word layout that put16 uses.
      rdram[(c.address + i) ^ 3] = c.bytes[i];
    }
    RAMRegionStore regions;
    // Captures the bytes of the manager's framebuffers as they are now; loadRemainingRows reads
    // this capture, not rdram.
    manager.captureRAMRegions(regions, rdram.data(), 0);
    RenderTarget* colorTarget = nullptr;
    bool loaded = false;
    {
      RenderWorkerExecution execution(m_worker.get());
      colorTarget = target(fb, 1, Native);
      // Cleared first, so a load that writes nothing cannot show pixels left over from an earlier
      // case.
      colorTarget->clearColor(m_worker.get());
      loaded = fb.loadRemainingRows(m_worker.get(), regions, pool, colorTarget, 1, c.fmt, 0, m_library.get());
    }
    // loadRemainingRows reports whether it loaded anything, and the expectation ties that result
    // to whether the case lists texels.
    ASSERT_EQ(loaded, !c.texels.empty());
    if (loaded)
    {
      const std::vector<uint32_t> texels = readTexture(*m_queue, *colorTarget->texture, colorTarget->width, 1);
      // Only the first width texels are compared, since the target's texture row may be wider.
      EXPECT_EQ(std::vector<uint32_t>(texels.begin(), texels.begin() + c.width), c.texels);
    }
    // Targets are destroyed and scratch textures freed, so the next case starts with fresh ones.
    targets.destroyAll();
    pool.markAllUnused();
  }
}

// A 32x16 RGBA16 framebuffer of colour bands; the game loads an 8x4 texel block from it.
class TileCopyGolden : public FramebufferSync
{
protected:
  Framebuffer& paintedFramebuffer()
  {
    // Rows are 32 pixels of 2 bytes, so they start 64 bytes apart; the tests use that stride to
    // compute load addresses.
    Framebuffer& fb = drawn(ColorAddress, 2, 0, 32, 16);
    for (uint32_t y = 0; y < 16; y++)
    {
      for (uint32_t x = 0; x < 32; x++)
      {
        // Red follows x, green follows y doubled (at most 30, within 5 bits) and blue their sum
        // masked to 5 bits, so a copy taken from the wrong place changes the golden frame.
        put16(ColorAddress + 2 * (y * 32 + x), rgba5551(x, y * 2, (x + y) & 31, 1));
      }
    }
    // Captured after painting, so operations that refill targets from these regions see the bands.
    manager.captureRAMRegions(regions, rdram.data(), 0);
    return fb;
  }

  RAMRegionStore regions;
};

TEST_F(TileCopyGolden, AFramebufferRegionIsCopiedAtTheResolutionScale)
{
  Framebuffer& fb = paintedFramebuffer();
  TileCopyDescription description;
  // Row 6 (64 bytes per row) and column 12 (2 bytes per pixel); the load spans 4 rows of 8 texels.
  const uint32_t loadStart = ColorAddress + 64 * 6 + 2 * 12;
  ASSERT_TRUE(manager.makeTileCopy(fb, loadStart, loadStart + 64 * 4, 8, 4, description));
  // The id is looked up by the copy's size in texels, here 8x4.
  const uint64_t id = manager.getTileCopyId(8, 4);
  const FramebufferOperations operations = {FramebufferManager::makeTileCopyOperation(id, description)};
  const float scale[2] = {2.0f, 2.0f};
  {
    // The target grows for the copy and is refilled from the RAM captured with the workload.
    RenderWorkerExecution execution(m_worker.get());
    manager.performOperations(m_worker.get(), pool, regions, m_library.get(), nullptr, operations, targets, scale, 0,
                              0);
  }
  const TileCopy& copy = manager.tileCopies.at(id);
  // At scale 2 the 8x4 block becomes 16x8, and its origin moves from column 12, row 6 to 24, 12.
  EXPECT_EQ(copy.width, 16u);
  EXPECT_EQ(copy.height, 8u);
  EXPECT_EQ(copy.origin[0], 24u);
  EXPECT_EQ(copy.origin[1], 12u);
  const Image image = readImage(*copy.texture, copy.textureWidth, copy.width, copy.height);
  // The golden comparison lets each channel differ by 1.
  EXPECT_EQ(checkGolden("tile_copy_scale2", image, 1), "");
}

TEST_F(TileCopyGolden, SixteenBitColourReadAsEightBitCIUsesThePalette)
{
  Framebuffer& fb = paintedFramebuffer();
  // A palette of 256 RGBA16 entries, quadrupled in the upper half of TMEM as the RDP loads it.
  std::array<uint8_t, 4096> tmem = {};
  // Each entry is stored four times, 2 bytes apart, so each entry takes 8 bytes, starting at byte
  // 2048 of the 4096-byte TMEM copy.
  for (uint32_t i = 0; i < 256; i++)
  {
    const uint16_t entry = rgba5551(i & 31, (i >> 3) & 31, 31 - (i & 31), 1);
    for (uint32_t copy = 0; copy < 4; copy++)
    {
      tmem[2048 + i * 8 + copy * 2] = uint8_t(entry >> 8);
      tmem[2048 + i * 8 + copy * 2 + 1] = uint8_t(entry);
    }
  }
  TextureUploadTracker tracker;
  // The returned hash names the uploaded palette for the reinterpret operation; the wait lets the
  // cache finish its GPU uploads before the operations run.
  const uint64_t paletteHash = tracker.uploadTMEM(tmem.data(), m_cache.get(), 0, 2048, 2048, 0, 0);
  m_cache->waitForGPUUploads();

  TileCopyDescription description;
  // Rows 4 to 12 of the framebuffer, giving 16x8 texels.
  ASSERT_TRUE(manager.makeTileCopy(fb, ColorAddress + 64 * 4, ColorAddress + 64 * 12, 16, 8, description));
  const uint64_t source16 = manager.getTileCopyId(16, 8);
  // Reading 16-bit texels as 8-bit ones doubles the texels per row, so the result's id is for
  // 32x8.
  const uint64_t read8 = manager.getTileCopyId(32, 8);
  const uint32_t shift[2] = {0, 0};
  const uint32_t mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  // The tile copy comes first, so the reinterpret operation finds its source copy under source16.
  const FramebufferOperations operations = {
      FramebufferManager::makeTileCopyOperation(source16, description),
      FramebufferManager::makeReinterpretOperation(source16, 2, 0, read8, 1, 2, 1, shift, mask, paletteHash, 0x8000)};
  {
    RenderWorkerExecution execution(m_worker.get());
    manager.performOperations(m_worker.get(), pool, regions, m_library.get(), m_cache.get(), operations, targets,
                              Native, 0, 0);
  }
  const TileCopy& result = manager.tileCopies.at(read8);
  EXPECT_EQ(result.width, 32u) << "twice the texels of the 16-bit copy";
  EXPECT_EQ(result.sampleScale, 0.5f);
  const Image image = readImage(*result.texture, result.textureWidth, result.width, result.height);
  EXPECT_EQ(checkGolden("reinterpret_rgba16_ci8", image, 1), "");
}

TEST_F(FramebufferSync, TileCopiesAtScaleTwoKeepGPUMemoryBounded)
{
  // The interpreter's manager hands out ids; the workload thread's manager prepares and records the copies.
  FramebufferManager interpreter;
  // source belongs to the interpreter manager and describes the same 32x16 framebuffer that fb
  // describes in the test's manager.
  Framebuffer& source = interpreter.get(ColorAddress, 2, 32, 16);
  Framebuffer& fb = drawn(ColorAddress, 2, 0, 32, 16);
  const float scale[2] = {2.0f, 2.0f};
  const RAMRegionStore noRegions;
  size_t mostTextures = 0;
  // 3000 frames of changing sizes; a cache that kept a texture for every size would exceed the
  // bounds checked below.
  for (uint32_t frame = 0; frame < 3000; frame++)
  {
    interpreter.resetFrameState();
    manager.resetFrameState();
    FramebufferOperations operations;
    // Three loads of slightly different sizes each frame.
    for (uint32_t k = 0; k < 3; k++)
    {
      TileCopyDescription description;
      // Widths cycle through 5 to 11: frame 0 uses 5, 6 and 7, frame 1 uses 6, 7 and 8, and so on.
      const uint32_t width = 5 + (frame + k) % 7;
      ASSERT_TRUE(
          interpreter.makeTileCopy(source, ColorAddress + 64 * k, ColorAddress + 64 * 16, width, 4, description));
      operations.push_back(FramebufferManager::makeTileCopyOperation(interpreter.getTileCopyId(width, 4), description));
    }
    // Only every 100th frame records GPU work, with a target grown to scale 2; the other frames
    // only reset and prepare the operations. The texture count is sampled after either kind of
    // frame.
    if (frame % 100 == 0)
    {
      RenderWorkerExecution execution(m_worker.get());
      target(fb, 1, scale);
      manager.performOperations(m_worker.get(), manager.scratchTexturePool, noRegions, m_library.get(), nullptr,
                                operations, targets, scale, 0, 0);
    }
    else
    {
      manager.resetOperations();
      std::unordered_set<RenderTarget*> grown;
      manager.prepareOperations(m_worker.get(), operations, scale, targets, grown);
    }
    // Keeps the largest count seen in any frame, not just the count of the last frame.
    mostTextures = std::max(mostTextures, manager.tileCopyTextureCount());
  }
  EXPECT_LE(interpreter.tileCopies.size(), 3u);
  // At scale 2 the widest load, 11x4, needs 22x8 texels, inside the 32x32 per copy that the texel
  // bound allows for three copies.
  EXPECT_LE(mostTextures, 3u);
  EXPECT_LE(manager.tileCopyTexels(), 3u * 32u * 32u);
}
} // namespace
} // namespace Kiln::test

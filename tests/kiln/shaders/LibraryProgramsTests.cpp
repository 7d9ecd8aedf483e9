/*
 * Runs the library's compute and full-screen programs on a real device and checks their output
 * against the CPU reference in ShaderReference.h or against hand-traced values. Each test builds
 * its inputs with the LibraryTest helpers (texture, upload, wordBuffer, buffer) and binds them
 * through the library's descriptor-set types. It then records one command list with run and reads
 * results back with download or readBuffer. wordBuffer leaves its formatted view at the back of
 * m_views, so each test takes that view right after the call that made it. Texture decoding,
 * framebuffer change detection, colour and depth word encoding, target-to-target conversion and
 * RSP position edits are covered.
 */
#include "kiln/base/ColorPacking.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/ShaderReference.h"

#include <cmath>
#include <cstring>

namespace Kiln::test
{
namespace
{

using namespace easel;

// Adds two helpers to LibraryTest: a full texture-decode round trip through the GPU, and a one-row
// full-screen copy used by the target conversion test.
class LibraryPrograms : public LibraryTest
{
protected:
  // Decodes a w x h texture from tmem and returns RGBA32 floats.
  std::vector<glm::vec4> decode(const std::vector<uint8_t>& tmem, const reference::TextureDecodeParams& p)
  {
    // TMEM is a one-row R8_UINT texture so the shader reads it byte by byte; upload is given 4,096
    // one-byte texels from tmem.data(), so tmem must hold at least that many bytes, as every
    // caller's 4,096-byte vector does.
    auto tmemTexture = texture(RenderTextureDimension::TEXTURE_1D, RenderFormat::R8_UINT, 4096, 1, 0);
    upload(*tmemTexture, RenderFormat::R8_UINT, 4096, 1, tmem.data(), 1);
    // Storage and unordered access let the compute pass write one RGBA32F texel per decoded
    // position, which is what the download below reads back.
    auto output = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, p.width, p.height,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    TextureDecodeDescriptorSet set(m_device.get());
    set.get()->setTexture(set.TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.RGBA32, output.get(), RenderTextureLayout::GENERAL);
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          // The output is moved to GENERAL before the dispatch writes it, the layout the
          // descriptor set was given for RGBA32.
          const RenderTextureBarrier barrier = {output.get(), RenderTextureLayout::GENERAL};
          list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
          list.setPipeline(m_library->textureDecode.pipeline.get());
          list.setComputePipelineLayout(m_library->textureDecode.pipelineLayout.get());
          // The whole params struct is handed over as the push-constant block, so the order of its
          // fields is what the shader reads.
          list.setComputePushConstants(0, &p);
          list.setComputeDescriptorSet(set.get(), 0);
          // Rounds up to whole 8 x 8 groups: a 16 x 4 texture dispatches 2 x 1 groups, and a 1 x 1
          // texture still dispatches one group.
          list.dispatch((p.width + 7) / 8, (p.height + 7) / 8, 1);
        });
    // 16 bytes per texel is four 32-bit floats; the memcpy copies bytes.size() into texels, so the
    // download must be no larger than width * height * 16 bytes.
    const std::vector<uint8_t> bytes = download(*output, RenderFormat::R32G32B32A32_FLOAT, p.width, p.height, 16);
    std::vector<glm::vec4> texels(size_t(p.width) * p.height);
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    return texels;
  }

  // Draws a full-screen pass of entry from a one-row R32_FLOAT or RGBA8 input into the given targets.
  void drawCopy(const LibraryPipeline& entry, RenderTexture& input, RenderTexture* color, RenderTexture* depth,
                uint32_t width, uint32_t usesHDR)
  {
    RenderTargetCopyDescriptorSet set(m_device.get());
    set.get()->setTexture(set.gInput, &input, RenderTextureLayout::SHADER_READ);
    // Only the input is bound in the set; usesHDR reaches the shader as the push constant, and the
    // pass is width texels wide and one row high.
    drawFullScreen(entry, set.get(), &usesHDR, color, depth, width, 1);
  }
};

// Walks every texel row by row and compares each channel with the CPU decoder at the same (x, y);
// ASSERT_NEAR returns from this helper on the first mismatch, so one bad case reports one texel
// rather than all of them.
void expectTexels(const std::vector<glm::vec4>& gpu, const std::vector<uint8_t>& tmem,
                  const reference::TextureDecodeParams& p)
{
  for (uint32_t y = 0; y < p.height; y++)
  {
    for (uint32_t x = 0; x < p.width; x++)
    {
      // The 8-bit values are fixed; the GPU may divide by 255 through a reciprocal (one unit in the last place).
      const glm::vec4 expected = reference::textureDecode(tmem.data(), p, x, y);
      for (int c = 0; c < 4; c++)
      {
        // Texels are indexed y * width + x, the row-major order the download and the memcpy in
        // decode produce.
        ASSERT_NEAR(gpu[y * p.width + x][c], expected[c], 1e-6f) << "texel " << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST_F(LibraryPrograms, TextureDecodeMatchesTheReference)
{
  std::vector<uint8_t> tmem(4096);
  // A byte formula fills all of TMEM so that neighbouring bytes differ and each 256-byte block is
  // shifted by the (i >> 8) * 13 term; every format, address and palette then reads distinct data.
  for (size_t i = 0; i < tmem.size(); i++)
  {
    tmem[i] = uint8_t((i * 97 + (i >> 8) * 13) ^ 0x5A);
  }
  struct Case
  {
    const char* name;
    reference::TextureDecodeParams params;
  };
  // The third and fourth values match the case names as format and size (RGBA 0, YUV 1, CI 2, IA
  // 3, I 4; sizes 0 to 3 for 4 to 32 bits); the CI cases vary the palette word and index, one with
  // a palette word of 0.
  const Case cases[] = {
      {"RGBA16", {8, 4, 0, 2, 0, 16, 0, 0}},
      {"RGBA32", {8, 4, 0, 3, 64, 16, 0, 0}},
      {"CI4 RGBA16 palette 3", {16, 4, 2, 0, 0, 8, 0x8000, 3}},
      {"CI4 IA16 palette", {16, 2, 2, 0, 0, 8, 0xC000, 5}},
      {"CI8 RGBA16 palette", {8, 4, 2, 1, 128, 8, 0x8000, 0}},
      {"CI4 without palette", {16, 2, 2, 0, 0, 8, 0, 7}},
      {"IA4", {16, 2, 3, 0, 0, 8, 0, 0}},
      {"IA8", {8, 2, 3, 1, 0, 8, 0, 0}},
      {"IA16", {4, 2, 3, 2, 0, 8, 0, 0}},
      {"I4", {16, 2, 4, 0, 0, 8, 0, 0}},
      {"I8", {8, 2, 4, 1, 0, 8, 0, 0}},
      {"YUV16 has no decoding", {4, 2, 1, 2, 0, 8, 0, 0}},
  };
  for (const Case& c : cases)
  {
    // SCOPED_TRACE tags any failure inside expectTexels with the case name, since the helper's own
    // messages give only coordinates and channel.
    SCOPED_TRACE(c.name);
    expectTexels(decode(tmem, c.params), tmem, c.params);
  }
}

TEST_F(LibraryPrograms, TextureDecodeFixedTexels)
{
  std::vector<uint8_t> tmem(4096);
  // RGBA16 0xF801 at (0, 0); on the odd row the same offset reads the other word of the pair.
  tmem[0] = 0xF8;
  tmem[1] = 0x01;
  // Row 1 starts at the 8-byte stride, and its texel is placed 4 bytes further on; a decoder that
  // read offset 8 would find zeros and fail the green check.
  tmem[8 + 4] = 0x07;
  tmem[8 + 5] = 0xC1;
  const reference::TextureDecodeParams rgba16 = {1, 2, 0, 2, 0, 8, 0, 0};
  const std::vector<glm::vec4> texels = decode(tmem, rgba16);
  // 0xF801 has red 31, green 0, blue 0 and alpha bit 1, giving (1, 0, 0, 1); 0x07C1 has red 0,
  // green 31, blue 0 and the alpha bit, giving (0, 1, 0, 1).
  EXPECT_EQ(texels[0], glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(texels[1], glm::vec4(0, 1, 0, 1));
  // RGBA32: red and green from the low half, blue and alpha from the same offset plus 2,048.
  std::vector<uint8_t> split(4096);
  split[16] = 255;
  split[17] = 0;
  split[2048 + 16] = 51;
  split[2048 + 17] = 255;
  const reference::TextureDecodeParams rgba32 = {1, 1, 0, 3, 16, 8, 0, 0};
  const glm::vec4 split32 = decode(split, rgba32)[0];
  EXPECT_EQ(split32.r, 1.0f);
  // 51 / 255 is 0.2 only up to float rounding, hence EXPECT_NEAR here while red and alpha at 255
  // compare exactly.
  EXPECT_NEAR(split32.b, 0.2f, 1e-6f);
  EXPECT_EQ(split32.a, 1.0f);
  // CI4 with palette 3: nibble 1's entry at 2,048 + 384 + 8.
  std::vector<uint8_t> ci(4096);
  ci[0] = 0x10;
  // ci[0] = 0x10 puts index 1 in the high nibble, which is texel 0; the offsets place palette 3 at
  // 3 x 128 = 384 bytes and entry 1 at 1 x 8 = 8 bytes, and 0x07C1 there decodes to green as
  // above.
  ci[2048 + 384 + 8] = 0x07;
  ci[2048 + 384 + 9] = 0xC1;
  const reference::TextureDecodeParams ci4 = {1, 1, 2, 0, 0, 8, 0x8000, 3};
  EXPECT_EQ(decode(ci, ci4)[0], glm::vec4(0, 1, 0, 1));
}

TEST_F(LibraryPrograms, ChangeDecodeWithCompareCountsChangedWords)
{
  const uint32_t width = 4;
  const uint32_t height = 2;
  // RDRAM bytes of RGBA16 pixels read as little-endian words: the pixel's high byte comes first.
  std::vector<uint32_t> current = {0x01F8, 0xC107, 0x3E00, 0xFFFF, 0, 0, 0, 0};
  std::vector<uint32_t> incoming = current;
  // Only words 1 and 6 differ from current: word 1 becomes the red pixel and word 6 goes from 0 to
  // 0x0100, so the expected count is 2 and the flags mark indices 1 and 6.
  incoming[1] = 0x01F8;
  incoming[6] = 0x0100;
  auto newWords = wordBuffer(incoming);
  // Each view must be taken before the next wordBuffer call, which puts its own view at the back
  // of m_views.
  const RenderBufferFormattedView* newView = m_views.back().get();
  auto curWords = wordBuffer(current);
  const RenderBufferFormattedView* curView = m_views.back().get();
  auto count = buffer(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
  auto colorOut = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, width, height,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  auto depthOut = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, width, height,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  auto changed = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_UINT, width, height,
                         RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  FramebufferChangeCopyDescriptorSet copySet(m_device.get());
  copySet.get()->setBuffer(copySet.gNewInput, newWords, 0, nullptr, newView);
  copySet.get()->setBuffer(copySet.gCurInput, curWords, 0, nullptr, curView);
  copySet.get()->setBuffer(copySet.gOutputCount, count.get());
  FramebufferChangeDescriptorSet clearSet(m_device.get());
  clearSet.get()->setBuffer(clearSet.gOutputCount, count.get());
  ScratchTextureDescriptorSet scratch(m_device.get());
  scratch.get()->setTexture(scratch.gOutputChangeColor, colorOut.get(), RenderTextureLayout::GENERAL);
  scratch.get()->setTexture(scratch.gOutputChangeDepth, depthOut.get(), RenderTextureLayout::GENERAL);
  scratch.get()->setTexture(scratch.gOutputChangeBoolean, changed.get(), RenderTextureLayout::GENERAL);
  // Push constants for the compare pass: the whole 4 x 2 image at offset 0, fmt 0 with siz 2 as in
  // the RGBA16 decode case, every other field 0.
  struct
  {
    uint32_t offset[2] = {0, 0};
    uint32_t resolution[2] = {width, height};
    uint32_t fmt = 0;
    uint32_t siz = 2;
    uint32_t ditherPattern = 0;
    uint32_t ditherRandomSeed = 0;
    uint32_t usesHDR = 0;
  } cb;
  auto readback = buffer(4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barriers[] = {{colorOut.get(), RenderTextureLayout::GENERAL},
                                                 {depthOut.get(), RenderTextureLayout::GENERAL},
                                                 {changed.get(), RenderTextureLayout::GENERAL}};
        // The same buffer barrier is used twice: before the clear it orders the count for writing
        // alongside the three image transitions, and after the clear it separates the clear's
        // write from the compare's.
        const RenderBufferBarrier write = {count.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &write, 1, barriers, 3);
        // The clear pass binds only the count and runs first, so the value read back reflects this
        // one compare dispatch.
        list.setPipeline(m_library->fbChangesClear.pipeline.get());
        list.setComputePipelineLayout(m_library->fbChangesClear.pipelineLayout.get());
        list.setComputeDescriptorSet(clearSet.get(), 0);
        list.dispatch(1, 1, 1);
        list.barriers(RenderBarrierStage::COMPUTE, &write, 1, nullptr, 0);
        list.setPipeline(m_library->fbChangesDecodeCompare.pipeline.get());
        list.setComputePipelineLayout(m_library->fbChangesDecodeCompare.pipelineLayout.get());
        list.setComputePushConstants(0, &cb);
        // Set 0 carries the two word inputs and the counter, set 1 the three output images.
        list.setComputeDescriptorSet(copySet.get(), 0);
        list.setComputeDescriptorSet(scratch.get(), 1);
        list.dispatch(1, 1, 1);
        // The count is made readable by the copy stage before it is copied into a READBACK buffer
        // the CPU can read.
        const RenderBufferBarrier read = {count.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
        list.copyBufferRegion({readback.get(), 0}, {count.get(), 0}, 4);
      });
  uint32_t changes = 0;
  std::memcpy(&changes, readBuffer(*readback, 4).data(), 4);
  EXPECT_EQ(changes, 2u);
  std::vector<uint32_t> flags(width * height);
  std::memcpy(flags.data(), download(*changed, RenderFormat::R32_UINT, width, height, 4).data(), flags.size() * 4);
  EXPECT_EQ(flags, (std::vector<uint32_t>{0, 1, 0, 0, 0, 0, 1, 0}));
  std::vector<glm::vec4> colors(width * height);
  std::memcpy(colors.data(), download(*colorOut, RenderFormat::R32G32B32A32_FLOAT, width, height, 16).data(),
              colors.size() * 16);
  // Word 1 now holds 0x01F8, the red pixel 0xF801 after the byte swap, so its decoded colour is
  // (1, 0, 0, 1).
  EXPECT_EQ(colors[1], glm::vec4(1, 0, 0, 1));
  // Word 6 is checked through the reference: 0x0100 is swapped back to 0x0001 and decoded with the
  // same size and format values as the push constants.
  const glm::vec4 expected = reference::uintToFloat4(reference::endianSwap(0x0100, 2), 2, 0);
  for (int c = 0; c < 4; c++)
  {
    EXPECT_NEAR(colors[6][c], expected[c], 1e-6f);
  }
}

TEST_F(LibraryPrograms, WriteColorAndDepthEncodeWords)
{
  const uint32_t width = 4;
  // Colour pixels, the last with a coverage alpha of 4/255.
  const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 128, 8, 16, 24, 0, 0, 0, 0, 4};
  auto input = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, width, 1, 0);
  upload(*input, RenderFormat::R8G8B8A8_UNORM, width, 1, pixels, 4);
  const float depths[] = {1.0f, 0.5f, 0.0f, 0.75f};
  auto depthInput = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, width, 1, 0);
  upload(*depthInput, RenderFormat::R32_FLOAT, width, 1, depths, 4);

  const auto encode = [&](const LibraryPipeline& entry, RenderTexture& source, uint32_t siz)
  {
    // Every output word starts as 0xDEADBEEF, so a word the pass never writes shows up as a
    // mismatch.
    auto output = wordBuffer(std::vector<uint32_t>(width, 0xDEADBEEF),
                             RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
    const RenderBufferFormattedView* view = m_views.back().get();
    FramebufferChangeWriteDescriptorSet writeSet(m_device.get());
    writeSet.get()->setBuffer(writeSet.gOutput, output, 0, nullptr, view);
    FramebufferChangeReadDescriptorSet readSet(m_device.get());
    readSet.get()->setTexture(readSet.gInput, &source, RenderTextureLayout::SHADER_READ);
    // The first seven words line up with the compare test's struct (offset, resolution, fmt, siz,
    // ditherPattern, ditherRandomSeed, usesHDR): one row of width pixels, size from siz, and 3 in
    // the ditherPattern position.
    const uint32_t cb[9] = {0, 0, width, 1, 0, siz, 3, 0, 0};
    auto readback = buffer(width * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          list.setPipeline(entry.pipeline.get());
          list.setComputePipelineLayout(entry.pipelineLayout.get());
          list.setComputePushConstants(0, cb);
          list.setComputeDescriptorSet(writeSet.get(), 0);
          list.setComputeDescriptorSet(readSet.get(), 1);
          list.dispatch(1, 1, 1);
          const RenderBufferBarrier read = {output, RenderBufferAccess::READ};
          list.barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
          list.copyBufferRegion({readback.get(), 0}, {output, 0}, width * 4);
        });
    std::vector<uint32_t> words(width);
    std::memcpy(words.data(), readBuffer(*readback, width * 4).data(), width * 4);
    return words;
  };

  const std::vector<uint32_t> colorWords = encode(m_library->fbWriteColor, *input, 2);
  for (uint32_t x = 0; x < width; x++)
  {
    // Each expected word is the reference RGBA16 encoding of the same 8-bit colour, byte-swapped
    // into RDRAM order.
    const glm::vec4 c = glm::vec4(pixels[4 * x], pixels[4 * x + 1], pixels[4 * x + 2], pixels[4 * x + 3]) / 255.0f;
    EXPECT_EQ(colorWords[x], reference::endianSwap(reference::float4ToRGBA16(c, 0, false), 2)) << x;
  }
  // Red (255, 0, 0, 255) encodes to 0xF801 and is stored as 0x01F8.
  EXPECT_EQ(colorWords[0], 0x01F8u);
  // After the swap the pixel's low byte, holding alpha bit 0, sits in bits 8 to 15, so 0x100 is
  // that bit: an alpha as small as 4/255 still sets it.
  EXPECT_EQ(colorWords[3] & 0x100, 0x100u);

  const std::vector<uint32_t> depthWords = encode(m_library->fbWriteDepth, *depthInput, 2);
  // 1.0 encodes to 0xFFFC, 0.5 to 0x2000 and 0.0 to 0; 0.75 is left to the reference encoder.
  const uint16_t expected[] = {0xFFFC, 0x2000, 0x0000, reference::encodeDepth(0.75f)};
  for (uint32_t x = 0; x < width; x++)
  {
    EXPECT_EQ(depthWords[x], reference::endianSwap(expected[x], 2)) << x;
  }
}

// The depth image both ways over every value: each of the 65,536 depth words decodes on the GPU (a load from RDRAM)
// to exactly the depth the CPU gives it (a fill of the depth image, primitive depth, triangles), and the depth of each
// of the 2^18 z18 values encodes to the RDP's word of that z18.
TEST_F(LibraryPrograms, EveryDepthWordAndEveryZ18RoundTrip)
{
  // 256 x 256 = 65,536 covers every 16-bit word once, word w at position w, stored byte-swapped as
  // RDRAM holds it.
  const uint32_t wordSide = 256;
  std::vector<uint32_t> words(wordSide * wordSide);
  for (uint32_t w = 0; w < words.size(); w++)
  {
    words[w] = reference::endianSwap(w, 2);
  }
  auto wordInput = wordBuffer(words);
  const RenderBufferFormattedView* wordView = m_views.back().get();
  auto count = buffer(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
  const auto storage = [&](RenderFormat format, uint32_t side)
  {
    return texture(RenderTextureDimension::TEXTURE_2D, format, side, side,
                   RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  };
  auto colorOut = storage(RenderFormat::R32G32B32A32_FLOAT, wordSide);
  auto depthOut = storage(RenderFormat::R32_FLOAT, wordSide);
  auto changed = storage(RenderFormat::R32_UINT, wordSide);
  FramebufferChangeCopyDescriptorSet copySet(m_device.get());
  copySet.get()->setBuffer(copySet.gNewInput, wordInput, 0, nullptr, wordView);
  copySet.get()->setBuffer(copySet.gCurInput, wordInput, 0, nullptr, wordView);
  copySet.get()->setBuffer(copySet.gOutputCount, count.get());
  ScratchTextureDescriptorSet scratch(m_device.get());
  scratch.get()->setTexture(scratch.gOutputChangeColor, colorOut.get(), RenderTextureLayout::GENERAL);
  scratch.get()->setTexture(scratch.gOutputChangeDepth, depthOut.get(), RenderTextureLayout::GENERAL);
  scratch.get()->setTexture(scratch.gOutputChangeBoolean, changed.get(), RenderTextureLayout::GENERAL);
  // The full 256 x 256 image at offset 0 with siz 2 for 16-bit words; the format word 5 is the one
  // the encode pass below uses as well.
  const uint32_t decodeCB[9] = {0, 0, wordSide, wordSide, 5, 2, 0, 0, 0};
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barriers[] = {{colorOut.get(), RenderTextureLayout::GENERAL},
                                                 {depthOut.get(), RenderTextureLayout::GENERAL},
                                                 {changed.get(), RenderTextureLayout::GENERAL}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 3);
        list.setPipeline(m_library->fbChangesDecode.pipeline.get());
        list.setComputePipelineLayout(m_library->fbChangesDecode.pipelineLayout.get());
        list.setComputePushConstants(0, decodeCB);
        list.setComputeDescriptorSet(copySet.get(), 0);
        list.setComputeDescriptorSet(scratch.get(), 1);
        // 256 / 8 = 32 groups per side, one per 8 x 8 block of words.
        list.dispatch(wordSide / 8, wordSide / 8, 1);
      });
  std::vector<float> decoded(words.size());
  std::memcpy(decoded.data(), download(*depthOut, RenderFormat::R32_FLOAT, wordSide, wordSide, 4).data(),
              decoded.size() * 4);
  uint32_t wrong = 0;
  for (uint32_t w = 0; w < decoded.size(); w++)
  {
    // The && short-circuits: wrong grows only on a mismatch and only the first eight mismatches
    // are reported, while the EXPECT_EQ after the loop still sees the full count; equality is
    // exact, not within a tolerance.
    if (decoded[w] != decodeN64Depth(uint16_t(w)) && wrong++ < 8)
    {
      ADD_FAILURE() << std::hex << "word " << w << " decodes to " << decoded[w];
    }
  }
  EXPECT_EQ(wrong, 0u);

  // 512 x 512 = 262,144 = 2^18 texels, one per z18 value, with z at position z.
  const uint32_t zSide = 512;
  std::vector<float> depths(zSide * zSide);
  for (uint32_t z = 0; z < depths.size(); z++)
  {
    depths[z] = depthFromZ18(z);
  }
  auto depthInput = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, zSide, zSide, 0);
  upload(*depthInput, RenderFormat::R32_FLOAT, zSide, zSide, depths.data(), 4);
  // Prefilled with 0xDEADBEEF so any depth the pass skips cannot match its expected word.
  auto output = wordBuffer(std::vector<uint32_t>(depths.size(), 0xDEADBEEF),
                           RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
  const RenderBufferFormattedView* outputView = m_views.back().get();
  FramebufferChangeWriteDescriptorSet writeSet(m_device.get());
  writeSet.get()->setBuffer(writeSet.gOutput, output, 0, nullptr, outputView);
  FramebufferChangeReadDescriptorSet readSet(m_device.get());
  readSet.get()->setTexture(readSet.gInput, depthInput.get(), RenderTextureLayout::SHADER_READ);
  const uint32_t encodeCB[9] = {0, 0, zSide, zSide, 5, 2, 0, 0, 0};
  auto readback = buffer(depths.size() * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        list.setPipeline(m_library->fbWriteDepth.pipeline.get());
        list.setComputePipelineLayout(m_library->fbWriteDepth.pipelineLayout.get());
        list.setComputePushConstants(0, encodeCB);
        list.setComputeDescriptorSet(writeSet.get(), 0);
        list.setComputeDescriptorSet(readSet.get(), 1);
        list.dispatch(zSide / 8, zSide / 8, 1);
        const RenderBufferBarrier read = {output, RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
        list.copyBufferRegion({readback.get(), 0}, {output, 0}, depths.size() * 4);
      });
  wrong = 0;
  std::vector<uint32_t> encoded(depths.size());
  std::memcpy(encoded.data(), readBuffer(*readback, encoded.size() * 4).data(), encoded.size() * 4);
  for (uint32_t z = 0; z < encoded.size(); z++)
  {
    // The RDP word for each z18 comes from compressZ18 and is byte-swapped to RDRAM order before
    // comparing.
    const uint32_t want = reference::endianSwap(reference::compressZ18(z), 2);
    if (encoded[z] != want && wrong++ < 8)
    {
      ADD_FAILURE() << std::hex << "z18 " << z << " encodes to " << encoded[z] << " not " << want;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(LibraryPrograms, DepthAndColourTargetConversions)
{
  const uint32_t width = 4;
  // The last depth is 245,760 / 262,143, a value on the 18-bit z grid whose top step is 2^18 - 1.
  const float depths[] = {1.0f, 0.0f, 0.5f, float(245760) / 262143.0f};
  auto depthInput = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, width, 1, 0);
  upload(*depthInput, RenderFormat::R32_FLOAT, width, 1, depths, 4);
  auto color = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, width, 1,
                       RenderTextureFlag::RENDER_TARGET);
  // Each depth becomes its 16-bit word, and that word is written as an RGBA16 colour into the
  // 8-bit target; usesHDR is 0.
  drawCopy(m_library->rtCopyDepthToColor, *depthInput, color.get(), nullptr, width, 0);
  const std::vector<uint8_t> rgba = download(*color, RenderFormat::R8G8B8A8_UNORM, width, 1, 4);
  // Depth 1.0 is the word 0xFFFC: blue is 30 of 31 (247), alpha 0.
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{255, 255, 247, 0}));
  for (uint32_t x = 0; x < width; x++)
  {
    // Expected bytes are the reference word decoded to floats, scaled by 255 and rounded to
    // nearest, as a UNORM target stores them.
    const glm::vec4 expected = reference::rgba16ToFloat4(reference::encodeDepth(depths[x])) * 255.0f;
    for (int c = 0; c < 4; c++)
    {
      EXPECT_EQ(rgba[4 * x + c], uint8_t(std::nearbyint(expected[c]))) << x << " " << c;
    }
  }

  // Colour to depth: white with alpha 0 is 0xFFFE, depth 1.0; other colours go through the same word.
  const uint8_t pixels[] = {255, 255, 255, 0, 0, 0, 0, 255, 128, 64, 32, 4, 8, 0, 248, 0};
  auto colorInput = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, width, 1, 0);
  upload(*colorInput, RenderFormat::R8G8B8A8_UNORM, width, 1, pixels, 4);
  // A colour target of the library's own format is attached to the draw together with the depth
  // target; only the depth result is read back.
  auto scratch =
      texture(RenderTextureDimension::TEXTURE_2D, m_library->colorFormat(), width, 1, RenderTextureFlag::RENDER_TARGET);
  auto depth =
      texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::D32_FLOAT, width, 1, RenderTextureFlag::DEPTH_TARGET);
  drawCopy(m_library->rtCopyColorToDepth, *colorInput, scratch.get(), depth.get(), width, 0);
  std::vector<float> out(width);
  std::memcpy(out.data(), download(*depth, RenderFormat::D32_FLOAT, width, 1, 4).data(), width * 4);
  // White with alpha 0 becomes 0xFFFE, which converts to exactly 1.0.
  EXPECT_EQ(out[0], 1.0f);
  for (uint32_t x = 0; x < width; x++)
  {
    const glm::vec4 c = glm::vec4(pixels[4 * x], pixels[4 * x + 1], pixels[4 * x + 2], pixels[4 * x + 3]) / 255.0f;
    // Each colour goes through the reference RGBA16 encoding and then depth16ToFloat, so
    // colour-to-depth shares its 16-bit word with the framebuffer encoders.
    EXPECT_EQ(out[x], reference::depth16ToFloat(reference::float4ToRGBA16(c, 0, false))) << x;
  }
}

TEST_F(LibraryPrograms, RSPModifyEditsScreenPositions)
{
  // Two (index, value) pairs, matching count = 2 below: index 6 with 16 in the high half and
  // 0xFFF0 (-16 as a signed 16-bit value) in the low half, and index 9 with 0x8000.
  const std::vector<uint32_t> modifications = {6, (16u << 16) | 0xFFF0u, 9, 0x8000};
  auto source = wordBuffer(modifications);
  const RenderBufferFormattedView* view = m_views.back().get();
  // Eight 4-float positions, every component 7, so any component left untouched reads back as 7.
  std::vector<float> positions(8 * 4, 7.0f);
  // An UPLOAD-heap buffer lets readBuffer read the shader's writes directly after run, with no
  // copy pass.
  auto screen = buffer(positions.size() * 4, RenderHeapType::UPLOAD,
                       RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS, positions.data());
  RSPModifyDescriptorSet set(m_device.get());
  set.get()->setBuffer(set.srcModifyPos, source, 0, nullptr, view);
  set.get()->setBuffer(set.screenPos, screen.get());
  const uint32_t count = 2;
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        list.setPipeline(m_library->rspModify.pipeline.get());
        list.setComputePipelineLayout(m_library->rspModify.pipelineLayout.get());
        list.setComputePushConstants(0, &count);
        list.setComputeDescriptorSet(set.get(), 0);
        list.dispatch(1, 1, 1);
      });
  std::memcpy(positions.data(), readBuffer(*screen, positions.size() * 4).data(), positions.size() * 4);
  // As the checks expect, index 6 edits x and y of position 3 (16 and -16 become 4 and -4) and
  // leaves z, and index 9 sets z of position 4 to 0x8000 / 65,536 = 0.5 and leaves its x.
  EXPECT_EQ(positions[3 * 4 + 0], 4.0f);
  EXPECT_EQ(positions[3 * 4 + 1], -4.0f);
  EXPECT_EQ(positions[3 * 4 + 2], 7.0f);
  EXPECT_EQ(positions[4 * 4 + 2], 0.5f);
  EXPECT_EQ(positions[4 * 4 + 0], 7.0f);
}

} // namespace
} // namespace Kiln::test

/*
 * Runs the library's full-screen draw and compute programs on the test device and checks their
 * output against values computed on the CPU. Each test builds small textures with known bytes,
 * binds them through the generated descriptor sets, records a draw or a dispatch, then downloads
 * the result. Every output is moved into its write layout by a barrier in the same command list
 * before the program uses it. FullScreenPrograms adds helpers for RGBA8 inputs, render targets, a
 * palette laid out as TMEM bytes, and a one-row run of the reinterpret compute program.
 * MultisampledPrograms makes 2 x 1 four-sample textures.
 */
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/ShaderReference.h"

#include <cstring>

namespace Kiln::test
{
namespace
{

using namespace easel;

class FullScreenPrograms : public LibraryTest
{
protected:
  // Makes a sampled 2D RGBA8 texture with no flags and fills it from texels, which must hold width
  // * height * 4 bytes. The last upload argument, 4, matches the four bytes of an RGBA8 texel.
  std::unique_ptr<RenderTexture> rgba8(uint32_t width, uint32_t height, const std::vector<uint8_t>& texels)
  {
    auto result = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, width, height, 0);
    upload(*result, RenderFormat::R8G8B8A8_UNORM, width, height, texels.data(), 4);
    return result;
  }

  // Render target for drawFullScreen. Unlike rgba8 it gets no uploaded contents, so every pixel a
  // test reads must come from the draw or from its clear.
  std::unique_ptr<RenderTexture> target(RenderFormat format, uint32_t width, uint32_t height)
  {
    return texture(RenderTextureDimension::TEXTURE_2D, format, width, height, RenderTextureFlag::RENDER_TARGET);
  }

  // Push constants of the reinterpret program, passed by address to setComputePushConstants, so
  // field order and 32-bit sizes form their layout. Designated initializers in the tests must name
  // fields in this order. Fields left out keep their defaults, and the five with no default become
  // 0. By default resolution is a 4 x 1 row.
  struct ReinterpretConstants
  {
    uint32_t resolution[2] = {4, 1};
    float sampleScale = 1.0f;
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat;
    uint32_t ditherPattern = 3;
    uint32_t ditherRandomSeed = 0;
    uint32_t ditherOffset[2] = {0, 0};
    uint32_t usesHDR = 0;
    float texelScale = 1.0f;
  };

  // Runs the reinterpret program over a one-row output of cb's width.
  std::vector<glm::vec4> reinterpret(RenderTexture& input, RenderTexture& tlut, const ReinterpretConstants& cb)
  {
    // The output is always one row tall, whatever resolution[1] holds; only resolution[0] sizes
    // it.
    const uint32_t width = cb.resolution[0];
    // Float RGBA output with storage and unordered-access flags, so the program can write it and
    // the test can read exact floats rather than rounded bytes.
    auto output = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, width, 1,
                          RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    FbReinterpretDescriptorSet set(m_device.get());
    set.get()->setTexture(set.gInputColor, &input, RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.gInputTLUT, &tlut, RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          // Moves the output into GENERAL before the dispatch, the layout under which the set
          // binds gOutput.
          const RenderTextureBarrier barrier = {output.get(), RenderTextureLayout::GENERAL};
          list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
          list.setPipeline(m_library->fbReinterpret.pipeline.get());
          list.setComputePipelineLayout(m_library->fbReinterpret.pipelineLayout.get());
          list.setComputePushConstants(0, &cb);
          list.setComputeDescriptorSet(set.get(), 0);
          // Rounds width / 8 up, so 4 columns dispatch 1 group and 16 columns dispatch 2.
          list.dispatch((width + 7) / 8, 1, 1);
        });
    std::vector<glm::vec4> texels(width);
    // Each RGBA32 float texel is 16 bytes, so the row of width * 16 bytes copies straight into the
    // vec4 array.
    std::memcpy(texels.data(), download(*output, RenderFormat::R32G32B32A32_FLOAT, width, 1, 16).data(), width * 16);
    return texels;
  }

  // TMEM bytes whose palette entry i (at 2,048 + 8i) is the IA16 value (i, 255 - i).
  std::unique_ptr<RenderTexture> ia16Palette()
  {
    // The first 2,048 bytes stay 0, and so do the six bytes that follow each entry's two.
    std::vector<uint8_t> tlut(4096);
    for (uint32_t i = 0; i < 256; i++)
    {
      tlut[2048 + i * 8] = uint8_t(i);
      tlut[2048 + i * 8 + 1] = uint8_t(255 - i);
    }
    // A 1D R8_UINT texture of 4,096 texels holds one TMEM byte per texel, so the program can read
    // bytes by index.
    auto result = texture(RenderTextureDimension::TEXTURE_1D, RenderFormat::R8_UINT, 4096, 1, 0);
    upload(*result, RenderFormat::R8_UINT, 4096, 1, tlut.data(), 1);
    return result;
  }
};

// Varied RGBA8 bytes for count texels: byte i is (i * 37 + 11) mod 256. For example, gradient(2)
// gives 11, 48, 85, 122, 159, 196, 233, 14.
std::vector<uint8_t> gradient(uint32_t count)
{
  std::vector<uint8_t> texels(count * 4);
  for (uint32_t i = 0; i < texels.size(); i++)
  {
    texels[i] = uint8_t(i * 37 + 11);
  }
  return texels;
}

// Input and output are both 4 x 4 RGBA8, so the copy must reproduce every byte exactly.
TEST_F(FullScreenPrograms, TextureCopyCopiesOneTexelPerPixel)
{
  const std::vector<uint8_t> texels = gradient(4 * 4);
  auto input = rgba8(4, 4, texels);
  auto output = target(RenderFormat::R8G8B8A8_UNORM, 4, 4);
  TextureCopyDescriptorSet set(m_device.get());
  set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
  const float cb[4] = {0.0f, 0.0f, 4.0f, 4.0f};
  drawFullScreen(m_library->textureCopy, set.get(), cb, output.get(), nullptr, 4, 4);
  EXPECT_EQ(download(*output, RenderFormat::R8G8B8A8_UNORM, 4, 4, 4), texels);
}

TEST_F(FullScreenPrograms, VideoInterfaceScalesTheVideoArea)
{
  // A 4 x 2 texture of which the left 2 x 2 is video; gamma 1 keeps the colours.
  const std::vector<uint8_t> texels = gradient(4 * 2);
  auto input = rgba8(4, 2, texels);
  auto output = target(RenderFormat::B8G8R8A8_UNORM, 4, 2);
  // Nearest sampling with border addressing: the expected values below assume that each output
  // pixel reads exactly one texel.
  VideoInterfaceDescriptorSet set(m_library->nearestSamplers[SamplerSet::BorderBorder], m_device.get());
  set.get()->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ);
  // The output covers the video area: uv 0..1 maps to 0..videoResolution / textureResolution.
  const float cb[5] = {2.0f, 2.0f, 4.0f, 2.0f, 1.0f};
  drawFullScreen(m_library->videoInterfaceNearest, set.get(), cb, output.get(), nullptr, 4, 2);
  const std::vector<uint8_t> bgra = download(*output, RenderFormat::B8G8R8A8_UNORM, 4, 2, 4);
  for (uint32_t y = 0; y < 2; y++)
  {
    for (uint32_t x = 0; x < 4; x++)
    {
      // Output pixel x samples video texel x / 2 (nearest) inside the video area.
      const uint8_t* source = &texels[(y * 4 + x / 2) * 4];
      const uint8_t* pixel = &bgra[(y * 4 + x) * 4];
      // The target is BGRA, so byte 2 holds red and byte 0 holds blue. Alpha must be 255 whatever
      // the source alpha was.
      EXPECT_EQ(pixel[2], source[0]) << x << "," << y;
      EXPECT_EQ(pixel[1], source[1]) << x << "," << y;
      EXPECT_EQ(pixel[0], source[2]) << x << "," << y;
      EXPECT_EQ(pixel[3], 255) << x << "," << y;
    }
  }
}

TEST_F(FullScreenPrograms, ChangeDrawLeavesUnchangedPixels)
{
  const std::vector<uint8_t> colors = gradient(4);
  auto color = rgba8(4, 1, colors);
  // Pixels 0 and 2 are marked changed.
  const uint32_t flags[4] = {1, 0, 1, 0};
  auto changed = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_UINT, 4, 1, 0);
  upload(*changed, RenderFormat::R32_UINT, 4, 1, flags, 4);
  auto depth = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, 4, 1, 0);
  const float depths[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  upload(*depth, RenderFormat::R32_FLOAT, 4, 1, depths, 4);
  ScratchTextureDrawDescriptorSet set(m_device.get());
  set.get()->setTexture(set.gColor, color.get(), RenderTextureLayout::SHADER_READ);
  set.get()->setTexture(set.gDepth, depth.get(), RenderTextureLayout::SHADER_READ);
  set.get()->setTexture(set.gBoolean, changed.get(), RenderTextureLayout::SHADER_READ);
  auto output = target(m_library->colorFormat(), 4, 1);
  const uint32_t resolution[2] = {4, 1};
  const RenderColor grey = {0.5f, 0.5f, 0.5f, 0.5f};
  // The grey clear colour marks the pixels the draw leaves alone. It downloads as 128, since 0.5 *
  // 255 = 127.5 rounds up.
  drawFullScreen(m_library->fbChangesDrawColor, set.get(), resolution, output.get(), nullptr, 4, 1, &grey);
  const std::vector<uint8_t> rgba = download(*output, RenderFormat::R8G8B8A8_UNORM, 4, 1, 4);
  for (uint32_t x = 0; x < 4; x++)
  {
    for (uint32_t c = 0; c < 4; c++)
    {
      // A changed pixel carries its colour texel; pixel 2 expects gradient bytes 8 to 11, which
      // are 51, 88, 125 and 162. Pixel 1 expects 128 in each channel.
      EXPECT_EQ(rgba[4 * x + c], flags[x] != 0 ? colors[4 * x + c] : 128) << x << " " << c;
    }
  }

  // The depth variant writes the changed depths and keeps the others.
  auto depthTarget =
      texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::D32_FLOAT, 4, 1, RenderTextureFlag::DEPTH_TARGET);
  RenderFramebufferDesc depthDesc;
  depthDesc.depthAttachment = depthTarget.get();
  auto depthFramebuffer = m_device->createFramebuffer(depthDesc);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barrier = {depthTarget.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(depthFramebuffer.get());
        // Depth starts at 0.125 everywhere, so any pixel the depth variant skips reads back as
        // 0.125.
        list.clearDepth(true, false, 0.125f, 0);
      });
  // Reuses the same descriptor set and colour target; the depth target passed here is the one the
  // depth variant writes.
  drawFullScreen(m_library->fbChangesDrawDepth, set.get(), resolution, output.get(), depthTarget.get(), 4, 1);
  std::vector<float> written(4);
  std::memcpy(written.data(), download(*depthTarget, RenderFormat::D32_FLOAT, 4, 1, 4).data(), 16);
  // Pixels 0 and 2 take 0.25 and 0.75 from gDepth; pixels 1 and 3 keep the cleared 0.125.
  EXPECT_EQ(written, (std::vector<float>{0.25f, 0.125f, 0.75f, 0.125f}));
}

TEST_F(FullScreenPrograms, ReinterpretAndBoxFilter)
{
  // Two 16-bit colour pixels read as 8-bit indices into an IA16 palette, and the other cases.
  const std::vector<uint8_t> source = {248, 0, 8, 255, 0, 255, 0, 0, 16, 32, 48, 64, 255, 255, 255, 255};
  // Four RGBA8 pixels: (248, 0, 8, 255), (0, 255, 0, 0), (16, 32, 48, 64) and (255, 255, 255,
  // 255).
  auto input = rgba8(4, 1, source);
  auto tlutTexture = ia16Palette();
  // Inside this test the lambda's name hides the member function, so this-> is needed to reach the
  // member. Every call reads input with the IA16 palette.
  const auto reinterpret = [&](const ReinterpretConstants& cb) { return this->reinterpret(*input, *tlutTexture, cb); };
  // A tolerance of 1e-6 is below one step of an 8-bit value (1/255) and of a 16-bit value
  // (1/65535), so any off-by-one result fails.
  const auto near = [](const glm::vec4& a, const glm::vec4& b)
  {
    for (int c = 0; c < 4; c++)
    {
      EXPECT_NEAR(a[c], b[c], 1e-6f) << c;
    }
  };
  // Pixel x of source as the normalized floats that the RGBA8 texture reads back.
  const auto sourceColor = [&](uint32_t x)
  { return glm::vec4(source[4 * x], source[4 * x + 1], source[4 * x + 2], source[4 * x + 3]) / 255.0f; };

  // Case 1, IA16 palette (type 0xC000 + 1): index = high byte on even x, low byte on odd x of the RGBA16 word of
  // pixel x / 2.
  std::vector<glm::vec4> out =
      reinterpret({.sampleScale = 0.5f, .srcSiz = 2, .srcFmt = 0, .dstSiz = 1, .dstFmt = 2, .tlutFormat = 0xC001});
  for (uint32_t x = 0; x < 4; x++)
  {
    // Pixel x / 2 packs into one 16-bit word that supplies two 8-bit indices. This is why
    // sampleScale is 0.5 and only source pixels 0 and 1 are read.
    const uint32_t word = reference::float4ToRGBA16(sourceColor(x / 2), 0, false);
    const uint32_t index = (x & 1) == 0 ? word >> 8 : word & 0xFF;
    // Palette entry index is the IA16 pair (index, 255 - index): intensity in RGB and 255 - index
    // in alpha.
    near(out[x], glm::vec4(float(index), float(index), float(index), float(255 - index)) / 255.0f);
  }
  // Without a palette the colour indices read as intensities, as from TMEM: the bytes of pixels 0 (0xF803) and 1
  // (0x07C0). Before, the source colour was copied.
  out = reinterpret({.sampleScale = 0.5f, .srcSiz = 2, .srcFmt = 0, .dstSiz = 1, .dstFmt = 2, .tlutFormat = 0});
  const uint32_t bytes[] = {0xF8, 0x03, 0x07, 0xC0};
  for (uint32_t x = 0; x < 4; x++)
  {
    near(out[x], glm::vec4(float(bytes[x]) / 255.0f));
  }
  // Case 2: 8-bit to 8-bit intensity takes red on even and green on odd columns.
  out = reinterpret({.srcSiz = 1, .srcFmt = 0, .dstSiz = 1, .dstFmt = 4, .tlutFormat = 0});
  // Column 0 takes the red of pixel 0 (248) and column 1 the green of pixel 1 (255, which is 1.0).
  // Each value fills all four channels.
  near(out[0], glm::vec4(248 / 255.0f));
  near(out[1], glm::vec4(1.0f));
  // Case 4: RGBA16 read as IA16.
  out = reinterpret({.srcSiz = 2, .srcFmt = 0, .dstSiz = 2, .dstFmt = 3, .tlutFormat = 0});
  for (uint32_t x = 0; x < 4; x++)
  {
    const glm::vec4 c = sourceColor(x);
    uint32_t q[4];
    for (int i = 0; i < 4; i++)
    {
      // Quantises each source channel to 10 bits, 0..1023, rounding to nearest.
      q[i] = uint32_t(std::nearbyint(std::clamp(c[i] * 1023.0f, 0.0f, 1023.0f)));
    }
    // Puts the three 10-bit colours in bits 31..22, 21..12 and 11..2, and sets bits 1..0 when
    // alpha is non-zero. For pixel 0, q = (995, 0, 32, 1023), so p = 995 << 22 | 32 << 2 | 3.
    const uint32_t p = (q[0] << 22) | (q[1] << 12) | (q[2] << 2) | (q[3] > 0 ? 3 : 0);
    // The high 16 bits give intensity and the low 16 give alpha. For pixel 0 these are 995 << 6 =
    // 63680 over 65535, and 128 + 3 = 131 over 65535.
    const float intensity = float(p >> 16) / 65535.0f;
    near(out[x], glm::vec4(intensity, intensity, intensity, float(p & 0xFFFF) / 65535.0f));
  }

  // Box filter: each output texel is the mean of a 2 x 1 block of the input.
  auto box = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, 2, 1,
                     RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  BoxFilterDescriptorSet boxSet(m_device.get());
  boxSet.get()->setTexture(boxSet.gInput, input.get(), RenderTextureLayout::SHADER_READ);
  boxSet.get()->setTexture(boxSet.gOutput, box.get(), RenderTextureLayout::GENERAL);
  const int32_t boxCb[6] = {4, 1, 2, 1, 0, 0};
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barrier = {box.get(), RenderTextureLayout::GENERAL};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        list.setPipeline(m_library->boxFilter.pipeline.get());
        list.setComputePipelineLayout(m_library->boxFilter.pipelineLayout.get());
        list.setComputePushConstants(0, boxCb);
        list.setComputeDescriptorSet(boxSet.get(), 0);
        list.dispatch(1, 1, 1);
      });
  std::vector<glm::vec4> averaged(2);
  // Two RGBA32 float texels, 32 bytes.
  std::memcpy(averaged.data(), download(*box, RenderFormat::R32G32B32A32_FLOAT, 2, 1, 16).data(), 32);
  // Channel-wise mean of pixels 0 and 1; red, for example, is (248 + 0) / 2 = 124 over 255.
  near(averaged[0], (sourceColor(0) + sourceColor(1)) / 2.0f);
  near(averaged[1], (sourceColor(2) + sourceColor(3)) / 2.0f);
}

// A framebuffer read at a smaller or larger pixel size gives the texels the RDP reads from its bytes, decoded as the
// texture decode decodes TMEM: 16-bit words 0xF0C3 0x4A53 0x07FE 0x8001 and 32-bit words 0x12345678 0x9ABCDEF0,
// read as 8-bit, 4-bit, 16-bit and 32-bit texels. Before, every case but the 8-bit palette read copied the source
// colour across the wider tile.
TEST_F(FullScreenPrograms, ReinterpretReadsTheFramebuffersBytes)
{
  // Widens a 5-bit channel to 8 bits by repeating its top bits, so the top five bits of the result
  // are c. For example, 30 becomes 240 | 7 = 247.
  const auto expand5 = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
  const uint16_t words16[] = {0xF0C3, 0x4A53, 0x07FE, 0x8001};
  std::vector<uint8_t> texels16;
  for (uint16_t w : words16)
  {
    // Splits each word 5-5-5-1. For 0xF0C3 this gives red 30, green 3, blue 1 and alpha bit 1,
    // stored as 247, 24, 8 and 255.
    texels16.insert(texels16.end(),
                    {expand5(w >> 11), expand5((w >> 6) & 31), expand5((w >> 1) & 31), uint8_t((w & 1) * 255)});
  }
  auto image16 = rgba8(4, 1, texels16);
  // The same at twice the resolution across.
  std::vector<uint8_t> texels16x2;
  // Repeats each 4-byte pixel, so in the 8-pixel row each word covers two columns.
  for (uint32_t i = 0; i < texels16.size(); i += 4)
  {
    for (int copy = 0; copy < 2; copy++)
    {
      texels16x2.insert(texels16x2.end(), texels16.begin() + i, texels16.begin() + i + 4);
    }
  }
  auto image16x2 = rgba8(8, 1, texels16x2);
  // Two pixels whose bytes, red to alpha, spell the 32-bit words 0x12345678 and 0x9ABCDEF0.
  auto image32 = rgba8(2, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  auto image8x2 = rgba8(4, 1, {0xAB, 0, 0, 0, 0xAB, 0, 0, 0, 0, 0xCD, 0, 0, 0, 0xCD, 0, 0});
  auto palette = ia16Palette();

  const auto grey = [](uint32_t v) { return glm::vec4(float(v) / 255.0f); };
  const auto ia = [](uint32_t i, uint32_t a) { return glm::vec4(float(i), float(i), float(i), float(a)) / 255.0f; };
  // Widens a 4-bit value to 8 bits; 0xC gives 0xCC.
  const auto nibbles = [](uint32_t v) { return v << 4 | v; };
  const auto i8 = [&](std::initializer_list<uint32_t> bytes)
  {
    std::vector<glm::vec4> result;
    for (uint32_t b : bytes)
    {
      result.push_back(grey(b));
    }
    return result;
  };
  const auto i4 = [&](std::initializer_list<uint32_t> values)
  {
    std::vector<glm::vec4> result;
    for (uint32_t n : values)
    {
      result.push_back(grey(nibbles(n)));
    }
    return result;
  };
  // One read, with the fields in aggregate order. texelScale is 1 unless a case gives it. Going by
  // the case names, siz 0, 1, 2 and 3 go with 4, 8, 16 and 32 bits. sampleScale is always the
  // destination texel's bits over the source's: 8 / 16 = 0.5, 32 / 16 = 2 and 4 / 32 = 0.125.
  struct Case
  {
    const char* name;
    RenderTexture* source;
    uint32_t srcSiz;
    uint32_t width;
    float sampleScale;
    uint32_t dstSiz, dstFmt, tlutFormat;
    std::vector<glm::vec4> texels;
    float texelScale = 1.0f;
  };
  // Each case's width equals its number of expected texels. The I4 cases list nibbles high first;
  // for example, 0xF0C3 gives F, 0, C and 3, widened to 0xFF, 0x00, 0xCC and 0x33.
  const Case cases[] = {
      {"I8 of RGBA16", image16.get(), 2, 8, 0.5f, 1, 4, 0, i8({0xF0, 0xC3, 0x4A, 0x53, 0x07, 0xFE, 0x80, 0x01})},
      {"IA8 of RGBA16",
       image16.get(),
       2,
       4,
       0.5f,
       1,
       3,
       0,
       {ia(nibbles(0xF), nibbles(0x0)), ia(nibbles(0xC), nibbles(0x3)), ia(nibbles(0x4), nibbles(0xA)),
        ia(nibbles(0x5), nibbles(0x3))}},
      {"CI8 of RGBA16 with an IA16 palette",
       image16.get(),
       2,
       4,
       0.5f,
       1,
       2,
       0xC001,
       {ia(0xF0, 255 - 0xF0), ia(0xC3, 255 - 0xC3), ia(0x4A, 255 - 0x4A), ia(0x53, 255 - 0x53)}},
      {"I4 of RGBA16", image16.get(), 2, 16, 0.25f, 0, 4, 0,
       i4({0xF, 0x0, 0xC, 0x3, 0x4, 0xA, 0x5, 0x3, 0x0, 0x7, 0xF, 0xE, 0x8, 0x0, 0x0, 0x1})},
      // IA4: three bits of intensity (0b111 -> 0xFF, 0b110 -> 0xDB, 0b000 -> 0), the low bit alpha.
      {"IA4 of RGBA16", image16.get(), 2, 4, 0.25f, 0, 3, 0, {ia(0xFF, 255), ia(0, 0), ia(0xDB, 0), ia(0x24, 255)}},
      {"RGBA32 of RGBA16",
       image16.get(),
       2,
       2,
       2.0f,
       3,
       0,
       0,
       {glm::vec4(0xF0, 0xC3, 0x4A, 0x53) / 255.0f, glm::vec4(0x07, 0xFE, 0x80, 0x01) / 255.0f}},
      {"RGBA16 of RGBA32",
       image32.get(),
       3,
       4,
       0.5f,
       2,
       0,
       0,
       // 0x1234, 0x5678, 0x9ABC, 0xDEF0 as RGBA5551.
       {glm::vec4(expand5(2), expand5(8), expand5(26), 0) / 255.0f,
        glm::vec4(expand5(10), expand5(25), expand5(28), 0) / 255.0f,
        glm::vec4(expand5(19), expand5(10), expand5(30), 0) / 255.0f,
        glm::vec4(expand5(27), expand5(27), expand5(24), 0) / 255.0f}},
      {"IA16 of RGBA32",
       image32.get(),
       3,
       4,
       0.5f,
       2,
       3,
       0,
       {ia(0x12, 0x34), ia(0x56, 0x78), ia(0x9A, 0xBC), ia(0xDE, 0xF0)}},
      {"I8 of RGBA32", image32.get(), 3, 8, 0.25f, 1, 4, 0, i8({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0})},
      {"I4 of RGBA32", image32.get(), 3, 4, 0.125f, 0, 4, 0, i4({0x1, 0x2, 0x3, 0x4})},
      // Each byte spans two scaled texels, as a native texel does.
      {"I8 of RGBA16 at twice the resolution", image16x2.get(), 2, 8, 0.5f, 1, 4, 0,
       i8({0xF0, 0xF0, 0xC3, 0xC3, 0x4A, 0x4A, 0x53, 0x53}), 2.0f},
      {"RGBA32 of RGBA16 at twice the resolution",
       image16x2.get(),
       2,
       2,
       2.0f,
       3,
       0,
       0,
       {glm::vec4(0xF0, 0xC3, 0x4A, 0x53) / 255.0f, glm::vec4(0xF0, 0xC3, 0x4A, 0x53) / 255.0f},
       2.0f},
      // An 8-bit image keeps byte n in red on even columns, in green on odd ones, whatever the scale.
      {"I8 of I8 at twice the resolution", image8x2.get(), 1, 4, 1.0f, 1, 4, 0, i8({0xAB, 0xAB, 0xCD, 0xCD}), 2.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // srcFmt is 0 in every case, and resolution[1] keeps its default of 1.
    ReinterpretConstants cb = {
        .srcSiz = c.srcSiz, .srcFmt = 0, .dstSiz = c.dstSiz, .dstFmt = c.dstFmt, .tlutFormat = c.tlutFormat};
    cb.resolution[0] = c.width;
    cb.sampleScale = c.sampleScale;
    cb.texelScale = c.texelScale;
    const std::vector<glm::vec4> out = reinterpret(*c.source, *palette, cb);
    // Only the expected texels are checked; since width matches their count, out holds exactly
    // that many.
    for (uint32_t x = 0; x < c.texels.size(); x++)
    {
      for (int channel = 0; channel < 4; channel++)
      {
        EXPECT_NEAR(out[x][channel], c.texels[x][channel], 1e-6f) << "texel " << x << " channel " << channel;
      }
    }
  }
}

// Makes 2 x 1 textures with four samples; callers first check that the format supports four
// samples.
class MultisampledPrograms : public LibraryTest
{
protected:
  std::unique_ptr<RenderTexture> multisampled(RenderFormat format, uint32_t flags)
  {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 2;
    desc.height = 1;
    desc.format = format;
    desc.flags = flags;
    desc.multisampling.sampleCount = 4;
    return m_device->createTexture(desc);
  }
};

TEST_F(MultisampledPrograms, ResolveAndDepthToColourOfFourSamples)
{
  // Skips unless both the colour format and the depth format list COUNT_4 among their supported
  // counts.
  if ((m_device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) &
       m_device->getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCounts::COUNT_4) == 0)
  {
    GTEST_SKIP() << "no 4-sample targets";
  }
  RenderMultisampling four;
  four.sampleCount = 4;
  // Four-sample setup is what makes rtCopyDepthToColorMS and textureResolve; at one sample these
  // stay null.
  m_library->setupMultisamplingShaders(m_interface.get(), m_device.get(), four);

  // A 4-sample depth target cleared to 1.0, drawn as colour with the multisampled program, then resolved.
  auto depth = multisampled(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
  RenderFramebufferDesc depthDesc;
  depthDesc.depthAttachment = depth.get();
  auto depthFramebuffer = m_device->createFramebuffer(depthDesc);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barrier = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(depthFramebuffer.get());
        list.clearDepth(true, false, 1.0f, 0);
        // The depth image moves to SHADER_READ after the clear, in the same list, so the copy
        // program can read it.
        const RenderTextureBarrier read = {depth.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
      });
  auto color = multisampled(m_library->colorFormat(), RenderTextureFlag::RENDER_TARGET);
  RenderTargetCopyDescriptorSet copySet(m_device.get());
  copySet.get()->setTexture(copySet.gInput, depth.get(), RenderTextureLayout::SHADER_READ);
  const uint32_t usesHDR = 0;
  drawFullScreen(m_library->rtCopyDepthToColorMS, copySet.get(), &usesHDR, color.get(), nullptr, 2, 1);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // The colour target must be readable before textureResolve samples it.
        const RenderTextureBarrier read = {color.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
      });

  auto resolved =
      texture(RenderTextureDimension::TEXTURE_2D, m_library->colorFormat(), 2, 1, RenderTextureFlag::RENDER_TARGET);
  TextureCopyDescriptorSet resolveSet(m_device.get());
  resolveSet.get()->setTexture(resolveSet.gInput, color.get(), RenderTextureLayout::SHADER_READ);
  const float cb[4] = {0.0f, 0.0f, 2.0f, 1.0f};
  // Resolves the four samples into a one-sample 2 x 1 target. 0xFFFC splits 5-5-5-1 into 31, 31,
  // 30 and 0, and 30 widens to 247.
  drawFullScreen(m_library->textureResolve, resolveSet.get(), cb, resolved.get(), nullptr, 2, 1);
  // Depth 1.0 is the word 0xFFFC: (1, 1, 30/31 blue, 0) in every sample.
  EXPECT_EQ(download(*resolved, RenderFormat::R8G8B8A8_UNORM, 2, 1, 4),
            (std::vector<uint8_t>{255, 255, 247, 0, 255, 255, 247, 0}));
}

} // namespace
} // namespace Kiln::test

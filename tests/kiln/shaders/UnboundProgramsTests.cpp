/*
 * Runs library programs on the GPU and compares their output with the CPU versions in reference.
 * Each test fills input textures or buffers, binds them in the program's descriptor set, runs it
 * with dispatch or drawFullScreen from the LibraryTest harness, then downloads the result and
 * checks every texel within a tolerance, adding a few hand-worked values. The fixture helpers
 * create and fill textures and buffers; buffers stay owned by m_buffers, so descriptor sets can
 * hold raw pointers to them until the test ends.
 */
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/ShaderReference.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Kiln::test
{
namespace
{

using namespace easel;

class UnboundPrograms : public LibraryTest
{
protected:
  // A sampled RGBA32F texture of the image's size, filled from its texels at 16 bytes each.
  std::unique_ptr<RenderTexture> input(const reference::Image& image)
  {
    auto result =
        texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, image.width, image.height, 0);
    upload(*result, RenderFormat::R32G32B32A32_FLOAT, image.width, image.height, image.texels.data(), 16);
    return result;
  }

  // Storage and unordered-access flags let compute programs write the texture.
  std::unique_ptr<RenderTexture> storage(RenderFormat format, uint32_t width, uint32_t height)
  {
    return texture(RenderTextureDimension::TEXTURE_2D, format, width, height,
                   RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
  }

  std::vector<glm::vec4> downloadFloat4(RenderTexture& source, uint32_t width, uint32_t height)
  {
    // The download is copied as width × height texels of 16 bytes, so it must return at least that
    // many bytes.
    std::vector<glm::vec4> texels(size_t(width) * height);
    std::memcpy(texels.data(), download(source, RenderFormat::R32G32B32A32_FLOAT, width, height, 16).data(),
                texels.size() * 16);
    return texels;
  }

  float downloadFloat(RenderTexture& source)
  {
    float value = 0.0f;
    // Reads back the single R32 texel that the luminance programs write.
    std::memcpy(&value, download(source, RenderFormat::R32_FLOAT, 1, 1, 4).data(), 4);
    return value;
  }

  // A read-write buffer of 32-bit words that lives until the test ends.
  RenderBuffer* storageWords(const std::vector<uint32_t>& words)
  {
    // m_buffers owns the buffer, so the returned pointer stays valid for descriptor sets bound
    // later in the test.
    return m_buffers
        .emplace_back(buffer(words.size() * 4, RenderHeapType::UPLOAD,
                             RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS, words.data()))
        .get();
  }

  // A one-texel R32_FLOAT storage texture holding value.
  std::unique_ptr<RenderTexture> luminance(float value)
  {
    auto result = storage(RenderFormat::R32_FLOAT, 1, 1);
    upload(*result, RenderFormat::R32_FLOAT, 1, 1, &value, 4);
    return result;
  }
};

// Distinct, uneven values per texel and channel.
reference::Image pattern(uint32_t width, uint32_t height, float scale = 1.0f)
{
  // For i = 1 the texel is (0.37, 0.81, 0.63, 0.39) before scaling; fmod keeps each channel in [0,
  // 1) and the different multipliers keep neighbouring texels and channels apart.
  reference::Image image{width, height, {}};
  for (uint32_t i = 0; i < width * height; i++)
  {
    const float f = float(i);
    image.texels.push_back(glm::vec4(std::fmod(f * 0.37f, 1.0f), std::fmod(f * 0.61f + 0.2f, 1.0f),
                                     std::fmod(f * 0.13f + 0.5f, 1.0f), std::fmod(f * 0.29f + 0.1f, 1.0f)) *
                           scale);
  }
  return image;
}

void expectNear(const glm::vec4& gpu, const glm::vec4& expected, float tolerance, const std::string& where)
{
  // Each channel is checked on its own so a failure names the location and channel.
  for (int c = 0; c < 4; c++)
  {
    EXPECT_NEAR(gpu[c], expected[c], tolerance) << where << " channel " << c;
  }
}

std::string at(uint32_t x, uint32_t y)
{
  return std::to_string(x) + "," + std::to_string(y);
}

TEST_F(UnboundPrograms, BicubicMatchesTheReferenceInsideTheOutputResolution)
{
  const reference::Image image = pattern(5, 3);
  auto source = input(image);
  // The output texture is larger than the output resolution: texels beyond it keep their contents.
  auto output = storage(RenderFormat::R32G32B32A32_FLOAT, 8, 4);
  // Every texel of the 8 × 4 output starts at -1, so texels the program leaves alone can be told
  // apart from written ones.
  const std::vector<glm::vec4> sentinel(32, glm::vec4(-1.0f));
  upload(*output, RenderFormat::R32G32B32A32_FLOAT, 8, 4, sentinel.data(), 16);
  BicubicDescriptorSet set(*m_library, m_device.get());
  set.get()->setTexture(set.gInput, source.get(), RenderTextureLayout::SHADER_READ);
  set.get()->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
  const uint32_t cb[4] = {5, 3, 5, 3};
  dispatch(m_library->bicubic, set.get(), cb, 1, 1, {output.get()});
  const std::vector<glm::vec4> texels = downloadFloat4(*output, 8, 4);
  for (uint32_t y = 0; y < 4; y++)
  {
    for (uint32_t x = 0; x < 8; x++)
    {
      // Inside 5 × 3 the GPU must match reference::bicubic; outside it the -1 must remain.
      const glm::vec4 expected = x < 5 && y < 3 ? reference::bicubic(image, x, y) : glm::vec4(-1.0f);
      // Row-major index into the 8-wide output.
      expectNear(texels[y * 8 + x], expected, 1e-5f, at(x, y));
    }
  }
  // Texel (1, 1) from its fixed neighbours: (2, 0), (0, 0), (2, 2) and (0, 2), weighted 1/12 and 11/12.
  const auto t = [&](int x, int y) { return image.at(x, y); };
  const float w = 0.91666669f;
  const glm::vec4 top = t(2, 0) * (1 - w) + t(0, 0) * w;
  const glm::vec4 bottom = t(2, 2) * (1 - w) + t(0, 2) * w;
  // Index 8 + 1 is row 1, column 1; the rows are blended with the same 11/12 weight used along
  // each row.
  expectNear(texels[8 + 1], bottom * (1 - w) + top * w, 1e-5f, "fixed");
}

TEST_F(UnboundPrograms, TextureFilterWeighsByPosition)
{
  // Every position class of an 8 x 8 texture: corners, edges and the interior.
  const reference::Image image = pattern(8, 8);
  auto source = input(image);
  auto output = storage(RenderFormat::R32G32B32A32_FLOAT, 8, 8);
  TextureFilterDescriptorSet set(*m_library, m_device.get());
  set.get()->setTexture(set.gInput, source.get(), RenderTextureLayout::SHADER_READ);
  set.get()->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL);
  // Constant block in the layout the program reads: two unsigned sizes, then two float texel
  // sizes, passed by pointer.
  struct
  {
    uint32_t textureSize[2] = {8, 8};
    float texelSize[2] = {1.0f / 8, 1.0f / 8};
  } cb;
  dispatch(m_library->textureFilter, set.get(), &cb, 1, 1, {output.get()});
  const std::vector<glm::vec4> texels = downloadFloat4(*output, 8, 8);
  for (uint32_t y = 0; y < 8; y++)
  {
    for (uint32_t x = 0; x < 8; x++)
    {
      expectNear(texels[y * 8 + x], reference::textureFilter(image, x, y), 1e-5f, at(x, y));
    }
  }
  // The bottom-right texel keeps its own value; the top-right one mixes itself with the texel below.
  expectNear(texels[63], image.at(7, 7), 1e-6f, "bottom right");
  expectNear(texels[7], image.at(7, 0) * 0.61301738f + image.at(7, 1) * 0.38698259f, 1e-5f, "top right");
}

TEST_F(UnboundPrograms, LuminanceHistogramCountsIntoClearedBins)
{
  // 10 x 3 pixels over two groups: black, below, inside and above the luminance range.
  reference::Image image{10, 3, {}};
  for (uint32_t i = 0; i < 30; i++)
  {
    // Every fifth pixel (i = 0, 5, …, 25) is black, six in all, which is why bin 0 must hold 6;
    // the rest grow by 0.07 per index.
    const float v = i % 5 == 0 ? 0.0f : float(i) * 0.07f;
    image.texels.push_back(glm::vec4(v, v * 0.5f, v * 0.25f, 1.0f));
  }
  auto source = input(image);
  // The bins start non-zero so the clear program must visibly write all 64.
  RenderBuffer* histogram = storageWords(std::vector<uint32_t>(64, 0xDEADu));
  HistogramClearDescriptorSet clearSet(m_device.get());
  clearSet.get()->setBuffer(clearSet.LuminanceHistogram, histogram);
  dispatch(m_library->histogramClear, clearSet.get(), nullptr, 1, 1, {}, {histogram});
  const std::vector<uint8_t> cleared = readBuffer(*histogram, 64 * 4);
  // 256 zero bytes: all 64 bins cleared.
  EXPECT_EQ(cleared, std::vector<uint8_t>(64 * 4, 0));

  LuminanceHistogramDescriptorSet set(m_device.get());
  set.get()->setTexture(set.HDRTexture, source.get(), RenderTextureLayout::SHADER_READ);
  set.get()->setBuffer(set.LuminanceHistogram, histogram);
  struct
  {
    uint32_t inputWidth = 10;
    uint32_t inputHeight = 3;
    float minLuminance = 0.3f;
    // 1.25 is the reciprocal of a 0.8 luminance range.
    float oneOverLuminanceRange = 1.25f;
  } cb;
  // Runs after the clear, so its counts accumulate from zero instead of from the initial words.
  dispatch(m_library->luminanceHistogram, set.get(), &cb, 2, 1, {}, {histogram});
  std::vector<uint32_t> bins(64);
  std::memcpy(bins.data(), readBuffer(*histogram, 64 * 4).data(), 64 * 4);
  std::vector<uint32_t> expected(64, 0);
  for (const glm::vec4& texel : image.texels)
  {
    // Expected bins come from binning each texel with the reference rule.
    expected[reference::luminanceBin(glm::vec3(texel), cb.minLuminance, cb.oneOverLuminanceRange)]++;
  }
  EXPECT_EQ(bins, expected);
  EXPECT_EQ(bins[0], 6u);
  // Filled bins at 1 and 63 show the pattern reaches both ends of the range, not only black.
  EXPECT_GT(bins[1], 0u);
  EXPECT_GT(bins[63], 0u);

  // The average of these bins, adapted from a stored 0.5.
  auto output = luminance(0.5f);
  HistogramAverageDescriptorSet averageSet(m_device.get());
  averageSet.get()->setBuffer(averageSet.LuminanceHistogram, histogram);
  averageSet.get()->setTexture(averageSet.LuminanceOutput, output.get(), RenderTextureLayout::GENERAL);
  // The same parameter block goes to the GPU program and to reference::histogramAverage, so both
  // must read its fields in the same order.
  const reference::HistogramAverageParams params = {30, 0.3f, 0.8f, 0.25f, 2.0f};
  dispatch(m_library->histogramAverage, averageSet.get(), &params, 1, 1, {output.get()});
  // The output starts at 0.5, the previous luminance the average adapts from.
  EXPECT_NEAR(downloadFloat(*output), reference::histogramAverage(expected, params, 0.5f), 1e-5f);
}

TEST_F(UnboundPrograms, HistogramAverageAdaptsTheStoredLuminance)
{
  // Ten pixels in bin 32 and five black ones: the average bin is 32, luminance 31 over a range of 62 from 0.
  std::vector<uint32_t> bins(64, 0);
  bins[0] = 5;
  bins[32] = 10;
  // Black pixels only: the divisor stops at 1 and the average bin is -1.
  std::vector<uint32_t> black(64, 0);
  black[0] = 5;
  const float ln2 = std::log(2.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // "halfway from 1" expects 16, halfway between the previous 1 and the bins' luminance 31; NaN
  // and infinity give the same 16 because they count as 1; the black-only case ends at the
  // 0.000001 floor.
  const struct
  {
    const char* name;
    const std::vector<uint32_t>& bins;
    reference::HistogramAverageParams params;
    float previous;
    float expected;
  } cases[] = {
      {"halfway from 1", bins, {15, 0.0f, 62.0f, ln2, 1.0f}, 1.0f, 16.0f},
      {"not a number counts as 1", bins, {15, 0.0f, 62.0f, ln2, 1.0f}, nan, 16.0f},
      {"infinity counts as 1", bins, {15, 0.0f, 62.0f, ln2, 1.0f}, inf, 16.0f},
      {"no time keeps the previous", bins, {15, 0.0f, 62.0f, 0.0f, 1.0f}, 3.0f, 3.0f},
      {"offset range", bins, {15, 2.0f, 31.0f, ln2, 2.0f}, 1.0f, 13.375f},
      {"negative luminance stops at the floor", bins, {15, -100.0f, 62.0f, 10.0f, 10.0f}, 1.0f, 0.000001f},
      {"only black pixels", black, {5, 0.0f, 62.0f, ln2, 1.0f}, 1.0f, 0.000001f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new buffer per case, kept alive by m_buffers.
    RenderBuffer* histogram = storageWords(c.bins);
    // The stored luminance comes from the set program.
    auto output = luminance(0.0f);
    HistogramSetDescriptorSet setSet(m_device.get());
    setSet.get()->setTexture(setSet.LuminanceOutput, output.get(), RenderTextureLayout::GENERAL);
    // The set program receives the previous value as its constants and writes it to the texture,
    // so the average starts from exactly c.previous, NaN and infinity included.
    dispatch(m_library->histogramSet, setSet.get(), &c.previous, 1, 1, {output.get()});
    const float stored = downloadFloat(*output);
    // NaN never equals itself, so NaN cases are compared with isnan.
    EXPECT_TRUE(stored == c.previous || (std::isnan(stored) && std::isnan(c.previous))) << stored;

    HistogramAverageDescriptorSet set(m_device.get());
    set.get()->setBuffer(set.LuminanceHistogram, histogram);
    set.get()->setTexture(set.LuminanceOutput, output.get(), RenderTextureLayout::GENERAL);
    dispatch(m_library->histogramAverage, set.get(), &c.params, 1, 1, {output.get()});
    const float result = downloadFloat(*output);
    EXPECT_NEAR(result, c.expected, 1e-4f);
    // Matching both the hand-worked number and the reference guards against an error the program
    // and the reference share.
    EXPECT_NEAR(result, reference::histogramAverage(c.bins, c.params, c.previous), 1e-4f);
  }
}

TEST_F(UnboundPrograms, ComposeCombinesTheLightingBuffers)
{
  // Four pixels: no diffuse alpha (gamma only), and three lit ones with rising alpha.
  const uint32_t width = 4;
  const auto rgba8 = [&](const std::vector<uint8_t>& bytes)
  {
    auto result = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, width, 1, 0);
    upload(*result, RenderFormat::R8G8B8A8_UNORM, width, 1, bytes.data(), 4);
    return result;
  };
  // Six inputs in slot order, 16 bytes each for four texels; the first row's alphas are 0, 128,
  // 255 and 64, so pixel 0 has no diffuse alpha.
  const std::vector<std::vector<uint8_t>> bytes = {
      {200, 100, 50, 0, 20, 40, 60, 128, 90, 180, 255, 255, 255, 255, 255, 64},
      {255, 0, 0, 0, 128, 128, 128, 0, 64, 32, 16, 0, 255, 255, 255, 0},
      {0, 255, 0, 0, 64, 64, 64, 0, 32, 64, 96, 0, 0, 0, 0, 0},
      {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0},
      {20, 0, 0, 0, 0, 20, 0, 0, 0, 0, 20, 0, 5, 5, 5, 0},
      {0, 0, 30, 0, 30, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0},
  };
  std::vector<std::unique_ptr<RenderTexture>> inputs;
  for (const std::vector<uint8_t>& b : bytes)
  {
    inputs.push_back(rgba8(b));
  }
  ComposeDescriptorSet set(*m_library, m_device.get());
  // This slot order must match the order of bytes and of the fields of ComposeInputs.
  const uint32_t slots[] = {set.gDiffuse,    set.gDirectLight, set.gIndirectLight,
                            set.gReflection, set.gRefraction,  set.gTransparent};
  for (size_t i = 0; i < inputs.size(); i++)
  {
    set.get()->setTexture(slots[i], inputs[i].get(), RenderTextureLayout::SHADER_READ);
  }
  // The reserved binding has no program resource; it still holds a texture.
  set.get()->setTexture(set.reserved, inputs[0].get(), RenderTextureLayout::SHADER_READ);
  auto output = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32B32A32_FLOAT, width, 1,
                        RenderTextureFlag::RENDER_TARGET);
  const RenderColor clear = {0.0f, 0.0f, 0.0f, 0.0f};
  drawFullScreen(m_library->compose, set.get(), nullptr, output.get(), nullptr, width, 1, &clear);
  const std::vector<glm::vec4> pixels = downloadFloat4(*output, width, 1);
  const auto texel = [&](size_t input, uint32_t x)
  {
    const uint8_t* b = &bytes[input][x * 4];
    // UNORM conversion divides each byte by 255, so 128 becomes about 0.502.
    return glm::vec4(b[0], b[1], b[2], b[3]) / 255.0f;
  };
  for (uint32_t x = 0; x < width; x++)
  {
    const reference::ComposeInputs in = {texel(0, x), texel(1, x), texel(2, x), texel(3, x), texel(4, x), texel(5, x)};
    expectNear(pixels[x], reference::compose(in), 1e-4f, at(x, 0));
  }
  // Without diffuse alpha only the gamma-corrected diffuse colour shows.
  expectNear(pixels[0], glm::vec4(glm::pow(glm::vec3(texel(0, 0)), glm::vec3(1 / 2.2f)), 1.0f), 1e-4f, "gamma");
}

TEST_F(UnboundPrograms, PostProcessBlursAlongTheFlowAndToneMaps)
{
  const uint32_t width = 4;
  // HDR input with a negative channel and values above 1.
  const std::vector<glm::vec4> colors = {
      {0.2f, -0.5f, 1.5f, 1.0f}, {0.8f, 0.4f, 0.1f, 1.0f}, {2.0f, 0.0f, 0.6f, 1.0f}, {0.05f, 0.9f, 0.3f, 1.0f}};
  auto source = input(reference::Image{width, 1, colors});
  auto flow = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32G32_FLOAT, width, 1, 0);
  auto average = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, 1, 1, 0);
  const float averageLuminance = 0.8f;
  upload(*average, RenderFormat::R32_FLOAT, 1, 1, &averageLuminance, 4);
  // The ray-tracing parameters by byte offset.
  std::vector<uint32_t> params(624 / 4, 0);
  const auto setFloat = [&](uint32_t offset, float value) { std::memcpy(&params[offset / 4], &value, 4); };
  // Offsets 448 and 452 hold the resolution, 4 by 1.
  setFloat(448, float(width));
  setFloat(452, 1.0f);
  // The same tone-map values go into the block and to reference::toneMap.
  const reference::ToneMapParams toneMap = {1.2f, averageLuminance, 0.1f, 1.6f};
  setFloat(560, toneMap.exposure);
  setFloat(564, toneMap.white);
  setFloat(568, toneMap.black);
  auto output =
      texture(RenderTextureDimension::TEXTURE_2D, m_library->colorFormat(), width, 1, RenderTextureFlag::RENDER_TARGET);
  const struct
  {
    const char* name;
    float strength;
    uint32_t samples;
    float flowX;
    bool blurs;
  } cases[] = {
      {"no blur", 0.0f, 2, 1.0f, false},
      {"no samples", 2.0f, 0, 1.0f, false},
      {"no flow", 2.0f, 2, 0.0f, false},
      // Flow of one pixel to the right, strength 2, two samples: the pixel and its left neighbour.
      {"blur", 2.0f, 2, 1.0f, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Flow runs along x only; the y component stays zero.
    const std::vector<float> flows(width * 2, 0.0f);
    std::vector<float> flowTexels = flows;
    for (uint32_t x = 0; x < width; x++)
    {
      flowTexels[x * 2] = c.flowX;
    }
    upload(*flow, RenderFormat::R32G32_FLOAT, width, 1, flowTexels.data(), 8);
    setFloat(556, c.strength);
    // The sample count is stored as an unsigned integer, not as a float.
    params[596 / 4] = c.samples;
    // A fresh constant buffer per case because the parameters change; m_buffers keeps each one
    // alive.
    RenderBuffer* constants =
        m_buffers
            .emplace_back(buffer(params.size() * 4, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, params.data()))
            .get();
    PostProcessDescriptorSet set(*m_library, m_device.get());
    set.get()->setBuffer(set.RtParams, constants);
    set.get()->setTexture(set.gInput, source.get(), RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.gFlow, flow.get(), RenderTextureLayout::SHADER_READ);
    set.get()->setTexture(set.gLumaAvg, average.get(), RenderTextureLayout::SHADER_READ);
    const RenderColor clear = {0.0f, 0.0f, 0.0f, 0.0f};
    drawFullScreen(m_library->postProcess, set.get(), nullptr, output.get(), nullptr, width, 1, &clear);
    // The output is read as 8-bit UNORM; a tolerance of 0.51 of a step allows rounding to the
    // nearest byte.
    const std::vector<uint8_t> pixels = download(*output, RenderFormat::R8G8B8A8_UNORM, width, 1, 4);
    for (uint32_t x = 0; x < width; x++)
    {
      glm::vec4 color = colors[x];
      if (c.blurs)
      {
        // Averages each pixel with its left neighbour; at x = 0 the index stays 0, so the pixel
        // averages with itself and is unchanged.
        color = (colors[x == 0 ? 0 : x - 1] + colors[x]) * 0.5f;
      }
      const glm::vec4 expected = reference::toneMap(color, toneMap) * 255.0f;
      for (int ch = 0; ch < 4; ch++)
      {
        EXPECT_NEAR(float(pixels[x * 4 + ch]), expected[ch], 0.51f) << at(x, 0) << " channel " << ch;
      }
    }
  }
}

TEST_F(UnboundPrograms, VisualizationShowsTheChosenBuffer)
{
  const uint32_t width = 4;
  const uint32_t height = 2;
  const uint32_t count = width * height;
  CommonDescriptorSet set(m_library->linearSamplers, m_library->nearestSamplers, device().getCapabilities().raytracing,
                          m_device.get());
  std::vector<std::unique_ptr<RenderTexture>> images;
  const auto bind = [&](uint32_t binding, RenderFormat format, const void* texels, uint32_t texelSize)
  {
    images.push_back(storage(format, width, height));
    upload(*images.back(), format, width, height, texels, texelSize);
    // Images go to readWriteTextures at binding − 45, so binding 46 is entry 1.
    set.get()->setTexture(set.readWriteTextures[binding - 45], images.back().get(), RenderTextureLayout::GENERAL);
  };
  // Modes 1 to 12 show the colour images at these bindings, each filled with its own colour.
  const uint32_t colorBindings[] = {46, 47, 48, 49, 0, 51, 65, 52, 66, 53, 54, 55};
  const auto modeColor = [](uint32_t mode) { return glm::vec4(mode * 0.05f, 1.0f - mode * 0.05f, mode * 0.02f, 0.5f); };
  for (uint32_t mode = 1; mode <= 12; mode++)
  {
    if (colorBindings[mode - 1] != 0)
    {
      bind(colorBindings[mode - 1], RenderFormat::R32G32B32A32_FLOAT,
           std::vector<glm::vec4>(count, modeColor(mode)).data(), 16);
    }
  }
  // Negative, zero, small and large ids, each compared with reference::instanceColor.
  const std::vector<int32_t> ids = {-1, 0, 7, 123456, -5, 1, 2, 3};
  bind(50, RenderFormat::R32_SINT, ids.data(), 4);
  // The flow of the only cell's centre (16, 16) lies in the image's last texel: back to the origin.
  std::vector<float> flow(count * 2, 0.0f);
  flow[(count - 1) * 2] = -16.0f;
  flow[(count - 1) * 2 + 1] = -16.0f;
  bind(56, RenderFormat::R32G32_FLOAT, flow.data(), 8);
  std::vector<float> masks(count);
  for (uint32_t i = 0; i < count; i++)
  {
    // Masks 0, 0.125 … 0.875, one per texel, shared by bindings 57, 58 and 60 for modes 14 to 16.
    masks[i] = float(i) / 8.0f;
  }
  for (uint32_t binding : {57, 58, 60})
  {
    bind(binding, RenderFormat::R32_FLOAT, masks.data(), 4);
  }
  std::vector<RenderTextureBarrier> toGeneral;
  for (const std::unique_ptr<RenderTexture>& image : images)
  {
    toGeneral.push_back({image.get(), RenderTextureLayout::GENERAL});
  }
  // One command moves every bound image to GENERAL, the layout recorded in the set, before any
  // draw reads them.
  run(*m_queue, [&](RenderCommandList& list)
      { list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toGeneral.data(), uint32_t(toGeneral.size())); });

  auto output = texture(RenderTextureDimension::TEXTURE_2D, m_library->colorFormat(), width, height,
                        RenderTextureFlag::RENDER_TARGET);
  const auto draw = [&](int32_t mode)
  {
    // Fresh parameters per draw: the resolution at 448 and the mode at 608, copied bit for bit so
    // a negative mode keeps its sign.
    std::vector<uint32_t> params(624 / 4, 0);
    const float resolution[2] = {float(width), float(height)};
    std::memcpy(&params[448 / 4], resolution, 8);
    std::memcpy(&params[608 / 4], &mode, 4);
    RenderBuffer* constants =
        m_buffers
            .emplace_back(buffer(params.size() * 4, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, params.data()))
            .get();
    set.get()->setBuffer(set.rtParams, constants);
    const RenderColor clear = {0.0f, 0.0f, 0.0f, 0.0f};
    drawFullScreen(m_library->visualization, set.get(), nullptr, output.get(), nullptr, width, height, &clear);
    std::vector<glm::vec4> pixels;
    const std::vector<uint8_t> bytes = download(*output, RenderFormat::R8G8B8A8_UNORM, width, height, 4);
    for (uint32_t i = 0; i < count; i++)
    {
      // Bytes are scaled to [0, 1], so the tolerance is about half of one 8-bit step.
      pixels.push_back(glm::vec4(bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]) / 255.0f);
    }
    return pixels;
  };
  const float tolerance = 0.51f / 255.0f;
  for (uint32_t mode = 1; mode <= 12; mode++)
  {
    if (colorBindings[mode - 1] == 0)
    {
      continue;
    }
    SCOPED_TRACE(mode);
    const std::vector<glm::vec4> pixels = draw(int32_t(mode));
    // Alpha blending of an opaque colour over the cleared target leaves the colour.
    expectNear(pixels[5], glm::vec4(glm::vec3(modeColor(mode)), 1.0f), tolerance, "colour");
  }
  {
    SCOPED_TRACE("instance colours");
    // Mode 5 colours each pixel from its instance id.
    const std::vector<glm::vec4> pixels = draw(5);
    for (uint32_t i = 0; i < count; i++)
    {
      expectNear(pixels[i], reference::instanceColor(ids[i]), tolerance, std::to_string(ids[i]));
    }
  }
  {
    SCOPED_TRACE("motion vectors");
    // Mode 13 draws the motion vectors from binding 56.
    const std::vector<glm::vec4> pixels = draw(13);
    // White within one pixel of the diagonal from (16, 16) to (0, 0).
    const bool white[] = {true, true, false, false, true, true, true, false};
    for (uint32_t i = 0; i < count; i++)
    {
      expectNear(pixels[i], glm::vec4(white[i] ? 1.0f : 0.0f), tolerance, at(i % width, i / width));
    }
  }
  for (int32_t mode : {14, 15, 16})
  {
    SCOPED_TRACE(mode);
    const std::vector<glm::vec4> pixels = draw(mode);
    for (uint32_t i = 0; i < count; i++)
    {
      // Modes 14 to 16 show the mask as grey with alpha 1.
      expectNear(pixels[i], glm::vec4(glm::vec3(masks[i]), 1.0f), tolerance, at(i % width, i / width));
    }
  }
  // 0, 17 and -1 lie outside the modes above and must give mid-grey; only pixel 3 is checked.
  for (int32_t mode : {0, 17, -1})
  {
    SCOPED_TRACE(mode);
    expectNear(draw(mode)[3], glm::vec4(0.5f, 0.5f, 0.5f, 1.0f), tolerance, "grey");
  }
}

} // namespace
} // namespace Kiln::test

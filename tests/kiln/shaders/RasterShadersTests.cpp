/*
 * Checks the raster ubershader and its pipelines on the GPU. Most tests describe a draw as a
 * reference::RasterDraw, which commonSet turns into descriptor set 0. draw renders a quad over an
 * 8 x 8 target cleared to a memory colour, and check compares every RGBA8 pixel with
 * reference::rasterPixel. SetUp makes the ubershader and the TMEM, decoded and background textures
 * that every draw binds. Further tests cover depth, post-blend noise, how pipeline creation is
 * spread over threads, formats and multisampling without some pipelines, specialised shaders
 * against the ubershader, and sample locations.
 */
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/shaders/RasterConstantModules.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/SpirvShader.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/RasterReference.h"
#include "tests/kiln/shaders/ShaderReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/common.hpp>

namespace Kiln::test
{
namespace
{

using namespace easel;
using reference::CombineCycle;
using reference::RasterDraw;

// The target is 8 x 8; check visits every one of its Count pixels.
constexpr uint32_t Size = 8;
constexpr uint32_t Count = Size * Size;

// Combiner selectors.
constexpr uint32_t Combined = 0, Texel0 = 1, Texel1 = 2, Prim = 3, Shade = 4, Env = 5, One = 6;
// Out-of-table selectors that combineCycle reads as zero: 15 for RGB A and B, 31 for C, and 7 for
// D and the alpha inputs.
constexpr uint32_t ZeroA = 15, ZeroB = 15, ZeroC = 31, ZeroD = 7, AlphaZero = 7;

// (0 - 0) x 0 + d, the same for alpha.
CombineCycle pass(uint32_t d, uint32_t alphaD)
{
  // Example: pass(Prim, Prim) packs a = 15, b = 15 and c = 31, giving (0 - 0) x 0 + primitive for
  // both RGB and alpha.
  return {ZeroA, ZeroB, ZeroC, d, AlphaZero, AlphaZero, AlphaZero, alphaD};
}

CombineCycle modulate(uint32_t a, uint32_t c, uint32_t alphaA, uint32_t alphaC)
{
  // (a - 0) x c + 0 for RGB and alpha, the product of two inputs.
  return {a, ZeroB, c, ZeroD, alphaA, AlphaZero, alphaC, AlphaZero};
}

// The cycle type sits in omH bits 20 and 21, the filter in bits 12 and 13 (2 bilinear or
// three-point, 3 average) and the palette type in bits 14 and 15.
constexpr uint32_t OneCycle = 0u << 20, TwoCycle = 1u << 20, CopyCycle = 2u << 20;
constexpr uint32_t Bilinear = 0x2000, Average = 0x3000, TlutRGBA16 = 0x8000, TlutIA16 = 0xC000;
// Bits 17 and 18 make rasterPixel sample texel 0 and texel 1. Bit 3 selects smooth shade in check,
// and bit 4 picks bilinear over three-point filtering.
constexpr uint32_t ReadsTexel0 = 1u << 17, ReadsTexel1 = 1u << 18, Smooth = 1u << 3, BilinearOnly = 1u << 4;
// omL bit 14, the force bit the last blender cycle obeys.
constexpr uint32_t ForceBlend = 0x4000;

// Blender fields of both cycles.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2, uint32_t b2)
{
  // Cycle 1 fields go at bits 30, 26, 22 and 18, and cycle 2 fields two bits lower each, where
  // blendCycle reads them with offsets 0 and 2. Example: blender(0, 0, 1, 0, ...) blends pixel x
  // pixel alpha + memory x (1 - pixel alpha).
  return (p1 << 30) | (p2 << 28) | (a1 << 26) | (a2 << 24) | (m1 << 22) | (m2 << 20) | (b1 << 18) | (b2 << 16);
}

// A tile as the interpreter records it: masks as sizes, shifts as scales, clamp forced without a mask.
RDPTile tile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t cms, uint32_t masks, uint32_t cmt,
             uint32_t maskt, uint32_t lrs = 28, uint32_t lrt = 28)
{
  RDPTile t;
  t.fmt = fmt;
  t.siz = siz;
  // line and tmem count 8-byte units and are stored as a byte stride and a byte address.
  t.stride = line * 8;
  t.address = tmem * 8;
  // A mask of n becomes a wrap size of 2^n; 0 means no mask.
  t.masks = masks == 0 ? 0 : 1u << masks;
  t.maskt = maskt == 0 ? 0 : 1u << maskt;
  t.shifts = 1.0f;
  t.shiftt = 1.0f;
  // The default 28 quarter texels give a clamp extent of 7 texels. The IA8 clamp case passes 10
  // and 6, so s clamps to [0, 2] and t to [0, 1].
  t.lrs = float(lrs);
  t.lrt = float(lrt);
  // An unmasked axis gets the clamp bit, so wrapTexel bounds its index by the tile extent.
  t.cms = cms | (masks == 0 ? 2 : 0);
  t.cmt = cmt | (maskt == 0 ? 2 : 0);
  return t;
}

void setColor(float* target, float r, float g, float b, float a)
{
  target[0] = r;
  target[1] = g;
  target[2] = b;
  target[3] = a;
}

struct Case
{
  const char* name;
  std::function<void(RasterDraw&)> setup;
  glm::vec4 leftShade{0.8f, 0.4f, 0.2f, 1.0f};
  glm::vec4 rightShade{0.8f, 0.4f, 0.2f, 1.0f};
  // The uv step per pixel; check also uses it as the draw's texels per pixel for level of detail.
  float uvScale = 1.0f;
  glm::vec2 uvOffset{0.0f};
  // Flat shading: pixels on the quad's diagonal may take either triangle's colour.
  bool skipDiagonal = false;
  // The quad's z, in front of the background depth of 1.
  float depth = 0.5f;
};

class RasterShaders : public LibraryTest
{
protected:
  // Builds the fixed inputs once per test. The ubershader is made on two threads and waited for.
  // 4096 TMEM bytes come from the index alone, copied into m_tmem for the reference. A 4 x 4 RGBA8
  // image is mirrored in m_decoded, and the background depth image is 1.
  void SetUp() override
  {
    LibraryTest::SetUp();
    // Stops when the base setup failed, since everything below uses its device and library.
    if (HasFatalFailure())
    {
      return;
    }
    m_uber = std::make_unique<RasterShaderUber>(m_device.get(), RenderShaderFormat::SPIRV, RenderMultisampling(),
                                                m_library.get(), 2);
    m_uber->waitForPipelineCreation();
    for (uint32_t i = 0; i < sizeof(m_tmem); i++)
    {
      m_tmem[i] = uint8_t(reference::initRand(i, 77, 4) >> 8);
    }
    m_tmemTexture = texture(RenderTextureDimension::TEXTURE_1D, RenderFormat::R8_UINT, 4096, 1, 0);
    upload(*m_tmemTexture, RenderFormat::R8_UINT, 4096, 1, m_tmem, 1);
    std::vector<uint8_t> decoded(4 * 4 * 4);
    for (uint32_t i = 0; i < decoded.size(); i++)
    {
      // Multiplying by the odd 29 keeps all 64 bytes distinct modulo 256, so neighbouring texels
      // differ.
      decoded[i] = uint8_t(i * 29 + 7);
    }
    for (uint32_t i = 0; i < 16; i++)
    {
      const uint8_t* t = &decoded[4 * i];
      // Normalised the way an R8G8B8A8_UNORM read returns them, so the reference sees the values
      // the GPU samples.
      m_decoded.push_back(glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f);
    }
    m_decodedTexture = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, 4, 4, 0);
    upload(*m_decodedTexture, RenderFormat::R8G8B8A8_UNORM, 4, 4, decoded.data(), 4);
    m_background = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, Size, Size, 0);
    const std::vector<float> depths(Count, 1.0f);
    upload(*m_background, RenderFormat::R32_FLOAT, Size, Size, depths.data(), 4);
  }

  // Releases the fixture's GPU objects before the base class tears down.
  void TearDown() override
  {
    m_uber.reset();
    m_tmemTexture.reset();
    m_decodedTexture.reset();
    m_background.reset();
    LibraryTest::TearDown();
  }

  // Records padded to 256 bytes, so that a draw without tiles still binds a buffer.
  std::unique_ptr<RenderBuffer> storage(const void* data, uint64_t size)
  {
    // With size 0 the buffer stays all zero and the copy is skipped, as the data of an empty
    // vector may be null.
    std::vector<uint8_t> bytes(std::max<uint64_t>(size, 256), 0);
    if (size != 0)
    {
      std::memcpy(bytes.data(), data, size);
    }
    return buffer(bytes.size(), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, bytes.data());
  }

  // Set 0 of one draw: its records, with frame count and noise strength in the frame parameters.
  std::unique_ptr<CommonDescriptorSet> commonSet(const RasterDraw& d, float ditherNoiseStrength)
  {
    auto common = std::make_unique<CommonDescriptorSet>(m_library->linearSamplers, m_library->nearestSamplers,
                                                        m_device->getCapabilities().raytracing, m_device.get());
    // Word 0 is the frame count, word 1 zero and word 2 the noise strength's float bits; 12 bytes
    // are bound.
    uint32_t frameParams[64] = {d.frameCount, 0};
    std::memcpy(&frameParams[2], &ditherNoiseStrength, 4);
    m_drawBuffers.push_back(buffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, frameParams));
    common->get()->setBuffer(common->frParams, m_drawBuffers.back().get(), 12);
    auto bindStructured = [&](uint32_t index, const void* data, uint64_t size, uint32_t stride)
    {
      // m_drawBuffers keeps each buffer alive until draw's commands have run; reallocating the
      // vector moves only the owning pointers, so the bound buffers stay where they are.
      m_drawBuffers.push_back(storage(data, size));
      const RenderBufferStructuredView view = {stride, 0};
      common->get()->setBuffer(index, m_drawBuffers.back().get(), std::max<uint64_t>(size, 256), &view);
    };
    bindStructured(common->instanceRDPParams, &d.params, sizeof(RDPParams), 128);
    bindStructured(common->rdpTiles, d.tiles.data(), d.tiles.size() * sizeof(RDPTile), 64);
    // 13 words per tile, filled partly from rawTMEM, so rawTMEM needs an entry for each tile;
    // check resizes it before drawing.
    std::vector<uint32_t> gpuTiles(d.tiles.size() * 13, 0);
    for (size_t i = 0; i < d.tiles.size(); i++)
    {
      uint32_t* g = &gpuTiles[13 * i];
      const float one = 1.0f;
      const float four = 4.0f;
      std::memcpy(&g[0], &d.ulScale.x, 4);
      std::memcpy(&g[1], &d.ulScale.y, 4);
      std::memcpy(&g[2], &d.tcScale.x, 4);
      std::memcpy(&g[3], &d.tcScale.y, 4);
      g[6] = g[7] = 0xFFFFFFFF;
      g[8] = d.rawTMEM[i] ? 0 : 1;
      std::memcpy(&g[9], &four, 4);
      std::memcpy(&g[10], &four, 4);
      std::memcpy(&g[11], &one, 4);
      g[12] = d.rawTMEM[i] ? 8 : 0;
    }
    bindStructured(common->gpuTiles, gpuTiles.data(), gpuTiles.size() * 4, 52);
    // The tile count goes in word 3 and the highlight colour in word 4.
    const uint32_t indices[5] = {0, 0, 0, uint32_t(d.tiles.size()), d.highlightColor};
    bindStructured(common->instanceRenderIndices, indices, sizeof(indices), 20);
    // The five words in the same order as ShaderDescription.
    const uint32_t params[5] = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
    bindStructured(common->dynamicRenderParams, params, sizeof(params), 20);
    return common;
  }

  // The ubershader pipeline the renderer picks for a draw's other-mode words, or the override's pipeline.
  RenderPipeline* pipelineFor(const RasterDraw& d) const
  {
    if (m_pipelineOverride)
    {
      return m_pipelineOverride(d);
    }
    // Copy mode never tests or writes depth. Depth test also needs omL bit 4 and is off when bits
    // 10 and 11 are both set; depth write needs bit 5.
    const bool notCopy = ((d.omH >> 20) & 3) != 2;
    const bool depthTest = notCopy && (d.omL & 0x10) != 0 && (d.omL & 0xC00) != 0xC00;
    const bool depthWrite = notCopy && (d.omL & 0x20) != 0;
    return m_uber->getPipeline(depthTest, depthWrite, RasterShader::accumulatesCoverage(d.omL, d.omH));
  }

  // Draws the case's quad once per draw over the whole target cleared to memory (depth 1), then once with the
  // noise pipeline when given, and returns the RGBA8 pixels.
  std::vector<uint8_t> draw(const Case& c, const std::vector<RasterDraw>& draws, const glm::vec4& memory,
                            RenderPipeline* noise = nullptr, float ditherNoiseStrength = 1.0f)
  {
    // Sets are made before recording, so each one lives until the run is over.
    std::vector<std::unique_ptr<CommonDescriptorSet>> commonSets;
    for (const RasterDraw& d : draws)
    {
      commonSets.push_back(commonSet(d, ditherNoiseStrength));
    }

    // TMEM is texture 0 and the decoded image texture 1, the indices the gpu tile records point
    // at.
    TextureArrayDescriptorSet textures(m_device.get(), 2);
    textures.get()->setTexture(textures.gTextures + 0, m_tmemTexture.get(), RenderTextureLayout::SHADER_READ);
    textures.get()->setTexture(textures.gTextures + 1, m_decodedTexture.get(), RenderTextureLayout::SHADER_READ);

    FramebufferPairDescriptorSet pairSet(m_device.get());
    // Target width and height first; 20 bytes are bound.
    const float fbParams[64] = {float(Size), float(Size), 1.0f, 1.0f, 0.0f};
    m_drawBuffers.push_back(buffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, fbParams));
    pairSet.get()->setBuffer(pairSet.fbParams, m_drawBuffers.back().get(), 20);
    pairSet.get()->setTexture(pairSet.colorImage, m_background.get(), RenderTextureLayout::SHADER_READ);
    pairSet.get()->setTexture(pairSet.gBackgroundDepth, m_background.get(), RenderTextureLayout::SHADER_READ);

    // Two triangles over the target, corners with y up; the left corners take the left shade.
    const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    std::vector<float> positions, uvs, colors;
    for (const auto& corner : corners)
    {
      // Left corners get u 0 and right corners u 8, top corners v 0 and bottom corners v 8. A
      // pixel centre then gets uv (x + 0.5, y + 0.5) x uvScale + uvOffset, the uv check passes to
      // the reference.
      const float u = corner[0] < 0 ? 0.0f : float(Size);
      const float v = corner[1] > 0 ? 0.0f : float(Size);
      positions.insert(positions.end(), {corner[0], corner[1], c.depth, 1.0f});
      uvs.insert(uvs.end(), {u * c.uvScale + c.uvOffset.x, v * c.uvScale + c.uvOffset.y});
      // Shade depends only on the corner's side, so smooth shade varies with x alone.
      const glm::vec4& shade = corner[0] < 0 ? c.leftShade : c.rightShade;
      colors.insert(colors.end(), {shade.r, shade.g, shade.b, shade.a});
    }
    auto vertexBuffer = [&](const std::vector<float>& values)
    {
      m_drawBuffers.push_back(
          buffer(values.size() * 4, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, values.data()));
      return RenderVertexBufferView{m_drawBuffers.back().get(), uint32_t(values.size() * 4)};
    };
    const RenderVertexBufferView views[3] = {vertexBuffer(positions), vertexBuffer(uvs), vertexBuffer(colors)};

    auto color = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R8G8B8A8_UNORM, Size, Size,
                         RenderTextureFlag::RENDER_TARGET);
    auto depth = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::D32_FLOAT, Size, Size,
                         RenderTextureFlag::DEPTH_TARGET);
    RenderFramebufferDesc framebufferDesc;
    const RenderTexture* colorTargets[] = {color.get()};
    framebufferDesc.colorAttachments = colorTargets;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depth.get();
    // Made as the renderer makes its draw framebuffers, which the pipelines are made for.
    framebufferDesc.colorAttachmentRead = RasterShader::colorTargetRead(m_device.get(), 1);
    auto framebuffer = m_device->createFramebuffer(framebufferDesc);
    // Pipelines that read the target need it in GENERAL layout; otherwise it is written in
    // COLOR_WRITE.
    const RenderTextureLayout colorLayout =
        framebufferDesc.colorAttachmentRead ? RenderTextureLayout::GENERAL : RenderTextureLayout::COLOR_WRITE;
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          const RenderTextureBarrier barriers[] = {{color.get(), colorLayout},
                                                   {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
          list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
          list.setFramebuffer(framebuffer.get());
          // Clearing to the memory colour makes the target match the memory argument the reference
          // blends with.
          list.clearColor(0, {memory.r, memory.g, memory.b, memory.a});
          list.clearDepth(true, false, 1.0f, 0);
          list.setGraphicsPipelineLayout(m_uber->pipelineLayout.get());
          list.setGraphicsDescriptorSet(textures.get(), 1);
          list.setGraphicsDescriptorSet(textures.get(), 2);
          list.setGraphicsDescriptorSet(pairSet.get(), 3);
          const RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
          const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
          list.setViewports(&viewport);
          list.setScissors(&scissor);
          list.setVertexBuffers(0, views, 3, RasterShader::vertexInputSlots, RasterShader::InputSlotCount);
          const float push[8] = {0, 0, 0, 0, 1.0f, 1.0f, 0.0f, 0.0f};
          list.setGraphicsPushConstants(0, push);
          // Draws run in order, so later draws are depth-tested and blended against the earlier
          // ones.
          for (size_t i = 0; i < draws.size(); i++)
          {
            list.setGraphicsDescriptorSet(commonSets[i]->get(), 0);
            list.setPipeline(pipelineFor(draws[i]));
            list.drawInstanced(6, 1, 0, 0);
          }
          if (noise != nullptr)
          {
            // The noise reads renderIndex 1.
            const uint32_t index = 1;
            list.setGraphicsPushConstants(0, &index, 0, 4);
            list.setPipeline(noise);
            list.drawInstanced(6, 1, 0, 0);
          }
        });
    // The draw's buffers are released only after run returns.
    m_drawBuffers.clear();
    return download(*color, RenderFormat::R8G8B8A8_UNORM, Size, Size, 4);
  }

  // A draw with the fixture's constants and textures.
  RasterDraw baseDraw() const
  {
    RasterDraw d;
    d.tmem = m_tmem;
    d.decoded = m_decoded;
    d.decodedWidth = 4;
    d.decodedHeight = 4;
    d.frameCount = 5;
    setColor(d.params.primColor, 0.9f, 0.5f, 0.25f, 0.75f);
    setColor(d.params.envColor, 0.1f, 0.2f, 0.3f, 0.4f);
    setColor(d.params.fogColor, 0.2f, 0.8f, 0.6f, 0.5f);
    setColor(d.params.blendColor, 0.3f, 0.3f, 0.3f, 0.5f);
    return d;
  }

  // Compares all four channels of every pixel with the reference within 2 of 255, reporting at
  // most eight mismatches per case.
  void check(const Case& c)
  {
    RasterDraw d = baseDraw();
    // The quad's uv advances uvScale per pixel, which is the texel step the level of detail must
    // see.
    d.texelsPerPixel = c.uvScale;
    c.setup(d);
    // Tiles a case did not mark are read from raw TMEM.
    d.rawTMEM.resize(d.tiles.size(), true);
    // Memory 51, 102, 153 at full alpha, the colour draw clears the target to.
    const glm::vec4 memory = glm::vec4(51, 102, 153, 255) / 255.0f;
    const std::vector<uint8_t> pixels = draw(c, {d}, memory);
    uint32_t failures = 0;
    for (uint32_t y = 0; y < Size; y++)
    {
      for (uint32_t x = 0; x < Size; x++)
      {
        // On the anti-diagonal either triangle may own the pixel under flat shading.
        if (c.skipDiagonal && x + y == Size - 1)
        {
          continue;
        }
        const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) * c.uvScale + c.uvOffset;
        const float t = (float(x) + 0.5f) / float(Size);
        // Smooth shade at the pixel centre: x = 0 gives t = 1/16.
        glm::vec4 shade = glm::mix(c.leftShade, c.rightShade, t);
        if ((d.flags & Smooth) == 0)
        {
          // Flat shading: pixels with x + y below 7 are expected in the left shade, the rest in
          // the right.
          shade = x + y < Size - 1 ? c.leftShade : c.rightShade;
        }
        const reference::RasterPixel expected = reference::rasterPixel(d, uv, shade, {x, y}, memory);
        for (uint32_t channel = 0; channel < 4; channel++)
        {
          const float gpu = float(pixels[4 * (y * Size + x) + channel]);
          const float cpu = expected.color[channel] * 255.0f;
          // Counting goes on past the eighth failure, but only eight are reported.
          if (std::fabs(gpu - cpu) > 2.0f && failures++ < 8)
          {
            ADD_FAILURE() << c.name << ": pixel " << x << "," << y << " channel " << channel << " is " << gpu
                          << ", expected " << cpu << (expected.discarded ? " (discarded)" : "");
          }
        }
      }
    }
  }

  std::unique_ptr<RasterShaderUber> m_uber;
  // When set, replaces the ubershader pipeline that pipelineFor would pick.
  std::function<RenderPipeline*(const RasterDraw&)> m_pipelineOverride;
  // The same bytes as the 4096-texel TMEM texture.
  uint8_t m_tmem[4096];
  std::unique_ptr<RenderTexture> m_tmemTexture;
  std::vector<glm::vec4> m_decoded;
  std::unique_ptr<RenderTexture> m_decodedTexture;
  std::unique_ptr<RenderTexture> m_background;
  // Buffers made for the current draw, cleared when it ends.
  std::vector<std::unique_ptr<RenderBuffer>> m_drawBuffers;
};

// A one-cycle draw that shows texel 0 of the given tile.
std::function<void(RasterDraw&)> textured(RDPTile t, uint32_t omH = 0, bool raw = true)
{
  // Both cycles pass texel 0 for RGB and alpha; raw false reads the decoded image instead of TMEM.
  return [t, omH, raw](RasterDraw& d)
  {
    reference::packCombine(pass(Texel0, Texel0), pass(Texel0, Texel0), d.ccL, d.ccH);
    d.omH = OneCycle | omH;
    d.flags = ReadsTexel0 | Smooth;
    d.tiles = {t};
    d.rawTMEM = {raw};
  };
}

// One combiner input through both cycles, with the given other-mode words.
std::function<void(RasterDraw&)> plain(uint32_t input, bool smooth, uint32_t omL, uint32_t omH,
                                       uint32_t highlightColor = 0)
{
  // Both cycles pass the same input; flags carry at most the smooth bit, so no texel is sampled.
  return [=](RasterDraw& d)
  {
    reference::packCombine(pass(input, input), pass(input, input), d.ccL, d.ccH);
    d.flags = smooth ? Smooth : 0;
    d.omL = omL;
    d.omH = omH;
    d.highlightColor = highlightColor;
  };
}

// Texel 0 and texel 1 of the levels the LOD picks, mixed by the LOD fraction.
std::function<void(RasterDraw&)> levelOfDetail(std::vector<RDPTile> tiles)
{
  return [tiles](RasterDraw& d)
  {
    // For RGB, (texel 1 - texel 0) x LOD fraction + texel 0 mixes the two levels, selector 13
    // being the LOD fraction.
    const CombineCycle lerp = {Texel1, Texel0, 13, Texel0, Texel0, AlphaZero, One, AlphaZero};
    reference::packCombine(lerp, lerp, d.ccL, d.ccH);
    // omH bit 16 turns on tile selection by level of detail.
    d.omH = OneCycle | 0x10000;
    d.flags = ReadsTexel0 | ReadsTexel1 | Smooth;
    d.tiles = tiles;
  };
}

// Each case goes through check in turn; a mismatch names its case and the loop goes on.
TEST_F(RasterShaders, DrawsLikeTheReference)
{
  // Cases without shades use the equal defaults. The numbers after the shades are uvScale and
  // uvOffset, and a final true skips the diagonal.
  const Case cases[] = {
      {"primitive colour",
       plain(Prim, true, 0, OneCycle)},
      {"Gouraud shade",
       plain(Shade, true, 0, OneCycle),
       {1.0f, 0.0f, 0.0f, 0.25f},
       {0.0f, 0.2f, 1.0f, 1.0f}},
      {"flat shade",
       plain(Shade, false, 0, OneCycle),
       {1.0f, 0.0f, 0.0f, 0.25f},
       {0.0f, 0.2f, 1.0f, 1.0f},
       1.0f,
       {0.0f, 0.0f},
       true},
      {"shade times primitive",
       [](RasterDraw& d)
       {
         // Shade x primitive in both cycles, for RGB and alpha.
         reference::packCombine(modulate(Shade, Prim, Shade, Prim), modulate(Shade, Prim, Shade, Prim), d.ccL, d.ccH);
         d.flags = Smooth;
       },
       {1.0f, 1.0f, 0.0f, 1.0f},
       {0.0f, 1.0f, 1.0f, 0.5f}},
      {"RGBA16, wrap", textured(tile(0, 2, 2, 0, 0, 2, 0, 2))},
      {"RGBA32, mirror", textured(tile(0, 3, 2, 16, 1, 2, 1, 2))},
      {"IA4, wrap and mirror", textured(tile(3, 0, 1, 40, 0, 3, 1, 2))},
      {"IA8, clamp", textured(tile(3, 1, 1, 64, 0, 0, 0, 0, 10, 6))},
      {"IA16, mirror and clamp", textured(tile(3, 2, 2, 80, 1, 1, 0, 0))},
      {"I4", textured(tile(4, 0, 1, 96, 0, 3, 0, 3))},
      {"I8, odd rows swap words", textured(tile(4, 1, 1, 112, 0, 3, 0, 3))},
      {"CI4 with an RGBA16 palette", textured([] { RDPTile t = tile(2, 0, 1, 128, 0, 3, 0, 3); t.palette = 3;
                                                   // Palette 3 goes to textureDecode with the RGBA16
                                                   // palette type from omH.
                                                   return t; }(), TlutRGBA16)},
      {"CI8 with an IA16 palette", textured(tile(2, 1, 1, 144, 0, 3, 0, 3), TlutIA16)},
      {"shifts and tile origin",
       textured(
           []
           {
             RDPTile t = tile(0, 2, 4, 0, 0, 3, 1, 3);
             // s advances half a texel per uv step and t two; the origin is (1, 2) texels, as uls
             // and ult are in quarter texels.
             t.shifts = 0.5f;
             t.shiftt = 2.0f;
             t.uls = 4.0f;
             t.ult = 8.0f;
             return t;
           }())},
      {"noise input",
       [](RasterDraw& d)
       {
         // Noise (A selector 7) times white shade draws grey noise at alpha one.
         const CombineCycle noise = {7, ZeroB, Shade, ZeroD, AlphaZero, AlphaZero, AlphaZero, One};
         reference::packCombine(noise, noise, d.ccL, d.ccH);
         d.flags = Smooth;
       },
       {1.0f, 1.0f, 1.0f, 1.0f},
       {1.0f, 1.0f, 1.0f, 1.0f}},
      {"decoded texture", textured(tile(0, 2, 1, 0, 0, 2, 0, 2), 0, false)},
      {"scaled framebuffer copy with an unscaled origin",
       [](RasterDraw& d)
       {
         // The origin is (2, 1) texels and tcScale (0.5, 0.75) against ulScale 1 exercises the
         // origin term in fetchTexel.
         RDPTile t = tile(0, 2, 1, 0, 0, 3, 0, 3);
         t.uls = 8.0f;
         t.ult = 4.0f;
         textured(t, 0, false)(d);
         d.tcScale = glm::vec2(0.5f, 0.75f);
       }},
      {"three-point filter", textured(tile(0, 2, 2, 0, 0, 2, 0, 2), Bilinear), {}, {}, 0.75f, {0.3f, 0.1f}},
      {"bilinear only",
       [](RasterDraw& d)
       {
         textured(tile(0, 2, 2, 0, 0, 2, 0, 2), Bilinear)(d);
         // Switches the same draw from three-point to full bilinear filtering.
         d.flags |= BilinearOnly;
       },
       {},
       {},
       0.75f,
       {0.3f, 0.1f}},
      {"average filter", textured(tile(4, 1, 1, 112, 0, 3, 0, 3), Average), {}, {}, 0.5f, {0.2f, 0.2f}},
      {"two-cycle combiner reads texel 1 as texel 0 in the second cycle",
       [](RasterDraw& d)
       {
         // Cycle 1 is texel 0 x shade. Cycle 2 is (combined - texel 0) x primitive + environment,
         // with texel 0 now reading texel 1, and alpha is combined x primitive alpha + environment
         // alpha.
         const CombineCycle first = modulate(Texel0, Shade, Texel0, Shade);
         const CombineCycle second = {Combined, Texel0, Prim, Env, Combined, AlphaZero, Prim, Env};
         reference::packCombine(first, second, d.ccL, d.ccH);
         d.omH = TwoCycle;
         d.flags = ReadsTexel0 | ReadsTexel1 | Smooth;
         // Tile 1 is an I8 tile, so the second cycle's texel 0 must show its texels, not tile 0's.
         d.tiles = {tile(0, 2, 2, 0, 0, 2, 0, 2), tile(4, 1, 1, 112, 0, 3, 0, 3)};
       },
       {1.0f, 1.0f, 1.0f, 1.0f},
       {0.5f, 0.5f, 0.5f, 0.5f}},
      {"alpha compare against the blend alpha",
       [](RasterDraw& d)
       {
         textured(tile(3, 1, 1, 64, 0, 3, 0, 3))(d);
         // Mode 1 drops texels whose alpha is below the blend colour's 0.5.
         d.omL = 1;
       }},
      {"alpha compare against noise",
       plain(Shade, true, 3, OneCycle),
       {1.0f, 0.5f, 0.0f, 0.0f},
       {0.0f, 0.5f, 1.0f, 1.0f}},
      {"fog in the first blender cycle",
       plain(Prim, true, blender(3, 2, 0, 0, 0, 0, 1, 1), TwoCycle),
       {1.0f, 1.0f, 1.0f, 0.0f},
       {1.0f, 1.0f, 1.0f, 1.0f}},
      {"translucent surface blends with memory",
       plain(Shade, true, blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend, OneCycle),
       {1.0f, 1.0f, 0.0f, 0.0f},
       {1.0f, 0.0f, 1.0f, 1.0f}},
      {"opaque surface without force blend keeps the pixel",
       plain(Shade, true, blender(0, 0, 1, 1, 0, 0, 1, 1), OneCycle),
       {1.0f, 1.0f, 0.0f, 0.0f},
       {1.0f, 0.0f, 1.0f, 1.0f}},
      {"memory colour in P keeps the target",
       plain(Prim, true, blender(1, 3, 0, 3, 1, 3, 0, 3), OneCycle)},
      {"level of detail picks the tiles and the fraction",
       levelOfDetail({tile(0, 2, 2, 0, 0, 2, 0, 2), tile(4, 1, 1, 112, 0, 3, 0, 3), tile(3, 1, 1, 64, 0, 3, 0, 3)}),
       {},
       {},
       3.0f},
      {"level of detail clamps at the last tile",
       levelOfDetail({tile(0, 2, 2, 0, 0, 2, 0, 2), tile(4, 1, 1, 112, 0, 3, 0, 3)}),
       {},
       {},
       4.0f},
      {"inspector highlight replaces a translucent draw",
       plain(Shade, true, blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend, OneCycle, 0x20C0F0FF),
       {1.0f, 1.0f, 0.0f, 0.25f},
       {1.0f, 0.0f, 1.0f, 1.0f}},
      {"copy mode drops texels without alpha",
       [](RasterDraw& d)
       {
         textured(tile(0, 2, 2, 0, 0, 2, 0, 2))(d);
         // Copy with a non-zero compare mode drops zero-alpha texels and writes the rest without
         // combiner or blender.
         d.omH = CopyCycle;
         d.omL = 1;
       }},
  };
  for (const Case& c : cases)
  {
    check(c);
  }
}

TEST_F(RasterShaders, DepthTestAndPrimitiveDepth)
{
  // A near draw with primitive depth 0.25 updates depth; a second draw at 0.5 fails the test, a third at 0.125
  // passes; a decal draw passes within the larger of its delta z and the background's of the background's depth.
  RasterDraw near = baseDraw();
  reference::packCombine(pass(Prim, Prim), pass(Prim, Prim), near.ccL, near.ccH);
  near.flags = Smooth;
  // 0x10 and 0x20 are the depth test and depth write bits pipelineFor reads.
  near.omL = 0x4 | 0x10 | 0x20;
  near.params.primDepth[0] = 0.25f;
  RasterDraw far = near;
  far.params.primDepth[0] = 0.5f;
  setColor(far.params.primColor, 0.0f, 1.0f, 0.0f, 1.0f);
  const Case c = {"depth", [](RasterDraw&) {}};
  std::vector<uint8_t> pixels = draw(c, {near, far}, glm::vec4(0.0f));
  // The far draw failed the test: red 230 and green 128 are the near draw's primitive 0.9 and 0.5.
  EXPECT_EQ(pixels[0], 230);
  EXPECT_EQ(pixels[1], 128);

  RasterDraw nearer = far;
  nearer.params.primDepth[0] = 0.125f;
  pixels = draw(c, {near, nearer}, glm::vec4(0.0f));
  // The nearer draw passes and shows its green primitive.
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);

  // The background image holds the farthest depth 1, where no decal draws, not even one at 1.
  RasterDraw decal = far;
  // With bits 10 and 11 both set, pipelineFor leaves the pipeline's depth test off.
  decal.omL = 0x4 | 0x10 | 0xC00;
  decal.params.primDepth[0] = 1.0f;
  pixels = draw(c, {decal}, glm::vec4(0.0f));
  EXPECT_EQ(pixels[1], 0);

  // Over depth 0.5 (z18 0x20000, exponent 1: memory's delta z 8, 64 z18) a decal at 0.5 or 64 z18 nearer draws, one
  // 65 nearer only with a delta z of its own that reaches it (0x40, 0x200 z18).
  const std::vector<float> half(Count, 0.5f);
  upload(*m_background, RenderFormat::R32_FLOAT, Size, Size, half.data(), 4);
  const struct
  {
    uint32_t z18, dz;
    bool drawn;
  } decals[] = {{0x20000, 0, true}, {0x20000 - 64, 0, true}, {0x20000 - 65, 0, false}, {0x20000 - 65, 0x40, true}};
  for (const auto& d : decals)
  {
    // z18 over 2^18 - 1 and delta z over 2^16 - 1 give the float depths.
    decal.params.primDepth[0] = float(d.z18 / 262143.0);
    decal.params.primDepth[1] = float(d.dz / 65535.0);
    pixels = draw(c, {decal}, glm::vec4(0.0f));
    EXPECT_EQ(pixels[1], d.drawn ? 255 : 0) << std::hex << "decal at z18 " << d.z18 << " with dz " << d.dz;
  }
}

TEST_F(RasterShaders, PostBlendNoise)
{
  // Noise strength 16 makes a = 112 / 255.
  const float strength = 16.0f;
  // a = 16 x 7 / 255 = 112 / 255, the width of the noise range.
  const float a = strength * 7.0f / 255.0f;
  const glm::vec4 grey(0.5f, 0.5f, 0.5f, 0.0f);
  const Case c = {"noise", [](RasterDraw&) {}};
  // Add raises a channel by n - a/2 where that is positive; subtract lowers it by a/2 - n where
  // positive; subtract negative lowers it by a - n. Example n = a/4: add changes nothing, subtract
  // removes a/4, subtract negative removes 3a/4.
  const struct
  {
    RenderPipeline* pipeline;
    float sign;
    float offset;
  } variants[] = {
      {m_uber->postBlendNoiseAddPipeline.get(), 1.0f, -a / 2.0f},
      {m_uber->postBlendNoiseSubtractPipeline.get(), -1.0f, a / 2.0f},
      {m_uber->postBlendNoiseSubtractNegativePipeline.get(), -1.0f, a},
  };
  for (const auto& variant : variants)
  {
    ASSERT_NE(variant.pipeline, nullptr);
    // A draw that keeps the target's colour (memory colour in P without force blend) and writes full coverage
    // (alpha 1) over memory's 0, which the noise keeps.
    RasterDraw keep = baseDraw();
    reference::packCombine(pass(Prim, Prim), pass(Prim, Prim), keep.ccL, keep.ccH);
    // Memory colour in P without force leaves grey. Coverage mode 0 with all eight samples adds
    // alpha 1 over memory's 0.
    keep.omL = blender(1, 3, 0, 3, 1, 3, 0, 3);
    keep.flags = Smooth;
    const std::vector<uint8_t> pixels = draw(c, {keep}, grey, variant.pipeline, strength);
    for (uint32_t y = 0; y < Size; y++)
    {
      for (uint32_t x = 0; x < Size; x++)
      {
        // Seeded like the reference's noise, then one linear congruential step per channel.
        uint32_t s = reference::initRand(keep.frameCount, 1u * (y * 65536u + x), 16);
        for (uint32_t channel = 0; channel < 3; channel++)
        {
          s = s * 1664525u + 1013904223u;
          // The low 24 bits, scaled to [0, a).
          const float n = float(s & 0xFFFFFF) * std::exp2(-24.0f) * a;
          const float term = variant.sign > 0 ? std::max(n + variant.offset, 0.0f) : std::max(variant.offset - n, 0.0f);
          const float expected = (0.5f + variant.sign * term) * 255.0f;
          EXPECT_NEAR(float(pixels[4 * (y * Size + x) + channel]), expected, 1.0f) << x << "," << y << " " << channel;
        }
        // Alpha stays at the 255 the keep draw wrote.
        EXPECT_EQ(pixels[4 * (y * Size + x) + 3], 255);
      }
    }
  }
}

TEST_F(RasterShaders, PipelineCreationThreads)
{
  struct Case
  {
    uint32_t threadCount;
    std::vector<std::vector<uint32_t>> lists;
  };
  // This device reads its targets: slots 8 to 11 are the pipelines that read them.
  ASSERT_TRUE(RasterShader::colorTargetRead(m_device.get(), 1));
  // Slot k goes to list k modulo the list count. Three threads give lists starting 0, 1, 2, and
  // twelve threads still make only eight lists.
  const Case cases[] = {
      {1, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
      {3, {{0, 3, 6, 9}, {1, 4, 7, 10}, {2, 5, 8, 11}}},
      {12, {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4}, {5}, {6}, {7}}},
  };
  for (const Case& c : cases)
  {
    RasterShaderUber uber(m_device.get(), RenderShaderFormat::SPIRV, RenderMultisampling(), m_library.get(),
                          c.threadCount);
    ASSERT_EQ(uber.pipelineJobs.size(), c.lists.size()) << c.threadCount;
    for (size_t k = 0; k < c.lists.size(); k++)
    {
      std::vector<uint32_t> slots;
      for (const RasterPipelineSettings& job : uber.pipelineJobs[k])
      {
        slots.push_back(
            RasterShaderUber::pipelineSlot(job.depthTest, job.depthWrite, job.alphaAccumulate, job.readsTarget));
        // Slots 8 and up are exactly the pipelines that read the colour target.
        EXPECT_EQ(job.readsTarget, slots.back() >= 8);
        EXPECT_TRUE(job.colorBlend);
        EXPECT_FALSE(job.cullFront);
        EXPECT_TRUE(job.depthClipOff);
      }
      EXPECT_EQ(slots, c.lists[k]) << c.threadCount << " list " << k;
    }
    // A pipeline is there as soon as its own creation is done, before the threads are joined.
    EXPECT_NE(uber.getPipeline(true, false, true), nullptr) << c.threadCount;
    uber.waitForPipelineCreation();
    // A second wait, with nothing left to join, must return.
    uber.waitForPipelineCreation();
    EXPECT_TRUE(uber.pipelineThreads.empty());
    EXPECT_TRUE(uber.pipelineJobs.empty());
    // The shared creation state is released once every job is done.
    EXPECT_EQ(uber.vertexShader, nullptr);
    for (const auto& pipeline : uber.pipelines)
    {
      EXPECT_NE(pipeline, nullptr);
    }
    // Slot 5 is depth test without depth write, with alpha accumulation.
    EXPECT_EQ(uber.getPipeline(true, false, true), uber.pipelines[5].get());
    EXPECT_NE(uber.postBlendNoiseSubtractNegativePipeline, nullptr);
  }
}

TEST_F(RasterShaders, PipelinesBeyondTheFirstFramesWaitUntilADrawAsksOrTheyAreStarted)
{
  for (uint32_t threadCount : {1u, 3u, 8u})
  {
    RasterShaderUber uber(m_device.get(), RenderShaderFormat::SPIRV, RenderMultisampling(), m_library.get(),
                          threadCount);
    // Slots 0, 3 and 7 are asked for here; the other early slots must still be missing.
    EXPECT_NE(uber.getPipeline(false, false, false), nullptr) << threadCount;
    EXPECT_NE(uber.getPipeline(true, true, false), nullptr) << threadCount;
    // Slot 7 comes last in its list whatever the thread count: asked for, it is made before the others.
    EXPECT_NE(uber.getPipeline(true, true, true), nullptr) << threadCount;
    for (uint32_t slot : {1u, 2u, 4u, 5u, 6u})
    {
      EXPECT_EQ(uber.pipelines[slot], nullptr) << threadCount << " slot " << slot;
    }
    // Starting the rest and waiting fills every slot.
    uber.startRemainingPipelines();
    uber.waitForPipelineCreation();
    for (const auto& pipeline : uber.pipelines)
    {
      EXPECT_NE(pipeline, nullptr) << threadCount;
    }
  }
}

TEST_F(RasterShaders, FormatsWithoutCodeLeaveTheUbershaderEmpty)
{
  // No format at all, and DXIL, which this build does not carry.
  for (RenderShaderFormat format : {RenderShaderFormat::UNKNOWN, RenderShaderFormat::DXIL})
  {
    RasterShaderUber uber(m_device.get(), format, RenderMultisampling(), m_library.get(), 4);
    uber.waitForPipelineCreation();
    // Without shader code there is no layout, no pipeline and no noise pipeline.
    EXPECT_EQ(uber.pipelineLayout, nullptr);
    EXPECT_EQ(uber.getPipeline(true, true, true), nullptr);
    EXPECT_EQ(uber.postBlendNoiseAddPipeline, nullptr);
  }
}

TEST_F(RasterShaders, MultisampledTargetsGetTheirOwnPixelShader)
{
  RenderMultisampling four;
  four.sampleCount = 4;
  RasterShaderUber uber(m_device.get(), RenderShaderFormat::SPIRV, four, m_library.get(), 8);
  uber.waitForPipelineCreation();
  // Multisampled targets are not read: no pipelines in slots 8 to 11.
  for (uint32_t slot = 0; slot < RasterShaderUber::PipelineCount; slot++)
  {
    // Only slots below 8 exist, as multisampled targets are not read.
    EXPECT_EQ(uber.pipelines[slot] != nullptr, slot < 8) << slot;
  }
  EXPECT_NE(uber.postBlendNoiseAddPipeline, nullptr);
}

TEST_F(RasterShaders, SpecialisedPipelinesDrawLikeTheUbershader)
{
  // Modules whose specialisation slots RasterShader fills from a draw's words.
  SpirvShader slots[SpecialisationSlotCount];
  ASSERT_TRUE(loadSpecialisableRasterModules(slots));
  std::vector<std::unique_ptr<RasterShader>> specialised;
  const Case cases[] = {
      {"primitive colour", plain(Prim, true, 0, OneCycle)},
      {"flat shade", plain(Shade, false, 0, OneCycle), {1.0f, 0.0f, 0.0f, 0.25f}, {0.0f, 0.2f, 1.0f, 1.0f}},
      {"RGBA16, wrap", textured(tile(0, 2, 2, 0, 0, 2, 0, 2))},
      {"CI8 with an IA16 palette", textured(tile(2, 1, 1, 144, 0, 3, 0, 3), TlutIA16)},
      {"three-point filter", textured(tile(0, 2, 2, 0, 0, 2, 0, 2), Bilinear), {}, {}, 0.75f, {0.3f, 0.1f}},
      {"alpha compare against noise", plain(Shade, true, 3, OneCycle), {1.0f, 0.5f, 0.0f, 0.0f}},
      {"fog in the first blender cycle",
       plain(Prim, true, blender(3, 2, 0, 0, 0, 0, 1, 1), TwoCycle),
       {1.0f, 1.0f, 1.0f, 0.0f}},
      {"translucent surface blends with memory",
       plain(Shade, true, blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend, OneCycle),
       {1.0f, 1.0f, 0.0f, 0.0f}},
      {"level of detail",
       levelOfDetail({tile(0, 2, 2, 0, 0, 2, 0, 2), tile(4, 1, 1, 112, 0, 3, 0, 3), tile(3, 1, 1, 64, 0, 3, 0, 3)}),
       {},
       {},
       3.0f},
      {"copy mode",
       [](RasterDraw& d)
       {
         textured(tile(0, 2, 2, 0, 0, 2, 0, 2))(d);
         d.omH = CopyCycle;
         d.omL = 1;
       }},
  };
  const glm::vec4 memory = glm::vec4(51, 102, 153, 255) / 255.0f;
  for (const Case& c : cases)
  {
    RasterDraw d = baseDraw();
    d.texelsPerPixel = c.uvScale;
    c.setup(d);
    d.rawTMEM.resize(d.tiles.size(), true);
    // Each case draws first with the ubershader, so the previous case's override must be cleared.
    m_pipelineOverride = nullptr;
    const std::vector<uint8_t> uber = draw(c, {d}, memory);
    // Builds a pipeline specialised on the draw's five words; specialised keeps every such shader
    // alive until the test ends.
    m_pipelineOverride = [&](const RasterDraw& draw)
    {
      const ShaderDescription description = {draw.ccL, draw.ccH, draw.omL, draw.omH, draw.flags};
      specialised.push_back(std::make_unique<RasterShader>(m_device.get(), description, m_uber->pipelineLayout.get(),
                                                           RenderShaderFormat::SPIRV, RenderMultisampling(), nullptr,
                                                           slots));
      return specialised.back()->pipeline.get();
    };
    const std::vector<uint8_t> pixels = draw(c, {d}, memory);
    // Confirms the override ran and produced a pipeline.
    ASSERT_NE(specialised.back()->pipeline, nullptr) << c.name;
    int largest = 0;
    uint32_t differing = 0;
    for (size_t i = 0; i < pixels.size(); i++)
    {
      const int difference = std::abs(int(pixels[i]) - int(uber[i]));
      largest = std::max(largest, difference);
      differing += difference != 0;
    }
    // With the words known the driver compiles other float code (filters, LOD fractions), which may round a
    // channel the other way.
    EXPECT_LE(largest, 1) << c.name << ": " << differing << " channels differ";
  }
}

TEST(RasterMultisampling, LocationsFollowTheDeviceCapability)
{
  // Without location support the count drops to one sample and locations stay off, even when 8
  // samples are asked for.
  const RenderMultisampling withoutLocations = buildMultisampling(8, false);
  EXPECT_EQ(withoutLocations.sampleCount, 1u);
  EXPECT_FALSE(withoutLocations.sampleLocationsEnabled);
  // A single sample never enables locations.
  const RenderMultisampling single = buildMultisampling(1, true);
  EXPECT_EQ(single.sampleCount, 1u);
  EXPECT_FALSE(single.sampleLocationsEnabled);
  const RenderMultisampling four = buildMultisampling(4, true);
  EXPECT_EQ(four.sampleCount, 4u);
  EXPECT_TRUE(four.sampleLocationsEnabled);
  EXPECT_EQ(four.sampleLocations[1].x, 7);
  EXPECT_EQ(four.sampleLocations[1].y, 3);
  // Entries past the sample count read zero.
  EXPECT_EQ(four.sampleLocations[4].x, 0);
  const RenderMultisampling eight = buildMultisampling(8, true);
  EXPECT_EQ(eight.sampleLocations[7].x, 7);
  EXPECT_EQ(eight.sampleLocations[7].y, 0);
}

} // namespace
} // namespace Kiln::test

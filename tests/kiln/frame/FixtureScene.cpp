/*
 * Builds small fixture frames for the framebuffer renderer. Helpers pack combiner cycles and
 * blender fields, encode a 16x16 test picture into 4096 bytes of TMEM in several formats, and make
 * quad vertices and Call records. buildWorkload turns the calls into one framebuffer pair of a
 * fresh workload, filling the draw-data arrays the renderer reads. FixtureRenderer owns the
 * workers, shader library and cache, texture cache, renderer, uploaders and the two targets. Its
 * render() uploads draw data, then records, executes and waits on one pair.
 */
#include "tests/kiln/frame/FixtureScene.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>

namespace Kiln::test
{
CombineCycle pass(uint32_t d, uint32_t alphaD)
{
  return {ZeroA, ZeroB, 31, d, AlphaZero, AlphaZero, AlphaZero, alphaD};
}

// (a - 0) x c + 0 for colour and the same shape for alpha: the product of a and c.
CombineCycle modulate(uint32_t a, uint32_t c, uint32_t alphaA, uint32_t alphaC)
{
  return {a, ZeroB, c, ZeroD, alphaA, AlphaZero, alphaC, AlphaZero};
}

// Each selector is two bits wide; cycle one sits at bits 30, 26, 22, 18 and cycle two at 28, 24,
// 20, 16. blender(0, 3, 2, 1, 0, 0, 0, 0) gives 0x0C000000 | 0x00800000 | 0x00040000 = 0x0C840000,
// the first-cycle pattern of the image reuse test.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2, uint32_t b2)
{
  return (p1 << 30) | (p2 << 28) | (a1 << 26) | (a2 << 24) | (m1 << 22) | (m2 << 20) | (b1 << 18) | (b2 << 16);
}

uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  // Keeps the top five bits of each 8-bit channel, with red at 11–15, green at 6–10 and blue at
  // 1–5; any non-zero alpha sets bit 0. For example (255, 0, 0, 1) gives 0xF801.
  return uint16_t(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (a != 0 ? 1 : 0));
}

FixedRect pixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
  // Whole pixels to the quarter-pixel units of FixedRect: pixels(1, 1, 10, 10) is (4, 4, 40, 40).
  return FixedRect(x0 * 4, y0 * 4, x1 * 4, y1 * 4);
}

Texel picture(uint32_t x, uint32_t y)
{
  // Blue is a checker of 4x4 blocks taken from bit 2 of x ^ y.
  const bool check = ((x ^ y) & 4) != 0;
  // Red and green ramp by 17, reaching 255 at texel 15. Alpha is opaque in the left half and 32 +
  // 14y, from 32 to 242, in the right half.
  return {x * 17, y * 17, check ? 255u : 0u, x < 8 ? 255u : 32u + y * 14};
}

TMEMImage encode(uint32_t fmt, uint32_t siz, uint32_t size)
{
  TMEMImage image;
  // RGBA32 keeps red and green in the low half of TMEM and blue and alpha in the high half.
  image.stride = siz == 3 ? size * 2 : std::max<uint32_t>(8, (size << siz) / 2);
  for (uint32_t y = 0; y < size; y++)
  {
    for (uint32_t x = 0; x < size; x++)
    {
      // Nearest sampling of the 16x16 picture, so every texture size shows the same picture.
      const Texel p = picture(x * 16 / size, y * 16 / size);
      const uint32_t intensity = (p.r + p.g) / 2;
      // Byte offset of texel x within its row: siz 0 puts two texels in a byte (x = 5 gives 2),
      // and RGBA32 uses two bytes per texel in each half.
      const uint32_t o = y * image.stride + ((x << (siz == 3 ? 2 : siz)) >> 1);
      if (fmt == 0 && siz == 3)
      {
        image.put(y, o, uint8_t(p.r));
        image.put(y, o + 1, uint8_t(p.g));
        // high = 2048 is ORed into the address to reach the upper half of TMEM.
        image.put(y, o, uint8_t(p.b), 2048);
        image.put(y, o + 1, uint8_t(p.a), 2048);
      }
      else if (fmt == 0 && siz == 2)
      {
        // The 5551 word is stored high byte first, and alpha becomes one bit set from 128 up.
        const uint16_t v = rgba5551(p.r, p.g, p.b, p.a >= 128);
        image.put(y, o, uint8_t(v >> 8));
        image.put(y, o + 1, uint8_t(v));
      }
      else if (fmt == 3 && siz == 2)
      {
        image.put(y, o, uint8_t(intensity));
        image.put(y, o + 1, uint8_t(p.a));
      }
      else if (fmt == 3 && siz == 1)
      {
        // IA8: the high nibble is intensity and the low nibble is alpha.
        image.put(y, o, uint8_t(((intensity >> 4) << 4) | (p.a >> 4)));
      }
      else if (siz == 1)
      {
        // I8 or CI8 (index = intensity / 16, so a palette of sixteen entries is enough).
        image.put(y, o, uint8_t(fmt == 2 ? intensity >> 4 : intensity));
      }
      else
      {
        // For 4-bit texels, I4 and CI4 keep the top four bits of intensity, which for CI4 is the
        // index into the sixteen palette entries. IA4 keeps three bits of intensity and one alpha
        // bit.
        uint32_t nibble = intensity >> 4;
        if (fmt == 3)
        {
          nibble = ((intensity >> 5) << 1) | (p.a >= 128 ? 1 : 0);
        }
        // Two texels share a byte, so the byte is read and rewritten: even x goes in the high
        // nibble and odd x in the low nibble. at() applies the same odd-row swap on read and
        // write, so both reach the same byte.
        const uint8_t current = image.at(y, o);
        const uint8_t value =
            (x & 1) == 0 ? uint8_t((current & 0x0F) | (nibble << 4)) : uint8_t((current & 0xF0) | nibble);
        image.put(y, o, value);
      }
    }
  }
  if (fmt == 2)
  {
    // Sixteen palette entries, each repeated in its 64-bit TMEM word.
    for (uint32_t i = 0; i < 16; i++)
    {
      const uint16_t v = rgba5551(i * 17, 255 - i * 17, (i & 1) != 0 ? 255 : 64, 1);
      for (uint32_t k = 0; k < 4; k++)
      {
        image.bytes[2048 + i * 8 + 2 * k] = uint8_t(v >> 8);
        image.bytes[2048 + i * 8 + 2 * k + 1] = uint8_t(v);
      }
    }
  }
  return image;
}

// A tile of size x size texels at TMEM 0 with the given clamp/mirror bits and masks.
RDPTile tile(uint32_t fmt, uint32_t siz, uint32_t stride, uint32_t size, uint32_t cm, uint32_t mask)
{
  RDPTile t;
  t.fmt = fmt;
  t.siz = siz;
  t.stride = stride;
  // A zero mask leaves masks and maskt at 0 and ORs 2 into the clamp/mirror bits; mask n gives 1
  // << n texels.
  t.masks = t.maskt = mask == 0 ? 0 : 1u << mask;
  t.shifts = t.shiftt = 1.0f;
  // The lower-right corner in quarter texels: a 16-texel tile gives 60.
  t.lrs = t.lrt = float((size - 1) * 4);
  t.cms = t.cmt = cm | (mask == 0 ? 2 : 0);
  return t;
}

void setColor(float* target, float r, float g, float b, float a)
{
  target[0] = r;
  target[1] = g;
  target[2] = b;
  target[3] = a;
}

// Two triangles covering rect in framebuffer pixels (y down), texture coordinates from (s0, t0) to (s1, t1).
std::vector<Vertex> quad(const FixedRect& rect, float s0, float t0, float s1, float t1, const float left[4],
                         const float right[4], float z)
{
  // Quarter-pixel edges to pixels as floats.
  auto x = [](int32_t v) { return float(v) / 4.0f; };
  auto y = [](int32_t v) { return float(v) / 4.0f; };
  const Vertex tl = {x(rect.ulx), y(rect.uly), z, s0, t0, left[0], left[1], left[2], left[3]};
  const Vertex tr = {x(rect.lrx), y(rect.uly), z, s1, t0, right[0], right[1], right[2], right[3]};
  const Vertex bl = {x(rect.ulx), y(rect.lry), z, s0, t1, left[0], left[1], left[2], left[3]};
  const Vertex br = {x(rect.lrx), y(rect.lry), z, s1, t1, right[0], right[1], right[2], right[3]};
  // Triangles (tl, tr, bl) and (br, tr, bl). The left colour goes on the left corners and the
  // right colour on the right corners, so shading varies only in x.
  return {tl, tr, bl, br, tr, bl};
}

// Texture coordinates of a rectangle draw: the rectangle's corners at (-1, 1) to (1, -1).
std::vector<Vertex> rectangle(float s0, float t0, float s1, float t1)
{
  const float none[4] = {0, 0, 0, 0};
  // The frame quad has its left and top edges at 0 and the others positive, which is what the sign
  // tests below rely on.
  std::vector<Vertex> corners = quad(pixels(0, 0, int32_t(Width), int32_t(Height)), s0, t0, s1, t1, none, none, 0.0f);
  for (Vertex& v : corners)
  {
    v.x = v.x > 0 ? 1.0f : -1.0f;
    // Pixel y grows downwards, so the bottom edge (y > 0) maps to -1 and the top edge to 1.
    v.y = v.y > 0 ? -1.0f : 1.0f;
  }
  return corners;
}

Call fill(const FixedRect& rect, uint16_t color)
{
  Call c;
  c.omH = FillCycle;
  c.rect = rect;
  // The 16-bit colour is repeated in both halves of the fill word: 0xF801 gives 0xF801F801.
  c.fillColor = (uint32_t(color) << 16) | color;
  return c;
}

Call texturedRect(const FixedRect& rect, RDPTile t, uint64_t hash, float s1, float t1, uint32_t omH)
{
  Call c;
  c.type = ProjectionType::Rectangle;
  c.cycle0 = c.cycle1 = pass(Texel0, Texel0);
  c.omH = OneCycle | omH;
  c.flags = ReadsTexel0 | Smooth;
  c.rect = rect;
  c.tiles = {t};
  c.textureHashes = {hash};
  // The vertices always span the whole frame with texture coordinates from 0 to (s1, t1); rect
  // only sets the call's recorded rectangle.
  c.vertices = rectangle(0.0f, 0.0f, s1, t1);
  return c;
}

Call shaded(const FixedRect& rect, const float left[4], const float right[4], float z)
{
  Call c;
  c.type = ProjectionType::Triangle;
  c.cycle0 = c.cycle1 = pass(Shade, Shade);
  c.rect = rect;
  c.vertices = quad(rect, 0, 0, 0, 0, left, right, z);
  return c;
}

namespace
{
// The one projection of transformed calls: view space with w = -z, the RSP viewport over the whole frame.
void addPerspective(DrawData& d, FrameSize size)
{
  // Rows of the row-vector matrix: x, y, z' = -z / 2 (depth 0.5 after the divide), w = -z.
  glm::mat4 perspective(1.0f);
  perspective[2] = glm::vec4(0.0f, 0.0f, -0.5f, -1.0f);
  perspective[3] = glm::vec4(0.0f, 0.0f, 0.0f, 0.0f);
  d.viewProjTransforms.push_back(perspective);
  const float halfWidth = float(size.width) / 2.0f;
  const float halfHeight = float(size.height) / 2.0f;
  // Both vectors are half the frame size, e.g. 32 and 24 for a 64x48 frame.
  d.rspViewports.push_back({{halfWidth, halfHeight, 1.0f}, {halfWidth, halfHeight, 0.0f}});
  // The same ratios that Workload::begin seeds at index 0.
  d.clipRatios.push_back({1, 1, -1, -1});
}

// Appends one transformed vertex to the source arrays, each with its own face index: the count of
// vertices before this one, so no vertex is shared.
void addTransformedVertex(DrawData& d, const Vertex& v, uint16_t worldIndex)
{
  d.faceIndices.push_back(uint32_t(d.srcWorldIndices.size()));
  d.srcPos.insert(d.srcPos.end(), {v.x, v.y, v.z});
  d.srcVel.insert(d.srcVel.end(), {0.0f, 0.0f, 0.0f});
  d.srcTc.insert(d.srcTc.end(), {v.s, v.t});
  d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
  // Colours clamp to 0..1 and round to bytes: 0.5 becomes 0.5 * 255 + 0.5 = 128.
  auto byte = [](float c) { return uint8_t(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f); };
  d.srcColNorm.insert(d.srcColNorm.end(), {byte(v.r), byte(v.g), byte(v.b), byte(v.a)});
  // View-projection 1 is the entry addPerspective pushes after the seeded entry 0. Fog, light and
  // look-at all use entry 0 and no lights.
  d.srcViewProjIndices.push_back(1);
  d.srcWorldIndices.push_back(worldIndex);
  d.srcFogIndices.push_back(0);
  d.srcLightIndices.push_back(0);
  d.srcLightCounts.push_back(0);
  d.srcLookAtIndices.push_back(0);
}
} // namespace

// Resets the workload as frame 1, opens one pair at the fixture's colour and depth addresses, and
// appends every call's data. Afterwards it updates the counts so each draw range spans all the
// data.
void buildWorkload(Workload& w, const std::vector<Call>& calls, FrameSize size)
{
  w.begin(1);
  w.addFramebufferPair(ColorAddress, 0, 2, uint16_t(size.width), DepthAddress);
  FramebufferPair& pair = w.currentFramebufferPair();
  DrawData& d = w.drawData;
  for (const Call& c : calls)
  {
    const bool transformed = c.type == ProjectionType::Perspective || c.type == ProjectionType::Orthographic;
    // The projection data is added once, with the first transformed call; fewer than two entries
    // means only the seeded entry 0 is there.
    if (transformed && d.viewProjTransforms.size() < 2)
    {
      addPerspective(d, size);
    }
    // Transform 0 is the workload's identity; transformed calls use the fixture's projection after it.
    const uint32_t transformIndex = transformed ? 1 : 0;
    // A new projection starts only when the transform index or type changes, so consecutive calls
    // of one type share a projection.
    if (!pair.isLastProjection(transformIndex, c.type))
    {
      pair.addProjection(transformIndex, c.type);
    }
    GameCall call;
    DrawCall& desc = call.callDesc;
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    // packCombine returns the low and high words, and the call description stores the high word
    // first.
    reference::packCombine(c.cycle0, c.cycle1, ccL, ccH);
    desc.colorCombiner[0] = ccH;
    desc.colorCombiner[1] = ccL;
    desc.otherModeL = c.omL;
    desc.otherModeH = c.omH;
    desc.fillColor = c.fillColor;
    desc.rect = c.rect;
    // A null scissor becomes the whole frame in quarter pixels.
    desc.scissorRect = c.scissor.isNull() ? pixels(0, 0, int32_t(size.width), int32_t(size.height)) : c.scissor;
    desc.rectLeftOrigin = c.rectLeftOrigin;
    desc.rectRightOrigin = c.rectRightOrigin;
    desc.scissorLeftOrigin = c.scissorLeftOrigin;
    desc.scissorRightOrigin = c.scissorRightOrigin;
    if (transformed)
    {
      desc.minWorldMatrix = c.worldIndex;
      desc.maxWorldMatrix = c.worldIndex;
    }
    // Call indices run 0, 1, 2... in call order because of the post-increment.
    desc.callIndex = w.gameCallCount++;
    // Tile and vertex positions are taken before this call appends its own. firstVertex divides by
    // 4 because every raw position is four floats, and transformed calls append no raw positions.
    desc.tileIndex = uint32_t(d.rdpTiles.size());
    desc.tileCount = uint32_t(c.tiles.size());
    desc.triangleCount = uint32_t(c.vertices.size() / 3);
    call.renderFlags = c.flags;
    call.firstVertex = uint32_t(d.rawPos.size() / 4);
    call.firstIndex = uint32_t(d.faceIndices.size());
    for (size_t i = 0; i < c.tiles.size(); i++)
    {
      d.rdpTiles.push_back(c.tiles[i]);
      // A zeroed GPU tile is added for each RDP tile, so rdpTiles, gpuTiles and textureTiles stay
      // parallel and share the tileIndex offset.
      d.gpuTiles.emplace_back();
      d.gpuTiles.back().fill(0);
      DrawCallTile textureTile;
      textureTile.valid = 1;
      textureTile.textureReference = c.textureHashes[i];
      d.textureTiles.push_back(textureTile);
    }
    for (const Vertex& v : c.vertices)
    {
      if (transformed)
      {
        addTransformedVertex(d, v, c.worldIndex);
        continue;
      }
      d.rawPos.insert(d.rawPos.end(), {v.x, v.y, v.z, 1.0f});
      d.rawTc.insert(d.rawTc.end(), {v.s, v.t});
      d.rawCol.insert(d.rawCol.end(), {v.r, v.g, v.b, v.a});
    }
    d.rdpParams.push_back(c.params);
    d.renderParams.push_back({ccL, ccH, c.omL, c.omH, c.flags});
    pair.addGameCall(call);
    pair.drawnRect.merge(c.rect);
  }
  // The pair is recorded as drawing over the whole frame of the given size.
  pair.drawnRect = pixels(0, 0, int32_t(size.width), int32_t(size.height));
  w.updateDrawDataCounts();
}

FixtureRenderer::FixtureRenderer(easel::RenderInterface* renderInterface, easel::RenderDevice* device)
{
  // One direct worker records and executes the frame; the copy worker is handed to the texture
  // cache.
  graphicsWorker = std::make_unique<RenderWorker>(device, "Test", easel::RenderCommandListType::DIRECT);
  copyWorker = std::make_unique<RenderWorker>(device, "Copy", easel::RenderCommandListType::COPY);
  library = std::make_unique<ShaderLibrary>(false, false);
  library->setupCommonShaders(renderInterface, device);
  library->setupMultisamplingShaders(renderInterface, device, easel::RenderMultisampling());
  // Ubershader only: no compiler threads, so every draw takes an ubershader pipeline.
  shaders = std::make_unique<ShaderCache>(0, 2);
  shaders->setup(device, easel::RenderShaderFormat::SPIRV, library.get(), easel::RenderMultisampling());
  uber = shaders->getUbershader();
  // Blocks until the ubershader pipeline exists, so the first render has a pipeline to draw with.
  uber->waitForPipelineCreation();
  textures = std::make_unique<TextureCache>(graphicsWorker.get(), copyWorker.get(), 1, library.get());
  renderer = std::make_unique<FramebufferRenderer>(graphicsWorker.get(), library.get());
  vertexPass = std::make_unique<VertexProcessingPass>(device);
  drawUploader = std::make_unique<BufferUploader>(device);
  transformUploader = std::make_unique<BufferUploader>(device);
  tileUploader = std::make_unique<BufferUploader>(device);
  color = std::make_unique<RenderTarget>(ColorAddress, 1, easel::RenderMultisampling(), false);
  depth = std::make_unique<RenderTarget>(DepthAddress, 2, easel::RenderMultisampling(), false);
  // The targets start at the native frame size; drawFrame resizes them to the size asked for.
  color->resize(graphicsWorker.get(), Width, Height);
  depth->resize(graphicsWorker.get(), Width, Height);
  framebuffers = std::make_unique<RenderFramebufferCache>(device);
}

FixtureRenderer::~FixtureRenderer()
{
  // Releases in an explicit order: the framebuffer cache and buffers first, then the targets,
  // uploaders, renderer and caches, and last the workers the others were created with.
  framebuffers.reset();
  buffers = WorkloadBuffers();
  color.reset();
  depth.reset();
  tileUploader.reset();
  transformUploader.reset();
  drawUploader.reset();
  vertexPass.reset();
  renderer.reset();
  textures.reset();
  shaders.reset();
  library.reset();
  copyWorker.reset();
  graphicsWorker.reset();
}

void FixtureRenderer::addTexture(uint64_t hash, const TMEMImage& image, uint32_t size, uint32_t tlut)
{
  LoadTile loadTile;
  // Uploads the whole 4096 bytes of TMEM under the hash and waits, so the texture is in the cache
  // before any render draws with it.
  textures->queueGPUUploadTMEM(hash, 1, image.bytes, sizeof(image.bytes), size, size, tlut, loadTile, false);
  textures->waitForGPUUploads();
}

void FixtureRenderer::render(Workload& w, uint32_t targetWidth, uint32_t targetHeight)
{
  submitDrawData(w);
  drawFrame(w, targetWidth, targetHeight);
}

void FixtureRenderer::submitDrawData(Workload& w)
{
  // Uploads the workload's draw data and transforms and reserves vertex buffers sized for it;
  // drawFrame reads from these buffers.
  buffers.uploadDrawData(w, graphicsWorker.get(), drawUploader.get());
  buffers.uploadTransforms(w, graphicsWorker.get(), transformUploader.get());
  buffers.reserveVertexBuffers(w, graphicsWorker.get());
}

void FixtureRenderer::drawFrame(Workload& w, uint32_t targetWidth, uint32_t targetHeight)
{
  RenderWorker* worker = graphicsWorker.get();
  for (RenderTarget* target : {color.get(), depth.get()})
  {
    // When a target's size changes, the cached framebuffer built on it is removed so get() below
    // builds a new one.
    if (target->resize(worker, targetWidth, targetHeight))
    {
      framebuffers->removeTarget(target);
    }
  }
  for (OutputBuffer& output : buffers.vertexOutputs)
  {
    // Vertex outputs are written from the start of their buffers again in each frame.
    output.offset = 0;
  }
  vertexPass->prepare({worker, &w.drawData, &buffers, 0.0f, 1.0f});

  renderer->updateTextureCache(textures.get());
  renderer->resetFramebuffers(worker, false, 1.0f, easel::RenderMultisampling());
  RenderFramebufferCache::Description description;
  description.colorKey = {ColorAddress, Width, 2, 1};
  description.depthKey = {DepthAddress, Width, 2, 2};
  FramebufferPairDraw draw;
  draw.worker = worker;
  draw.framebuffers = &framebuffers->get(description, color.get(), depth.get());
  draw.colorTarget = color.get();
  draw.depthTarget = depth.get();
  draw.workload = &w;
  draw.buffers = &buffers;
  draw.shaderCache = shaders.get();
  draw.framebufferWidth = Width;
  draw.framebufferHeight = Height;
  draw.targetWidth = targetWidth;
  draw.targetHeight = targetHeight;
  // Scales from native to target size: a 128x96 target gives 2.0 on both axes.
  draw.resolutionScale[0] = float(targetWidth) / float(Width);
  draw.resolutionScale[1] = float(targetHeight) / float(Height);
  draw.targetAspectRatio = targetAspectRatio;
  draw.extendedAspectFactor = extendedAspectFactor;
  // Allows every call of the workload to be drawn.
  draw.drawCallAllowance = w.gameCallCount;
  renderer->addFramebufferPair(draw);
  // Runs over every GPU tile, and the tile upload is queued only after it.
  renderer->updateTextureScales(w, textures.get(), nullptr, 0, w.drawData.gpuTiles.size());
  BufferUploadRequest tiles;
  tiles.data = w.drawData.gpuTiles.data();
  tiles.end = w.drawData.gpuTiles.size();
  tiles.stride = 52;
  tiles.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
  tiles.target = &buffers.drawBuffers[WorkloadBuffers::GPUTiles];
  // tileRequests is a member, so its storage is reused from frame to frame.
  tileRequests.assign(1, tiles);
  tileUploader->submit(worker, tileRequests);

  easel::RenderCommandList* list = worker->commandList.get();
  // Recording order: clear both targets, upload draw data, record the upload commands of the three
  // uploaders, then draw pair 0.
  list->begin();
  color->clearColor(worker);
  depth->clearDepth(worker);
  renderer->uploadDrawData(worker, buffers);
  frameUploaders.assign({drawUploader.get(), transformUploader.get(), tileUploader.get()});
  renderer->recordUploadCommands(worker, frameUploaders, vertexPass.get(), nullptr, buffers);
  renderer->recordFramebufferPair(worker, 0);
  list->end();
  // Waits for the uploaders, executes the list, and waits for it to finish before advancing the
  // frame count. When render() returns, the targets hold the frame.
  renderer->waitForUploaders();
  worker->execute();
  worker->wait();
  renderer->advanceFrameCount();
}
} // namespace Kiln::test

#pragma once

#include "kiln/base/BufferUploader.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "tests/kiln/shaders/RasterReference.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace easel
{
class RenderInterface;
}

// Small fixture frames for the framebuffer renderer: draw calls written straight into a workload, textures
// encoded into TMEM, and the renderer objects that draw one pair of a native-size frame.
namespace Kiln
{
class ShaderCache;
class ShaderLibrary;
class TextureCache;
} // namespace Kiln

namespace Kiln::test
{
using reference::CombineCycle;

constexpr uint32_t Width = 64;
constexpr uint32_t Height = 48;
constexpr uint32_t ColorAddress = 0x00100000;
constexpr uint32_t DepthAddress = 0x00200000;

// Combiner selectors.
constexpr uint32_t Combined = 0, Texel0 = 1, Prim = 3, Shade = 4, Env = 5;
constexpr uint32_t ZeroA = 15, ZeroB = 15, ZeroD = 7, AlphaZero = 7;
constexpr uint32_t OneCycle = 0u << 20, TwoCycle = 1u << 20, FillCycle = 3u << 20;
constexpr uint32_t TlutRGBA16 = 0x8000;
constexpr uint32_t ReadsTexel0 = 1u << 17, Smooth = 1u << 3;
constexpr uint32_t ZCompare = 0x10, ZUpdate = 0x20, ZDecal = 0xC00;

// (0 - 0) x 0 + d, the same for alpha.
CombineCycle pass(uint32_t d, uint32_t alphaD);
CombineCycle modulate(uint32_t a, uint32_t c, uint32_t alphaA, uint32_t alphaC);
// Blender fields of both cycles.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2,
                 uint32_t b2);
uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
FixedRect pixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void setColor(float* target, float r, float g, float b, float a);

struct Vertex
{
  float x, y, z;
  float s, t;
  float r, g, b, a;
};

// One draw call of a fixture frame.
struct Call
{
  ProjectionType type = ProjectionType::Rectangle;
  CombineCycle cycle0 = pass(Prim, Prim);
  CombineCycle cycle1 = pass(Prim, Prim);
  uint32_t omL = 0;
  uint32_t omH = OneCycle;
  uint32_t flags = Smooth;
  RDPParams params;
  uint32_t fillColor = 0;
  FixedRect rect = pixels(0, 0, int32_t(Width), int32_t(Height));
  // None: the whole frame.
  FixedRect scissor;
  // The RDP's alignment origins the call was recorded with (none: the 4:3 area).
  uint16_t rectLeftOrigin = NoOrigin;
  uint16_t rectRightOrigin = NoOrigin;
  uint16_t scissorLeftOrigin = NoOrigin;
  uint16_t scissorRightOrigin = NoOrigin;
  std::vector<RDPTile> tiles;
  std::vector<uint64_t> textureHashes;
  std::vector<Vertex> vertices;
  // The world transform of transformed vertices.
  uint16_t worldIndex = 0;
};

// The 16x16 picture every texture format encodes.
struct Texel
{
  uint32_t r, g, b, a;
};

// TMEM holding the picture in one format: rows of stride bytes, the 32-bit words of odd rows swapped.
struct TMEMImage
{
  uint8_t bytes[4096] = {};
  uint32_t stride = 0;

  uint8_t& at(uint32_t y, uint32_t q, uint32_t high = 0)
  {
    const uint32_t a = (y & 1) != 0 ? (q / stride) * stride + (((q % stride) / 4) ^ 1) * 4 + (q & 3) : q;
    return bytes[(a | high) & 4095];
  }
  void put(uint32_t y, uint32_t q, uint8_t value, uint32_t high = 0) { at(y, q, high) = value; }
};

Texel picture(uint32_t x, uint32_t y);
// The picture scaled to size x size texels in format fmt and pixel size siz, with a palette for CI formats.
TMEMImage encode(uint32_t fmt, uint32_t siz, uint32_t size);
// A tile of size x size texels at TMEM 0 with the given clamp/mirror bits and masks.
RDPTile tile(uint32_t fmt, uint32_t siz, uint32_t stride, uint32_t size, uint32_t cm, uint32_t mask);
// Two triangles covering rect in framebuffer pixels (y down), texture coordinates from (s0, t0) to (s1, t1), shaded
// left to right.
std::vector<Vertex> quad(const FixedRect& rect, float s0, float t0, float s1, float t1, const float left[4],
                         const float right[4], float z = 0.5f);
// Texture coordinates of a rectangle draw: the rectangle's corners at (-1, 1) to (1, -1).
std::vector<Vertex> rectangle(float s0, float t0, float s1, float t1);
Call fill(const FixedRect& rect, uint16_t color);
Call texturedRect(const FixedRect& rect, RDPTile t, uint64_t hash, float s1, float t1, uint32_t omH = 0);
Call shaded(const FixedRect& rect, const float left[4], const float right[4], float z = 0.5f);

// One framebuffer pair of Width x Height with a 16-bit colour image and a depth image, holding the calls. Vertices
// of transformed calls are in view space: the projection divides by -z and spans the frame with x and y from -1 to 1
// (y up) at z = -1. A frame of another size keeps the rest.
struct FrameSize
{
  uint32_t width = Width;
  uint32_t height = Height;
};
void buildWorkload(Workload& w, const std::vector<Call>& calls, FrameSize size = {});

// The renderer and everything it draws with, on one device.
struct FixtureRenderer
{
  FixtureRenderer(easel::RenderInterface* renderInterface, easel::RenderDevice* device);
  ~FixtureRenderer();

  // Uploads the TMEM of a texture once under its hash.
  void addTexture(uint64_t hash, const TMEMImage& image, uint32_t size, uint32_t tlut);
  // Draws the workload's first pair into targets of the given size, cleared to black with depth 1, and waits:
  // submitDrawData (the interpreter's side), then drawFrame (the workload thread's side).
  void render(Workload& w, uint32_t targetWidth = Width, uint32_t targetHeight = Height);
  void submitDrawData(Workload& w);
  void drawFrame(Workload& w, uint32_t targetWidth, uint32_t targetHeight);

  std::unique_ptr<RenderWorker> graphicsWorker;
  std::unique_ptr<RenderWorker> copyWorker;
  std::unique_ptr<ShaderLibrary> library;
  std::unique_ptr<ShaderCache> shaders;
  RasterShaderUber* uber = nullptr;
  std::unique_ptr<TextureCache> textures;
  std::unique_ptr<FramebufferRenderer> renderer;
  std::unique_ptr<VertexProcessingPass> vertexPass;
  std::unique_ptr<BufferUploader> drawUploader;
  std::unique_ptr<BufferUploader> transformUploader;
  std::unique_ptr<BufferUploader> tileUploader;
  std::unique_ptr<RenderTarget> color;
  std::unique_ptr<RenderTarget> depth;
  std::unique_ptr<RenderFramebufferCache> framebuffers;
  WorkloadBuffers buffers;
  // The target's aspect and how far HUD anchors reach into its extra width; by default the game's own 4:3.
  float targetAspectRatio = 4.0f / 3.0f;
  float extendedAspectFactor = 0.0f;
  // Kept between frames for their storage.
  std::vector<BufferUploadRequest> tileRequests;
  std::vector<BufferUploader*> frameUploaders;
};
} // namespace Kiln::test

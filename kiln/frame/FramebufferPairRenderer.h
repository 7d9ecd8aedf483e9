#pragma once

#include "easel/RenderTypes.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/SceneSettings.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/frame/WorkloadBuffers.h"

#include <cstdint>
#include <vector>

namespace Kiln
{
class FramebufferManager;
class BufferUploader;
class RSPWorldPass;
class ShaderCache;
class TextureCache;
class VertexProcessingPass;

// What the workload thread hands to the framebuffer renderer for one framebuffer pair.
struct FramebufferPairDraw
{
  RenderWorker* worker = nullptr;
  const RenderFramebufferCache::Entry* framebuffers = nullptr;
  RenderTarget* colorTarget = nullptr;
  RenderTarget* depthTarget = nullptr;
  const Workload* workload = nullptr;
  // The workload's GPU draw-data buffers and vertex outputs.
  const WorkloadBuffers* buffers = nullptr;
  // Specialised shaders by description and the ubershader for draws without one.
  ShaderCache* shaderCache = nullptr;
  uint32_t pairIndex = 0;
  uint32_t framebufferWidth = 0;
  uint32_t framebufferHeight = 0;
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  float resolutionScale[2] = {1.0f, 1.0f};
  float nativeAspectRatio = 4.0f / 3.0f;
  float targetAspectRatio = 4.0f / 3.0f;
  float extendedAspectFactor = 0.0f;
  float misalignment = 0.0f;
  // The frame's scene settings; no raster shader reads them.
  const SceneSettings* scene = nullptr;
  uint64_t frameNumber = 0;
  float deltaTime = 0.0f;
  bool ubershadersOnly = false;
  bool ditherNoise = false;
  bool ditherNegativeNoise = false;
  uint32_t drawCallAllowance = 0;
};

// Draws the framebuffer pairs of a display frame into their render targets. Per display frame: updateTextureCache,
// resetFramebuffers, addFramebufferPair per pair, updateTextureScales, uploadDrawData, recordUploadCommands,
// recordFramebufferPair per pair, waitForUploaders; advanceFrameCount once per workload.
class FramebufferPairRenderer
{
public:
  virtual ~FramebufferPairRenderer() = default;

  // Copies the texture cache's slot table; the cache stays pinned until the frame's GPU work is done.
  virtual void updateTextureCache(TextureCache* textureCache) = 0;
  virtual void resetFramebuffers(RenderWorker* worker, bool ubershadersVisible, float ditherNoiseStrength,
                                 const easel::RenderMultisampling& multisampling) = 0;
  virtual void addFramebufferPair(const FramebufferPairDraw& draw) = 0;
  // Fills the workload's GPU tile records [firstTile, endTile) from the texture cache.
  // Tiles read from framebuffers sample the manager's tile copies when it holds them.
  virtual void updateTextureScales(Workload& workload, TextureCache* textureCache,
                                   const FramebufferManager* framebufferManager, size_t firstTile, size_t endTile) = 0;
  virtual void uploadDrawData(RenderWorker* worker, WorkloadBuffers& buffers) = 0;
  // Records the frame's uploads (the given uploaders' and its own), the vertex processing pass and, when given,
  // the world pass of an interpolated frame.
  virtual void recordUploadCommands(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                    VertexProcessingPass* vertexPass, const RSPWorldPass* worldPass,
                                    WorkloadBuffers& buffers) = 0;
  // Records the draws of the pair added as number pairCounter since the last reset.
  virtual void recordFramebufferPair(RenderWorker* worker, uint32_t pairCounter) = 0;
  // Whether the first draw of that pair is a fill that writes every colour pixel of rect (target pixels), so that
  // nothing drawn into those pixels before it can be seen.
  virtual bool startsWithFillOver(uint32_t pairCounter, const easel::RenderRect& rect) const = 0;
  // Returns when every uploader of the frame finished its CPU copies.
  virtual void waitForUploaders() = 0;
  virtual void advanceFrameCount() = 0;
};
} // namespace Kiln

#pragma once

#include "easel/RenderTypes.h"
#include "kiln/render/RenderWorker.h"
#include "kiln/render/frame/RenderTargetManager.h"
#include "kiln/render/records/Workload.h"

#include <cstdint>

namespace Kiln
{
// What the workload thread hands to the framebuffer renderer for one framebuffer pair.
struct FramebufferPairDraw
{
  RenderWorker* worker = nullptr;
  const RenderFramebufferCache::Entry* framebuffers = nullptr;
  RenderTarget* colorTarget = nullptr;
  RenderTarget* depthTarget = nullptr;
  const Workload* workload = nullptr;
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
  uint64_t frameNumber = 0;
  float deltaTime = 0.0f;
  bool ubershadersOnly = false;
  bool ditherNoise = false;
  bool ditherNegativeNoise = false;
  uint32_t drawCallAllowance = 0;
};

// Draws the framebuffer pairs of a display frame into their render targets.
class FramebufferPairRenderer
{
public:
  virtual ~FramebufferPairRenderer() = default;

  virtual void resetFramebuffers(RenderWorker* worker, bool ubershadersVisible, float ditherNoiseStrength,
                                 const easel::RenderMultisampling& multisampling) = 0;
  virtual void addFramebufferPair(const FramebufferPairDraw& draw) = 0;
  // Records the draws of the pair added as number pairCounter since the last reset.
  virtual void recordFramebufferPair(RenderWorker* worker, uint32_t pairCounter) = 0;
  virtual void advanceFrameCount() = 0;
};
} // namespace Kiln

/*
 * Declares the renderer's inputs and outputs: RenderParams carries one draw's device, targets,
 * scale and mode, Rects pairs a viewport with the scissor taken from it, and the class keeps one
 * descriptor set tied to its sampler.
 */
#pragma once

#include "easel/RenderDevice.h"
#include "easel/RenderSwapChain.h"
#include "kiln/frame/VI.h"

#include <cstdint>
#include <memory>

namespace Kiln
{
class ShaderLibrary;
class VideoInterfaceDescriptorSet;

// Draws the image the VI shows with one full-screen triangle, keeping its aspect ratio.
class VIRenderer
{
public:
  struct RenderParams
  {
    easel::RenderDevice* device = nullptr;
    easel::RenderCommandList* commandList = nullptr;
    easel::RenderTexture* texture = nullptr;
    easel::RenderSwapChain* swapChain = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t downsampleFactor = 1;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    // 0 picks nearest filtering, 1 linear, and any other value the pixel-scaling pipeline with
    // linear samplers.
    uint32_t filtering = 0;
    const VI* vi = nullptr;
    bool removeBlackBorders = false;
    // Used instead of the swap chain's size only when both are nonzero.
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
  };

  struct Rects
  {
    easel::RenderViewport viewport;
    easel::RenderRect scissor;
  };

  VIRenderer();
  ~VIRenderer();

  void draw(const RenderParams& params);
  static Rects computeRects(const float outputSize[2], const VI& vi, const float resolutionScale[2],
                            uint32_t downsampleFactor, bool removeBlackBorders);
  static Rects computeRectsForSwapChain(const easel::RenderSwapChain* swapChain, const VI& vi,
                                        const float resolutionScale[2], uint32_t downsampleFactor,
                                        bool removeBlackBorders);

  std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
  // The sampler that descriptorSet was built with.
  const easel::RenderSampler* descriptorSampler = nullptr;
};
} // namespace Kiln

#pragma once

#include "easel/RenderDevice.h"
#include "easel/RenderInterface.h"
#include "kiln/base/DescriptorSetBuilder.h"

#include <array>
#include <memory>
#include <vector>

namespace Kiln
{

// One fixed pipeline of the library and its own layout; both null until created.
struct LibraryPipeline
{
  std::unique_ptr<easel::RenderPipeline> pipeline;
  std::unique_ptr<easel::RenderPipelineLayout> pipelineLayout;
  // The targets a graphics pipeline was made for; no colour format for a compute pipeline.
  easel::RenderFormat colorFormat = easel::RenderFormat::UNKNOWN;
  bool depthTarget = false;
  uint32_t sampleCount = 1;
  // The layouts of the sets the pipeline reads and its push constants' size, as its layout was made from them.
  std::vector<std::unique_ptr<DescriptorSetBuilder>> sets;
  uint32_t pushConstantSize = 0;

  ~LibraryPipeline();
};

// The renderer's fixed pipelines, its two sampler sets and two flags. Every program is carried in the
// executable; nothing is compiled at run time. A multisampled variant lies right after its single-sampled
// entry (two entries after it for the render-target copies).
class ShaderLibrary
{
public:
  ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
  ~ShaderLibrary();
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;

  // Both sampler sets and every entry that does not depend on the sample count.
  void setupCommonShaders(easel::RenderInterface* renderInterface, easel::RenderDevice* device);
  // Only the two sampler sets (what the raster pipelines' layout needs).
  void setupSamplers(easel::RenderDevice* device);
  // Creates or replaces the entries that depend on the multisampling description.
  void setupMultisamplingShaders(easel::RenderInterface* renderInterface, easel::RenderDevice* device,
                                 const easel::RenderMultisampling& multisampling);

  // R16G16B16A16_UNORM with usesHDR, else R8G8B8A8_UNORM.
  easel::RenderFormat colorFormat() const;
  // Every entry, made or not.
  std::array<LibraryPipeline*, 36> entries();

  SamplerSet linearSamplers;
  SamplerSet nearestSamplers;
  bool usesHDR = false;
  bool usesHardwareResolve = false;

  LibraryPipeline bicubic;
  LibraryPipeline boxFilter;
  LibraryPipeline compose;
  LibraryPipeline visualization;
  LibraryPipeline fbChangesClear;
  LibraryPipeline fbChangesDrawColor;
  LibraryPipeline fbChangesDrawDepth;
  LibraryPipeline fbChangesDecodeCompare;
  LibraryPipeline fbChangesDecode;
  LibraryPipeline fbReinterpret;
  LibraryPipeline fbWriteColor;
  LibraryPipeline fbWriteDepth;
  LibraryPipeline fbWriteDepthMS;
  LibraryPipeline textureFilter;
  LibraryPipeline histogramAverage;
  LibraryPipeline histogramClear;
  LibraryPipeline histogramSet;
  LibraryPipeline idle;
  LibraryPipeline luminanceHistogram;
  LibraryPipeline postProcess;
  LibraryPipeline rspModify;
  LibraryPipeline rspProcess;
  LibraryPipeline rspSmoothNormal;
  LibraryPipeline rspVertexTestZ;
  LibraryPipeline rspVertexTestZMS;
  LibraryPipeline rspWorld;
  LibraryPipeline rtCopyColorToDepth;
  LibraryPipeline rtCopyDepthToColor;
  LibraryPipeline rtCopyColorToDepthMS;
  LibraryPipeline rtCopyDepthToColorMS;
  LibraryPipeline textureDecode;
  LibraryPipeline textureCopy;
  LibraryPipeline textureResolve;
  LibraryPipeline videoInterfaceLinear;
  LibraryPipeline videoInterfaceNearest;
  LibraryPipeline videoInterfacePixelScaling;
};

} // namespace Kiln

#pragma once

#include "kiln/base/DescriptorSetBuilder.h"

#include <cstdint>

// Descriptor sets of the shader library's programs. Built without a device they only describe a layout.
namespace Kiln
{

class ShaderLibrary;

// Bicubic resampling with the library's nearest clamp sampler.
class BicubicDescriptorSet final : public DescriptorSetBuilder
{
public:
  BicubicDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);

  uint32_t gInput = 0;
  uint32_t gOutput = 0;
  uint32_t gSampler = 0;
};

// Box filter downscale.
class BoxFilterDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit BoxFilterDescriptorSet(easel::RenderDevice* device);

  uint32_t gInput = 0;
  uint32_t gOutput = 0;
};

// Change counter.
class FramebufferChangeDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FramebufferChangeDescriptorSet(easel::RenderDevice* device);

  uint32_t gOutputCount = 0;
};

// New and current RDRAM words and the change counter.
class FramebufferChangeCopyDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FramebufferChangeCopyDescriptorSet(easel::RenderDevice* device);

  uint32_t gNewInput = 0;
  uint32_t gCurInput = 0;
  uint32_t gOutputCount = 0;
};

// Decoded changes: colour, depth and changed flags.
class ScratchTextureDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit ScratchTextureDescriptorSet(easel::RenderDevice* device);

  uint32_t gOutputChangeColor = 0;
  uint32_t gOutputChangeDepth = 0;
  uint32_t gOutputChangeBoolean = 0;
};

// Composition of the ray-tracing buffers with the library's linear clamp sampler. Binding 1 is reserved.
class ComposeDescriptorSet final : public DescriptorSetBuilder
{
public:
  ComposeDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);

  uint32_t gSampler = 0;
  uint32_t reserved = 0;
  uint32_t gDiffuse = 0;
  uint32_t gDirectLight = 0;
  uint32_t gIndirectLight = 0;
  uint32_t gReflection = 0;
  uint32_t gRefraction = 0;
  uint32_t gTransparent = 0;
};

// Framebuffer reinterpretation.
class FbReinterpretDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FbReinterpretDescriptorSet(easel::RenderDevice* device);

  uint32_t gInputColor = 0;
  uint32_t gInputTLUT = 0;
  uint32_t gOutput = 0;
};

// Framebuffer words written back for RDRAM.
class FramebufferChangeWriteDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FramebufferChangeWriteDescriptorSet(easel::RenderDevice* device);

  uint32_t gOutput = 0;
};

// The render target read back into RDRAM.
class FramebufferChangeReadDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FramebufferChangeReadDescriptorSet(easel::RenderDevice* device);

  uint32_t gInput = 0;
};

// Texel filter with the library's nearest clamp sampler.
class TextureFilterDescriptorSet final : public DescriptorSetBuilder
{
public:
  TextureFilterDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);

  uint32_t gInput = 0;
  uint32_t gOutput = 0;
  uint32_t gSampler = 0;
};

// Luminance histogram in, adapted average luminance out.
class HistogramAverageDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit HistogramAverageDescriptorSet(easel::RenderDevice* device);

  uint32_t LuminanceHistogram = 0;
  uint32_t LuminanceOutput = 0;
};

class HistogramClearDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit HistogramClearDescriptorSet(easel::RenderDevice* device);

  uint32_t LuminanceHistogram = 0;
};

class HistogramSetDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit HistogramSetDescriptorSet(easel::RenderDevice* device);

  uint32_t LuminanceOutput = 0;
};

// An HDR image counted into the luminance histogram.
class LuminanceHistogramDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit LuminanceHistogramDescriptorSet(easel::RenderDevice* device);

  uint32_t HDRTexture = 0;
  uint32_t LuminanceHistogram = 0;
};

// Screen-coordinate edits.
class RSPModifyDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit RSPModifyDescriptorSet(easel::RenderDevice* device);

  uint32_t srcModifyPos = 0;
  uint32_t screenPos = 0;
};

// Vertex processing inputs and outputs.
class RSPProcessDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit RSPProcessDescriptorSet(easel::RenderDevice* device);

  uint32_t srcPos = 0;
  uint32_t srcVel = 0;
  uint32_t srcTc = 0;
  uint32_t srcTcVel = 0;
  uint32_t srcCol = 0;
  uint32_t srcNorm = 0;
  uint32_t srcViewProjIndices = 0;
  uint32_t srcWorldIndices = 0;
  uint32_t srcFogIndices = 0;
  uint32_t srcLightIndices = 0;
  uint32_t srcLightCounts = 0;
  uint32_t srcLookAtIndices = 0;
  uint32_t rspViewportVector = 0;
  uint32_t rspFogVector = 0;
  uint32_t rspLightVector = 0;
  uint32_t rspLookAtVector = 0;
  uint32_t viewProjTransforms = 0;
  uint32_t worldTransforms = 0;
  uint32_t dstPos = 0;
  uint32_t dstTc = 0;
  uint32_t dstCol = 0;
};

// World-space vertices with motion.
class RSPWorldDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit RSPWorldDescriptorSet(easel::RenderDevice* device);

  uint32_t srcPos = 0;
  uint32_t srcVel = 0;
  uint32_t srcNorm = 0;
  uint32_t srcIndices = 0;
  uint32_t worldMats = 0;
  uint32_t invTWorldMats = 0;
  uint32_t prevWorldMats = 0;
  uint32_t dstPos = 0;
  uint32_t dstNorm = 0;
  uint32_t dstVel = 0;
};

// Texel copy and shader resolve.
class TextureCopyDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit TextureCopyDescriptorSet(easel::RenderDevice* device);

  uint32_t gInput = 0;
};

// TMEM bytes in, decoded texels out.
class TextureDecodeDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit TextureDecodeDescriptorSet(easel::RenderDevice* device);

  uint32_t TMEM = 0;
  uint32_t RGBA32 = 0;
};

// Decoded changes drawn into a render target.
class ScratchTextureDrawDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit ScratchTextureDrawDescriptorSet(easel::RenderDevice* device);

  uint32_t gColor = 0;
  uint32_t gDepth = 0;
  uint32_t gBoolean = 0;
};

// Colour and depth target conversions.
class RenderTargetCopyDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit RenderTargetCopyDescriptorSet(easel::RenderDevice* device);

  uint32_t gInput = 0;
};

// Motion blur and tone mapping with the library's linear clamp sampler.
class PostProcessDescriptorSet final : public DescriptorSetBuilder
{
public:
  PostProcessDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);

  uint32_t RtParams = 0;
  uint32_t gInput = 0;
  uint32_t gFlow = 0;
  uint32_t gLumaAvg = 0;
  uint32_t gSampler = 0;
};

// The VI image and the border sampler its layout fixes.
class VideoInterfaceDescriptorSet final : public DescriptorSetBuilder
{
public:
  VideoInterfaceDescriptorSet(const easel::RenderSampler* sampler, easel::RenderDevice* device);

  uint32_t gInput = 0;
  uint32_t gSampler = 0;
};

} // namespace Kiln

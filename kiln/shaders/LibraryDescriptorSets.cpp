#include "kiln/shaders/LibraryDescriptorSets.h"

#include "kiln/shaders/ShaderLibrary.h"

namespace Kiln
{

using Range = easel::RenderDescriptorRangeType;

namespace
{

// Adds a one-sampler range fixed to sampler.
uint32_t addSampler(DescriptorSetBuilder& set, uint32_t binding, const easel::RenderSampler* sampler)
{
  return set.addImmutableSamplers(binding, &sampler, 1);
}

} // namespace

BicubicDescriptorSet::BicubicDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  gOutput = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  gSampler = addSampler(*this, 3, shaderLibrary.nearestSamplers[SamplerSet::ClampClamp]);
  end();
  create(device);
}

BoxFilterDescriptorSet::BoxFilterDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  gOutput = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  end();
  create(device);
}

FramebufferChangeDescriptorSet::FramebufferChangeDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gOutputCount = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 0, 1);
  end();
  create(device);
}

FramebufferChangeCopyDescriptorSet::FramebufferChangeCopyDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gNewInput = addRange(Range::FORMATTED_BUFFER, 1, 1);
  gCurInput = addRange(Range::FORMATTED_BUFFER, 2, 1);
  gOutputCount = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 3, 1);
  end();
  create(device);
}

ScratchTextureDescriptorSet::ScratchTextureDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gOutputChangeColor = addRange(Range::READ_WRITE_TEXTURE, 0, 1);
  gOutputChangeDepth = addRange(Range::READ_WRITE_TEXTURE, 1, 1);
  gOutputChangeBoolean = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  end();
  create(device);
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
{
  begin();
  gSampler = addSampler(*this, 0, shaderLibrary.linearSamplers[SamplerSet::ClampClamp]);
  reserved = addRange(Range::TEXTURE, 1, 1);
  gDiffuse = addRange(Range::TEXTURE, 2, 1);
  gDirectLight = addRange(Range::TEXTURE, 3, 1);
  gIndirectLight = addRange(Range::TEXTURE, 4, 1);
  gReflection = addRange(Range::TEXTURE, 5, 1);
  gRefraction = addRange(Range::TEXTURE, 6, 1);
  gTransparent = addRange(Range::TEXTURE, 7, 1);
  end();
  create(device);
}

FbReinterpretDescriptorSet::FbReinterpretDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gInputColor = addRange(Range::TEXTURE, 1, 1);
  gInputTLUT = addRange(Range::TEXTURE, 2, 1);
  gOutput = addRange(Range::READ_WRITE_TEXTURE, 3, 1);
  end();
  create(device);
}

FramebufferChangeWriteDescriptorSet::FramebufferChangeWriteDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gOutput = addRange(Range::READ_WRITE_FORMATTED_BUFFER, 1, 1);
  end();
  create(device);
}

FramebufferChangeReadDescriptorSet::FramebufferChangeReadDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 0, 1);
  end();
  create(device);
}

TextureFilterDescriptorSet::TextureFilterDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  gOutput = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  gSampler = addSampler(*this, 3, shaderLibrary.nearestSamplers[SamplerSet::ClampClamp]);
  end();
  create(device);
}

HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(easel::RenderDevice* device)
{
  begin();
  LuminanceHistogram = addRange(Range::BYTE_ADDRESS_BUFFER, 1, 1);
  LuminanceOutput = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  end();
  create(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(easel::RenderDevice* device)
{
  begin();
  LuminanceHistogram = addRange(Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 0, 1);
  end();
  create(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(easel::RenderDevice* device)
{
  begin();
  LuminanceOutput = addRange(Range::READ_WRITE_TEXTURE, 1, 1);
  end();
  create(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(easel::RenderDevice* device)
{
  begin();
  HDRTexture = addRange(Range::TEXTURE, 1, 1);
  LuminanceHistogram = addRange(Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 2, 1);
  end();
  create(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(easel::RenderDevice* device)
{
  begin();
  srcModifyPos = addRange(Range::FORMATTED_BUFFER, 1, 1);
  screenPos = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 2, 1);
  end();
  create(device);
}

RSPProcessDescriptorSet::RSPProcessDescriptorSet(easel::RenderDevice* device)
{
  begin();
  srcPos = addRange(Range::FORMATTED_BUFFER, 1, 1);
  srcVel = addRange(Range::FORMATTED_BUFFER, 2, 1);
  srcTc = addRange(Range::FORMATTED_BUFFER, 3, 1);
  srcTcVel = addRange(Range::FORMATTED_BUFFER, 4, 1);
  srcCol = addRange(Range::FORMATTED_BUFFER, 5, 1);
  srcNorm = addRange(Range::FORMATTED_BUFFER, 6, 1);
  srcViewProjIndices = addRange(Range::FORMATTED_BUFFER, 7, 1);
  srcWorldIndices = addRange(Range::FORMATTED_BUFFER, 8, 1);
  srcFogIndices = addRange(Range::FORMATTED_BUFFER, 9, 1);
  srcLightIndices = addRange(Range::FORMATTED_BUFFER, 10, 1);
  srcLightCounts = addRange(Range::FORMATTED_BUFFER, 11, 1);
  srcLookAtIndices = addRange(Range::FORMATTED_BUFFER, 12, 1);
  rspViewportVector = addRange(Range::STRUCTURED_BUFFER, 13, 1);
  rspFogVector = addRange(Range::STRUCTURED_BUFFER, 14, 1);
  rspLightVector = addRange(Range::STRUCTURED_BUFFER, 15, 1);
  rspLookAtVector = addRange(Range::STRUCTURED_BUFFER, 16, 1);
  viewProjTransforms = addRange(Range::STRUCTURED_BUFFER, 17, 1);
  worldTransforms = addRange(Range::STRUCTURED_BUFFER, 18, 1);
  dstPos = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 19, 1);
  dstTc = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 20, 1);
  dstCol = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 21, 1);
  end();
  create(device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(easel::RenderDevice* device)
{
  begin();
  srcPos = addRange(Range::FORMATTED_BUFFER, 1, 1);
  srcVel = addRange(Range::FORMATTED_BUFFER, 2, 1);
  srcNorm = addRange(Range::FORMATTED_BUFFER, 3, 1);
  srcIndices = addRange(Range::FORMATTED_BUFFER, 4, 1);
  worldMats = addRange(Range::STRUCTURED_BUFFER, 5, 1);
  invTWorldMats = addRange(Range::STRUCTURED_BUFFER, 6, 1);
  prevWorldMats = addRange(Range::STRUCTURED_BUFFER, 7, 1);
  dstPos = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 8, 1);
  dstNorm = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 9, 1);
  dstVel = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 10, 1);
  end();
  create(device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  end();
  create(device);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(easel::RenderDevice* device)
{
  begin();
  TMEM = addRange(Range::TEXTURE, 1, 1);
  RGBA32 = addRange(Range::READ_WRITE_TEXTURE, 2, 1);
  end();
  create(device);
}

ScratchTextureDrawDescriptorSet::ScratchTextureDrawDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gColor = addRange(Range::TEXTURE, 1, 1);
  gDepth = addRange(Range::TEXTURE, 2, 1);
  gBoolean = addRange(Range::TEXTURE, 3, 1);
  end();
  create(device);
}

RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  end();
  create(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
{
  begin();
  RtParams = addRange(Range::CONSTANT_BUFFER, 0, 1);
  gInput = addRange(Range::TEXTURE, 1, 1);
  gFlow = addRange(Range::TEXTURE, 2, 1);
  gLumaAvg = addRange(Range::TEXTURE, 3, 1);
  gSampler = addSampler(*this, 4, shaderLibrary.linearSamplers[SamplerSet::ClampClamp]);
  end();
  create(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const easel::RenderSampler* sampler,
                                                         easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  gSampler = addSampler(*this, 2, sampler);
  end();
  create(device);
}

} // namespace Kiln

#include "kiln/shaders/LibraryDescriptorSets.h"

namespace Kiln
{

using Range = easel::RenderDescriptorRangeType;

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

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const easel::RenderSampler* sampler,
                                                         easel::RenderDevice* device)
{
  begin();
  gInput = addRange(Range::TEXTURE, 1, 1);
  gSampler = addImmutableSamplers(2, &sampler, 1);
  end();
  create(device);
}

} // namespace Kiln

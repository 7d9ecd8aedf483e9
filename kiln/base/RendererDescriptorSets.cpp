/*
 * Each constructor declares its ranges between begin() and end(), then creates the set on the
 * device. The index addRange returns is stored in a member, and callers use that member rather
 * than the binding number.
 */
#include "kiln/base/RendererDescriptorSets.h"

namespace Kiln
{

using Range = easel::RenderDescriptorRangeType;

CommonDescriptorSet::CommonDescriptorSet(const SamplerSet& linear, const SamplerSet& nearest, bool raytracingSupported,
                                         easel::RenderDevice* device)
{
  begin();
  // Bindings start at 1. Samplers take 7 to 24, the byte-address buffers 27 to 35, the structured
  // buffers 36 to 40, the formatted buffers 41 to 44, the read-write textures 45 to 66, and the
  // texture 67.
  frParams = addRange(Range::CONSTANT_BUFFER, 1, 1);
  instanceRDPParams = addRange(Range::STRUCTURED_BUFFER, 2, 1);
  rdpTiles = addRange(Range::STRUCTURED_BUFFER, 3, 1);
  gpuTiles = addRange(Range::STRUCTURED_BUFFER, 4, 1);
  instanceRenderIndices = addRange(Range::STRUCTURED_BUFFER, 5, 1);
  dynamicRenderParams = addRange(Range::STRUCTURED_BUFFER, 6, 1);
  // Each sampler is baked into the set as an immutable sampler, one binding per SamplerSet member
  // index.
  for (uint32_t i = 0; i < SamplerCount; i++)
  {
    const easel::RenderSampler* sampler = linear[SamplerSet::Member(i)];
    linearSamplers[i] = addImmutableSamplers(7 + i, &sampler, 1);
  }
  for (uint32_t i = 0; i < SamplerCount; i++)
  {
    const easel::RenderSampler* sampler = nearest[SamplerSet::Member(i)];
    nearestSamplers[i] = addImmutableSamplers(16 + i, &sampler, 1);
  }
  rtParams = addRange(Range::CONSTANT_BUFFER, 25, 1);
  // Without ray tracing, binding 26 is not declared, so the indices stored after this point are
  // one lower.
  if (raytracingSupported)
  {
    accelerationStructure = addRange(Range::ACCELERATION_STRUCTURE, 26, 1);
  }
  for (uint32_t i = 0; i < ByteAddressBufferCount; i++)
  {
    byteAddressBuffers[i] = addRange(Range::BYTE_ADDRESS_BUFFER, 27 + i, 1);
  }
  for (uint32_t i = 0; i < StructuredBufferCount; i++)
  {
    structuredBuffers[i] = addRange(Range::STRUCTURED_BUFFER, 36 + i, 1);
  }
  for (uint32_t i = 0; i < FormattedBufferCount; i++)
  {
    formattedBuffers[i] = addRange(Range::READ_WRITE_FORMATTED_BUFFER, 41 + i, 1);
  }
  for (uint32_t i = 0; i < ReadWriteTextureCount; i++)
  {
    readWriteTextures[i] = addRange(Range::READ_WRITE_TEXTURE, 45 + i, 1);
  }
  texture = addRange(Range::TEXTURE, 67, 1);
  end();
  create(device);
}

TextureArrayDescriptorSet::TextureArrayDescriptorSet(easel::RenderDevice* device, uint32_t textureCapacity)
    : capacity(textureCapacity)
{
  begin();
  // One range of MaxTextures entries is declared, while end() receives the capacity given at
  // construction.
  gTextures = addRange(Range::TEXTURE, 0, MaxTextures);
  // Both names refer to the same range.
  gTMEM = gTextures;
  end(true, capacity);
  create(device);
}

FramebufferPairDescriptorSet::FramebufferPairDescriptorSet(easel::RenderDevice* device)
{
  begin();
  fbParams = addRange(Range::CONSTANT_BUFFER, 0, 1);
  colorImage = addRange(Range::TEXTURE, 1, 1);
  gBackgroundDepth = addRange(Range::TEXTURE, 2, 1);
  end();
  create(device);
}

TargetColorDescriptorSet::TargetColorDescriptorSet(easel::RenderDevice* device)
{
  begin();
  gTargetColor = addRange(Range::INPUT_ATTACHMENT, 0, 1);
  end();
  create(device);
}

VertexTestZDescriptorSet::VertexTestZDescriptorSet(easel::RenderDevice* device)
{
  begin();
  // Binding 0 is not declared here. The sources are read-only and the face-index output is
  // read-write.
  screenPos = addRange(Range::STRUCTURED_BUFFER, 1, 1);
  srcFaceIndices = addRange(Range::STRUCTURED_BUFFER, 2, 1);
  dstFaceIndices = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 3, 1);
  end();
  create(device);
}

SmoothNormalDescriptorSet::SmoothNormalDescriptorSet(easel::RenderDevice* device)
{
  begin();
  // As in the Z-test set, the bindings start at 1 and only the destination normals are writable.
  srcWorldPos = addRange(Range::STRUCTURED_BUFFER, 1, 1);
  srcCol = addRange(Range::STRUCTURED_BUFFER, 2, 1);
  srcFaceIndices = addRange(Range::STRUCTURED_BUFFER, 3, 1);
  dstWorldNorm = addRange(Range::READ_WRITE_STRUCTURED_BUFFER, 4, 1);
  end();
  create(device);
}

} // namespace Kiln

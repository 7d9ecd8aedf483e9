#pragma once

#include "kiln/base/DescriptorSetBuilder.h"

#include <cstdint>

// The descriptor sets the framebuffer renderer binds (raster shaders, vertex Z test, smooth normals).
namespace Kiln
{

// Set 0 of the raster shaders. The acceleration-structure range exists only with ray tracing, so the indices
// after it shift by one: always use the members, never binding numbers.
class CommonDescriptorSet final : public DescriptorSetBuilder
{
public:
  static constexpr uint32_t SamplerCount = 9;
  static constexpr uint32_t ByteAddressBufferCount = 9;
  static constexpr uint32_t StructuredBufferCount = 5;
  static constexpr uint32_t FormattedBufferCount = 4;
  static constexpr uint32_t ReadWriteTextureCount = 22;

  CommonDescriptorSet(const SamplerSet& linearSamplers, const SamplerSet& nearestSamplers, bool raytracingSupported,
                      easel::RenderDevice* device);

  uint32_t frParams = 0;
  uint32_t instanceRDPParams = 0;
  uint32_t rdpTiles = 0;
  uint32_t gpuTiles = 0;
  uint32_t instanceRenderIndices = 0;
  uint32_t dynamicRenderParams = 0;
  uint32_t linearSamplers[SamplerCount] = {};
  uint32_t nearestSamplers[SamplerCount] = {};
  uint32_t rtParams = 0;
  uint32_t accelerationStructure = 0;
  uint32_t byteAddressBuffers[ByteAddressBufferCount] = {};
  uint32_t structuredBuffers[StructuredBufferCount] = {};
  uint32_t formattedBuffers[FormattedBufferCount] = {};
  uint32_t readWriteTextures[ReadWriteTextureCount] = {};
  uint32_t texture = 0;
};

// Sets 1 and 2 of the raster shaders: one boundless texture range read as floats and as unsigned integers.
class TextureArrayDescriptorSet final : public DescriptorSetBuilder
{
public:
  static constexpr uint32_t MaxTextures = 8192;

  TextureArrayDescriptorSet(easel::RenderDevice* device, uint32_t capacity);

  uint32_t capacity = 0;
  uint32_t gTextures = 0;
  uint32_t gTMEM = 0;
};

// Set 3 of the raster shaders and set 1 of the vertex Z test.
class FramebufferPairDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit FramebufferPairDescriptorSet(easel::RenderDevice* device);

  uint32_t fbParams = 0;
  uint32_t colorImage = 0;
  uint32_t gBackgroundDepth = 0;
};

// Set 4 of the raster shaders where targets can be read: the colour target as the pixel stage's input attachment.
class TargetColorDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit TargetColorDescriptorSet(easel::RenderDevice* device);

  uint32_t gTargetColor = 0;
};

class VertexTestZDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit VertexTestZDescriptorSet(easel::RenderDevice* device);

  uint32_t screenPos = 0;
  uint32_t srcFaceIndices = 0;
  uint32_t dstFaceIndices = 0;
};

class SmoothNormalDescriptorSet final : public DescriptorSetBuilder
{
public:
  explicit SmoothNormalDescriptorSet(easel::RenderDevice* device);

  uint32_t srcWorldPos = 0;
  uint32_t srcCol = 0;
  uint32_t srcFaceIndices = 0;
  uint32_t dstWorldNorm = 0;
};

} // namespace Kiln

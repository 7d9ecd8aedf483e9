#pragma once

#include "easel/RenderCommandList.h"
#include "easel/RenderFormat.h"
#include "easel/RenderResources.h"

#include <cstdint>

// Encodings of the interface's resource records in Direct3D 12's numbers, without the API's headers.
namespace easel
{

// The 4-component mapping of a view: 3 bits per component, red lowest, plus the always-set bit 12.
constexpr uint32_t IdentityComponentMapping = 5768;
uint32_t EncodeComponentMapping(const RenderComponentMapping& mapping);

// A complete D3D12_SAMPLER_DESC in numbers.
struct SamplerEncoding
{
  uint32_t filter = 0;
  uint32_t addressU = 1;
  uint32_t addressV = 1;
  uint32_t addressW = 1;
  float mipLODBias = 0.0f;
  uint32_t maxAnisotropy = 1;
  uint32_t comparisonFunc = 1;
  float borderColor[4] = {};
  float minLOD = 0.0f;
  float maxLOD = 0.0f;
};
SamplerEncoding EncodeSampler(const RenderSamplerDesc& desc);

uint32_t AddressModeValue(RenderTextureAddressMode mode);
uint32_t ComparisonFuncValue(RenderComparisonFunction function);
// D3D12_STATIC_BORDER_COLOR and D3D12_SHADER_VISIBILITY of a static sampler.
uint32_t StaticBorderColorValue(RenderBorderColor color);
uint32_t StaticSamplerVisibility(RenderShaderVisibility visibility);

// D3D12_HEAP_TYPE of a heap type (GPU upload is 5); unknown values give the default heap.
uint32_t HeapTypeValue(RenderHeapType type);
// D3D12_RESOURCE_DIMENSION and D3D12_RESOURCE_FLAGS of a texture.
uint32_t TextureResourceDimension(RenderTextureDimension dimension);
uint32_t TextureResourceFlags(uint32_t textureFlags);
uint16_t TextureDepthOrArraySize(const RenderTextureDesc& desc);

// DXGI format of a shader view: depth formats read through their colour twins.
uint32_t ShaderViewDXGIFormat(RenderFormat format);
// DXGI format of a depth-stencil view or a pipeline's depth target.
uint32_t DepthStencilViewDXGIFormat(RenderFormat format);

// D3D12_SRV_DIMENSION of a texture view covering layerCount layers of a texture with sampleCount samples.
uint32_t ShaderResourceViewDimension(RenderTextureViewDimension dimension, uint32_t layerCount, uint32_t sampleCount);
// D3D12_UAV_DIMENSION; 0 (unknown) for dimensions without a read-write view.
uint32_t UnorderedAccessViewDimension(RenderTextureViewDimension dimension, uint32_t layerCount);

// D3D12_RTV_DIMENSION and D3D12_DSV_DIMENSION of a framebuffer target; arrayed = the texture has 2 or more layers,
// multisampled = 2 or more samples. Depth-stencil views of 3D textures do not exist (unknown, 0).
uint32_t RenderTargetViewDimension(RenderTextureViewDimension dimension, bool arrayed, bool multisampled);
uint32_t DepthStencilViewDimension(RenderTextureViewDimension dimension, bool arrayed, bool multisampled);

// A buffer's layout of texture data in a copy.
struct PlacedFootprint
{
  uint32_t format = 0; // DXGI
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t rowPitch = 0;
};
PlacedFootprint TextureCopyFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                     uint32_t rowWidth);

constexpr uint32_t SubresourceIndex(uint32_t mipLevel, uint32_t arrayIndex, uint32_t mipLevels)
{
  return mipLevel + arrayIndex * mipLevels;
}

// GPU timestamp ticks to nanoseconds at frequency ticks per second.
uint64_t TimestampNanoseconds(uint64_t ticks, uint64_t frequency);

// The 32-bit values of a push-constant write: how many, and from which value of the range.
struct PushConstantWords
{
  uint32_t count = 0;
  uint32_t firstValue = 0;
};
PushConstantWords PushConstantWrite(uint32_t offset, uint32_t size, uint32_t rangeSize);

// D3D12_RESOLVE_MODE of a resolve mode; values past AVERAGE average.
uint32_t ResolveModeValue(RenderResolveMode mode);

} // namespace easel

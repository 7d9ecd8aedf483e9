/*
 * Declares the Direct3D 12 objects behind the neutral resource types, each keeping a raw pointer
 * to its device and, mostly, the desc it was made from. Buffers and textures own their
 * ID3D12Resource together with the allocator's D3D12Allocation and remember the pool they came
 * from. Views, samplers and acceleration structures hold only values or raw pointers to other
 * objects, so those objects must outlive them. A D3D12Pool wraps one allocator pool and makes the
 * buffers and textures placed in it.
 */
#pragma once

#include "easel/RenderResources.h"
#include "easel/d3d12/D3D12Common.h"
#include "easel/d3d12/D3D12MemoryAllocator.h"

#include <memory>
#include <vector>

namespace easel
{

class D3D12Pool;

class D3D12Buffer final : public RenderBuffer
{
public:
  ID3D12Resource* resource = nullptr;
  // Starts as the state the resource was created in.
  D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
  D3D12Device* device = nullptr;
  std::unique_ptr<D3D12Allocation> allocation;
  D3D12Pool* pool = nullptr;
  RenderBufferDesc desc;

  D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);
  ~D3D12Buffer() override;

  void* map(uint32_t subresource, const RenderRange* readRange) override;
  void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
  void setName(const char* name) override;
  uint64_t getDeviceAddress() const override;
};

class D3D12BufferFormattedView final : public RenderBufferFormattedView
{
public:
  RenderFormat format = RenderFormat::UNKNOWN;
  D3D12Buffer* buffer = nullptr;

  D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format) : format(format), buffer(buffer) {}
};

class D3D12Texture final : public RenderTexture
{
public:
  ID3D12Resource* resource = nullptr;
  D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
  // Starts UNKNOWN, and the constructors leave it so.
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
  D3D12Device* device = nullptr;
  std::unique_ptr<D3D12Allocation> allocation;
  D3D12Pool* pool = nullptr;
  // optimizedClearValue is always null in this copy, because both constructors clear it.
  RenderTextureDesc desc;

  // A texture without memory of its own (swap-chain images get their resource from the swap chain).
  D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc);
  // Allocates a resource through the device's allocator, in pool when that is not null.
  D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc);
  ~D3D12Texture() override;

  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  void setName(const char* name) override;
};

class D3D12TextureView final : public RenderTextureView
{
public:
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  D3D12Texture* texture = nullptr;
  RenderTextureViewDesc desc;
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  // The view's resolved mip and array range, kept as counts and starting indices.
  uint32_t mipLevels = 0;
  uint32_t mipSlice = 0;
  uint32_t arraySize = 0;
  uint32_t arrayIndex = 0;
  // Packed form of desc.componentMapping.
  UINT shader4ComponentMapping = 0;

  D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);
};

class D3D12Sampler final : public RenderSampler
{
public:
  D3D12_SAMPLER_DESC samplerDesc = {};
  D3D12Device* device = nullptr;
  // Kept apart from samplerDesc, which holds only the encoded border values.
  RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
  RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;

  D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc);
};

class D3D12Pool final : public RenderPool
{
public:
  std::unique_ptr<D3D12MemoryPool> d3d;
  D3D12Device* device = nullptr;
  RenderPoolDesc desc;

  D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool gpuUploadHeapFallback);
  ~D3D12Pool() override;

  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

class D3D12QueryPool final : public RenderQueryPool
{
public:
  D3D12Device* device = nullptr;
  ID3D12QueryHeap* d3d = nullptr;
  // One value per query: zero until queryResults runs, nanoseconds after.
  std::vector<uint64_t> results;
  std::unique_ptr<RenderBuffer> readbackBuffer;

  D3D12QueryPool(D3D12Device* device, uint32_t queryCount);
  ~D3D12QueryPool() override;

  void queryResults() override;
  const uint64_t* getResults() const override;
  uint32_t getCount() const override;
};

class D3D12AccelerationStructure final : public RenderAccelerationStructure
{
public:
  D3D12Device* device = nullptr;
  // Not owned; when null, address() returns the offset alone.
  const D3D12Buffer* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

  D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDesc& desc);
  // The buffer's GPU address plus the offset.
  D3D12_GPU_VIRTUAL_ADDRESS address() const;
};

} // namespace easel

#pragma once

#include "easel/DescriptorHeapAllocator.h"
#include "easel/RenderDescriptorSet.h"
#include "easel/RootParameterLayout.h"
#include "easel/d3d12/D3D12Common.h"

#include <cstdint>
#include <string>
#include <vector>

namespace easel
{

// One descriptor heap of the device and the free ranges in it.
class D3D12DescriptorHeapAllocator
{
public:
  ID3D12DescriptorHeap* heap = nullptr;
  D3D12Device* device = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
  D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
  UINT handleIncrement = 0;
  DescriptorHeapAllocator ranges;

  D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t descriptorCount, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
  ~D3D12DescriptorHeapAllocator();

  // First descriptor of a free run of count descriptors, or -1.
  int32_t allocate(uint32_t count);
  void free(uint32_t first, uint32_t count);
  D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;
};

// Printed when a heap has no room for a set or a framebuffer's view (no line end).
void PrintDescriptorHeapFull();

class D3D12DescriptorSet final : public RenderDescriptorSet
{
public:
  D3D12Device* device = nullptr;
  // First descriptor of the set's range in each heap; the counts live in slots (0 when the set has no range there).
  uint32_t viewFirst = 0;
  uint32_t samplerFirst = 0;
  DescriptorSetSlots slots;

  D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);
  ~D3D12DescriptorSet() override;

  void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                 const RenderBufferStructuredView* bufferStructuredView,
                 const RenderBufferFormattedView* bufferFormattedView) override;
  void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                  const RenderTextureView* textureView) override;
  void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
  void setAccelerationStructure(uint32_t descriptorIndex,
                                const RenderAccelerationStructure* accelerationStructure) override;
  void setEmpty(uint32_t descriptorIndex) override;

  uint32_t viewCount() const { return slots.viewCount(); }
  uint32_t samplerCount() const { return slots.samplerCount(); }

private:
  // CPU handle of flat index i in the heap it belongs to; false when the set has no such descriptor there.
  bool viewHandle(uint32_t index, RenderDescriptorRangeType& type, D3D12_CPU_DESCRIPTOR_HANDLE& handle) const;
};

// The layout's root signature, serialized (version 1.0); null with the reason on standard error.
ID3DBlob* SerializeRootSignature(const RootParameterLayout& layout);

class D3D12PipelineLayout final : public RenderPipelineLayout
{
public:
  ID3D12RootSignature* rootSignature = nullptr;
  D3D12Device* device = nullptr;
  std::vector<RenderPushConstantRange> pushConstantRanges;
  std::vector<uint32_t> setViewRootIndices;
  std::vector<uint32_t> setSamplerRootIndices;
  std::vector<RootDescriptorBinding> rootDescriptors;
  uint32_t setCount = 0;
  uint32_t rootCount = 0;

  D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
  ~D3D12PipelineLayout() override;
};

class D3D12Shader final : public RenderShader
{
public:
  std::vector<uint8_t> bytes;
  std::string entryPointName;
  D3D12Device* device = nullptr;
  RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

  D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
              RenderShaderFormat format);
  void setName(const char* name) override;

  // The bytecode a pipeline hands to the API; empty when this is no DXIL (reported once per pipeline).
  D3D12_SHADER_BYTECODE bytecode() const;
  bool isDXIL() const { return format == RenderShaderFormat::DXIL && !bytes.empty(); }
};

} // namespace easel

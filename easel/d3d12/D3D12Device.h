/*
 * Declares the Direct3D 12 device behind RenderDevice: the chosen adapter and device, the memory
 * allocator, four descriptor heaps, an optional upload pool, and the capability and description
 * records its getters return. Objects it creates keep a pointer to it and take descriptors from
 * its heaps, so those heaps must go before d3d, which release() arranges.
 */
#pragma once

#include "easel/RenderDevice.h"
#include "easel/d3d12/D3D12Common.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12MemoryAllocator.h"

#include <memory>
#include <string>

namespace easel
{

class D3D12Device final : public RenderDevice
{
public:
  // Created as ID3D12Device8; driven through the interfaces the platform headers declare.
  ID3D12Device1* d3d = nullptr;
  // Supplies the DXGI factory the constructor enumerates adapters from.
  D3D12Interface* renderInterface = nullptr;
  // The adapter d3d was created on; both are released together in release().
  IDXGIAdapter1* adapter = nullptr;
  std::unique_ptr<D3D12MemoryAllocator> allocator;
  // Highest shader model reported for the chosen adapter; stays 0 when no device was created.
  D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL(0);
  // Placeholder global and local layouts, created only when ray tracing is supported and null
  // otherwise.
  std::unique_ptr<RenderPipelineLayout> rtDummyGlobalPipelineLayout;
  std::unique_ptr<RenderPipelineLayout> rtDummyLocalPipelineLayout;
  // View and sampler heaps back descriptor sets; the color and depth heaps hold framebuffer target
  // views.
  std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
  // Present only on UMA devices, where it serves GPU_UPLOAD buffers.
  std::unique_ptr<RenderPool> customUploadPool;
  RenderDeviceCapabilities capabilities;
  RenderDeviceDescription description;
  // Ticks per second of direct-queue timestamps; stays 1 if the query failed.
  uint64_t timestampFrequency = 1;
  // Unified memory architecture flag of the chosen adapter.
  bool uma = false;

  D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
  ~D3D12Device() override;

  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override;
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                           const RenderPipeline* previousPipeline) override;
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
  std::unique_ptr<RenderAccelerationStructure>
  createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
  std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
  std::unique_ptr<RenderCommandFence> createCommandFence() override;
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
  void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                 uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
  void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                              uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
  void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
  const RenderDeviceCapabilities& getCapabilities() const override;
  const RenderDeviceDescription& getDescription() const override;
  uint32_t getSampleCountsSupported(RenderFormat format) const override;

  // False when no adapter met the requirements; the heaps and allocator are then null.
  bool isValid() const { return d3d != nullptr; }

private:
  void release();
};

// Said once when ray-tracing work reaches a device that reported no ray tracing.
void ReportRaytracingUnavailable();

} // namespace easel

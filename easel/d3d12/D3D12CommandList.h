/*
 * Declares the Direct3D 12 command list used by the renderer, holding the D3D12 list, its
 * allocator and the state cached during one recording. The cache fields, set between begin and end
 * and cleared by end, let draws, clears and copies skip repeated D3D12 calls and apply sample
 * positions again only when needed.
 */
#pragma once

#include "easel/RenderCommandList.h"
#include "easel/d3d12/D3D12Common.h"

namespace easel
{

class D3D12Framebuffer;
class D3D12GraphicsPipeline;
class D3D12PipelineLayout;
struct D3D12RaytracingCommandList;

class D3D12CommandList final : public RenderCommandList
{
public:
  // Base list; null when creation failed.
  ID3D12GraphicsCommandList* d3d = nullptr;
  // Optional interface used for sample positions and region resolves; null when the device does
  // not provide it.
  ID3D12GraphicsCommandList1* d3d1 = nullptr;
  // Raytracing-capable interface; null when unavailable, and each raytracing command here checks
  // it.
  D3D12RaytracingCommandList* d3d4 = nullptr;
  // Owned allocator, reset at each begin.
  ID3D12CommandAllocator* commandAllocator = nullptr;
  // Queue whose type picks the list type and whose device supplies the descriptor heaps.
  D3D12CommandQueue* queue = nullptr;
  // Framebuffer bound by setFramebuffer, the target of clears and the source of draw sample
  // positions; cleared by end.
  const D3D12Framebuffer* targetFramebuffer = nullptr;
  // Whether the bound framebuffer's depth sample positions were applied; any reset of positions
  // clears it.
  bool targetFramebufferSamplePositionsSet = false;
  // True between begin and end.
  bool open = false;
  // Layout used by compute and raytracing push constants and descriptor sets.
  const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
  // Layout used by graphics push constants, descriptor sets and root descriptors.
  const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
  // Last graphics pipeline set; supplies topology, stencil reference and default vertex input
  // slots.
  const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
  // Whether the descriptor heaps are bound in this recording.
  bool descriptorHeapsSet = false;
  // Last topology sent to D3D12; UNDEFINED makes the first draw set it.
  D3D_PRIMITIVE_TOPOLOGY activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  // Last stencil reference sent; starts at 0, so a pipeline reference of 0 is never sent
  // explicitly.
  uint32_t activeStencilRef = 0;
  // Whether custom sample positions are currently set on the list.
  bool activeSamplePositions = false;

  explicit D3D12CommandList(D3D12CommandQueue* queue);
  ~D3D12CommandList() override;

  void begin() override;
  void end() override;
  void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
  void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
  void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                 const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
  void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                     uint32_t startInstanceLocation) override;
  void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                            int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
  void setPipeline(const RenderPipeline* pipeline) override;
  void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
  void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setIndexBuffer(const RenderIndexBufferView* view) override;
  void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                        const RenderInputSlot* inputSlots, uint32_t inputSlotsCount) override;
  void setViewports(const RenderViewport* viewports, uint32_t count) override;
  void setScissors(const RenderRect* scissorRects, uint32_t count) override;
  void setFramebuffer(const RenderFramebuffer* framebuffer) override;
  void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
  void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                  uint32_t clearRectsCount) override;
  void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                  const RenderRect* clearRects, uint32_t clearRectsCount) override;
  void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
  void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                         uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
  void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
  void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
  void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
  void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                            RenderResolveMode resolveMode) override;
  void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                          RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo& buildInfo) override;
  void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                       RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) override;
  void discardTexture(const RenderTexture* texture) override;
  void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
  void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

  // Binds the device's view and sampler heaps once per recording (also used by the inspector).
  void setDescriptorHeaps();

private:
  bool isCopyList() const;
  void applyPipelineState();
  void applyTextureSamplePositions(const D3D12Texture* texture);
  void resetSamplePositions();
  void applyFramebufferSamplePositions();
  // Shared body of the compute and graphics descriptor-set setters.
  void setRootDescriptorTables(const D3D12PipelineLayout* layout, RenderDescriptorSet* descriptorSet, uint32_t setIndex,
                               bool compute);
  void setPushConstants(const D3D12PipelineLayout* layout, uint32_t rangeIndex, const void* data, uint32_t offset,
                        uint32_t size, bool compute);
};

} // namespace easel

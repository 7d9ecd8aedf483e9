/*
 * Declares the Vulkan command list. It records into one VkCommandBuffer taken from its own pool,
 * and it remembers the queue it was created for, the framebuffer and render pass currently open,
 * and the pipeline layout bound at each of the compute, graphics and raytracing bind points.
 * Because a layout is tracked per bind point, the private push-constant and descriptor-set helpers
 * take the layout and the bind point as arguments, so each per-kind setter can share them.
 */
#pragma once

#include "easel/RenderCommandList.h"
#include "easel/vulkan/VulkanCommon.h"

#include <memory>
#include <vector>

namespace easel
{

// Only pointers and unique_ptrs of these types appear here, so forward declarations are enough.
class VulkanBuffer;
class VulkanCommandQueue;
class VulkanDevice;
class VulkanFramebuffer;
class VulkanPipelineLayout;

class VulkanCommandList final : public RenderCommandList
{
public:
  // This handle is what VulkanCommandQueue::executeCommandLists collects into its submission.
  VkCommandBuffer vk = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  // This is the queue passed in by VulkanCommandQueue::createCommandList, which hands over itself.
  VulkanCommandQueue* queue = nullptr;
  // Non-owning pointer to the framebuffer being drawn into.
  const VulkanFramebuffer* targetFramebuffer = nullptr;
  // Kept per bind point to match Vulkan, where compute, graphics and raytracing bindings are
  // independent state.
  const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
  const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
  const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
  // Starts as VK_NULL_HANDLE, before any render pass has been begun.
  VkRenderPass activeRenderPass = VK_NULL_HANDLE;

  // Explicit, so a bare queue pointer never converts implicitly into a command list.
  explicit VulkanCommandList(VulkanCommandQueue* queue);
  // Defined out of line, where VulkanBuffer is a complete type, so the unique_ptr<VulkanBuffer>
  // members can be destroyed; an inline destructor here would not compile against the forward
  // declaration alone.
  ~VulkanCommandList() override;

  void begin() override;
  void end() override;
  // stages is a plain bit mask rather than an enum, so several stages can be combined in one
  // barrier call.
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

private:
  void checkActiveRenderPass();
  void endActiveRenderPass();
  // Takes the layout explicitly, so the compute, graphics and raytracing push-constant setters can
  // each pass the layout of their own bind point.
  void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, uint32_t rangeIndex,
                     const void* data, uint32_t offset, uint32_t size);
  // Takes the bind point and layout together, since vkCmdBindDescriptorSets needs both of them.
  void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                         RenderDescriptorSet* descriptorSet, uint32_t setIndex);
  void fillClearRects(const RenderRect* clearRects, uint32_t clearRectsCount);
  // Binds a 16-bit copy of an 8-bit index buffer on devices that cannot read 8-bit indices.
  void bindWidenedIndexBuffer(const RenderIndexBufferView& view);

  VulkanDevice* m_device = nullptr;
  // Widened copies of 8-bit index buffers, grown on demand and reused by later recordings.
  std::unique_ptr<VulkanBuffer> m_widenedIndices;
  // Tracks how far m_widenedIndices has been used; it is zero before the first widened bind.
  uint64_t m_widenedIndicesUsed = 0;
  std::vector<std::unique_ptr<VulkanBuffer>> m_retiredWidenedIndices; // outgrown during a recording
};

} // namespace easel

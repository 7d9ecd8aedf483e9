// The null back end: every call of the render interface is accepted and nothing is drawn. Resources keep
// their descriptions (and buffers a CPU copy of their bytes), command lists count what they record, fences
// and semaphores are signalled at once. For the renderer's CPU-side tests without a GPU, and for the
// host's renderer stand-ins.
#pragma once

#include "easel/RenderInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace easel
{

// CreateNullInterface (easel/RenderInterface.h) offers one device, "Null Device" of type CPU. The classes
// below are public so that tests can look at what was made and recorded.
//
// Views refer to the resource they were made on and must be released first: a buffer or texture destroyed while
// a view of it is alive reports it on standard error and aborts, which the back ends with real objects would turn
// into a read of freed memory.

class NullBuffer final : public RenderBuffer
{
public:
  explicit NullBuffer(const RenderBufferDesc& desc);
  ~NullBuffer() override;
  void* map(uint32_t subresource, const RenderRange* readRange) override;
  void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
  void setName(const char* name) override;
  uint64_t getDeviceAddress() const override;

  const RenderBufferDesc& getDesc() const { return m_desc; }
  const std::string& getName() const { return m_name; }
  // The buffer's bytes, desc.size of them, zero at first.
  std::vector<uint8_t>& bytes() { return m_bytes; }
  bool isMapped() const { return m_mapped != 0; }
  // Formatted views of this buffer that are alive.
  uint32_t liveViews() const { return m_views; }

private:
  friend class NullBufferFormattedView;
  RenderBufferDesc m_desc;
  std::string m_name;
  std::vector<uint8_t> m_bytes;
  uint32_t m_mapped = 0;
  mutable std::atomic<uint32_t> m_views = 0;
};

class NullTexture final : public RenderTexture
{
public:
  explicit NullTexture(const RenderTextureDesc& desc);
  ~NullTexture() override;
  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  void setName(const char* name) override;

  const RenderTextureDesc& getDesc() const { return m_desc; }
  const std::string& getName() const { return m_name; }
  // Views of this texture that are alive.
  uint32_t liveViews() const { return m_views; }

private:
  friend class NullTextureView;
  RenderTextureDesc m_desc;
  std::string m_name;
  mutable std::atomic<uint32_t> m_views = 0;
};

class NullTextureView final : public RenderTextureView
{
public:
  NullTextureView(const NullTexture* texture, const RenderTextureViewDesc& desc) : m_texture(texture), m_desc(desc)
  {
    ++m_texture->m_views;
  }
  ~NullTextureView() override { --m_texture->m_views; }
  const NullTexture* getTexture() const { return m_texture; }
  const RenderTextureViewDesc& getDesc() const { return m_desc; }

private:
  const NullTexture* m_texture;
  RenderTextureViewDesc m_desc;
};

// What a null command list recorded since its last begin: the number of calls of each kind.
struct NullCommandCounts
{
  uint32_t begins = 0;
  uint32_t ends = 0;
  uint32_t barriers = 0;
  uint32_t dispatches = 0;
  uint32_t traces = 0;
  uint32_t draws = 0;
  uint32_t states = 0; // pipelines, layouts, constants, sets, buffers, viewports, scissors, framebuffers, bias
  uint32_t clears = 0;
  uint32_t copies = 0; // copies and resolves
  uint32_t builds = 0;
  uint32_t queries = 0;
  uint32_t discards = 0;
};

class NullCommandList final : public RenderCommandList
{
public:
  explicit NullCommandList(RenderCommandListType type) : m_type(type) {}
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

  RenderCommandListType getType() const { return m_type; }
  const NullCommandCounts& getCounts() const { return m_counts; }
  bool isRecording() const { return m_recording; }

private:
  RenderCommandListType m_type;
  NullCommandCounts m_counts;
  bool m_recording = false;
};

} // namespace easel

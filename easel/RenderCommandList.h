/*
 * Declares the argument types and the abstract interface through which a back end records GPU
 * work: barriers, draws, dispatches, ray tracing, state binding, copies, resolves,
 * acceleration-structure builds and queries. Callers fill the plain structs and pass them by
 * pointer or reference, often as a pointer plus a count, and each back end implements the pure
 * virtual methods.
 */
#pragma once

#include "easel/RenderFormat.h"
#include "easel/RenderTypes.h"

#include <cstdint>

namespace easel
{

class RenderAccelerationStructure;
class RenderBuffer;
class RenderDescriptorSet;
class RenderFramebuffer;
class RenderPipeline;
class RenderPipelineLayout;
class RenderQueryPool;
class RenderTexture;
struct RenderBottomLevelASBuildInfo;
struct RenderInputSlot;
struct RenderTopLevelASBuildInfo;

namespace RenderBufferAccess
{
// A plain enum inside a namespace, so its values combine with | into the uint32_t access field of
// RenderBufferBarrier.
enum Bits : uint32_t
{
  NONE = 0x0,
  READ = 0x1,
  WRITE = 0x2,
};
}

// Tells which member of the union in RenderTextureCopyLocation is filled: SUBRESOURCE pairs with
// subresource, PLACED_FOOTPRINT with placedFootprint.
enum class RenderTextureCopyType : uint32_t
{
  UNKNOWN = 0,
  SUBRESOURCE = 1,
  PLACED_FOOTPRINT = 2,
};

enum class RenderResolveMode : uint32_t
{
  MIN = 0,
  MAX = 1,
  AVERAGE = 2,
};

struct RenderBufferBarrier
{
  RenderBuffer* buffer = nullptr;
  uint32_t access = RenderBufferAccess::NONE;
};

struct RenderTextureBarrier
{
  RenderTexture* texture = nullptr;
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderVertexBufferView
{
  RenderBufferReference buffer;
  uint32_t size = 0;
};

struct RenderIndexBufferView
{
  RenderBufferReference buffer;
  uint32_t size = 0;
  RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderTextureCopyLocation
{
  const RenderTexture* texture = nullptr;
  const RenderBuffer* buffer = nullptr;
  RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
  // Anonymous union: only the member named by type holds meaningful values.
  union
  {
    struct
    {
      uint32_t mipLevel;
      uint32_t arrayIndex;
    } subresource;

    struct
    {
      RenderFormat format;
      uint32_t width;
      uint32_t height;
      uint32_t depth;
      uint32_t rowWidth;
      uint64_t offset;
    } placedFootprint;
  };

  // Makes placedFootprint the active member with every field zeroed; a caller using the
  // subresource form assigns subresource's fields itself.
  RenderTextureCopyLocation() : placedFootprint() {}
};

struct RenderShaderBindingGroupInfo
{
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t stride = 0;
  uint32_t startIndex = 0;
};

// One group for each of the four kinds a ray-tracing dispatch reads, passed to traceRays together
// with the table's buffer reference.
struct RenderShaderBindingGroupsInfo
{
  RenderShaderBindingGroupInfo rayGen;
  RenderShaderBindingGroupInfo miss;
  RenderShaderBindingGroupInfo hitGroup;
  RenderShaderBindingGroupInfo callable;
};

// Records GPU work. Resources remember their last use, and barriers are built from it in recording order.
class RenderCommandList
{
public:
  // Virtual, so a list owned through a base pointer, such as the unique_ptr from
  // RenderCommandQueue::createCommandList, is destroyed by its implementation.
  virtual ~RenderCommandList() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  // Buffer and texture barriers come as separate pointer and count pairs and are issued in one
  // call that shares a single stages value.
  virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
  virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
  virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                         const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
  virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                             uint32_t startInstanceLocation) = 0;
  // baseVertexLocation is signed because it is added to each index read and may move it downwards.
  virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                                    int32_t baseVertexLocation, uint32_t startInstanceLocation) = 0;
  // The methods below bind layouts, push constants and descriptor sets separately for compute,
  // graphics and ray tracing.
  virtual void setPipeline(const RenderPipeline* pipeline) = 0;
  virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                       uint32_t size = 0) = 0;
  virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                        uint32_t size = 0) = 0;
  virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  // A buffer reference goes straight into a root slot picked by index, with no descriptor set;
  // only graphics has this setter.
  virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
  virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                          uint32_t size = 0) = 0;
  virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
  // inputSlots is the bound graphics pipeline's whole input-slot list; a slot's stride is found by its index.
  virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                const RenderInputSlot* inputSlots, uint32_t inputSlotsCount) = 0;
  // count defaults to 1, so a single viewport or scissor can be passed by its address.
  virtual void setViewports(const RenderViewport* viewports, uint32_t count = 1) = 0;
  virtual void setScissors(const RenderRect* scissorRects, uint32_t count = 1) = 0;
  virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
  virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
  virtual void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects = nullptr,
                          uint32_t clearRectsCount = 0) = 0;
  virtual void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                          const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
  // Copies size bytes between two buffer references; copyBuffer below takes whole buffer objects
  // instead of references.
  virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) = 0;
  // Each location's type decides whether it names a texture subresource or a placed footprint; the
  // copied region lands at dstX, dstY, dstZ.
  virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                 const RenderTextureCopyLocation& srcLocation, uint32_t dstX = 0, uint32_t dstY = 0,
                                 uint32_t dstZ = 0, const RenderBox* srcBox = nullptr) = 0;
  virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
  virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  // Unlike resolveTexture, takes a source rectangle, a destination corner and a RenderResolveMode
  // of MIN, MAX or AVERAGE.
  virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                    const RenderTexture* srcTexture, const RenderRect* srcRect,
                                    RenderResolveMode resolveMode) = 0;
  virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                  RenderBufferReference scratchBuffer,
                                  const RenderBottomLevelASBuildInfo& buildInfo) = 0;
  // The top-level build also takes the buffer holding its instances; both builds take a scratch
  // buffer reference.
  virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                               RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                               const RenderTopLevelASBuildInfo& buildInfo) = 0;
  virtual void discardTexture(const RenderTexture* texture) = 0;
  // Queries are addressed by index into the pool; a reset covers queryCount queries from
  // queryFirstIndex.
  virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
  virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

} // namespace easel

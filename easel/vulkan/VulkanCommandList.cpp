/*
 * Records the render interface's commands into one primary Vulkan command buffer per list,
 * allocated from a pool of its own on the queue's family so each list can be reset alone. Render
 * passes are begun lazily by the first draw or clear after setFramebuffer and ended before
 * barriers, buffer and texture copies, a framebuffer change and end. Barriers keep each buffer's
 * and texture's last stages and each texture's layout up to date, and later barriers and copies
 * read them back. Pipeline layouts are only stored per bind point, so a layout must be set before
 * push constants or descriptor sets for that bind point, and end() forgets them. Where the device
 * lacks 8-bit indices, indices are widened on the CPU into an upload buffer the list owns.
 */
#include "easel/vulkan/VulkanCommandList.h"

#include "easel/RenderCommon.h"
#include "easel/RenderDevice.h"
#include "easel/RenderRaytracing.h"
#include "easel/vulkan/VulkanCommandQueue.h"
#include "easel/vulkan/VulkanDescriptorSet.h"
#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanFramebuffer.h"
#include "easel/vulkan/VulkanPipeline.h"
#include "easel/vulkan/VulkanResources.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace easel
{
namespace
{

// Per-thread scratch arrays for the Vulkan structures a call builds, reused from call to call;
// each vector is reset before use, and a call reads it back only after filling it on the same
// thread.
thread_local std::vector<VkBufferMemoryBarrier> t_bufferBarriers;
thread_local std::vector<VkImageMemoryBarrier> t_imageBarriers;
thread_local std::vector<VkBuffer> t_vertexBuffers;
thread_local std::vector<VkDeviceSize> t_vertexOffsets;
thread_local std::vector<VkViewport> t_viewports;
thread_local std::vector<VkRect2D> t_scissors;
thread_local std::vector<VkClearRect> t_clearRects;
thread_local std::vector<VkImageCopy> t_imageCopies;
thread_local std::vector<VkImageResolve> t_imageResolves;

// Masks ANDed with a push constant range's own stage flags in pushConstants, so only the stages of
// the matching bind point are written.
constexpr VkShaderStageFlags s_graphicsStages = 0x1F;
constexpr VkShaderStageFlags s_raytracingStages = 0x3F00;

// Unchecked downcasts: every object handed to this back end is assumed to be its Vulkan type.
const VulkanBuffer* asBuffer(const RenderBuffer* buffer)
{
  return static_cast<const VulkanBuffer*>(buffer);
}

const VulkanTexture* asTexture(const RenderTexture* texture)
{
  return static_cast<const VulkanTexture*>(texture);
}

// Aspect of a texture in copies and barriers: depth (and stencil for the combined format) or colour.
VkImageAspectFlags copyAspect(const VulkanTexture* texture)
{
  // Depth targets get the depth aspect, plus stencil only for D32_FLOAT_S8_UINT; every other
  // texture is treated as colour.
  if (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET)
  {
    return texture->desc.format == RenderFormat::D32_FLOAT_S8_UINT
               ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
               : VK_IMAGE_ASPECT_DEPTH_BIT;
  }
  return VK_IMAGE_ASPECT_COLOR_BIT;
}

VkRect2D toVkRect(const RenderRect& rect)
{
  // Width and height are right minus left and bottom minus top, so a rect from (10, 20) to (110,
  // 70) becomes offset (10, 20) and extent 100 by 50.
  return {{rect.left, rect.top},
          {static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top)}};
}

uint32_t mipExtent(uint32_t size, uint32_t level)
{
  // Shifting halves the size per level and the max keeps at least one texel: width 100 gives 12 at
  // level 3, and 100 >> 7 is 0, which becomes 1.
  return std::max(size >> level, 1u);
}

} // namespace

VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : queue(queue), m_device(queue->device)
{
  VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // The reset flag lets begin() reset the single command buffer with vkResetCommandBuffer instead
  // of resetting the whole pool.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = queue->familyIndex;
  VkResult result = vkCreateCommandPool(m_device->device, &poolInfo, nullptr, &commandPool);
  if (result != VK_SUCCESS)
  {
    // Handles are set to VK_NULL_HANDLE on failure so the destructor skips what was never created.
    commandPool = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateCommandPool", result);
    return;
  }
  VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocateInfo.commandPool = commandPool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  result = vkAllocateCommandBuffers(m_device->device, &allocateInfo, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkAllocateCommandBuffers", result);
  }
}

VulkanCommandList::~VulkanCommandList()
{
  // The command buffer is freed before the pool it came from is destroyed.
  if (vk != VK_NULL_HANDLE)
  {
    vkFreeCommandBuffers(m_device->device, commandPool, 1, &vk);
  }
  if (commandPool != VK_NULL_HANDLE)
  {
    vkDestroyCommandPool(m_device->device, commandPool, nullptr);
  }
}

void VulkanCommandList::begin()
{
  // The previous recording has finished on the GPU, so outgrown index copies can go.
  m_retiredWidenedIndices.clear();
  m_widenedIndicesUsed = 0;
  // Resetting, beginning with one-time-submit, and clearing the widened-index cursor means the
  // upload buffer's space is reused from offset 0 each recording.
  vkResetCommandBuffer(vk, 0);
  VkCommandBufferBeginInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  const VkResult result = vkBeginCommandBuffer(vk, &info);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkBeginCommandBuffer", result);
  }
}

void VulkanCommandList::end()
{
  // A command buffer cannot end inside a render pass, so a pass begun by a draw or clear is closed
  // first.
  endActiveRenderPass();
  const VkResult result = vkEndCommandBuffer(vk);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkEndCommandBuffer", result);
    return;
  }
  // Layouts and the target framebuffer are forgotten only after a successful end, so the next
  // recording must set them again before push constants, descriptor sets, draws or clears.
  activeComputePipelineLayout = nullptr;
  activeGraphicsPipelineLayout = nullptr;
  activeRaytracingPipelineLayout = nullptr;
  targetFramebuffer = nullptr;
}

void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount)
{
  // With nothing to transition no barrier is recorded and an active render pass stays open.
  if (bufferBarriersCount == 0 && textureBarriersCount == 0)
  {
    return;
  }
  // Pipeline barriers here carry no subpass dependency, so the render pass is closed; the next
  // draw or clear reopens it.
  endActiveRenderPass();
  const bool geometry = m_device->capabilities.geometryShader;
  const bool raytracing = m_device->capabilities.raytracing;
  // Source stages start at top of pipe and gather each resource's stages from its previous
  // barrier, so the barrier waits on whatever stages last used the resources.
  VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  const VkPipelineStageFlags dstStages = toVkPipelineStages(stages, geometry, raytracing);
  // Full memory read and write on both sides makes each barrier a complete memory dependency for
  // the resource.
  constexpr VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

  std::vector<VkBufferMemoryBarrier>& vkBufferBarriers = ResetScratch(t_bufferBarriers);
  for (uint32_t i = 0; i < bufferBarriersCount; i++)
  {
    auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
    VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    barrier.srcAccessMask = access;
    barrier.dstAccessMask = access;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->vk;
    barrier.offset = 0;
    // The whole buffer is covered, from offset 0 to desc.size.
    barrier.size = buffer->desc.size;
    vkBufferBarriers.push_back(barrier);
    srcStages |= toVkPipelineStages(buffer->barrierStages, geometry, raytracing);
    // The new stages are stored on the buffer and become the source stages of its next barrier.
    buffer->barrierStages = stages;
  }

  std::vector<VkImageMemoryBarrier>& vkImageBarriers = ResetScratch(t_imageBarriers);
  for (uint32_t i = 0; i < textureBarriersCount; i++)
  {
    auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
    VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = access;
    barrier.dstAccessMask = access;
    barrier.oldLayout = toVkImageLayout(texture->textureLayout);
    barrier.newLayout = toVkImageLayout(textureBarriers[i].layout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->vk;
    // Every mip level and array layer is transitioned together, so textures have one tracked
    // layout for all subresources.
    barrier.subresourceRange = {copyAspect(texture), 0, texture->desc.mipLevels, 0, texture->desc.arraySize};
    vkImageBarriers.push_back(barrier);
    srcStages |= toVkPipelineStages(texture->barrierStages, geometry, raytracing);
    // Copies and resolves read textureLayout back as the image layout they pass to Vulkan, so a
    // texture must have gone through barriers into a copy-capable layout before being copied.
    texture->textureLayout = textureBarriers[i].layout;
    texture->barrierStages = stages;
  }

  vkCmdPipelineBarrier(
      vk, srcStages, dstStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
      static_cast<uint32_t>(vkBufferBarriers.size()), vkBufferBarriers.empty() ? nullptr : vkBufferBarriers.data(),
      static_cast<uint32_t>(vkImageBarriers.size()), vkImageBarriers.empty() ? nullptr : vkImageBarriers.data());
}

void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ)
{
  vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable, const RenderShaderBindingGroupsInfo& groups)
{
  const uint64_t tableAddress = RenderBufferAddress(shaderBindingTable);
  // Builds one strided region of the binding table; a group of size 0 yields an all-zero region,
  // which Vulkan reads as no shaders of that kind.
  auto region = [&](const RenderShaderBindingGroupInfo& group, bool rayGen)
  {
    VkStridedDeviceAddressRegionKHR result = {};
    if (group.size == 0)
    {
      return result;
    }
    // The region starts startIndex records into the group: offset 256, startIndex 2 and stride 64
    // give the table address plus 384.
    result.deviceAddress = tableAddress + group.offset + uint64_t(group.startIndex) * group.stride;
    result.stride = group.stride;
    // Vulkan requires the ray generation region's size to equal its stride, so only one record is
    // passed for it; other groups pass their full size.
    result.size = rayGen ? group.stride : group.size;
    return result;
  };
  const VkStridedDeviceAddressRegionKHR rayGen = region(groups.rayGen, true);
  const VkStridedDeviceAddressRegionKHR miss = region(groups.miss, false);
  const VkStridedDeviceAddressRegionKHR hitGroup = region(groups.hitGroup, false);
  const VkStridedDeviceAddressRegionKHR callable = region(groups.callable, false);
  vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation)
{
  // Begins the target framebuffer's render pass if none is active; without a target framebuffer no
  // pass is begun.
  checkActiveRenderPass();
  vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation)
{
  checkActiveRenderPass();
  vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                   startInstanceLocation);
}

void VulkanCommandList::setPipeline(const RenderPipeline* pipeline)
{
  const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
  // The bind point follows the pipeline's type; any other type records nothing.
  switch (vulkanPipeline->type)
  {
  case VulkanPipeline::Type::COMPUTE:
    vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, vulkanPipeline->vk);
    break;
  case VulkanPipeline::Type::GRAPHICS:
    vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanPipeline->vk);
    break;
  case VulkanPipeline::Type::RAYTRACING:
    vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, vulkanPipeline->vk);
    break;
  default:
    break;
  }
}

void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  // Only stored; setComputePushConstants and setComputeDescriptorSet use it until end() or the
  // next call.
  activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  pushConstants(activeGraphicsPipelineLayout, s_graphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size)
{
  pushConstants(activeRaytracingPipelineLayout, s_raytracingStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask,
                                      uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  // rangeIndex picks a range of the layout; offset is relative to that range's start and a size of
  // 0 means the whole range, so a range at offset 16 of size 32 written with offset 8 and size 4
  // updates bytes 24 to 28, and with offset 0 and size 0 bytes 16 to 48.
  const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
  vkCmdPushConstants(vk, layout->vk, range.stageFlags & stageMask, range.offset + offset, size > 0 ? size : range.size,
                     data);
}

void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(descriptorSet)->vk;
  // Binds exactly one set at setIndex with no dynamic offsets.
  vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view)
{
  // A null view records nothing, so the previous index binding stays.
  if (view == nullptr)
  {
    return;
  }
  // Any format other than R32_UINT and R8_UINT binds 16-bit indices.
  VkIndexType indexType = VK_INDEX_TYPE_UINT16;
  switch (view->format)
  {
  case RenderFormat::R32_UINT:
    indexType = VK_INDEX_TYPE_UINT32;
    break;
  case RenderFormat::R8_UINT:
    if (!m_device->indexTypeUint8Supported)
    {
      // Without native 8-bit index support the indices are copied to 16 bits on the CPU and that
      // copy is bound instead.
      bindWidenedIndexBuffer(*view);
      return;
    }
    indexType = VK_INDEX_TYPE_UINT8_EXT;
    break;
  default:
    break;
  }
  // A view with no buffer binds VK_NULL_HANDLE at the view's offset.
  const VkBuffer buffer = view->buffer.ref != nullptr ? asBuffer(view->buffer.ref)->vk : VK_NULL_HANDLE;
  vkCmdBindIndexBuffer(vk, buffer, view->buffer.offset, indexType);
}

void VulkanCommandList::bindWidenedIndexBuffer(const RenderIndexBufferView& view)
{
  const VulkanBuffer* source = asBuffer(view.buffer.ref);
  // The source must be mapped for the CPU to read it and the offset must lie inside it; otherwise
  // nothing is bound and the message is printed once per process.
  if (source == nullptr || source->allocation.mapped == nullptr || view.buffer.offset >= source->desc.size)
  {
    static std::atomic<bool> s_reported{false};
    if (!s_reported.exchange(true))
    {
      std::fprintf(stderr, "8-bit indices need an index buffer the CPU can read on this device.\n");
    }
    return;
  }
  const uint64_t available = source->desc.size - view.buffer.offset;
  // count is in indices, one byte each: a 1000-byte buffer at offset 100 with size 0 gives 900,
  // and with size 200 gives 200; a size past the end is clamped to what is left.
  const uint64_t count = view.size > 0 ? std::min<uint64_t>(view.size, available) : available;
  // Each widened block starts 4-byte aligned: 901 indices take 1802 bytes, rounded to 1804.
  const uint64_t bytes = AlignUp(count * sizeof(uint16_t), 4);
  const uint64_t capacity = m_widenedIndices ? m_widenedIndices->desc.size : 0;
  // A new upload buffer is made when the block does not fit after what this recording already
  // used.
  if (m_widenedIndicesUsed + bytes > capacity || m_widenedIndices->allocation.mapped == nullptr)
  {
    if (m_widenedIndices)
    {
      // The outgrown buffer may still be read by commands recorded earlier in this recording, so
      // it is kept alive until the next begin().
      m_retiredWidenedIndices.push_back(std::move(m_widenedIndices));
    }
    RenderBufferDesc desc;
    // The new size is the largest of the block, twice the old capacity and 64 KiB, so the first
    // buffer is 64 KiB and later ones at least double.
    desc.size = std::max<uint64_t>({bytes, capacity * 2, 64 * 1024});
    desc.heapType = RenderHeapType::UPLOAD;
    desc.flags = RenderBufferFlag::INDEX;
    m_widenedIndices = std::make_unique<VulkanBuffer>(m_device, nullptr, desc);
    m_widenedIndicesUsed = 0;
    if (m_widenedIndices->allocation.mapped == nullptr)
    {
      // If the new buffer could not be mapped nothing is bound.
      return;
    }
  }
  auto* destination = reinterpret_cast<uint16_t*>(m_widenedIndices->allocation.mapped + m_widenedIndicesUsed);
  WidenRenderIndices(source->allocation.mapped + view.buffer.offset, destination, count);
  // The binding offset is where this block was written, so several widened index buffers can share
  // one upload buffer in a recording.
  vkCmdBindIndexBuffer(vk, m_widenedIndices->vk, m_widenedIndicesUsed, VK_INDEX_TYPE_UINT16);
  // The cursor only grows until begin() resets it, so blocks bound earlier are not overwritten
  // while this recording can still use them.
  m_widenedIndicesUsed += bytes;
}

void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*, uint32_t)
{
  if (views == nullptr || viewCount == 0)
  {
    return;
  }
  // Strides come from the bound pipeline's vertex bindings.
  std::vector<VkBuffer>& buffers = ResetScratch(t_vertexBuffers);
  std::vector<VkDeviceSize>& offsets = ResetScratch(t_vertexOffsets);
  // Views with no buffer bind VK_NULL_HANDLE when the device allows null descriptors or has no
  // null buffer, and the device's null buffer otherwise.
  const VkBuffer placeholder = m_device->nullDescriptorSupported || !m_device->nullBuffer
                                   ? VK_NULL_HANDLE
                                   : asBuffer(m_device->nullBuffer.get())->vk;
  for (uint32_t i = 0; i < viewCount; i++)
  {
    const RenderBuffer* buffer = views[i].buffer.ref;
    buffers.push_back(buffer != nullptr ? asBuffer(buffer)->vk : placeholder);
    offsets.push_back(views[i].buffer.offset);
  }
  // Input slots are not read; only buffers and offsets are bound.
  vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count)
{
  // The memcpy below relies on RenderViewport having VkViewport's size and field layout.
  static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
  // A count of 0 or 1 sets exactly one viewport from the first element, so viewports must point at
  // one or more entries.
  if (count < 2)
  {
    VkViewport viewport;
    std::memcpy(&viewport, viewports, sizeof(viewport));
    vkCmdSetViewport(vk, 0, 1, &viewport);
    return;
  }
  std::vector<VkViewport>& vkViewports = ResetScratch(t_viewports);
  vkViewports.resize(count);
  std::memcpy(vkViewports.data(), viewports, sizeof(VkViewport) * count);
  vkCmdSetViewport(vk, 0, count, vkViewports.data());
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count)
{
  // As with viewports, a count of 0 or 1 sets one scissor from the first rect.
  if (count < 2)
  {
    const VkRect2D rect = toVkRect(scissorRects[0]);
    vkCmdSetScissor(vk, 0, 1, &rect);
    return;
  }
  std::vector<VkRect2D>& rects = ResetScratch(t_scissors);
  for (uint32_t i = 0; i < count; i++)
  {
    rects.push_back(toVkRect(scissorRects[i]));
  }
  vkCmdSetScissor(vk, 0, count, rects.data());
}

void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer)
{
  // Closing the pass here means the next draw or clear begins the new framebuffer's render pass.
  endActiveRenderPass();
  targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias)
{
  vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

void VulkanCommandList::fillClearRects(const RenderRect* clearRects, uint32_t clearRectsCount)
{
  std::vector<VkClearRect>& rects = ResetScratch(t_clearRects);
  // No rects means the whole framebuffer, which must be set; each rect clears layer 0 only.
  if (clearRectsCount == 0)
  {
    rects.push_back({{{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}}, 0, 1});
    return;
  }
  for (uint32_t i = 0; i < clearRectsCount; i++)
  {
    rects.push_back({toVkRect(clearRects[i]), 0, 1});
  }
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount)
{
  checkActiveRenderPass();
  // The rects are written to t_clearRects on this thread and read back just below, so the two
  // steps must stay together.
  fillClearRects(clearRects, clearRectsCount);
  VkClearAttachment attachment = {};
  attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  attachment.colorAttachment = attachmentIndex;
  attachment.clearValue.color = {{colorValue.r, colorValue.g, colorValue.b, colorValue.a}};
  const std::vector<VkClearRect>& rects = t_clearRects;
  vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
  // The extra step applies only to attachment 0 and only when the framebuffer is flagged
  // colorAttachmentRead.
  if (attachmentIndex == 0 && targetFramebuffer->colorAttachmentRead)
  {
    VulkanClearVisibleToReads(vk);
  }
}

void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* clearRects, uint32_t clearRectsCount)
{
  checkActiveRenderPass();
  fillClearRects(clearRects, clearRectsCount);
  VkClearAttachment attachment = {};
  // The aspect mask is built from the two flags; passing both false gives a mask of 0.
  attachment.aspectMask = (clearDepth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : 0u) |
                          (clearStencil ? VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT) : 0u);
  attachment.clearValue.depthStencil = {depthValue, stencilValue};
  const std::vector<VkClearRect>& rects = t_clearRects;
  vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size)
{
  // Copies are not allowed inside a render pass, so the active one is closed.
  endActiveRenderPass();
  const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
  vkCmdCopyBuffer(vk, asBuffer(srcBuffer.ref)->vk, asBuffer(dstBuffer.ref)->vk, 1, &region);
}

void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox)
{
  endActiveRenderPass();
  // The buffer side of a copy between a buffer footprint and one texture subresource.
  auto bufferRegion = [](const RenderTextureCopyLocation& bufferLocation,
                         const RenderTextureCopyLocation& textureLocation, const VulkanTexture* texture)
  {
    auto rowLength = [texture](uint32_t value)
    { return RenderFormatIsBlockCompressed(texture->desc.format) ? static_cast<uint32_t>(AlignUp(value, 4)) : value; };
    const auto& footprint = bufferLocation.placedFootprint;
    VkBufferImageCopy region = {};
    region.bufferOffset = footprint.offset;
    region.bufferRowLength = rowLength(footprint.rowWidth);
    region.bufferImageHeight = rowLength(footprint.height);
    region.imageSubresource = {copyAspect(texture), textureLocation.subresource.mipLevel,
                               textureLocation.subresource.arrayIndex, 1};
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    return region;
  };
  if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
      srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT)
  {
    const VulkanTexture* texture = asTexture(dstLocation.texture);
    VkBufferImageCopy region = bufferRegion(srcLocation, dstLocation, texture);
    // Buffer to texture: the destination offset places the footprint's extent in the texture.
    region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    vkCmdCopyBufferToImage(vk, asBuffer(srcLocation.buffer)->vk, texture->vk, toVkImageLayout(texture->textureLayout),
                           1, &region);
  }
  else if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
           srcLocation.type == RenderTextureCopyType::SUBRESOURCE)
  {
    const VulkanTexture* texture = asTexture(srcLocation.texture);
    VkBufferImageCopy region = bufferRegion(dstLocation, srcLocation, texture);
    // Texture to buffer: the box gives only the source offset; the extent still comes from the
    // footprint.
    if (srcBox != nullptr)
    {
      region.imageOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
    }
    vkCmdCopyImageToBuffer(vk, texture->vk, toVkImageLayout(texture->textureLayout), asBuffer(dstLocation.buffer)->vk,
                           1, &region);
  }
  else if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
           srcLocation.type == RenderTextureCopyType::SUBRESOURCE)
  {
    const VulkanTexture* source = asTexture(srcLocation.texture);
    const VulkanTexture* destination = asTexture(dstLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = {copyAspect(source), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex,
                             1};
    region.dstSubresource = {copyAspect(destination), dstLocation.subresource.mipLevel,
                             dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    if (srcBox != nullptr)
    {
      region.srcOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
      // With a box, the extent is the box's size on each axis: left 10 and right 74 copy 64 texels
      // wide.
      region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
    }
    else
    {
      // Without a box, the extent is the source's full width, height and depth from its
      // description.
      region.extent = {source->desc.width, source->desc.height, source->desc.depth};
    }
    vkCmdCopyImage(vk, source->vk, toVkImageLayout(source->textureLayout), destination->vk,
                   toVkImageLayout(destination->textureLayout), 1, &region);
  }
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer)
{
  endActiveRenderPass();
  // Offsets are 0 and the size is the destination's full size, so the source must be at least that
  // large.
  const VkBufferCopy region = {0, 0, asBuffer(dstBuffer)->desc.size};
  vkCmdCopyBuffer(vk, asBuffer(srcBuffer)->vk, asBuffer(dstBuffer)->vk, 1, &region);
}

void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture)
{
  endActiveRenderPass();
  const VulkanTexture* destination = asTexture(dstTexture);
  const VulkanTexture* source = asTexture(srcTexture);
  std::vector<VkImageCopy>& regions = ResetScratch(t_imageCopies);
  // One region per destination mip level, layer 0 only: a 256 by 128 texture with 3 levels copies
  // 256 by 128, 128 by 64 and 64 by 32.
  for (uint32_t level = 0; level < destination->desc.mipLevels; level++)
  {
    VkImageCopy region = {};
    region.srcSubresource = {copyAspect(source), level, 0, 1};
    region.dstSubresource = {copyAspect(destination), level, 0, 1};
    region.extent = {mipExtent(destination->desc.width, level), mipExtent(destination->desc.height, level),
                     mipExtent(destination->desc.depth, level)};
    regions.push_back(region);
  }
  vkCmdCopyImage(vk, source->vk, toVkImageLayout(source->textureLayout), destination->vk,
                 toVkImageLayout(destination->textureLayout), static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture)
{
  resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode)
{
  const VulkanTexture* destination = asTexture(dstTexture);
  const VulkanTexture* source = asTexture(srcTexture);
  std::vector<VkImageResolve>& regions = ResetScratch(t_imageResolves);
  // One region per destination mip level of layer 0, each at the same offsets; the resolve mode
  // argument is not read.
  for (uint32_t level = 0; level < destination->desc.mipLevels; level++)
  {
    VkImageResolve region = {};
    region.srcSubresource = {copyAspect(source), level, 0, 1};
    region.dstSubresource = {copyAspect(destination), level, 0, 1};
    region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
    if (srcRect != nullptr)
    {
      region.srcOffset = {srcRect->left, srcRect->top, 0};
      // With a rect, width and height come from the rect and depth from the destination's
      // description.
      region.extent = {static_cast<uint32_t>(srcRect->right - srcRect->left),
                       static_cast<uint32_t>(srcRect->bottom - srcRect->top), destination->desc.depth};
    }
    else
    {
      region.extent = {destination->desc.width, destination->desc.height, destination->desc.depth};
    }
    regions.push_back(region);
  }
  vkCmdResolveImage(vk, source->vk, toVkImageLayout(source->textureLayout), destination->vk,
                    toVkImageLayout(destination->textureLayout), static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo)
{
  VkAccelerationStructureBuildGeometryInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  info.flags = RenderASBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
  info.geometryCount = buildInfo.geometryCount;
  // buildData's bytes are passed as an array of geometryCount VkAccelerationStructureGeometryKHR,
  // so they must be laid out as that structure.
  info.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
  info.scratchData.deviceAddress = RenderBufferAddress(scratchBuffer);
  VkAccelerationStructureBuildRangeInfoKHR range = {};
  range.primitiveCount = buildInfo.primitiveCount;
  const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
  // A single build with one range info carrying the primitive count from buildInfo.
  vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &ranges);
}

void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo)
{
  VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
  geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
  geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
  // The instances buffer holds the instance records themselves, not pointers to them.
  geometry.geometry.instances.arrayOfPointers = VK_FALSE;
  geometry.geometry.instances.data.deviceAddress = RenderBufferAddress(instancesBuffer);
  VkAccelerationStructureBuildGeometryInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  info.flags = RenderASBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
  info.geometryCount = 1;
  info.pGeometries = &geometry;
  info.scratchData.deviceAddress = RenderBufferAddress(scratchBuffer);
  VkAccelerationStructureBuildRangeInfoKHR range = {};
  // The primitive count of a top-level build is the number of instances.
  range.primitiveCount = buildInfo.instanceCount;
  const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
  vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &ranges);
}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount)
{
  vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex)
{
  // Written at bottom of pipe, so the timestamp is taken once earlier commands have completed.
  vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                      queryIndex);
}

void VulkanCommandList::checkActiveRenderPass()
{
  // Nothing happens if a pass is already active or no framebuffer is set.
  if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr)
  {
    return;
  }
  VkRenderPassBeginInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  info.renderPass = targetFramebuffer->renderPass;
  info.framebuffer = targetFramebuffer->vk;
  // The render area is the framebuffer's full size.
  info.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
  vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
  // The render pass handle marks a pass as active until endActiveRenderPass clears it.
  activeRenderPass = targetFramebuffer->renderPass;
}

void VulkanCommandList::endActiveRenderPass()
{
  // Safe to call when no pass is active, which is why every path that must be outside a render
  // pass calls it unconditionally.
  if (activeRenderPass != VK_NULL_HANDLE)
  {
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
  }
}

} // namespace easel

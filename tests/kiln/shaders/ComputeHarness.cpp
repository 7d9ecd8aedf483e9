/*
 * Implements LibraryTest's helpers on the Vulkan test device. SetUp builds a ShaderLibrary with
 * its common and multisampling shaders. Each helper records one command list through run on
 * m_queue, with layout barriers before its copies, draws or dispatches. upload and download move
 * texel bytes through upload and readback buffers made for the call. formattedBuffer keeps its
 * buffers and views in members, so they outlive the call, and TearDown frees them before the
 * library and the device.
 */
#include "tests/kiln/shaders/ComputeHarness.h"

#include <cstring>

namespace Kiln::test
{

using namespace easel;

void LibraryTest::SetUp()
{
  VulkanTest::SetUp();
  // If the base setup failed, no library is built and m_library stays null.
  if (HasFatalFailure())
  {
    return;
  }
  m_library = std::make_unique<ShaderLibrary>(false, false);
  m_library->setupCommonShaders(m_interface.get(), m_device.get());
  m_library->setupMultisamplingShaders(m_interface.get(), m_device.get(), RenderMultisampling());
}

void LibraryTest::TearDown()
{
  // Views go first because each was made from a buffer, and everything goes before
  // VulkanTest::TearDown.
  m_views.clear();
  m_buffers.clear();
  m_library.reset();
  VulkanTest::TearDown();
}

std::unique_ptr<RenderTexture> LibraryTest::texture(RenderTextureDimension dimension, RenderFormat format,
                                                    uint32_t width, uint32_t height, uint32_t flags)
{
  RenderTextureDesc desc;
  desc.dimension = dimension;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.flags = flags;
  return m_device->createTexture(desc);
}

void LibraryTest::upload(RenderTexture& target, RenderFormat format, uint32_t width, uint32_t height, const void* data,
                         uint32_t texelSize)
{
  // The size is computed in 64 bits; for example, 65536 x 65536 x 4 bytes would overflow 32 bits.
  auto staging = buffer(uint64_t(width) * height * texelSize, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, data);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // The texture goes to COPY_DEST for the copy and then to SHADER_READ, so later draws and
        // dispatches can sample it without a barrier of their own.
        const RenderTextureBarrier toCopy = {&target, RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        RenderTextureCopyLocation destination;
        destination.texture = &target;
        destination.type = RenderTextureCopyType::SUBRESOURCE;
        destination.subresource = {0, 0};
        RenderTextureCopyLocation source;
        source.buffer = staging.get();
        source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        source.placedFootprint = {format, width, height, 1, width, 0};
        list.copyTextureRegion(destination, source);
        const RenderTextureBarrier toRead = {&target, RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
      });
}

std::vector<uint8_t> LibraryTest::download(RenderTexture& source, RenderFormat format, uint32_t width, uint32_t height,
                                           uint32_t texelSize)
{
  const uint64_t size = uint64_t(width) * height * texelSize;
  auto readback = buffer(size, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // The texture is left in COPY_SOURCE, so a later use needs its own barrier.
        const RenderTextureBarrier barrier = {&source, RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        RenderTextureCopyLocation destination;
        destination.buffer = readback.get();
        destination.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        destination.placedFootprint = {format, width, height, 1, width, 0};
        RenderTextureCopyLocation from;
        from.texture = &source;
        from.type = RenderTextureCopyType::SUBRESOURCE;
        from.subresource = {0, 0};
        list.copyTextureRegion(destination, from);
      });
  // The readback buffer is mapped right after run, so the copy is expected to have finished by
  // then.
  return readBuffer(*readback, size);
}

void LibraryTest::drawFullScreen(const LibraryPipeline& entry, RenderDescriptorSet* set, const void* constants,
                                 RenderTexture* color, RenderTexture* depth, uint32_t width, uint32_t height,
                                 const RenderColor* clear)
{
  RenderFramebufferDesc desc;
  const RenderTexture* colors[] = {color};
  desc.colorAttachments = colors;
  desc.colorAttachmentsCount = 1;
  desc.depthAttachment = depth;
  auto framebuffer = m_device->createFramebuffer(desc);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // Depth gets a barrier only when an attachment was given.
        std::vector<RenderTextureBarrier> barriers = {{color, RenderTextureLayout::COLOR_WRITE}};
        if (depth != nullptr)
        {
          barriers.push_back({depth, RenderTextureLayout::DEPTH_WRITE});
        }
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        list.setFramebuffer(framebuffer.get());
        if (clear != nullptr)
        {
          list.clearColor(0, *clear);
        }
        list.setPipeline(entry.pipeline.get());
        list.setGraphicsPipelineLayout(entry.pipelineLayout.get());
        if (constants != nullptr)
        {
          list.setGraphicsPushConstants(0, constants);
        }
        list.setGraphicsDescriptorSet(set, 0);
        const RenderViewport viewport = {0, 0, float(width), float(height), 0, 1};
        const RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
        list.setViewports(&viewport);
        list.setScissors(&scissor);
        // No vertex buffer is bound, so the three vertices come from the pipeline's shader alone.
        list.drawInstanced(3, 1, 0, 0);
      });
}

void LibraryTest::dispatch(const LibraryPipeline& entry, RenderDescriptorSet* set, const void* constants,
                           uint32_t groupsX, uint32_t groupsY, std::initializer_list<RenderTexture*> storageTextures,
                           std::initializer_list<RenderBuffer*> storageBuffers)
{
  // The barriers are collected before recording, so one barrier call covers both textures and
  // buffers.
  std::vector<RenderTextureBarrier> textureBarriers;
  for (RenderTexture* storage : storageTextures)
  {
    textureBarriers.push_back({storage, RenderTextureLayout::GENERAL});
  }
  std::vector<RenderBufferBarrier> bufferBarriers;
  for (RenderBuffer* storage : storageBuffers)
  {
    bufferBarriers.push_back({storage, RenderBufferAccess::WRITE});
  }
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        list.barriers(RenderBarrierStage::COMPUTE, bufferBarriers.data(), uint32_t(bufferBarriers.size()),
                      textureBarriers.data(), uint32_t(textureBarriers.size()));
        list.setPipeline(entry.pipeline.get());
        list.setComputePipelineLayout(entry.pipelineLayout.get());
        if (constants != nullptr)
        {
          list.setComputePushConstants(0, constants);
        }
        list.setComputeDescriptorSet(set, 0);
        list.dispatch(groupsX, groupsY, 1);
      });
}

std::vector<uint8_t> LibraryTest::readBuffer(RenderBuffer& source, uint64_t size)
{
  std::vector<uint8_t> bytes(size);
  // Copies size bytes from the mapped memory, so size must not exceed the buffer's size.
  std::memcpy(bytes.data(), source.map(), size);
  source.unmap();
  return bytes;
}

RenderBuffer* LibraryTest::formattedBuffer(const void* values, size_t count, RenderFormat format, uint32_t extraFlags)
{
  // count * 4 bytes because each value is 32 bits; format must be a four-byte format to match.
  m_buffers.push_back(buffer(count * 4, RenderHeapType::UPLOAD, RenderBufferFlag::FORMATTED | extraFlags, values));
  // The view is made from the buffer just added, so m_views.back() is this buffer's view.
  m_views.push_back(m_buffers.back()->createBufferFormattedView(format));
  return m_buffers.back().get();
}

} // namespace Kiln::test

// The null back end: every call of the render interface accepted, nothing drawn, resources keeping their
// descriptions, command lists counting what they record.
#include "easel/null/NullDevice.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

using namespace easel;

TEST(NullDevice, OneCpuDeviceWithNoOptionalFeatures)
{
  // The interface lists exactly one device, and that device reports CPU type, no optional features
  // and only single sampling for this format.
  const std::unique_ptr<RenderInterface> interface = CreateNullInterface();
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(interface->getDeviceNames(), std::vector<std::string>{"Null Device"});
  const std::unique_ptr<RenderDevice> device = interface->createDevice("");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getDescription().name, "Null Device");
  EXPECT_EQ(device->getDescription().type, RenderDeviceType::CPU);
  EXPECT_FALSE(device->getCapabilities().raytracing);
  EXPECT_FALSE(device->getCapabilities().descriptorIndexing);
  EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), RenderSampleCounts::COUNT_1);
}

// The null device has no colour attachment reads, so it refuses what needs them, as a device without them must.
TEST(NullDevice, RefusesColourAttachmentReads)
{
  const std::unique_ptr<RenderDevice> device = CreateNullInterface()->createDevice("");
  // The flag is false, so the same descriptions asking to read a colour attachment must be refused
  // below.
  EXPECT_FALSE(device->getCapabilities().colorAttachmentRead);
  RenderTextureDesc textureDesc;
  textureDesc.width = 4;
  textureDesc.height = 4;
  textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
  textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
  const std::unique_ptr<RenderTexture> texture = device->createTexture(textureDesc);
  const RenderTexture* colors[] = {texture.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  RenderGraphicsPipelineDesc pipelineDesc;
  pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
  pipelineDesc.renderTargetCount = 1;
  // Without the read flag both creations succeed. The descriptions are reused with only the flag
  // changed, so that flag alone explains the later failures.
  EXPECT_NE(device->createFramebuffer(framebufferDesc), nullptr);
  EXPECT_NE(device->createGraphicsPipeline(pipelineDesc), nullptr);

  framebufferDesc.colorAttachmentRead = true;
  pipelineDesc.colorAttachmentRead = true;
  // Capturing stderr around the two refused calls lets the test require both error messages.
  testing::internal::CaptureStderr();
  EXPECT_EQ(device->createFramebuffer(framebufferDesc), nullptr);
  EXPECT_EQ(device->createGraphicsPipeline(pipelineDesc), nullptr);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Unable to create framebuffer: the device cannot read a colour attachment"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Unable to create graphics pipeline: the device cannot read a colour attachment"),
            std::string::npos)
      << errors;
}

TEST(NullDevice, ResourcesKeepTheirDescriptions)
{
  const std::unique_ptr<RenderDevice> device = CreateNullInterface()->createDevice("");
  RenderBufferDesc bufferDesc;
  bufferDesc.size = 256;
  bufferDesc.heapType = RenderHeapType::UPLOAD;
  bufferDesc.flags = RenderBufferFlag::VERTEX;
  const std::unique_ptr<RenderBuffer> buffer = device->createBuffer(bufferDesc);
  // The casts reach accessors that exist only on the null types. The ASSERT stops the test if the
  // device returns some other type.
  auto* nullBuffer = dynamic_cast<NullBuffer*>(buffer.get());
  ASSERT_NE(nullBuffer, nullptr);
  EXPECT_EQ(nullBuffer->getDesc().size, 256u);
  EXPECT_EQ(nullBuffer->getDesc().heapType, RenderHeapType::UPLOAD);
  buffer->setName("vertices");
  EXPECT_EQ(nullBuffer->getName(), "vertices");
  // Mapped bytes are the buffer's own, and they stay.
  void* mapped = buffer->map();
  // The memset fills all 256 bytes, so reading the last one after unmap shows the write reached
  // the buffer's own storage.
  ASSERT_NE(mapped, nullptr);
  EXPECT_TRUE(nullBuffer->isMapped());
  std::memset(mapped, 0xAB, 256);
  buffer->unmap();
  EXPECT_FALSE(nullBuffer->isMapped());
  EXPECT_EQ(nullBuffer->bytes()[255], 0xAB);

  RenderTextureDesc textureDesc;
  textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  textureDesc.width = 320;
  textureDesc.height = 240;
  textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
  textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
  const std::unique_ptr<RenderTexture> texture = device->createTexture(textureDesc);
  const auto* nullTexture = dynamic_cast<const NullTexture*>(texture.get());
  ASSERT_NE(nullTexture, nullptr);
  EXPECT_EQ(nullTexture->getDesc().width, 320u);
  EXPECT_EQ(nullTexture->getDesc().format, RenderFormat::R8G8B8A8_UNORM);
  RenderTextureViewDesc viewDesc;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  viewDesc.mipSlice = 2;
  const std::unique_ptr<RenderTextureView> view = texture->createTextureView(viewDesc);
  const auto* nullView = dynamic_cast<const NullTextureView*>(view.get());
  ASSERT_NE(nullView, nullptr);
  // The view points back at its texture and keeps its requested mip slice.
  EXPECT_EQ(nullView->getTexture(), nullTexture);
  EXPECT_EQ(nullView->getDesc().mipSlice, 2u);

  const RenderTexture* attachments[] = {texture.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = attachments;
  framebufferDesc.colorAttachmentsCount = 1;
  const std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
  // With no size in its description, the framebuffer takes 320x240 from its attachment.
  EXPECT_EQ(framebuffer->getWidth(), 320u);
  EXPECT_EQ(framebuffer->getHeight(), 240u);

  const std::unique_ptr<RenderPool> pool = device->createPool(RenderPoolDesc{});
  // Buffers made from a pool keep their descriptions just as device buffers do.
  const std::unique_ptr<RenderBuffer> pooled = pool->createBuffer(bufferDesc);
  EXPECT_EQ(dynamic_cast<NullBuffer*>(pooled.get())->getDesc().size, 256u);
  const std::unique_ptr<RenderQueryPool> queries = device->createQueryPool(4);
  // Results are read after queryResults. With nothing executed, the last of the 4 queries, index
  // 3, reads 0.
  queries->queryResults();
  EXPECT_EQ(queries->getCount(), 4u);
  EXPECT_EQ(queries->getResults()[3], 0u);
}

TEST(NullDevice, EveryCallIsAcceptedAndCounted)
{
  const std::unique_ptr<RenderDevice> device = CreateNullInterface()->createDevice("");
  const std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  const std::unique_ptr<RenderCommandList> list = queue->createCommandList();
  auto* nullList = dynamic_cast<NullCommandList*>(list.get());
  ASSERT_NE(nullList, nullptr);
  EXPECT_EQ(nullList->getType(), RenderCommandListType::DIRECT);
  const std::unique_ptr<RenderPipeline> pipeline = device->createGraphicsPipeline(RenderGraphicsPipelineDesc{});
  // A graphics pipeline maps any program name to index 0.
  EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

  // Both draw calls count as draws (2), setPipeline and setViewports count as states (2), and the
  // clear, dispatch, barrier call and copy count once each.
  list->begin();
  EXPECT_TRUE(nullList->isRecording());
  list->setPipeline(pipeline.get());
  const RenderViewport viewport;
  list->setViewports(&viewport);
  list->clearColor(0, RenderColor());
  list->drawInstanced(3, 1, 0, 0);
  list->drawIndexedInstanced(6, 2, 0, 0, 0);
  list->dispatch(1, 1, 1);
  // A barrier call with null arrays and zero counts is still accepted and counted. So is
  // copyBuffer with null buffers.
  list->barriers(0, nullptr, 0, nullptr, 0);
  list->copyBuffer(nullptr, nullptr);
  list->end();
  EXPECT_FALSE(nullList->isRecording());
  const NullCommandCounts& counts = nullList->getCounts();
  EXPECT_EQ(counts.begins, 1u);
  EXPECT_EQ(counts.ends, 1u);
  EXPECT_EQ(counts.draws, 2u);
  EXPECT_EQ(counts.states, 2u);
  EXPECT_EQ(counts.clears, 1u);
  EXPECT_EQ(counts.dispatches, 1u);
  EXPECT_EQ(counts.barriers, 1u);
  EXPECT_EQ(counts.copies, 1u);

  // Submitted work is done at once: the fence wait returns.
  const std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
  const RenderCommandList* lists[] = {list.get()};
  // The wait returns because the null queue treats submitted work as finished at once.
  queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
  queue->waitForCommandFence(fence.get());
}

TEST(NullDevice, SwapChainImagesTakeTurns)
{
  const std::unique_ptr<RenderDevice> device = CreateNullInterface()->createDevice("");
  const std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  RenderSwapChainDesc desc;
  desc.textureCount = 3;
  const std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(desc);
  ASSERT_EQ(swapChain->getTextureCount(), 3u);
  EXPECT_FALSE(swapChain->isEmpty());
  // This chain has images and a nonzero width without any window or resize.
  EXPECT_GT(swapChain->getWidth(), 0u);
  // Starting at 99 means a call that never wrote the index would show up as a mismatch.
  uint32_t index = 99;
  // Indices wrap after the last of the 3 textures, giving 0, 1, 2 and then 0 again. Each present
  // passes no semaphores.
  for (uint32_t expected : {0u, 1u, 2u, 0u})
  {
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_EQ(index, expected);
    ASSERT_NE(swapChain->getTexture(index), nullptr);
    EXPECT_TRUE(swapChain->present(index, nullptr, 0));
  }
}

TEST(NullDevice, RaytracingProgramsAreNumberedByName)
{
  const std::unique_ptr<RenderDevice> device = CreateNullInterface()->createDevice("");
  const RenderRaytracingPipelineLibrarySymbol symbols[] = {{"gen"}, {"miss"}};
  const RenderRaytracingPipelineLibrary library{nullptr, symbols, 2};
  const RenderRaytracingPipelineHitGroup hitGroups[] = {{"hits", "closest"}};
  RenderRaytracingPipelineDesc desc;
  desc.libraries = &library;
  desc.librariesCount = 1;
  desc.hitGroups = hitGroups;
  desc.hitGroupsCount = 1;
  const std::unique_ptr<RenderPipeline> pipeline = device->createRaytracingPipeline(desc);
  // Program indices follow declaration order: library symbols first (gen 0, miss 1), then hit
  // groups (hits 2).
  EXPECT_EQ(pipeline->getProgram("gen").programIndex, 0u);
  EXPECT_EQ(pipeline->getProgram("miss").programIndex, 1u);
  EXPECT_EQ(pipeline->getProgram("hits").programIndex, 2u);
}

} // namespace

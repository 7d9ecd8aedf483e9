/*
 * Checks that recording and submitting a typical frame on the Vulkan back end makes no heap
 * allocation on the test's thread once it is warm. A frame records barriers, clears, sixteen
 * indexed draws with push constants and a layout transition. A second queue signals a semaphore
 * that the main queue waits on, and the main queue then waits on a fence. Three warm-up frames let
 * the back end fill whatever it keeps between frames, and a sanity check confirms the counter sees
 * this thread. Then exactly one frame is counted.
 */
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/support/allocation_counter.h"

#include <cstdint>
#include <thread>

namespace easel::test
{
namespace
{
// The allocations of the test's own thread are counted.
std::thread::id s_countedThread;

// The filter the allocation counter consults, so that allocations on other threads are ignored.
bool onCountedThread()
{
  return std::this_thread::get_id() == s_countedThread;
}

class VulkanSteadyStateTest : public VulkanTest
{
protected:
  void SetUp() override
  {
    // The validation layer allocates on every call it checks; measure the back end alone.
    m_validation = false;
    VulkanTest::SetUp();
  }
};

TEST_F(VulkanSteadyStateTest, RecordingAndSubmittingAFrameAllocateNothing)
{
  auto vertexShader = shader(s_triangle_vert);
  auto pixelShader = shader(s_triangle_frag);
  RenderPushConstantRange push;
  // Four bytes hold the single uint32_t tint pushed before each draw.
  push.size = 4;
  push.stageFlags = RenderShaderStageFlag::PIXEL;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &push;
  layoutDesc.pushConstantRangesCount = 1;
  auto layout = device().createPipelineLayout(layoutDesc);
  // Two per-vertex slots with an 8-byte stride, both bound below to the same vertex buffer, match
  // the two-float positions.
  const RenderInputSlot slots[] = {{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                   {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};
  const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 1, 0};
  RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = layout.get();
  desc.vertexShader = vertexShader.get();
  desc.pixelShader = pixelShader.get();
  desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
  desc.renderTargetCount = 1;
  desc.inputSlots = slots;
  desc.inputSlotsCount = 2;
  desc.inputElements = &element;
  desc.inputElementsCount = 1;
  auto pipeline = device().createGraphicsPipeline(desc);

  RenderTextureDesc targetDesc;
  targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  targetDesc.width = 16;
  targetDesc.height = 16;
  targetDesc.format = RenderFormat::R8G8B8A8_UNORM;
  targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
  auto target = device().createTexture(targetDesc);
  auto sampled = device().createTexture(targetDesc);
  const RenderTexture* colors[] = {target.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  auto framebuffer = device().createFramebuffer(framebufferDesc);
  const float vertices[] = {-1, -1, 1, -1, -1, 1};
  auto vertexBuffer = buffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, vertices);
  const uint16_t indices[] = {0, 1, 2};
  auto indexBuffer = buffer(sizeof(indices), RenderHeapType::UPLOAD, RenderBufferFlag::INDEX, indices);
  auto storage = buffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto list = m_queue->createCommandList();
  auto semaphore = device().createCommandSemaphore();
  auto other = device().createCommandQueue(RenderCommandListType::DIRECT);
  auto otherList = other->createCommandList();

  // The frame reuses the same command lists every time. The fence wait at the end makes sure they
  // are done before the next frame begins them again.
  auto frame = [&]
  {
    list->begin();
    const RenderTextureBarrier textureBarriers[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                                    {sampled.get(), RenderTextureLayout::SHADER_READ}};
    const RenderBufferBarrier bufferBarrier = {storage.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::GRAPHICS, &bufferBarrier, 1, textureBarriers, 2);
    list->setFramebuffer(framebuffer.get());
    const RenderViewport viewport = {0, 0, 16, 16, 0, 1};
    const RenderRect scissor = {0, 0, 16, 16};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    const RenderRect clearRects[] = {{0, 0, 8, 8}, {8, 8, 16, 16}};
    list->clearColor(0, {0, 0, 0, 1}, clearRects, 2);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const RenderVertexBufferView views[] = {{{vertexBuffer.get(), 0}, sizeof(vertices)},
                                            {{vertexBuffer.get(), 0}, sizeof(vertices)}};
    list->setVertexBuffers(0, views, 2, slots, 2);
    const RenderIndexBufferView indexView = {{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R16_UINT};
    list->setIndexBuffer(&indexView);
    for (uint32_t i = 0; i < 16; i++)
    {
      const uint32_t tint = i;
      list->setGraphicsPushConstants(0, &tint);
      list->drawIndexedInstanced(3, 1, 0, 0, 0);
    }
    const RenderTextureBarrier toCopy = {target.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->end();
    otherList->begin();
    otherList->end();
    const RenderCommandList* lists[] = {list.get()};
    const RenderCommandList* otherLists[] = {otherList.get()};
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    // The second queue signals the semaphore, and the main queue waits on it, so the cross-queue
    // submit path is counted as well.
    other->executeCommandLists(otherLists, 1, nullptr, 0, semaphores, 1, nullptr);
    m_queue->executeCommandLists(lists, 1, semaphores, 1, nullptr, 0, m_fence.get());
    m_queue->waitForCommandFence(m_fence.get());
  };

  // The warm-up frames run uncounted, so one-time growth does not count against the steady state.
  for (int warmUp = 0; warmUp < 3; warmUp++)
  {
    frame();
  }
  // The counter sees this thread's allocations.
  s_countedThread = std::this_thread::get_id();
  vesk::test::start_counting_allocations(onCountedThread);
  ::operator delete(::operator new(16));
  ASSERT_EQ(vesk::test::stop_counting_allocations(), 1u);

  vesk::test::start_counting_allocations(onCountedThread);
  frame();
  EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u);
}

} // namespace
} // namespace easel::test

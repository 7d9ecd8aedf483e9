// Recording speed of the Vulkan back end: one frame of 10,000 draws with state changes, recorded through the
// render interface and, in the same run, with the same Vulkan calls made directly.
#include "easel/vulkan/VulkanCommandList.h"
#include "easel/vulkan/VulkanCommandQueue.h"
#include "easel/vulkan/VulkanDescriptorSet.h"
#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanFramebuffer.h"
#include "easel/vulkan/VulkanInterface.h"
#include "easel/vulkan/VulkanPipeline.h"
#include "easel/vulkan/VulkanResources.h"
#include "tests/easel/ColorTarget.h"
#include "tests/easel/TestShaders.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{

using namespace easel;

// Draws recorded per frame on each path. Together with the per-draw schedule this gives 20,000 +
// 2,500 + 1,250 + 625 + 100 = 24,475 commands a frame.
constexpr uint32_t s_drawCount = 10000;
// Width and height of the colour target, the viewport and the render area, in pixels.
constexpr uint32_t s_size = 64;

// Per draw: push constants and the draw; every 4th draw a pipeline; every 8th vertex buffers; every 16th a
// scissor; every 100th a descriptor set.
constexpr uint64_t s_commandsPerFrame =
    2ull * s_drawCount + s_drawCount / 4 + s_drawCount / 8 + s_drawCount / 16 + s_drawCount / 100;

// Holds every object both recording paths use. It is built once and shared by both benchmarks.
struct Scene
{
  std::unique_ptr<RenderInterface> renderInterface;
  std::unique_ptr<RenderDevice> device;
  std::unique_ptr<RenderCommandQueue> queue;
  std::unique_ptr<RenderShader> vertexShader;
  std::unique_ptr<RenderShader> pixelShader;
  std::unique_ptr<RenderPipelineLayout> layout;
  std::unique_ptr<RenderPipeline> pipelines[2];
  test::ColorTarget target;
  std::unique_ptr<RenderBuffer> vertices;
  std::unique_ptr<RenderBuffer> storage;
  std::unique_ptr<RenderDescriptorSet> set;
  // Two per-vertex slots with an 8-byte stride, matching one R32G32_FLOAT position per vertex.
  // Both paths bind both slots.
  RenderInputSlot slots[2] = {{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                              {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};

  Scene()
  {
    // Measure the back end, not a validation layer.
    unsetenv("VK_INSTANCE_LAYERS");
    renderInterface = CreateVulkanInterface();
    // If the interface or the device can't be created, construction stops here and device stays
    // null. Each benchmark checks for that and skips.
    if (renderInterface == nullptr || (device = renderInterface->createDevice("")) == nullptr)
    {
      return;
    }
    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    vertexShader = device->createShader(s_triangle_vert, sizeof(s_triangle_vert), "main", RenderShaderFormat::SPIRV);
    pixelShader = device->createShader(s_triangle_frag, sizeof(s_triangle_frag), "main", RenderShaderFormat::SPIRV);
    RenderDescriptorRange range;
    range.type = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
    range.count = 1;
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &range;
    setDesc.descriptorRangesCount = 1;
    RenderPushConstantRange push;
    push.size = 4;
    push.stageFlags = RenderShaderStageFlag::PIXEL;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    layout = device->createPipelineLayout(layoutDesc);
    const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 1, 0};
    for (uint32_t i = 0; i < 2; i++)
    {
      // Spec constant 0 is 0xFF000000 for pipeline 0 and 0xFF00007F for pipeline 1. The two
      // pipelines differ only in this value, so alternating between them is a real pipeline
      // change.
      const RenderSpecConstant color = {0, 0xFF000000u | (i * 0x7F)};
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
      desc.specConstants = &color;
      desc.specConstantsCount = 1;
      pipelines[i] = device->createGraphicsPipeline(desc);
    }
    // The 64 by 64 target supplies the texture for the layout barrier and the framebuffer both
    // paths render into.
    target = test::CreateColorTarget(*device, s_size, s_size);
    RenderBufferDesc vertexDesc;
    // 4096 bytes covers the largest vertex view: offset 56 × 8 = 448 plus 24 bytes.
    vertexDesc.size = 4096;
    vertexDesc.heapType = RenderHeapType::UPLOAD;
    vertexDesc.flags = RenderBufferFlag::VERTEX;
    vertices = device->createBuffer(vertexDesc);
    RenderBufferDesc storageDesc;
    storageDesc.size = 256;
    storageDesc.heapType = RenderHeapType::DEFAULT;
    storageDesc.flags = RenderBufferFlag::STORAGE;
    storage = device->createBuffer(storageDesc);
    // The set's single read-write structured buffer is pointed at storage. The set is created from
    // the same description the layout used.
    set = device->createDescriptorSet(setDesc);
    set->setBuffer(0, storage.get());
  }
};

// A function-local static, so the Vulkan device is created on the first benchmark call rather than
// at program start.
Scene& scene()
{
  static Scene s_scene;
  return s_scene;
}

void recordThroughInterface(RenderCommandList& list, Scene& s)
{
  list.begin();
  // The barrier moves the target into the colour-write layout before any draw, in every recorded
  // frame.
  const RenderTextureBarrier toColor = {s.target.texture.get(), RenderTextureLayout::COLOR_WRITE};
  list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
  list.setFramebuffer(s.target.framebuffer.get());
  const RenderViewport viewport = {0, 0, float(s_size), float(s_size), 0, 1};
  list.setViewports(&viewport);
  list.setGraphicsPipelineLayout(s.layout.get());
  for (uint32_t i = 0; i < s_drawCount; i++)
  {
    if (i % 4 == 0)
    {
      list.setPipeline(s.pipelines[(i / 4) % 2].get());
    }
    if (i % 8 == 0)
    {
      // The binding offsets run only where i is a multiple of 8, so i % 64 gives offsets 0 to 448
      // and i % 32 gives 0 to 248. Each view is 24 bytes long.
      const RenderVertexBufferView views[] = {{{s.vertices.get(), (i % 64) * 8ull}, 24},
                                              {{s.vertices.get(), (i % 32) * 8ull}, 24}};
      list.setVertexBuffers(0, views, 2, s.slots, 2);
    }
    if (i % 16 == 0)
    {
      // i is a multiple of 16 here, so the scissor starts at x = 0, 16, 32 or 48.
      const RenderRect scissor = {int32_t(i % s_size), 0, int32_t(s_size), int32_t(s_size)};
      list.setScissors(&scissor);
    }
    if (i % 100 == 0)
    {
      list.setGraphicsDescriptorSet(s.set.get(), 0);
    }
    // Writes the draw index as the 4-byte pixel-stage push constant the layout declares.
    list.setGraphicsPushConstants(0, &i);
    list.drawInstanced(3, 1, 0, 0);
  }
  list.end();
}

// Makes the same commands as recordThroughInterface with raw Vulkan calls. It reaches each
// object's handle through static_cast, so every scene object must have come from the Vulkan back
// end. Neither path submits its commands, so both measure recording alone.
void recordDirectly(VkCommandBuffer commandBuffer, Scene& s)
{
  auto* texture = static_cast<VulkanTexture*>(s.target.texture.get());
  const auto* framebuffer = static_cast<const VulkanFramebuffer*>(s.target.framebuffer.get());
  const auto* layout = static_cast<const VulkanPipelineLayout*>(s.layout.get());
  const VkPipeline pipelines[] = {static_cast<const VulkanPipeline*>(s.pipelines[0].get())->vk,
                                  static_cast<const VulkanPipeline*>(s.pipelines[1].get())->vk};
  const VkBuffer vertexBuffer = static_cast<const VulkanBuffer*>(s.vertices.get())->vk;
  const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(s.set.get())->vk;

  // Resetting a single command buffer is allowed only because its pool was created with
  // VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT.
  vkResetCommandBuffer(commandBuffer, 0);
  VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commandBuffer, &beginInfo);
  VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = barrier.srcAccessMask;
  // Starting from VK_IMAGE_LAYOUT_UNDEFINED discards the image's contents. Nothing in the frame
  // reads the previous contents, so this is harmless.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture->vk;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
  const VkViewport viewport = {0, 0, float(s_size), float(s_size), 0, 1};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  VkRenderPassBeginInfo passInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  passInfo.renderPass = framebuffer->renderPass;
  passInfo.framebuffer = framebuffer->vk;
  passInfo.renderArea = {{0, 0}, {s_size, s_size}};
  // Uses the render pass stored with the framebuffer, so the pass matches the framebuffer's
  // attachments.
  vkCmdBeginRenderPass(commandBuffer, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
  for (uint32_t i = 0; i < s_drawCount; i++)
  {
    if (i % 4 == 0)
    {
      vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[(i / 4) % 2]);
    }
    if (i % 8 == 0)
    {
      const VkBuffer buffers[] = {vertexBuffer, vertexBuffer};
      const VkDeviceSize offsets[] = {(i % 64) * 8ull, (i % 32) * 8ull};
      vkCmdBindVertexBuffers(commandBuffer, 0, 2, buffers, offsets);
    }
    if (i % 16 == 0)
    {
      // The width 64 - x keeps the rectangle inside the target. For example, x = 48 gives a width
      // of 16.
      const VkRect2D scissor = {{int32_t(i % s_size), 0}, {s_size - i % s_size, s_size}};
      vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
    }
    if (i % 100 == 0)
    {
      vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout->vk, 0, 1, &set, 0, nullptr);
    }
    // The stage must be the fragment stage to match the layout's push-constant range, which is
    // declared for the pixel stage with a size of 4.
    vkCmdPushConstants(commandBuffer, layout->vk, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &i);
    vkCmdDraw(commandBuffer, 3, 1, 0, 0);
  }
  vkCmdEndRenderPass(commandBuffer);
  vkEndCommandBuffer(commandBuffer);
}

void reportRate(benchmark::State& state)
{
  // The counter totals commands over all iterations divided by 1000, and kIsRate divides that by
  // elapsed seconds, which gives commands per millisecond. For example, at 2 ms per frame: 24,475
  // × 500 frames/s / 1000 = 12,237.5.
  state.counters["commands_per_ms"] =
      benchmark::Counter(double(s_commandsPerFrame) * double(state.iterations()) / 1000.0, benchmark::Counter::kIsRate);
}

void BM_RecordFrameThroughInterface(benchmark::State& state)
{
  Scene& s = scene();
  if (s.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // One command list is reused by every iteration. Each recording begins it again.
  auto list = s.queue->createCommandList();
  for (auto _ : state)
  {
    recordThroughInterface(*list, s);
  }
  reportRate(state);
}
BENCHMARK(BM_RecordFrameThroughInterface)->Unit(benchmark::kMillisecond);

void BM_RecordFrameDirectly(benchmark::State& state)
{
  Scene& s = scene();
  if (s.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto* device = static_cast<VulkanDevice*>(s.device.get());
  // The pool uses the device's first queue family index.
  VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = device->queueFamilyIndices[0];
  VkCommandPool pool = VK_NULL_HANDLE;
  // One primary command buffer is allocated outside the timed loop. recordDirectly resets it on
  // each pass.
  vkCreateCommandPool(device->device, &poolInfo, nullptr, &pool);
  VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocateInfo.commandPool = pool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(device->device, &allocateInfo, &commandBuffer);
  for (auto _ : state)
  {
    recordDirectly(commandBuffer, s);
  }
  // Destroying the pool also frees the command buffer allocated from it.
  vkDestroyCommandPool(device->device, pool, nullptr);
  reportRate(state);
}
BENCHMARK(BM_RecordFrameDirectly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

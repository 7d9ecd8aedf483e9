/*
 * Checks that the Vulkan back end stays correct when several threads use one device at once, and
 * that a semaphore orders work between two queues. The first test starts four threads that each
 * build their own compute pipeline, queue, fence and buffers. Each thread runs a fill shader three
 * times with a different push-constant base and compares the values it reads back. Mismatches are
 * counted in an atomic and checked on the main thread after joining. The second test copies on a
 * direct queue, signals a semaphore, and has a copy queue wait on it before reading the result
 * back.
 */
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace easel::test
{
namespace
{

using VulkanThreadsTest = VulkanTest;

// Each thread makes its own pipeline, queue, list and buffers, records and submits; they share the device,
// its memory allocator and the one VkQueue with its lock.
TEST_F(VulkanThreadsTest, PipelinesAndSubmissionsFromSeveralThreadsAtOnce)
{
  constexpr uint32_t threadCount = 4;
  constexpr uint32_t rounds = 3;
  constexpr uint32_t count = 128;
  // Counted atomically rather than with EXPECT inside the threads, and checked only after every
  // thread has joined.
  std::atomic<uint32_t> mismatches{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < threadCount; t++)
  {
    threads.emplace_back(
        [&, t]
        {
          RenderDescriptorRange range;
          range.type = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
          range.count = 1;
          RenderDescriptorSetDesc setDesc;
          setDesc.descriptorRanges = &range;
          setDesc.descriptorRangesCount = 1;
          RenderPushConstantRange push;
          push.size = 4;
          push.stageFlags = RenderShaderStageFlag::COMPUTE;
          RenderPipelineLayoutDesc layoutDesc;
          layoutDesc.pushConstantRanges = &push;
          layoutDesc.pushConstantRangesCount = 1;
          layoutDesc.descriptorSetDescs = &setDesc;
          layoutDesc.descriptorSetDescsCount = 1;
          auto layout = device().createPipelineLayout(layoutDesc);
          auto computeShader =
              device().createShader(s_fill_comp, sizeof(s_fill_comp), "main", RenderShaderFormat::SPIRV);
          // Specialization constant 0 carries a per-thread multiplier, so the four pipelines
          // differ: thread 0 multiplies by 2, thread 3 by 5.
          const RenderSpecConstant multiplier = {0, t + 2};
          RenderComputePipelineDesc pipelineDesc;
          pipelineDesc.pipelineLayout = layout.get();
          pipelineDesc.computeShader = computeShader.get();
          pipelineDesc.specConstants = &multiplier;
          pipelineDesc.specConstantsCount = 1;
          auto pipeline = device().createComputePipeline(pipelineDesc);
          auto queue = device().createCommandQueue(RenderCommandListType::COMPUTE);
          auto fence = device().createCommandFence();
          auto list = queue->createCommandList();
          RenderBufferDesc valuesDesc;
          valuesDesc.size = count * 4;
          valuesDesc.heapType = RenderHeapType::DEFAULT;
          valuesDesc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
          auto values = device().createBuffer(valuesDesc);
          RenderBufferDesc readbackDesc;
          readbackDesc.size = count * 4;
          readbackDesc.heapType = RenderHeapType::READBACK;
          auto readback = device().createBuffer(readbackDesc);
          auto set = device().createDescriptorSet(setDesc);
          set->setBuffer(0, values.get());
          for (uint32_t round = 0; round < rounds; round++)
          {
            list->begin();
            const RenderBufferBarrier toWrite = {values.get(), RenderBufferAccess::WRITE};
            // Each round's dispatch writes the buffer the previous round's copy read, so it is
            // moved back to write access first.
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(pipeline.get());
            list->setComputePipelineLayout(layout.get());
            list->setComputeDescriptorSet(set.get(), 0);
            // The base differs each round, so stale data from an earlier round shows up as a
            // mismatch.
            const uint32_t base = round * 100000;
            list->setComputePushConstants(0, &base);
            // count / 64 = 2 groups, which covers all 128 values only if each group of the shader
            // fills 64.
            list->dispatch(count / 64, 1, 1);
            const RenderBufferBarrier toCopy = {values.get(), RenderBufferAccess::READ};
            list->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            list->copyBuffer(readback.get(), values.get());
            list->end();
            const RenderCommandList* lists[] = {list.get()};
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
            const auto* result = static_cast<const uint32_t*>(readback->map());
            for (uint32_t i = 0; i < count; i++)
            {
              // Expected value is i × (t + 2) + base: thread 1 in round 2 expects 5 × 3 + 200000 =
              // 200015 at index 5.
              mismatches += result[i] != i * (t + 2) + base;
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0u);
}

// Semaphores order submissions across queues; a list waits on work another submission signalled.
TEST_F(VulkanThreadsTest, SemaphoreOrdersTwoQueues)
{
  // Different list types give two command queues; only the semaphore orders the reader after the
  // writer.
  auto first = device().createCommandQueue(RenderCommandListType::DIRECT);
  auto second = device().createCommandQueue(RenderCommandListType::COPY);
  auto semaphore = device().createCommandSemaphore();
  auto fence = device().createCommandFence();
  const uint32_t pattern[4] = {1, 2, 3, 4};
  auto upload = buffer(sizeof(pattern), RenderHeapType::UPLOAD, RenderBufferFlag::NONE, pattern);
  auto local = buffer(sizeof(pattern), RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto readback = buffer(sizeof(pattern), RenderHeapType::READBACK, RenderBufferFlag::NONE);
  auto writer = first->createCommandList();
  writer->begin();
  writer->copyBuffer(local.get(), upload.get());
  writer->end();
  auto reader = second->createCommandList();
  reader->begin();
  const RenderBufferBarrier toRead = {local.get(), RenderBufferAccess::READ};
  reader->barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
  reader->copyBuffer(readback.get(), local.get());
  reader->end();
  RenderCommandSemaphore* semaphores[] = {semaphore.get()};
  const RenderCommandList* writerLists[] = {writer.get()};
  const RenderCommandList* readerLists[] = {reader.get()};
  // The writer signals the semaphore and has no fence, and the reader waits on it and signals the
  // fence, so the single wait below sees the copy through both lists.
  first->executeCommandLists(writerLists, 1, nullptr, 0, semaphores, 1, nullptr);
  second->executeCommandLists(readerLists, 1, semaphores, 1, nullptr, 0, fence.get());
  second->waitForCommandFence(fence.get());
  EXPECT_EQ(std::memcmp(readback->map(), pattern, sizeof(pattern)), 0);
  // The writer's list finished before the reader's, which waited for it.
  auto idle = device().createCommandFence();
  // An empty, waited-on submission on the first queue, so nothing is pending there when the test's
  // objects are destroyed.
  first->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, idle.get());
  first->waitForCommandFence(idle.get());
}

} // namespace
} // namespace easel::test

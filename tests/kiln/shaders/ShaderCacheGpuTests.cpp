#include "kiln/frame/ShaderCache.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/RasterDescriptionTable.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace Kiln::test
{
namespace
{

using ShaderCacheGpu = LibraryTest;

// Polls until done() holds, for at most a minute; the caller asserts on what it waited for.
template <typename Done> void waitUntil(Done done)
{
  for (int i = 0; i < 60000 && !done(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ShaderCacheGpu, SpecialisedShadersForEveryDescription)
{
  for (const uint32_t sampleCount : {1u, 4u})
  {
    easel::RenderMultisampling multisampling;
    multisampling.sampleCount = sampleCount;
    ShaderCache cache(2, 2);
    cache.setup(m_device.get(), easel::RenderShaderFormat::SPIRV, m_library.get(), multisampling);
    cache.getUbershader()->waitForPipelineCreation();
    const auto descriptions = specialisedRasterDescriptions();
    for (const ShaderDescription& description : descriptions)
    {
      cache.submit(description);
    }
    waitUntil([&] { return cache.shaderCount() == descriptions.size(); });
    ASSERT_EQ(cache.shaderCount(), descriptions.size()) << sampleCount;
    for (const ShaderDescription& description : descriptions)
    {
      const RasterShader* shader = cache.getShader(description);
      ASSERT_NE(shader, nullptr);
      EXPECT_NE(shader->pipeline, nullptr);
    }
    cache.discardPending();
    cache.clear();
    EXPECT_EQ(cache.shaderCount(), 0u);
  }
}

TEST_F(ShaderCacheGpu, TheWarmUpDrawsTheFirstFramesPipelinesAndEachShaderBeforeDrawsSeeIt)
{
  ShaderCache cache(2, 2);
  cache.setup(m_device.get(), easel::RenderShaderFormat::SPIRV, m_library.get(), easel::RenderMultisampling());
  DrawWarmup* warmup = cache.getWarmup();
  ASSERT_NE(warmup, nullptr);
  // The first frames' pipelines are made at once and drawn, unasked; the others are not drawn.
  waitUntil([&] { return warmup->drawCount() >= 2; });
  ASSERT_EQ(warmup->drawCount(), 2u);
  cache.getUbershader()->startRemainingPipelines();
  cache.getUbershader()->waitForPipelineCreation();

  const auto descriptions = specialisedRasterDescriptions();
  for (const ShaderDescription& description : descriptions)
  {
    cache.submit(description);
  }
  // Whenever n shaders can be seen, n of their warm-up draws have run.
  for (uint32_t seen = 0; seen < descriptions.size();)
  {
    const uint32_t count = cache.shaderCount();
    EXPECT_GE(warmup->drawCount(), 2 + count);
    if (count == seen)
    {
      waitUntil([&] { return cache.shaderCount() > seen; });
      ASSERT_GT(cache.shaderCount(), seen) << "a shader was never built";
    }
    seen = count;
  }
  EXPECT_EQ(warmup->drawCount(), 2 + descriptions.size());
}

TEST_F(ShaderCacheGpu, EmptyingTheCacheDuringRealWorkNeverWaitsForAWarmUpDraw)
{
  ShaderCache cache(2, 2);
  cache.setup(m_device.get(), easel::RenderShaderFormat::SPIRV, m_library.get(), easel::RenderMultisampling());
  cache.getUbershader()->waitForPipelineCreation();
  {
    // The renderer empties the cache from inside real work (a multisampling change between tasks).
    const RealWorkScope realWork(cache.getWarmup());
    const auto descriptions = specialisedRasterDescriptions();
    for (const ShaderDescription& description : descriptions)
    {
      cache.submit(description);
    }
    // Each compiler thread took a description; once built, its warm-up draw waits for the real work to end.
    waitUntil(
        [&]
        {
          std::lock_guard lock(cache.queueMutex);
          return cache.descriptionQueue.size() + 2 <= descriptions.size();
        });
    cache.discardPending();
    cache.clear();
  }
  EXPECT_EQ(cache.shaderCount(), 0u);
}

} // namespace
} // namespace Kiln::test

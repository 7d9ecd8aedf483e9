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
    for (int i = 0; i < 60000 && cache.shaderCount() < descriptions.size(); i++)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

} // namespace
} // namespace Kiln::test

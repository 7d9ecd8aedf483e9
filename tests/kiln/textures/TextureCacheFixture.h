// A texture cache with its workers and shader library on the test's device.
#pragma once

#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"
#include "tests/easel/VulkanTestFixture.h"

#include <memory>

namespace KilnTest
{
class TextureCacheFixture : public easel::test::VulkanTest
{
protected:
  void SetUp() override
  {
    VulkanTest::SetUp();
    if (HasFatalFailure())
    {
      return;
    }
    m_library = std::make_unique<Kiln::ShaderLibrary>(false, false);
    m_library->setupCommonShaders(m_interface.get(), m_device.get());
    m_directWorker =
        std::make_unique<Kiln::RenderWorker>(m_device.get(), "Texture Direct", easel::RenderCommandListType::DIRECT);
    m_copyWorker =
        std::make_unique<Kiln::RenderWorker>(m_device.get(), "Texture Copy", easel::RenderCommandListType::COPY);
    makeCache(1);
  }

  void TearDown() override
  {
    m_cache.reset();
    m_copyWorker.reset();
    m_directWorker.reset();
    m_library.reset();
    VulkanTest::TearDown();
  }

  // Replaces the cache with one of streamThreads stream threads.
  void makeCache(uint32_t streamThreads)
  {
    m_cache.reset();
    m_cache =
        std::make_unique<Kiln::TextureCache>(m_directWorker.get(), m_copyWorker.get(), streamThreads, m_library.get());
  }

  std::unique_ptr<Kiln::ShaderLibrary> m_library;
  std::unique_ptr<Kiln::RenderWorker> m_directWorker;
  std::unique_ptr<Kiln::RenderWorker> m_copyWorker;
  std::unique_ptr<Kiln::TextureCache> m_cache;
};
} // namespace KilnTest

// A texture cache on the machine's Vulkan device for the renderer's benchmarks, without the validation layer.
#pragma once

#include "easel/RenderInterface.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <cstdlib>
#include <memory>

namespace KilnBench
{
struct CacheOnDevice
{
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<Kiln::ShaderLibrary> library;
  std::unique_ptr<Kiln::RenderWorker> directWorker;
  std::unique_ptr<Kiln::RenderWorker> copyWorker;
  std::unique_ptr<Kiln::TextureCache> cache;

  // cache stays null without a Vulkan device.
  explicit CacheOnDevice(uint32_t streamThreads)
  {
    // Measure the cache, not a validation layer.
    unsetenv("VK_INSTANCE_LAYERS");
    renderInterface = easel::CreateVulkanInterface();
    if (renderInterface == nullptr || (device = renderInterface->createDevice("")) == nullptr)
    {
      return;
    }
    library = std::make_unique<Kiln::ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    directWorker = std::make_unique<Kiln::RenderWorker>(device.get(), "Direct", easel::RenderCommandListType::DIRECT);
    copyWorker = std::make_unique<Kiln::RenderWorker>(device.get(), "Copy", easel::RenderCommandListType::COPY);
    cache = std::make_unique<Kiln::TextureCache>(directWorker.get(), copyWorker.get(), streamThreads, library.get());
  }
};
} // namespace KilnBench

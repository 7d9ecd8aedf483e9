/*
 * Creates the graphics device during set-up and what is built on it. createDevice resolves the
 * configured API, takes the device made ahead when it still fits or makes an interface and device
 * (retrying once with the other API when the API is Automatic), prints the device, then applies
 * chooseDeviceWorkaround, which may swap a Direct3D 12 device for a Vulkan one.
 * createWorkersAndSwapChain and createShadersAndTextures build on device and renderInterface; the
 * texture cache is handed the texture workers, so the workers must exist first. Each failure
 * prints to stderr and returns a SetupResult other than Success.
 */
#include "kiln/app/Application.h"
#include "kiln/app/PreparedRenderer.h"
#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/shaders/DynamicLibraries.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <cstdio>

namespace Kiln
{
namespace
{
using GraphicsAPI = UserConfiguration::GraphicsAPI;
} // namespace

void Application::printError(const char* text)
{
  // Flushed at once so the message is out before set-up reports its failure.
  std::fputs(text, stderr);
  std::fflush(stderr);
}

Application::Platform Application::defaultPlatform()
{
  Platform result;
  // createDevice compares createInterface against createPlatformInterface, so a platform whose
  // createInterface is replaced never takes the renderer made ahead.
  result.loadLibraries = &loadDynamicLibraries;
  result.createInterface = &createPlatformInterface;
  return result;
}

DeviceWorkaround chooseDeviceWorkaround(GraphicsAPI chosenAPI, const UserConfiguration& userConfig,
                                        const easel::RenderDeviceDescription& description,
                                        const easel::RenderDeviceCapabilities& capabilities)
{
  DeviceWorkaround result;
  // Any setting but Disabled, Automatic included, starts with hardware resolve on; for APIs other
  // than Direct3D 12 this is the whole result.
  result.hardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
  if (chosenAPI != GraphicsAPI::D3D12)
  {
    return result;
  }
  const bool automatic = userConfig.graphicsAPI == GraphicsAPI::Automatic;
  const uint64_t driver = description.driverVersion;
  const std::string& name = description.name;
  switch (description.vendor)
  {
  case 0x1002:
  {
    // The driver thresholds are compared as whole 64-bit values.
    const bool old = driver < 0x001800142B080005ull;
    const bool rx90 = name.find("AMD Radeon RX 90") != std::string::npos;
    const bool bad = old || (rx90 && driver < 0x00200000794103EDull);
    if (!automatic)
    {
      // With an API chosen explicitly, only a driver judged bad by the checks above forces Vulkan.
      result.fallBackToVulkan = bad;
    }
    else if (rx90 || bad)
    {
      // Under Automatic a name matching the first pattern falls back whatever its driver.
      result.fallBackToVulkan = true;
    }
    else
    {
      const bool rx7 =
          name.find("AMD Radeon RX 7") != std::string::npos || name.find("AMD Radeon(TM) RX 7") != std::string::npos;
      // Otherwise the fallback needs all three: a name matching the second patterns, an Automatic
      // internal color format and a device preferring HDR.
      result.fallBackToVulkan = rx7 &&
                                userConfig.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic &&
                                capabilities.preferHDR;
    }
    break;
  }
  case 0x8086:
    // This vendor falls back below the threshold even when Direct3D 12 was chosen explicitly.
    result.fallBackToVulkan = driver < 0x001F000000650844ull;
    break;
  case 0x10DE:
    switch (userConfig.hardwareResolve)
    {
    case UserConfiguration::HardwareResolve::Disabled:
      result.hardwareResolve = false;
      break;
    case UserConfiguration::HardwareResolve::Enabled:
      result.hardwareResolve = true;
      break;
    // Automatic hardware resolve is decided by the driver version alone.
    default:
      result.hardwareResolve = driver + 1 < 0x00200000000F19BFull;
      break;
    }
    // An explicit choice of Direct3D 12 is kept here whatever the driver.
    result.fallBackToVulkan = automatic && driver < 0x001E0000000E1D5Bull;
    break;
  // Other vendors keep the resolve chosen by the user configuration and Direct3D 12.
  default:
    break;
  }
  return result;
}

SetupResult Application::createDevice(std::unique_ptr<PreparedRenderer>& prepared)
{
  const UserConfiguration& userConfig = configurations.user;
  chosenGraphicsAPI = resolveGraphicsAPI(userConfig.graphicsAPI);
  // The device and pipelines made ahead serve when they were made for this API on this platform.
  prepared = takePreparedRenderer();
  // The prepared renderer is dropped when a device already exists, it holds no device, it was made
  // for another API, or the platform's interface factory was replaced.
  if (prepared != nullptr && (device != nullptr || prepared->device == nullptr || prepared->api != chosenGraphicsAPI ||
                              platform.createInterface != &createPlatformInterface))
  {
    prepared.reset();
  }
  if (prepared != nullptr)
  {
    renderInterface = std::move(prepared->renderInterface);
    device = std::move(prepared->device);
  }
  else if (device == nullptr)
  {
    const SetupResult result = createInterfaceAndDevice();
    if (result != SetupResult::Success)
    {
      return result;
    }
  }

  // Reached only with a device: the branches above either set one or returned a failure.
  const easel::RenderDeviceDescription& description = device->getDescription();
  std::printf("Device Name: %s\n", description.name.c_str());
  std::printf("Device Vendor: 0x%X\n", description.vendor);
  std::printf("Driver Version: 0x%llx\n", static_cast<unsigned long long>(description.driverVersion));
  std::fflush(stdout);
  return applyDeviceWorkarounds(prepared);
}

SetupResult Application::createInterfaceAndDevice()
{
  // Only Direct3D 12 and Vulkan are made here; if the interface cannot be made, device stays null
  // and the checks below report it.
  auto createFor = [this](GraphicsAPI api) -> SetupResult
  {
    if (api != GraphicsAPI::D3D12 && api != GraphicsAPI::Vulkan)
    {
      printError(api == GraphicsAPI::Metal
                     ? "Metal is not supported on this platform. Please select a different Graphics API.\n"
                     : "Unknown Graphics API specified in configuration.\n");
      return SetupResult::UnsupportedGraphicsAPI;
    }
    renderInterface = platform.createInterface(api);
    if (renderInterface != nullptr)
    {
      device = renderInterface->createDevice("");
    }
    return SetupResult::Success;
  };

  SetupResult result = createFor(chosenGraphicsAPI);
  if (result != SetupResult::Success)
  {
    return result;
  }
  // The retry happens once and only under Automatic: an explicitly chosen API that yields no
  // device ends in NoGraphicsDevice.
  if (configurations.user.graphicsAPI == GraphicsAPI::Automatic && device == nullptr)
  {
    const bool fromD3D12 = chosenGraphicsAPI == GraphicsAPI::D3D12;
    printError(fromD3D12 ? "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"
                         : "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
    chosenGraphicsAPI = fromD3D12 ? GraphicsAPI::Vulkan : GraphicsAPI::D3D12;
    // Dropped before the other API's interface is made, so at most one interface exists at a time.
    renderInterface.reset();
    result = createFor(chosenGraphicsAPI);
    if (result != SetupResult::Success)
    {
      return result;
    }
  }
  if (renderInterface == nullptr)
  {
    printError("Unable to initialize graphics API.\n");
    return SetupResult::GraphicsAPINotInitialized;
  }
  if (device == nullptr)
  {
    printError("Unable to find compatible graphics device.\n");
    return SetupResult::NoGraphicsDevice;
  }
  return SetupResult::Success;
}

SetupResult Application::applyDeviceWorkarounds(std::unique_ptr<PreparedRenderer>& prepared)
{
  const DeviceWorkaround workaround = chooseDeviceWorkaround(chosenGraphicsAPI, configurations.user,
                                                             device->getDescription(), device->getCapabilities());
  // Stored even without a fallback; createShadersAndTextures reads it for the shader library and
  // the fit of the prepared pipelines.
  hardwareResolve = workaround.hardwareResolve;
  if (!workaround.fallBackToVulkan)
  {
    return SetupResult::Success;
  }
  std::fputs("Falling back to Vulkan due to device workaround.\n", stdout);
  std::fflush(stdout);
  // Pipelines made ahead on this device go with it.
  prepared.reset();
  // The device goes before the interface that made it is replaced on the next line; there is no
  // further fallback if Vulkan fails.
  device.reset();
  renderInterface = platform.createInterface(GraphicsAPI::Vulkan);
  if (renderInterface == nullptr)
  {
    printError("Unable to initialize graphics API.\n");
    return SetupResult::GraphicsAPINotInitialized;
  }
  chosenGraphicsAPI = GraphicsAPI::Vulkan;
  device = renderInterface->createDevice("");
  if (device == nullptr)
  {
    printError("Unable to find compatible graphics device.\n");
    return SetupResult::NoGraphicsDevice;
  }
  return SetupResult::Success;
}

void Application::createWorkersAndSwapChain()
{
  for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders)
  {
    uploader = std::make_unique<BufferUploader>(device.get());
  }
  using easel::RenderCommandListType;
  framebufferGraphicsWorker =
      std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
  textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
  textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
  workloadGraphicsWorker =
      std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
  presentGraphicsWorker =
      std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);

  easel::RenderSwapChainDesc swapChainDesc;
  swapChainDesc.window = appWindow->windowHandle;
  swapChainDesc.format = easel::RenderFormat::B8G8R8A8_UNORM;
  // Triple buffering gives three swap-chain textures; any other setting gives two.
  swapChainDesc.textureCount =
      configurations.user.displayBuffering == UserConfiguration::DisplayBuffering::Triple ? 3 : 2;
  if (device->getCapabilities().presentWait)
  {
    swapChainDesc.presentWait = true;
    // With present wait, Vulkan allows two frames in flight and Direct3D 12 one.
    swapChainDesc.maxFrameLatency = chosenGraphicsAPI == GraphicsAPI::Vulkan ? 2 : 1;
  }
  swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
}

void Application::createShadersAndTextures(std::unique_ptr<PreparedRenderer>& prepared, bool usesHDR)
{
  // Computed first because pipelinesFit compares the prepared pipelines against it.
  multisampling = multisamplingFor(configurations.user, *device, usesHDR);
  std::unique_ptr<RasterShaderUber> ubershader;
  if (prepared != nullptr && prepared->pipelinesFit(usesHDR, hardwareResolve, multisampling))
  {
    shaderLibrary = std::move(prepared->shaderLibrary);
    ubershader = std::move(prepared->ubershader);
  }
  else
  {
    // Pipelines that do not fit are released before new ones are made; ubershader then stays null
    // when handed to the cache.
    prepared.reset();
    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, hardwareResolve);
    shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
  }

  // Half the hardware threads compile specialised shaders and all but two set up the ubershader, one at least.
  shaderCache = std::make_unique<ShaderCache>(std::max(threadCount / 2, 1u), ubershaderThreadCount(threadCount));
  shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(), multisampling,
                     std::move(ubershader));

  textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                TextureCache::streamThreadCountFor(threadCount), shaderLibrary.get());
  // Replacements may take two thirds of the video memory, and at least 512 MiB.
  const uint64_t videoMemory = device->getDescription().dedicatedVideoMemory;
  // For example, 12 GiB of video memory allows 8 GiB; 512 MiB would allow about 341 MiB, so the
  // 512 MiB floor applies.
  textureCache->setReplacementPoolLimit(std::max(videoMemory * 2 / 3, uint64_t(512) << 20));
}
} // namespace Kiln

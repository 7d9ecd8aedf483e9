#include "kiln/app/Application.h"

#include "common/file_helpers.h"
#include "common/platform.h"
#include "kiln/app/PreparedRenderer.h"
#include "kiln/base/BufferUploader.h"
#include "kiln/base/FileDialog.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/VI.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/RenderToRAMResources.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/GameEditor.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/InspectorOverlay.h"
#include "kiln/inspector/PresetEditors.h"
#include "kiln/shaders/DynamicLibraries.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <SDL.h>
#include <cstdio>
#include <sstream>
#include <thread>

namespace Kiln
{
namespace
{
using GraphicsAPI = UserConfiguration::GraphicsAPI;

// Task addresses may carry segment bits above the 64 MiB the renderer addresses.
constexpr uint32_t TaskAddressMask = 0x3FFFFFF;

void observeCommand(void* userData, State* state, uint32_t address, uint32_t w0, uint32_t w1)
{
  TaskView view(*state);
  static_cast<TaskObserver*>(userData)->onCommand(view, address, w0, w1);
}

// Flips a flag that other threads read, with a compare-exchange so that no flip is lost.
void flipFlag(std::atomic<bool>& flag)
{
  bool value = flag.load();
  while (!flag.compare_exchange_weak(value, !value))
  {
  }
}

// Where a mouse event happened, in window coordinates; false for other events.
bool pointerOf(const SDL_Event& event, int32_t& x, int32_t& y)
{
  switch (event.type)
  {
  case SDL_MOUSEMOTION:
    x = event.motion.x;
    y = event.motion.y;
    return true;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    x = event.button.x;
    y = event.button.y;
    return true;
  case SDL_MOUSEWHEEL:
    x = event.wheel.mouseX;
    y = event.wheel.mouseY;
    return true;
  default:
    return false;
  }
}

void printError(const char* text)
{
  std::fputs(text, stderr);
  std::fflush(stderr);
}

uint32_t sampleCountLog2(uint32_t sampleCount)
{
  uint32_t log = 0;
  while (log < 3 && (1u << (log + 1)) <= sampleCount)
  {
    log++;
  }
  return log;
}

bool windowIsNull(const easel::RenderWindow& window)
{
  return window == easel::RenderWindow{};
}

// What the present thread asks of the window: whether it moved and the display's refresh rate.
class ApplicationPresentWindow final : public PresentWindow
{
public:
  explicit ApplicationPresentWindow(ApplicationWindow* window) : m_window(window) {}
  bool detectWindowMoved() override { return m_window->detectWindowMoved(); }
  void detectRefreshRate() override { m_window->detectRefreshRate(); }
  uint32_t getRefreshRate() const override { return m_window->getRefreshRate(); }

private:
  ApplicationWindow* m_window;
};

// The VI registers as they are now; origin, width and the line registers masked to their used bits.
VI readVI(const RendererCore& core)
{
  const std::array<uint32_t*, 14>& VI_REG = core.VI_REG;
  VI vi;
  vi.status = *VI_REG[0];
  vi.origin = *VI_REG[1] & 0xFFFFFF;
  vi.width = *VI_REG[2] & 0xFFF;
  vi.intr = *VI_REG[3] & 0x3FF;
  vi.current = *VI_REG[4] & 0x3FF;
  vi.burst = *VI_REG[5];
  vi.vSync = *VI_REG[6] & 0x3FF;
  vi.hSync = *VI_REG[7];
  vi.leap = *VI_REG[8];
  vi.hStart = *VI_REG[9];
  vi.vStart = *VI_REG[10];
  vi.vBurst = *VI_REG[11];
  vi.xScale = *VI_REG[12];
  vi.yScale = *VI_REG[13];
  return vi;
}
} // namespace

void DataPaths::set(const std::filesystem::path& folder)
{
  dataFolder = folder;
  userConfigurationPath = folder.empty() ? std::filesystem::path() : folder / "kiln.json";
  imguiPath = folder.empty() ? std::filesystem::path() : folder / "kiln-imgui.ini";
}

Application::Platform Application::defaultPlatform()
{
  Platform result;
  result.loadLibraries = &loadDynamicLibraries;
  result.createInterface = &createPlatformInterface;
  return result;
}

DeviceWorkaround chooseDeviceWorkaround(GraphicsAPI chosenAPI, const UserConfiguration& userConfig,
                                        const easel::RenderDeviceDescription& description,
                                        const easel::RenderDeviceCapabilities& capabilities)
{
  DeviceWorkaround result;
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
    const bool old = driver < 0x001800142B080005ull;
    const bool rx90 = name.find("AMD Radeon RX 90") != std::string::npos;
    const bool bad = old || (rx90 && driver < 0x00200000794103EDull);
    if (!automatic)
    {
      result.fallBackToVulkan = bad;
    }
    else if (rx90 || bad)
    {
      result.fallBackToVulkan = true;
    }
    else
    {
      const bool rx7 =
          name.find("AMD Radeon RX 7") != std::string::npos || name.find("AMD Radeon(TM) RX 7") != std::string::npos;
      result.fallBackToVulkan = rx7 &&
                                userConfig.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic &&
                                capabilities.preferHDR;
    }
    break;
  }
  case 0x8086:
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
    default:
      result.hardwareResolve = driver + 1 < 0x00200000000F19BFull;
      break;
    }
    result.fallBackToVulkan = automatic && driver < 0x001E0000000E1D5Bull;
    break;
  default:
    break;
  }
  return result;
}

Application::Application(const Core& hostCore, const AppConfiguration& applicationConfig)
    : core(hostCore), appConfig(applicationConfig)
{
  threadCount = std::max(std::thread::hardware_concurrency(), 1u);
  if (appConfig.useLocalAppData)
  {
    appConfig.dataFolder = getLocalAppDataPath(std::filesystem::path(appConfig.appId).string());
  }
  dataPaths.set(appConfig.dataFolder);
  std::error_code error;
  if (!dataPaths.dataFolder.empty() && !std::filesystem::create_directories(dataPaths.dataFolder, error) && error)
  {
    // Without its folder the renderer keeps no configuration, window layout or draw-state list.
    std::fprintf(stderr, "[kiln] the data folder %s cannot be created (%s); running without it\n",
                 vesk::platform::path_to_utf8(dataPaths.dataFolder).c_str(), error.message().c_str());
    std::fflush(stderr);
    dataPaths.set({});
  }
  DrawStateLog::setDataFolder(dataPaths.dataFolder);
}

Application::~Application()
{
  {
    std::lock_guard events(m_eventMutex);
    m_hotkeysLive = false;
  }
  loseOverlays(releaseStateAndQueues());
  releaseDeviceObjects();
  appWindow.reset();
  interpreter.reset();
}

void Application::drainQueues()
{
  if (workloadQueue == nullptr || presentQueue == nullptr || state == nullptr || !workloadQueue->running)
  {
    return;
  }
  workloadQueue->waitForWorkloadId(state->submitter.workloadCounter());
  presentQueue->waitForPresentId(state->screen.presentCounter());
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
}

std::vector<std::shared_ptr<Overlay>> Application::releaseStateAndQueues()
{
  // The present thread may wait on the workload queue for a workload it shows: both queues finish everything
  // handed to them before either is destroyed. The overlays are made ready before they lose the device.
  drainQueues();
  if (m_overlayInitThread.joinable())
  {
    m_overlayInitThread.join();
  }
  std::vector<std::shared_ptr<Overlay>> overlays;
  std::unique_ptr<PresentQueue> presents;
  {
    std::lock_guard lock(m_overlayMutex);
    if (m_queueTakesOverlays)
    {
      overlays = presentQueue->overlays();
      // A closed inspector is in no list but may still hold what it drew with.
      if (m_inspector != nullptr && std::find(overlays.begin(), overlays.end(), m_inspector) == overlays.end())
      {
        overlays.push_back(m_inspector);
      }
    }
    m_queueTakesOverlays = false;
    presents = std::move(presentQueue);
  }
  // The inspector's frames are built from the state on the present thread: it ends first.
  if (presents != nullptr)
  {
    presents->stop();
  }
  state.reset();
  workloadQueue.reset();
  presents.reset();
  if (framebufferRenderer == m_framebufferRenderer.get())
  {
    framebufferRenderer = nullptr;
  }
  m_framebufferRenderer.reset();
  m_presentWindow.reset();
  return overlays;
}

void Application::readyOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays)
{
  for (const std::shared_ptr<Overlay>& overlay : overlays)
  {
    overlay->deviceReady(renderInterface.get(), device.get());
    presentQueue->overlayReady(overlay.get());
  }
}

void Application::loseOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays)
{
  for (const std::shared_ptr<Overlay>& overlay : overlays)
  {
    overlay->deviceLost();
  }
  m_inspector.reset();
}

void Application::addOverlay(std::shared_ptr<Overlay> overlay)
{
  std::lock_guard lock(m_overlayMutex);
  if (!m_queueTakesOverlays)
  {
    m_waitingOverlays.push_back(std::move(overlay));
    return;
  }
  overlay->deviceReady(renderInterface.get(), device.get());
  presentQueue->addOverlay(std::move(overlay));
  // The open inspector stays on top.
  if (m_inspector->inspector() != nullptr)
  {
    presentQueue->removeOverlay(m_inspector.get());
    presentQueue->addOverlay(m_inspector);
  }
}

void Application::removeOverlay(const Overlay* overlay)
{
  std::lock_guard lock(m_overlayMutex);
  std::erase_if(m_waitingOverlays, [&](const std::shared_ptr<Overlay>& added) { return added.get() == overlay; });
  if (m_queueTakesOverlays)
  {
    presentQueue->removeOverlay(overlay);
  }
}

bool Application::handleEvent(const SDL_Event& event)
{
  std::lock_guard events(m_eventMutex);
  std::vector<std::shared_ptr<Overlay>> overlays;
  {
    std::lock_guard lock(m_overlayMutex);
    overlays = m_queueTakesOverlays ? presentQueue->overlays() : m_waitingOverlays;
  }
  // Keys go first to the overlay that holds the keyboard, the mouse to the topmost (last drawn) with a window under
  // the pointer; then the others in order.
  auto first = overlays.end();
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT)
  {
    first = std::find_if(overlays.begin(), overlays.end(),
                         [](const std::shared_ptr<Overlay>& overlay) { return overlay->hasKeyboardFocus(); });
  }
  else if (int32_t x = 0, y = 0; pointerOf(event, x, y))
  {
    const auto top = std::find_if(overlays.rbegin(), overlays.rend(),
                                  [&](const std::shared_ptr<Overlay>& overlay) { return overlay->hasWindowAt(x, y); });
    first = top == overlays.rend() ? overlays.end() : std::prev(top.base());
  }
  std::rotate(overlays.begin(), first, first == overlays.end() ? first : first + 1);
  for (const std::shared_ptr<Overlay>& overlay : overlays)
  {
    if (overlay->handleEvent(event))
    {
      return true;
    }
  }
  if (m_hotkeysLive && event.type == SDL_KEYDOWN && event.key.keysym.scancode >= SDL_SCANCODE_F1 &&
      event.key.keysym.scancode <= SDL_SCANCODE_F4)
  {
    return handleHotkey(uint32_t(event.key.keysym.scancode - SDL_SCANCODE_F1));
  }
  return false;
}

void Application::releaseDeviceObjects()
{
  for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders)
  {
    uploader.reset();
  }
  sharedQueueResources.reset();
  shaderCache.reset();
  textureCache.reset();
  framebufferGraphicsWorker.reset();
  textureDirectWorker.reset();
  textureCopyWorker.reset();
  swapChain.reset();
  workloadGraphicsWorker.reset();
  presentGraphicsWorker.reset();
  shaderLibrary.reset();
  device.reset();
  renderInterface.reset();
}

SetupResult Application::createInterfaceAndDevice()
{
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
  if (userConfig.graphicsAPI == GraphicsAPI::Automatic && device == nullptr)
  {
    const bool fromD3D12 = chosenGraphicsAPI == GraphicsAPI::D3D12;
    printError(fromD3D12 ? "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"
                         : "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
    chosenGraphicsAPI = fromD3D12 ? GraphicsAPI::Vulkan : GraphicsAPI::D3D12;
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
  const DeviceWorkaround workaround =
      chooseDeviceWorkaround(chosenGraphicsAPI, userConfig, device->getDescription(), device->getCapabilities());
  hardwareResolve = workaround.hardwareResolve;
  if (!workaround.fallBackToVulkan)
  {
    return SetupResult::Success;
  }
  std::fputs("Falling back to Vulkan due to device workaround.\n", stdout);
  std::fflush(stdout);
  // Pipelines made ahead on this device go with it.
  prepared.reset();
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

void Application::publishConfiguration()
{
  SharedQueueResources& shared = *sharedQueueResources;
  {
    std::lock_guard lock(shared.mutex);
    shared.userConfig = userConfig;
    shared.userConfigChanged = true;
    shared.discardFramebuffersOnChange = false;
    shared.userConfigApplied = false;
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.emulatorConfig = emulatorConfig;
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.enhancementConfig = enhancementConfig;
  }
  {
    std::lock_guard lock(shared.mutex);
    const uint32_t width = swapChain->getWidth();
    const uint32_t height = swapChain->getHeight();
    if (width != shared.swapChainWidth || height != shared.swapChainHeight)
    {
      shared.swapChainWidth = width;
      shared.swapChainHeight = height;
      shared.swapChainSizeChanged = true;
    }
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.swapChainRate = appWindow->getRefreshRate();
  }
}

SetupResult Application::setup(uint32_t)
{
  if (!platform.loadLibraries())
  {
    printError("Failed to load dynamic libraries. Make sure the dependencies are next to the executable.\n");
    return SetupResult::LibrariesNotLoaded;
  }

  // A file that exists but cannot be read keeps its contents; only a missing one is written.
  std::error_code missing;
  if (!loadConfiguration() && !dataPaths.userConfigurationPath.empty() &&
      !std::filesystem::exists(dataPaths.userConfigurationPath, missing) && !missing)
  {
    saveConfiguration();
  }

  interpreter = std::make_unique<DisplayListInterpreter>();
  state = std::make_unique<State>(core.RDRAM, RDRAMReadableBytes, core.MI_INTR_REG, core.checkInterrupts);
  if (!dataPaths.dataFolder.empty())
  {
    state->submitter.loadPresetLibraries(dataPaths.dataFolder);
  }
  interpreter->setState(state.get());

  appWindow = std::make_unique<ApplicationWindow>();
  if (windowIsNull(core.window))
  {
    appWindow->setup("Kiln");
  }
  else
  {
    appWindow->setupForExternalWindow(core.window);
  }
  appWindow->detectRefreshRate();

  chosenGraphicsAPI = resolveGraphicsAPI(userConfig.graphicsAPI);
  // The device and pipelines made ahead serve when they were made for this API on this platform.
  std::unique_ptr<PreparedRenderer> prepared = takePreparedRenderer();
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

  const easel::RenderDeviceDescription& description = device->getDescription();
  std::printf("Device Name: %s\n", description.name.c_str());
  std::printf("Device Vendor: 0x%X\n", description.vendor);
  std::printf("Driver Version: 0x%llx\n", static_cast<unsigned long long>(description.driverVersion));
  std::fflush(stdout);

  const SetupResult workaroundResult = applyDeviceWorkarounds(prepared);
  if (workaroundResult != SetupResult::Success)
  {
    return workaroundResult;
  }

  const bool usesHDR = highPrecisionColorFor(userConfig, device->getCapabilities());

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
  swapChainDesc.textureCount = userConfig.displayBuffering == UserConfiguration::DisplayBuffering::Triple ? 3 : 2;
  if (device->getCapabilities().presentWait)
  {
    swapChainDesc.presentWait = true;
    swapChainDesc.maxFrameLatency = chosenGraphicsAPI == GraphicsAPI::Vulkan ? 2 : 1;
  }
  swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);

  multisampling = multisamplingFor(userConfig, *device, usesHDR);
  std::unique_ptr<RasterShaderUber> ubershader;
  if (prepared != nullptr && prepared->pipelinesFit(usesHDR, hardwareResolve, multisampling))
  {
    shaderLibrary = std::move(prepared->shaderLibrary);
    ubershader = std::move(prepared->ubershader);
  }
  else
  {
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
  textureCache->setReplacementPoolLimit(std::max(videoMemory * 2 / 3, uint64_t(512) << 20));

  setupQueues(usesHDR);
  FrameServices services;
  services.workloadQueue = workloadQueue.get();
  services.presentQueue = presentQueue.get();
  services.drawDataUploader = bufferUploaders[0].get();
  services.transformUploader = bufferUploaders[1].get();
  services.framebufferWorker = framebufferGraphicsWorker.get();
  services.shaderCache = shaderCache.get();
  services.shaderLibrary = shaderLibrary.get();
  services.textureCache = textureCache.get();
  services.userConfig = &userConfig;
  services.emulatorConfig = &emulatorConfig;
  services.enhancementConfig = &enhancementConfig;
  state->setServices(services);
  state->submitter.setTargetFormat(usesHDR, sampleCountLog2(multisampling.sampleCount));

  auto toRAM = std::make_unique<RenderToRAMResources>();
  toRAM->renderer = std::make_unique<FramebufferRenderer>(framebufferGraphicsWorker.get(), shaderLibrary.get());
  toRAM->vertexPass = std::make_unique<VertexProcessingPass>(device.get());
  toRAM->shaderLibrary = shaderLibrary.get();
  toRAM->tileUploader = bufferUploaders[2].get();
  toRAM->framebufferCache = std::make_unique<RenderFramebufferCache>(device.get());
  toRAM->targetManager.setMultisampling(multisampling);
  toRAM->targetManager.setUsesHDR(usesHDR);
  state->renderToRAMPass.setResources(std::move(toRAM));

  InspectorOverlay::Target target;
  target.renderInterface = renderInterface.get();
  target.device = device.get();
  target.swapChain = swapChain.get();
  target.graphicsAPI = int(chosenGraphicsAPI);
  target.window = appWindow->sdlWindow;
  target.layoutPath = dataPaths.imguiPath;
  InspectorOverlay::Editors editors{std::make_unique<PresetEditors>(), std::make_unique<DebuggerInspector>()};
  const EditorServices editor = editorServices(*editors.presets, *editors.debugger);
  m_inspector = std::make_shared<InspectorOverlay>(editor, std::move(editors), *state, m_stateMutex, target);

  // The overlays added so far (the settings menu's fonts and pipelines) are made ready beside the game's boot; the
  // present thread draws each once it is. Overlays added from now on are made ready at once.
  {
    std::lock_guard lock(m_overlayMutex);
    m_queueTakesOverlays = true;
    std::vector<std::shared_ptr<Overlay>> waiting = std::move(m_waitingOverlays);
    m_waitingOverlays.clear();
    for (const std::shared_ptr<Overlay>& overlay : waiting)
    {
      presentQueue->addOverlay(overlay, false);
    }
    if (!waiting.empty())
    {
      m_overlayInitThread = std::thread(
          [this, overlays = std::move(waiting)]
          {
            setCurrentThreadName("Kiln Overlay Init");
            readyOverlays(overlays);
          });
    }
  }
  std::lock_guard events(m_eventMutex);
  m_hotkeysLive = true;
  return SetupResult::Success;
}

void Application::setupQueues(bool usesHDR)
{
  workloadQueue = std::make_unique<WorkloadQueue>();
  presentQueue = std::make_unique<PresentQueue>();
  sharedQueueResources = std::make_unique<SharedQueueResources>();
  publishConfiguration();
  sharedQueueResources->renderTargetManager.setMultisampling(multisampling);
  sharedQueueResources->renderTargetManager.setUsesHDR(usesHDR);

  WorkloadQueue::External workloadExternal;
  workloadExternal.device = device.get();
  workloadExternal.workloadWorker = workloadGraphicsWorker.get();
  workloadExternal.presentQueue = presentQueue.get();
  workloadExternal.sharedResources = sharedQueueResources.get();
  workloadExternal.shaderLibrary = shaderLibrary.get();
  if (framebufferRenderer == nullptr)
  {
    m_framebufferRenderer = std::make_unique<FramebufferRenderer>(workloadGraphicsWorker.get(), shaderLibrary.get());
    framebufferRenderer = m_framebufferRenderer.get();
  }
  workloadExternal.framebufferRenderer = framebufferRenderer;
  workloadExternal.textureCache = textureCache.get();
  workloadExternal.shaderCache = shaderCache.get();
  workloadExternal.deltaUploader = bufferUploaders[4].get();
  // Not render to RAM's tile uploader: that one records on the display-list thread at the same time.
  workloadExternal.tileUploader = bufferUploaders[3].get();
  workloadExternal.graphicsAPI = uint32_t(chosenGraphicsAPI);
  workloadQueue->setup(workloadExternal);

  m_presentWindow = std::make_unique<ApplicationPresentWindow>(appWindow.get());
  PresentQueue::External presentExternal;
  presentExternal.window = m_presentWindow.get();
  presentExternal.device = device.get();
  presentExternal.swapChain = swapChain.get();
  presentExternal.presentWorker = presentGraphicsWorker.get();
  presentExternal.workloadQueue = workloadQueue.get();
  presentExternal.sharedResources = sharedQueueResources.get();
  presentExternal.shaderLibrary = shaderLibrary.get();
  presentQueue->setup(presentExternal);
}

void Application::processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool isHLE)
{
  if (state->debugger.paused)
  {
    // The debugger holds the frame: the game's task still completes.
    state->dpInterrupt();
    if (isHLE)
    {
      state->spInterrupt();
    }
  }
  else if (isHLE)
  {
    displayListProfiler.logAndRestart();
    interpreter->processDisplayList(startAddress, reinterpret_cast<DisplayList*>(memory + startAddress));
    state->spInterrupt();
  }
  else
  {
    DisplayList* end = endAddress != 0 ? reinterpret_cast<DisplayList*>(memory + endAddress) : nullptr;
    interpreter->processRDPCommands(startAddress, reinterpret_cast<DisplayList*>(memory + startAddress), end);
  }
  // The editor's configuration change is saved once the queues applied it.
  if (state->userConfigSavePending)
  {
    bool applied = false;
    {
      std::lock_guard lock(sharedQueueResources->mutex);
      applied = sharedQueueResources->userConfigApplied;
    }
    if (applied)
    {
      saveConfiguration();
      state->userConfigSavePending = false;
    }
  }
}

void Application::processTask(const GraphicsTask& task, TaskObserver* observer)
{
  const int64_t start = currentTimeNs();
  // Waiting for ring space with the state held would keep the inspector's frames out for as long.
  if (workloadQueue != nullptr)
  {
    workloadQueue->waitForWriteSpace();
  }
  std::unique_lock stateLock(m_stateMutex);
  applyInspectorRequests();
  if (m_inspector != nullptr)
  {
    m_inspector->buildFromGraphicsThread();
  }
  state->taskWaits = {};
  state->rsp->reset();
  interpreter->loadUCodeGBI(task.ucode & TaskAddressMask, task.ucodeData & TaskAddressMask, true);
  interpreter->traceHook = observer != nullptr ? &observeCommand : nullptr;
  interpreter->traceUserData = observer;
  TaskView view(*state);
  if (observer != nullptr)
  {
    // The host's passes may hold the task a long time: the inspector answers meanwhile.
    stateLock.unlock();
    observer->beforeInterpretation(view, task);
    stateLock.lock();
  }
  processDisplayLists(core.RDRAM, task.displayList & TaskAddressMask, 0, true);
  if (observer != nullptr)
  {
    observer->afterInterpretation(view);
  }
  TaskWaits& waits = state->taskWaits;
  waits.interpretation = currentTimeNs() - start - waits.upload - waits.renderToRAM - waits.fence;
}

EditorServices Application::editorServices(PresetEditors& presetEditors, DebuggerInspector& debuggerEditor)
{
  return {.app = *this,
          .device = *device,
          .swapChain = *swapChain,
          .window = *appWindow,
          .shaderLibrary = *shaderLibrary,
          .shaderCache = *shaderCache,
          .textureCache = *textureCache,
          .workloadQueue = *workloadQueue,
          .presentQueue = *presentQueue,
          .sharedResources = *sharedQueueResources,
          .presetEditors = presetEditors,
          .debugger = debuggerEditor,
          .displayListProfiler = displayListProfiler,
          .screenProfiler = screenProfiler,
          .settingsStore = settingsStore,
          .persistsConfiguration = appConfig.persistConfiguration};
}

void Application::updateScreen()
{
  screenProfiler.logAndRestart();
  if (presentQueue != nullptr)
  {
    presentQueue->waitForWriteSpace();
  }
  std::unique_lock stateLock(m_stateMutex);
  if (state->debugger.paused)
  {
    // A paused frame is shown again once both queues showed it: waited for here without the state, so that the
    // inspector over it keeps answering.
    const uint64_t workloadId = state->submitter.workloadCounter();
    const uint64_t presentId = state->screen.presentCounter();
    stateLock.unlock();
    workloadQueue->waitForWorkloadId(workloadId);
    presentQueue->waitForPresentId(presentId);
    stateLock.lock();
  }
  applyInspectorRequests();
  state->screen.updateScreen(readVI(core), false);
}

void Application::requestMultisamplingUpdate()
{
  m_multisamplingRequested = true;
}

void Application::applyInspectorRequests()
{
  if (m_multisamplingRequested.exchange(false))
  {
    updateMultisampling();
  }
}

void Application::updateUserConfig(bool discardFramebuffers)
{
  std::lock_guard lock(sharedQueueResources->mutex);
  sharedQueueResources->userConfig = userConfig;
  sharedQueueResources->userConfigChanged = true;
  sharedQueueResources->discardFramebuffersOnChange = discardFramebuffers;
  sharedQueueResources->userConfigApplied = false;
}

void Application::updateEmulatorConfig()
{
  std::lock_guard lock(sharedQueueResources->mutex);
  sharedQueueResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig()
{
  std::lock_guard lock(sharedQueueResources->mutex);
  sharedQueueResources->enhancementConfig = enhancementConfig;
}

void Application::updateMultisampling()
{
  if (!device->getCapabilities().sampleLocations)
  {
    return;
  }
  waitForIdleAndClearShaders();
  // A sample count the device cannot draw falls back to none, as at set-up.
  multisampling = multisamplingFor(userConfig, *device, shaderLibrary->usesHDR);
  shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
  shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(), multisampling);
  sharedQueueResources->finishInterpolationSlots();
  sharedQueueResources->renderTargetManager.destroyAll();
  sharedQueueResources->renderTargetManager.setMultisampling(multisampling);
  workloadQueue->releaseTargetResources();
  state->submitter.setTargetFormat(shaderLibrary->usesHDR, sampleCountLog2(multisampling.sampleCount));
  state->renderToRAMPass.setMultisampling(multisampling);
  shaderCache->getUbershader()->waitForPipelineCreation();
}

void Application::waitForIdleAndClearShaders()
{
  drainQueues();
  shaderCache->discardPending();
  shaderCache->clear();
}

void Application::setFullScreen(bool enable)
{
  appWindow->setFullScreen(enable);
}

bool Application::handleHotkey(uint32_t index)
{
  if (userConfig.developerMode)
  {
    processHotkey(index);
    return true;
  }
  // Without developer mode the keys stay the game's; F1 only says why the inspector does not open.
  if (index == 0)
  {
    processHotkey(index);
  }
  return false;
}

void Application::processHotkey(uint32_t index)
{
  switch (index)
  {
  case 0:
    if (!userConfig.developerMode)
    {
      std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
      std::fflush(stdout);
    }
    else if (m_inspector != nullptr)
    {
      m_inspector->toggle();
    }
    break;
  case 1:
    // The workload queue's developer flag: draw every call with the ubershaders.
    if (workloadQueue != nullptr)
    {
      flipFlag(workloadQueue->ubershadersOnly);
    }
    break;
  case 2:
    // The present queue's developer flag: show the RDRAM image; "Present Early" is off while it is set.
    if (presentQueue != nullptr)
    {
      flipFlag(presentQueue->showRamImage);
    }
    break;
  case 3:
    // Both of F4's jobs follow the same key-down events, the window system's repeats included.
    if (textureCache != nullptr)
    {
      textureCache->toggleReplacements();
    }
    if (m_inspector != nullptr)
    {
      m_inspector->pressPause();
    }
    break;
  default:
    break;
  }
}

bool Application::loadConfiguration()
{
  if (!appConfig.persistConfiguration || dataPaths.userConfigurationPath.empty())
  {
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!vesk::read_file(dataPaths.userConfigurationPath, bytes))
  {
    return false;
  }
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const bool result = userConfig.readFile(stream);
  userConfig.validate();
  return result;
}

bool Application::saveConfiguration()
{
  if (!appConfig.persistConfiguration || dataPaths.dataFolder.empty())
  {
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(dataPaths.dataFolder, error);
  std::ostringstream stream;
  return userConfig.writeFile(stream) && vesk::replace_file(dataPaths.userConfigurationPath, stream.str()).ok();
}

void Application::end()
{
  {
    std::lock_guard events(m_eventMutex);
    m_hotkeysLive = false;
  }
  loseOverlays(releaseStateAndQueues());
  releaseDeviceObjects();
}
} // namespace Kiln

#include "kiln/app/Application.h"

#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "kiln/app/PreparedRenderer.h"
#include "kiln/base/FileDialog.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/base/RenderWorker.h"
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
#include "kiln/inspector/InspectorOverlay.h"
#include "kiln/inspector/PresetEditors.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <cstdio>
#include <sstream>

namespace Kiln
{
namespace
{
// Task addresses may carry segment bits above the 64 MiB the renderer addresses.
constexpr uint32_t TaskAddressMask = 0x3FFFFFF;

void observeCommand(void* userData, State* state, uint32_t address, uint32_t w0, uint32_t w1)
{
  TaskView view(*state);
  static_cast<TaskObserver*>(userData)->onCommand(view, address, w0, w1);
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

void loseDevice(const std::vector<std::shared_ptr<Overlay>>& overlays)
{
  for (const std::shared_ptr<Overlay>& overlay : overlays)
  {
    overlay->deviceLost();
  }
}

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

std::filesystem::path dataFolder(const AppConfiguration& config)
{
  return config.useLocalAppData ? getLocalAppDataPath(std::filesystem::path(config.appId).string()) : config.dataFolder;
}

namespace
{
// The files the renderer writes in its data folder.
const vesk::OwnFiles s_ownFiles(
    [](const vesk::OwnFolders& folders)
    {
      DataPaths paths;
      paths.set(folders.renderer_data);
      return std::vector<std::filesystem::path>{paths.userConfigurationPath, paths.imguiPath,
                                                paths.dataFolder / DrawStateLog::ListFileName};
    });
} // namespace

Application::Application(const Core& hostCore, const AppConfiguration& applicationConfig)
    : core(hostCore), appConfig(applicationConfig)
{
  threadCount = std::max(std::thread::hardware_concurrency(), 1u);
  appConfig.dataFolder = dataFolder(appConfig);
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
  loseDevice(releaseStateAndQueues());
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
    }
    m_queueTakesOverlays = false;
    presents = std::move(presentQueue);
  }
  // The inspector's frames are built from the state on the present thread: it ends first.
  if (presents != nullptr)
  {
    presents->stop();
  }
  {
    const std::unique_lock held = holdState();
    configurations.setQueues(nullptr);
    configurations.setStateObserver({});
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

void Application::publishConfiguration()
{
  const std::unique_lock held = holdState();
  configurations.setQueues(sharedQueueResources.get());
  configurations.pushUser(false);
  configurations.pushEmulator();
  configurations.pushEnhancement();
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

  std::unique_ptr<PreparedRenderer> prepared;
  const SetupResult deviceResult = createDevice(prepared);
  if (deviceResult != SetupResult::Success)
  {
    return deviceResult;
  }
  const bool usesHDR = highPrecisionColorFor(configurations.user, device->getCapabilities());
  createWorkersAndSwapChain();
  createShadersAndTextures(prepared, usesHDR);
  setupQueues(usesHDR);
  connectState(usesHDR);

  // The overlays added so far (the settings menu's fonts and pipelines) are made ready beside the game's boot; the
  // present thread draws each once it is. The inspector's goes after them; overlays added from now on are made ready
  // at once.
  handOverOverlays();
  InspectorOverlay::Target target;
  target.renderInterface = renderInterface.get();
  target.device = device.get();
  target.graphicsAPI = int(chosenGraphicsAPI);
  target.window = appWindow->sdlWindow;
  target.layoutPath = dataPaths.imguiPath;
  InspectorOverlay::attach([this](PresetEditors& presets, DebuggerInspector& debugger)
                           { return editorServices(presets, debugger); },
                           *state, target);
  std::lock_guard events(m_eventMutex);
  m_hotkeysLive = true;
  return SetupResult::Success;
}

void Application::connectState(bool usesHDR)
{
  FrameServices services;
  services.workloadQueue = workloadQueue.get();
  services.presentQueue = presentQueue.get();
  services.drawDataUploader = bufferUploaders[0].get();
  services.transformUploader = bufferUploaders[1].get();
  services.framebufferWorker = framebufferGraphicsWorker.get();
  services.shaderCache = shaderCache.get();
  services.shaderLibrary = shaderLibrary.get();
  services.textureCache = textureCache.get();
  services.userConfig = &configurations.user;
  services.emulatorConfig = &configurations.emulator;
  services.enhancementConfig = &configurations.enhancement;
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
  std::unique_lock stateLock = holdState();
  applyRequests(true);
  state->taskWaits = {};
  state->rsp->reset();
  interpreter->loadUCodeGBI(task.ucode & TaskAddressMask, task.ucodeData & TaskAddressMask, true);
  interpreter->traceHook = observer != nullptr ? &observeCommand : nullptr;
  interpreter->traceUserData = observer;
  TaskView view(*state);
  if (observer != nullptr)
  {
    // The host's passes may hold the task a long time: the State lock is released meanwhile, so that the inspector
    // answers. Through the view they write only the RSP's and RDP's task state (matrix groups, projection factors,
    // alignments, the refresh rate) and RDRAM, which no editor frame reads; nothing else changes State until the
    // lock is taken back.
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
  return {.stateLock = m_stateLock,
          .configuration = configurations,
          .device = *device,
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
  std::unique_lock stateLock = holdState();
  // Before the pause is looked at: closing the inspector resumes the game at the next screen update.
  applyRequests(false);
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
  state->screen.updateScreen(readVI(core), false);
}

void Application::applyRequests(bool taskStart)
{
  if (configurations.takeMultisamplingRequest())
  {
    updateMultisampling();
  }
  configurations.notifyStateObserver(taskStart);
}

void Application::updateMultisampling()
{
  // A sample count the device cannot draw falls back to none, as at set-up.
  const easel::RenderMultisampling wanted = multisamplingFor(configurations.user, *device, shaderLibrary->usesHDR);
  if (!device->getCapabilities().sampleLocations)
  {
    return;
  }
  waitForIdleAndClearShaders();
  multisampling = wanted;
  // The present thread may show the last present again meanwhile: it draws from the render targets with the
  // library's shaders of their sample count, so both change in one step of the workload queue's.
  workloadQueue->changeMultisampling(
      multisampling,
      [&] { shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling); });
  shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(), multisampling);
  state->submitter.setTargetFormat(shaderLibrary->usesHDR, sampleCountLog2(multisampling.sampleCount));
  state->renderToRAMPass.setMultisampling(multisampling);
  shaderCache->getUbershader()->waitForPipelineCreation();
}

uint32_t Application::samplesDrawn(uint32_t samples) const
{
  // The device and the library's colour format stay as set-up made them until end; before set-up a count reads as
  // drawn as asked.
  if (device == nullptr || shaderLibrary == nullptr)
  {
    return samples;
  }
  return sampleCountDrawn(*device, shaderLibrary->usesHDR, samples);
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
  const bool result = configurations.user.readFile(stream);
  configurations.user.validate();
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
  return configurations.user.writeFile(stream) &&
         vesk::replace_file(dataPaths.userConfigurationPath, stream.str()).ok();
}

void Application::end()
{
  {
    std::lock_guard events(m_eventMutex);
    m_hotkeysLive = false;
  }
  loseDevice(releaseStateAndQueues());
  releaseDeviceObjects();
}

UserConfiguration Application::userConfig()
{
  const std::unique_lock held = holdState();
  return configurations.user;
}

void Application::changeUserConfig(const std::function<void(UserConfiguration&)>& change, bool discardFramebuffers)
{
  const std::unique_lock held = holdState();
  const uint32_t sampleCount = configurations.user.msaaSampleCount();
  change(configurations.user);
  configurations.commitUser(sampleCount, discardFramebuffers);
}

void Application::changeEmulatorConfig(const std::function<void(EmulatorConfiguration&)>& change)
{
  const std::unique_lock held = holdState();
  change(configurations.emulator);
  configurations.pushEmulator();
}

void Application::changeEnhancementConfig(const std::function<void(EnhancementConfiguration&)>& change)
{
  const std::unique_lock held = holdState();
  change(configurations.enhancement);
  configurations.pushEnhancement();
}
} // namespace Kiln

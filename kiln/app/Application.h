#pragma once

#include "easel/RenderInterface.h"
#include "kiln/base/ApplicationWindow.h"
#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/Profiler.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/hle/StateLock.h"
#include "kiln/inspector/Configurations.h"
#include "kiln/public/Renderer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Kiln
{
class BufferUploader;
class DisplayListInterpreter;
class FramebufferPairRenderer;
class FramebufferRenderer;
class PresentQueue;
class PresentWindow;
class RenderWorker;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct DebuggerInspector;
struct EditorServices;
struct PresetEditors;
struct PreparedRenderer;
struct SharedQueueResources;
struct State;

// File names under the renderer's data folder; all empty when the folder is.
struct DataPaths
{
  std::filesystem::path dataFolder;
  std::filesystem::path userConfigurationPath;
  std::filesystem::path imguiPath;

  void set(const std::filesystem::path& folder);
};

// What the device workarounds decide for a device (only Direct3D 12 devices have any).
struct DeviceWorkaround
{
  bool fallBackToVulkan = false;
  bool hardwareResolve = true;
};

DeviceWorkaround chooseDeviceWorkaround(UserConfiguration::GraphicsAPI chosenAPI, const UserConfiguration& userConfig,
                                        const easel::RenderDeviceDescription& description,
                                        const easel::RenderDeviceCapabilities& capabilities);

// The renderer's top object: the host creates it on its window, sets it up once on its graphics thread, hands
// it every graphics task and VI tick, and ends it. It owns every other renderer object and the configurations, keeps
// the overlays (the inspector's among them from set-up) and routes window events to them and to the hotkeys F1 to F4.
class Application final
{
public:
  using Core = RendererCore;

  // How set-up reaches the platform: the shader-compiler libraries and the render interfaces. Tests replace
  // them to make set-up fail where the machine cannot.
  struct Platform
  {
    bool (*loadLibraries)() = nullptr;
    std::unique_ptr<easel::RenderInterface> (*createInterface)(UserConfiguration::GraphicsAPI api) = nullptr;
  };
  static Platform defaultPlatform();

  // Bytes of RDRAM the host maps readable; display lists are kept inside them.
  static constexpr uint32_t RDRAMReadableBytes = 0x20000000;

  Application(const Core& core, const AppConfiguration& appConfig);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Overlays are drawn in the order added; set-up adds the inspector's after those added before it (drawn while
  // open, over the others then).
  void addOverlay(std::shared_ptr<Overlay> overlay);
  void removeOverlay(const Overlay* overlay);
  // Main thread: the overlays (key events first to the one holding the keyboard, mouse events to the topmost with a
  // window under the pointer, then in the order added), then the hotkeys (after set-up); true when one took the event.
  // A held key or mouse button has one owner, the layer that took its press: a key's repeats go there alone, and the
  // release goes to the overlays offered its press, wherever the pointer is, and counts as the owner's.
  bool handleEvent(const SDL_Event& event);
  // True while an overlay holds the keyboard (a popup or text field of the inspector, the open menu): keys go to it
  // first. Any thread.
  bool overlayHoldsKeyboard();

  // threadId: the window's thread; the window's events come through handleEvent, so set-up does not need it.
  SetupResult setup(uint32_t threadId);
  void processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool isHLE);
  void updateScreen();
  // Graphics thread, holding the State lock: remakes what depends on the sample count.
  void updateMultisampling();
  // The samples per pixel drawn when the user configuration asks for samples (before set-up, samples); any thread.
  uint32_t samplesDrawn(uint32_t samples) const;
  void setFullScreen(bool enable);
  // What hotkey index (0 for F1 .. 3 for F4) does, whether or not in developer mode.
  void processHotkey(uint32_t index);
  // Releases every renderer object in order; returns after every renderer thread has been joined.
  void end();
  // Runs one graphics task: its microcode loaded, the observer's passes around the interpretation of its list.
  void processTask(const GraphicsTask& task, TaskObserver* observer);
  // The State lock (kiln/hle/StateLock.h).
  std::unique_lock<std::mutex> holdState() { return m_stateLock.hold(); }

  // The configurations are read and changed only through these, each under the State lock; a change goes to the
  // render queues at once (after set-up; set-up takes them as they are). A new sample count is applied by the
  // graphics thread at the start of its next task or screen update. Any thread; not from a task observer's passes.
  UserConfiguration userConfig();
  void changeUserConfig(const std::function<void(UserConfiguration&)>& change, bool discardFramebuffers);
  void changeEmulatorConfig(const std::function<void(EmulatorConfiguration&)>& change);
  void changeEnhancementConfig(const std::function<void(EnhancementConfiguration&)>& change);
  void setSettingsStore(SettingsStore store) { settingsStore = std::move(store); }
  UserConfiguration::GraphicsAPI getChosenGraphicsAPI() const { return chosenGraphicsAPI; }
  // What set-up made, null before it and after end().
  State* getState() const { return state.get(); }
  WorkloadQueue* getWorkloadQueue() const { return workloadQueue.get(); }
  PresentQueue* getPresentQueue() const { return presentQueue.get(); }
  SharedQueueResources* getSharedQueueResources() const { return sharedQueueResources.get(); }
  ShaderCache* getShaderCache() const { return shaderCache.get(); }

private:
  // Tests build an application piece by piece and read its parts through this.
  friend struct ApplicationInternals;

  // The route of a held key's or mouse button's press: the overlays offered it, in turn (the last of them took it
  // when the layer is Overlay), and the layer that took it.
  struct HeldPress
  {
    enum class Layer
    {
      Overlay,
      Hotkey,
      Game
    };
    std::vector<std::weak_ptr<Overlay>> offered;
    Layer layer = Layer::Game;
  };

  static void printError(const char* text);
  // Under the event mutex: an event's way through F1, the overlays and the hotkeys, kept in route.
  bool routeEvent(const SDL_Event& event, HeldPress& route);
  // Under the event mutex: a held key's repeat or release, or a held button's release or the motion while it is held,
  // along its press's route; whether its owner is not the game.
  bool followHeldPress(const SDL_Event& event, const HeldPress& held);
  // A hotkey from the event route; true when it was taken (only in developer mode).
  bool handleHotkey(uint32_t index);
  // The user configuration's developer mode, read under the State lock.
  bool developerMode();
  // The overlays in the order added: the present queue's once it takes them.
  std::vector<std::shared_ptr<Overlay>> currentOverlays();
  // Graphics thread, holding the State lock at the start of each task (taskStart) and screen update: what was asked
  // of the state since.
  void applyRequests(bool taskStart);
  bool loadConfiguration();
  bool saveConfiguration();
  // The render interface and device for the configured API (made ahead when they fit), with the device workarounds.
  SetupResult createDevice(std::unique_ptr<PreparedRenderer>& prepared);
  SetupResult createInterfaceAndDevice();
  // Pipelines made ahead are dropped when the device is replaced.
  SetupResult applyDeviceWorkarounds(std::unique_ptr<PreparedRenderer>& prepared);
  void createWorkersAndSwapChain();
  // The shader library and cache (the pipelines made ahead when they fit) and the texture cache.
  void createShadersAndTextures(std::unique_ptr<PreparedRenderer>& prepared, bool usesHDR);
  // The state's services and render-to-RAM resources.
  void connectState(bool usesHDR);
  // The overlays added so far go to the present queue, made ready on a thread of their own; the inspector's over them.
  void handOverOverlays();
  // Every renderer object, in the order end() gives; each owner joins its threads. The queues go first, once
  // drained, then (after the overlays were told of the device's loss) the objects made on the device.
  // Returns the overlays, which the device's loss is still to reach.
  std::vector<std::shared_ptr<Overlay>> releaseStateAndQueues();
  // Set-up's thread: makes the overlays added before set-up ready; the present queue draws each from then on.
  void readyOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays);
  void releaseDeviceObjects();
  void publishConfiguration();
  void setupQueues(bool usesHDR);
  // Returns once both queues have shown everything handed to them and are idle.
  void drainQueues();
  // Drained queues and a shader cache with nothing queued or compiled.
  void waitForIdleAndClearShaders();
  // What the inspector's editors work with; after set-up only.
  EditorServices editorServices(PresetEditors& presetEditors, DebuggerInspector& debuggerEditor);

  Core core;
  StateLock m_stateLock;
  Configurations configurations;
  AppConfiguration appConfig;
  SettingsStore settingsStore;
  Platform platform = defaultPlatform();
  UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::D3D12;
  DataPaths dataPaths;
  std::unique_ptr<DisplayListInterpreter> interpreter;
  std::unique_ptr<State> state;
  std::unique_ptr<ApplicationWindow> appWindow;
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<easel::RenderSwapChain> swapChain;
  std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
  std::array<std::unique_ptr<BufferUploader>, 6> bufferUploaders;
  std::unique_ptr<RenderWorker> textureDirectWorker;
  std::unique_ptr<RenderWorker> textureCopyWorker;
  std::unique_ptr<RenderWorker> workloadGraphicsWorker;
  std::unique_ptr<RenderWorker> presentGraphicsWorker;
  std::unique_ptr<ShaderCache> shaderCache;
  std::unique_ptr<TextureCache> textureCache;
  std::unique_ptr<ShaderLibrary> shaderLibrary;
  std::unique_ptr<WorkloadQueue> workloadQueue;
  std::unique_ptr<PresentQueue> presentQueue;
  std::unique_ptr<SharedQueueResources> sharedQueueResources;
  std::unique_ptr<easel::RenderInterface> renderInterface;
  easel::RenderMultisampling multisampling;
  bool hardwareResolve = true;
  uint32_t threadCount = 1;
  Profiler displayListProfiler{120};
  Profiler screenProfiler{120};
  // Draws the framebuffer pairs of every workload; not owned. A renderer set before setup replaces the
  // application's own; the workload queue is given it.
  FramebufferPairRenderer* framebufferRenderer = nullptr;

  // The application window as the present thread sees it.
  std::unique_ptr<PresentWindow> m_presentWindow;
  // The renderer made at set-up when none was set.
  std::unique_ptr<FramebufferRenderer> m_framebufferRenderer;
  // Makes the overlays added before set-up ready; joined before they are told of the device's loss.
  std::thread m_overlayInitThread;
  // Held by the event route for a whole event; end() takes it to stop the hotkeys.
  std::mutex m_eventMutex;
  bool m_hotkeysLive = false;
  // The held keys and mouse buttons, under the event mutex: by the type of their press (a key or button going down)
  // and their scancode or button number.
  std::map<std::pair<uint32_t, int32_t>, HeldPress> m_heldPresses;
  // Guards the overlays added before set-up, the present queue's pointer as the event route reads it and whether the
  // present queue takes overlays yet; once it does, the present queue keeps the overlays.
  std::mutex m_overlayMutex;
  std::vector<std::shared_ptr<Overlay>> m_waitingOverlays;
  bool m_queueTakesOverlays = false;
};
} // namespace Kiln

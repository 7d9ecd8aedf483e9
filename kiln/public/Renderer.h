// The renderer as the host sees it: set-up, graphics tasks with the host's per-task passes around them, screen
// updates, present options and captures, statistics, the overlays over the game image and their input. The host
// includes only the headers of kiln/public and links only the kiln target.
#pragma once

#include "easel/RenderInterface.h"
#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/base/records/FrameCapture.h"
#include "kiln/base/records/ShaderStatistics.h"
#include "kiln/base/records/TaskWaits.h"
#include "kiln/base/records/Workload.h"
#include "kiln/public/Overlay.h"
#include "kiln/public/SettingsStore.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kiln
{
class Application;
struct State;

struct AppConfiguration
{
  std::wstring appId = L"kiln";
  std::filesystem::path dataFolder;
  bool useLocalAppData = true;
  bool persistConfiguration = true;
};

// The data folder a configuration gives the renderer; empty when there is none.
std::filesystem::path dataFolder(const AppConfiguration& config);

enum class SetupResult : uint32_t
{
  Success = 0,
  LibrariesNotLoaded = 1,
  UnsupportedGraphicsAPI = 2,
  GraphicsAPINotInitialized = 3,
  NoGraphicsDevice = 4,
};

// The host's memory and registers the renderer reads.
struct RendererCore
{
  easel::RenderWindow window = {};
  uint8_t* header = nullptr;
  uint8_t* RDRAM = nullptr;
  uint8_t* DMEM = nullptr;
  uint8_t* IMEM = nullptr;
  uint32_t* MI_INTR_REG = nullptr;
  std::array<uint32_t*, 8> DPC_REG = {};
  std::array<uint32_t*, 14> VI_REG = {};
  void (*checkInterrupts)() = nullptr;
};

// One graphics task: its microcode and display list as RDRAM addresses.
struct GraphicsTask
{
  uint32_t ucode = 0;
  uint32_t ucodeData = 0;
  uint32_t displayList = 0;
  uint32_t displayListSize = 0;
};

// Moves rectangles or scissors towards a screen edge; an origin of 2048 or more is no origin.
struct EdgeAlignment
{
  uint16_t leftOrigin = 2048;
  uint16_t rightOrigin = 2048;
  int32_t leftOffset = 0;
  int32_t rightOffset = 0;
};

// The interpreter's state as a per-task pass may change it, on the graphics thread during one task. Before the
// interpretation the pass runs with the State lock released (see TaskObserver): every write here reaches the RSP's
// and RDP's task state, the refresh rate or atomics, none of which an editor frame reads.
class TaskView
{
public:
  explicit TaskView(State& state) : m_state(state) {}

  uint8_t* rdram() const;
  // A segmented address through the RSP's segment table, masked to RDRAM.
  uint32_t resolveSegmented(uint32_t address) const;
  void setMatrixGroup(uint32_t id, bool projection, const MatrixGroup& settings);
  // The top of the projection stack as its projection and view factors, for a pass that splits a loaded
  // view-projection matrix (the stack holds at least one).
  glm::mat4& projectionPart();
  glm::mat4& projectionView();
  void setRefreshRate(uint16_t rate);
  // Width of the colour image being drawn, in pixels.
  uint32_t colorImageWidth() const;
  void setRectAlign(const EdgeAlignment& alignment);
  // With currentScissor the scissor on top of the stack takes the alignment's origins as well.
  void setScissorAlign(const EdgeAlignment& alignment, bool currentScissor);
  // The host's widescreen split and HUD pass flags for this task's frames.
  void setHostWidescreen(bool widescreen, bool hudPassActive);

private:
  State& m_state;
};

// The host's passes around each graphics task, called on the graphics thread.
class TaskObserver
{
public:
  virtual ~TaskObserver() = default;
  // After the task's microcode is loaded, before the interpreter reads its list. The State lock is released while it
  // runs (the inspector answers meanwhile): it changes the state only through the view, which reaches nothing an
  // editor frame reads.
  virtual void beforeInterpretation(TaskView& view, const GraphicsTask& task) = 0;
  // Before each command the interpreter carries out; address is the command's RDRAM address.
  virtual void onCommand(TaskView& view, uint32_t address, uint32_t w0, uint32_t w1) = 0;
  virtual void afterInterpretation(TaskView& view) = 0;
};

// Counters of the workload and present threads, copied at one moment; they only grow while a renderer lives.
struct RendererStatistics
{
  uint64_t matchedWorkloads = 0;
  uint64_t interpolatedWorkloads = 0;
  uint64_t transformPairs = 0;
  uint64_t pairedTransforms = 0;
  uint64_t skippedTransforms = 0;
  uint64_t cameraTransformPairs = 0;
  uint64_t pairedCameraTransforms = 0;
  uint64_t renderedFrames = 0;
  uint64_t droppedFrames = 0;
  uint64_t processedWorkloads = 0;
  uint64_t renderMicroseconds = 0;
  // The longest workload render since the maximum was last taken.
  uint64_t maxRenderMicroseconds = 0;
  uint64_t composedFrames = 0;
  uint64_t presentedFrames = 0;
};

struct CaptureSettings
{
  uint32_t interval = 0; // capture every N-th composed frame; 0 = off
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the next screen updates do with their frames.
struct PresentOptions
{
  bool toSwapChain = true;
  // Nothing shows or captures a frame: workloads keep their order and ids but render nothing.
  bool framesUnread = false;
};

// The swap chain and framing as the present thread set them last.
struct PresentState
{
  float frameScale[2] = {1.0f, 1.0f};
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  uint32_t swapChainRate = 0;
  UserConfiguration::AspectRatio aspectRatio = UserConfiguration::AspectRatio::Original;
  double aspectTarget = 0.0;
};

struct FramebufferSwitches
{
  bool renderToRAM = true;
  bool copyWithGPU = true;
};

// The switches to set; an empty one keeps its value.
struct FramebufferSwitchChange
{
  std::optional<bool> renderToRAM;
  std::optional<bool> copyWithGPU;
};

// The ids of the present slot written last.
struct QueuedIds
{
  uint64_t workload = 0;
  uint64_t present = 0;
};

class Renderer
{
public:
  Renderer(const RendererCore& core, const AppConfiguration& appConfig);
  // Wraps an application the caller made (tests build one piece by piece).
  explicit Renderer(std::unique_ptr<Application> application);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Starts making the render interface, the device and the pipelines the first frames draw with for the
  // configuration on a thread of its own, so that set-up finds them made; set-up makes its own where they do not fit.
  static void prepare(const UserConfiguration& config);
  // Ends the file dialogs the inspector still shows (their programs included) and forgets their answers: for an exit
  // that does not end the renderer.
  static void closeFileDialogs();
  // Decodes a DDS or PNG image into a texture on the device (null when it cannot).
  static std::unique_ptr<easel::RenderTexture> loadImage(easel::RenderDevice* device, easel::RenderCommandList* list,
                                                         const uint8_t* bytes, size_t size,
                                                         std::unique_ptr<easel::RenderBuffer>& staging, uint32_t& width,
                                                         uint32_t& height);

  // The configurations are changed only through these (the inspector's editors change them as well, on the Gfx
  // Thread and the present thread): each change runs under the State lock and goes to the render queues at once, a
  // user configuration validated as the editors' is (after set-up; set-up takes them as they are). A new sample count
  // is applied by the Gfx Thread at the start of its next task or screen update. Any thread; not from a task
  // observer's passes.
  UserConfiguration userConfig() const;
  void changeUserConfig(const std::function<void(UserConfiguration&)>& change, bool discardFramebuffers);
  void changeEnhancementConfig(const std::function<void(EnhancementConfiguration&)>& change);
  // Where the inspector saves configuration changes; set before set-up.
  void setSettingsStore(SettingsStore store);
  SetupResult setup(uint32_t threadId);
  UserConfiguration::GraphicsAPI chosenGraphicsAPI() const;
  // Releases every renderer object; returns after every renderer thread has been joined.
  void end();

  // The observer runs around every task submitted after it is set; null removes it. Not owned.
  void setTaskObserver(TaskObserver* observer);
  void submitTask(const GraphicsTask& task);
  // The last task's split (Gfx thread only).
  TaskWaits lastTaskWaits() const;
  // A workload that fills the 320x240 16-bit framebuffer at the address with black.
  void submitFill(uint32_t framebuffer);
  void setPresentOptions(const PresentOptions& options);
  void updateScreen();

  void setFullScreen(bool enable);

  // An overlay added before set-up is made ready on a thread of set-up's and drawn once it is; one added later is
  // made ready at once. Overlays see events and are drawn in the order added; each is told of the device's loss
  // when the renderer ends. A removed overlay lives on while a present that drew it runs.
  void addOverlay(std::shared_ptr<Overlay> overlay);
  void removeOverlay(const Overlay* overlay);
  // Main thread, every window event: offered to the overlays in order, then to the hotkeys F1 to F4. True when one
  // of them took it; the game must not see it then.
  bool handleEvent(const SDL_Event& event);
  // True while an overlay holds the keyboard (a popup or text field of the inspector, the open menu). Any thread.
  bool overlayHoldsKeyboard() const;

  // Present counters are 0 while the present queue is being set up.
  RendererStatistics statistics() const;
  // The longest workload render since the last call.
  uint64_t takeMaxRenderMicroseconds();
  // Asks the workload thread for the next matched workload's pairing report and waits up to the timeout; false
  // when none came. An entry is the world transform's matrix address x 4, + 1 paired, + 2 never paired.
  bool pairingReport(std::vector<uint64_t>& entries, std::chrono::milliseconds timeout);

  CaptureSettings captureSettings() const;
  void setCaptureSettings(const CaptureSettings& settings);
  // Called on the present thread for every captured frame; set after set-up, from any thread (a capture under way
  // ends first).
  void setCaptureCallback(std::function<void(const FrameCapture&)> callback);

  PresentState presentState() const;
  // The samples per pixel the renderer draws when the user configuration asks for samples (1 for none): that count
  // where the device draws it, else 1, as a count the device cannot draw falls back to none; before set-up, samples.
  // Any thread.
  uint32_t samplesDrawn(uint32_t samples) const;
  // The id of the present the game's last screen update queued, and the one the present thread showed last.
  uint64_t queuedPresentId() const;
  uint64_t presentedId() const;
  // The first frame a game task drew has been presented (or its present skipped): the pipelines held back so as not
  // to slow the first frames are made from now on.
  void firstFrameShown();
  QueuedIds lastWrittenIds() const;
  // Blocks until the workload and present threads have shown those ids and both are idle.
  void waitUntilShown(const QueuedIds& ids);
  // Runs read under the State lock, where no frame is being written back into RDRAM (any thread).
  void readRDRAM(const std::function<void()>& read);

  // Changes the emulator configuration's framebuffer switches under the State lock (any thread) and returns them as
  // they are then.
  FramebufferSwitches changeFramebufferSwitches(const FramebufferSwitchChange& change);
  // False while the shader cache is being set up.
  bool shaderStatistics(ShaderStatistics& statistics) const;

  // The frame renderer's counters of the host's widescreen split.
  struct WidescreenCounters
  {
    uint64_t splitViews = 0;
    uint64_t splitFills = 0;
    uint64_t bandFills = 0;
  };
  static WidescreenCounters widescreenCounters();

private:
  // Tests reach the application through this.
  friend struct ApplicationInternals;

  std::unique_ptr<Application> m_application;
  TaskObserver* m_observer = nullptr;
};
} // namespace Kiln

/*
 * Implements the renderer's public interface. Renderer forwards most calls to the Application it
 * owns and reads statistics, capture settings and present state directly from the workload,
 * present and shared queues. TaskView gives task code access to RDRAM and lets it change matrix
 * groups, projections, alignment and the refresh rate on the emulated RSP and RDP state, plus
 * widescreen flags in process-wide shared state. Calls that change State directly take
 * Application::holdState's lock for the whole change. Queue readers that find no queue return
 * defaults or false.
 */
#include "kiln/public/Renderer.h"

#include "kiln/app/Application.h"
#include "kiln/app/PreparedRenderer.h"
#include "kiln/base/FileDialog.h"
#include "kiln/base/WideScreen.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"
#include "kiln/textures/Texture.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace Kiln
{
namespace
{

// Only the four origin and offset fields are copied; the other ExtendedAlignment fields keep their
// defaults.
ExtendedAlignment extended(const EdgeAlignment& alignment)
{
  ExtendedAlignment result;
  result.leftOrigin = alignment.leftOrigin;
  result.rightOrigin = alignment.rightOrigin;
  result.leftOffset = alignment.leftOffset;
  result.rightOffset = alignment.rightOffset;
  return result;
}

} // namespace

uint8_t* TaskView::rdram() const
{
  return m_state.rdram;
}

uint32_t TaskView::resolveSegmented(uint32_t address) const
{
  return m_state.rsp->fromSegmentedMasked(address);
}

void TaskView::setMatrixGroup(uint32_t id, bool projection, const MatrixGroup& settings)
{
  m_state.rsp->setMatrixGroup(id, false, projection, settings, false, false);
}

glm::mat4& TaskView::projectionPart()
{
  // Refers to the top of the projection stack at index size minus one, so the stack must hold at
  // least one entry.
  return m_state.rsp->projPartStack[m_state.rsp->projectionStackSize - 1];
}

glm::mat4& TaskView::projectionView()
{
  return m_state.rsp->projViewStack[m_state.rsp->projectionStackSize - 1];
}

void TaskView::setRefreshRate(uint16_t rate)
{
  m_state.setRefreshRate(rate);
}

uint32_t TaskView::colorImageWidth() const
{
  return m_state.rdp->colorImage.width;
}

void TaskView::setRectAlign(const EdgeAlignment& alignment)
{
  m_state.rdp->setRectAlign(extended(alignment));
}

void TaskView::setScissorAlign(const EdgeAlignment& alignment, bool currentScissor)
{
  RDP& rdp = *m_state.rdp;
  rdp.setScissorAlign(extended(alignment));
  // The scissor stack's top entry is at count minus one. An empty stack skips the origin update
  // but still sets the alignment.
  const int32_t count = rdp.stackSize[RDP::ScissorStack];
  if (currentScissor && count >= 1)
  {
    rdp.scissorLeftOrigin[count - 1] = alignment.leftOrigin;
    rdp.scissorRightOrigin[count - 1] = alignment.rightOrigin;
    // Marking the change makes the recorder pick up the rewritten origins.
    m_state.recorder.markChanged(Change::Scissor);
  }
}

void TaskView::setHostWidescreen(bool widescreen, bool hudPassActive)
{
  WideScreenShared& shared = wideScreenShared();
  // These flags live in process-wide atomics rather than in State, so no state lock is taken.
  shared.hostWidescreen.store(widescreen);
  shared.hostHudPassActive.store(hudPassActive);
}

Renderer::Renderer(const RendererCore& core, const AppConfiguration& appConfig)
    : m_application(std::make_unique<Application>(core, appConfig))
{
}

Renderer::Renderer(std::unique_ptr<Application> application) : m_application(std::move(application)) {}

Renderer::~Renderer() = default;

void Renderer::prepare(const UserConfiguration& config)
{
  // hardware_concurrency may return 0; max raises that to 1, and ubershaderThreadCount then gives
  // 1.
  prepareRenderer(config, std::max(std::thread::hardware_concurrency(), 1u));
}

void Renderer::closeFileDialogs()
{
  FileDialog::dropAnswers();
}

std::unique_ptr<easel::RenderTexture> Renderer::loadImage(easel::RenderDevice* device, easel::RenderCommandList* list,
                                                          const uint8_t* bytes, size_t size,
                                                          std::unique_ptr<easel::RenderBuffer>& staging,
                                                          uint32_t& width, uint32_t& height)
{
  std::unique_ptr<Texture> texture = loadTextureFromBytes(device, list, bytes, size, staging);
  if (texture == nullptr)
    return nullptr;
  // width and height are written only on success; on failure they keep the caller's values.
  width = texture->width;
  height = texture->height;
  // The GPU texture is moved out of its wrapper, and the wrapper itself is destroyed on return.
  return std::move(texture->texture);
}

void Renderer::setSettingsStore(SettingsStore store)
{
  m_application->setSettingsStore(std::move(store));
}

UserConfiguration Renderer::userConfig() const
{
  return m_application->userConfig();
}

void Renderer::changeUserConfig(const std::function<void(UserConfiguration&)>& change, bool discardFramebuffers)
{
  m_application->changeUserConfig(change, discardFramebuffers);
}

void Renderer::changeEnhancementConfig(const std::function<void(EnhancementConfiguration&)>& change)
{
  m_application->changeEnhancementConfig(change);
}

SetupResult Renderer::setup(uint32_t threadId)
{
  return m_application->setup(threadId);
}

UserConfiguration::GraphicsAPI Renderer::chosenGraphicsAPI() const
{
  return m_application->getChosenGraphicsAPI();
}

void Renderer::end()
{
  m_application->end();
}

void Renderer::setTaskObserver(TaskObserver* observer)
{
  m_observer = observer;
}

void Renderer::submitTask(const GraphicsTask& task)
{
  m_application->processTask(task, m_observer);
}

TaskWaits Renderer::lastTaskWaits() const
{
  return m_application->getState()->taskWaits;
}

void Renderer::submitFill(uint32_t framebuffer)
{
  // The lock is held across the whole command sequence, so no other holder of the state lock can
  // interleave its commands.
  const std::unique_lock held = m_application->holdState();
  State& state = *m_application->getState();
  state.startDisplayListProfiling();
  state.rdp->setColorImage(0, 2, 320, framebuffer);
  // Fill cycle type among the high word's bits.
  state.rdp->setOtherMode(0x00382C30, 0);
  state.rdp->setFillColor(0);
  // Fill corners are inclusive: 320x240 pixels.
  state.rdp->fillRect(0, 0, 319 << 2, 239 << 2);
  // The sync and endProfiling close the profiling bracket opened by startDisplayListProfiling.
  state.fullSync();
  state.endProfiling();
}

void Renderer::setPresentOptions(const PresentOptions& options)
{
  PresentQueue& presents = *m_application->getPresentQueue();
  presents.presentToSwapChain = options.toSwapChain;
  // The frame handed over last may not have been rendered: a window shown again must not show an older one.
  if (m_application->getWorkloadQueue()->framesUnread.exchange(options.framesUnread) && !options.framesUnread)
  {
    const std::unique_lock held = m_application->holdState();
    m_application->getState()->submitter.renderUnreadFrame();
  }
}

void Renderer::updateScreen()
{
  m_application->updateScreen();
}

void Renderer::setFullScreen(bool enable)
{
  m_application->setFullScreen(enable);
}

void Renderer::addOverlay(std::shared_ptr<Overlay> overlay)
{
  m_application->addOverlay(std::move(overlay));
}

void Renderer::removeOverlay(const Overlay* overlay)
{
  m_application->removeOverlay(overlay);
}

bool Renderer::handleEvent(const SDL_Event& event)
{
  return m_application->handleEvent(event);
}

bool Renderer::overlayHoldsKeyboard() const
{
  return m_application->overlayHoldsKeyboard();
}

RendererStatistics Renderer::statistics() const
{
  RendererStatistics result;
  if (const WorkloadQueue* queue = m_application->getWorkloadQueue())
  {
    const InterpolationStatistics& s = queue->statistics;
    // Each counter is loaded on its own, so the fields may come from slightly different moments.
    result.matchedWorkloads = s.matchedWorkloads.load();
    result.interpolatedWorkloads = s.interpolatedWorkloads.load();
    result.transformPairs = s.transformPairs.load();
    result.pairedTransforms = s.pairedTransforms.load();
    result.skippedTransforms = s.skippedTransforms.load();
    result.cameraTransformPairs = s.cameraTransformPairs.load();
    result.pairedCameraTransforms = s.pairedCameraTransforms.load();
    result.renderedFrames = s.renderedFrames.load();
    result.droppedFrames = s.droppedFrames.load();
    result.processedWorkloads = s.processedWorkloads.load();
    result.renderMicroseconds = s.renderMicroseconds.load();
    result.maxRenderMicroseconds = s.maxRenderMicroseconds.load();
  }
  if (const PresentQueue* queue = m_application->getPresentQueue())
  {
    result.composedFrames = queue->displayFrameCount.load();
    result.presentedFrames = queue->swapChainPresentCount.load();
  }
  return result;
}

uint64_t Renderer::takeMaxRenderMicroseconds()
{
  WorkloadQueue* queue = m_application->getWorkloadQueue();
  // exchange reads and resets in one step, so no maximum recorded between a read and a reset is
  // lost; each call reports the maximum since the previous call.
  return queue != nullptr ? queue->statistics.maxRenderMicroseconds.exchange(0) : 0;
}

bool Renderer::pairingReport(std::vector<uint64_t>& entries, std::chrono::milliseconds timeout)
{
  WorkloadQueue* queue = m_application->getWorkloadQueue();
  if (queue == nullptr)
    return false;
  PairingReport& report = queue->pairingReport;
  report.requested = true;
  const auto step = std::chrono::milliseconds(10);
  // Polls in 10 ms steps. A 25 ms timeout sleeps at 0, 10 and 20 ms and stops at 30 ms; a zero
  // timeout does not wait at all.
  for (auto waited = std::chrono::milliseconds(0); waited < timeout && report.requested.load(); waited += step)
    std::this_thread::sleep_for(step);
  // A request still open was not answered: its list is an older frame's.
  if (report.requested.load())
    return false;
  // Copied under the report's mutex so the list is not read while it is being written.
  std::lock_guard lock(report.mutex);
  entries = report.entries;
  return true;
}

CaptureSettings Renderer::captureSettings() const
{
  const PresentQueue* queue = m_application->getPresentQueue();
  if (queue == nullptr)
    return {};
  // Fields are interval, width and height, each loaded separately.
  return {queue->captureInterval.load(), queue->captureWidth.load(), queue->captureHeight.load()};
}

void Renderer::setCaptureSettings(const CaptureSettings& settings)
{
  if (PresentQueue* queue = m_application->getPresentQueue())
  {
    queue->captureWidth.store(settings.width);
    queue->captureHeight.store(settings.height);
    queue->captureInterval.store(settings.interval);
  }
}

void Renderer::setCaptureCallback(std::function<void(const FrameCapture&)> callback)
{
  m_application->getPresentQueue()->setCaptureCallback(std::move(callback));
}

PresentState Renderer::presentState() const
{
  SharedQueueResources& shared = *m_application->getSharedQueueResources();
  PresentState result;
  // A single lock ensures all the copied fields come from one update.
  std::lock_guard lock(shared.mutex);
  result.frameScale[0] = shared.frameScale[0];
  result.frameScale[1] = shared.frameScale[1];
  result.swapChainWidth = shared.swapChainWidth;
  result.swapChainHeight = shared.swapChainHeight;
  result.swapChainRate = shared.swapChainRate;
  result.aspectRatio = shared.userConfig.aspectRatio;
  result.aspectTarget = shared.userConfig.aspectTarget;
  return result;
}

uint32_t Renderer::samplesDrawn(uint32_t samples) const
{
  return m_application->samplesDrawn(samples);
}

uint64_t Renderer::queuedPresentId() const
{
  return m_application->getState()->screen.presentCounter();
}

uint64_t Renderer::presentedId() const
{
  return m_application->getPresentQueue()->presentedId();
}

void Renderer::firstFrameShown()
{
  m_application->getShaderCache()->getUbershader()->startRemainingPipelines();
}

QueuedIds Renderer::lastWrittenIds() const
{
  PresentQueue* queue = m_application->getPresentQueue();
  if (queue == nullptr)
    return {};
  QueuedIds ids;
  queue->lastWrittenIds(ids.workload, ids.present);
  return ids;
}

void Renderer::waitUntilShown(const QueuedIds& ids)
{
  WorkloadQueue* workloads = m_application->getWorkloadQueue();
  PresentQueue* presents = m_application->getPresentQueue();
  if (workloads == nullptr || presents == nullptr)
    return;
  // Each queue is first waited up to its given id, then both queues are waited until idle.
  workloads->waitForWorkloadId(ids.workload);
  presents->waitForPresentId(ids.present);
  workloads->waitForIdle();
  presents->waitForIdle();
}

void Renderer::readRDRAM(const std::function<void()>& read)
{
  // read runs under the same state lock that submitFill and setPresentOptions take.
  const std::unique_lock held = m_application->holdState();
  read();
}

FramebufferSwitches Renderer::changeFramebufferSwitches(const FramebufferSwitchChange& change)
{
  FramebufferSwitches switches;
  m_application->changeEmulatorConfig(
      [&](EmulatorConfiguration& config)
      {
        auto& framebuffer = config.framebuffer;
        // An unset optional keeps the current value. For example, renderToRAM set to true with
        // copyWithGPU unset gives {true, the old copyWithGPU}.
        framebuffer.renderToRAM = change.renderToRAM.value_or(framebuffer.renderToRAM);
        framebuffer.copyWithGPU = change.copyWithGPU.value_or(framebuffer.copyWithGPU);
        // switches reports the values after the change, whether or not they were altered.
        switches = {framebuffer.renderToRAM, framebuffer.copyWithGPU};
      });
  return switches;
}

bool Renderer::shaderStatistics(ShaderStatistics& statistics) const
{
  ShaderCache* cache = m_application->getShaderCache();
  // Returns false with statistics untouched when there is no shader cache.
  if (cache == nullptr)
    return false;
  statistics = cache->statistics();
  return true;
}

Renderer::WidescreenCounters Renderer::widescreenCounters()
{
  const WideScreenShared& shared = wideScreenShared();
  // The three counters are loaded separately, not as one snapshot.
  return {shared.splitViewCount.load(), shared.splitFillCount.load(), shared.bandFillCount.load()};
}
} // namespace Kiln

#pragma once

#include "kiln/base/Profiler.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/FramePlan.h"
#include "kiln/frame/FramebufferPairRenderer.h"
#include "kiln/frame/InterpolationMatcher.h"
#include "kiln/frame/PairingStatistics.h"
#include "kiln/frame/ScratchTexturePool.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/frame/WorkloadInterpolationPasses.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kiln
{
class PresentQueue;
class RSPWorldPass;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
class VertexProcessingPass;

// The per-workload settings derived from the shared configuration.
struct WorkloadFrameSettings
{
  float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  uint32_t downsampleMultiplier = 1;
  float nativeAspectRatio = 4.0f / 3.0f;
  float targetAspectRatio = 4.0f / 3.0f;
  float aspectRatioScale = 1.0f;
  float extendedAspectFactor = 0.0f;
  uint32_t targetRate = 0;
  bool ditherNoise = false;
  bool ditherNegativeNoise = false;
};

// Carries recorded game frames from the display-list side to the GPU through a ring of four workloads, consumed
// by the "Kiln Workload" thread; "Kiln Idle" keeps the GPU queue busy while idle work is on.
class WorkloadQueue
{
public:
  static constexpr uint32_t RingSize = 4;

  struct External
  {
    easel::RenderDevice* device = nullptr;
    RenderWorker* workloadWorker = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueResources* sharedResources = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    // Draws the framebuffer pairs; not owned.
    FramebufferPairRenderer* framebufferRenderer = nullptr;
    // The textures the pairs sample and their pipelines; none in tests that draw no geometry.
    TextureCache* textureCache = nullptr;
    ShaderCache* shaderCache = nullptr;
    // Uploads the vertex deltas of the interpolation matcher.
    BufferUploader* deltaUploader = nullptr;
    // Uploads each workload's GPU tile records.
    BufferUploader* tileUploader = nullptr;
    uint32_t graphicsAPI = 1;
  };

  // What prepareFramebufferPairTargets resolves for one pair.
  struct PairTargets
  {
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    uint32_t framebufferWidth = 0;
    uint32_t framebufferHeight = 0;
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    RenderFramebufferCache::Description description;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t misalignment = 0;
    uint32_t resizeWidth = 0;
    uint32_t resizeHeight = 0;
  };

  // What a display frame does with the picture the workload drawn before left on the displayed framebuffer: the
  // workload's own frame keeps it before it draws over it, an in-between frame whose target does not hold it draws
  // over it as well.
  enum class HeldPicture
  {
    None,
    Keep,
    Take,
  };

  // The interpolation records a display frame is drawn with and what pairing them reported.
  struct FrameInterpolation
  {
    const InterpolationMatcher* current = nullptr;
    const InterpolationMatcher* previous = nullptr;
    // The matcher's vertex deltas went to the delta uploader.
    bool uploadsSubmitted = false;
    bool tilesChanged = false;
    bool lookAtChanged = false;
    HeldPicture heldPicture = HeldPicture::None;
  };

  WorkloadQueue();
  ~WorkloadQueue();
  WorkloadQueue(const WorkloadQueue&) = delete;
  WorkloadQueue& operator=(const WorkloadQueue&) = delete;

  void reset();
  void setup(const External& external);
  // Producer side: hands over the slot at writeCursor; spins while the next slot is the barrier slot.
  void advanceWriteCursor();
  // Producer side: returns once the slot after the write slot is free, so that advanceWriteCursor does not wait.
  void waitForWriteSpace();
  uint32_t lastWrittenIndex() const { return (m_writeCursor + RingSize - 1) % RingSize; }
  Workload& currentWorkload() { return workloads[m_writeCursor]; }
  WorkloadBuffers& currentWorkloadBuffers() { return workloadBuffers[m_writeCursor]; }
  void repeatLastWorkload();
  void waitForIdle();
  void waitForWorkloadId(uint64_t id);
  void setProcessedWorkloadId(uint64_t id);
  // The id of the last workload whose first display frame was rendered (or passed over).
  uint64_t processedWorkloadId() const;
  // The id of the last workload passed over unrendered while frames were unread (0 when none was).
  uint64_t lastUnreadWorkloadId() const { return m_unreadWorkloadId; }
  void advanceBarrierCursor();
  void updateFrameSettings(const uint32_t viResolution[2], WorkloadFrameSettings& settings);
  void markUserConfigApplied();
  // With both queues drained, between workloads (the workload thread waits meanwhile): every render target goes and
  // the new ones take the sample count; changeShaders makes the library's shaders of that count in the same step, while
  // no present draws from a target. The interpolation slots are finished, so that no present waits for their frames.
  void changeMultisampling(const easel::RenderMultisampling& multisampling, const std::function<void()>& changeShaders);

  // Renders one display frame of a workload.
  void processWorkload(uint32_t ringIndex, const WorkloadFrameSettings& settings, const int32_t limits[2],
                       float currentWeight, float previousWeight, float deltaTime, const RenderTargetKey& displayedKey,
                       int32_t displayedPairIndex, RenderTarget* outputTarget, uint32_t interpolatedNumber,
                       const FrameInterpolation& interpolation);
  bool prepareFramebufferPairTargets(const Workload& workload, uint32_t pairIndex,
                                     const WorkloadFrameSettings& settings, RenderTarget* outputTarget,
                                     uint32_t interpolatedNumber, PairTargets& result);

  // The clock of the frame budget (nanoseconds); a test may replace it before setup.
  int64_t (*clock)() = currentTimeNs;

  External ext;
  std::array<Workload, RingSize> workloads;
  // The GPU buffers of each ring slot.
  std::array<WorkloadBuffers, RingSize> workloadBuffers;
  std::atomic<bool> running = false;
  std::atomic<bool> ubershadersOnly = false;
  std::atomic<bool> ubershadersVisible = false;
  // Set by the host while no present shows or captures a frame (hidden window, no dumps): workloads keep their
  // order and ids but render nothing.
  std::atomic<bool> framesUnread = false;
  Profiler rendererCPUProfiler{120};
  Profiler rendererGPUProfiler{120};
  Profiler matchingProfiler{120};
  Profiler workloadProfiler{120};
  // Frame interpolation's counters and the pairing report the host asks for; the workload thread writes both.
  InterpolationStatistics statistics;
  PairingReport pairingReport;

private:
  void workloadThreadLoop();
  void idleThreadLoop();
  // The one route by which render targets go, the interpolated ones included: under renderTargetMutex and
  // framebufferStateMutex, so that the present thread draws from none of them meanwhile. The framebuffers stay
  // tracked, their rows to be loaded again; change runs while both locks are held. No present may hold an
  // interpolated frame (the caller waited for them).
  void destroyTargets(const std::function<void()>& change);
  // Wakes the idle thread when presents start or stop reaching the window.
  void updateIdlePresentsShown();
  void processDisplayedFramebuffer(const Workload& workload, RenderTargetKey& key, int32_t& pairIndex);
  // The interpolated targets of the coming in-between frames that do not hold the picture the workload drawn before
  // left on the displayed framebuffer (its in-between frames were dropped, or it had none): this workload's own frame
  // keeps that picture and those in-between frames draw over it, as its own frame does.
  void chooseHeldPictureTargets(const RenderTargetKey& displayedKey, uint32_t extraFrames);
  // Runs the per-frame passes the display frame needs and keeps the uploaders of those that ran.
  void runInterpolationPasses(const FrameInterpolation& interpolation, const WorkloadFrameSettings& settings,
                              float currentWeight, float previousWeight);
  // Adds the delta uploader (when it holds this workload's deltas) and the passes' uploaders to the frame's.
  void addInterpolationUploaders(const FrameInterpolation& interpolation);

  // What the steps of processWorkload share for one display frame.
  struct FrameSteps
  {
    Workload& workload;
    WorkloadBuffers& buffers;
    const WorkloadFrameSettings& settings;
    RenderTarget* outputTarget;
    uint32_t interpolatedNumber;
    int32_t displayedPairIndex;
    float deltaTime;
    uint32_t sampleCount;
    bool worldPass;
    uint32_t pairLimit = 0;
    // The current matcher's scene settings.
    const SceneSettings* scene = nullptr;
    HeldPicture heldPicture = HeldPicture::None;
  };
  // The copy of the held picture the frame makes before it draws, from the displayed pair's colour target or to the
  // in-between frame's: from, then to (nulls for none).
  std::pair<const RenderTarget*, RenderTarget*> heldPictureCopy(const FrameSteps& frame) const;
  // The vertex processing pass and, with transform pairs, the RSP world pass.
  void prepareVertexPasses(const FrameSteps& frame, float previousWeight, float currentWeight);
  // Discards, then every pair's targets at the size it needs, its framebuffer operations, and the cached
  // framebuffers of resized targets dropped.
  void prepareTargets(const FrameSteps& frame);
  // Pins the texture set and resets the framebuffer renderer, the scratch pool and the operations.
  void prepareRenderer(const FrameSteps& frame);
  // Hands every pair with targets to the framebuffer renderer within the draw-call limit.
  void addFramebufferPairs(const FrameSteps& frame, uint32_t drawCallLimit);
  // The GPU tile records, filled from the texture cache.
  void submitTileUploads(const FrameSteps& frame);
  // Records the frame on the worker's command list, submits it and waits for the GPU.
  void recordAndSubmit(const FrameSteps& frame);
  // Loads, draws and marks the framebuffers of one pair with targets.
  void recordPairDraws(const FrameSteps& frame, uint32_t pairIndex, uint32_t pairCounter);

  uint32_t m_readCursor = 0;
  uint32_t m_writeCursor = 0;
  uint32_t m_barrierCursor = RingSize - 1;
  // Guards the three cursors; m_ringChanged wakes the workload thread for a written workload or the end, and the
  // writer for a slot set free.
  std::mutex m_ringMutex;
  std::condition_variable m_ringChanged;
  uint64_t m_processedWorkloadId = 0;
  uint64_t m_lastPresentId = 0;
  // The last workload drawn and the framebuffer it drew into last; the workload thread's own.
  uint64_t m_drawnWorkloadId = 0;
  RenderTargetKey m_drawnKey;
  std::vector<RenderTarget*> m_heldPictureTargets;
  // Guards m_processedWorkloadId; m_idChanged wakes its waiters. m_lastPresentId is the workload thread's own.
  mutable std::mutex m_idMutex;
  std::condition_variable m_idChanged;
  std::thread m_workloadThread;
  std::thread m_idleThread;
  bool m_idleWorkActive = false;
  // Whether presents reach the window, as the workload thread last saw it.
  bool m_idlePresentsShown = true;
  std::atomic<uint64_t> m_unreadWorkloadId = 0;
  // A CPU device has no clocks that idle work keeps up: its thread only waits.
  bool m_idleWorkHelps = true;
  // Guards m_idleWorkActive and m_idlePresentsShown; m_idleChanged wakes the idle thread.
  std::mutex m_idleMutex;
  std::condition_variable m_idleChanged;
  // Held while the workload worker's command list records and runs: a display frame's or the idle thread's work.
  std::mutex m_workerMutex;
  // Held by the workload thread for each workload; waitForIdle takes it to wait for the one under way.
  std::mutex m_processingMutex;
  std::unique_ptr<RenderFramebufferCache> m_framebufferCache;
  std::unique_ptr<easel::RenderQueryPool> m_queryPool;
  std::unique_ptr<RenderTarget> m_dummyDepthTarget;
  // The picture kept for in-between frames whose targets do not hold it.
  std::unique_ptr<RenderTarget> m_heldPicture;
  std::unique_ptr<VertexProcessingPass> m_vertexPass;
  std::unique_ptr<RSPWorldPass> m_rspWorldPass;
  // The per-frame passes, and the uploaders of those that ran for the current display frame.
  TileInterpolationPass m_tilePass;
  LookAtInterpolationPass m_lookAtPass;
  WorldTransformPass m_worldTransformPass;
  ViewProjectionPass m_viewProjectionPass;
  std::vector<BufferUploader*> m_passUploaders;
  FramePlanner m_planner;
  // The interpolation records of the current and the previous game frame.
  std::array<InterpolationMatcher, 2> m_matchers;
  uint32_t m_currentFrame = 0;
  uint32_t m_previousFrame = 1;

  // Scratch collections of the workload thread, kept between frames.
  // Scratch textures of the RAM rows loaded into targets.
  ScratchTexturePool m_scratchTexturePool;
  std::unordered_set<RenderTarget*> m_resizedTargets;
  std::unordered_set<RenderTarget*> m_clearedColorTargets;
  std::vector<std::pair<RenderTarget*, RenderTarget*>> m_colorDepthPairs;
  std::vector<PairTargets> m_pairTargets;
  // Whether each pair of the frame got its targets.
  std::vector<bool> m_hasTargets;
  std::vector<BufferUploader*> m_frameUploaders;
  std::vector<BufferUploadRequest> m_tileRequests;
};
} // namespace Kiln

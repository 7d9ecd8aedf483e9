#include "host/harness/application_view.h"

#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"

#include <mutex>

namespace vesk::ctl
{
namespace
{

Kiln::PresentQueue* present_queue(const ApplicationView& view)
{
  Kiln::Application* application = view.get();
  return application ? application->presentQueue.get() : nullptr;
}

ApplicationView s_published;

} // namespace

std::uint64_t ApplicationView::composited_frames()
{
  Kiln::PresentQueue* queue = present_queue(*this);
  return queue ? queue->displayFrameCount.load() : 0;
}

std::uint64_t ApplicationView::presented_frames()
{
  Kiln::PresentQueue* queue = present_queue(*this);
  return queue ? queue->swapChainPresentCount.load() : 0;
}

RendererView::WorkloadCounters ApplicationView::workload_counters()
{
  const Kiln::InterpolationStatistics& s = Kiln::hfr_counters;
  return {s.processedWorkloads.load(), s.renderMicroseconds.load(), s.droppedFrames.load()};
}

RendererView::CaptureSettings ApplicationView::capture_settings()
{
  Kiln::PresentQueue* queue = present_queue(*this);
  if (!queue)
    return {};
  return {queue->captureInterval.load(), queue->captureWidth.load(), queue->captureHeight.load()};
}

void ApplicationView::set_capture_settings(const CaptureSettings& settings)
{
  if (Kiln::PresentQueue* queue = present_queue(*this))
  {
    queue->captureWidth.store(settings.width);
    queue->captureHeight.store(settings.height);
    queue->captureInterval.store(settings.interval);
  }
}

RendererView::FramebufferSwitches ApplicationView::framebuffer_switches()
{
  Kiln::Application* application = get();
  if (!application)
    return {};
  return {application->emulatorConfig.framebuffer.renderToRAM, application->emulatorConfig.framebuffer.copyWithGPU};
}

void ApplicationView::set_framebuffer_switches(const FramebufferSwitches& switches)
{
  if (Kiln::Application* application = get())
  {
    application->emulatorConfig.framebuffer.renderToRAM = switches.render_to_ram;
    application->emulatorConfig.framebuffer.copyWithGPU = switches.copy_with_gpu;
  }
}

bool ApplicationView::shader_stats(ShaderStats& stats)
{
  Kiln::Application* application = get();
  Kiln::ShaderCache* cache = application ? application->shaderCache.get() : nullptr;
  if (!cache)
    return false;
  {
    std::lock_guard lock(cache->submissionMutex);
    stats.submitted = cache->submittedHashes.size();
  }
  {
    std::lock_guard lock(cache->queueMutex);
    stats.queued = cache->descriptionQueue.size();
  }
  stats.compiled = cache->shaderCount();
  stats.threads = cache->threadCount;
  return true;
}

RendererView::QueuedIds ApplicationView::last_written_ids()
{
  Kiln::PresentQueue* queue = present_queue(*this);
  if (!queue)
    return {};
  std::lock_guard lock(queue->inspectorMutex);
  const Kiln::Present& present = queue->presents[queue->lastWrittenIndex()];
  return {present.workloadId, present.presentId};
}

void ApplicationView::wait_until_shown(const QueuedIds& ids)
{
  Kiln::Application* application = get();
  if (!application || !application->workloadQueue || !application->presentQueue)
    return;
  application->workloadQueue->waitForWorkloadId(ids.workload);
  application->presentQueue->waitForPresentId(ids.present);
  application->workloadQueue->waitForIdle();
  application->presentQueue->waitForIdle();
}

void set_renderer_application(Kiln::Application* application)
{
  s_published.set(application);
  set_renderer_view(application ? &s_published : nullptr);
}

} // namespace vesk::ctl

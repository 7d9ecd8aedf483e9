/*
 * Forwards queries and commands to a Kiln::Renderer that may be set or withdrawn at any time. set
 * takes m_mutex exclusively, while every forwarding call holds it shared for its whole duration,
 * so the renderer cannot be swapped out in the middle of a call. With no renderer, each call
 * returns an empty, zero or nullopt result, or does nothing. A single published instance,
 * s_published, is handed out through renderer_application and is shown as the renderer view only
 * when show_renderer_application asks for it.
 */
#include "host/harness/application_view.h"

namespace vesk::ctl
{
namespace
{

ApplicationView s_published;

} // namespace

void ApplicationView::set(Kiln::Renderer* renderer)
{
  // The exclusive lock waits for every forwarding call in progress to return, so once set(nullptr)
  // returns, no call is still using the old renderer.
  const std::unique_lock lock(m_mutex);
  m_renderer = renderer;
}

bool ApplicationView::has_renderer()
{
  const std::shared_lock lock(m_mutex);
  return m_renderer != nullptr;
}

// nullopt means no renderer was there to handle the event, which is distinct from the renderer's
// own false.
std::optional<bool> ApplicationView::handle_event(const SDL_Event& event)
{
  const std::shared_lock lock(m_mutex);
  if (Kiln::Renderer* renderer = m_renderer)
    return renderer->handleEvent(event);
  return std::nullopt;
}

std::uint64_t ApplicationView::composited_frames()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  return renderer ? renderer->statistics().composedFrames : 0;
}

std::uint64_t ApplicationView::presented_frames()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  return renderer ? renderer->statistics().presentedFrames : 0;
}

RendererView::WorkloadCounters ApplicationView::workload_counters()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  if (!renderer)
    return {};
  const Kiln::RendererStatistics s = renderer->statistics();
  return {s.processedWorkloads, s.renderMicroseconds, s.droppedFrames};
}

RendererView::CaptureSettings ApplicationView::capture_settings()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  if (!renderer)
    return {};
  const Kiln::CaptureSettings s = renderer->captureSettings();
  return {s.interval, s.width, s.height};
}

void ApplicationView::set_capture_settings(const CaptureSettings& settings)
{
  const std::shared_lock lock(m_mutex);
  if (Kiln::Renderer* renderer = m_renderer)
    renderer->setCaptureSettings({settings.interval, settings.width, settings.height});
}

RendererView::FramebufferSwitches ApplicationView::change_framebuffer_switches(std::optional<bool> render_to_ram,
                                                                               std::optional<bool> copy_with_gpu)
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  if (!renderer)
    return {};
  const Kiln::FramebufferSwitches s = renderer->changeFramebufferSwitches({render_to_ram, copy_with_gpu});
  return {s.renderToRAM, s.copyWithGPU};
}

// Returns false, leaving stats untouched, both when there is no renderer and when the renderer has
// no statistics to give.
bool ApplicationView::shader_stats(ShaderStats& stats)
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  Kiln::ShaderStatistics s;
  if (!renderer || !renderer->shaderStatistics(s))
    return false;
  stats = {s.submitted, s.compiled, s.queued, s.threads};
  return true;
}

RendererView::QueuedIds ApplicationView::last_written_ids()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  if (!renderer)
    return {};
  const Kiln::QueuedIds ids = renderer->lastWrittenIds();
  return {ids.workload, ids.present};
}

void ApplicationView::wait_until_shown(const QueuedIds& ids)
{
  const std::shared_lock lock(m_mutex);
  if (Kiln::Renderer* renderer = m_renderer)
    renderer->waitUntilShown({ids.workload, ids.present});
}

bool ApplicationView::overlay_holds_keyboard()
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  return renderer != nullptr && renderer->overlayHoldsKeyboard();
}

Kiln::RendererStatistics ApplicationView::statistics(bool take_maximum)
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  if (!renderer)
    return {};
  Kiln::RendererStatistics s = renderer->statistics();
  // maxRenderMicroseconds is taken from takeMaxRenderMicroseconds only when the caller asks for
  // it; otherwise the value from statistics() stays.
  if (take_maximum)
    s.maxRenderMicroseconds = renderer->takeMaxRenderMicroseconds();
  return s;
}

bool ApplicationView::pairing_report(std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout)
{
  const std::shared_lock lock(m_mutex);
  Kiln::Renderer* renderer = m_renderer;
  return renderer && renderer->pairingReport(entries, timeout);
}

// With no renderer, read runs at once on the calling thread; with one, it is handed to readRDRAM.
void ApplicationView::read_rdram(const std::function<void()>& read)
{
  const std::shared_lock lock(m_mutex);
  if (m_renderer)
    m_renderer->readRDRAM(read);
  else
    read();
}

ApplicationView& renderer_application()
{
  return s_published;
}

// Publishing a renderer does not show the view, which show_renderer_application does separately.
// Withdrawing one also withdraws the view, so nothing keeps forwarding to it.
void set_renderer_application(Kiln::Renderer* renderer)
{
  s_published.set(renderer);
  if (!renderer)
    set_renderer_view(nullptr);
}

void show_renderer_application()
{
  set_renderer_view(&s_published);
}

} // namespace vesk::ctl

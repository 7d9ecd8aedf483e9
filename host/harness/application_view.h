// The renderer view over a Kiln renderer: the present queue, workload queue and shader cache as the renderer
// reports them; a queue that is still being set up reads as absent.
#pragma once

#include "host/harness/renderer_view.h"

#include <atomic>

namespace vesk::ctl
{

class ApplicationView final : public RendererView
{
public:
  void set(Kiln::Renderer* renderer) { m_renderer.store(renderer); }
  Kiln::Renderer* get() const { return m_renderer.load(); }

  std::uint64_t composited_frames() override;
  std::uint64_t presented_frames() override;
  WorkloadCounters workload_counters() override;
  CaptureSettings capture_settings() override;
  void set_capture_settings(const CaptureSettings& settings) override;
  FramebufferSwitches change_framebuffer_switches(std::optional<bool> render_to_ram,
                                                  std::optional<bool> copy_with_gpu) override;
  bool shader_stats(ShaderStats& stats) override;
  QueuedIds last_written_ids() override;
  void wait_until_shown(const QueuedIds& ids) override;
  Kiln::RendererStatistics statistics(bool take_maximum) override;
  bool pairing_report(std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout) override;

private:
  std::atomic<Kiln::Renderer*> m_renderer{nullptr};
};

// The renderer bridge publishes its renderer here once the first graphics task begins (null withdraws it); the
// renderer commands and the frame-time recorder then see it through a view.
void set_renderer_application(Kiln::Renderer* renderer);

} // namespace vesk::ctl

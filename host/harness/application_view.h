// The renderer view over a Kiln renderer: the present queue, workload queue and shader cache as the renderer
// reports them; a queue that is still being set up reads as absent.
#pragma once

#include "host/harness/renderer_view.h"

#include <functional>
#include <mutex>
#include <shared_mutex>

namespace vesk::ctl
{

class ApplicationView final : public RendererView
{
public:
  // Returns once no call uses the renderer set before: one withdrawn (null) at quit is reached by no call after.
  void set(Kiln::Renderer* renderer);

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
  void read_rdram(const std::function<void()>& read) override;

private:
  // Guards m_renderer: every call holds it shared for as long as it uses the renderer, set() alone.
  std::shared_mutex m_mutex;
  Kiln::Renderer* m_renderer = nullptr;
};

// The renderer bridge publishes its renderer here once the first graphics task begins (null withdraws it); the
// renderer commands and the frame-time recorder then see it through a view.
void set_renderer_application(Kiln::Renderer* renderer);

} // namespace vesk::ctl

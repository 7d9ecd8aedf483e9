// The renderer view over a Kiln renderer: the present queue, workload queue and shader cache as the renderer
// reports them; a queue that is still being set up reads as absent.
#pragma once

#include "host/harness/renderer_view.h"

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace vesk::ctl
{

class ApplicationView final : public RendererView
{
public:
  // Returns once no call uses the renderer set before: one withdrawn (null) at quit is reached by no call after.
  void set(Kiln::Renderer* renderer);
  bool has_renderer();
  // The renderer's answer to a window event (its overlays and hotkeys); none without a renderer.
  std::optional<bool> handle_event(const SDL_Event& event);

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
  bool overlay_holds_keyboard() override;
  Kiln::RendererStatistics statistics(bool take_maximum) override;
  bool pairing_report(std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout) override;
  // Runs read while the renderer writes no frame back into RDRAM (at once without a renderer).
  void read_rdram(const std::function<void()>& read);

private:
  // Guards m_renderer: every call holds it shared for as long as it uses the renderer, set() alone.
  std::shared_mutex m_mutex;
  Kiln::Renderer* m_renderer = nullptr;
};

// The renderer bridge's renderer from its set-up until it ends: the window's events and ramsave reach it through this
// view from set-up on, the renderer commands and the frame-time recorder once it is shown to them.
ApplicationView& renderer_application();
// The renderer bridge sets its renderer here once it is set up; null withdraws it from every route.
void set_renderer_application(Kiln::Renderer* renderer);
// The first graphics task begins: the renderer commands and the frame-time recorder see the renderer from now on.
void show_renderer_application();

} // namespace vesk::ctl

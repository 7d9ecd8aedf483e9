// What the developer harness reads and switches of the renderer: the present queue's counters, capture
// settings and fence, the workload thread's counters, the framebuffer emulation switches and the shader
// cache. The renderer bridge implements it over its Kiln renderer and publishes it; until then the
// commands that need it answer that there is no renderer yet.
#pragma once

#include "kiln/public/Renderer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::ctl
{

class RendererView
{
public:
  struct CaptureSettings
  {
    std::uint32_t interval = 0; // capture every N-th composed frame; 0 = off
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct WorkloadCounters
  {
    std::uint64_t workloads = 0;
    std::uint64_t render_us = 0;
    std::uint64_t dropped = 0;
  };
  struct FramebufferSwitches
  {
    bool render_to_ram = true;
    bool copy_with_gpu = true;
  };
  struct ShaderStats
  {
    std::size_t submitted = 0;
    std::uint32_t compiled = 0;
    std::size_t queued = 0;
    std::uint32_t threads = 0;
  };
  // The ids of the present slot written last.
  struct QueuedIds
  {
    std::uint64_t workload = 0;
    std::uint64_t present = 0;
  };

  virtual ~RendererView() = default;

  // Present queue counters; 0 while the queue is being set up.
  virtual std::uint64_t composited_frames() = 0;
  virtual std::uint64_t presented_frames() = 0;
  virtual WorkloadCounters workload_counters() = 0;
  virtual CaptureSettings capture_settings() = 0;
  virtual void set_capture_settings(const CaptureSettings& settings) = 0;
  // Sets the switches given (an empty one keeps its value) in one step and returns them as they are then.
  virtual FramebufferSwitches change_framebuffer_switches(std::optional<bool> render_to_ram,
                                                          std::optional<bool> copy_with_gpu) = 0;
  // False while the shader cache is being set up.
  virtual bool shader_stats(ShaderStats& stats) = 0;
  virtual QueuedIds last_written_ids() = 0;
  // Every counter of the workload and present threads; take_maximum also resets the longest render time.
  virtual Kiln::RendererStatistics statistics(bool take_maximum) = 0;
  // The pairing report of the next matched frame the workload thread renders; false when none came in time.
  virtual bool pairing_report(std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout) = 0;
  // Blocks until the workload and present threads have shown those ids and both are idle.
  virtual void wait_until_shown(const QueuedIds& ids) = 0;
  // True while an overlay over the game holds the keyboard (a popup of the inspector, the open menu).
  virtual bool overlay_holds_keyboard() = 0;
};

// The renderer publishes itself once its first graphics task begins; null before.
void set_renderer_view(RendererView* view);
RendererView* renderer_view();

} // namespace vesk::ctl

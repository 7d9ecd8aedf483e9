// A renderer view for the harness tests: counters and settings the test sets, and a record of what the
// commands changed.
#pragma once

#include "host/harness/renderer_view.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk::test
{

class FakeRenderer final : public ctl::RendererView
{
public:
  std::uint64_t composited_frames() override { return composited.load(); }
  std::uint64_t presented_frames() override { return presented.load(); }
  WorkloadCounters workload_counters() override
  {
    {
      std::lock_guard lock(m_reads_mutex);
      ++m_reads;
    }
    m_reads_changed.notify_all();
    return {workloads.load(), render_us.load(), dropped.load()};
  }
  // Waits until workload_counters was read `count` more times: two reads after a change mean that a reader
  // polling all counters in turn has seen it.
  bool wait_for_reads(std::uint64_t count)
  {
    std::unique_lock lock(m_reads_mutex);
    const std::uint64_t target = m_reads + count;
    return m_reads_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_reads >= target; });
  }
  CaptureSettings capture_settings() override { return capture; }
  void set_capture_settings(const CaptureSettings& settings) override { capture = settings; }
  FramebufferSwitches change_framebuffer_switches(std::optional<bool> render_to_ram,
                                                  std::optional<bool> copy_with_gpu) override
  {
    switches = {render_to_ram.value_or(switches.render_to_ram), copy_with_gpu.value_or(switches.copy_with_gpu)};
    return switches;
  }
  bool shader_stats(ShaderStats& stats) override
  {
    stats = shaders;
    return shader_cache;
  }
  QueuedIds last_written_ids() override { return queued; }
  void wait_until_shown(const QueuedIds& ids) override { waited = ids; }
  bool overlay_holds_keyboard() override { return keyboard_held.load(); }
  Kiln::RendererStatistics statistics(bool) override { return counters; }
  bool pairing_report(std::vector<std::uint64_t>& entries, std::chrono::milliseconds) override
  {
    if (hold_report.valid())
      hold_report.wait();
    entries = report;
    return !report.empty();
  }

  std::atomic<std::uint64_t> composited{0};
  std::atomic<std::uint64_t> presented{0};
  std::atomic<std::uint64_t> workloads{0};
  std::atomic<std::uint64_t> render_us{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> keyboard_held{false};
  CaptureSettings capture{7, 640, 480};
  FramebufferSwitches switches;
  bool shader_cache = true;
  ShaderStats shaders{12, 10, 2, 3};
  QueuedIds queued{41, 40};
  QueuedIds waited{0, 0};
  Kiln::RendererStatistics counters;
  // The pairing report the workload thread answers with; empty: none came.
  std::vector<std::uint64_t> report;
  // When set, a pairing report waits for it, as one waits for the next rendered workload.
  std::shared_future<void> hold_report;

private:
  std::mutex m_reads_mutex;
  std::condition_variable m_reads_changed;
  std::uint64_t m_reads = 0;
};

} // namespace vesk::test

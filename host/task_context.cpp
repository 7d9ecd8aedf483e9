// A renderer context that takes the game's graphics tasks and screen updates without drawing them.
#include "host/host_state.h"
#include "host/run_stats.h"
#include "host/runtime_callbacks.h"

namespace vesk
{

namespace
{

class TaskContext final : public ultraos::renderer::RendererContext
{
public:
  TaskContext() { m_chosen_api = ultraos::renderer::GraphicsApi::Vulkan; }

  bool valid() override { return true; }
  bool update_config(const ultraos::renderer::GraphicsConfig&, const ultraos::renderer::GraphicsConfig&) override
  {
    return true;
  }
  void push_present_settings() override {}
  void send_dl(const ultraos::OSTask&) override { g_run_counters.gfx_tasks.fetch_add(1); }
  void send_dummy_workload(std::uint32_t) override { g_run_counters.dummy.fetch_add(1); }
  void update_screen() override
  {
    if (window_visible() || g_host_options.always_present)
      g_run_counters.presented.fetch_add(1);
  }
  void shutdown() override {}
  std::uint32_t get_display_framerate() const override { return 60; }
  float get_resolution_scale() const override { return 1.0f; }
};

} // namespace

std::unique_ptr<ultraos::renderer::RendererContext> create_task_context(std::uint8_t*, ultraos::WindowHandle, bool)
{
  return std::make_unique<TaskContext>();
}

} // namespace vesk

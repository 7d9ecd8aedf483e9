// A renderer context that takes the game's graphics tasks and screen updates without drawing them: each
// task is recorded and submitted on easel's null device, each counted screen update presents a null swap
// chain image, and the run counters say what arrived.
#include "common/platform.h"
#include "easel/RenderInterface.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/harness/command_channel.h"
#include "host/runtime_callbacks.h"

#include <string>

namespace vesk
{

namespace
{

// All of its device objects come from easel's null interface, so a graphics task costs only an
// empty command list and a fence wait. valid() is the only place a setup failure shows.
class TaskContext final : public ultraos::renderer::RendererContext
{
public:
  TaskContext()
  {
    using ultraos::renderer::GraphicsApi;
    const std::string& api = g_host_options.api;
    // Any other value, including an empty or misspelled one, falls back to Vulkan.
    m_chosen_api = api == "d3d12" ? GraphicsApi::D3D12 : api == "metal" ? GraphicsApi::Metal : GraphicsApi::Vulkan;
#if !defined(_WIN32)
    // Only Vulkan exists off Windows.
    if (m_chosen_api != GraphicsApi::Vulkan)
      m_setup_result = ultraos::renderer::SetupResult::GraphicsApiNotSupported;
#endif
    // Built whether or not the API check above failed; the failure is reported through valid(),
    // not by leaving these members unset.
    m_interface = easel::CreateNullInterface();
    m_device = m_interface->createDevice("");
    m_queue = m_device->createCommandQueue(easel::RenderCommandListType::DIRECT);
    m_list = m_queue->createCommandList();
    m_fence = m_device->createCommandFence();
    // Uses a default description; update_screen acquires and presents this chain's images.
    m_swap_chain = m_queue->createSwapChain(easel::RenderSwapChainDesc{});
  }

  bool valid() override
  {
    // False when the constructor recorded GraphicsApiNotSupported.
    return m_setup_result == ultraos::renderer::SetupResult::Success;
  }
  bool update_config(const ultraos::renderer::GraphicsConfig&, const ultraos::renderer::GraphicsConfig&) override
  {
    // Accepts every configuration change without acting on it, because nothing is drawn.
    return true;
  }
  void push_present_settings() override {}
  // Each task begins and ends the one reused command list with no commands in it. It submits the
  // list to signal the fence, then blocks on that fence, so the task is finished before send_dl
  // returns. The elapsed time goes into the bridge's send_dl total and maximum.
  void send_dl(const ultraos::OSTask&) override
  {
    const std::uint64_t start = platform::monotonic_ns();
    g_run_counters.gfx_tasks.fetch_add(1);
    m_list->begin();
    m_list->end();
    const easel::RenderCommandList* lists[] = {m_list.get()};
    m_queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_fence.get());
    m_queue->waitForCommandFence(m_fence.get());
    gfx::add_duration_us(start, gfx::bridge_counters.send_dl_us, gfx::bridge_counters.send_dl_max_us);
  }
  void send_dummy_workload(std::uint32_t) override
  {
    g_run_counters.dummy.fetch_add(1);
  }
  void update_screen() override
  {
    const std::uint64_t start = platform::monotonic_ns();
    // game_frames is read after the count, so frames - 1 names the frame just counted.
    const bool new_frame = gfx::count_screen_update(ultraos::renderer::get_vi_regs().origin);
    const std::uint64_t frames = gfx::game_frames.load();
    // Control-channel work waits until one frame exists, which also keeps frames - 1 from wrapping
    // below zero.
    if (g_host_options.control && frames != 0)
    {
      // Nothing renders the frame here, so a requested shot is never written.
      if (const std::string path = ctl::take_shot_request(new_frame); !path.empty())
        ctl::report_shot(path, frames - 1, 0, 0, 0.0, false);
      if (new_frame)
        ctl::on_frame(frames - 1);
    }
    // A hidden window without always_present adds to skipped_presents instead. Every call,
    // presented or not, adds to vi_updates.
    if (window_visible() || g_host_options.always_present)
    {
      g_run_counters.presented.fetch_add(1);
      std::uint32_t image = 0;
      // A failed acquire skips present, but presented has already been counted.
      if (m_swap_chain->acquireTexture(nullptr, &image))
        m_swap_chain->present(image, nullptr, 0);
    }
    else
    {
      gfx::bridge_counters.skipped_presents.fetch_add(1);
    }
    gfx::bridge_counters.vi_updates.fetch_add(1);
    gfx::add_duration_us(start, gfx::bridge_counters.update_screen_us, gfx::bridge_counters.update_screen_max_us);
  }
  void shutdown() override {}
  std::uint32_t get_display_framerate() const override
  {
    // Fixed at 60, whatever the VI registers or the display say.
    return 60;
  }
  float get_resolution_scale() const override
  {
    return 1.0f;
  }

private:
  std::unique_ptr<easel::RenderInterface> m_interface;
  std::unique_ptr<easel::RenderDevice> m_device;
  std::unique_ptr<easel::RenderCommandQueue> m_queue;
  std::unique_ptr<easel::RenderCommandList> m_list;
  std::unique_ptr<easel::RenderCommandFence> m_fence;
  std::unique_ptr<easel::RenderSwapChain> m_swap_chain;
};

} // namespace

// The RDRAM pointer, the window handle and the flag are all ignored; the null context needs none
// of them.
std::unique_ptr<ultraos::renderer::RendererContext> create_task_context(std::uint8_t*, ultraos::WindowHandle, bool)
{
  return std::make_unique<TaskContext>();
}

} // namespace vesk

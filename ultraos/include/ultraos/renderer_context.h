// The renderer context that the Gfx Thread drives, and the process-wide graphics configuration.
#pragma once

#include "common/platform.h"
#include "ultraos/task.h"

#include <any>
#include <cstdint>
#include <memory>
#include <string>

namespace ultraos
{

// The host's window and the id of the thread that made it. No window with thread id 0xFFFFFFFF
// asks the host to create one.
struct WindowHandle
{
  vesk::platform::NativeWindow window{};
  std::uint32_t thread_id = 0xFFFFFFFFu;
};

} // namespace ultraos

namespace ultraos::renderer
{

enum class SetupResult : std::uint32_t
{
  Success = 0,
  DynamicLibrariesNotFound = 1,
  GraphicsApiNotSupported = 2,
  GraphicsApiFailure = 3,
  GraphicsDeviceNotFound = 4,
};

enum class GraphicsApi : std::uint32_t
{
  Auto = 0,
  D3D12 = 1,
  Vulkan = 2,
  Metal = 3,
};

class GraphicsConfig
{
public:
  virtual ~GraphicsConfig() = default;

  bool developer_mode = false;
  std::uint32_t options[10] = {};
  // The host's own graphics settings, carried to its update_config with the configuration; empty when it gave none.
  std::any settings;
};

// Every operation runs on the Gfx Thread. Implementations fill m_setup_result and m_chosen_api.
class RendererContext
{
public:
  virtual ~RendererContext() = default;
  virtual bool valid() = 0;
  virtual SetupResult get_setup_result() const { return m_setup_result; }
  virtual GraphicsApi get_chosen_api() const { return m_chosen_api; }
  // Returns whether the new configuration was taken.
  virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
  virtual void push_present_settings() = 0;
  // Consumes the task's display list from RDRAM before returning.
  virtual void send_dl(const OSTask& task) = 0;
  virtual void send_dummy_workload(std::uint32_t framebuffer) = 0;
  // Presents; the VI registers come from get_vi_regs().
  virtual void update_screen() = 0;
  virtual void shutdown() = 0;
  virtual std::uint32_t get_display_framerate() const = 0;
  virtual float get_resolution_scale() const = 0;

protected:
  SetupResult m_setup_result = SetupResult::Success;
  GraphicsApi m_chosen_api = GraphicsApi::Auto;
};

struct RendererCallbacks
{
  // Mandatory.
  std::unique_ptr<RendererContext> (*create_render_context)(std::uint8_t* rdram, WindowHandle window,
                                                            bool developer_mode) = nullptr;
  std::string (*get_graphics_api_name)(GraphicsApi api) = nullptr;
};

void set_callbacks(const RendererCallbacks& callbacks);
// Fatal when the host gave no create_render_context callback.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode);
std::string get_graphics_api_name(GraphicsApi api);

// Copy of the current configuration.
GraphicsConfig get_graphics_config();
// Replaces the current configuration and queues a configuration update carrying it for the Gfx Thread, which hands
// that copy to update_config as the new configuration. Updates reach it in the order their configurations were set.
void set_graphics_config(const GraphicsConfig& config);
// Queues a configuration update carrying the current configuration.
void submit_update_config();

// The VI registers carried by the latest screen update, in VI register order.
struct ViRegisters
{
  std::uint32_t status, origin, width, intr, current, burst, v_sync, h_sync, leap, h_start, v_start, v_burst, x_scale,
      y_scale;
};
static_assert(sizeof(ViRegisters) == 14 * 4);

ViRegisters get_vi_regs();

} // namespace ultraos::renderer

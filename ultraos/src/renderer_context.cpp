/*
 * Holds the host's renderer callbacks and the current graphics configuration in one record that is
 * never destroyed. create_render_context requires its callback and ends the process without it.
 * The API name comes from the host when it supplies a callback, and from fixed names otherwise.
 * Configuration reads and writes share the mutex, and each write also queues an update.
 */
#include "ultraos/renderer_context.h"

#include "ultraos/src/events_private.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/status.h"

#include <mutex>

namespace ultraos::renderer
{

namespace
{

// The module's state: the host's renderer callbacks and the current graphics configuration.
struct RendererContextState
{
  RendererCallbacks callbacks;
  std::mutex mutex;
  GraphicsConfig config;
};

RendererContextState& state()
{
  // Never destroyed: runtime threads use it until the process ends.
  static RendererContextState* s_state = new RendererContextState;
  return *s_state;
}

} // namespace

void reset_renderer_context()
{
  std::lock_guard lock(state().mutex);
  state().callbacks = {};
  state().config = GraphicsConfig{};
}

void set_callbacks(const RendererCallbacks& callbacks)
{
  state().callbacks = callbacks;
}

// Without the callback, the error is shown and fatal_exit ends the process, so the return is
// reached only when the host has registered it.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode)
{
  if (!state().callbacks.create_render_context)
  {
    show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
    fatal_exit("runtime\\ultraos\\src\\renderer_context", 17, "create_render_context", 1);
  }
  return state().callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api)
{
  if (state().callbacks.get_graphics_api_name)
  {
    return state().callbacks.get_graphics_api_name(api);
  }
  // An enum value outside these cases falls through to the unknown text.
  switch (api)
  {
  case GraphicsApi::Auto:
    return "Auto";
  case GraphicsApi::D3D12:
    return "D3D12";
  case GraphicsApi::Vulkan:
    return "Vulkan";
  case GraphicsApi::Metal:
    return "Metal";
  }
  return "[Unknown graphics API]";
}

GraphicsConfig get_graphics_config()
{
  std::lock_guard lock(state().mutex);
  return state().config;
}

void set_graphics_config(const GraphicsConfig& config)
{
  // Queued under the mutex: the last update queued carries the configuration set last.
  std::lock_guard lock(state().mutex);
  state().config = config;
  queue_update_config(config);
}

void submit_update_config()
{
  // Queues the stored configuration again, under the same mutex as set_graphics_config.
  std::lock_guard lock(state().mutex);
  queue_update_config(state().config);
}

} // namespace ultraos::renderer

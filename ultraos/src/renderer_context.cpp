#include "ultraos/renderer_context.h"

#include "ultraos/status.h"

#include <mutex>

namespace ultraos::renderer
{

namespace
{

RendererCallbacks s_callbacks;

struct CurrentConfig
{
  std::mutex mutex;
  GraphicsConfig config;
};

CurrentConfig& current_config()
{
  // Never destroyed: runtime threads use it until the process ends.
  static CurrentConfig* s_config = new CurrentConfig;
  return *s_config;
}

} // namespace

void set_callbacks(const RendererCallbacks& callbacks)
{
  s_callbacks = callbacks;
}

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, WindowHandle window, bool developer_mode)
{
  if (!s_callbacks.create_render_context)
  {
    show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
    fatal_exit("runtime\\ultraos\\src\\renderer_context", 17, "create_render_context", 1);
  }
  return s_callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api)
{
  if (s_callbacks.get_graphics_api_name)
  {
    return s_callbacks.get_graphics_api_name(api);
  }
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
  std::lock_guard lock(current_config().mutex);
  return current_config().config;
}

void set_graphics_config(const GraphicsConfig& config)
{
  {
    std::lock_guard lock(current_config().mutex);
    current_config().config.developer_mode = config.developer_mode;
    std::copy(std::begin(config.options), std::end(config.options), current_config().config.options);
  }
  submit_update_config();
}

} // namespace ultraos::renderer

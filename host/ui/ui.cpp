#include "host/ui/ui.h"

#include "easel/imgui/ImGuiRenderer.h"
#include "host/core/run_stats.h"
#include "host/input/controller_pak.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_state.h"
#include "kiln/public/Renderer.h"

#include <SDL.h>
#include <cstdlib>
#include <memory>

namespace vesk::ui
{
namespace
{

struct UiFolders
{
  std::filesystem::path ui;
  std::filesystem::path settings;
};

UiFolders s_folders;
SDL_Window* s_window = nullptr;

// A save that fails shows over the game too: the window's title says it as well, but a full-screen window or a
// desktop without a window manager draws no title.
Notice save_notice()
{
  return {pak::save_failures(), pak::save_problem(), g_run_counters.game_frames.load()};
}

// The menu over the renderer: made with the device, offered every window event first, drawn over each presented
// frame, released before the device. Between deviceReady and deviceLost only the present thread uses its objects.
class MenuOverlay final : public Kiln::Overlay
{
public:
  void deviceReady(easel::RenderInterface* render_interface, easel::RenderDevice* device) override
  {
    m_controller.reset();
    m_renderer.reset();
    auto controller = std::make_unique<MenuController>();
    auto renderer = std::make_unique<easel::ImGuiRenderer>(render_interface, device);
    // Encoded images (DDS or PNG) handed to the menu decode through the renderer's texture loader.
    renderer->setImageLoader(&Kiln::Renderer::loadImage);
    controller->load_fonts(s_folders.ui);
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    controller->font_pixels(pixels, width, height);
    std::uint64_t font = 0;
    if (renderer->generateTexture(font, pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
      controller->set_font_texture(font);
    controller->connect_models();
    controller->set_hint(schedule_hint(s_folders.settings, std::getenv("VESK_MENU_HINT"), now_ns()));
    controller->set_notice_source(save_notice);
    m_renderer = std::move(renderer);
    m_controller = std::move(controller);
  }

  bool handleEvent(const SDL_Event& event) override { return offer_menu_event(event); }

  bool hasKeyboardFocus() const override { return menu_open(); }

  // The open menu covers the window.
  bool hasWindowAt(std::int32_t, std::int32_t) const override { return menu_open(); }

  bool drawsOverCaptures() const override { return overlay_active(); }

  void draw(easel::RenderCommandList* command_list, easel::RenderFramebuffer* framebuffer) override
  {
    if (m_controller == nullptr)
      return;
    WindowSizes window;
    if (s_window != nullptr)
    {
      SDL_GetWindowSize(s_window, &window.points_w, &window.points_h);
      SDL_GetWindowSizeInPixels(s_window, &window.pixels_w, &window.pixels_h);
    }
    const auto width = static_cast<int>(framebuffer->getWidth());
    const auto height = static_cast<int>(framebuffer->getHeight());
    if (!m_controller->frame(width, height, window, m_draw_copy))
      return;
    m_renderer->start(command_list, framebuffer->getWidth(), framebuffer->getHeight());
    m_renderer->draw(m_draw_copy);
    m_renderer->end(command_list, framebuffer);
  }

  void deviceLost() override
  {
    m_renderer.reset();
    m_controller.reset();
  }

private:
  std::unique_ptr<MenuController> m_controller;
  std::unique_ptr<easel::ImGuiRenderer> m_renderer;
  easel::ImGuiDrawCopy m_draw_copy;
};

} // namespace

void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder)
{
  s_folders.ui = ui_folder;
  s_folders.settings = settings_folder;
}

const std::filesystem::path& ui_folder()
{
  return s_folders.ui;
}

const std::filesystem::path& settings_folder()
{
  return s_folders.settings;
}

void set_ui_window(SDL_Window* window)
{
  s_window = window;
}

const std::shared_ptr<Kiln::Overlay>& menu_overlay()
{
  static const std::shared_ptr<Kiln::Overlay> s_overlay = std::make_shared<MenuOverlay>();
  return s_overlay;
}

} // namespace vesk::ui

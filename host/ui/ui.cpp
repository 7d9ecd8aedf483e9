#include "host/ui/ui.h"

#include "easel/imgui/ImGuiRenderer.h"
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

// The menu's objects, made by the init hook and destroyed by the deinit hook; only the present thread uses them
// in between.
struct MenuState
{
  std::unique_ptr<MenuController> controller;
  std::unique_ptr<easel::ImGuiRenderer> renderer;
  easel::ImGuiDrawCopy draw_copy;
};

std::unique_ptr<MenuState> s_menu;

// The menu over the renderer: made with the device, offered every window event first, drawn over each presented
// frame, released before the device.
class MenuOverlay final : public Kiln::Overlay
{
public:
  void deviceReady(easel::RenderInterface* render_interface, easel::RenderDevice* device) override
  {
    ui_init_hook(render_interface, device);
  }
  bool handleEvent(const SDL_Event& event) override { return filter_sdl_event(event); }
  void draw(easel::RenderCommandList* command_list, easel::RenderFramebuffer* framebuffer) override
  {
    ui_draw_hook(command_list, framebuffer);
  }
  void deviceLost() override { ui_deinit_hook(); }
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

void ui_init_hook(easel::RenderInterface* render_interface, easel::RenderDevice* device)
{
  s_menu.reset();
  auto menu = std::make_unique<MenuState>();
  menu->controller = std::make_unique<MenuController>();
  menu->renderer = std::make_unique<easel::ImGuiRenderer>(render_interface, device);
  // Encoded images (DDS or PNG) handed to the menu decode through the renderer's texture loader.
  menu->renderer->setImageLoader(&Kiln::Renderer::loadImage);
  menu->controller->load_fonts(s_folders.ui);
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  menu->controller->font_pixels(pixels, width, height);
  std::uint64_t font = 0;
  if (menu->renderer->generateTexture(font, pixels, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)))
    menu->controller->set_font_texture(font);
  menu->controller->connect_models();
  menu->controller->set_hint(schedule_hint(s_folders.settings, std::getenv("VESK_MENU_HINT"), now_ns()));
  s_menu = std::move(menu);
}

void ui_draw_hook(easel::RenderCommandList* command_list, easel::RenderFramebuffer* framebuffer)
{
  MenuState* menu = s_menu.get();
  if (menu == nullptr)
    return;
  WindowSizes window;
  if (s_window != nullptr)
  {
    SDL_GetWindowSize(s_window, &window.points_w, &window.points_h);
    SDL_GetWindowSizeInPixels(s_window, &window.pixels_w, &window.pixels_h);
  }
  const auto width = static_cast<int>(framebuffer->getWidth());
  const auto height = static_cast<int>(framebuffer->getHeight());
  if (!menu->controller->frame(width, height, window, menu->draw_copy))
    return;
  menu->renderer->start(command_list, framebuffer->getWidth(), framebuffer->getHeight());
  menu->renderer->draw(menu->draw_copy);
  menu->renderer->end(command_list, framebuffer);
}

void ui_deinit_hook()
{
  if (s_menu == nullptr)
    return;
  s_menu->renderer.reset();
  s_menu.reset();
}

} // namespace vesk::ui

// The settings menu's cost on the present thread at 1280x720, CPU only (build and record, nothing submitted):
// - the draw hook with the menu closed and no hint, beside the present's own hook check with no hook installed;
// - one open-menu frame (layout, draw-data copy, recording through the Vulkan back end), beside ImGui's own demo
//   window built and recorded the same way, in the same run.
// Without a Vulkan device the recording benchmarks are skipped.
#include "easel/RenderInterface.h"
#include "easel/imgui/ImGuiRenderer.h"
#include "easel/imgui/UiLock.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "kiln/public/Overlay.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <imgui.h>

namespace
{

constexpr int s_width = 1280;
constexpr int s_height = 720;

struct Device
{
  std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateVulkanInterface();
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<easel::RenderCommandQueue> queue;
  std::unique_ptr<easel::RenderCommandList> list;
  std::unique_ptr<easel::RenderTexture> target;
  std::unique_ptr<easel::RenderFramebuffer> framebuffer;

  Device()
  {
    if (renderInterface == nullptr || (device = renderInterface->createDevice("")) == nullptr)
      return;
    queue = device->createCommandQueue(easel::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
    desc.width = s_width;
    desc.height = s_height;
    desc.format = easel::RenderFormat::B8G8R8A8_UNORM;
    desc.flags = easel::RenderTextureFlag::RENDER_TARGET;
    target = device->createTexture(desc);
    const easel::RenderTexture* colors[] = {target.get()};
    easel::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    framebuffer = device->createFramebuffer(framebufferDesc);
  }
};

Device& vulkan()
{
  static Device s_device;
  return s_device;
}

std::filesystem::path ui_folder()
{
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "resources" / "ui";
}

// An overlay that draws nothing.
class EmptyOverlay final : public Kiln::Overlay
{
public:
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event&) override { return false; }
  bool hasKeyboardFocus() const override { return false; }
  bool hasWindowAt(int32_t, int32_t) const override { return false; }
  bool drawsOverCaptures() const override { return false; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
  void deviceLost() override {}
};

// The present's call of an overlay that does nothing: what a frame costs without the menu.
void BM_PresentWithoutMenu(benchmark::State& state)
{
  const std::vector<std::shared_ptr<Kiln::Overlay>> overlays = {std::make_shared<EmptyOverlay>()};
  for (auto _ : state)
  {
    for (const std::shared_ptr<Kiln::Overlay>& overlay : overlays)
      overlay->draw(nullptr, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PresentWithoutMenu);

// The menu overlay's draw with the menu closed and the hint not due.
void BM_PresentMenuClosed(benchmark::State& state)
{
  Device& d = vulkan();
  if (d.device == nullptr)
    return state.SkipWithError("no Vulkan device");
  vesk::ui::reset_shared();
  vesk::ui::set_ui_folders(ui_folder(), std::filesystem::temp_directory_path());
  setenv("VESK_MENU_HINT", "0", 1);
  const std::vector<std::shared_ptr<Kiln::Overlay>> overlays = {vesk::ui::menu_overlay()};
  overlays[0]->deviceReady(d.renderInterface.get(), d.device.get());
  vesk::ui::shared().hint_hide_ns = 0;
  for (auto _ : state)
  {
    for (const std::shared_ptr<Kiln::Overlay>& overlay : overlays)
      overlay->draw(d.list.get(), d.framebuffer.get());
    benchmark::ClobberMemory();
  }
  overlays[0]->deviceLost();
}
BENCHMARK(BM_PresentMenuClosed);

// Build and record one frame: `layout` lays it out between NewFrame and Render of `context`.
template <typename Layout> void recordFrames(benchmark::State& state, easel::ImGuiRenderer& renderer, Layout layout)
{
  Device& d = vulkan();
  easel::ImGuiDrawCopy copy;
  for (auto _ : state)
  {
    layout(copy);
    d.list->begin();
    const easel::RenderTextureBarrier barrier = {d.target.get(), easel::RenderTextureLayout::COLOR_WRITE};
    d.list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    d.list->setFramebuffer(d.framebuffer.get());
    renderer.start(d.list.get(), s_width, s_height);
    renderer.draw(copy);
    renderer.end(d.list.get(), d.framebuffer.get());
    d.list->end();
  }
  state.counters["draws"] = double(copy.lists.empty() ? 0 : copy.lists[0].commands.size());
}

void BM_MenuOpenFrame(benchmark::State& state)
{
  Device& d = vulkan();
  if (d.device == nullptr)
    return state.SkipWithError("no Vulkan device");
  vesk::ui::reset_shared();
  vesk::ui::MenuController controller;
  easel::ImGuiRenderer renderer(d.renderInterface.get(), d.device.get());
  controller.load_fonts(ui_folder());
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  controller.font_pixels(pixels, width, height);
  uint64_t font = 0;
  renderer.generateTexture(font, pixels, uint32_t(width), uint32_t(height));
  controller.set_font_texture(font);
  vesk::ui::shared().open_flag = true;
  vesk::ui::shared().pending_tab = 2; // the graphics page: the most rows
  const vesk::ui::WindowSizes window{s_width, s_height, s_width, s_height};
  recordFrames(state, renderer, [&](easel::ImGuiDrawCopy& copy) { controller.frame(s_width, s_height, window, copy); });
  vesk::ui::reset_shared();
}
BENCHMARK(BM_MenuOpenFrame)->Unit(benchmark::kMicrosecond);

// Anchor: ImGui's demo window, built and recorded the same way.
void BM_ImGuiDemoFrame(benchmark::State& state)
{
  Device& d = vulkan();
  if (d.device == nullptr)
    return state.SkipWithError("no Vulkan device");
  easel::ImGuiRenderer renderer(d.renderInterface.get(), d.device.get());
  ImGuiContext* context = nullptr;
  {
    easel::UiContextScope scope(nullptr);
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(s_width), float(s_height));
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    uint64_t font = 0;
    renderer.generateTexture(font, pixels, uint32_t(width), uint32_t(height));
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(font)));
  }
  recordFrames(state, renderer,
               [&](easel::ImGuiDrawCopy& copy)
               {
                 easel::UiContextScope scope(context);
                 ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
                 ImGui::NewFrame();
                 ImGui::SetNextWindowSize(ImVec2(s_width * 0.8f, s_height * 0.8f));
                 ImGui::ShowDemoWindow();
                 ImGui::Render();
                 copy.assign(*ImGui::GetDrawData());
               });
  easel::UiContextScope scope(context);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_ImGuiDemoFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

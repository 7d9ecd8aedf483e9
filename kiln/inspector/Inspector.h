// Hosts Dear ImGui over the renderer's swap chain for the inspector's windows, as an overlay. The game editor builds
// a frame between newFrame and endFrame on the Gfx thread; the present thread records the last finished frame with
// draw; the main thread's event route feeds input with handleEvent. Lock order: the frame mutex, then the
// process-wide UI lock.
#pragma once

#include "easel/imgui/ImGuiRenderer.h"
#include "kiln/inspector/InspectorLayoutFile.h"
#include "kiln/inspector/PathEntryPopup.h"
#include "kiln/public/Overlay.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

struct ImGuiContext;
struct SDL_Window;
union SDL_Event;

namespace easel
{
class RenderCommandList;
class RenderDevice;
class RenderFramebuffer;
class RenderInterface;
class RenderSwapChain;
} // namespace easel

namespace Kiln
{
class Inspector final : public Overlay
{
public:
  // graphicsAPI: 0 Direct3D 12, 1 Vulkan; any other value builds frames and draws nothing.
  Inspector(easel::RenderInterface* renderInterface, easel::RenderDevice* device, easel::RenderSwapChain* swapChain,
            int graphicsAPI, SDL_Window* sdlWindow);
  ~Inspector() override;
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  void setIniFilename(const std::filesystem::path& path);
  // Returns with the frame mutex and the UI lock held and the inspector's context current.
  void newFrame();
  void endFrame();
  // Makes the renderer when the constructor had no device.
  void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device) override;
  // Records the last finished frame over the bound swap-chain framebuffer.
  void draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer) override;
  void deviceLost() override;
  // handleSdlEvent while no file dialog is open (one blocks the Gfx thread, which builds the frames).
  bool handleEvent(const SDL_Event& event) override;
  // True when the event is consumed: ImGui wants the mouse (mouse events) or the keyboard (key events).
  bool handleSdlEvent(const SDL_Event& event);
  static void checkVulkanResult(int32_t result);

  int graphicsAPI() const { return m_graphicsAPI; }
  ImGuiContext* context() const { return m_context; }
  easel::RenderDevice* device() const { return m_device; }
  // The draw data of the last finished frame (read under the frame mutex or after the frames stopped).
  const easel::ImGuiDrawCopy& lastFrame() const { return m_drawCopy; }
  // Asks for the file dialogs' paths while no dialog program can run; drawn at the end of each frame.
  PathEntryPopup& pathEntry() { return m_pathEntry; }

private:
  void feedEvent(const SDL_Event& event);

  easel::RenderDevice* m_device = nullptr;
  easel::RenderSwapChain* m_swapChain = nullptr;
  int m_graphicsAPI = 0;
  SDL_Window* m_sdlWindow = nullptr;
  ImGuiContext* m_context = nullptr;
  std::unique_ptr<easel::ImGuiRenderer> m_renderer;
  uint64_t m_fontTexture = 0;
  bool m_fontUploaded = false;
  easel::ImGuiDrawCopy m_drawCopy;
  std::mutex m_frameMutex;
  std::unique_lock<std::mutex> m_frameLock;
  std::unique_lock<std::mutex> m_uiLock;
  std::chrono::steady_clock::time_point m_lastFrame;
  bool m_hasFrame = false;
  // Mouse buttons and keys held, and pressed since the last frame: a click or a key tap shorter than a frame still
  // reaches ImGui.
  std::array<bool, 5> m_buttonsHeld = {};
  std::array<bool, 5> m_buttonsPressed = {};
  std::array<bool, 512> m_keysHeld = {};
  std::array<bool, 512> m_keysPressed = {};
  PathEntryPopup m_pathEntry;
  InspectorLayoutFile m_layoutFile;
};
} // namespace Kiln

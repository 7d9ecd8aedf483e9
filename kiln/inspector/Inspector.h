// Hosts Dear ImGui over the renderer's swap chain for the inspector's windows, at the size the present thread
// published for it. The game editor builds a frame between
// newFrame and endFrame; draw records the last finished frame; the main thread's event route queues input with
// handleEvent, and each frame takes what fits it from the queue (easel::ImGuiInputQueue), so that every tap counts
// once and a click lands on what the pointer was over. Lock order: the frame mutex, then the process-wide UI lock.
#pragma once

#include "easel/imgui/ImGuiInputQueue.h"
#include "easel/imgui/ImGuiRenderer.h"
#include "kiln/inspector/InspectorLayoutFile.h"
#include "kiln/inspector/PathEntryPopup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

struct ImGuiContext;
struct SDL_Window;
union SDL_Event;

namespace easel
{
class RenderCommandList;
class RenderDevice;
class RenderFramebuffer;
class RenderInterface;
} // namespace easel

namespace Kiln
{
struct SharedQueueResources;

class Inspector final
{
public:
  // graphicsAPI: 0 Direct3D 12, 1 Vulkan; any other value builds frames and draws nothing. sharedResources: where
  // the present thread publishes the swap chain's size (none: 320x240).
  Inspector(easel::RenderInterface* renderInterface, easel::RenderDevice* device, SharedQueueResources* sharedResources,
            int graphicsAPI, SDL_Window* sdlWindow);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  void setIniFilename(const std::filesystem::path& path);
  // Writes the windows' layout to the layout file (also done when the inspector goes).
  void saveLayout();
  // Returns with the frame mutex and the UI lock held and the inspector's context current.
  void newFrame();
  void endFrame();
  // Makes the renderer when the constructor had no device.
  void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device);
  // Records the last finished frame over the bound swap-chain framebuffer.
  void draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer);
  void deviceLost();
  // Queues the event for the next frames; true when it is consumed: the last frame wanted the mouse or had a window
  // under the pointer (mouse events), the keyboard is held (key events) or the last frame typed text (a text field
  // being edited).
  bool handleSdlEvent(const SDL_Event& event);
  // True while a text field or a popup of the last frame holds the keyboard, or a right click that no finished frame
  // took yet: the list of the calls under it that the game editor opens holds the keyboard from the click on, so that
  // an Escape pressed before the list's first frame closes the list.
  bool hasKeyboardFocus() const { return m_keyboardFocus || m_rightClicksQueued > 0; }
  // True when a window of the last frame lies under the point (window coordinates, as the events give them).
  bool hasWindowAt(int32_t x, int32_t y) const;
  static void checkVulkanResult(int32_t result);

  int graphicsAPI() const { return m_graphicsAPI; }
  ImGuiContext* context() const { return m_context; }
  easel::RenderDevice* device() const { return m_device; }
  // The draw data of the last finished frame (read under the frame mutex or after the frames stopped).
  const easel::ImGuiDrawCopy& lastFrame() const { return m_drawCopy; }
  // Asks for the file dialogs' paths while no dialog program can run; drawn at the end of each frame.
  PathEntryPopup& pathEntry() { return m_pathEntry; }

private:
  struct WindowRect
  {
    float left;
    float top;
    float right;
    float bottom;
  };

  // The swap chain's size as last published; false when there is none.
  bool swapChainSize(float& width, float& height) const;
  // Swap-chain pixels per window coordinate.
  void windowScale(float& x, float& y) const;

  easel::RenderDevice* m_device = nullptr;
  SharedQueueResources* m_sharedResources = nullptr;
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
  // Input not yet taken by a frame, and what the last frame wanted of it.
  easel::ImGuiInputQueue m_input;
  std::vector<SDL_Event> m_frameEvents;
  std::atomic<bool> m_wantsMouse{false};
  std::atomic<bool> m_wantsKeyboard{false};
  std::atomic<bool> m_wantsText{false};
  std::atomic<bool> m_keyboardFocus{false};
  // Right-button presses queued and not taken by a finished frame. Changed under m_rightClicksMutex together with the
  // queue: a press counts before it is queued, and an empty queue holds none (the oldest events go when it is full).
  std::mutex m_rightClicksMutex;
  std::atomic<uint32_t> m_rightClicksQueued{0};
  // The last frame's windows and popups, in swap-chain pixels.
  mutable std::mutex m_windowsMutex;
  std::vector<WindowRect> m_windows;
  PathEntryPopup m_pathEntry;
  InspectorLayoutFile m_layoutFile;
};
} // namespace Kiln

/*
 * Runs an ImGui context for the inspector across threads. SDL events come in through
 * handleSdlEvent and are queued in m_input. newFrame takes them, locks m_frameMutex and the UI
 * lock, and starts the frame. endFrame copies the draw data, captures the capture flags and window
 * rects, and releases both locks. draw replays the copy with the renderer that deviceReady made,
 * uploading the font atlas on its first success. handleSdlEvent decides from the last frame's
 * flags and rects whether the inspector swallows an event.
 */
#include "kiln/inspector/Inspector.h"

#include "common/platform.h"
#include "easel/RenderInterface.h"
#include "easel/imgui/ImGuiSdlInput.h"
#include "easel/imgui/UiLock.h"
#include "kiln/base/FileDialog.h"
#include "kiln/frame/SharedQueueResources.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>

namespace Kiln
{
namespace
{
bool isRightPress(const SDL_Event& event)
{
  return event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_RIGHT;
}
} // namespace

Inspector::Inspector(easel::RenderInterface* renderInterface, easel::RenderDevice* device,
                     SharedQueueResources* sharedResources, int graphicsAPI, SDL_Window* sdlWindow)
    : m_device(device), m_sharedResources(sharedResources), m_graphicsAPI(graphicsAPI), m_sdlWindow(sdlWindow)
{
  IMGUI_CHECKVERSION();
  {
    easel::UiContextScope scope(nullptr);
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "kiln-inspector";
    io.BackendRendererName = "easel";
    // The layout file is read and written by m_layoutFile only.
    io.IniFilename = nullptr;
    io.SetClipboardTextFn = vesk::platform::set_clipboard_text;
    io.GetClipboardTextFn = vesk::platform::clipboard_text;
    io.Fonts->AddFontDefault();
    // Every key starts unmapped, and only the listed keys are mapped to SDL scancodes.
    for (int key = 0; key < ImGuiKey_COUNT; key++)
    {
      io.KeyMap[key] = -1;
    }
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
  }
  deviceReady(renderInterface, device);
  m_lastFrame = std::chrono::steady_clock::now();
  // m_pathEntry serves as FileDialog's fallback until the destructor clears it.
  FileDialog::setFallback(&m_pathEntry);
}

void Inspector::deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device)
{
  std::lock_guard frame(m_frameMutex);
  // A renderer is made only once and only for graphics API 0 or 1. Without one, draw returns
  // early.
  if (m_renderer == nullptr && renderInterface != nullptr && device != nullptr &&
      (m_graphicsAPI == 0 || m_graphicsAPI == 1))
  {
    m_device = device;
    m_renderer = std::make_unique<easel::ImGuiRenderer>(renderInterface, device, 1);
  }
}

void Inspector::deviceLost()
{
  std::lock_guard frame(m_frameMutex);
  m_renderer.reset();
  // The next draw uploads the font atlas again to whichever renderer deviceReady creates.
  m_fontUploaded = false;
}

Inspector::~Inspector()
{
  FileDialog::clearFallback(&m_pathEntry);
  // Waits for any frame or draw in progress before dropping the renderer. The layout is saved
  // before the context is destroyed.
  std::lock_guard frame(m_frameMutex);
  m_renderer.reset();
  easel::UiContextScope scope(m_context);
  m_layoutFile.save();
  ImGui::DestroyContext(m_context);
}

void Inspector::setIniFilename(const std::filesystem::path& path)
{
  easel::UiContextScope scope(m_context);
  m_layoutFile.open(path);
}

void Inspector::saveLayout()
{
  std::lock_guard frame(m_frameMutex);
  easel::UiContextScope scope(m_context);
  m_layoutFile.save();
}

void Inspector::newFrame()
{
  // Both locks stay held until endFrame, which releases them in reverse order. draw and saveLayout
  // wait meanwhile.
  m_frameLock = std::unique_lock(m_frameMutex);
  m_uiLock = std::unique_lock(easel::uiLock());
  ImGui::SetCurrentContext(m_context);
  ImGuiIO& io = ImGui::GetIO();
  // Falls back to 320x240 only when there are no shared resources and the current display size is
  // not positive.
  if (!swapChainSize(io.DisplaySize.x, io.DisplaySize.y) && (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f))
  {
    io.DisplaySize = ImVec2(320.0f, 240.0f);
  }
  const auto now = std::chrono::steady_clock::now();
  const float delta = std::chrono::duration<float>(now - m_lastFrame).count();
  // ImGui needs a positive DeltaTime, so the delta is held at 0.0001 s or more.
  io.DeltaTime = delta > 0.0001f ? delta : 0.0001f;
  m_lastFrame = now;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  // The scale maps SDL window coordinates to swap-chain pixels. For example, a 1920-wide swap
  // chain in a 960-wide window gives 2.0.
  windowScale(scaleX, scaleY);
  m_input.takeFrame(m_frameEvents);
  for (const SDL_Event& event : m_frameEvents)
  {
    easel::applySdlEvent(event, scaleX, scaleY);
  }
  // The first frame builds the atlas with m_fontTexture as its ID, which stays 0 until draw
  // uploads it.
  if (!io.Fonts->IsBuilt())
  {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(ImTextureID(uintptr_t(m_fontTexture)));
  }
  ImGui::NewFrame();
}

void Inspector::endFrame()
{
  m_pathEntry.draw();
  ImGui::Render();
  // The copy lets draw render after the frame lock has been released.
  m_drawCopy.assign(*ImGui::GetDrawData());
  m_hasFrame = true;
  const ImGuiIO& io = ImGui::GetIO();
  m_wantsMouse = io.WantCaptureMouse;
  m_wantsKeyboard = io.WantCaptureKeyboard;
  m_wantsText = io.WantTextInput;
  {
    std::lock_guard lock(m_windowsMutex);
    m_windows.clear();
    // Only active, visible windows that accept mouse input are kept, for hasWindowAt on the event
    // thread.
    for (const ImGuiWindow* window : m_context->Windows)
    {
      if (window->Active && !window->Hidden && (window->Flags & ImGuiWindowFlags_NoMouseInputs) == 0)
      {
        m_windows.push_back(
            {window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y});
      }
    }
  }
  // Any open popup, or active text input, makes the inspector claim the keyboard.
  m_keyboardFocus =
      io.WantTextInput || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  {
    // The right clicks this frame took have opened what they open.
    std::lock_guard lock(m_rightClicksMutex);
    const auto taken = uint32_t(std::count_if(m_frameEvents.begin(), m_frameEvents.end(), isRightPress));
    // Subtracts the right presses this frame consumed. For example, 3 queued and 2 taken leave 1,
    // while an empty input queue or more taken than queued leaves 0.
    m_rightClicksQueued = m_input.size() == 0 || taken >= m_rightClicksQueued ? 0 : m_rightClicksQueued - taken;
  }
  m_layoutFile.saveIfWanted();
  m_uiLock.unlock();
  m_frameLock.unlock();
}

void Inspector::draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer)
{
  std::lock_guard frame(m_frameMutex);
  // Nothing is drawn without a renderer, before the first endFrame, or when the copy is empty.
  if (m_renderer == nullptr || !m_hasFrame || m_drawCopy.empty())
  {
    return;
  }
  if (!m_fontUploaded)
  {
    // The font atlas was built by the first frame; its pixels stay in the atlas.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    {
      easel::UiContextScope scope(m_context);
      ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    uint64_t handle = 0;
    // On a failed upload the frame is skipped and the upload is retried on the next draw.
    if (!m_renderer->generateTexture(handle, pixels, uint32_t(width), uint32_t(height)))
    {
      return;
    }
    m_fontUploaded = true;
    m_fontTexture = handle;
    // Commands of earlier frames carry handle 0: point them at the atlas until the next frame sets it.
    for (easel::ImGuiDrawCopy::List& list : m_drawCopy.lists)
    {
      for (easel::ImGuiDrawCopy::Command& command : list.commands)
      {
        command.texture = handle;
      }
    }
    easel::UiContextScope scope(m_context);
    ImGui::GetIO().Fonts->SetTexID(ImTextureID(uintptr_t(handle)));
  }
  m_renderer->start(commandList, framebuffer->getWidth(), framebuffer->getHeight());
  m_renderer->draw(m_drawCopy);
  m_renderer->end(commandList, framebuffer);
}

bool Inspector::swapChainSize(float& width, float& height) const
{
  if (m_sharedResources == nullptr)
  {
    return false;
  }
  std::lock_guard lock(m_sharedResources->mutex);
  width = float(m_sharedResources->swapChainWidth);
  height = float(m_sharedResources->swapChainHeight);
  return true;
}

void Inspector::windowScale(float& x, float& y) const
{
  x = 1.0f;
  y = 1.0f;
  float swapWidth = 0.0f;
  float swapHeight = 0.0f;
  // The scale stays 1 without an SDL window or shared resources.
  if (m_sdlWindow == nullptr || !swapChainSize(swapWidth, swapHeight))
  {
    return;
  }
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(m_sdlWindow, &width, &height);
  // A zero window size leaves the scale at 1 instead of dividing by zero.
  if (width > 0 && height > 0)
  {
    x = swapWidth / float(width);
    y = swapHeight / float(height);
  }
}

bool Inspector::hasWindowAt(int32_t x, int32_t y) const
{
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  windowScale(scaleX, scaleY);
  // Event coordinates are scaled into swap-chain pixels so they match the stored rects. The rects
  // include their left and top edges but not their right and bottom edges.
  const float px = float(x) * scaleX;
  const float py = float(y) * scaleY;
  std::lock_guard lock(m_windowsMutex);
  return std::any_of(m_windows.begin(), m_windows.end(),
                     [&](const WindowRect& rect)
                     { return px >= rect.left && px < rect.right && py >= rect.top && py < rect.bottom; });
}

bool Inspector::handleSdlEvent(const SDL_Event& event)
{
  // Only mouse, key and text events are queued. Any other type returns false and is left for
  // others.
  switch (event.type)
  {
  case SDL_MOUSEMOTION:
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  case SDL_MOUSEWHEEL:
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  case SDL_TEXTINPUT:
    break;
  default:
    return false;
  }
  {
    std::lock_guard lock(m_rightClicksMutex);
    // The count and the queue change under one mutex so endFrame sees both consistently.
    m_rightClicksQueued += isRightPress(event) ? 1 : 0;
    m_input.push(event);
  }
  // The result, taken from the last endFrame's flags and rects, says whether the inspector
  // consumes the event.
  switch (event.type)
  {
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    // A popup takes the keys, modal or not: Escape closes it and goes nowhere else.
    return m_wantsKeyboard || hasKeyboardFocus();
  case SDL_TEXTINPUT:
    return m_wantsText;
  case SDL_MOUSEMOTION:
    return m_wantsMouse || hasWindowAt(event.motion.x, event.motion.y);
  case SDL_MOUSEWHEEL:
    return m_wantsMouse || hasWindowAt(event.wheel.mouseX, event.wheel.mouseY);
  default:
    return m_wantsMouse || hasWindowAt(event.button.x, event.button.y);
  }
}

void Inspector::checkVulkanResult(int32_t result)
{
  // A nonzero result is only printed to stderr, in hex.
  if (result != 0)
  {
    std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
  }
}
} // namespace Kiln

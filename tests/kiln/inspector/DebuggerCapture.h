// Headless ImGui frames for the Debugger tab's tests: a null back end, a display tall enough for the whole tab, and
// the text ImGui logs while the frame is built (tree nodes open themselves while logging; collapsing headers do
// not), plus a scripted file dialog and a check that nothing runs past a window's edge.
#pragma once

#include "kiln/base/FileDialog.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <optional>
#include <string>
#include <vector>

namespace KilnTest
{
class ImGuiFrames
{
public:
  // The window is as large as the display.
  explicit ImGuiFrames(float displayWidth = 1920.0f, float displayHeight = 200000.0f)
  {
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(displayWidth, displayHeight);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(m_context); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  // One frame with body inside a window that covers the display; returns what ImGui logged.
  std::string frame(const std::function<void()>& body)
  {
    ImGui::SetCurrentContext(m_context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Game editor");
    ImGui::LogToBuffer(64);
    body();
    std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }

private:
  ImGuiContext* m_context = nullptr;
};

// Presses the button drawn last in body, or the one rowsAbove rows above it: a frame to find it, a frame with the
// mouse over it, one with the button down and one to release it.
inline void pressLastButton(ImGuiFrames& frames, const std::function<void()>& body, float rowsAbove)
{
  ImVec2 centre;
  frames.frame(
      [&]
      {
        body();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const float row = max.y - min.y + ImGui::GetStyle().ItemSpacing.y;
        centre = ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f - rowsAbove * row);
      });
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = centre;
  frames.frame(body);
  io.MouseDown[0] = true;
  frames.frame(body);
  io.MouseDown[0] = false;
  frames.frame(body);
}

// Answers every file dialog with one path (empty: cancelled) and counts the dialogs shown.
class ScriptedDialog final : public Kiln::FileDialog::Provider
{
public:
  ScriptedDialog() { Kiln::FileDialog::setProvider(this); }
  ~ScriptedDialog() override { Kiln::FileDialog::setProvider(nullptr); }
  ScriptedDialog(const ScriptedDialog&) = delete;
  ScriptedDialog& operator=(const ScriptedDialog&) = delete;

  std::optional<std::filesystem::path> show(Kiln::FileDialog::Kind, const std::vector<Kiln::FileDialog::Filter>& shown,
                                            const std::atomic<bool>&) override
  {
    filters = shown;
    shownCount++;
    return answer;
  }

  std::filesystem::path answer;
  std::vector<Kiln::FileDialog::Filter> filters;
  int shownCount = 0;
};

// The windows of the window named root (it and its children) that were drawn last frame with something wider than the
// window: a text or field that runs past its right edge, cut. Windows that scroll sideways are left out.
inline std::vector<std::string> overflowingWindows(const char* root)
{
  std::vector<std::string> found;
  for (const ImGuiWindow* window : GImGui->Windows)
  {
    if (!window->Active || window->Hidden || window->Collapsed || window->ScrollbarX ||
        std::strcmp(window->RootWindow->Name, root) != 0)
    {
      continue;
    }
    const float edge = window->InnerClipRect.Max.x;
    if (window->DC.CursorMaxPos.x > edge + 1.0f)
    {
      found.push_back(std::string(window->Name) + ": content to x " + std::to_string(window->DC.CursorMaxPos.x) +
                      ", window edge " + std::to_string(edge));
    }
  }
  return found;
}

inline bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}
} // namespace KilnTest

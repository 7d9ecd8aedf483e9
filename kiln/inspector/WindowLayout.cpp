#include "kiln/inspector/WindowLayout.h"

#include <algorithm>
#include <imgui_internal.h>

namespace Kiln
{
namespace
{
constexpr float Margin = 8.0f;
}

void fitNextWindow(const char* name, ImVec2 firstPosition, ImVec2 firstSize)
{
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Remembered in the context: the window was first shown before the display's size was known.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID unplaced = ImHashStr(name, 0, ImHashStr("##unplaced"));
  if (display.x < 1.0f || display.y < 1.0f)
  {
    if (ImGui::FindWindowByName(name) == nullptr)
    {
      storage->SetBool(unplaced, true);
    }
    return;
  }
  const ImVec2 room(std::max(display.x - 2.0f * Margin, 1.0f), std::max(display.y - 2.0f * Margin, 1.0f));
  const ImVec2 size(std::min(firstSize.x, room.x), std::min(firstSize.y, room.y));
  const ImVec2 position(std::clamp(firstPosition.x, 0.0f, std::max(display.x - size.x, 0.0f)),
                        std::clamp(firstPosition.y, 0.0f, std::max(display.y - size.y, 0.0f)));
  const ImGuiCond first = storage->GetBool(unplaced) ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
  storage->SetBool(unplaced, false);
  ImGui::SetNextWindowPos(position, first);
  ImGui::SetNextWindowSize(size, first);
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (window == nullptr || first == ImGuiCond_Always)
  {
    return;
  }
  const ImVec2 fitted(std::min(window->SizeFull.x, display.x), std::min(window->SizeFull.y, display.y));
  const ImVec2 inside(std::clamp(window->Pos.x, 0.0f, display.x - fitted.x),
                      std::clamp(window->Pos.y, 0.0f, display.y - fitted.y));
  if (fitted.x != window->SizeFull.x || fitted.y != window->SizeFull.y)
  {
    ImGui::SetNextWindowSize(fitted, ImGuiCond_Always);
  }
  if (inside.x != window->Pos.x || inside.y != window->Pos.y)
  {
    ImGui::SetNextWindowPos(inside, ImGuiCond_Always);
  }
}

float gameEditorWidth(ImVec2 display)
{
  return std::max(display.x * 0.42f, 440.0f);
}

void ButtonRow::next(const char* label)
{
  if (!m_first)
  {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * style.FramePadding.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right)
    {
      ImGui::SameLine();
    }
  }
  m_first = false;
}

bool ButtonRow::button(const char* label)
{
  next(label);
  return ImGui::Button(label);
}

Footer::Footer(const char* id) : m_id(ImGui::GetID(id)) {}

float Footer::reserve() const
{
  const float rows = 2.0f * ImGui::GetFrameHeightWithSpacing();
  return ImGui::GetStateStorage()->GetFloat(m_id, rows);
}

void Footer::begin()
{
  m_start = ImGui::GetCursorPosY();
}

void Footer::end()
{
  ImGui::GetStateStorage()->SetFloat(m_id, ImGui::GetCursorPosY() - m_start);
}
} // namespace Kiln

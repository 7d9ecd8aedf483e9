/*
 * Helpers the inspector's popups call each frame from inside the popup, reading ImGui's input for
 * the current window.
 */
#include "kiln/inspector/PopupTextField.h"

#include <imgui.h>

namespace Kiln
{
bool popupTextField(const char* id, char* buffer, size_t size)
{
  if (ImGui::IsWindowAppearing())
  {
    // Only on the frame the popup appears, so a later click elsewhere is not undone.
    ImGui::SetKeyboardFocusHere();
  }
  return ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
}

bool returnPressesOk(bool returnPressed, bool acceptable)
{
  if (returnPressed && !acceptable)
  {
    // Return left the field: keep typing in it.
    ImGui::SetKeyboardFocusHere(-1);
  }
  return returnPressed && acceptable;
}

bool escapeCancelsPopup()
{
  // false turns off key repeat, so a held key fires once.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

bool returnConfirmsPopup()
{
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}
} // namespace Kiln

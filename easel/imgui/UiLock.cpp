/*
 * One process-wide function-local mutex: a scope locks it, sets its context, and clears the
 * context before the lock is released.
 */
#include "easel/imgui/UiLock.h"

#include <imgui.h>

namespace easel
{

std::mutex& uiLock()
{
  static std::mutex s_lock;
  return s_lock;
}

UiContextScope::UiContextScope(ImGuiContext* context) : m_lock(uiLock())
{
  ImGui::SetCurrentContext(context);
}

UiContextScope::~UiContextScope()
{
  ImGui::SetCurrentContext(nullptr);
}

} // namespace easel

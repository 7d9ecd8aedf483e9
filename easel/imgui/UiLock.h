// ImGui keeps one current context for the whole process. Every thread that sets a context and builds or renders a
// frame with it holds the UI lock for the whole time: set context, new frame .. render, copy of the draw data.
#pragma once

#include <mutex>

struct ImGuiContext;

namespace easel
{

std::mutex& uiLock();

// Holds the UI lock with context current; the context is made current again by the next holder.
class UiContextScope
{
public:
  explicit UiContextScope(ImGuiContext* context);
  ~UiContextScope();
  UiContextScope(const UiContextScope&) = delete;
  UiContextScope& operator=(const UiContextScope&) = delete;

private:
  std::lock_guard<std::mutex> m_lock;
};

} // namespace easel

// Two ImGui contexts building frames from two threads at once: each holds the UI lock from setting its context to
// the copy of its draw data, so each copy shows only its own window (and a ThreadSanitizer build stays quiet).
#include "easel/imgui/ImGuiRenderer.h"
#include "easel/imgui/UiLock.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <thread>

namespace
{

using namespace easel;

ImGuiContext* makeContext()
{
  ImGuiContext* context = nullptr;
  easel::UiContextScope scope(nullptr);
  context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(320, 240);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  return context;
}

void destroyContext(ImGuiContext* context)
{
  easel::UiContextScope scope(context);
  ImGui::DestroyContext(context);
}

// Builds frames with a window of `size` pixels; true when every copy held exactly one window of that size.
bool buildFrames(ImGuiContext* context, float size, int frames)
{
  bool ok = true;
  ImGuiDrawCopy copy;
  for (int i = 0; i < frames; ++i)
  {
    {
      easel::UiContextScope scope(context);
      ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(size, size));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      for (int line = 0; line < 20; ++line)
      {
        ImGui::Text("frame %d line %d", i, line);
        // The other thread setting its context now would show here.
        ok = ok && ImGui::GetCurrentContext() == context;
      }
      ImGui::End();
      ImGui::Render();
      ok = ok && ImGui::GetCurrentContext() == context;
      copy.assign(*ImGui::GetDrawData());
    }
    // Recorded outside the lock: the copy belongs to this thread alone.
    float maxX = 0.0f;
    for (const ImGuiDrawCopy::List& list : copy.lists)
    {
      const auto* vertices = reinterpret_cast<const ImDrawVert*>(list.vertices.data());
      for (size_t v = 0; v < list.vertices.size() / sizeof(ImDrawVert); ++v)
        maxX = std::max(maxX, vertices[v].pos.x);
    }
    const bool frame_ok = copy.lists.size() == 1 && maxX <= size + 1.5f && maxX >= size - 1.5f;
    ok = ok && frame_ok;
  }
  return ok;
}

TEST(UiLock, TwoContextsBuildFramesFromTwoThreadsAtOnce)
{
  ImGuiContext* menu = makeContext();
  ImGuiContext* inspector = makeContext();
  bool menuOk = false;
  bool inspectorOk = false;
  std::thread present([&] { menuOk = buildFrames(menu, 100.0f, 1000); });
  std::thread gfx([&] { inspectorOk = buildFrames(inspector, 200.0f, 1000); });
  present.join();
  gfx.join();
  EXPECT_TRUE(menuOk);
  EXPECT_TRUE(inspectorOk);
  destroyContext(menu);
  destroyContext(inspector);
}

} // namespace

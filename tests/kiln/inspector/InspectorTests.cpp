#include "easel/imgui/UiLock.h"
#include "kiln/inspector/Inspector.h"

#include <SDL.h>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>

namespace
{
SDL_Event keyEvent(SDL_Scancode scancode)
{
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  return event;
}

SDL_Event mouseEvent(uint32_t type, int x, int y)
{
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  if (type == SDL_MOUSEMOTION)
  {
    event.motion.x = x;
    event.motion.y = y;
  }
  else if (type == SDL_MOUSEWHEEL)
  {
    event.wheel.y = 1;
  }
  else
  {
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
  }
  return event;
}

// Frames of a window at (0, 0) sized 100 x 100 with a text field, focused when asked; the display is 320 x 240.
void buildFrames(Kiln::Inspector& inspector, bool focusText, int frames = 2)
{
  for (int i = 0; i < frames; i++)
  {
    inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
    ImGui::Begin("Game editor");
    static char text[16] = "";
    if (focusText)
    {
      ImGui::SetKeyboardFocusHere();
    }
    ImGui::InputText("##text", text, sizeof(text));
    ImGui::End();
    inspector.endFrame();
  }
}

TEST(Inspector, EventConsumption)
{
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  {
    // No layout file in the test's working folder.
    easel::UiContextScope scope(inspector.context());
    ImGui::GetIO().IniFilename = nullptr;
  }
  buildFrames(inspector, false);
  // A key that ImGui does not want reaches the game and the hotkeys.
  EXPECT_FALSE(inspector.handleSdlEvent(keyEvent(SDL_SCANCODE_A)));

  // Over the game image the mouse is not consumed.
  EXPECT_FALSE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEMOTION, 300, 200)));
  buildFrames(inspector, false);
  EXPECT_FALSE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEWHEEL, 300, 200)));
  EXPECT_FALSE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONDOWN, 300, 200)));
  EXPECT_FALSE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONUP, 300, 200)));

  // Over the window it is.
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEMOTION, 50, 50));
  buildFrames(inspector, false);
  EXPECT_TRUE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEWHEEL, 50, 50)));
  EXPECT_TRUE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEMOTION, 51, 50)));

  // With a text field focused the key is consumed; text input reaches ImGui but is never consumed.
  // Focus lands one frame after it is asked for; the capture flag follows at the next frame's start.
  buildFrames(inspector, true, 3);
  EXPECT_TRUE(inspector.handleSdlEvent(keyEvent(SDL_SCANCODE_A)));
  SDL_Event text;
  std::memset(&text, 0, sizeof(text));
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "a");
  EXPECT_FALSE(inspector.handleSdlEvent(text));
}

// A press and release that both arrive between two frames still make a click, and the frame after it sees the button
// up again.
TEST(Inspector, ClickShorterThanAFrame)
{
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  buildFrames(inspector, false);
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONDOWN, 300, 200));
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONUP, 300, 200));
  inspector.newFrame();
  EXPECT_TRUE(ImGui::IsMouseClicked(ImGuiMouseButton_Left));
  inspector.endFrame();
  inspector.newFrame();
  EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
  EXPECT_TRUE(ImGui::IsMouseReleased(ImGuiMouseButton_Left));
  inspector.endFrame();
}

// The same for keys: a tap whose press and release both arrive between two frames is seen pressed once, through the
// inspector's overlay side as the main thread's event route feeds it.
TEST(Inspector, KeyTapShorterThanAFrame)
{
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  buildFrames(inspector, false);
  SDL_Event down = keyEvent(SDL_SCANCODE_DOWN);
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  inspector.handleEvent(down);
  inspector.handleEvent(up);
  inspector.newFrame();
  EXPECT_TRUE(ImGui::IsKeyPressed(SDL_SCANCODE_DOWN, false));
  inspector.endFrame();
  inspector.newFrame();
  EXPECT_FALSE(ImGui::IsKeyDown(SDL_SCANCODE_DOWN));
  inspector.endFrame();
}

TEST(Inspector, LayoutFileAndContexts)
{
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("inspector-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(reinterpret_cast<uintptr_t>(&folder)));
  std::filesystem::create_directories(folder);
  {
    Kiln::Inspector inspector(nullptr, nullptr, nullptr, 7, nullptr);
    {
      easel::UiContextScope scope(inspector.context());
      EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
    }
    inspector.setIniFilename(folder / "kiln-imgui.ini");
    {
      easel::UiContextScope scope(inspector.context());
      EXPECT_EQ(std::filesystem::path(ImGui::GetIO().IniFilename), folder / "kiln-imgui.ini");
    }
    // Another graphics API builds frames and draws nothing.
    buildFrames(inspector, false, 1);
    EXPECT_FALSE(inspector.lastFrame().empty());
    inspector.draw(nullptr, nullptr);
  }
  {
    easel::UiContextScope scope(nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  }
  // The layout was saved to the chosen file when the context went.
  EXPECT_TRUE(std::filesystem::exists(folder / "kiln-imgui.ini"));
  std::filesystem::remove_all(folder);
}

TEST(Inspector, VulkanResultLine)
{
  ::testing::internal::CaptureStderr();
  Kiln::Inspector::checkVulkanResult(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  Kiln::Inspector::checkVulkanResult(-4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ImGui Vulkan Backend failed with error code 0xFFFFFFFC.\n");
}
} // namespace

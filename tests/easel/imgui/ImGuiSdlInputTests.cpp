// Window events through the queue and the translator into a real ImGui text field, as the inspector and the menu
// feed them: what a person types arrives whole, in order and in as few frames as ImGui allows.
#include "easel/imgui/ImGuiInputQueue.h"
#include "easel/imgui/ImGuiSdlInput.h"
#include "tests/easel/imgui/SdlEvents.h"

#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace
{
using test::button;
using test::key;
using test::text;

// Each character as a window system sends it; Shift goes down and up around each capital.
std::vector<SDL_Event> typed(const std::string& characters)
{
  std::vector<SDL_Event> events;
  for (const char c : characters)
  {
    const bool capital = c >= 'A' && c <= 'Z';
    const uint16_t mod = capital ? KMOD_LSHIFT : KMOD_NONE;
    if (capital)
    {
      events.push_back(key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    }
    const SDL_Scancode scancode = std::isalpha(static_cast<unsigned char>(c))
                                      ? SDL_Scancode(SDL_SCANCODE_A + (std::tolower(c) - 'a'))
                                      : SDL_SCANCODE_SLASH;
    events.push_back(key(true, scancode, mod));
    const char one[2] = {c, '\0'};
    events.push_back(text(one));
    events.push_back(key(false, scancode, mod));
    if (capital)
    {
      events.push_back(key(false, SDL_SCANCODE_LSHIFT));
    }
  }
  return events;
}

const char* s_clipboard = "";

class ImGuiSdlInputTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.GetClipboardTextFn = [](void*) { return s_clipboard; };
    // The field takes the keyboard; the next frame says so.
    frame(true);
    frame(false);
    frame(false);
  }

  void TearDown() override { ImGui::DestroyContext(m_context); }

  void frame(bool focus)
  {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::Begin("Field");
    if (focus)
    {
      ImGui::SetKeyboardFocusHere();
    }
    ImGui::InputText("##field", m_field, sizeof(m_field));
    ImGui::End();
    ImGui::Render();
  }

  // Queues the events and builds frames until the queue is empty; the number of frames.
  int feed(const std::vector<SDL_Event>& events)
  {
    for (const SDL_Event& event : events)
    {
      m_queue.push(event);
    }
    int frames = 0;
    std::vector<SDL_Event> taken;
    while (m_queue.size() > 0 && frames < 1000)
    {
      m_queue.takeFrame(taken);
      for (const SDL_Event& event : taken)
      {
        easel::applySdlEvent(event, 1.0f, 1.0f);
      }
      frame(false);
      frames++;
    }
    return frames;
  }

  ImGuiContext* m_context = nullptr;
  easel::ImGuiInputQueue m_queue;
  char m_field[256] = {};
};

TEST_F(ImGuiSdlInputTest, TypedCapitalsArriveWholeInOneFrame)
{
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field takes the keyboard";
  const std::string path = "/Home/Vesk/Packs/CurblineHD/Textures/ABCdef";
  EXPECT_EQ(feed(typed(path)), 1);
  EXPECT_EQ(std::string(m_field), path);
}

// Text typed just before Ctrl+V stays, and the pasted text follows it.
TEST_F(ImGuiSdlInputTest, TextBeforeAPasteIsKept)
{
  s_clipboard = "Pasted";
  std::vector<SDL_Event> events = typed("ab");
  for (const SDL_Event& event : {key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, KMOD_LCTRL),
                                 key(false, SDL_SCANCODE_V, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)})
  {
    events.push_back(event);
  }
  feed(events);
  EXPECT_STREQ(m_field, "abPasted");
}

// SDL numbers its buttons left, middle, right; ImGui left, right, middle. Pointer positions scale to whole pixels.
TEST_F(ImGuiSdlInputTest, ButtonsPointerAndModifiersReachImGui)
{
  const struct
  {
    uint8_t sdl;
    int imgui;
  } buttons[] = {{SDL_BUTTON_LEFT, ImGuiMouseButton_Left},
                 {SDL_BUTTON_RIGHT, ImGuiMouseButton_Right},
                 {SDL_BUTTON_MIDDLE, ImGuiMouseButton_Middle},
                 {SDL_BUTTON_X1, 3},
                 {SDL_BUTTON_X2, 4}};
  ImGuiIO& io = ImGui::GetIO();
  for (const auto& [sdl, imgui] : buttons)
  {
    EXPECT_EQ(easel::imguiMouseButton(sdl), imgui) << int(sdl);
    easel::applySdlEvent(button(true, 101, 51, sdl), 1.5f, 2.0f);
    for (int i = 0; i < 5; i++)
    {
      EXPECT_EQ(io.MouseDown[i], i == imgui) << "SDL button " << int(sdl) << ", ImGui button " << i;
    }
    EXPECT_EQ(io.MousePos.x, 151.0f);
    EXPECT_EQ(io.MousePos.y, 102.0f);
    easel::applySdlEvent(button(false, 101, 51, sdl), 1.5f, 2.0f);
    EXPECT_FALSE(io.MouseDown[imgui]);
  }
  EXPECT_EQ(easel::imguiMouseButton(6), -1);

  easel::applySdlEvent(key(true, SDL_SCANCODE_TAB, KMOD_LSHIFT | KMOD_RCTRL), 1.0f, 1.0f);
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_TAB]);
  EXPECT_TRUE(io.KeyShift);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyAlt);
  easel::applySdlEvent(key(false, SDL_SCANCODE_TAB), 1.0f, 1.0f);
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_TAB]);
  EXPECT_FALSE(io.KeyShift);
}
} // namespace

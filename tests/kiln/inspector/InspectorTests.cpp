#include "common/regular_files.h"
#include "easel/imgui/UiLock.h"
#include "kiln/base/FileDialog.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/PathEntryPopup.h"
#include "tests/support/fifo_release.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    event.wheel.mouseX = x;
    event.wheel.mouseY = y;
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

  // Over the window it is. The press and the release over the game take a frame each before the move is taken.
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEMOTION, 50, 50));
  buildFrames(inspector, false, 3);
  EXPECT_TRUE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEWHEEL, 50, 50)));
  EXPECT_TRUE(inspector.handleSdlEvent(mouseEvent(SDL_MOUSEMOTION, 51, 50)));

  // Text input is consumed only while a text field takes it; with one focused the key is consumed too.
  // Focus lands one frame after it is asked for; the capture flag follows at the next frame's start.
  SDL_Event text;
  std::memset(&text, 0, sizeof(text));
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "a");
  EXPECT_FALSE(inspector.handleSdlEvent(text));
  buildFrames(inspector, true, 3);
  EXPECT_TRUE(inspector.handleSdlEvent(keyEvent(SDL_SCANCODE_A)));
  EXPECT_TRUE(inspector.handleSdlEvent(text));
}

// A popup of the inspector, modal or not, takes every key while it is open: Escape over it closes it and reaches
// neither the settings menu nor the game; once it closed the keys go on again.
TEST(Inspector, APopupTakesTheKeysModalOrNot)
{
  for (const bool modal : {false, true})
  {
    SCOPED_TRACE(modal ? "modal" : "not modal");
    Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
    bool opening = true;
    bool open = true;
    const auto frames = [&](int count)
    {
      for (int i = 0; i < count; i++)
      {
        inspector.newFrame();
        if (std::exchange(opening, false))
        {
          ImGui::OpenPopup("popup");
        }
        if (modal ? ImGui::BeginPopupModal("popup") : ImGui::BeginPopup("popup"))
        {
          ImGui::TextUnformatted("calls");
          if (!open)
          {
            ImGui::CloseCurrentPopup();
          }
          ImGui::EndPopup();
        }
        inspector.endFrame();
      }
    };
    frames(2);
    SDL_Event escape = keyEvent(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(inspector.handleSdlEvent(escape));
    escape.type = SDL_KEYUP;
    EXPECT_TRUE(inspector.handleSdlEvent(escape));
    open = false;
    frames(2);
    EXPECT_FALSE(inspector.handleSdlEvent(keyEvent(SDL_SCANCODE_ESCAPE)));
  }
}

// A press and release that both arrive between two frames, away from the pointer, still make a click: the pointer
// moves there in one frame, the press comes in the next (so what lies under the pointer is hovered first), and the
// frame after it sees the button up again.
TEST(Inspector, ClickShorterThanAFrame)
{
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  buildFrames(inspector, false);
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONDOWN, 300, 200));
  inspector.handleSdlEvent(mouseEvent(SDL_MOUSEBUTTONUP, 300, 200));
  inspector.newFrame();
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 300.0f);
  EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
  inspector.endFrame();
  inspector.newFrame();
  EXPECT_TRUE(ImGui::IsMouseClicked(ImGuiMouseButton_Left));
  inspector.endFrame();
  inspector.newFrame();
  EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
  EXPECT_TRUE(ImGui::IsMouseReleased(ImGuiMouseButton_Left));
  inspector.endFrame();
}

// The same for keys: a tap whose press and release both arrive between two frames is seen pressed once, as the
// main thread's event route queues it.
TEST(Inspector, KeyTapShorterThanAFrame)
{
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  buildFrames(inspector, false);
  SDL_Event down = keyEvent(SDL_SCANCODE_DOWN);
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  inspector.handleSdlEvent(down);
  inspector.handleSdlEvent(up);
  inspector.newFrame();
  EXPECT_TRUE(ImGui::IsKeyPressed(SDL_SCANCODE_DOWN, false));
  inspector.endFrame();
  inspector.newFrame();
  EXPECT_FALSE(ImGui::IsKeyDown(SDL_SCANCODE_DOWN));
  inspector.endFrame();
}

// The layout file is read at setIniFilename and written when the inspector goes; ImGui never opens a file of its
// own (none in the working folder without a layout file either).
TEST(Inspector, LayoutFileAndContexts)
{
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("inspector-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(reinterpret_cast<uintptr_t>(&folder)));
  std::filesystem::create_directories(folder);
  const std::filesystem::path layout = folder / "kiln-imgui.ini";
  std::ofstream(layout) << "[Window][Probe]\nPos=123,45\nSize=60,50\nCollapsed=0\n";
  {
    Kiln::Inspector inspector(nullptr, nullptr, nullptr, 7, nullptr);
    {
      easel::UiContextScope scope(inspector.context());
      EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    }
    inspector.setIniFilename(layout);
    inspector.newFrame();
    ImGui::Begin("Probe");
    EXPECT_EQ(ImGui::GetWindowPos().x, 123.0f);
    EXPECT_EQ(ImGui::GetWindowPos().y, 45.0f);
    ImGui::End();
    inspector.endFrame();
    // Another graphics API builds frames and draws nothing.
    buildFrames(inspector, false, 1);
    EXPECT_FALSE(inspector.lastFrame().empty());
    inspector.draw(nullptr, nullptr);
  }
  {
    easel::UiContextScope scope(nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  }
  // The layout was saved to the chosen file when the context went, the windows of the run with it.
  std::ifstream saved(layout);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Window][Probe]\nPos=123,45"), std::string::npos) << text;
  EXPECT_NE(text.find("[Window][Game editor]"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

// A FIFO, a folder or a link to a device in place of the layout file is refused at once with a message, left as it
// is, and the layout lives in memory for the run.
TEST(Inspector, LayoutFileThatIsNotARegularFileIsLeftAlone)
{
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("inspector-odd-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(reinterpret_cast<uintptr_t>(&folder)));
  std::filesystem::create_directories(folder);
  const std::filesystem::path layout = folder / "kiln-imgui.ini";
  const std::function<void()> makers[] = {
      [&] { ASSERT_EQ(mkfifo(layout.c_str(), 0600), 0); },
      [&] { std::filesystem::create_directory(layout); },
      [&] { std::filesystem::create_symlink("/dev/zero", layout); },
  };
  for (const auto& make : makers)
  {
    std::filesystem::remove_all(layout);
    make();
    const std::filesystem::file_type type = std::filesystem::symlink_status(layout).type();
    ::testing::internal::CaptureStderr();
    std::future<void> opened = std::async(std::launch::async,
                                          [&]
                                          {
                                            Kiln::Inspector inspector(nullptr, nullptr, nullptr, 7, nullptr);
                                            inspector.setIniFilename(layout);
                                            buildFrames(inspector, false, 1);
                                          });
    EXPECT_TRUE(vesk::test::ended_without_release(opened, layout));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kiln] " + layout.string() + ": not a regular file; the inspector's layout is kept for this run only\n");
    EXPECT_EQ(std::filesystem::symlink_status(layout).type(), type);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "kiln-imgui.ini.tmp"));
  std::filesystem::remove_all(folder);
}

// A layout file over the settings files' bound is not read, is left as it is, and the layout lives in memory.
TEST(Inspector, LayoutFileOverTheBoundIsLeftAlone)
{
  vesk::test::TempFolder folder;
  const std::filesystem::path layout = folder / "kiln-imgui.ini";
  std::ofstream(layout) << "[Window][Probe]\nPos=123,45\n";
  std::filesystem::resize_file(layout, vesk::max_small_file_bytes + 1);
  ::testing::internal::CaptureStderr();
  {
    Kiln::Inspector inspector(nullptr, nullptr, nullptr, 7, nullptr);
    inspector.setIniFilename(layout);
    buildFrames(inspector, false, 1);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kiln] " + layout.string() +
                ": too large for a settings file; the inspector's layout is kept for this run only\n");
  EXPECT_EQ(std::filesystem::file_size(layout), vesk::max_small_file_bytes + 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "kiln-imgui.ini.tmp"));
}

// A layout file that holds something else (a file the user wrote, a table header with a column count ImGui's table
// settings cannot hold) is moved aside whole by the next save, with a line saying where, and the layout is saved in
// its place.
TEST(Inspector, LayoutFileThatHoldsNoLayoutIsKeptAside)
{
  for (const std::string mine : {"my notes\n[Window][Probe]\nPos=123,45\n",
                                 "[Window][Probe]\nPos=123,45\n\n[Table][0xF493115E,-3]\nColumn 0  Width=10\n"})
  {
    SCOPED_TRACE(mine);
    vesk::test::TempFolder folder;
    const std::filesystem::path layout = folder / "kiln-imgui.ini";
    vesk::test::write_file(layout, mine);
    vesk::test::write_file(folder / "kiln-imgui.ini.bad", "an older one");
    ::testing::internal::CaptureStderr();
    {
      Kiln::Inspector inspector(nullptr, nullptr, nullptr, 7, nullptr);
      inspector.setIniFilename(layout);
      buildFrames(inspector, false, 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kiln] " + layout.string() + ": could not be read; kept as " + layout.string() + ".bad2\n");
    EXPECT_EQ(vesk::test::read_file(folder / "kiln-imgui.ini.bad2"), mine);
    EXPECT_EQ(vesk::test::read_file(folder / "kiln-imgui.ini.bad"), "an older one");
    EXPECT_EQ(vesk::test::read_file(layout).find("Pos=123,45"), std::string::npos);
    EXPECT_NE(vesk::test::read_file(layout).find("[Window]"), std::string::npos);
  }
}

// What ImGui writes reads as a layout; a line outside that form, or a table header whose column count no table can
// have (ImGui would size the table's settings by it), does not. Lines end at '\r' as well as '\n', as ImGui reads
// them.
TEST(Inspector, LayoutTextThatReadsAsLayout)
{
  const struct
  {
    const char* text;
    bool layout;
  } cases[] = {
      {"", true},
      {"[Window][Game editor]\nPos=60,60\nSize=91,52\nCollapsed=0\n\n[Table][0xF493115E,3]\nColumn 0  Weight=1.0000 "
       "Sort=0v\n",
       true},
      {"[Window][Game editor]\r\nPos=60,60\r\n\r\n[Table][0xF493115E,64]\r\nRefScale=13\r\n", true},
      {"[Table][0xF493115E,0]\n", true},
      {"[Table][not a table id]\nColumn 0  Width=1\n", true},
      {"[Window][Table][0x1,-1]\nPos=1,1\n", true},
      {"my notes\n", false},
      {"Pos=1,2\n[Window][a]\n", false},
      {"[Window][a]\nCollapsed\n", false},
      {"[Table][0xF493115E,-3]\n", false},
      {"[Table][0xF493115E,65]\n", false},
      {"[Table][0x1, 300]\n", false},
      {"[Table][0x1,99999999999]\n", false},
      {"[Window][a]\r[Table][0x1,-1]\n", false},
      {"[Window][a]\nPos=1,1\rnotes\n", false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Kiln::readsAsInspectorLayout(c.text), c.layout) << c.text;
  }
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

// No dialog program: the inspector's popup asks. Typed text and Enter answer once with the path; a path that does not
// fit the dialog leaves OK off; Escape cancels with an empty answer.
TEST(Inspector, PathEntryPopupAnswersTheFileDialogs)
{
  class NoPrograms final : public Kiln::FileDialog::Provider
  {
  public:
    std::optional<std::filesystem::path> show(Kiln::FileDialog::Kind, const std::vector<Kiln::FileDialog::Filter>&,
                                              const std::atomic<bool>&) override
    {
      return std::nullopt;
    }
  } noPrograms;
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                       ("path-entry-" + std::to_string(reinterpret_cast<uintptr_t>(&noPrograms)));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "pack.ktz") << "zip";
  Kiln::FileDialog::setProvider(&noPrograms);
  Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
  {
    easel::UiContextScope scope(inspector.context());
    ImGui::GetIO().IniFilename = nullptr;
  }
  std::vector<std::filesystem::path> answers;
  const auto answer = [&answers](const std::filesystem::path& path) { answers.push_back(path); };
  const auto type = [&inspector](const std::string& text)
  {
    // SDL hands text over in pieces of at most 31 bytes.
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_TEXTINPUT;
    for (size_t at = 0; at < text.size(); at += sizeof(event.text.text) - 1)
    {
      std::snprintf(event.text.text, sizeof(event.text.text), "%s",
                    text.substr(at, sizeof(event.text.text) - 1).c_str());
      inspector.handleSdlEvent(event);
    }
    buildFrames(inspector, false, 1);
  };
  const auto press = [&inspector](SDL_Scancode key)
  {
    SDL_Event event = keyEvent(key);
    inspector.handleSdlEvent(event);
    buildFrames(inspector, false, 1);
    event.type = SDL_KEYUP;
    inspector.handleSdlEvent(event);
    buildFrames(inspector, false, 1);
  };

  ::testing::internal::CaptureStderr();
  Kiln::FileDialog::getOpenFilename({{"KTZ Files", "ktz"}}, answer);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(inspector.pathEntry().waiting());
  buildFrames(inspector, false, 3);
  // A folder is not a pack file: Enter does nothing.
  type(folder.string());
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(inspector.pathEntry().waiting());
  type("/pack.ktz");
  press(SDL_SCANCODE_RETURN);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], folder / "pack.ktz");
  EXPECT_FALSE(inspector.pathEntry().waiting());

  Kiln::FileDialog::getDirectoryPath(answer);
  buildFrames(inspector, false, 3);
  press(SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::filesystem::path());

  // Closing the inspector drops a waiting request; later dialogs answer empty at once.
  Kiln::FileDialog::getSaveFilename({}, answer);
  EXPECT_EQ(answers.size(), 2u);
  Kiln::FileDialog::setProvider(nullptr);
  std::filesystem::remove_all(folder);
}

struct ProblemCase
{
  Kiln::FileDialog::Kind kind;
  const char* path;
  // Empty: the path answers the dialog.
  const char* problem;
};

// Each path that cannot answer a dialog says why: what the path is when it exists but is the wrong kind.
TEST(Inspector, PathEntryTakesPathsThatFitTheDialog)
{
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("path-problems-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "image.PNG") << "png";
  std::ofstream(folder / "notes.txt") << "txt";
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  using Kind = Kiln::FileDialog::Kind;
  const std::vector<Kiln::FileDialog::Filter> images = {{"Image Files", "dds,png"}};
  const char* const wrongExtension = "The file's extension is not one of the filters'.";
  const ProblemCase cases[] = {
      {Kind::Open, "image.PNG", ""},
      {Kind::Open, "notes.txt", wrongExtension},
      {Kind::Open, "missing.png", "No file has this path."},
      {Kind::Open, "sub", "This path is a folder, not a file."},
      {Kind::Open, "pipe.png", "This path is a named pipe (FIFO), not a file."},
      {Kind::Open, "", "Type a path."},
      {Kind::Directory, "sub", ""},
      {Kind::Directory, "missing", "No folder has this path."},
      {Kind::Directory, "image.PNG", "This path is a file, not a folder."},
      {Kind::Directory, "pipe.png", "This path is a named pipe (FIFO), not a folder."},
      {Kind::Save, "new.png", ""},
      {Kind::Save, "sub", "This path is a folder."},
      {Kind::Save, "pipe.png", "This path is a named pipe (FIFO), not a file."},
      {Kind::Save, "none/new.png", "The folder of this path does not exist."},
      {Kind::Save, "new.txt", wrongExtension},
  };
  for (const ProblemCase& c : cases)
  {
    const std::filesystem::path path = c.path[0] == '\0' ? std::filesystem::path() : folder / c.path;
    EXPECT_EQ(Kiln::pathEntryProblem(
                  c.kind, c.kind == Kind::Directory ? std::vector<Kiln::FileDialog::Filter>() : images, path),
              c.problem)
        << c.path;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr)
  {
    EXPECT_EQ(Kiln::typedPath("~/packs"), std::filesystem::path(home) / "packs");
  }
  EXPECT_EQ(Kiln::typedPath("a~/b"), std::filesystem::path("a~/b"));
  std::filesystem::remove_all(folder);
}

// ImGui's clipboard is the system's, through SDL, in the inspector as in the settings menu.
TEST(Inspector, ClipboardIsTheSystems)
{
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
  {
    GTEST_SKIP() << "no display: " << SDL_GetError();
  }
  {
    Kiln::Inspector inspector(nullptr, nullptr, nullptr, 1, nullptr);
    easel::UiContextScope scope(inspector.context());
    ImGui::SetClipboardText("0000000000001234");
    char* text = SDL_GetClipboardText();
    EXPECT_STREQ(text, "0000000000001234");
    SDL_free(text);
    SDL_SetClipboardText("from the desktop");
    EXPECT_STREQ(ImGui::GetClipboardText(), "from the desktop");
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace

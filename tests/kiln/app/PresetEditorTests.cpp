// The preset editors' panels on ImGui's null back end: buttons, boxes and popup buttons are pressed through ImGui's
// own item activation, found by the ids their labels give inside their windows.
#include "kiln/app/PresetEditors.h"
#include "kiln/base/FileDialog.h"
#include "kiln/hle/State.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <initializer_list>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Kiln::DrawCallFilter;
using Kiln::PresetLibraryEditor;

constexpr const char* HostWindow = "Host";

// The file dialog's answer, set by the test.
class ScriptedDialog final : public Kiln::FileDialog::Provider
{
public:
  fs::path answer;
  fs::path show(Kiln::FileDialog::Kind, const std::vector<Kiln::FileDialog::Filter>&) override { return answer; }
};

class PresetEditorTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    Kiln::FileDialog::setProvider(&m_dialog);
    m_folder = fs::temp_directory_path() / ("kiln-preset-editor-" + std::to_string(getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_folder);
  }

  void TearDown() override
  {
    Kiln::FileDialog::setProvider(nullptr);
    ImGui::DestroyContext(m_context);
    fs::remove_all(m_folder);
  }

  // One frame with the body inside the host window.
  template <class Body> void frame(Body body)
  {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 500.0f));
    ImGui::Begin(HostWindow);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // The id of a label reached through a path of pushed ids in the window whose name holds windowPart.
  static ImGuiID itemId(const char* windowPart, std::initializer_list<const char*> path)
  {
    for (ImGuiWindow* window : GImGui->Windows)
    {
      if (std::strstr(window->Name, windowPart) != nullptr)
      {
        ImGuiID id = window->ID;
        for (const char* part : path)
        {
          id = ImHashStr(part, 0, id);
        }
        return id;
      }
    }
    ADD_FAILURE() << "no window " << windowPart;
    return 0;
  }

  // Presses an item in the next frame, then draws one more so popups it opens are up.
  template <class Body> void press(ImGuiID id, Body body)
  {
    ImGui::ActivateItem(id);
    frame(body);
    frame(body);
  }

  static bool popupOpen(const char* name)
  {
    for (ImGuiWindow* window : GImGui->Windows)
    {
      if (std::strcmp(window->Name, name) == 0)
      {
        return window->Active;
      }
    }
    return false;
  }

  fs::path m_folder;
  ScriptedDialog m_dialog;
  ImGuiContext* m_context = nullptr;
};

Kiln::PresetMaterial materialWith(float exponent)
{
  Kiln::PresetMaterial material;
  material.properties.specularExponent = exponent;
  material.properties.enabledAttributes = 1u << 8;
  return material;
}

// New preset asks for a name: OK stays disabled while it is empty or taken, then inserts a copy of the template,
// unselected. Rename moves the selected preset to the typed name; renaming to its own name changes nothing.
TEST_F(PresetEditorTest, NewAndRenameGoThroughTheNamePopup)
{
  Kiln::MaterialPresetEditor editor;
  Kiln::MaterialPresetLibrary library;
  library.presets["B"] = materialWith(3.0f);
  const auto body = [&] { editor.inspectLibrary(library); };
  frame(body);
  frame(body);

  // An empty or taken name is refused (the OK button is disabled for it).
  for (const char* name : {"", "B", "A"})
  {
    press(itemId(HostWindow, {"New preset"}), body);
    ASSERT_TRUE(popupOpen("New preset name"));
    EXPECT_STREQ(editor.nameBuffer, "") << "New preset clears the name";
    std::strcpy(editor.nameBuffer, name);
    press(itemId("New preset name", {"OK"}), body);
  }
  EXPECT_EQ(library.presets.size(), 2u);
  EXPECT_EQ(library.presets.at("B").properties.specularExponent, 3.0f);
  ASSERT_EQ(library.presets.count("A"), 1u);
  EXPECT_EQ(library.presets.at("A").properties.specularExponent, 0.0f) << "a new preset's zero block";
  EXPECT_TRUE(editor.selectedName.empty());
  EXPECT_FALSE(popupOpen("New preset name"));

  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), body);
  EXPECT_EQ(editor.selectedName, "B");
  EXPECT_STREQ(editor.nameBuffer, "B");
  ASSERT_TRUE(popupOpen("New preset name"));
  press(itemId("New preset name", {"OK"}), body);
  EXPECT_EQ(library.presets.size(), 2u) << "a rename to the same name changes nothing";
  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), body);
  std::strcpy(editor.nameBuffer, "A");
  press(itemId("New preset name", {"OK"}), body);
  EXPECT_EQ(library.presets.at("B").properties.specularExponent, 3.0f) << "A is taken";
  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), body);
  std::strcpy(editor.nameBuffer, "C");
  press(itemId("New preset name", {"OK"}), body);
  EXPECT_EQ(library.presets.count("B"), 0u);
  ASSERT_EQ(library.presets.count("C"), 1u);
  EXPECT_EQ(library.presets.at("C").properties.specularExponent, 3.0f) << "the same preset under its new name";
  EXPECT_EQ(editor.selectedName, "C");

  // A name longer than the buffer is cut to 255 bytes when Rename copies it.
  library.presets[std::string(300, 'x')] = Kiln::PresetMaterial();
  frame(body);
  press(itemId(Kiln::MaterialPresetEditor::ListId, {std::string(300, 'x').c_str(), "Rename##preset"}), body);
  EXPECT_EQ(std::strlen(editor.nameBuffer), 255u);
}

// Delete asks first: Cancel keeps the preset; OK removes it at the next footer and clears the selection only when it
// was the selected preset. A row's box switches the preset's enabled flag.
TEST_F(PresetEditorTest, DeleteAsksForConfirmationAndTheBoxSwitchesThePreset)
{
  Kiln::ScenePresetEditor editor;
  Kiln::ScenePresetLibrary library;
  library.presets["A"];
  library.presets["B"];
  editor.selectedName = "B";
  bool changed = false;
  const auto body = [&] { changed |= editor.inspectLibrary(library); };
  frame(body);

  press(itemId(Kiln::ScenePresetEditor::ListId, {"A", "##enabled"}), body);
  EXPECT_FALSE(library.presets.at("A").enabled);
  EXPECT_TRUE(changed);

  press(itemId(Kiln::ScenePresetEditor::ListId, {"A", "Delete##preset"}), body);
  ASSERT_TRUE(popupOpen("Delete preset"));
  press(itemId("Delete preset", {"Cancel##deletePopup"}), body);
  EXPECT_EQ(library.presets.count("A"), 1u);
  EXPECT_FALSE(popupOpen("Delete preset"));

  press(itemId(Kiln::ScenePresetEditor::ListId, {"A", "Delete##preset"}), body);
  press(itemId("Delete preset", {"OK##deletePopup"}), body);
  EXPECT_EQ(library.presets.count("A"), 0u);
  EXPECT_EQ(editor.selectedName, "B") << "another preset's deletion keeps the selection";

  press(itemId(Kiln::ScenePresetEditor::ListId, {"B", "Delete##preset"}), body);
  press(itemId("Delete preset", {"OK##deletePopup"}), body);
  EXPECT_TRUE(library.presets.empty());
  EXPECT_TRUE(editor.selectedName.empty());
}

// Save writes the library where the dialog says; Load replaces the library with the file's presets. A cancelled
// dialog changes nothing, and a file that cannot be read keeps the presets being edited and says why.
TEST_F(PresetEditorTest, LoadAndSaveGoThroughTheFileDialog)
{
  Kiln::MaterialPresetEditor editor;
  Kiln::MaterialPresetLibrary library;
  library.presets["saved"] = materialWith(7.0f);
  const auto body = [&] { editor.inspectLibrary(library); };
  frame(body);

  m_dialog.answer = m_folder / "materials.json";
  press(itemId(HostWindow, {"Save library"}), body);
  EXPECT_EQ(editor.lastLibraryPath, m_dialog.answer);
  Kiln::MaterialPresetLibrary reread;
  ASSERT_TRUE(reread.load(m_dialog.answer));
  EXPECT_EQ(reread.presets.at("saved").properties.specularExponent, 7.0f);

  library.presets.clear();
  library.presets["unsaved"] = materialWith(1.0f);
  m_dialog.answer.clear();
  press(itemId(HostWindow, {"Load library"}), body);
  EXPECT_EQ(library.presets.count("unsaved"), 1u) << "cancelled";
  EXPECT_TRUE(editor.lastLibraryPath.empty());

  struct Bad
  {
    const char* name;
    const char* text;
  };
  for (const Bad& bad : {Bad{"missing.json", nullptr}, Bad{"truncated.json", "{\"presets\": [{\"name\": \"x\", "},
                         Bad{"wrong.json", "{\"presets\": [{\"name\": \"x\", \"description\": 5}]}"}})
  {
    SCOPED_TRACE(bad.name);
    m_dialog.answer = m_folder / bad.name;
    if (bad.text != nullptr)
    {
      std::ofstream(m_dialog.answer) << bad.text;
    }
    testing::internal::CaptureStderr();
    press(itemId(HostWindow, {"Load library"}), body);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(library.presets.count("unsaved"), 1u) << "the presets being edited stay";
    EXPECT_FALSE(editor.lastError.empty());
    EXPECT_EQ(printed, editor.lastError);
  }

  m_dialog.answer = m_folder / "materials.json";
  press(itemId(HostWindow, {"Load library"}), body);
  EXPECT_EQ(library.presets.size(), 1u);
  EXPECT_EQ(library.presets.count("saved"), 1u);
  EXPECT_TRUE(editor.lastError.empty());
}
} // namespace

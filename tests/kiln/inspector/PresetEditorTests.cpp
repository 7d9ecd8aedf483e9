// The preset editors' panels on ImGui's null back end: buttons, boxes and popup buttons are pressed through ImGui's
// own item activation, found by the ids their labels give inside their windows.
#include "kiln/base/FileDialog.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/PresetEditors.h"
#include "kiln/inspector/WindowLayout.h"
#include "tests/kiln/inspector/DebuggerCapture.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <unistd.h>

// The buttons and selectables of a frame with their rectangles (the test binary links ImGui's Button and Selectable
// wrapped).
namespace
{
struct DrawnItem
{
  std::string label;
  ImRect rect;
};
std::vector<DrawnItem> s_drawn;
} // namespace

extern "C" bool __real__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size);
extern "C" bool __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char* label, bool selected, int flags,
                                                            const ImVec2& size);

extern "C" bool __wrap__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size)
{
  const bool pressed = __real__ZN5ImGui6ButtonEPKcRK6ImVec2(label, size);
  s_drawn.push_back({label, GImGui->LastItemData.Rect});
  return pressed;
}

extern "C" bool __wrap__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char* label, bool selected, int flags,
                                                            const ImVec2& size)
{
  const bool pressed = __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(label, selected, flags, size);
  s_drawn.push_back({label, GImGui->LastItemData.Rect});
  return pressed;
}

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
  std::optional<fs::path> show(Kiln::FileDialog::Kind, const std::vector<Kiln::FileDialog::Filter>&,
                               const std::atomic<bool>&) override
  {
    return answer;
  }
};

class PresetEditorTest : public testing::Test
{
protected:
  void SetUp() override
  {
    startContext(ImVec2(800.0f, 600.0f));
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

  // A fresh context: no window placed yet.
  void startContext(ImVec2 display)
  {
    if (m_context != nullptr)
    {
      ImGui::DestroyContext(m_context);
    }
    m_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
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

  // Presses a key (mapped to the index) in one frame and lets it go in the next.
  template <class Body> void tap(ImGuiKey key, int index, Body body, bool ctrl = false)
  {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[key] = index;
    io.KeyCtrl = ctrl;
    io.KeysDown[index] = true;
    frame(body);
    io.KeysDown[index] = false;
    io.KeyCtrl = false;
    frame(body);
  }

  // Types over the focused text field as a person would: Ctrl+A, Backspace, then the text.
  template <class Body> void typeOver(const char* text, Body body)
  {
    tap(ImGuiKey_A, 'A', body, true);
    tap(ImGuiKey_Backspace, 8, body);
    ImGui::GetIO().AddInputCharactersUTF8(text);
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

// Preset B in a material library whose editor has drawn twice, so that its windows are placed.
class MaterialLibraryTest : public PresetEditorTest
{
protected:
  void SetUp() override
  {
    PresetEditorTest::SetUp();
    m_library.presets["B"] = materialWith(3.0f);
    frame(m_body);
    frame(m_body);
  }

  Kiln::MaterialPresetEditor m_editor;
  Kiln::MaterialPresetLibrary m_library;
  const std::function<void()> m_body = [this] { m_editor.inspectLibrary(m_library); };
};

// New preset asks for a name: OK stays disabled while it is empty or taken, then inserts a copy of the template,
// unselected. Rename moves the selected preset to the typed name; renaming to its own name changes nothing.
TEST_F(MaterialLibraryTest, NewAndRenameGoThroughTheNamePopup)
{
  // The name field takes the keys as the popup opens.
  press(itemId(HostWindow, {"New preset"}), m_body);
  ImGui::GetIO().AddInputCharactersUTF8("Typed");
  frame(m_body);
  EXPECT_STREQ(m_editor.nameBuffer, "Typed");
  press(itemId("New preset name", {"Cancel"}), m_body);
  EXPECT_EQ(m_library.presets.size(), 1u);

  // An empty or taken name is refused (the OK button is disabled for it).
  for (const char* name : {"", "B", "A"})
  {
    press(itemId(HostWindow, {"New preset"}), m_body);
    ASSERT_TRUE(popupOpen("New preset name"));
    EXPECT_STREQ(m_editor.nameBuffer, "") << "New preset clears the name";
    typeOver(name, m_body);
    press(itemId("New preset name", {"OK"}), m_body);
  }
  EXPECT_EQ(m_library.presets.size(), 2u);
  EXPECT_EQ(m_library.presets.at("B").properties.specularExponent, 3.0f);
  ASSERT_EQ(m_library.presets.count("A"), 1u);
  EXPECT_EQ(m_library.presets.at("A").properties.specularExponent, 0.0f) << "a new preset's zero block";
  EXPECT_TRUE(m_editor.selectedName.empty());
  EXPECT_FALSE(popupOpen("New preset name"));

  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), m_body);
  EXPECT_EQ(m_editor.selectedName, "B");
  EXPECT_STREQ(m_editor.nameBuffer, "B");
  ASSERT_TRUE(popupOpen("New preset name"));
  press(itemId("New preset name", {"OK"}), m_body);
  EXPECT_EQ(m_library.presets.size(), 2u) << "a rename to the same name changes nothing";
  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), m_body);
  typeOver("A", m_body);
  press(itemId("New preset name", {"OK"}), m_body);
  EXPECT_EQ(m_library.presets.at("B").properties.specularExponent, 3.0f) << "A is taken";
  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), m_body);
  typeOver("C", m_body);
  press(itemId("New preset name", {"OK"}), m_body);
  EXPECT_EQ(m_library.presets.count("B"), 0u);
  ASSERT_EQ(m_library.presets.count("C"), 1u);
  EXPECT_EQ(m_library.presets.at("C").properties.specularExponent, 3.0f) << "the same preset under its new name";
  EXPECT_EQ(m_editor.selectedName, "C");

  // A name longer than the buffer is cut to 255 bytes when Rename copies it.
  m_library.presets[std::string(300, 'x')] = Kiln::PresetMaterial();
  frame(m_body);
  press(itemId(Kiln::MaterialPresetEditor::ListId, {std::string(300, 'x').c_str(), "Rename##preset"}), m_body);
  EXPECT_EQ(std::strlen(m_editor.nameBuffer), 255u);
}

// Return in the name popup presses OK, as in the path popup: with an empty or taken name it does nothing and the
// keys still go to the name.
TEST_F(MaterialLibraryTest, ReturnInTheNamePopupPressesOk)
{
  ImGuiIO& io = ImGui::GetIO();
  const auto tapReturn = [&] { tap(ImGuiKey_Enter, 13, m_body); };

  press(itemId(HostWindow, {"New preset"}), m_body);
  for (const char* refused : {"", "B"})
  {
    typeOver(refused, m_body);
    tapReturn();
    ASSERT_TRUE(popupOpen("New preset name")) << "'" << refused << "' is refused";
    EXPECT_TRUE(io.WantTextInput) << "the name field keeps the keys after Return on '" << refused << "'";
  }
  io.AddInputCharactersUTF8("C");
  frame(m_body);
  EXPECT_STREQ(m_editor.nameBuffer, "BC") << "typing goes on in the field";
  tapReturn();
  EXPECT_FALSE(popupOpen("New preset name"));
  ASSERT_EQ(m_library.presets.count("BC"), 1u) << "Return pressed OK";
  EXPECT_EQ(m_library.presets.size(), 2u);
}

// Escape cancels the name and delete popups as their Cancel does, also with the name field taking the keys.
TEST_F(MaterialLibraryTest, EscapeCancelsTheNameAndDeletePopups)
{
  const auto tapEscape = [&] { tap(ImGuiKey_Escape, 27, m_body); };

  press(itemId(HostWindow, {"New preset"}), m_body);
  typeOver("A", m_body);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  tapEscape();
  EXPECT_FALSE(popupOpen("New preset name"));
  EXPECT_EQ(m_library.presets.size(), 1u);

  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Rename##preset"}), m_body);
  typeOver("C", m_body);
  tapEscape();
  EXPECT_FALSE(popupOpen("New preset name"));
  EXPECT_EQ(m_library.presets.count("B"), 1u) << "the rename was cancelled";
  EXPECT_EQ(m_library.presets.size(), 1u);

  press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", "Delete##preset"}), m_body);
  ASSERT_TRUE(popupOpen("Delete preset"));
  tapEscape();
  EXPECT_FALSE(popupOpen("Delete preset"));
  frame(m_body);
  EXPECT_EQ(m_library.presets.count("B"), 1u) << "the deletion was cancelled";
}

// Return (or keypad Enter) in the delete popup presses OK, as it does in the name popup. Escape or Return held down
// since before a popup opened (past its repeat delay) neither cancels nor confirms it: each reads a new press.
TEST_F(MaterialLibraryTest, ReturnConfirmsTheDeletePopupAndAHeldKeyNeitherConfirmsNorCancels)
{
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_KeyPadEnter] = 271;
  // A second of frames: past the repeat delay, several repeat periods.
  const auto second = [&]
  {
    for (int i = 0; i < 60; i++)
    {
      frame(m_body);
    }
  };
  // (Return in the name field is the field's own.)
  for (const auto& [key, button, popup] :
       {std::tuple{27, "Delete##preset", "Delete preset"}, std::tuple{27, "Rename##preset", "New preset name"},
        std::tuple{13, "Delete##preset", "Delete preset"}})
  {
    SCOPED_TRACE(std::string(key == 27 ? "Escape" : "Return") + " held over " + popup);
    io.KeysDown[key] = true;
    second();
    press(itemId(Kiln::MaterialPresetEditor::ListId, {"B", button}), m_body);
    ASSERT_TRUE(popupOpen(popup));
    second();
    EXPECT_TRUE(popupOpen(popup)) << "the held key closed it";
    io.KeysDown[key] = false;
    frame(m_body);
    tap(ImGuiKey_Escape, 27, m_body);
    EXPECT_FALSE(popupOpen(popup));
    EXPECT_EQ(m_library.presets.count("B"), 1u);
  }

  m_library.presets["C"] = materialWith(1.0f);
  for (const auto& [key, index, preset] :
       {std::tuple{ImGuiKey_Enter, 13, "B"}, std::tuple{ImGuiKey_KeyPadEnter, 271, "C"}})
  {
    press(itemId(Kiln::MaterialPresetEditor::ListId, {preset, "Delete##preset"}), m_body);
    ASSERT_TRUE(popupOpen("Delete preset"));
    tap(key, index, m_body);
    EXPECT_FALSE(popupOpen("Delete preset"));
    frame(m_body);
    EXPECT_EQ(m_library.presets.count(preset), 0u) << "Return deleted " << preset;
  }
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
// A call handed over from the frame debugger becomes the next new preset, testing everything of its filter; the
// template's filter is zero again afterwards. Every change clears the matches, so the next frame sees it.
TEST_F(PresetEditorTest, DrawCallPresetsComeFromPickedCallsAndClearTheMatches)
{
  Kiln::DrawCallPresetEditor editor;
  Kiln::DrawCallPresetLibrary library;
  Kiln::MaterialPresetLibrary materials;
  materials.presets["M"] = materialWith(9.0f);
  DrawCallFilter picked;
  picked.tmemHashes[0] = 0x1234;
  picked.combineL = 0x11;
  picked.combineH = 0x22;
  picked.geometryMode = 0x200;
  // The panel first: below the list it would lie outside the window, where ImGui takes no activation.
  const auto body = [&]
  {
    editor.inspectSelectedPreset(library, materials);
    editor.inspectLibrary(library);
  };
  frame(body);

  ImGui::NewFrame();
  editor.createPresetFromFilter(picked);
  ImGui::EndFrame();
  frame(body);
  frame(body);
  ASSERT_TRUE(popupOpen("New preset name"));
  typeOver("X", body);
  press(itemId("New preset name", {"OK"}), body);
  ASSERT_EQ(library.presets.count("X"), 1u);
  const Kiln::PresetDrawCall& x = library.presets.at("X");
  EXPECT_EQ(std::memcmp(&x.filter, &picked, sizeof(picked)), 0);
  EXPECT_EQ(x.mask.attribute, ~uint64_t(0));
  EXPECT_EQ(x.mask.otherModeL, 0xFFFFFFFFu);
  EXPECT_TRUE(x.materialPresetName.empty());
  EXPECT_EQ(editor.presetTemplate.filter.tmemHashes[0], 0u) << "the template's filter is reset";
  EXPECT_EQ(editor.presetTemplate.mask.attribute, ~uint64_t(0)) << "its mask stays";

  // The same filter twice: each lists the other under "Duplicate calls:".
  library.presets["Y"] = x;
  editor.selectedName = "X";
  EXPECT_TRUE(library.matchMaterial(picked, materials).empty());
  frame(body);
  press(itemId(HostWindow, {"X", "Y"}), body);
  EXPECT_EQ(editor.selectedName, "Y") << "the duplicate's row selects it";
  EXPECT_FALSE(editor.scrollToSelection) << "the list scrolled to it";

  // Choosing a material in the combo clears the matches: the cached empty answer gives way.
  press(itemId(HostWindow, {"Y", "Material preset"}), body);
  press(itemId("##Combo_00", {"M"}), body);
  EXPECT_EQ(library.presets.at("Y").materialPresetName, "M");
  const std::vector<uint32_t>& matches = library.matchMaterial(picked, materials);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(library.material(matches[0]).properties.specularExponent, 9.0f);
  press(itemId(HostWindow, {"Y", "Material preset"}), body);
  press(itemId("##Combo_00", {"Clear"}), body);
  EXPECT_TRUE(library.presets.at("Y").materialPresetName.empty());
  EXPECT_TRUE(library.matchMaterial(picked, materials).empty());

  // A test's box switches its attribute bit; the filter's hashes 0 and 1 are the editable ones.
  press(itemId(HostWindow, {"Y", "Texture hashes", "##Checkbox"}), body);
  EXPECT_EQ(library.presets.at("Y").mask.attribute & 0x100u, 0u);

  // New preset without a call handed over since: a zero filter.
  press(itemId(HostWindow, {"New preset"}), body);
  typeOver("Z", body);
  press(itemId("New preset name", {"OK"}), body);
  EXPECT_EQ(library.presets.at("Z").filter.tmemHashes[0], 0u);
}

// A property's box sets its own enable bit: "Depth decal bias" is bit 18, not 12. Choosing a light preset shows its
// rows; "Clear" hides them.
TEST_F(PresetEditorTest, MaterialPropertyBoxesSetTheirBits)
{
  Kiln::MaterialPresetEditor editor;
  Kiln::MaterialPresetLibrary library;
  Kiln::LightsPresetLibrary lights;
  lights.presets["room"];
  library.presets["M"];
  editor.selectedName = "M";
  bool changed = false;
  const auto body = [&] { changed |= editor.inspectSelectedPreset(library, lights); };
  frame(body);
  press(itemId(HostWindow, {"M", "Depth decal bias", ""}), body);
  EXPECT_EQ(library.presets.at("M").properties.enabledAttributes, 1u << 18);
  EXPECT_TRUE(changed);
  press(itemId(HostWindow, {"M", "Self light", ""}), body);
  EXPECT_EQ(library.presets.at("M").properties.enabledAttributes, (1u << 18) | (1u << 14));
  press(itemId(HostWindow, {"M", "Light preset"}), body);
  press(itemId("##Combo_00", {"room"}), body);
  EXPECT_EQ(library.presets.at("M").lightPresetName, "room");
  press(itemId(HostWindow, {"M", "Light preset"}), body);
  press(itemId("##Combo_00", {"Clear"}), body);
  EXPECT_TRUE(library.presets.at("M").lightPresetName.empty());
}

TEST(LightNames, UniqueNamesCountUpTheTrailingNumberOrAddACounter)
{
  std::map<std::string, Kiln::PresetLights::LightEntry> lights;
  struct Case
  {
    const char* base;
    const char* expected;
  };
  for (const Case& c : {Case{"point_00", "point_01"}, Case{"a09", "a10"}, Case{"a99", "a100"}, Case{"99", "100"},
                        Case{"lamp", "lamp_000"}, Case{"", "_000"}})
  {
    EXPECT_EQ(Kiln::makeUniqueLightName(lights, c.base), c.expected) << c.base;
  }
  lights["point_01"];
  lights["lamp_000"];
  EXPECT_EQ(Kiln::makeUniqueLightName(lights, "point_00"), "point_02");
  EXPECT_EQ(Kiln::makeUniqueLightName(lights, "lamp"), "lamp_001");
  EXPECT_EQ(Kiln::makeUniqueLightName(lights, "lamp_000"), "lamp_001");
}

// Inside an open preset: New makes point_01, then point_02; Duplicate copies the selected light under a unique name;
// the name field renames only to a free, non-empty name; the falloff cosine stays at most the maximum cosine; a click
// on a light's marker selects it without moving it; Delete removes the selected light.
TEST_F(PresetEditorTest, LightsAreMadeRenamedPickedAndDeletedInTheirPreset)
{
  Kiln::LightsPresetEditor editor;
  Kiln::LightsPresetLibrary library;
  library.presets["room"];
  Kiln::LightView view;
  const auto body = [&]
  {
    editor.inspectLibrary(library, view);
    editor.inspectSelectedLight(library, view);
  };
  frame(body);
  press(itemId(Kiln::LightsPresetEditor::ListId, {"room", "room"}), body);
  press(itemId(Kiln::LightsPresetEditor::ListId, {"room", "New##light"}), body);
  press(itemId(Kiln::LightsPresetEditor::ListId, {"room", "New##light"}), body);
  auto& lights = library.presets.at("room").lights;
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(lights.count("point_01"), 1u);
  EXPECT_EQ(editor.selectedLight, "point_02");
  EXPECT_EQ(lights.at("point_02").light.pointRadius, 15.0f);
  EXPECT_EQ(lights.at("point_02").light.direction[1], -1.0f);

  std::strcpy(editor.lightNameBuffer, "point_01");
  frame(body);
  EXPECT_EQ(lights.count("point_02"), 1u) << "a used name renames nothing";
  editor.lightNameBuffer[0] = '\0';
  frame(body);
  EXPECT_EQ(lights.count("point_02"), 1u) << "an empty name renames nothing";
  std::strcpy(editor.lightNameBuffer, "lamp");
  lights.at("point_02").light.attenuationRadius = 77.0f;
  frame(body);
  ASSERT_EQ(lights.count("lamp"), 1u);
  EXPECT_EQ(lights.at("lamp").light.attenuationRadius, 77.0f);
  EXPECT_EQ(editor.selectedLight, "lamp");

  press(itemId(Kiln::LightsPresetEditor::ListId, {"room", "Duplicate##light"}), body);
  EXPECT_EQ(editor.selectedLight, "lamp_000");
  EXPECT_EQ(lights.at("lamp_000").light.attenuationRadius, 77.0f);

  lights.at("lamp_000").light.spotMaxCosine = 0.5f;
  lights.at("lamp_000").light.spotFalloffCosine = 0.9f;
  frame(body);
  EXPECT_EQ(lights.at("lamp_000").light.spotFalloffCosine, 0.5f);

  // The camera looks down -z from the origin: a light 100 units ahead sits in the middle of the display.
  view.valid = true;
  view.projection = glm::mat4(1.0f);
  view.projection[2][3] = -1.0f;
  view.projection[3][3] = 0.0f;
  view.ndcRect = {0.0f, 0.0f, 800.0f, 600.0f};
  view.cursor = {400.0f, 300.0f};
  view.clicked = true;
  lights.at("point_01").light.position[2] = -100.0f;
  lights.at("point_01").light.position[0] = 0.0f;
  lights.at("point_01").light.position[1] = 0.0f;
  for (const char* other : {"lamp", "lamp_000"})
  {
    lights.at(other).light.position[0] = 500.0f;
  }
  frame(body);
  EXPECT_EQ(editor.selectedLight, "point_01");
  EXPECT_FALSE(editor.skipGizmo) << "the panel drawn after the click took the flag";
  view.clicked = false;

  press(itemId(Kiln::LightsPresetEditor::ListId, {"room", "Delete##light"}), body);
  EXPECT_EQ(lights.count("point_01"), 0u);
  EXPECT_TRUE(editor.selectedLight.empty());
  EXPECT_TRUE(editor.selectedName.empty());
}

// The translation control in a view of the game: pressing the x axis and moving the cursor along it moves the light
// along x only, by the world distance the cursor covered, while the button is held; letting go ends the drag.
TEST_F(PresetEditorTest, TheGizmoDragsTheSelectedLightAlongAnAxis)
{
  Kiln::LightsPresetEditor editor;
  Kiln::LightsPresetLibrary library;
  Kiln::Light lamp;
  lamp.position[2] = -100.0f;
  library.presets["room"].lights["lamp"] = {lamp, true};
  editor.selectedName = "room";
  editor.selectedLight = "lamp";
  // Looking down -z; the game's viewport is the display's right half, as a pillarboxed image would place it.
  glm::mat4 projection(1.0f);
  projection[2][3] = -1.0f;
  projection[3][3] = 0.0f;
  Kiln::LightView view = Kiln::LightView::fromMatrices(glm::mat4(1.0f), projection, {400.0f, 0.0f, 400.0f, 600.0f});
  glm::vec2 centre;
  glm::vec2 right;
  ASSERT_TRUE(view.project({0.0f, 0.0f, -100.0f}, centre));
  ASSERT_TRUE(view.project({1.0f, 0.0f, -100.0f}, right));
  EXPECT_EQ(centre, glm::vec2(600.0f, 300.0f));
  const float pixelsPerUnit = right.x - centre.x;
  const auto body = [&] { editor.inspectSelectedLight(library, view); };

  view.cursor = centre + glm::vec2(30.0f, 0.0f); // halfway along the x axis's 60 pixels
  view.clicked = view.mouseDown = true;
  frame(body);
  ASSERT_EQ(editor.dragAxis, 0);
  view.clicked = false;
  view.cursor += glm::vec2(2.0f * pixelsPerUnit, 25.0f); // two units right; the vertical move does not count
  frame(body);
  const Kiln::Light& moved = library.presets.at("room").lights.at("lamp").light;
  EXPECT_FLOAT_EQ(moved.position[0], 2.0f);
  EXPECT_EQ(moved.position[1], 0.0f);
  EXPECT_EQ(moved.position[2], -100.0f);

  view.mouseDown = false;
  frame(body);
  EXPECT_EQ(editor.dragAxis, -1);
  view.cursor += glm::vec2(5.0f * pixelsPerUnit, 0.0f);
  frame(body);
  EXPECT_FLOAT_EQ(library.presets.at("room").lights.at("lamp").light.position[0], 2.0f) << "no drag without the button";
}

// The list is as tall as its rows, so the footer and the selected preset's panel follow it; a long list stops at
// half the space and scrolls.
TEST_F(PresetEditorTest, TheListIsAsTallAsItsRows)
{
  Kiln::ScenePresetEditor editor;
  Kiln::ScenePresetLibrary library;
  library.presets["a"];
  library.presets["b"];
  library.presets["c"];
  editor.selectedName = "b";
  const auto body = [&]
  {
    editor.inspectLibrary(library);
    editor.inspectSelectedPreset(library);
  };
  const auto listHeight = [&]
  {
    for (ImGuiWindow* window : GImGui->Windows)
    {
      if (std::strstr(window->Name, Kiln::ScenePresetEditor::ListId) != nullptr)
      {
        return window->Size.y;
      }
    }
    ADD_FAILURE() << "no list";
    return 0.0f;
  };
  frame(body);
  frame(body);
  const float row = ImGui::GetFrameHeightWithSpacing();
  EXPECT_NEAR(listHeight(), 3.0f * row, 1.0f);

  for (int i = 0; i < 60; i++)
  {
    library.presets["many" + std::to_string(i)];
  }
  frame(body);
  frame(body);
  EXPECT_LT(listHeight(), 250.0f) << "at most half of the host window's 500 pixels";
  EXPECT_GT(listHeight(), 10.0f * row);
}

// With no call handed over, the name popup of a new draw-call preset says that it matches every call; once a call
// was handed over it does not.
TEST_F(PresetEditorTest, ANewDrawCallPresetSaysItMatchesEverything)
{
  Kiln::DrawCallPresetEditor editor;
  Kiln::DrawCallPresetLibrary library;
  const auto body = [&] { editor.inspectLibrary(library); };
  frame(body);
  EXPECT_STREQ(editor.newPresetNote, Kiln::DrawCallPresetEditor::NewPresetMatchesAll);
  editor.createPresetFromFilter(DrawCallFilter());
  frame(body);
  EXPECT_EQ(editor.newPresetNote, nullptr);
}
// At first use the draw-call library lies collapsed beside the Game editor: inside the display, its title bar over
// none of the editor's, at the smallest window too.
TEST_F(PresetEditorTest, TheDrawCallLibraryStartsBesideTheGameEditor)
{
  std::vector<uint8_t> rdram(1 << 20, 0);
  uint32_t miIntr = 0;
  Kiln::State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
  Kiln::PresetEditors editors;
  for (const ImVec2 display : {ImVec2(640.0f, 480.0f), ImVec2(800.0f, 600.0f), ImVec2(1280.0f, 720.0f)})
  {
    SCOPED_TRACE(std::to_string(int(display.x)) + "x" + std::to_string(int(display.y)));
    startContext(display);
    const auto body = [&] { Kiln::inspectDrawCallLibrary(editors, state); };
    frame(body);
    frame(body);
    const ImGuiWindow* library = ImGui::FindWindowByName(Kiln::DrawCallPresetEditor::WindowTitle);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->Collapsed);
    EXPECT_GE(library->Pos.x, 8.0f + Kiln::gameEditorWidth(display)) << "over the Game editor";
    EXPECT_LE(library->Pos.x + library->SizeFull.x, display.x) << "out of the display";
    const float titleEnd = library->Pos.x + library->WindowPadding.x + ImGui::GetFontSize() +
                           ImGui::CalcTextSize(Kiln::DrawCallPresetEditor::WindowTitle).x;
    EXPECT_LE(titleEnd, library->Pos.x + library->SizeFull.x) << "the title is cut";
  }
}
// The Game editor's title bar and tab row, as the inspector draws them.
void drawGameEditorTabs()
{
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  Kiln::fitNextWindow(Kiln::GameEditorTitle, ImVec2(8.0f, 8.0f),
                      ImVec2(Kiln::gameEditorWidth(display), display.y - 16.0f));
  ImGui::Begin(Kiln::GameEditorTitle);
  if (ImGui::BeginTabBar("##tabs"))
  {
    for (const char* tab : {"Configuration", "Textures", "Debugger", "Render", "Presets"})
    {
      if (ImGui::BeginTabItem(tab))
      {
        ImGui::EndTabItem();
      }
    }
    ImGui::EndTabBar();
  }
  ImGui::End();
}

// Expanded in the smallest window the draw-call library is wide enough for its rows and fields: Rename and Delete
// start after each name, no test's fields run past the window, and it covers neither the Game editor's title bar nor
// its tabs. A place remembered from a larger window is pulled back off them when the window shrinks.
TEST_F(PresetEditorTest, TheDrawCallLibraryFitsItsRowsAndKeepsClearOfTheGameEditorsTabs)
{
  std::vector<uint8_t> rdram(1 << 20, 0);
  uint32_t miIntr = 0;
  Kiln::State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
  Kiln::DrawCallPresetLibrary& library = state.submitter.drawCallLibrary;
  Kiln::PresetDrawCall preset;
  preset.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};
  library.presets["pyramid checker, second pass"] = preset;
  library.presets["hud"] = preset;
  Kiln::PresetEditors editors;
  editors.drawCalls.selectedName = "hud";
  const auto frames = [&](int count)
  {
    for (int i = 0; i < count; i++)
    {
      s_drawn.clear();
      ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
      ImGui::NewFrame();
      drawGameEditorTabs();
      Kiln::inspectDrawCallLibrary(editors, state);
      ImGui::Render();
    }
  };
  const auto checkClear = [&]
  {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImGuiWindow* editor = ImGui::FindWindowByName(Kiln::GameEditorTitle);
    const ImGuiWindow* window = ImGui::FindWindowByName(Kiln::DrawCallPresetEditor::WindowTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Collapsed);
    const ImRect shown(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
    EXPECT_TRUE(ImRect(ImVec2(0.0f, 0.0f), display).Contains(shown)) << "out of the display";
    const ImRect tabs(editor->Pos,
                      ImVec2(editor->Pos.x + editor->Size.x, editor->Pos.y + editor->TitleBarHeight() +
                                                                 editor->WindowPadding.y + ImGui::GetFrameHeight()));
    EXPECT_FALSE(shown.Overlaps(tabs)) << "over the Game editor's tabs: library at " << shown.Min.x << ","
                                       << shown.Min.y << " " << shown.GetWidth() << "x" << shown.GetHeight();
  };

  startContext(ImVec2(640.0f, 480.0f));
  frames(2);
  ImGui::SetWindowCollapsed(Kiln::DrawCallPresetEditor::WindowTitle, false);
  frames(3);
  checkClear();
  EXPECT_GE(ImGui::FindWindowByName(Kiln::DrawCallPresetEditor::WindowTitle)->Size.x,
            Kiln::DrawCallPresetEditor::LeastWidthInFonts * ImGui::GetFontSize());
  EXPECT_EQ(KilnTest::overflowingWindows(Kiln::DrawCallPresetEditor::WindowTitle), std::vector<std::string>());
  int rows = 0;
  for (size_t i = 0; i + 1 < s_drawn.size(); i++)
  {
    if (library.presets.count(s_drawn[i].label) != 0 && s_drawn[i + 1].label == "Rename##preset")
    {
      rows++;
      const float nameEnd = s_drawn[i].rect.Min.x + ImGui::CalcTextSize(s_drawn[i].label.c_str()).x;
      EXPECT_GE(s_drawn[i + 1].rect.Min.x, nameEnd) << "Rename covers " << s_drawn[i].label;
    }
  }
  EXPECT_EQ(rows, 2);

  // Placed wide at 1280x720, then the display shrinks.
  startContext(ImVec2(1280.0f, 720.0f));
  frames(2);
  ImGui::SetWindowCollapsed(Kiln::DrawCallPresetEditor::WindowTitle, false);
  ImGui::SetWindowSize(Kiln::DrawCallPresetEditor::WindowTitle, ImVec2(900.0f, 500.0f));
  ImGui::SetWindowPos(Kiln::DrawCallPresetEditor::WindowTitle, ImVec2(360.0f, 8.0f));
  frames(2);
  ImGui::GetIO().DisplaySize = ImVec2(640.0f, 480.0f);
  frames(3);
  checkClear();
}
} // namespace

/*
 * Draws the list and footer that every preset kind's library editor shares, with one explicit
 * instantiation per kind at the end. In a frame, inspectRows draws one row per preset, and its row
 * actions only record what the user asked for in selectedName, renameRequested and nameToDelete.
 * inspectLibraryActions then carries those requests out: it erases the pending deletion and opens
 * the name popup shared by New and Rename. It also loads or saves the paths that file-dialog
 * callbacks left in pendingLoad and pendingSave. When the footer is drawn after the rows, a
 * confirmed Delete or Rename takes effect in the same frame.
 */
#include "kiln/inspector/PresetLibraryEditor.h"

#include "kiln/base/FileDialog.h"
#include "kiln/inspector/PopupTextField.h"
#include "kiln/inspector/WindowLayout.h"

#include <algorithm>
#include <cstring>
#include <imgui.h>
#include <utility>
#include <vector>

namespace Kiln
{
namespace
{
// Both the open and the save dialog take this list, so Load and Save offer the same JSON pattern.
const std::vector<FileDialog::Filter> s_libraryFilters = {
    {PresetLibraryEditor::JsonFilterName, PresetLibraryEditor::JsonFilterPattern}};
} // namespace

void PresetLibraryEditor::setNameBuffer(const std::string& name)
{
  // One byte is kept for the terminator: a 300-byte name copies 255 bytes and puts the NUL at
  // index 255.
  const size_t length = std::min(name.size(), sizeof(nameBuffer) - 1);
  std::memcpy(nameBuffer, name.data(), length);
  nameBuffer[length] = '\0';
}

void PresetLibraryEditor::beginList(const char* listId)
{
  const float row = ImGui::GetFrameHeightWithSpacing();
  // most is raised to at least one row because std::clamp needs its low bound not above its high
  // one, so a very short window still gets one row.
  const float most = std::max(row, 0.5f * ImGui::GetContentRegionAvail().y);
  // The height is the rows' height from the last frame, clamped: on the first frame listHeight is
  // 0, so the list is one row tall.
  ImGui::BeginChild(listId, ImVec2(0.0f, std::clamp(listHeight, row, most)));
}

void PresetLibraryEditor::endList()
{
  // Read before EndChild, the cursor's y inside the child is the height the rows took; the next
  // beginList uses it, so the list sizes itself one frame late.
  listHeight = ImGui::GetCursorPosY();
  ImGui::EndChild();
}

template <class Preset> bool PresetLibraryEditor::inspectRows(const char* listId, PresetLibrary<Preset>& library)
{
  bool changed = false;
  beginList(listId);
  for (auto& [name, preset] : library.presets)
  {
    // Names are unique map keys, so each row's checkbox, buttons and delete popup get distinct
    // IDs.
    ImGui::PushID(name.c_str());
    changed |= ImGui::Checkbox("##enabled", &preset.enabled);
    ImGui::SameLine();
    float nameEnd = 0.0f;
    // AllowItemOverlap lets the Rename and Delete buttons on the same line take clicks over the
    // selectable; nameEnd receives where the name's text ends.
    const bool clicked =
        wrappingSelectable(name.c_str(), name == selectedName, ImGuiSelectableFlags_AllowItemOverlap, &nameEnd);
    if (clicked)
    {
      selectedName = name;
    }
    // The flag is cleared only once the selected row is reached, so while no row carries
    // selectedName the scroll request stays pending.
    if (scrollToSelection && name == selectedName)
    {
      ImGui::SetScrollHereY(0.0f);
      scrollToSelection = false;
    }
    changed |= inspectRowActions(library, name, nameEnd);
    ImGui::PopID();
  }
  endList();
  return changed;
}

template <class Preset>
bool PresetLibraryEditor::inspectRowActions(PresetLibrary<Preset>& library, const std::string& name, float nameEnd)
{
  bool result = false;
  // The space reserved for the actions is both buttons plus the item spacing between them.
  rightAlignAfter(nameEnd,
                  buttonWidth("Rename##preset") + ImGui::GetStyle().ItemSpacing.x + buttonWidth("Delete##preset"));
  if (ImGui::Button("Rename##preset"))
  {
    // Rename only records the request and fills the buffer with the current name; the footer opens
    // the popup, since that popup lives outside this row's ID scope.
    renameRequested = true;
    selectedName = name;
    setNameBuffer(name);
    result = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Delete##preset"))
  {
    // The popup ID is pushed under the row's name, so each row opens and confirms its own modal.
    ImGui::OpenPopup(deletePopupId);
  }
  if (ImGui::BeginPopupModal(deletePopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
  {
    ImGui::TextUnformatted("Are you sure you want to delete this preset?");
    if (ImGui::Button("OK##deletePopup") || returnConfirmsPopup())
    {
      ImGui::CloseCurrentPopup();
      // Erasing waits for inspectLibraryActions, so the map is not changed while inspectRows is
      // iterating over it.
      nameToDelete = name;
      result = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel##deletePopup") || escapeCancelsPopup())
    {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  return result;
}

template <class Preset>
bool PresetLibraryEditor::loadLibrary(PresetLibrary<Preset>& library, const std::filesystem::path& path)
{
  // The file replaces the library only when it loads whole: a damaged file keeps the presets being edited.
  PresetLibrary<Preset> loaded;
  // Cleared first so that any message shown afterwards belongs to this attempt.
  lastError.clear();
  if (!loaded.load(path, &lastError))
  {
    return false;
  }
  library.presets = std::move(loaded.presets);
  return true;
}

template <class Preset>
bool PresetLibraryEditor::saveLibrary(const PresetLibrary<Preset>& library, const std::filesystem::path& path)
{
  lastError.clear();
  return library.save(path, &lastError);
}

template <class Preset>
bool PresetLibraryEditor::confirmName(PresetLibrary<Preset>& library, const Preset& presetTemplate)
{
  const std::string name = nameBuffer;
  // The new name is refused when empty, equal to the selected name, or already a key, so a rename
  // never overwrites another preset.
  if (name.empty() || name == selectedName || library.presets.count(name) != 0)
  {
    return false;
  }
  // An empty selection means the popup came from New preset, which clears the selection before
  // opening it.
  if (selectedName.empty())
  {
    library.presets.emplace(name, presetTemplate);
    return true;
  }
  // extract and re-insert change the key without copying the preset; the node is empty when the
  // selected name no longer exists, for instance after a load.
  auto node = library.presets.extract(selectedName);
  if (node.empty())
  {
    return false;
  }
  node.key() = name;
  library.presets.insert(std::move(node));
  selectedName = name;
  return true;
}

template <class Preset>
bool PresetLibraryEditor::inspectLibraryActions(PresetLibrary<Preset>& library, const Preset& presetTemplate)
{
  bool result = false;
  // A deletion confirmed in the rows is carried out here, and the selection is dropped if it
  // pointed at the erased preset.
  if (!nameToDelete.empty())
  {
    library.presets.erase(nameToDelete);
    if (nameToDelete == selectedName)
    {
      selectedName.clear();
    }
    nameToDelete.clear();
    result = true;
  }
  ImGui::Separator();
  ButtonRow row;
  const bool newPreset = row.button("New preset");
  const bool load = row.button("Load library");
  const bool save = row.button("Save library");
  if (newPreset)
  {
    ImGui::OpenPopup(newNamePopupId);
    // Clearing the selection is how confirmName and the popup's note tell a new preset from a
    // rename.
    selectedName.clear();
    nameBuffer[0] = '\0';
  }
  if (renameRequested)
  {
    ImGui::OpenPopup(newNamePopupId);
    renameRequested = false;
  }
  if (load)
  {
    // The callback may answer on a later frame, so it only stores the path; the load itself runs
    // below, once pendingLoad is non-empty.
    FileDialog::getOpenFilename(s_libraryFilters,
                                [this](const std::filesystem::path& path)
                                {
                                  lastLibraryPath = path;
                                  pendingLoad = path;
                                });
  }
  if (save)
  {
    FileDialog::getSaveFilename(s_libraryFilters,
                                [this](const std::filesystem::path& path)
                                {
                                  lastLibraryPath = path;
                                  pendingSave = path;
                                });
  }
  if (!pendingLoad.empty())
  {
    // std::exchange hands over the path and empties pendingLoad in one step, so each answer is
    // loaded only once.
    result |= loadLibrary(library, std::exchange(pendingLoad, {}));
  }
  if (!pendingSave.empty())
  {
    // A save leaves the library unchanged, so it does not count toward result; a failure shows
    // through lastError.
    saveLibrary(library, std::exchange(pendingSave, {}));
  }
  if (!lastError.empty())
  {
    ImGui::TextWrapped("%s", lastError.c_str());
  }
  if (ImGui::BeginPopupModal(newNamePopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
  {
    const bool entered = popupTextField("##newPresetName", nameBuffer, sizeof(nameBuffer));
    const std::string name = nameBuffer;
    // During a rename, keeping the preset's own name is not flagged as taken; confirmName still
    // refuses it as unchanged and the popup just closes.
    const bool taken = name != selectedName && library.presets.count(name) != 0;
    // Return confirms only when the name is usable, matching OK's disabled state.
    const bool returned = returnPressesOk(entered, !name.empty() && !taken);
    ImGui::BeginDisabled(name.empty() || taken);
    if (ImGui::Button("OK") || returned)
    {
      result |= confirmName(library, presetTemplate);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || escapeCancelsPopup())
    {
      ImGui::CloseCurrentPopup();
    }
    // An empty selection means a new preset is being named, the only case that shows the note.
    if (selectedName.empty() && newPresetNote != nullptr)
    {
      ImGui::TextUnformatted(newPresetNote);
    }
    if (name.empty())
    {
      ImGui::TextUnformatted("Please enter a valid name.");
    }
    else if (taken)
    {
      ImGui::TextUnformatted("That name is already being used.");
    }
    ImGui::EndPopup();
  }
  return result;
}

// The template bodies live only in this file, so each preset kind's members are instantiated here
// for other files to link against.
#define KILN_PRESET_EDITOR_KIND(Preset)                                                                                \
  template bool PresetLibraryEditor::inspectRows(const char*, PresetLibrary<Preset>&);                                 \
  template bool PresetLibraryEditor::inspectRowActions(PresetLibrary<Preset>&, const std::string&, float);             \
  template bool PresetLibraryEditor::inspectLibraryActions(PresetLibrary<Preset>&, const Preset&);                     \
  template bool PresetLibraryEditor::loadLibrary(PresetLibrary<Preset>&, const std::filesystem::path&);                \
  template bool PresetLibraryEditor::saveLibrary(const PresetLibrary<Preset>&, const std::filesystem::path&);          \
  template bool PresetLibraryEditor::confirmName(PresetLibrary<Preset>&, const Preset&);
KILN_PRESET_EDITOR_KIND(PresetDrawCall)
KILN_PRESET_EDITOR_KIND(PresetMaterial)
KILN_PRESET_EDITOR_KIND(PresetScene)
KILN_PRESET_EDITOR_KIND(PresetLights)
#undef KILN_PRESET_EDITOR_KIND
} // namespace Kiln

#pragma once

#include "kiln/presets/Presets.h"

#include <filesystem>
#include <string>

namespace Kiln
{
// The list of one preset library in the inspector (an enabled box, Rename and Delete per row) and its footer (New
// preset, Load library, Save library and the name popup shared by New and Rename). Each kind adds the panel of the
// selected preset.
class PresetLibraryEditor
{
public:
  static constexpr const char* JsonFilterName = "JSON";
  static constexpr const char* JsonFilterPattern = "json";

  char newNamePopupId[32] = "New preset name";
  char deletePopupId[32] = "Delete preset";
  // The selected preset, which Rename acts on; it may name no preset after a load.
  std::string selectedName;
  // Set by a confirmed Delete, carried out by the next footer.
  std::string nameToDelete;
  // The name popup's text, NUL-terminated.
  char nameBuffer[256] = {};
  bool renameRequested = false;
  // Scrolls the list to the selected row when it is next drawn.
  bool scrollToSelection = false;
  // The path the last Load or Save dialog returned, empty when cancelled.
  std::filesystem::path lastLibraryPath;
  // A dialog's answer that the next footer loads or saves (a path-entry popup answers on a later frame).
  std::filesystem::path pendingLoad;
  std::filesystem::path pendingSave;
  // Why the last Load or Save failed; empty after one that worked.
  std::string lastError;
  // Shown in the name popup of a new preset when set.
  const char* newPresetNote = nullptr;
  // The height the list's rows took when it was last drawn.
  float listHeight = 0.0f;

  // The list's child region listId of the full width, as tall as its rows (at least one, at most half the space
  // left), so that the footer and the selected preset's panel follow it in view.
  void beginList(const char* listId);
  void endList();
  // The list with one row per preset. True when a row changed a preset's enabled flag or its actions changed the
  // library.
  template <class Preset> bool inspectRows(const char* listId, PresetLibrary<Preset>& library);
  // Rename and Delete (with its confirmation popup) of one row, right of its name (whose text ends at nameEnd, screen
  // x) or under it; true when a deletion was confirmed or Rename pressed.
  template <class Preset>
  bool inspectRowActions(PresetLibrary<Preset>& library, const std::string& name, float nameEnd);
  // The footer and the name popup; a new preset copies presetTemplate. True when the library changed.
  template <class Preset> bool inspectLibraryActions(PresetLibrary<Preset>& library, const Preset& presetTemplate);

  // What the footer's buttons and the name popup's OK do.
  template <class Preset> bool loadLibrary(PresetLibrary<Preset>& library, const std::filesystem::path& path);
  template <class Preset> bool saveLibrary(const PresetLibrary<Preset>& library, const std::filesystem::path& path);
  // New preset (nothing selected) or rename of the selected one to the name buffer's text; false when the name is
  // empty, taken or unchanged, or the renamed preset is gone.
  template <class Preset> bool confirmName(PresetLibrary<Preset>& library, const Preset& presetTemplate);
  // Copies a name into the name buffer, cut to 255 bytes.
  void setNameBuffer(const std::string& name);
};
} // namespace Kiln

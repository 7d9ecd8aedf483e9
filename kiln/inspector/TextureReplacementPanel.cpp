// A texture's hash with the controls of its replacement in the loaded pack: assign an image file of the pack's
// folder, copy the hash, change the replacement's shift and operation.
#include "common/platform.h"
#include "kiln/base/FileDialog.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/inspector/PopupTextField.h"
#include "kiln/inspector/WindowLayout.h"
#include "kiln/textures/TextureCache.h"

#include <cinttypes>
#include <cstdio>
#include <imgui.h>

namespace Kiln
{
namespace
{
// These strings are the popup IDs, so opening and drawing must use them in the same ID scope.
constexpr const char* ReplaceError = "Replace error";
constexpr const char* ReplaceOutdated = "Replace outdated";
constexpr const char* ReplaceDirectoryOnly = "Replace directory only";
// Databases up to this hash version cannot take manual replacements.
constexpr uint32_t OutdatedHashVersion = 4;

// Draws a one-button modal that its button, Return or Escape closes; nothing shows unless the
// popup with this id was opened.
void refusalPopup(const char* id, const char* text, const char* button)
{
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
  {
    ImGui::TextUnformatted(text);
    if (ImGui::Button(button) || returnConfirmsPopup() || escapeCancelsPopup())
    {
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

} // namespace

void DebuggerInspector::replaceTexture(TextureCache* cache, uint64_t hash, int newShift)
{
  // Without a cache the lookup stays default, and the directory-only refusal is shown.
  const TextureCache::ReplacementLookup lookup =
      cache != nullptr ? cache->lookUpReplacement(hash) : TextureCache::ReplacementLookup();
  if (cache == nullptr || !lookup.singleDirectory)
  {
    ImGui::OpenPopup(ReplaceDirectoryOnly);
    return;
  }
  // Databases with hash version 4 or lower get the outdated popup instead of a dialog.
  if (lookup.hashVersion <= OutdatedHashVersion)
  {
    ImGui::OpenPopup(ReplaceOutdated);
    return;
  }
  // The error popup belongs to this panel's scope, also when the answer comes on a later frame.
  const ImGuiID errorPopup = ImGui::GetID(ReplaceError);
  // The pack path is copied into the callback, which can run after this frame's lookup is gone.
  const std::filesystem::path pack = lookup.firstPackPath;
  FileDialog::getOpenFilename({{"Image Files", "dds,png"}},
                              [this, cache, hash, newShift, errorPopup, pack](const std::filesystem::path& file)
                              {
                                // An empty path, as from a cancelled dialog, does nothing.
                                if (file.empty())
                                {
                                  return;
                                }
                                const std::string relative = packRelativePath(pack, file);
                                if (relative.empty())
                                {
                                  // A popup cannot be opened from the callback, so the panel's ID
                                  // is stored and inspectTextureReplacement opens it on its next
                                  // draw in the same scope.
                                  refusedReplacePopup = errorPopup;
                                  return;
                                }
                                // The assignment is kept in the pack's database file at once.
                                if (cache->addReplacement(hash, relative, ReplacementShift(newShift)))
                                {
                                  // The database is saved only when addReplacement reports
                                  // success.
                                  cache->saveReplacementDatabase();
                                }
                              });
}

std::string packRelativePath(const std::filesystem::path& pack, const std::filesystem::path& file)
{
  std::error_code error;
  // weakly_canonical resolves dot segments and the existing part of each path, so both compare in
  // one form; any filesystem error gives an empty result.
  const std::filesystem::path base = std::filesystem::weakly_canonical(pack, error);
  if (error)
  {
    return {};
  }
  const std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  if (error)
  {
    return {};
  }
  // Example: pack /p with file /p/tex/a.png gives tex/a.png, while file /q/a.png gives ../q/a.png,
  // which is refused below.
  const std::filesystem::path relative = target.lexically_relative(base);
  // A file outside the pack's folder has no path inside it.
  if (relative.empty() || relative == "." || *relative.begin() == "..")
  {
    return {};
  }
  // The generic form uses forward slashes and is converted to UTF-8 for the database.
  return vesk::platform::path_to_utf8(relative.generic_u8string());
}

void DebuggerInspector::inspectTextureReplacement(TextureCache* textureCache, uint64_t hash, int newShift)
{
  char digits[17];
  // Sixteen zero-padded hex digits plus the terminator fill the buffer; Copy hash copies the same
  // text without the 0x.
  std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
  ImGui::Text("Hash: 0x%s", digits);
  // Looked up every frame, so the panel shows changes made by the dialog's callback.
  const TextureCache::ReplacementLookup lookup =
      textureCache != nullptr ? textureCache->lookUpReplacement(hash) : TextureCache::ReplacementLookup();
  sameLineIfFits(buttonWidth("Replace"));
  if (ImGui::Button("Replace"))
  {
    replaceTexture(textureCache, hash, newShift);
  }
  // Comparing with this scope's ID means only the panel that started the replacement opens the
  // error popup.
  if (refusedReplacePopup != 0 && refusedReplacePopup == ImGui::GetID(ReplaceError))
  {
    ImGui::OpenPopup(ReplaceError);
    refusedReplacePopup = 0;
  }
  sameLineIfFits(buttonWidth("Copy hash"));
  if (ImGui::Button("Copy hash"))
  {
    ImGui::SetClipboardText(digits);
  }
  // All three refusal popups are drawn every frame, even with no replacement found, since any may
  // have been opened earlier.
  refusalPopup(ReplaceError, "The texture must be relative to the current texture pack's directory.",
               "Close##replaceError");
  refusalPopup(ReplaceOutdated,
               "The texture database must be upgraded before being able to do manual replacements (use the texture "
               "hasher tool).",
               "Close##replaceOutdated");
  refusalPopup(ReplaceDirectoryOnly, "Textures can only be replaced when loading a texture pack as a single directory.",
               "Close##replaceDirectoryOnly");
  // Without a replacement for the hash, only the hash line and its buttons are shown.
  if (!lookup.found)
  {
    return;
  }
  static const char* const s_shifts[] = {"None", "Half", "Auto"};
  static const char* const s_operations[] = {"Preload", "Stream", "Stall", "Auto"};
  // The properties stay visible but cannot be edited when the pack is not loaded as a single
  // directory.
  ImGui::BeginDisabled(!lookup.singleDirectory);
  ImGui::Text("Replacement: %s", lookup.entry.relativePath.c_str());
  // The combo indexes follow s_shifts' order; a change is written and the database saved at once,
  // as is an operation change below.
  int shift = int(lookup.entry.shift);
  leaveRoomForLabel("Shift");
  if (ImGui::Combo("Shift", &shift, s_shifts, 3))
  {
    textureCache->setReplacementShift(hash, ReplacementShift(shift));
    textureCache->saveReplacementDatabase();
  }
  int operation = int(lookup.entry.operation);
  leaveRoomForLabel("Operation");
  if (ImGui::Combo("Operation", &operation, s_operations, 4))
  {
    textureCache->setReplacementOperation(hash, ReplacementOperation(operation));
    textureCache->saveReplacementDatabase();
  }
  ImGui::EndDisabled();
  if (!lookup.singleDirectory)
  {
    ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
  }
}
} // namespace Kiln

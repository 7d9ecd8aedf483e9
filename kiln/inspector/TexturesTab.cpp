// The game editor's "Textures" tab: loads, saves and unloads texture packs, edits the single folder's database
// defaults and starts or stops texture dumps.
#include "kiln/inspector/TexturesTab.h"

#include "common/platform.h"
#include "kiln/base/FileDialog.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/WindowLayout.h"
#include "kiln/textures/TextureCache.h"

#include <cstdio>
#include <exception>
#include <imgui.h>
#include <string>
#include <vector>

namespace Kiln
{
namespace
{
// The one filter passed to both open-file dialogs, so the single and repeated pack loads offer
// only files with the ktz extension.
const std::vector<FileDialog::Filter> s_packFilters = {{"KTZ Files", "ktz"}};

// A path the user chose is outside input: a failure is reported, never thrown into the frame.
void loadLocations(TextureCache& textureCache, const std::vector<ReplacementDirectory>& locations)
{
  // Each reported message starts with this text, followed by the exception's own text.
  const std::string failed = "Failed to load texture replacements: ";
  // filesystem_error derives from std::exception, so its handler has to come first or the general
  // handler would catch it and lose the path.
  try
  {
    textureCache.loadReplacementDirectories(locations);
  }
  catch (const std::filesystem::filesystem_error& error)
  {
    // A filesystem_error carries the path that failed, so the error is tied to that one pack even
    // when several locations were loaded in one call.
    textureCache.reportPackLoadError(error.path1(), failed + error.what());
  }
  catch (const std::exception& error)
  {
    // Other exceptions carry no path. With one location the error is put on that location. With
    // several, it gets an empty path, and drawPackStatus then prints it as "Last load:" with no
    // pack name.
    textureCache.reportPackLoadError(locations.size() == 1 ? locations[0].path : std::filesystem::path(),
                                     failed + error.what());
  }
}

// Why a pack may not show: the F4 switch, the last load's errors, unreadable images, images still loading.
void drawPackStatus(const ReplacementPackState& packs)
{
  // Built once and shared by every warning line this function draws.
  static const ImVec4 s_warning(1.0f, 0.75f, 0.3f, 1.0f);
  if (packs.replacementsEnabled)
  {
    ImGui::TextUnformatted("Texture replacements: shown (F4 hides them)");
  }
  else
  {
    ImGui::TextColored(s_warning, "Texture replacements: hidden (F4 shows them)");
  }
  for (const PackLoadError& error : packs.loadErrors)
  {
    // An empty path, which loadLocations gives a failure it cannot tie to a single location, takes
    // the shorter line below.
    const std::string pack = vesk::platform::path_to_utf8(error.pack);
    if (pack.empty())
    {
      ImGui::TextColored(s_warning, "Last load: %s", error.message.c_str());
    }
    else
    {
      ImGui::TextColored(s_warning, "Last load of %s: %s", pack.c_str(), error.message.c_str());
    }
  }
  if (packs.unreadableImages > 0)
  {
    ImGui::TextColored(s_warning, "Images that could not be read: %u (their names are on standard error)",
                       packs.unreadableImages);
  }
  if (packs.imagesLoading > 0)
  {
    ImGui::Text("Images still loading: %u", packs.imagesLoading);
  }
}

// A cancelled dialog answers with an empty path, so nothing is loaded. The one location goes in
// with an empty string as its second member.
void loadChosen(TextureCache& textureCache, const std::filesystem::path& path)
{
  if (!path.empty())
  {
    loadLocations(textureCache, {ReplacementDirectory{path, std::string()}});
  }
}

// Asks again after each chosen location; the first cancel loads every chosen one in one call.
void askForMore(TextureCache& textureCache, FileDialog::Kind kind, std::vector<ReplacementDirectory> locations)
{
  // The lambda keeps its own copy of the list (captured by value, and mutable so it can
  // push_back). Each answer appends its path and opens the next dialog with the longer list, so
  // the list grows through a chain of callbacks, not a loop. For example: choose A, choose B,
  // cancel gives one loadLocations call with {A, B}. A first cancel loads nothing. textureCache is
  // held by reference and must outlive the whole chain.
  FileDialog::Answer next = [&textureCache, kind, locations](const std::filesystem::path& path) mutable
  {
    if (path.empty())
    {
      if (!locations.empty())
      {
        loadLocations(textureCache, locations);
      }
      return;
    }
    locations.push_back({path, std::string()});
    askForMore(textureCache, kind, std::move(locations));
  };
  // Any kind other than Directory opens a file dialog limited to pack files.
  if (kind == FileDialog::Kind::Directory)
  {
    FileDialog::getDirectoryPath(std::move(next));
  }
  else
  {
    FileDialog::getOpenFilename(s_packFilters, std::move(next));
  }
}
} // namespace

void loadPackFromDialog(TextureCache& textureCache)
{
  FileDialog::getOpenFilename(s_packFilters,
                              [&textureCache](const std::filesystem::path& path) { loadChosen(textureCache, path); });
}

void loadDirectoryFromDialog(TextureCache& textureCache)
{
  FileDialog::getDirectoryPath([&textureCache](const std::filesystem::path& path) { loadChosen(textureCache, path); });
}

void loadPacksFromDialogs(TextureCache& textureCache)
{
  askForMore(textureCache, FileDialog::Kind::Open, {});
}

void loadDirectoriesFromDialogs(TextureCache& textureCache)
{
  askForMore(textureCache, FileDialog::Kind::Directory, {});
}

void toggleTextureDumping(State& state)
{
  TextureUploadTracker& tracker = state.submitter.textureUploadTracker;
  // A non-empty dump folder is what marks dumping as on, so clearing it stops the dump without a
  // dialog.
  if (!tracker.dumpSource.dumpFolder.empty())
  {
    tracker.dumpSource.dumpFolder.clear();
    return;
  }
  // Dumping starts only when the dialog answers, and the captured tracker reference must still be
  // valid then. A cancel sets an empty folder, which leaves dumping off, but dumpedHashes is still
  // cleared.
  FileDialog::getDirectoryPath(
      [&tracker](const std::filesystem::path& path)
      {
        tracker.dumpSource.dumpFolder = path;
        // Forgetting the hashes already dumped makes the new folder receive every texture again.
        tracker.dumpedHashes.clear();
      });
}

void drawTexturesTab(State& state, TextureCache& textureCache)
{
  // A combo's index is cast straight to ReplacementShift or ReplacementOperation, so each array's
  // order must match its enum's values.
  static const char* const s_shifts[] = {"None", "Half"};
  static const char* const s_operations[] = {"Preload", "Stream", "Stall"};

  // A copy taken once for drawing. Changes made by the widgets below are not seen in it.
  ReplacementPackState packs = textureCache.replacementPackState();
  drawPackStatus(packs);
  // The loaded locations, or those of a load that failed (its errors above say why).
  for (const ReplacementDirectory& location : packs.directories.empty() ? packs.failedRequest : packs.directories)
  {
    // ImGui takes UTF-8 as char, so the u8string's bytes are reinterpreted for %s.
    const std::u8string path = location.path.u8string();
    ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char*>(path.c_str()));
  }
  if (!packs.directories.empty())
  {
    // With several directories the combos still show their values but cannot be changed.
    ImGui::BeginDisabled(!packs.singleDirectory);
    int shift = int(packs.defaultShift);
    // The counts 2 and 3 are the lengths of s_shifts and s_operations.
    if (ImGui::Combo("Default Shift", &shift, s_shifts, 2))
    {
      textureCache.setReplacementDefaultShift(ReplacementShift(shift));
    }
    int operation = int(packs.defaultOperation);
    if (ImGui::Combo("Default Operation", &operation, s_operations, 3))
    {
      textureCache.setReplacementDefaultOperation(ReplacementOperation(operation));
    }
    // Reads the cache again instead of packs, so the warning follows an operation picked in the
    // combo this same frame.
    if (textureCache.replacementPackState().defaultOperation != ReplacementOperation::Stream)
    {
      ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
      ImGui::TextUnformatted("Only set this if you know what you're doing!");
    }
    ImGui::EndDisabled();
    if (!packs.singleDirectory)
    {
      ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
  }

  // The list region keeps the button rows at the bottom of the tab, however many rows they wrap to.
  Footer footer("##textureButtons");
  // A negative height makes the empty child fill the region except for the footer's reserve. The
  // reserve is the height measured last frame, or two button rows before the first measurement.
  ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -footer.reserve()));
  ImGui::EndChild();
  footer.begin();

  // Taken before the buttons, so the label matches the dump state at the start of the frame.
  const bool dumping = !state.submitter.textureUploadTracker.dumpSource.dumpFolder.empty();
  ButtonRow row;
  // All four buttons are drawn before any action, so the row lays out the same on a click frame.
  // The else-if chain then runs at most one action.
  const bool loadPack = row.button("Load pack");
  const bool loadDirectory = row.button("Load directory");
  const bool saveDirectory = row.button("Save directory");
  const bool toggleDump = row.button(dumping ? "Stop dumping textures" : "Start dumping textures");
  if (loadPack)
  {
    loadPackFromDialog(textureCache);
  }
  else if (loadDirectory)
  {
    loadDirectoryFromDialog(textureCache);
  }
  else if (saveDirectory)
  {
    textureCache.saveReplacementDatabase();
  }
  else if (toggleDump)
  {
    toggleTextureDumping(state);
  }

  // Read again: a pack loaded by the row above already shows its buttons.
  packs = textureCache.replacementPackState();
  // Because of &&, the button is not drawn at all unless the pack is a single directory, and the
  // buttons after it wrap as if it were absent.
  if (packs.singleDirectory && row.button("Remove unused entries"))
  {
    textureCache.removeUnusedEntriesFromDatabase();
  }
  if (!packs.directories.empty() && row.button("Unload textures"))
  {
    textureCache.unloadReplacementTextures();
  }

  // A new ButtonRow does not call sameLineIfFits for its first button, so this row starts on a
  // line of its own.
  ButtonRow second;
  if (second.button("Load packs"))
  {
    loadPacksFromDialogs(textureCache);
  }
  if (second.button("Load directories"))
  {
    loadDirectoriesFromDialogs(textureCache);
  }
  // Measures both rows, so next frame's reserve matches however many lines they wrapped to.
  footer.end();
}
} // namespace Kiln

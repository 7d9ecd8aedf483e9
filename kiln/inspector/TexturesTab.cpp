// The game editor's "Textures" tab: loads, saves and unloads texture packs, edits the single folder's database
// defaults and starts or stops texture dumps.
#include "kiln/inspector/TexturesTab.h"

#include "kiln/base/FileDialog.h"
#include "kiln/hle/State.h"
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
const std::vector<FileDialog::Filter> s_packFilters = {{"KTZ Files", "ktz"}};

// A path the user chose is outside input: a failure is reported, never thrown into the frame.
void loadLocations(TextureCache& textureCache, const std::vector<ReplacementDirectory>& locations)
{
  try
  {
    textureCache.loadReplacementDirectories(locations);
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "Failed to load texture replacements: %s\n", error.what());
  }
}

void loadChosen(TextureCache& textureCache, const std::filesystem::path& path)
{
  if (!path.empty())
  {
    loadLocations(textureCache, {ReplacementDirectory{path, std::string()}});
  }
}

template <typename Dialog> void loadAllChosen(TextureCache& textureCache, Dialog dialog)
{
  std::vector<ReplacementDirectory> locations;
  for (std::filesystem::path path = dialog(); !path.empty(); path = dialog())
  {
    locations.push_back({path, std::string()});
  }
  if (!locations.empty())
  {
    loadLocations(textureCache, locations);
  }
}
} // namespace

void loadPackFromDialog(TextureCache& textureCache)
{
  loadChosen(textureCache, FileDialog::getOpenFilename(s_packFilters));
}

void loadDirectoryFromDialog(TextureCache& textureCache)
{
  loadChosen(textureCache, FileDialog::getDirectoryPath());
}

void loadPacksFromDialogs(TextureCache& textureCache)
{
  loadAllChosen(textureCache, [] { return FileDialog::getOpenFilename(s_packFilters); });
}

void loadDirectoriesFromDialogs(TextureCache& textureCache)
{
  loadAllChosen(textureCache, [] { return FileDialog::getDirectoryPath(); });
}

void toggleTextureDumping(State& state)
{
  TextureUploadTracker& tracker = state.submitter.textureUploadTracker;
  if (!tracker.dumpSource.dumpFolder.empty())
  {
    tracker.dumpSource.dumpFolder.clear();
    return;
  }
  tracker.dumpSource.dumpFolder = FileDialog::getDirectoryPath();
  tracker.dumpedHashes.clear();
}

void drawTexturesTab(State& state, TextureCache& textureCache)
{
  static const char* const s_shifts[] = {"None", "Half"};
  static const char* const s_operations[] = {"Preload", "Stream", "Stall"};

  ReplacementPackState packs = textureCache.replacementPackState();
  for (const ReplacementDirectory& location : packs.directories)
  {
    const std::u8string path = location.path.u8string();
    ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char*>(path.c_str()));
  }
  if (!packs.directories.empty())
  {
    ImGui::BeginDisabled(!packs.singleDirectory);
    int shift = int(packs.defaultShift);
    if (ImGui::Combo("Default Shift", &shift, s_shifts, 2))
    {
      textureCache.setReplacementDefaultShift(ReplacementShift(shift));
    }
    int operation = int(packs.defaultOperation);
    if (ImGui::Combo("Default Operation", &operation, s_operations, 3))
    {
      textureCache.setReplacementDefaultOperation(ReplacementOperation(operation));
    }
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

  // The list region keeps the button rows at the bottom of the tab.
  ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -64.0f));
  ImGui::EndChild();

  const bool dumping = !state.submitter.textureUploadTracker.dumpSource.dumpFolder.empty();
  const bool loadPack = ImGui::Button("Load pack");
  ImGui::SameLine();
  const bool loadDirectory = ImGui::Button("Load directory");
  ImGui::SameLine();
  const bool saveDirectory = ImGui::Button("Save directory");
  ImGui::SameLine();
  const bool toggleDump = ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures");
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
  if (packs.singleDirectory)
  {
    ImGui::SameLine();
    if (ImGui::Button("Remove unused entries"))
    {
      textureCache.removeUnusedEntriesFromDatabase();
    }
  }
  if (!packs.directories.empty())
  {
    ImGui::SameLine();
    if (ImGui::Button("Unload textures"))
    {
      textureCache.unloadReplacementTextures();
    }
  }

  if (ImGui::Button("Load packs"))
  {
    loadPacksFromDialogs(textureCache);
  }
  ImGui::SameLine();
  if (ImGui::Button("Load directories"))
  {
    loadDirectoriesFromDialogs(textureCache);
  }
}
} // namespace Kiln

// Entry into the first-run game builder: the launch record that start-up fills, the flow that takes
// the settings-folder lock, has the ROM chosen and stored and the game library built and loaded.
#pragma once

#include "host/firstrun/recipes.h"

#include <filesystem>
#include <string>

namespace vesk
{
struct VersionInfo;
}

namespace vesk::firstrun
{

struct BuildState;

struct BuildOptions
{
  bool rebuild = false;
  bool keep_work = false;
  std::filesystem::path game_lib;
  bool live = false;
  BuildState* progress = nullptr;
};

struct Params
{
  std::filesystem::path settings_dir;
  // The other folders of the program's files: the Controller Pak's and the renderer's data folder.
  std::filesystem::path save_dir;
  std::filesystem::path renderer_data_dir;
  std::filesystem::path rom_path;
  std::string version_id;
  BuildOptions options;
  bool ui = false;
  bool hidden = false;
};

// Result codes of the first run besides 0.
constexpr int kResultNoRom = 1;
constexpr int kResultNeedsWindow = 4;
constexpr int kResultAlreadyRunning = 6;
constexpr int kResultFolderNotWritable = 7;
constexpr int kResultClosed = 10;
constexpr int kResultTimeout = 11;

// The flow with the builder's services as they are (start-up's adapter fills them, host/first_run_adapter.h);
// chosen is an index into services().versions().
int first_run_flow(const Params& params, int& chosen);
int show_fatal_error(const std::string& title, const std::string& body, bool window, bool hidden, int code);

} // namespace vesk::firstrun

#include "host/core/general_settings.h"

#include "common/own_files.h"
#include "host/core/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vesk::general_settings
{

std::atomic<std::int32_t> skip_intro_override{-1};
std::atomic<std::int32_t> show_fps_override{-1};
std::atomic<std::int32_t> volume_override{-1};

namespace
{

struct GeneralState
{
  std::atomic<bool> skip_intro{false};
  std::atomic<bool> show_fps{false};
  std::atomic<std::int32_t> volume{100};
  std::filesystem::path path;
  bool left_alone = false; // the file could not be read: saves never replace it
};

GeneralState s_state;
// general.cfg as this program last read or wrote it: a save keeps a copy of the lines the user wrote.
settings_file::KnownFile s_known("[vesk] settings");

std::string file_text(bool skip, bool fps, std::int32_t volume)
{
  std::string text;
  text += "# VESK3 xrt host settings (command line: --skip-intro, --show-fps, --volume N override for one run)\n";
  text += "# skip_intro: 1 = boot straight to the title (no Expansion Pak notice, legal screen or logos)\n";
  text += "skip_intro = " + std::to_string(skip ? 1 : 0) + "\n";
  text += "# show_fps: 1 = frames per second in the window title (presented frames | game frames)\n";
  text += "show_fps = " + std::to_string(fps ? 1 : 0) + "\n";
  text += "# volume: master volume, 0..100\n";
  text += "volume = " + std::to_string(volume) + "\n";
  return text;
}

std::filesystem::path file_path(const std::filesystem::path& settings_folder)
{
  return settings_folder / "general.cfg";
}

} // namespace

void load(const std::filesystem::path& settings_folder)
{
  s_state.path = file_path(settings_folder);
  // A value that is not a whole number keeps the one in effect.
  const auto take = [](const std::string& key, std::string_view text, settings_file::ProblemReport&)
  {
    const std::optional<int> value = settings_file::parse_int(text);
    if (key == "skip_intro" && value)
      s_state.skip_intro.store(*value != 0);
    else if (key == "show_fps" && value)
      s_state.show_fps.store(*value != 0);
    else if (key == "volume" && value)
      s_state.volume.store(std::clamp(*value, 0, 100));
    else
      return false;
    return true;
  };
  const settings_file::Lines file = settings_file::load(s_state.path, take);
  // Never replace a file we could not read with the defaults.
  s_state.left_alone = settings_file::is_left_alone(file.status);
  if (file.status == settings_file::ReadStatus::Missing)
  {
    // Created with its defaults through the same checked replace as every save: a write that fails or is
    // cut short (a kill, a full disk) leaves no general.cfg, never a truncated one that would read as valid.
    if (settings_file::write_and_replace(s_state.path, file_text(false, false, 100)))
      s_known.remember_written(s_state.path);
  }
  else if (!s_state.left_alone)
  {
    s_known.remember(s_state.path, file,
                     settings_file::holds_exactly(
                         file, file_text(s_state.skip_intro.load(), s_state.show_fps.load(), s_state.volume.load())));
  }
}

const std::filesystem::path& path()
{
  return s_state.path;
}

const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<std::filesystem::path>{file_path(folders.settings)}; });

bool save(std::string* error)
{
  if (s_state.path.empty())
    return true;
  if (s_state.left_alone)
  {
    if (error)
      *error = settings_file::left_alone_text;
    return false;
  }
  const std::string text = file_text(s_state.skip_intro.load(), s_state.show_fps.load(), s_state.volume.load());
  if (!s_known.keep_user_lines(s_state.path, text, error) ||
      !settings_file::write_and_replace(s_state.path, text, error))
    return false;
  s_known.remember_written(s_state.path);
  return true;
}

bool skip_intro()
{
  const std::int32_t override_value = skip_intro_override.load();
  return override_value >= 0 ? override_value != 0 : s_state.skip_intro.load();
}

bool show_fps()
{
  const std::int32_t override_value = show_fps_override.load();
  return override_value >= 0 ? override_value != 0 : s_state.show_fps.load();
}

float volume()
{
  const std::int32_t override_value = volume_override.load();
  const std::int32_t percent = override_value >= 0 ? override_value : s_state.volume.load();
  return static_cast<float>(percent) / 100.0f;
}

bool saved_skip_intro()
{
  return s_state.skip_intro.load();
}

bool saved_show_fps()
{
  return s_state.show_fps.load();
}

std::int32_t saved_volume()
{
  return s_state.volume.load();
}

void set_skip_intro(bool on)
{
  s_state.skip_intro.store(on);
}

void set_show_fps(bool on)
{
  s_state.show_fps.store(on);
}

void set_volume(std::int32_t percent)
{
  s_state.volume.store(std::clamp(percent, 0, 100));
}

void reset()
{
  skip_intro_override.store(-1);
  show_fps_override.store(-1);
  volume_override.store(-1);
  s_state.skip_intro.store(false);
  s_state.show_fps.store(false);
  s_state.volume.store(100);
  s_state.path.clear();
  s_state.left_alone = false;
  s_known.reset();
}

} // namespace vesk::general_settings

/*
 * Holds the process-wide graphics settings record and its file, graphics.cfg. set_option validates
 * one name=value pair with store_option, stores it in g_gfx_settings under s_mutex, bumps
 * s_generation, and then calls apply, which pushes a copy of the record into the live passes
 * (aspect, HUD, border fill, refresh, fog). load reads the file's lines, migrates values from
 * older revisions, feeds each pair through set_option, and may rewrite the file after keeping a
 * ".bak" copy. save writes file_text under s_file_mutex. s_known tracks the file as last read or
 * written, so lines the user wrote are kept before a save replaces them.
 */
#include "host/gfx_settings.h"

#include "common/own_files.h"
#include "common/platform.h"
#include "host/core/settings_file.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/screen_edges.h"
#include "ultraos/renderer_context.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{

// Starts with the GfxSettings member defaults; reset puts these back.
GfxSettings g_gfx_settings;

namespace gfx_settings
{

namespace
{

// Written as cfg_rev. A file whose cfg_rev is lower is rewritten after loading, and the refresh
// and hud migrations in load apply only below 3.
constexpr int s_current_revision = 3;

using Pair = std::pair<std::string, std::string>;

// A file whose settings are exactly these five pairs, in this order, counts as untouched old
// defaults and is replaced with the current defaults.
const Pair s_old_defaults[] = {
    {"aspect", "original"}, {"window", "960x720"}, {"res_scale", "0"}, {"msaa", "0"}, {"fullscreen", "0"},
};

// Set by each load. While it is true, save refuses to write, so a file that could not be read is
// never overwritten.
bool s_last_load_unreadable = false;

// graphics.cfg as this program last read or wrote it: a save keeps a copy of the lines the user wrote.
settings_file::KnownFile s_known("[vesk] gfx");
// Held by each save (the menu's and the inspector's threads) and by load's look at the file.
std::mutex s_file_mutex;

// Guards g_gfx_settings against readers on other threads while set_option assigns its texts.
std::mutex s_mutex;
// Moves, under s_mutex, with every change of g_gfx_settings after start-up (the settings menu follows it, and the
// renderer takes only settings newer than those it applied).
std::atomic<std::uint64_t> s_generation{0};

// The four-iterator std::equal also compares lengths, so one extra pair (a cfg_rev line, for
// instance) or a different order means the file is not old defaults.
bool is_old_defaults(const std::vector<Pair>& pairs)
{
  return std::equal(pairs.begin(), pairs.end(), std::begin(s_old_defaults), std::end(s_old_defaults));
}

// These arrays both validate values (one_of) and list them (joined, in array order) for
// allowed_values.
constexpr std::string_view s_aspects[] = {"16:9", "21:9", "expand", "original"};
constexpr std::string_view s_huds[] = {"original", "16:9", "expand"};
constexpr std::string_view s_splits[] = {"wide", "original"};
constexpr std::string_view s_borders[] = {"original", "fill"};

// Exact, case-sensitive match: "Fill" is not accepted for border.
template <std::size_t N> bool one_of(std::string_view value, const std::string_view (&accepted)[N])
{
  return std::find(std::begin(accepted), std::end(accepted), value) != std::end(accepted);
}

// Puts "|" only between values; s_borders gives "original|fill".
template <std::size_t N> std::string joined(const std::string_view (&values)[N])
{
  std::string text;
  for (std::string_view value : values)
    text += (text.empty() ? "" : "|") + std::string(value);
  return text;
}

// "auto" fixes the size at 1280x720 and marks it auto. A text parse_size rejects leaves s
// unchanged and returns false.
bool set_window(GfxSettings& s, std::string_view value)
{
  if (value == "auto")
  {
    s.window_width = 1280;
    s.window_height = 720;
    s.window_auto = true;
    return true;
  }
  const std::optional<std::pair<int, int>> size = settings_file::parse_size(value);
  if (!size)
    return false;
  s.window_width = size->first;
  s.window_height = size->second;
  s.window_auto = false;
  return true;
}

// Stores one setting in s, and in the draw distance's state when live (the caller then holds s_mutex and s is
// g_gfx_settings); returns {accepted, apply afterwards}.
std::pair<bool, bool> store_option(GfxSettings& s, std::string_view name, std::string_view value, bool live)
{
  if (name == "msaa")
  {
    const std::optional<int> samples = settings_file::parse_int(value);
    // Only 0, 2, 4 and 8 samples are taken; 3 or -1 is rejected.
    if (!samples || (*samples != 0 && *samples != 2 && *samples != 4 && *samples != 8))
      return {false, false};
    s.msaa = *samples;
    return {true, true};
  }
  if (name == "preset")
  {
    // Sets the five record fields the preset names. Its draw distance goes to dd only when live,
    // so takes("preset", ...) changes nothing.
    for (const Preset& preset : s_presets)
    {
      if (value == preset.name)
      {
        s.aspect = preset.aspect;
        s.hud = preset.hud;
        s.split = preset.split;
        s.border = preset.border;
        s.refresh = preset.refresh;
        if (live)
          dd::set_mode(preset.draw_distance);
        return {true, true};
      }
    }
    return {false, false};
  }
  if (name == "aspect")
  {
    if (!one_of(value, s_aspects))
      return {false, false};
    s.aspect = value;
    return {true, true};
  }
  if (name == "window")
    return {set_window(s, value), false};
  if (name == "refresh")
  {
    // Both "original" and "0" store 0, so the record only ever holds 0 or 60.
    if (value == "original" || value == "0")
      s.refresh = 0;
    else if (value == "60")
      s.refresh = 60;
    else
      return {false, false};
    return {true, true};
  }
  if (name == "res_scale")
  {
    const std::optional<int> scale = settings_file::parse_int(value);
    // Accepts 0 to 16 inclusive. Each accepted scale also puts downsample back to 1.
    if (!scale || *scale < 0 || *scale > 16)
      return {false, false};
    s.res_scale = *scale;
    s.downsample = 1;
    return {true, true};
  }
  if (name == "hud")
  {
    if (!one_of(value, s_huds))
      return {false, false};
    s.hud = value;
    return {true, true};
  }
  if (name == "split")
  {
    if (!one_of(value, s_splits))
      return {false, false};
    // Stored as a bool: "wide" is true, "original" is false.
    s.split = value == "wide";
    return {true, true};
  }
  if (name == "border")
  {
    if (!one_of(value, s_borders))
      return {false, false};
    s.border = value;
    return {true, true};
  }
  if (name == "fog")
  {
    if (!fog::is_valid_mode(value))
      return {false, false};
    s.fog = value;
    return {true, true};
  }
  if (name == "draw_distance")
    return {live ? dd::set_mode(value) : dd::is_valid_mode(value), false};
  if (name == "dd_buffers")
    return {live ? dd::set_buffers(value) : dd::is_valid_buffers(value), false};
  if (name == "fullscreen")
  {
    // Every value is accepted, but only "1" turns fullscreen on; "true" turns it off.
    s.fullscreen = value == "1";
    return {true, true};
  }
  return {false, false};
}

// HUD placement is compared only where the HUD pass is supported. Draw distance is read from dd's
// live state, not from s, and only where supported.
bool matches(const GfxSettings& s, const Preset& preset)
{
  if (s.aspect != preset.aspect)
    return false;
  if (hud::is_supported() && s.hud != preset.hud)
    return false;
  if (s.split != preset.split || s.border != preset.border || s.refresh != preset.refresh)
    return false;
  if (dd::is_supported() && dd::mode() != preset.draw_distance)
    return false;
  return true;
}

// The first preset in s_presets that matches wins; anything else is reported as "custom".
std::string name_of_preset(const GfxSettings& s)
{
  for (const Preset& preset : s_presets)
  {
    if (matches(s, preset))
      return preset.name;
  }
  return "custom";
}

// Built from one copy of the record, so the lines agree with each other. draw_distance and
// dd_buffers come from dd's live state. The hud line is left out where the HUD is unsupported, and
// dd_buffers only when it is not "bigger".
std::string file_text()
{
  const GfxSettings s = current();
  std::string text;
  text += "# VESK3 xrt host graphics settings (vesk3_xrt "
          "--aspect/--window/--res-scale/--msaa/--fullscreen/--refresh/--hud/--split)\n";
  text += "# preset: " + name_of_preset(s) +
          " (Original or Enhanced set aspect, hud, split, border, refresh and draw_distance; other values read as "
          "custom)\n";
  text += "cfg_rev=" + std::to_string(s_current_revision) + "\n";
  text += "aspect=" + s.aspect + "\n";
  text +=
      "window=" +
      (s.window_auto ? std::string("auto") : std::to_string(s.window_width) + "x" + std::to_string(s.window_height)) +
      "\n";
  text += "res_scale=" + std::to_string(s.res_scale) + "\n";
  text += "msaa=" + std::to_string(s.msaa) + "\n";
  text += std::string("fullscreen=") + (s.fullscreen ? "1" : "0") + "\n";
  if (hud::is_supported())
    text += "hud=" + s.hud + "\n";
  text += std::string("split=") + (s.split ? "wide" : "original") + "\n";
  text += "border=" + s.border + "\n";
  text += "draw_distance=" + dd::mode() + "\n";
  if (dd::buffers_name() != "bigger")
    text += "dd_buffers=" + dd::buffers_name() + "\n";
  text += "fog=" + s.fog + "\n";
  text += std::string("refresh=") + (s.refresh != 0 ? "60" : "original") + "\n";
  return text;
}

// A rewrite while loading drops the lines the record does not hold, so the file it replaces is kept as
// ".bak" first; when that copy cannot be made the file stays as it is.
bool rewrite_loaded(const std::filesystem::path& path, settings_file::ReadStatus status)
{
  // A backup is needed only when a file was actually read. A missing file has nothing to lose, so
  // save goes ahead for it.
  if (status == settings_file::ReadStatus::Read && !settings_file::keep_backup(path))
  {
    std::fprintf(stderr, "[vesk] %s: no copy could be kept as .bak; left as it is\n",
                 platform::path_to_utf8(path).c_str());
    return false;
  }
  save(path);
  return true;
}

} // namespace

// The record is changed and the generation bumped under one lock, so a snapshot never pairs new
// settings with an old count. apply runs after the lock is released because it takes s_mutex
// itself through current(), and a std::mutex cannot be locked twice by one thread.
bool set_option(std::string_view name, std::string_view value)
{
  std::pair<bool, bool> stored;
  {
    std::lock_guard lock(s_mutex);
    stored = store_option(g_gfx_settings, name, value, true);
    if (stored.first)
      s_generation.fetch_add(1);
  }
  if (stored.first && stored.second)
    apply();
  return stored.first;
}

// Tries the value on a default record with live false, so neither g_gfx_settings, the generation
// nor dd is touched.
bool takes(std::string_view name, std::string_view value)
{
  GfxSettings scratch;
  return store_option(scratch, name, value, false).first;
}

// Names with no list here, fullscreen among them, get an empty string.
std::string allowed_values(std::string_view name)
{
  if (name == "aspect")
    return joined(s_aspects);
  if (name == "hud")
    return joined(s_huds);
  if (name == "split")
    return joined(s_splits);
  if (name == "border")
    return joined(s_borders);
  if (name == "preset")
  {
    std::string text;
    for (const Preset& preset : s_presets)
      text += (text.empty() ? "" : "|") + std::string(preset.name);
    return text;
  }
  if (name == "msaa")
    return "0|2|4|8";
  if (name == "window")
    return std::string("auto|") + settings_file::size_text;
  if (name == "refresh")
    return "original|60";
  if (name == "res_scale")
    return "0..16";
  if (name == "fog")
    return "original|soft|off";
  if (name == "draw_distance")
    return "original|2x|4x|full";
  if (name == "dd_buffers")
    return "original|bigger";
  return {};
}

std::uint64_t generation()
{
  return s_generation.load();
}

// Copying under the lock keeps readers from seeing a string half-assigned by set_option.
GfxSettings current()
{
  std::lock_guard lock(s_mutex);
  return g_gfx_settings;
}

// The settings and the generation are read under the same lock, so the count describes exactly
// these settings.
Snapshot snapshot()
{
  std::lock_guard lock(s_mutex);
  return {g_gfx_settings, s_generation.load()};
}

void post()
{
  // The runtime's configuration is read, given the snapshot and set again as one step: the updates are queued in the
  // order of their generations, the newest last.
  static std::mutex s_post_mutex;
  std::lock_guard lock(s_post_mutex);
  // Only the settings field is replaced; the runtime's other configuration fields are carried over
  // unchanged.
  ultraos::renderer::GraphicsConfig config = ultraos::renderer::get_graphics_config();
  config.settings = snapshot();
  ultraos::renderer::set_graphics_config(config);
}

// Bumps the generation so the renderer picks up the change, but does not call apply, which does
// not read fullscreen.
bool flip_fullscreen()
{
  std::lock_guard lock(s_mutex);
  g_gfx_settings.fullscreen = !g_gfx_settings.fullscreen;
  s_generation.fetch_add(1);
  return g_gfx_settings.fullscreen;
}

// "expand" becomes -1 for the live aspect; other aspects go through aspect_value, so "original"
// gives 0. HUD placement is on only for a widescreen aspect with a non-original hud.
void apply()
{
  const GfxSettings s = current();
  set_live_aspect(s.aspect == "expand" ? -1.0f : aspect_value(s.aspect));
  const bool widescreen = s.aspect != "original";
  hud::set_mode(widescreen && s.hud != "original", widescreen);
  hud::set_settings(s.hud, s.split);
  border::set_fill(s.border == "fill");
  hfr::set_refresh(s.refresh);
  fog::set_mode(s.fog, 0.0f);
}

// Order: read the lines and remember the file, stop on an unreadable file, collect the pairs,
// handle old defaults, migrate and set each pair, then rewrite or remember, and finally apply.
settings_file::ReadStatus load(const std::filesystem::path& path)
{
  const std::string where = platform::path_to_utf8(path);
  const settings_file::Lines file = settings_file::read_lines(path);
  {
    // Taken as the program's own until its values are read: a rewrite while loading keeps its own copy first.
    std::lock_guard lock(s_file_mutex);
    s_known.remember(path, file, true);
  }
  // The current record (the defaults at start-up) is still applied, so the passes run with some
  // settings.
  s_last_load_unreadable = settings_file::is_left_alone(file.status);
  if (s_last_load_unreadable)
  {
    // Never replace a file we could not read with the defaults.
    settings_file::report_left_alone(path, file.status);
    apply();
    return file.status;
  }

  settings_file::ProblemReport problems("[vesk] " + where);
  std::vector<Pair> pairs;
  // A file without cfg_rev counts as revision 1. With several cfg_rev lines, the last one wins.
  int revision = 1;
  for (const std::string& line : file.lines)
  {
    const std::optional<settings_file::Setting> setting = settings_file::read_setting(line, problems);
    if (!setting)
      continue;
    // Trailing spaces are trimmed so "fill  " is still accepted.
    pairs.emplace_back(std::string(setting->key), settings_file::trim_trailing_spaces(setting->value));
    if (pairs.back().first == "cfg_rev")
      revision = settings_file::leading_int(pairs.back().second);
  }

  // No set_option runs here, so the record keeps its built-in defaults, and those are what the
  // rewrite writes. The message is printed only when the rewrite went ahead.
  if (is_old_defaults(pairs))
  {
    problems.finish();
    const bool rewritten = rewrite_loaded(path, file.status);
    apply();
    if (rewritten)
      std::printf("[vesk] gfx: %s had the old defaults (4:3, 960x720, no MSAA); updated to the Q18 defaults\n",
                  where.c_str());
    std::fflush(stdout);
    return file.status;
  }

  // The old draw distance names "far" and "max" also force a rewrite. set_option then reports them
  // as ignored, and the rewrite writes the current mode.
  bool rewrite = revision < s_current_revision;
  // The pair is bound by copy, so the migrations below change value without touching pairs.
  for (auto [key, value] : pairs)
  {
    if (key == "draw_distance" && (value == "far" || value == "max"))
      rewrite = true;
    if (key == "cfg_rev")
      continue;
    // Revisions 1 and 2 only: refresh=120 becomes 60, while 0, 60 and "original" pass unchanged.
    if (revision < 3 && key == "refresh" && value != "0" && value != "60" && value != "original")
    {
      std::printf("[vesk] gfx: %s has refresh=%s; Frame Rate is now Original (30) or 60: moved to 60 (120 Hz paced "
                  "badly on a ProMotion display)\n",
                  where.c_str(), value.c_str());
      value = "60";
    }
    // Revision 2 is excluded, so revision 1 (or a file with no cfg_rev) moves hud=original to
    // expand, and revision 2 keeps it.
    if (revision < 3 && revision != 2 && key == "hud" && value == "original")
    {
      std::printf("[vesk] gfx: %s has hud=original from before HUD Placement defaulted to %s; moved to the new "
                  "default (choose Original again to keep it)\n",
                  where.c_str(), "expand");
      value = "expand";
    }
    // Each accepted pair bumps the generation and may call apply. A rejected pair is reported
    // along with the values the setting takes.
    if (!set_option(key, value))
      problems.ignoring(key + "=" + value, allowed_values(key));
  }
  problems.finish();
  std::fflush(stdout);
  if (rewrite)
  {
    rewrite_loaded(path, file.status);
  }
  else
  {
    // A file with lines the program does not write (comments, unknown keys) is copied before a save drops them.
    std::lock_guard lock(s_file_mutex);
    // Marks the file as the program's own only when it holds exactly what file_text would write.
    // Otherwise a later save keeps a copy before dropping the user's lines.
    s_known.remember(path, file, settings_file::holds_exactly(file, file_text()));
  }
  // Applied once more so the passes run even when no line asked for apply, for instance with an
  // empty file.
  apply();
  return file.status;
}

std::filesystem::path file_path(const std::filesystem::path& settings_folder)
{
  return settings_folder / "graphics.cfg";
}

const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<std::filesystem::path>{file_path(folders.settings)}; });

// Refuses while the last load was unreadable, giving left_alone_text as the error. The file lock
// keeps the menu's and the inspector's saves from interleaving their backup, write and remember
// steps.
bool save(const std::filesystem::path& path, std::string* error)
{
  if (s_last_load_unreadable)
  {
    if (error)
      *error = settings_file::left_alone_text;
    return false;
  }
  // A file changed on disk since it was read or written, or read with lines of the user's, is kept first.
  std::lock_guard lock(s_file_mutex);
  const std::string text = file_text();
  if (!s_known.keep_user_lines(path, text, error) || !settings_file::write_and_replace(path, text, error))
    return false;
  // Records the written text, so the next save can tell whether the file changed on disk since.
  s_known.remember_written(path);
  return true;
}

bool last_load_unreadable()
{
  return s_last_load_unreadable;
}

bool matches_preset(const Preset& preset)
{
  return matches(current(), preset);
}

std::string preset_name()
{
  return name_of_preset(current());
}

// Gives the width-to-height ratio for the two fixed shapes and 0 for everything else, including
// "original" and "expand".
float aspect_value(std::string_view aspect)
{
  if (aspect == "16:9")
    return 1.7777778f;
  if (aspect == "21:9")
    return 2.3703704f;
  return 0.0f;
}

std::string describe()
{
  return describe(current());
}

// Longer text is cut to 399 characters by snprintf. draw_distance and dd_buffers show dd's live
// state, not anything held in s.
std::string describe(const GfxSettings& s)
{
  char text[400];
  std::snprintf(text, sizeof(text),
                "aspect=%s window=%dx%d%s res_scale=%d downsample=%d msaa=%d fullscreen=%d refresh=%d hpfb=%d hud=%s "
                "split=%s border=%s draw_distance=%s dd_buffers=%s fog=%s preset=%s",
                s.aspect.c_str(), s.window_width, s.window_height, s.window_auto ? "(auto)" : "", s.res_scale,
                s.downsample, s.msaa, s.fullscreen ? 1 : 0, s.refresh, s.hpfb, s.hud.c_str(),
                s.split ? "wide" : "original", s.border.c_str(), dd::mode().c_str(), dd::buffers_name().c_str(),
                s.fog.c_str(), name_of_preset(s).c_str());
  return text;
}

// Reports the passes' live state rather than the record, so a difference shows that apply has not
// yet run.
std::string describe_live()
{
  char text[120];
  std::snprintf(text, sizeof(text), "live: crop=%d fog=%s hud=%d aspect=%.3f", border::is_fill() ? 1 : 0,
                fog::mode_name().c_str(), hud::placement_on() ? 1 : 0, static_cast<double>(live_aspect()));
  return text;
}

// Restores the record, live aspect 0, a 4:3 window aspect, the unreadable flag and s_known;
// s_generation keeps counting.
void reset()
{
  {
    std::lock_guard lock(s_mutex);
    g_gfx_settings = GfxSettings{};
  }
  set_live_aspect(0.0f);
  set_window_aspect(1.3333334f);
  s_last_load_unreadable = false;
  std::lock_guard lock(s_file_mutex);
  s_known.reset();
}

} // namespace gfx_settings
} // namespace vesk

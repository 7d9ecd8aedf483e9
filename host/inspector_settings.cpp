/*
 * Maps the renderer's user configuration onto graphics.cfg settings and writes them when the
 * inspector saves. held_settings turns each field into graphics.cfg's text form and compares it
 * with the current GfxSettings. It collects the differing key/value pairs and one line for each
 * value the file cannot hold. save_held_settings sets those pairs through gfx_settings::set_option
 * and saves the file once. inspector_settings_store hands the file name, the field list and that
 * save function to the renderer. The extended-GBI aspect fields are listed and checked only while
 * hud::is_supported() is true, so held_fields and held_settings agree on them.
 */
#include "host/inspector_settings.h"

#include "host/gfx/passes/hud.h"
#include "host/ui/ui.h"

#include <cmath>
#include <cstdio>

namespace vesk::gfx
{

namespace
{

using UserConfig = Kiln::UserConfiguration;

// The 0.001 tolerance lets a double from the configuration match the float that
// gfx_settings::aspect_value returns, which differs from it after float rounding.
bool near(double value, float target)
{
  return std::fabs(value - static_cast<double>(target)) < 0.001;
}

// graphics.cfg's name of an aspect target: "16:9", "21:9", or empty for any other.
std::string aspect_name(double target)
{
  for (const char* name : {"16:9", "21:9"})
  {
    if (near(target, gfx_settings::aspect_value(name)))
      return name;
  }
  return {};
}

// A pair is recorded only when its text differs from the current setting's text, so an unchanged
// field adds nothing and save_held_settings can return before writing when every field matches.
void hold(HeldSettings& held, const std::string& current, const char* key, std::string value)
{
  if (value != current)
    held.changed.emplace_back(key, std::move(value));
}

// Any nonzero refresh value reads as "60", so the refresh setting compares as text like the
// others.
std::string refresh_text(std::int32_t refresh)
{
  return refresh != 0 ? "60" : "original";
}

} // namespace

std::vector<std::string> held_fields()
{
  std::vector<std::string> fields = {"resolution",   "resolutionMultiplier", "antialiasing",     "aspectRatio",
                                     "aspectTarget", "refreshRate",          "refreshRateTarget"};
  if (hud::is_supported())
  {
    fields.push_back("extAspectRatio");
    fields.push_back("extAspectTarget");
  }
  return fields;
}

// Every value is compared as text, so numbers go through std::to_string on both sides: a current
// res_scale of 2 and a multiplier of 2.0 both give "2" and hold nothing.
HeldSettings held_settings(const UserConfig& config, const GfxSettings& current)
{
  HeldSettings held;

  const double multiplier = config.resolutionMultiplier;
  switch (config.resolution)
  {
  // Original stands for res_scale 1 and WindowIntegerScale for 0; every other resolution mode
  // takes its scale from the multiplier.
  case UserConfig::Resolution::Original:
    hold(held, std::to_string(current.res_scale), "res_scale", "1");
    break;
  case UserConfig::Resolution::WindowIntegerScale:
    hold(held, std::to_string(current.res_scale), "res_scale", "0");
    break;
  default:
    // Only whole multipliers from 1 to 16 fit: 4.0 holds "4", while 2.5 or 0 adds the unheld line
    // and leaves res_scale out of changed.
    if (multiplier >= 1.0 && multiplier <= 16.0 && multiplier == std::floor(multiplier))
      hold(held, std::to_string(current.res_scale), "res_scale", std::to_string(static_cast<int>(multiplier)));
    else
      held.unheld.push_back("Resolution Multiplier: graphics.cfg holds whole numbers from 1 to 16.");
    break;
  }

  // The antialiasing enum's position indexes the sample count: 0 gives 0, 1 gives 2, 2 gives 4, 3
  // gives 8; a position past the table adds neither a change nor an unheld line.
  static constexpr int s_samples[] = {0, 2, 4, 8};
  const auto antialiasing = static_cast<std::size_t>(config.antialiasing);
  if (antialiasing < std::size(s_samples))
    hold(held, std::to_string(current.msaa), "msaa", std::to_string(s_samples[antialiasing]));

  switch (config.aspectRatio)
  {
  case UserConfig::AspectRatio::Original:
    hold(held, current.aspect, "aspect", "original");
    break;
  case UserConfig::AspectRatio::Expand:
    hold(held, current.aspect, "aspect", "expand");
    break;
  default:
    // Any mode other than Original and Expand uses aspectTarget, and only a target within 0.001 of
    // 16:9 or 21:9 has a name to hold.
    if (const std::string name = aspect_name(config.aspectTarget); !name.empty())
      hold(held, current.aspect, "aspect", name);
    else
      held.unheld.push_back("Aspect Ratio: graphics.cfg holds 16:9 and 21:9.");
    break;
  }

  if (hud::is_supported())
  {
    // "original" and "expand" both expand the extended GBI's aspect; the HUD keeps its own choice between them.
    if (config.extAspectRatio == UserConfig::AspectRatio::Expand)
    {
      // A current "original" is kept instead of being rewritten to "expand".
      if (current.hud != "original")
        hold(held, current.hud, "hud", "expand");
    }
    else if (config.extAspectRatio == UserConfig::AspectRatio::Manual && aspect_name(config.extAspectTarget) == "16:9")
      hold(held, current.hud, "hud", "16:9");
    else
      held.unheld.push_back("Extended GBI Aspect Ratio: graphics.cfg holds Expand and Manual 16:9.");
  }

  if (config.refreshRate == UserConfig::RefreshRate::Original)
    hold(held, refresh_text(current.refresh), "refresh", "original");
  else if (config.refreshRate == UserConfig::RefreshRate::Manual && config.refreshRateTarget == 60)
    hold(held, refresh_text(current.refresh), "refresh", "60");
  else
    held.unheld.push_back("Refresh Rate: graphics.cfg holds Original and Manual 60.");
  return held;
}

// The changes are measured against the settings loaded now; with none, it returns before touching
// the file, so only the unheld lines come back.
std::vector<std::string> save_held_settings(const UserConfig& config)
{
  HeldSettings held = held_settings(config, gfx_settings::current());
  if (held.changed.empty())
    return held.unheld;
  // A file unreadable at start is neither overwritten nor changed in memory here; the values live
  // only in the running renderer.
  if (gfx_settings::last_load_unreadable())
  {
    held.unheld.push_back("graphics.cfg could not be read at start and is left as it is: these changes last only "
                          "for this run.");
    return held.unheld;
  }
  // All options are set first in changed's order, then one save writes them together.
  for (const auto& [key, value] : held.changed)
    gfx_settings::set_option(key, value);
  // The renderer already runs with these values: the file and the host's own passes follow them.
  std::string reason;
  // A failed save leaves the options already set in memory; the reason is added in parentheses
  // only when save gives one.
  if (!gfx_settings::save(gfx_settings::file_path(ui::settings_folder()), &reason))
    held.unheld.push_back("Could not save graphics.cfg" + (reason.empty() ? std::string() : " (" + reason + ")"));
  return held.unheld;
}

Kiln::SettingsStore inspector_settings_store()
{
  return {"graphics.cfg", held_fields(), save_held_settings};
}

} // namespace vesk::gfx

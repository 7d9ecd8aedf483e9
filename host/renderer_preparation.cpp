/*
 * Plans the renderer step: it merges the shipped draw-state list with the renderer's kept list,
 * drops lines the record already names for the same code key, API option and driver cache place,
 * and turns each remaining line into a command running this program with --prepare-draw-state. The
 * returned mark_prepared, when called, writes that header and the whole merged list to the record.
 * No jobs are planned when the renderer keeps no list, the driver cache is disabled or
 * VESK_SKIP_RENDERER_STEP starts with '1'.
 */
#include "host/renderer_preparation.h"

#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/firstrun/recipes.h"
#include "host/render_context.h"
#include "kiln/public/DrawStates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vesk::renderer_preparation
{

namespace fs = std::filesystem;

namespace
{

std::string environment(const char* name)
{
  const char* value = std::getenv(name);
  // An unset variable reads as empty, which lets the fallbacks in driver_cache_place take over.
  return value != nullptr ? value : "";
}

// Where the driver keeps what it compiled (Mesa's folder, or the cache folders it defaults to).
std::string driver_cache_place()
{
  std::string place = environment("MESA_SHADER_CACHE_DIR");
  if (place.empty())
  {
    place = environment("XDG_CACHE_HOME");
  }
  if (place.empty())
  {
    // With HOME unset too, the place becomes "/.cache".
    place = environment("HOME") + "/.cache";
  }
  return place;
}

// A cache folder named outright that is missing or empty holds nothing this machine compiled.
bool named_cache_emptied()
{
  const std::string named = environment("MESA_SHADER_CACHE_DIR");
  if (named.empty())
  {
    return false;
  }
  std::error_code ec;
  // An error while checking, such as a missing folder, also counts as emptied, so the record is
  // thrown away.
  return fs::is_empty(platform::path_from_utf8(named), ec) || ec;
}

bool driver_cache_disabled()
{
  const std::string value = environment("MESA_SHADER_CACHE_DISABLE");
  return value == "true" || value == "1" || value == "yes";
}

// The record of the states compiled, beside the renderer's list in its data folder.
fs::path record_path(const fs::path& data_folder)
{
  return data_folder / kRecordName;
}

const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<fs::path>{record_path(folders.renderer_data)}; });

std::vector<std::string> text_lines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size())
  {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    // A trailing newline adds no empty line, but a blank line inside does: "a\n\nb\n" gives "a",
    // "", "b".
    start = end + 1;
  }
  return lines;
}

} // namespace

firstrun::RendererPreparation plan(const fs::path& program, const fs::path& settings_folder,
                                   const fs::path& resources_folder)
{
  firstrun::RendererPreparation preparation;
  const fs::path data_folder = gfx::renderer_data_folder();
  const fs::path kept = Kiln::DrawStates::keptList(data_folder);
  // rfind with position 0 tests for a leading '1', so "1" and "10" both skip the step.
  if (kept.empty() || driver_cache_disabled() || environment("VESK_SKIP_RENDERER_STEP").rfind('1', 0) == 0)
  {
    return preparation;
  }
  std::vector<std::string> lines = Kiln::DrawStates::readLines(resources_folder / "renderer" / "draw-states.txt");
  for (const std::string& line : Kiln::DrawStates::readLines(kept))
  {
    // A kept line is added only when not already present; shipped lines keep their order and come
    // first.
    if (std::find(lines.begin(), lines.end(), line) == lines.end())
    {
      lines.push_back(line);
    }
  }
  char key[64];
  std::snprintf(key, sizeof key, "code %016llx", static_cast<unsigned long long>(Kiln::DrawStates::codeKey()));
  const std::string header = std::string(key) + " api " + g_host_options.api + " cache " + driver_cache_place();
  const fs::path record = record_path(data_folder);
  std::vector<std::string> prepared = text_lines(firstrun::read_text_file(record));
  // Any change of code key, API option or cache place drops the whole record, so every line gets a
  // job again.
  if (prepared.empty() || prepared.front() != header || named_cache_emptied())
  {
    prepared.clear();
  }
  // The ubershader's states and the fixed pipelines first: they take longest.
  std::stable_partition(lines.begin(), lines.end(), &Kiln::DrawStates::compilesLong);
  for (const std::string& line : lines)
  {
    if (std::find(prepared.begin(), prepared.end(), line) == prepared.end())
    {
      preparation.jobs.push_back({platform::path_to_utf8(program), "--config", platform::path_to_utf8(settings_folder),
                                  "--api", g_host_options.api, "--prepare-draw-state", line});
    }
  }
  // Captures every line rather than just the jobs, so a later plan with the same header finds all
  // of them prepared.
  preparation.mark_prepared = [record, header, lines]
  {
    std::string text = header + "\n";
    for (const std::string& line : lines)
    {
      text += line + "\n";
    }
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    const ReplaceResult written = replace_file(record, text);
    if (!written)
    {
      std::fprintf(stderr, "[vesk] cannot write %s (%s)\n", platform::path_to_utf8(record).c_str(),
                   written.message.c_str());
    }
    return static_cast<bool>(written);
  };
  return preparation;
}

} // namespace vesk::renderer_preparation

// The worker side of the first run: use-or-rebuild, the checks before a build, and failure classification.
#include "common/console.h"
#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/library_builder.h"
#include "host/firstrun/recipes.h"

#include <cstdio>
#include <system_error>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

namespace
{

// One mebibyte, 1048576 bytes, used for both disk-space thresholds and for the sizes shown in
// error messages.
constexpr uint64_t kMiB = 1048576;

std::string whole_mb(uint64_t bytes)
{
  // Integer division rounds down, so 25 MiB less one byte is shown as "24".
  return std::to_string(bytes / kMiB);
}

// Publishes the state for one preparation and withdraws it on every return.
class PublishedState
{
public:
  // Resetting outcome to none and step to -1 keeps an earlier preparation's result from showing. A
  // null state still clears the global.
  explicit PublishedState(BuildState* state)
  {
    current_build_state = state;
    if (state)
    {
      state->outcome.exchange(kOutcomeNone);
      state->step.exchange(-1);
    }
  }
  // Clearing the global in the destructor covers every early return. Copying is deleted so that
  // only one object clears it.
  ~PublishedState() { current_build_state = nullptr; }
  PublishedState(const PublishedState&) = delete;
  PublishedState& operator=(const PublishedState&) = delete;
};

} // namespace

// With an explicit game_lib path, the result depends only on loading that file, and the rebuild
// flag and recipe checks are skipped. Otherwise the checks run in order: rebuild flag, recipe,
// manifest, load. inputs is filled only once the recipe check has passed, so the caller can tell
// from an empty string that hashing never ran.
bool is_current(const GameVersion& version, const fs::path& settings_dir, const BuildOptions& options,
                std::string& reason, std::string* inputs)
{
  if (!options.game_lib.empty())
  {
    return game_library::load(options.game_lib, version.code_class, reason);
  }
  if (options.rebuild)
  {
    reason = "a rebuild was asked for";
    return false;
  }
  if (!have_recipe_for_class(version.code_class))
  {
    reason = "this app has no recipe for code class " + version.code_class;
    return false;
  }
  const fs::path library = game_library::folder(settings_dir) / game_library::file_name(version.code_class);
  const std::string expected = game_library::manifest_inputs(version.code_class, version.rom_hash);
  if (inputs)
  {
    *inputs = expected;
  }
  // An empty reason from check_manifest means the manifest matches. Any other text is the reason
  // for the mismatch and is passed back to the caller.
  reason = game_library::check_manifest(library, expected);
  if (!reason.empty())
  {
    return false;
  }
  return game_library::load(library, version.code_class, reason);
}

bool run_build(const GameVersion& version, const fs::path& rom_path, const fs::path& game_folder,
               const fs::path& library_path, const std::string& manifest_inputs, bool keep_work, std::string& error)
{
  const fs::path work = game_folder / ("work-" + version.code_class);
  if (build_game_library(version, rom_path, game_folder, library_path, manifest_inputs, keep_work, error))
  {
    return true;
  }
  // Cancellation is checked first, so a cancelled build that also hit low space reports
  // "cancelled". This path returns before the generic failed outcome is set.
  if (build_cancelled())
  {
    remove_work_folder(work);
    error = "cancelled";
    set_build_outcome(kOutcomeCancelled);
    log_printf("cancelled by the user; work folder removed");
    return false;
  }
  const uint64_t free = free_disk_bytes(game_folder);
  // The disk counts as full either when the error text matches a known out-of-space message or
  // when less than 24 MiB is free. For example, 20 MiB free is classed as disk full whatever the
  // message says.
  const bool disk_full = error.find("No space left on device") != std::string::npos ||
                         error.find("not enough space on the disk") != std::string::npos ||
                         error.find("ENOSPC") != std::string::npos || free < 24 * kMiB;
  if (disk_full)
  {
    set_build_outcome(kOutcomeDiskFull);
    // What the build wrote would stay on the full disk.
    remove_work_folder(work);
    log_printf("the disk is full; work folder removed");
    // The explanation is placed in front, and the build's own error is kept after a newline.
    error = "The disk is full: only " + whole_mb(free) + " MB are free where the game is built (" +
            platform::path_to_utf8(game_folder) + "). Free some space and try again.\n" + error;
  }
  if (BuildState* state = current_build_state)
  {
    // The compare-exchange sets Failed only while no outcome has been set yet. A DiskFull set
    // above, or an outcome already set during the build, is kept. The global is null when no
    // progress state was published.
    int expected = kOutcomeNone;
    state->outcome.compare_exchange_strong(expected, kOutcomeFailed);
  }
  log_printf("FAILED: %s", error.c_str());
  return false;
}

bool prepare_game_library(const GameVersion& version, const fs::path& rom_path, const fs::path& settings_dir,
                          const BuildOptions& options, std::string& error)
{
  // The state stays published until this function returns by any path.
  PublishedState published(options.progress);
  std::string reason;
  std::string inputs;
  if (is_current(version, settings_dir, options, reason, &inputs))
  {
    if (services().verbose && services().verbose())
    {
      print_flush("[first-run] library is current\n");
    }
    return true;
  }
  if (!options.game_lib.empty())
  {
    // An explicit library that cannot be loaded is final. No build is tried in its place.
    error = reason;
    set_build_outcome(kOutcomeFailed);
    return false;
  }
  if (!have_recipe_for_class(version.code_class))
  {
    // This repeats the test from is_current so the message can name the recipe folder the app
    // looked in.
    error = "this app has no recipe for code class " + version.code_class + " (resources/classes/" +
            version.code_class + ")";
    set_build_outcome(kOutcomeFailed);
    return false;
  }
  const fs::path game_folder = game_library::folder(settings_dir);
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  fs::create_directories(game_folder, ec);
  if (ec)
  {
    error = "cannot create " + platform::path_to_utf8(game_folder) + ": " + ec.message() +
            ". The folder where the app keeps its files must be writable.";
    set_build_outcome(kOutcomeFailed);
    return false;
  }
  const uint64_t free = free_disk_bytes(game_folder);
  // The threshold before a build, 100 MiB, is higher than the 24 MiB that run_build uses to
  // classify a failure. With 60 MiB free the build is refused here, but the same 60 MiB would not
  // count as disk full after a failure.
  if (free < 100 * kMiB)
  {
    error = "Not enough free disk space: the game needs about 100 MB while it is being built, but only " +
            whole_mb(free) + " MB are free where the app keeps its files (" + platform::path_to_utf8(game_folder) +
            "). Free some space and try again.";
    set_build_outcome(kOutcomeDiskFull);
    log_printf("%s", error.c_str());
    return false;
  }
  const fs::path library_path = game_folder / game_library::file_name(version.code_class);
  // Hashing the resources again is only needed when the check above stopped before it.
  if (inputs.empty())
  {
    inputs = game_library::manifest_inputs(version.code_class, version.rom_hash);
  }
  log_printf("building the game library for %s (%s): %s", version.display_name.c_str(), version.short_id.c_str(),
             reason.c_str());
  print_and_log("[first-run] building the game library for %s (one time, a few seconds to a minute; it needs your "
                "ROM and the system compiler): %s",
                version.display_name.c_str(), reason.c_str());
  // run_build sets the outcome and writes the error itself, so this function only returns.
  if (!run_build(version, rom_path, game_folder, library_path, inputs, options.keep_work, error))
  {
    return false;
  }
  // Loading the freshly built file is what confirms the build worked. A library that was written
  // but cannot be loaded still counts as a failure.
  if (!game_library::load(library_path, version.code_class, error))
  {
    set_build_outcome(kOutcomeFailed);
    return false;
  }
  return true;
}

} // namespace vesk::firstrun

// libFuzzer harness for the controls.cfg reader: any file content loads without a crash, and what
// the store then saves loads back to the same bindings, preset and base.
#include "host/input/bindings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

fs::path folder()
{
  // The folder is created once per process and its name carries the process id, so parallel
  // fuzzing jobs never share a controls.cfg.
  static const fs::path path = []
  {
    fs::path p = fs::temp_directory_path() / ("vesk_controls_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

struct Snapshot
{
  vesk::input::BindingSet set;
  std::string preset;
  int base = 0;
};

// Copies the store's current bindings, preset and base layout while holding its mutex, so the two
// loads can be compared after the store is reset.
Snapshot snapshot()
{
  vesk::input::BindingsState& state = vesk::input::bindings_state();
  std::lock_guard lock(state.mutex);
  return {state.current, state.preset, state.base_layout};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const fs::path cfg = folder() / "controls.cfg";
  std::error_code ec;
  // Files left under these names by an earlier input are removed, so each load sees only this
  // input's controls.cfg.
  for (const char* name : {"controls.cfg", "controls.cfg.bak", "controls.cfg.pre-xbox.bak"})
    fs::remove(folder() / name, ec);
  if (std::FILE* file = std::fopen(cfg.c_str(), "wb"))
  {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  // Resetting before each load keeps bindings from an earlier input out of the comparison.
  vesk::input::reset_bindings_store();
  vesk::input::load_controls(folder());
  const Snapshot first = snapshot();
  // The second load reads what this save wrote; a failed save stops the run.
  if (!vesk::input::save_controls())
    std::abort();
  vesk::input::reset_bindings_store();
  vesk::input::load_controls(folder());
  const Snapshot second = snapshot();
  // The base layout is compared only when the preset is "custom".
  if (second.preset != first.preset || !vesk::input::bindings_equal(first.set, second.set) ||
      (first.preset == "custom" && first.base != second.base))
    std::abort();
  return 0;
}

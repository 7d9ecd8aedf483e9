// The process-wide option record and run state of the host.
#pragma once

#include "common/platform.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

struct SDL_Window;

namespace vesk
{

struct VersionInfo;

// A float that one thread sets while others read it; copies like a plain float.
class SharedFloat
{
public:
  SharedFloat(float value = 0.0f) : m_value(value) {}
  SharedFloat(const SharedFloat& other) : m_value(other.load()) {}
  SharedFloat& operator=(const SharedFloat& other)
  {
    store(other.load());
    return *this;
  }
  SharedFloat& operator=(float value)
  {
    store(value);
    return *this;
  }
  operator float() const { return load(); }
  float load() const { return m_value.load(); }
  void store(float value) { m_value.store(value); }

private:
  std::atomic<float> m_value;
};

// Frame interpolation's camera-cut and projection options as the command line gives them.
struct HfrSettings
{
  bool tags = true;
  float cut_jump = 8.0f;
  float cut_min = 40.0f;
  float cut_angle = 25.0f;
  bool proj_ids = true;
  bool vp_split = true;
};

// The interpolation ids' options: the command line's, and what the command channel switches of them before a
// renderer exists.
struct IdsSettings
{
  bool interp_ids = true;
  bool tier2 = true;
  float max_step = 100.0f;
  bool scan = false;
  bool ignore = false;
  bool naive = false;
  bool ambig_fresh = false;
  std::uint64_t budget_ns = 600000;
  std::string log_path; // the pair log, off when empty
};

// The HUD placement's diagnostic options as the command line gives them: the log level, the rectangles logged and
// a side forced on every group (-1 none).
struct HudSettings
{
  int debug = 0;
  int rects = 0;
  int force = -1;
};

// Options of this run, written by the option pass and read directly by the host's subsystems.
struct HostOptions
{
  bool verbose = false;
  int dl_log = -1;   // becomes 8 with --verbose, else 0
  int dl_every = -1; // becomes 60 with --verbose, else 0
  std::filesystem::path dump_dir;
  std::string dump_frames;
  int dump_every = 0;
  int dl_trace = -1;
  int dl_trace_count = 1;
  int kiln_dump_every = 0;
  std::string kiln_dump_frames;
  bool no_pak = false;
  bool si_requeue = false;
  bool rumble_pak = false;
  std::filesystem::path save_dir; // becomes the settings folder + "saves"
  bool no_keyboard = false;
  bool no_pads = false;
  bool edge_fix = true;
  bool always_present = false;
  bool mute = false;
  bool null_audio = false;
  int audio_fifo = 800;
  std::filesystem::path wav_path;
  bool control = false;
  int present_dump_every = 0;
  int present_width = 0;
  int present_height = 0;
  bool present_pair = false;
  bool hidden = false;
  bool window_given = false;    // --window on the command line: a size it sets is kept as given
  bool developer = false;       // the renderer's developer mode: F1 opens the inspector
  SharedFloat cull_extra{1.0f}; // also set by the command channel's "cull"
  std::string api = "auto";
  HfrSettings hfr; // handed to the interpolation's task hooks when the renderer is set up
  IdsSettings ids; // handed to the ids scan when the renderer is set up
  HudSettings hud; // handed to the HUD placement when the renderer is set up
};

extern HostOptions g_host_options;

// Run state of the process.
struct HostState
{
  std::atomic<std::uint8_t*> rdram{nullptr};
  double seconds_limit = 0.0;
  const VersionInfo* chosen_version = nullptr;
  std::atomic<std::int32_t> entry_state{0};
  SDL_Window* window = nullptr;
  std::int64_t window_created_ns = 0;
  platform::NativeWindow native_window{};
  bool quit_requested = false;
  bool game_started = false;
  bool exiting = false;

  void reset();
};

extern HostState g_host_state;

// The bottom of the host back to its process-start state, for tests: the option record, the run state
// and counters, the version table's activation (reset_versions) and general.cfg's settings.
void reset_host_core();

} // namespace vesk

// Frame interpolation's task hooks: the game's frame rate, projection tags, the view-projection split and
// camera cuts for every graphics task, the high-frame-rate options and the interpolation statistics line.
#pragma once

#include "kiln/public/Renderer.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vesk::hfr
{

// Options, written by the option parser; proj_ids and vp_split also by the command channel.
struct Options
{
  bool hfr_tags = true;
  float cut_jump = 8.0f;
  float cut_min = 40.0f;
  float cut_angle = 25.0f;
  std::atomic<bool> proj_ids{true};
  std::atomic<bool> vp_split{true};
};
extern Options options;

// Counters and camera values published for the command channel.
struct Published
{
  std::atomic<std::uint64_t> camera_cuts{0};
  std::atomic<std::uint64_t> camera_frames{0};
  std::atomic<float> last_jump{0.0f};
  std::atomic<float> last_angle{0.0f};
  std::atomic<std::uint64_t> projection_loads{0};
  std::atomic<std::uint64_t> vp_splits{0};
  std::atomic<std::uint64_t> vp_kiln_off{0};
  std::atomic<std::uint64_t> vp_kiln_flat{0};
  std::atomic<std::uint64_t> projid_camera{0};
  std::atomic<std::uint64_t> projid_shadow{0};
};
extern Published published;

struct CameraSample
{
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float direction[3] = {0.0f, 0.0f, 1.0f};
  bool valid = false;
};

// Camera state kept across tasks (Gfx Thread; the command channel reads it without a lock).
struct CameraHistory
{
  float avg_step = 0.0f;
  float cut_moved = 0.0f;
  float cut_turned = 0.0f;
  CameraSample prev_cameras[4];
};
extern CameraHistory camera_history;

// A task's start: camera state reset before the task's walk (which carries the HUD grouping and the ids scan),
// and after it the task's refresh rate.
void start_task();
void end_walk(Kiln::TaskView& view);
// The start alone with the HUD grouping and the ids scan as the walk's passes.
void begin_task(Kiln::TaskView& view, std::uint8_t* rdram, std::uint32_t dl_address);
// Before each command the interpreter carries out.
void on_dl_command(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1);
void end_task(Kiln::TaskView& view);

// True when it took the option and its value (index then points at the value); otherwise the interpolation-id
// options and then the HUD options are tried.
bool parse_option(int argc, char** argv, int& index);

// The interpolation statistics since the previous call's, or an empty text when no workload was rendered; k holds
// the maximum render time since the previous call. Main thread.
std::string stats_line(const Kiln::RendererStatistics& k);

// The N64 fixed-point matrix at an RDRAM offset (masked to the 8 MiB window), m[r][c] at out[4r + c].
void read_n64_matrix(const std::uint8_t* rdram, std::uint32_t address, float out[16]);
// The eye and view direction of a view-projection; false when there is none (the eye may be written).
bool camera_from_matrix(const float m[16], CameraSample& out);
// 0 camera (perspective), 1 orthographic, 2 shadow (perspective without depth).
int classify_projection(const float m[16]);

// A camera cut: no id tagging for the rest of the task, and the tracked transforms are forgotten.
void mark_camera_cut();

// The refresh graphics setting as last applied (0 follows the game); true while it shows the game faster than it
// renders.
void set_refresh(std::int32_t refresh);
std::int32_t refresh();
bool refresh_active();

// Options, published values and task state back to the start (tests).
void reset();

} // namespace vesk::hfr

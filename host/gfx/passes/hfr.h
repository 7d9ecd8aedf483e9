// Frame interpolation's task hooks: the game's frame rate, projection tags, the view-projection split and
// camera cuts for every graphics task, the high-frame-rate options and the interpolation statistics line.
#pragma once

#include "host/core/host_state.h"
#include "host/gfx/passes/dl_walk.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/ids.h"
#include "kiln/public/Renderer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::hfr
{

// The options in force: the command line's, with proj_ids and vp_split also switched by the command channel.
struct Options
{
  explicit Options(const HfrSettings& settings)
      : hfr_tags(settings.tags), cut_jump(settings.cut_jump), cut_min(settings.cut_min), cut_angle(settings.cut_angle),
        proj_ids(settings.proj_ids), vp_split(settings.vp_split)
  {
  }

  bool hfr_tags;
  float cut_jump;
  float cut_min;
  float cut_angle;
  std::atomic<bool> proj_ids;
  std::atomic<bool> vp_split;
};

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
  // The camera history's average step and the last task's first camera.
  std::atomic<float> avg_step{0.0f};
  std::atomic<float> camera_eye[3] = {0.0f, 0.0f, 0.0f};
  std::atomic<float> camera_direction[3] = {0.0f, 0.0f, 1.0f};
};

// What the task hooks share with the command channel.
struct State
{
  explicit State(const HfrSettings& settings = HfrSettings()) : options(settings) {}

  Options options;
  Published published;
};

struct CameraSample
{
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float direction[3] = {0.0f, 0.0f, 1.0f};
  bool valid = false;
};

// Camera state kept across tasks (Gfx Thread; published for the command channel).
struct CameraHistory
{
  float avg_step = 0.0f;
  float cut_moved = 0.0f;
  float cut_turned = 0.0f;
  CameraSample prev_cameras[4];
};

// The interpolation's hooks of graphics tasks (Gfx Thread): the HUD placement and the ids scan run as passes of a
// task's walk; the task's projections and cameras are followed before each command the interpreter carries out,
// and the task ends with them.
class TaskHooks
{
public:
  static constexpr std::uint32_t no_id = 0xFFFFFFFF;

  explicit TaskHooks(const HfrSettings& settings = HfrSettings(), const IdsSettings& ids = IdsSettings(),
                     const HudSettings& hud = HudSettings())
      : m_state(std::make_unique<State>(settings)), m_hud(hud), m_ids(ids)
  {
  }

  // A task's start, before its walk: the camera state reset.
  void start_task();
  // The HUD and ids passes of the task's walk (null when they sit it out).
  gfx::DisplayListVisitor* hud_pass(Kiln::TaskView& view, const std::uint8_t* rdram)
  {
    return m_hud.begin(view, rdram);
  }
  gfx::DisplayListVisitor* ids_pass(const std::uint8_t* rdram, std::uint32_t dl_address)
  {
    return m_ids.begin(rdram, dl_address);
  }
  // After the walk: the task's refresh rate.
  void end_walk(Kiln::TaskView& view);
  // The start, a walk with the HUD and ids passes alone, and end_walk.
  void begin_task(Kiln::TaskView& view, std::uint8_t* rdram, std::uint32_t dl_address);
  void on_dl_command(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1);
  void end_task(Kiln::TaskView& view);

  // A camera cut: no id tagging for the rest of the task, and the tracked transforms are forgotten.
  void mark_camera_cut() { m_ids.mark_cut(); }

  const CameraHistory& camera_history() const { return m_history; }
  // Lives as long as the hooks (moving them keeps its address).
  State& state() { return *m_state; }
  const std::shared_ptr<ids::State>& ids_state() const { return m_ids.state(); }
  const std::shared_ptr<hud::Statistics>& hud_statistics() const { return m_hud.statistics(); }

private:
  struct TaskState
  {
    bool proj_ids = true;
    bool vp_split = true;
    std::uint32_t last_projection_id = no_id;
    int camera_count = 0;
    bool cut = false;
    bool split_pending = false;
    float split_matrix[16] = {};
    CameraSample cameras[4];
  };

  void tag_projection(Kiln::TaskView& view, int kind);
  // Runs on the command after a perspective projection load, once Kiln holds the matrix on its stack.
  void split_view_projection(Kiln::TaskView& view);
  void compare_cameras(Kiln::TaskView& view, const float m[16]);
  void publish_history();

  std::unique_ptr<State> m_state;
  TaskState m_task;
  CameraHistory m_history;
  hud::TaskPass m_hud;
  ids::TaskScan m_ids;
};

// The interpolation statistics since the previous call's, or an empty text when no workload was rendered; k holds
// the maximum render time since the previous call. Main thread; the text lasts until the next call.
std::string_view stats_line(const Kiln::RendererStatistics& k);

// The N64 fixed-point matrix at an RDRAM offset (masked to the 8 MiB window), m[r][c] at out[4r + c].
void read_n64_matrix(const std::uint8_t* rdram, std::uint32_t address, float out[16]);
// The eye and view direction of a view-projection; false when there is none (the eye may be written).
bool camera_from_matrix(const float m[16], CameraSample& out);
// 0 camera (perspective), 1 orthographic, 2 shadow (perspective without depth).
int classify_projection(const float m[16]);

// The refresh graphics setting as last applied (0 follows the game); true while it shows the game faster than it
// renders.
void set_refresh(std::int32_t refresh);
std::int32_t refresh();
bool refresh_active();

// The command line's settings, the refresh setting and the statistics line back to the start (tests).
void reset();

} // namespace vesk::hfr

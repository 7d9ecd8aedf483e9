/*
 * Per-task hooks for frame interpolation with the Kiln renderer. begin_task resets the task state,
 * runs one display-list walk carrying the HUD and ids passes, and sets the refresh rate.
 * on_dl_command runs before each interpreted command: it forwards the command to the HUD and ids
 * hooks, and on each loaded projection matrix it classifies the matrix, may tag it with a matrix
 * group, queues a view-projection split for the next command and compares the camera with the
 * previous task's to find cuts. end_task rolls the task's cameras into the history kept across
 * tasks and reports a cut. stats_line differences the renderer counters against the snapshot from
 * its previous call.
 */
#include "host/gfx/passes/hfr.h"

#include "common/console.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/ids.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vesk::hfr
{

namespace
{

constexpr std::uint32_t s_camera_id = 0x7C0A0001;
constexpr std::uint32_t s_shadow_id = 0x7C0A0002;
constexpr std::uint32_t s_no_id = TaskHooks::no_id;

std::atomic<std::int32_t> s_refresh{60};

// The previous stats_line call's counters (main thread).
struct StatsSnapshot
{
  std::uint64_t matched = 0;
  std::uint64_t interpolating = 0;
  std::uint64_t transforms = 0;
  std::uint64_t paired = 0;
  std::uint64_t skipped = 0;
  std::uint64_t viewprojs = 0;
  std::uint64_t camera_paired = 0;
  std::uint64_t rendered = 0;
  std::uint64_t dropped = 0;
  std::uint64_t workloads = 0;
  std::uint64_t render_us = 0;
};
// Read and replaced only by stats_line; reset() clears it.
StatsSnapshot s_stats;

float at(const float m[16], int r, int c)
{
  return m[r * 4 + c];
}

Kiln::MatrixGroup group_settings(std::uint8_t mode, std::uint8_t parts, std::uint8_t order)
{
  Kiln::MatrixGroup g;
  g.decompose = mode;
  // The same parts value goes to all five transform components.
  g.pos = g.rot = g.sca = g.skew = g.persp = parts;
  g.vert = 0;
  g.tc = 0;
  g.tile = 2;
  g.lookAt = 2;
  g.order = order;
  g.aspect = 0;
  g.edit = 0;
  return g;
}

Kiln::MatrixGroup zero_settings()
{
  Kiln::MatrixGroup g;
  g.decompose = g.pos = g.rot = g.sca = g.skew = g.persp = 0;
  g.vert = g.tc = g.tile = g.lookAt = g.order = g.aspect = g.edit = 0;
  return g;
}

void write_cut_groups(Kiln::TaskView& view)
{
  const Kiln::MatrixGroup settings = zero_settings();
  // On a cut, group id 0 gets all-zero settings under both flag values.
  view.setMatrixGroup(0, true, settings);
  view.setMatrixGroup(0, false, settings);
}

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

} // namespace

void set_refresh(std::int32_t refresh)
{
  s_refresh.store(refresh);
}

std::int32_t refresh()
{
  return s_refresh.load();
}

bool refresh_active()
{
  return s_refresh.load() != 0;
}

void TaskHooks::tag_projection(Kiln::TaskView& view, int kind)
{
  // Camera and shadow get their own ids; orthographic (kind 1) gets no_id.
  const std::uint32_t id = kind == 0 ? s_camera_id : kind == 2 ? s_shadow_id : s_no_id;
  // A repeat of the last tag writes nothing. Since start_task sets no_id, an orthographic load
  // before any other tag is skipped too.
  if (id == m_task.last_projection_id)
    return;
  const Kiln::MatrixGroup settings = kind == 1 ? group_settings(1, 2, 1) : group_settings(0, 1, 1);
  view.setMatrixGroup(id, true, settings);
  m_task.last_projection_id = id;
  if (kind == 0)
    m_state->published.projid_camera.fetch_add(1);
  else if (kind == 2)
    m_state->published.projid_shadow.fetch_add(1);
}

void TaskHooks::split_view_projection(Kiln::TaskView& view)
{
  // Cleared first, so every early return still drops the pending split.
  m_task.split_pending = false;
  const float* m = m_task.split_matrix;
  const float m33 = at(m, 3, 3);
  if (std::fabs(m33) < 1e-6f || std::fabs(1.0f - m33) < 1e-6f)
    return;
  // k is the row with the largest |m[r][3]|; a tie keeps the lower row.
  int k = 0;
  for (int r = 1; r < 3; ++r)
  {
    if (std::fabs(at(m, r, 3)) > std::fabs(at(m, k, 3)))
      k = r;
  }
  if (std::fabs(at(m, k, 3)) < 0.001f)
    return;
  // sx and sy are the lengths of columns 0 and 1 over rows 0..2, divided out of the view below.
  const double sx = std::sqrt(double(at(m, 0, 0)) * at(m, 0, 0) + double(at(m, 1, 0)) * at(m, 1, 0) +
                              double(at(m, 2, 0)) * at(m, 2, 0));
  const double sy = std::sqrt(double(at(m, 0, 1)) * at(m, 0, 1) + double(at(m, 1, 1)) * at(m, 1, 1) +
                              double(at(m, 2, 1)) * at(m, 2, 1));
  if (sx < 1e-6 || sy < 1e-6)
    return;
  // p·v gives back columns 0, 1 and 3 and m[3][2]; rows 0..2 of column 2 come out as -b·m[r][3],
  // which matches when that column is a multiple of column 3, as row k makes it.
  const double b = -double(at(m, k, 2)) / double(at(m, k, 3));
  const double c = double(at(m, 3, 2)) + double(m33) * b;

  glm::mat4& p = view.projectionPart();
  // Counted when Kiln's own projection is affine, or when its depth scale differs from b by more
  // than 1%.
  if (p[3][3] != 0.0f)
    m_state->published.vp_kiln_flat.fetch_add(1);
  else if (std::fabs(double(p[2][2]) - b) > 0.01 * std::fabs(b))
    m_state->published.vp_kiln_off.fetch_add(1);

  p = glm::mat4(1.0f);
  p[0][0] = float(sx);
  p[1][1] = float(sy);
  p[2][2] = float(b);
  p[2][3] = -1.0f;
  p[3][2] = float(c);
  p[3][3] = 0.0f;
  glm::mat4& v = view.projectionView();
  v = glm::mat4(1.0f);
  for (int r = 0; r < 4; ++r)
  {
    v[r][0] = float(double(at(m, r, 0)) / sx);
    v[r][1] = float(double(at(m, r, 1)) / sy);
    v[r][2] = -at(m, r, 3);
  }
  m_state->published.vp_splits.fetch_add(1);
}

void TaskHooks::compare_cameras(Kiln::TaskView& view, const float m[16])
{
  // Counts every load, though only the first four are kept.
  const int n = m_task.camera_count++;
  if (n > 3)
    return;
  CameraSample sample;
  // A matrix without a camera leaves its slot at the default that start_task set.
  if (!camera_from_matrix(m, sample))
    return;
  m_task.cameras[n] = sample;
  const CameraSample& before = m_history.prev_cameras[0];
  // Only the task's first camera is compared, and only against the previous task's first.
  if (n != 0 || !before.valid)
    return;

  float moved_sq = 0.0f;
  float dot = 0.0f;
  for (int i = 0; i < 3; ++i)
  {
    const float d = sample.eye[i] - before.eye[i];
    moved_sq += d * d;
    dot += sample.direction[i] * before.direction[i];
  }
  const float moved = std::sqrt(moved_sq);
  // The dot product is clamped so that rounding cannot push acos out of its domain; the factor
  // converts radians to degrees.
  const float turned = std::acos(std::fmin(1.0f, std::fmax(-1.0f, dot))) * 57.29578f;
  m_state->published.last_jump.store(moved);
  m_state->published.last_angle.store(turned);
  m_state->published.camera_frames.fetch_add(1);

  float& avg = m_history.avg_step;
  // Example: avg 2, cut_jump 10 and cut_min 5 give 20; with avg still 0, the threshold is cut_min.
  const float threshold = std::fmax(avg * m_state->options.cut_jump, m_state->options.cut_min);
  const bool cut = moved > threshold || turned > m_state->options.cut_angle;
  if (cut)
  {
    m_task.cut = true;
    m_history.cut_moved = moved;
    m_history.cut_turned = turned;
    mark_camera_cut();
    if (m_state->options.hfr_tags && refresh_active())
      write_cut_groups(view);
    return;
  }
  // Cuts do not feed the average. The first move seeds it, then weight 0.1: avg 2 with a move of 4
  // gives 2.2.
  avg = avg == 0.0f ? moved : 0.9f * avg + 0.1f * moved;
  publish_history();
}

void TaskHooks::publish_history()
{
  m_state->published.avg_step.store(m_history.avg_step);
  const CameraSample& last = m_history.prev_cameras[0];
  for (int i = 0; i < 3; ++i)
  {
    m_state->published.camera_eye[i].store(last.eye[i]);
    m_state->published.camera_direction[i].store(last.direction[i]);
  }
}

void TaskHooks::start_task()
{
  // The channel-switched options are copied here, so a change takes effect from the next task.
  m_task.camera_count = 0;
  m_task.cut = false;
  m_task.split_pending = false;
  m_task.proj_ids = m_state->options.proj_ids.load();
  m_task.vp_split = m_state->options.vp_split.load();
  m_task.last_projection_id = s_no_id;
  for (CameraSample& sample : m_task.cameras)
    sample = CameraSample();
}

void TaskHooks::end_walk(Kiln::TaskView& view)
{
  if (refresh_active())
    view.setRefreshRate(30);
}

void TaskHooks::begin_task(Kiln::TaskView& view, std::uint8_t* rdram, std::uint32_t dl_address)
{
  start_task();
  // The HUD pass sees each command before the ids pass; null passes are left out.
  gfx::walk_display_list(rdram, dl_address, {hud_pass(view, rdram), ids_pass(rdram, dl_address)});
  end_walk(view);
}

void TaskHooks::on_dl_command(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1)
{
  // Deferred from the previous load; it runs before this command reaches any other hook.
  if (m_task.split_pending)
    split_view_projection(view);
  m_hud.on_rect_command(view, w0, w1);
  m_ids.on_matrix_command(view, address, w0, w1);
  constexpr std::uint32_t loaded_projection = gbi::MatrixProjection | gbi::MatrixLoad;
  // Only matrix commands that are both projection and load go on.
  if (gbi::opcode(w0) != F3DEX2::Matrix || (gbi::matrix_params(w0) & loaded_projection) != loaded_projection)
    return;
  float m[16];
  read_n64_matrix(view.rdram(), view.resolveSegmented(w1), m);
  const int kind = classify_projection(m);
  // Orthographic loads are neither counted nor split, but are still tagged and compared.
  if (kind != 1)
  {
    m_state->published.projection_loads.fetch_add(1);
    if (m_task.vp_split)
    {
      std::memcpy(m_task.split_matrix, m, sizeof(m));
      m_task.split_pending = true;
    }
  }
  if (m_task.proj_ids && m_state->options.hfr_tags && refresh_active() && !m_task.cut)
    tag_projection(view, kind);
  compare_cameras(view, m);
}

void TaskHooks::end_task(Kiln::TaskView& view)
{
  m_hud.mark_overlay(view);
  m_ids.finish_task();
  // A task without projection loads keeps the history, so the next comparison is against the last
  // task that had one.
  if (m_task.camera_count > 0)
  {
    CameraSample* prev = m_history.prev_cameras;
    prev[0] = m_task.cameras[0];
    for (int i = 1; i < 4; ++i)
      prev[i] = i < m_task.camera_count ? m_task.cameras[i] : CameraSample();
    publish_history();
  }
  if (!m_task.cut)
    return;
  // fetch_add returns the previous count, so +1 numbers this cut.
  const std::uint64_t cuts = m_state->published.camera_cuts.fetch_add(1) + 1;
  if (g_host_options.verbose || g_host_options.control)
  {
    // The same condition under which compare_cameras wrote the cut groups.
    const bool untagged = m_state->options.hfr_tags && refresh_active();
    print_flush("[vesk] hfr camera cut #%llu (gfx task %llu): moved %.1f (avg step %.1f), turned %.1f deg%s\n",
                ull(cuts), ull(g_run_counters.gfx_tasks.load()), double(m_history.cut_moved),
                double(m_history.avg_step), double(m_history.cut_turned), untagged ? ": not interpolated" : "");
  }
}

std::string_view stats_line(const Kiln::RendererStatistics& k)
{
  const std::uint64_t max_us = k.maxRenderMicroseconds;
  StatsSnapshot now;
  now.matched = k.matchedWorkloads;
  now.interpolating = k.interpolatedWorkloads;
  now.transforms = k.transformPairs;
  now.paired = k.pairedTransforms;
  now.skipped = k.skippedTransforms;
  now.viewprojs = k.cameraTransformPairs;
  now.camera_paired = k.pairedCameraTransforms;
  now.rendered = k.renderedFrames;
  now.dropped = k.droppedFrames;
  now.workloads = k.processedWorkloads;
  now.render_us = k.renderMicroseconds;
  const StatsSnapshot& p = s_stats;
  // With no new workloads, the snapshot stays, so the next line covers both intervals.
  const std::uint64_t workloads = now.workloads - p.workloads;
  if (workloads == 0)
    return {};
  const std::uint64_t matched = now.matched - p.matched;
  const std::uint64_t transforms = now.transforms - p.transforms;
  const std::uint64_t paired = now.paired - p.paired;
  const std::uint64_t skipped = now.skipped - p.skipped;
  // Static: the returned view points here and is overwritten by the next call.
  static char text[400];
  std::snprintf(text, sizeof(text),
                "[vesk] hfr render avg %.2f ms max %.2f ms per game frame | matched=%llu interpolating=%llu "
                "transforms/frame=%.1f paired=%.1f%% skipped=%llu unpaired=%llu camera_paired=%llu/%llu "
                "rendered=%llu dropped=%llu",
                double(now.render_us - p.render_us) / 1000.0 / double(workloads), double(max_us) / 1000.0, ull(matched),
                ull(now.interpolating - p.interpolating), matched != 0 ? double(transforms) / double(matched) : 0.0,
                transforms != 0 ? double(paired) * 100.0 / double(transforms) : 0.0, ull(skipped),
                ull(transforms - paired - skipped), ull(now.camera_paired - p.camera_paired),
                ull(now.viewprojs - p.viewprojs), ull(now.rendered - p.rendered), ull(now.dropped - p.dropped));
  s_stats = now;
  return text;
}

void read_n64_matrix(const std::uint8_t* rdram, std::uint32_t address, float out[16])
{
  // The address is aligned down to 4. The 16 integer halves come first and the 16 fraction halves
  // 32 bytes later: whole 0x0001 with fraction 0x8000 gives 1.5, and whole 0xFFFF with fraction 0
  // gives -1.0 through the signed cast.
  const std::uint32_t base = address & ~3u;
  for (std::uint32_t j = 0; j < 16; ++j)
  {
    const std::uint32_t whole = gbi::half_at(rdram, base + 2 * j);
    const std::uint32_t fraction = gbi::half_at(rdram, base + 32 + 2 * j);
    out[j] = float(std::int32_t((whole << 16) | fraction)) * (1.0f / 65536.0f);
  }
}

bool camera_from_matrix(const float m[16], CameraSample& out)
{
  out.valid = ids::camera_from_matrix(m, out.eye, out.direction) == 0;
  return out.valid;
}

int classify_projection(const float m[16])
{
  // No perspective column in rows 0..2 means orthographic.
  if (std::fabs(at(m, 0, 3)) + std::fabs(at(m, 1, 3)) + std::fabs(at(m, 2, 3)) < 1e-9f)
    return 1;
  // Rows 0..2, columns 0, 1 and 3.
  const float a = at(m, 0, 0), b = at(m, 0, 1), c = at(m, 0, 3);
  const float d = at(m, 1, 0), e = at(m, 1, 1), f = at(m, 1, 3);
  const float g = at(m, 2, 0), h = at(m, 2, 1), i = at(m, 2, 3);
  // Determinant of rows 0..2 over columns 0, 1 and 3: near zero means shadow (2), otherwise camera
  // (0).
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return std::fabs(det) < 1e-9f ? 2 : 0;
}

void reset()
{
  // Resets the global options only; existing TaskHooks keep their own copies.
  g_host_options.hfr = HfrSettings();
  s_refresh = 60;
  s_stats = StatsSnapshot();
}

} // namespace vesk::hfr

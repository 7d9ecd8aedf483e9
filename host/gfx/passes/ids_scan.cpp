// The display-list scan that records a task's transforms before Kiln interprets it, and the tagging of Kiln's
// modelview matrix groups with the ids the matcher gave them.
#include "common/platform.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/ids.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::ids
{

namespace
{

// Group id given to setMatrixGroup to close a run of tagged matrices when an untagged modelview
// matrix follows it.
constexpr std::uint32_t s_end_of_run = 0xFFFFFFFF;

// Opcodes that leave a triangle burst open: vertex loads, list calls and returns, MoveWord and
// syncs keep one burst going, while any other opcode, including every state-setting one, ends it
// after visit handles it.
bool keeps_burst(std::uint32_t opcode)
{
  switch (opcode)
  {
  case F3DEX2::Vertex:
  case F3DEX2::Triangle1:
  case F3DEX2::Triangle2:
  case F3DEX2::Quad:
  case F3DEX2::MoveWord:
  case F3DEX2::DisplayList:
  case F3DEX2::EndDisplayList:
  case RDP::LoadSync:
  case RDP::PipeSync:
  case RDP::FullSync:
    return true;
  default:
    return false;
  }
}

// Group settings for a tagged modelview matrix: decompose on, vertex and texcoord fields 0, the
// pose, tile and lookAt fields 2, and the caller's order; on_matrix_command passes 0 to open a
// group and 1 for the end-of-run marker.
Kiln::MatrixGroup modelview_settings(std::uint8_t order)
{
  Kiln::MatrixGroup g;
  g.decompose = 1;
  g.pos = g.rot = g.sca = g.skew = g.persp = 2;
  g.vert = 0;
  g.tc = 0;
  g.tile = 2;
  g.lookAt = 2;
  g.order = order;
  g.aspect = 0;
  g.edit = 0;
  return g;
}

// compare_exchange_weak reloads seen on failure, so the loop ends once the store succeeds or the
// stored value is already at least value. Example: stored 5, value 9 stores 9; value 3 never
// enters the loop.
void raise_maximum(std::atomic<std::uint64_t>& maximum, std::uint64_t value)
{
  std::uint64_t seen = maximum.load();
  while (value > seen && !maximum.compare_exchange_weak(seen, value))
  {
  }
}

} // namespace

// Must run before visit, which dereferences m_task and indexes transforms by m_open; the record's
// vectors are cleared rather than replaced.
void TransformScan::begin(const std::uint8_t* rdram, std::uint32_t dl_address, FrameTransforms& task)
{
  task.projections.clear();
  task.matrices.clear();
  task.first_transform.clear();
  task.transforms.clear();
  task.projection_count = 0;
  task.truncated = false;
  task.commands_scanned = 0;
  task.dl_address = dl_address;
  m_rdram = rdram;
  m_task = &task;
  m_open = -1;
  m_matrix_since_vertices = false;
  m_in_burst = false;
  m_matrix = CurrentMatrix();
  m_combine[0] = m_combine[1] = 0;
  m_other_h = 0;
  m_other_l = 0;
  m_geometry = 0;
}

bool TransformScan::visit(const gfx::DisplayListWalk& walk)
{
  FrameTransforms& task = *m_task;
  CurrentMatrix& matrix = m_matrix;
  const std::uint32_t address = walk.address();
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  task.commands_scanned += 1;
  const std::uint32_t opcode = walk.opcode();
  switch (opcode)
  {
  case F3DEX2::Vertex:
    // A record opens only when none is open or a modelview or projection matrix came since the
    // last vertex load. Example: Matrix, Vertex, Vertex, Matrix, Vertex gives two records, the
    // first holding both loads' counts.
    if (m_open < 0 || m_matrix_since_vertices)
    {
      TransformRecord t;
      t.command_address = matrix.command_address;
      t.matrix_address = matrix.address;
      t.matrix_hash = matrix.hash;
      std::copy(matrix.translation, matrix.translation + 3, t.translation);
      std::copy(matrix.basis, matrix.basis + 9, t.basis);
      // parent is the start address of the display list that holds this vertex command.
      t.parent = walk.list_start();
      m_open = int(task.transforms.size());
      task.transforms.push_back(t);
      // first_transform keeps, per modelview matrix, the first record opened under it; a negative
      // index means no modelview matrix has been seen yet.
      if (matrix.index >= 0 && task.first_transform[matrix.index] < 0)
        task.first_transform[matrix.index] = m_open;
    }
    task.transforms[m_open].vertices += gbi::vertex_count(w0);
    m_matrix_since_vertices = false;
    break;
  case F3DEX2::Triangle1:
  case F3DEX2::Triangle2:
  case F3DEX2::Quad:
    // Triangles before any vertex load are not counted.
    if (m_open >= 0)
    {
      TransformRecord& t = task.transforms[m_open];
      t.triangles += opcode == F3DEX2::Triangle1 ? 1 : 2;
      // A burst is counted at its first triangle command only; m_in_burst stays set through the
      // keeps_burst opcodes between triangles.
      if (!m_in_burst)
      {
        // The state hash comes from the render state at the record's first burst only; later
        // bursts never change it.
        if (t.bursts == 0)
        {
          std::uint32_t h = 0x811C9DC5u;
          for (std::uint32_t word : {m_combine[0], m_combine[1], m_other_h, m_other_l, m_geometry})
            h = fnv1a_step(h, word);
          t.state_hash = h;
        }
        ++t.bursts;
      }
    }
    m_in_burst = true;
    break;
  case F3DEX2::GeometryMode:
    // Both words are folded into the one word the state hash takes.
    m_geometry = w0 ^ (w1 * 5);
    break;
  case F3DEX2::Matrix:
  {
    const std::uint32_t target = walk.resolve(w1);
    // Projections leave the current modelview alone; first_transform records how many transforms
    // came before this projection.
    if (gbi::is_projection(w0))
    {
      ++task.projection_count;
      ProjectionRecord p;
      p.command_address = address;
      p.matrix_address = target;
      hfr::read_n64_matrix(m_rdram, target, p.matrix);
      // camera_valid holds only when camera_from_matrix solved both eye and direction.
      p.camera_valid = camera_from_matrix(p.matrix, p.eye, p.direction) == 0;
      p.first_transform = std::uint32_t(task.transforms.size());
      task.projections.push_back(p);
    }
    else
    {
      // matrices and first_transform grow together, so matrix.index addresses both.
      matrix.index = int(task.matrices.size());
      task.matrices.push_back(address);
      task.first_transform.push_back(-1);
      matrix.command_address = address;
      matrix.address = target;
      std::uint32_t h = 0x811C9DC5u;
      // The hash covers the 16 raw words of the matrix in RDRAM, so equal matrix data at different
      // addresses hashes the same.
      for (std::uint32_t k = 0; k < 16; ++k)
        h = fnv1a_step(h, gbi::word_at(m_rdram, target + 4 * k));
      matrix.hash = h;
      float m[16];
      hfr::read_n64_matrix(m_rdram, target, m);
      // Translation is taken from elements 12 to 14, and the basis from the upper-left 3 x 3,
      // indexed m[4r + c].
      for (int c = 0; c < 3; ++c)
        matrix.translation[c] = m[12 + c];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          matrix.basis[3 * r + c] = m[4 * r + c];
    }
    m_matrix_since_vertices = true;
    break;
  }
  case F3DEX2::SetOtherModeL:
    m_other_l = w0 ^ (w1 * 7);
    break;
  case F3DEX2::SetOtherModeH:
    m_other_h = w0 ^ (w1 * 7);
    break;
  case RDP::SetCombine:
    m_combine[0] = w0;
    m_combine[1] = w1;
    break;
  default:
    break;
  }
  if (!keeps_burst(opcode))
    m_in_burst = false;
  // The scan never stops the walk itself.
  return true;
}

void TransformScan::finish(gfx::DisplayListWalk::Stop stop)
{
  FrameTransforms& task = *m_task;
  // Any stop other than reaching the end marks the task truncated.
  task.truncated = stop != gfx::DisplayListWalk::Stop::End;
  // shape_hash is taken after the walk because the counts it covers grow until the end.
  for (TransformRecord& t : task.transforms)
  {
    std::uint32_t h = 0x811C9DC5u;
    for (std::uint32_t word : {t.vertices, t.triangles, t.bursts, t.state_hash})
      h = fnv1a_step(h, word);
    t.shape_hash = h;
  }
}

// A one-shot scan with none of TaskScan's ring, timing or tagging.
void scan_display_list(const std::uint8_t* rdram, std::uint32_t dl_address, FrameTransforms& task)
{
  TransformScan scan;
  scan.begin(rdram, dl_address, task);
  gfx::walk_display_list(rdram, dl_address, {&scan});
}

gfx::DisplayListVisitor* TaskScan::begin(const std::uint8_t* rdram, std::uint32_t dl_address)
{
  State& state = *m_state;
  // m_active means ids will be assigned, m_store that the task is copied into the ring; with
  // neither, nullptr is returned and no scan is made.
  m_active = state.options.interp_ids.load() && hfr::refresh_active();
  m_store = state.options.ids_scan_request.load();
  if (!m_active && !m_store)
    return nullptr;
  m_t0 = now_ns();
  FrameTransforms& task = m_current.task;
  task.task_number = g_run_counters.gfx_tasks.load();
  m_current.timing = TaskTiming();
  m_scan.begin(rdram, dl_address, task);
  return this;
}

void TaskScan::finish(gfx::DisplayListWalk::Stop stop)
{
  State& state = *m_state;
  m_scan.finish(stop);
  const bool active = m_active;
  const bool store = m_store;
  const std::uint64_t t0 = m_t0;
  FrameTransforms& task = m_current.task;
  TaskTiming& record = m_current.timing;
  if (store)
  {
    std::lock_guard lock(state.ring.mutex);
    // The ring keeps the last s_ring_size tasks, overwriting the oldest slot.
    state.ring.tasks[state.ring.position] = task;
    state.ring.position = (state.ring.position + 1) % s_ring_size;
  }
  // t1 splits the scan time from the matching time below.
  const std::uint64_t t1 = now_ns();

  if (active)
  {
    record.tracks = std::uint32_t(state.match_state.tracks.size());
    // ids is parallel to task.matrices, -1 meaning untagged; id_commands keeps the scanned
    // addresses so on_matrix_command can check Kiln meets the same matrices in the same order.
    m_current.ids.assign(task.matrices.size(), -1);
    m_current.id_commands.assign(task.matrices.begin(), task.matrices.end());
    m_current.matrix_counter = 0;
    m_current.mismatch = false;
    m_current.ignore_applied = false;
    m_current.group_active = false;
    m_current.ids_cut = false;
    // exchange clears the request, so one request drops the tracks once.
    if (state.options.ids_fresh_request.exchange(false))
      state.match_state.tracks.clear();
    // Tasks without a projection or with a truncated scan keep every id at -1, so nothing in them
    // is tagged.
    if (task.projection_count != 0 && !task.truncated)
    {
      // A zero budget is passed when the naive option is set.
      const std::uint64_t budget = state.options.ids_naive.load() ? 0 : state.options.ids_budget_ns.load();
      record.tier2 = assign_ids(state, task, state.match_state.tracks, m_current.ids, true, budget).tier2_candidates;
    }
    state.counters.ids_tasks.fetch_add(1);
  }
  else
  {
    // An empty id_commands makes on_matrix_command return at once for this task.
    m_current.ids.clear();
    m_current.id_commands.clear();
  }

  const std::uint64_t t2 = now_ns();
  state.timing.scans.fetch_add(1);
  state.timing.scan_wall_total_ns.fetch_add(t2 - t0);
  // Wall time covers both scan and matching.
  raise_maximum(state.timing.scan_wall_max_ns, t2 - t0);
  record.task_number = task.task_number;
  record.wall_ns = t2 - t0;
  record.scan_ns = t1 - t0;
  record.transforms = std::uint32_t(task.transforms.size());
  record.commands = task.commands_scanned;
  record.matrices = std::uint32_t(task.matrices.size());
  record.projections = task.projection_count;
  record.tagged = active;
  record.truncated = task.truncated;
}

void TaskScan::on_matrix_command(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t)
{
  State& state = *m_state;
  // Only modelview Matrix commands count, so n stays aligned with task.matrices.
  if (gbi::opcode(w0) != F3DEX2::Matrix || gbi::is_projection(w0) || m_current.id_commands.empty())
    return;
  const std::uint64_t t = now_ns();
  const std::uint32_t n = m_current.matrix_counter++;
  if (!m_current.mismatch)
  {
    // After the first mismatch the rest of the task is left untagged, and the mismatch counter
    // rises once per task.
    if (n >= m_current.id_commands.size() || m_current.id_commands[n] != address)
    {
      m_current.mismatch = true;
      state.counters.ids_mismatches.fetch_add(1);
    }
    else if (!m_current.ids_cut)
    {
      if (state.options.ids_ignore.load())
      {
        // With ids_ignore set, one zeroed group is set at the first matching matrix and nothing
        // else in the task.
        if (!m_current.ignore_applied)
        {
          Kiln::MatrixGroup zero = modelview_settings(0);
          zero.decompose = zero.pos = zero.rot = zero.sca = zero.skew = zero.persp = 0;
          zero.tile = zero.lookAt = 0;
          view.setMatrixGroup(0, false, zero);
          m_current.ignore_applied = true;
        }
      }
      else if (m_current.ids[n] != -1)
      {
        state.counters.ids_mtx_hooks.fetch_add(1);
        view.setMatrixGroup(std::uint32_t(m_current.ids[n]), false, modelview_settings(0));
        m_current.group_active = true;
        state.counters.ids_tagged.fetch_add(1);
      }
      else if (m_current.group_active)
      {
        state.counters.ids_mtx_hooks.fetch_add(1);
        view.setMatrixGroup(s_end_of_run, false, modelview_settings(1));
        m_current.group_active = false;
      }
    }
  }
  state.timing.hook_total_ns.fetch_add(now_ns() - t);
}

void TaskScan::mark_cut()
{
  State& state = *m_state;
  // Clearing the tracks restarts matching, and ids_cut stops tagging for the rest of this task.
  m_current.ids_cut = true;
  state.match_state.tracks.clear();
  state.counters.ids_cuts.fetch_add(1);
}

void TaskScan::finish_task()
{
  State& state = *m_state;
  TaskTiming& record = m_current.timing;
  // A task_number of 0 marks a record never filled or already counted; it is reset to 0 below so a
  // second call counts nothing.
  if (record.task_number != 0)
  {
    record.cut = m_current.ids_cut;
    std::lock_guard lock(state.timing.mutex);
    ++state.timing.wall_hist[slow_bucket(record.wall_ns)];
    ++state.timing.cpu_hist[slow_bucket(record.cpu_ns)];
    std::vector<TaskTiming>& slowest = state.timing.slowest;
    // slowest stays sorted by wall_ns, largest first, at most 10 entries; upper_bound with > puts
    // a tie after equal entries. Example: [9, 5, 3] with 5 becomes [9, 5, 5, 3].
    if (slowest.size() < 10 || slowest.back().wall_ns < record.wall_ns)
    {
      const auto at = std::upper_bound(slowest.begin(), slowest.end(), record,
                                       [](const TaskTiming& a, const TaskTiming& b) { return a.wall_ns > b.wall_ns; });
      slowest.insert(at, record);
      if (slowest.size() > 10)
        slowest.pop_back();
    }
    record.task_number = 0;
  }
  // Clearing id_commands turns the matrix hook off until the next finish.
  m_current.ids.clear();
  m_current.id_commands.clear();
}

TimingTotals take_timing(State& state)
{
  Timing& timing = state.timing;
  TimingTotals totals;
  totals.values[0] = timing.scans.load();
  totals.values[1] = timing.scan_wall_total_ns.load();
  // The maxima are reset by exchange, so each call reports the maximum since the last call, while
  // the counts and totals keep accumulating.
  totals.values[2] = timing.scan_wall_max_ns.exchange(0);
  totals.values[3] = timing.hook_total_ns.load();
  totals.values[4] = timing.cpu_total_ns.load();
  totals.values[5] = timing.cpu_max_ns.exchange(0);
  return totals;
}

const char* timing_clock_name()
{
  return "wall";
}

int slow_bucket(std::uint64_t ns)
{
  const double ms = double(ns) / 1e6;
  constexpr double limits[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
  int bucket = 0;
  // The bucket is how many limits lie at or below ms, from 0 to 7. Example: 3,000,000 ns is 3 ms,
  // passing 0.25, 0.5, 1 and 2 and stopping at 4, giving bucket 4.
  while (bucket < 7 && ms >= limits[bucket])
    ++bucket;
  return bucket;
}

std::uint32_t fnv1a_step(std::uint32_t hash, std::uint32_t word)
{
  return (hash ^ word) * 0x01000193u;
}

std::uint64_t now_ns()
{
  return platform::monotonic_ns();
}

int camera_from_matrix(const float m[16], float eye[3], float direction[3])
{
  // The eye is the point that the matrix maps to clip x = y = w = 0.
  const float a[3][3] = {{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[3], m[7], m[11]}};
  // Cramer's rule on the x, y and w rows: eye solves a * eye = rhs, each coordinate a determinant
  // with one column replaced, divided by det.
  const float rhs[3] = {-m[12], -m[13], -m[15]};
  auto det3 = [](const float x[3][3])
  {
    return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
           x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
  };
  // column is the length of the w row, which is also the view direction before normalising.
  const float column = std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
  const float det = det3(a);
  // Returns without writing eye or direction: 1 when the w row is near zero, 2 otherwise.
  if (std::fabs(det) < 1e-12f)
    return column < 1e-9f ? 1 : 2;
  for (int col = 0; col < 3; ++col)
  {
    float replaced[3][3];
    std::memcpy(replaced, a, sizeof(a));
    for (int r = 0; r < 3; ++r)
      replaced[r][col] = rhs[r];
    eye[col] = det3(replaced) / det;
  }
  // With a near-zero w row, eye is written but direction is not, and 1 is returned.
  if (column < 1e-9f)
    return 1;
  for (int i = 0; i < 3; ++i)
    direction[i] = m[3 + 4 * i] / column;
  return 0;
}

} // namespace vesk::ids

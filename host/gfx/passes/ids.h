// Interpolation ids: the display-list scan that records the transforms of a graphics task, the matcher that
// pairs them with the previous task's, the tagging of Kiln's modelview matrix groups, and the operator's
// options, statistics and commands.
#pragma once

#include "host/core/host_state.h"
#include "host/gfx/passes/dl_walk.h"
#include "kiln/public/Renderer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::ids
{

// The options in force: the command line's, all of them also switched by the command channel.
struct Options
{
  std::atomic<bool> interp_ids{true};
  std::atomic<bool> ids_scan_request{false};
  std::atomic<bool> ids_ignore{false};
  std::atomic<bool> ids_fresh_request{false};
  std::atomic<bool> ids_tier2{true};
  std::atomic<float> ids_max_step{100.0f};
  std::atomic<std::uint64_t> ids_budget_ns{600000};
  std::atomic<bool> ids_naive{false};
  std::atomic<bool> ids_ambig_fresh{false};
  std::atomic<bool> ids_log{false};
};

struct Counters
{
  std::atomic<std::uint64_t> ids_tasks{0};
  std::atomic<std::uint64_t> ids_mtx_hooks{0};
  std::atomic<std::uint64_t> ids_tagged{0};
  std::atomic<std::uint64_t> ids_mismatches{0};
  std::atomic<std::uint64_t> ids_cuts{0};
  std::atomic<std::uint64_t> ids_matched{0};
  std::atomic<std::uint64_t> ids_matched2{0};
  std::atomic<std::uint64_t> ids_fresh_far{0};
  std::atomic<std::uint64_t> ids_ambiguous{0};
  std::atomic<std::uint64_t> ids_untracked{0};
  std::atomic<std::uint64_t> ids_bailed{0};
};

struct TransformRecord
{
  std::uint32_t command_address = 0;
  std::uint32_t matrix_address = 0;
  std::uint32_t parent = 0;
  std::uint32_t matrix_hash = 0;
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float basis[9] = {};
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
  std::uint32_t bursts = 0;
  std::uint32_t state_hash = 0;
  std::uint32_t shape_hash = 0;
};

struct ProjectionRecord
{
  std::uint32_t command_address = 0;
  std::uint32_t matrix_address = 0;
  float matrix[16] = {};
  float eye[3] = {0.0f, 0.0f, 0.0f};
  float direction[3] = {0.0f, 0.0f, 1.0f};
  bool camera_valid = false;
  std::uint32_t first_transform = 0;
};

// One scanned task.
struct FrameTransforms
{
  std::vector<ProjectionRecord> projections;
  std::vector<std::uint32_t> matrices;
  std::vector<int> first_transform;
  std::uint64_t task_number = 0;
  std::uint32_t dl_address = 0;
  std::vector<TransformRecord> transforms;
  std::uint32_t projection_count = 0;
  bool truncated = false;
  std::uint32_t commands_scanned = 0;
};

// One transform of the last matched task.
struct Track
{
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  std::uint32_t matrix_hash = 0;
  std::uint32_t shape_hash = 0;
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float step[3] = {0.0f, 0.0f, 0.0f};
  float basis[9] = {};
  float turn = 0.0f;
};

struct TaskTiming
{
  std::uint64_t task_number = 0;
  std::uint64_t wall_ns = 0;
  std::uint64_t cpu_ns = 0;
  std::uint64_t scan_ns = 0;
  std::uint64_t scan2_ns = 0;
  std::uint32_t transforms = 0;
  std::uint32_t commands = 0;
  std::uint32_t matrices = 0;
  std::uint32_t projections = 0;
  std::uint32_t tracks = 0;
  std::uint32_t tier2 = 0;
  bool cut = false;
  bool tagged = false;
  bool truncated = false;
};

// The timing store (under mutex) and its atomics.
struct Timing
{
  std::mutex mutex;
  std::uint64_t wall_hist[8] = {};
  std::uint64_t cpu_hist[8] = {};
  std::vector<TaskTiming> slowest;
  std::atomic<std::uint64_t> scans{0};
  std::atomic<std::uint64_t> scan_wall_total_ns{0};
  std::atomic<std::uint64_t> scan_wall_max_ns{0};
  std::atomic<std::uint64_t> hook_total_ns{0};
  std::atomic<std::uint64_t> cpu_total_ns{0};
  std::atomic<std::uint64_t> cpu_max_ns{0};
};

// The last scanned tasks, filled while ids_scan_request is on.
constexpr int s_ring_size = 12;
struct Ring
{
  std::mutex mutex;
  FrameTransforms tasks[s_ring_size];
  int position = 0;
};

// The log of pairs found by rules 2 to 4.
struct PairLog
{
  std::mutex mutex;
  std::string path;
  std::string text;
};

// The matcher's memory of the previous matched task (Gfx Thread, or the self-test on the command thread).
struct MatchState
{
  std::vector<Track> tracks;
  std::atomic<std::uint32_t> next_id{256};
};

// What the ids scan shares with the command channel and the frame-time recorder.
struct State
{
  explicit State(const IdsSettings& settings = IdsSettings()) { apply(settings); }

  // The options as they stand, and set from settings (the pair log starts empty at a new path).
  IdsSettings settings();
  void apply(const IdsSettings& settings);

  Options options;
  Counters counters;
  Timing timing;
  Ring ring;
  PairLog pair_log;
  MatchState match_state;
};

// What the matcher reports of one match besides the ids.
struct MatchReport
{
  std::uint32_t tier2_candidates = 0;
};

// The scan as a pass of a walk: fills a task's transforms from the display list.
class TransformScan final : public gfx::DisplayListVisitor
{
public:
  static constexpr std::uint32_t max_commands = 400000;

  void begin(const std::uint8_t* rdram, std::uint32_t dl_address, FrameTransforms& task);
  std::uint32_t command_limit() const override { return max_commands; }
  bool visit(const gfx::DisplayListWalk& walk) override;
  void finish(gfx::DisplayListWalk::Stop stop) override;

private:
  // The modelview matrix in force while the list is walked.
  struct CurrentMatrix
  {
    int index = -1;
    std::uint32_t command_address = 0;
    std::uint32_t address = 0;
    std::uint32_t hash = 0;
    float translation[3] = {0.0f, 0.0f, 0.0f};
    float basis[9] = {};
  };

  const std::uint8_t* m_rdram = nullptr;
  FrameTransforms* m_task = nullptr;
  int m_open = -1;
  bool m_matrix_since_vertices = false;
  bool m_in_burst = false;
  CurrentMatrix m_matrix;
  std::uint32_t m_combine[2] = {0, 0};
  std::uint32_t m_other_h = 0;
  std::uint32_t m_other_l = 0;
  std::uint32_t m_geometry = 0;
};

// The scan of a graphics task (Gfx Thread, from the task hooks): the transforms, then at the end of the walk the
// ids the matcher gives them for the tagging.
class TaskScan final : public gfx::DisplayListVisitor
{
public:
  explicit TaskScan(const IdsSettings& settings = IdsSettings()) : m_state(std::make_shared<State>(settings)) {}

  // The pass for a new task, or null while neither the ids nor a stored scan is wanted.
  gfx::DisplayListVisitor* begin(const std::uint8_t* rdram, std::uint32_t dl_address);
  std::uint32_t command_limit() const override { return m_scan.command_limit(); }
  bool visit(const gfx::DisplayListWalk& walk) override { return m_scan.visit(walk); }
  void finish(gfx::DisplayListWalk::Stop stop) override;

  // Tagging before each command, a camera cut (no tagging for the rest of the task, the tracks forgotten) and the
  // end of the task.
  void on_matrix_command(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1);
  void mark_cut();
  void finish_task();

  // Shared with the command channel and the frame-time recorder, whose commands may outlast the scan.
  const std::shared_ptr<State>& state() const { return m_state; }

private:
  // The task being interpreted: its scan, the ids per matrix and the tagging state.
  struct CurrentTask
  {
    FrameTransforms task;
    std::vector<int> ids;
    std::vector<std::uint32_t> id_commands;
    std::uint32_t matrix_counter = 0;
    bool mismatch = false;
    bool ignore_applied = false;
    bool group_active = false;
    bool ids_cut = false;
    TaskTiming timing;
  };

  std::shared_ptr<State> m_state;
  TransformScan m_scan;
  bool m_active = false;
  bool m_store = false;
  std::uint64_t m_t0 = 0;
  CurrentTask m_current;
};

// The scan alone: fills task from the display list (no timing, no ids).
void scan_display_list(const std::uint8_t* rdram, std::uint32_t dl_address, FrameTransforms& task);

// Pairs task's transforms with tracks, replaces tracks and writes one id (or -1) per matrix of the task, with the
// state's options and new ids. counting adds to its counters and log; budget_ns 0 means no time limit.
MatchReport assign_ids(State& state, const FrameTransforms& task, std::vector<Track>& tracks, std::vector<int>& ids,
                       bool counting, std::uint64_t budget_ns);
float rotation_angle_deg(const float a[9], const float b[9]);
float scale_change(const float a[9], const float b[9]);

// scans, wall total, wall max (reset), hook total, cpu total, cpu max (reset).
struct TimingTotals
{
  std::uint64_t values[6] = {};
};
TimingTotals take_timing(State& state);
const char* timing_clock_name();
int slow_bucket(std::uint64_t ns);
std::uint32_t fnv1a_step(std::uint32_t hash, std::uint32_t word);
std::uint64_t now_ns();
// 0 camera found, 1 no perspective direction, 2 singular.
int camera_from_matrix(const float m[16], float eye[3], float direction[3]);

// Commands and dumps.
std::string stats_line(const State& state);
// What the commands read of the renderer: its statistics, and the pairing report of the next matched frame it
// renders (waiting up to the given time; false when none came).
struct RendererReadings
{
  std::function<Kiln::RendererStatistics()> statistics;
  std::function<bool(std::vector<std::uint64_t>& entries, std::chrono::milliseconds timeout)> pairing_report;
};

// The command channel's words "ids", "idsscan", "idsstat", "idsdump", "idscalls"; false for any other word.
bool handle_ctl(State& state, const std::string& word, std::istream& args, const RendererReadings& renderer);
// The count and path of "idsstat", "idsdump" or "idscalls", checked as the command checks them, so that a bad one is
// answered before the command waits its turn; false after replying err.
bool check_waiting_arguments(const std::string& word, std::istream& args);

struct MatchedFrame
{
  std::vector<std::uint64_t> entries;
  FrameTransforms matched;
  FrameTransforms previous;
  bool has_previous = false;
  std::string error;
  std::string call_tables;
};
bool dump_matched_frame(State& state, MatchedFrame& out, const RendererReadings& renderer);
void write_task_dump(std::FILE* file, const FrameTransforms& task, const std::vector<std::uint64_t>* entries);
void make_test_frame(FrameTransforms& task, int count, float spread, int groups, float jitter, std::uint32_t seed);
void print_ctl_reply(const std::string& text);

} // namespace vesk::ids

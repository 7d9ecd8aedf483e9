// Pairs the transforms of a scanned task with the tracks of the previous matched task: by parent display list
// (tier 1), then by shape across parents (tier 2); within a group by matrix hash, then by predicted position.
#include "host/gfx/passes/ids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace vesk::ids
{

namespace
{

// match_nearest gives up on a group once its candidate list outgrows this, unless the naive mode
// is on.
constexpr std::size_t s_candidate_cap = 200000;
// append_log stops adding lines once the text is past this size; the check comes before the
// append, so the text may exceed it by one line.
constexpr std::size_t s_log_limit = 0x3FFFFFF;

struct Candidate
{
  // Distance from the transform to the track's predicted position.
  float distance;
  // Place in the list as it was filled: equal distances keep that order.
  int order;
  // Indices into task.transforms and into the tracks.
  int transform;
  int track;
};

// An item with the key it is grouped by.
struct Keyed
{
  std::uint32_t key;
  int item;
};

// The vectors of a match, kept by each matching thread from one match to the next so that a steady match allocates
// nothing.
struct Buffers
{
  // Lives thread_local in assign_ids; each match resizes or clears every vector it uses before
  // filling it.
  std::vector<int> pair;
  std::vector<std::uint8_t> rule;
  std::vector<std::uint8_t> grouped;
  std::vector<std::uint8_t> tier2;
  std::vector<std::uint8_t> ambiguous;
  std::vector<std::uint8_t> bailed;
  std::vector<std::uint8_t> taken;
  std::vector<Candidate> candidates;
  std::vector<float> best;
  std::vector<float> second;
  std::vector<int> transforms;
  std::vector<int> tracks;
  std::vector<int> tier2_transforms;
  std::vector<int> tier2_tracks;
  std::vector<Keyed> transform_keys;
  std::vector<Keyed> track_keys;
  std::vector<int> group_transforms;
  std::vector<int> group_tracks;
  std::vector<int> unpaired;
  std::vector<int> free;
  std::vector<Keyed> by_hash;
  std::vector<std::uint32_t> handed_out;
  std::vector<std::pair<std::uint64_t, int>> cells;
  std::vector<std::uint32_t> parents;
  std::vector<Track> next;
  std::vector<int> took;
};

// The state of one match.
struct Work
{
  // The vector members refer into buffers, so a match works in the thread's reused storage under
  // short names.
  Work(const FrameTransforms& task_, const std::vector<Track>& tracks_, Buffers& buffers_)
      : task(task_), tracks(tracks_), buffers(buffers_), pair(buffers_.pair), rule(buffers_.rule),
        grouped(buffers_.grouped), tier2(buffers_.tier2), ambiguous(buffers_.ambiguous), bailed(buffers_.bailed),
        taken(buffers_.taken), candidates(buffers_.candidates), best(buffers_.best), second(buffers_.second)
  {
  }

  const FrameTransforms& task;
  const std::vector<Track>& tracks;
  Buffers& buffers;
  // start is when the match began; budget is in nanoseconds, with 0 meaning none; over stays set
  // once the budget is spent.
  std::uint64_t start = 0;
  std::uint64_t budget = 0;
  bool naive = false;
  bool over = false;
  // Per transform: pair is the track index or -1, and rule is what paired it (1 hash, 2
  // one-to-one, 3 in order, 4 nearest); the flag vectors record grouping, tier 2, ambiguity and
  // bailing.
  std::vector<int>& pair;
  std::vector<std::uint8_t>& rule;
  std::vector<std::uint8_t>& grouped;
  std::vector<std::uint8_t>& tier2;
  std::vector<std::uint8_t>& ambiguous;
  std::vector<std::uint8_t>& bailed;
  // Per track: set to 1 once a transform has taken it.
  std::vector<std::uint8_t>& taken;
  std::vector<Candidate>& candidates;
  // Per transform, the nearest and second-nearest candidate distances, 1e30 when none.
  std::vector<float>& best;
  std::vector<float>& second;
};

float length3(const float v[3])
{
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

float speed(const Track& t)
{
  return length3(t.step);
}

// Constant velocity: the track is expected one more step along its last displacement.
void predicted(const Track& t, float out[3])
{
  for (int i = 0; i < 3; ++i)
    out[i] = t.translation[i] + t.step[i];
}

float distance(const TransformRecord& u, const Track& f)
{
  float p[3];
  predicted(f, p);
  const float d[3] = {u.translation[0] - p[0], u.translation[1] - p[1], u.translation[2] - p[2]};
  return length3(d);
}

float limit(const Track& f, float max_step)
{
  // Four times the track's speed, at least 12 and at most max_step: speed 5 gives 20, speed 1
  // gives 12, and a max_step below 12 overrides the floor.
  return std::fmin(std::fmax(4.0f * speed(f), 12.0f), max_step);
}

// True once the match has used its time; sets the over-budget flag.
bool check_budget(Work& w)
{
  // A budget of 0 never expires.
  if (!w.over && w.budget != 0 && now_ns() - w.start > w.budget)
    w.over = true;
  return w.over;
}

void make_pair(Work& w, int u, int f, std::uint8_t rule)
{
  w.pair[u] = f;
  w.rule[u] = rule;
  w.taken[f] = 1;
}

// Sorts by key; the items of one key stay in their order, which is increasing wherever keyed lists are made.
void sort_by_key(std::vector<Keyed>& keyed)
{
  // std::sort is not stable, so the item index breaks ties, keeping each key's items in increasing
  // order.
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.item < b.item; });
}

void match_by_hash(Work& w, const std::vector<int>& transforms, const std::vector<int>& tracks)
{
  // Small or naive: each transform takes the first untaken track with its hash, in track order.
  if (w.naive || transforms.size() * tracks.size() <= 64)
  {
    for (int u : transforms)
    {
      for (int f : tracks)
      {
        if (!w.taken[f] && w.tracks[f].matrix_hash == w.task.transforms[u].matrix_hash)
        {
          make_pair(w, u, f, 1);
          break;
        }
      }
    }
    return;
  }
  // Each hash's tracks in order, handed out front to back; handed_out counts them at the first track of each hash.
  std::vector<Keyed>& by_hash = w.buffers.by_hash;
  by_hash.clear();
  for (int f : tracks)
  {
    if (!w.taken[f])
      by_hash.push_back({w.tracks[f].matrix_hash, f});
  }
  sort_by_key(by_hash);
  std::vector<std::uint32_t>& handed_out = w.buffers.handed_out;
  handed_out.assign(by_hash.size(), 0);
  for (int u : transforms)
  {
    const std::uint32_t hash = w.task.transforms[u].matrix_hash;
    const auto first = std::lower_bound(by_hash.begin(), by_hash.end(), hash,
                                        [](const Keyed& entry, std::uint32_t key) { return entry.key < key; });
    if (first == by_hash.end() || first->key != hash)
      continue;
    const std::size_t at = std::size_t(first - by_hash.begin());
    // The k-th untaken track of a hash goes to the k-th transform asking for it, the same result
    // as the loop above: with tracks 4 and 9 of hash H and transforms 2, 5 and 7, transform 2
    // takes 4, 5 takes 9 and 7 stays unpaired.
    const std::size_t k = at + handed_out[at];
    if (k < by_hash.size() && by_hash[k].key == hash)
    {
      make_pair(w, u, by_hash[k].item, 1);
      handed_out[at]++;
    }
  }
}

std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z)
{
  // Each coordinate keeps its low 21 bits, so negative cells wrap by two's complement, and cells
  // 2^21 apart share a key and add their tracks to the candidates.
  return (std::uint64_t(z & 0x1FFFFF) << 42) | (std::uint64_t(y & 0x1FFFFF) << 21) | std::uint64_t(x & 0x1FFFFF);
}

std::int64_t cell_of(float value, float size)
{
  // floor, not truncation, so -0.5 falls in cell -1 and cell 0 is not twice as wide.
  return std::int64_t(std::floor(value / size));
}

void bail(Work& w, const std::vector<int>& unpaired)
{
  // Only transforms still unpaired are marked; pairs made before the bail stand.
  for (int u : unpaired)
  {
    if (w.pair[u] < 0)
      w.bailed[u] = 1;
  }
}

// Rule 4: every transform with its candidate tracks, nearest pairs first.
void match_nearest(Work& w, const std::vector<int>& unpaired, const std::vector<int>& free, float max_step)
{
  // The grid is used only when more than 1024 transform-track pairs would be tried. Cells are
  // max_step wide (at least 1) and limit never exceeds max_step, so any track within reach has its
  // predicted position in one of the 27 cells around the transform's cell.
  const bool grid = !w.naive && unpaired.size() * free.size() > 1024;
  const float cell = std::fmax(1.0f, max_step);
  std::vector<std::pair<std::uint64_t, int>>& cells = w.buffers.cells;
  cells.clear();
  if (grid)
  {
    for (int f : free)
    {
      float p[3];
      predicted(w.tracks[f], p);
      cells.emplace_back(cell_key(cell_of(p[0], cell), cell_of(p[1], cell), cell_of(p[2], cell)), f);
    }
    // Free tracks come in increasing order: (cell, track) order keeps each cell's tracks in it.
    std::sort(cells.begin(), cells.end());
  }

  w.candidates.clear();
  auto consider = [&](int u, int f)
  {
    const float d = distance(w.task.transforms[u], w.tracks[f]);
    w.candidates.push_back({d, int(w.candidates.size()), u, f});
    // best and second are kept over every candidate considered, including tracks later taken or
    // out of reach.
    if (d < w.best[u])
    {
      w.second[u] = w.best[u];
      w.best[u] = d;
    }
    else if (d < w.second[u])
      w.second[u] = d;
  };
  for (int u : unpaired)
  {
    w.best[u] = 1e30f;
    w.second[u] = 1e30f;
    if (grid)
    {
      const float* t = w.task.transforms[u].translation;
      const std::int64_t cx = cell_of(t[0], cell), cy = cell_of(t[1], cell), cz = cell_of(t[2], cell);
      for (int dx = -1; dx <= 1; ++dx)
      {
        for (int dy = -1; dy <= 1; ++dy)
        {
          for (int dz = -1; dz <= 1; ++dz)
          {
            const std::uint64_t key = cell_key(cx + dx, cy + dy, cz + dz);
            auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                       [](const auto& entry, std::uint64_t k) { return entry.first < k; });
            for (; it != cells.end() && it->first == key; ++it)
              consider(u, it->second);
          }
        }
      }
    }
    else
    {
      for (int f : free)
        consider(u, f);
    }
    // The cap and the budget are checked after each transform; when either trips, every
    // still-unpaired transform is marked bailed and no nearest pair is made.
    if (!w.naive && (w.candidates.size() > s_candidate_cap || check_budget(w)))
    {
      bail(w, unpaired);
      w.candidates.clear();
      return;
    }
  }

  // Nearest first, with list order breaking ties, so the greedy pass is deterministic.
  std::sort(w.candidates.begin(), w.candidates.end(),
            [](const Candidate& a, const Candidate& b)
            { return a.distance != b.distance ? a.distance < b.distance : a.order < b.order; });
  for (const Candidate& c : w.candidates)
  {
    // A candidate pairs only if both sides are still free and it lies within the track's limit.
    if (w.pair[c.transform] >= 0 || w.taken[c.track] || c.distance > limit(w.tracks[c.track], max_step))
      continue;
    const float best = w.best[c.transform];
    const float second = w.second[c.transform];
    // A transform whose runner-up is under twice the best plus 0.5 is marked ambiguous and left
    // unpaired: best 3 and second 6 are ambiguous (6 < 6.5), but best 3 and second 7 are not. With
    // one candidate, second stays at 1e30 and never counts.
    if (second < 2.0f * best + 0.5f && second < 1e29f)
    {
      w.ambiguous[c.transform] = 1;
      continue;
    }
    make_pair(w, c.transform, c.track, 4);
  }
}

void match_group(Work& w, const std::vector<int>& transforms, const std::vector<int>& tracks, float max_step)
{
  // Hash matches come first; the position rules see only what they leave.
  match_by_hash(w, transforms, tracks);
  std::vector<int>& unpaired = w.buffers.unpaired;
  std::vector<int>& free = w.buffers.free;
  unpaired.clear();
  free.clear();
  for (int u : transforms)
  {
    if (w.pair[u] < 0)
      unpaired.push_back(u);
  }
  for (int f : tracks)
  {
    if (!w.taken[f])
      free.push_back(f);
  }
  if (unpaired.empty() || free.empty())
    return;
  if (check_budget(w))
  {
    bail(w, unpaired);
    return;
  }
  if (unpaired.size() == 1 && free.size() == 1)
  {
    // One against one uses max_step itself, not the track's tighter limit.
    if (distance(w.task.transforms[unpaired[0]], w.tracks[free[0]]) <= max_step)
      make_pair(w, unpaired[0], free[0], 2);
    return;
  }
  if (unpaired.size() == free.size())
  {
    // Equal counts pair i-th with i-th (both lists are in increasing index) when every such pair
    // lies within its track's limit; one pair out of reach sends the whole group to the nearest
    // rule.
    bool in_order = true;
    for (std::size_t i = 0; i < unpaired.size() && in_order; ++i)
    {
      const Track& f = w.tracks[free[i]];
      in_order = distance(w.task.transforms[unpaired[i]], f) <= limit(f, max_step);
    }
    if (in_order)
    {
      for (std::size_t i = 0; i < unpaired.size(); ++i)
        make_pair(w, unpaired[i], free[i], 3);
      return;
    }
  }
  match_nearest(w, unpaired, free, max_step);
}

// The items with their keys, sorted by key (the items come in increasing order and keep it within a key).
template <typename Key> void group_by(const std::vector<int>& items, Key key, std::vector<Keyed>& keyed)
{
  keyed.clear();
  for (int i : items)
    keyed.push_back({key(i), i});
  sort_by_key(keyed);
}

// The items of the key group that starts at first; returns the end of the group.
std::size_t take_group(const std::vector<Keyed>& keyed, std::size_t first, std::vector<int>& items)
{
  items.clear();
  std::size_t end = first;
  for (; end < keyed.size() && keyed[end].key == keyed[first].key; ++end)
    items.push_back(keyed[end].item);
  return end;
}

// Runs match_group for every key present in both groupings.
void match_groups(Work& w, const std::vector<Keyed>& transforms, const std::vector<Keyed>& tracks, float max_step,
                  bool mark_grouped)
{
  Buffers& b = w.buffers;
  // Both lists are sorted by key, so j only moves forward: one merge pass over each.
  std::size_t j = 0;
  for (std::size_t i = 0; i < transforms.size();)
  {
    const std::uint32_t key = transforms[i].key;
    i = take_group(transforms, i, b.group_transforms);
    while (j < tracks.size() && tracks[j].key < key)
      ++j;
    // A key with no tracks is skipped without marking its transforms grouped, which leaves them
    // for tier 2.
    if (j == tracks.size() || tracks[j].key != key)
      continue;
    take_group(tracks, j, b.group_tracks);
    if (mark_grouped)
    {
      for (int u : b.group_transforms)
        w.grouped[u] = 1;
    }
    match_group(w, b.group_transforms, b.group_tracks, max_step);
  }
}

void append_log(PairLog& pair_log, const FrameTransforms& task, const TransformRecord& u, const Track& t,
                const Track& now, bool tier2, int rule)
{
  // The line is formatted before the lock, so the mutex is held only for the append. Its fields
  // follow write_log's header: the new track's id, tier, rule, parent, step length and turn, the
  // scale change, and the old track's speed and turn.
  char line[256];
  std::snprintf(line, sizeof(line), "%llu %u %c %u %06X %.2f %.2f %.3f %.2f %.2f %u %u %.1f,%.1f,%.1f\n",
                static_cast<unsigned long long>(task.task_number), now.id, tier2 ? '2' : '1', unsigned(rule), u.parent,
                double(length3(now.step)), double(now.turn), double(scale_change(t.basis, u.basis)), double(speed(t)),
                double(t.turn), u.triangles, u.vertices, double(u.translation[0]), double(u.translation[1]),
                double(u.translation[2]));
  std::lock_guard lock(pair_log.mutex);
  if (pair_log.text.size() <= s_log_limit)
    pair_log.text += line;
}

// Tier 2: the transforms no parent group held, by shape, against the free tracks of parents the task no longer has.
// The number of candidates.
std::uint32_t match_tier2(Work& w, float max_step)
{
  Buffers& b = w.buffers;
  const FrameTransforms& task = w.task;
  const std::vector<Track>& tracks = w.tracks;
  // Every transform whose parent had no track group is flagged tier2, whether or not it pairs.
  b.tier2_transforms.clear();
  for (int u : b.transforms)
  {
    if (!w.grouped[u])
    {
      w.tier2[u] = 1;
      b.tier2_transforms.push_back(u);
    }
  }
  // Sorting the whole task's parents lets the binary search below keep only untaken tracks whose
  // parent the task no longer has.
  b.parents.clear();
  for (const TransformRecord& t : task.transforms)
    b.parents.push_back(t.parent);
  std::sort(b.parents.begin(), b.parents.end());
  b.tier2_tracks.clear();
  for (int f : b.tracks)
  {
    if (!w.taken[f] && !std::binary_search(b.parents.begin(), b.parents.end(), tracks[f].parent))
      b.tier2_tracks.push_back(f);
  }
  group_by(
      b.tier2_transforms, [&](int i) { return task.transforms[i].shape_hash; }, b.transform_keys);
  group_by(
      b.tier2_tracks, [&](int i) { return tracks[i].shape_hash; }, b.track_keys);
  // Tier 2 allows half the usual step; mark_grouped is false, so grouped keeps meaning a shared
  // parent.
  match_groups(w, b.transform_keys, b.track_keys, max_step / 2.0f, false);
  // The number of tier-2 transforms, paired or not.
  return std::uint32_t(b.tier2_transforms.size());
}

// The tracks of the task's transforms into next (the id a transform takes, or -1, into took), with the counters and
// the pair log when counting.
void next_tracks(State& state, const Work& w, bool counting, bool log, bool tier2_on, std::vector<Track>& next,
                 std::vector<int>& took)
{
  const Options& options = state.options;
  Counters& counters = state.counters;
  const FrameTransforms& task = w.task;
  const std::vector<Track>& tracks = w.tracks;
  const std::size_t n = task.transforms.size();
  next.clear();
  // took starts at -1 for every transform; next gets one track per transform, in task order.
  took.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i)
  {
    const TransformRecord& u = task.transforms[i];
    Track t;
    t.parent = u.parent;
    t.matrix_hash = u.matrix_hash;
    t.shape_hash = u.shape_hash;
    std::copy(u.translation, u.translation + 3, t.translation);
    std::copy(u.basis, u.basis + 9, t.basis);
    if (w.pair[i] >= 0)
    {
      const Track& before = tracks[w.pair[i]];
      // A paired transform keeps its track's id and takes its displacement as the new step, which
      // predicted() extends in the next match.
      t.id = before.id;
      for (int k = 0; k < 3; ++k)
        t.step[k] = u.translation[k] - before.translation[k];
      took[i] = int(t.id);
      if (counting)
      {
        counters.ids_matched.fetch_add(1);
        if (w.tier2[i])
          counters.ids_matched2.fetch_add(1);
        if (log && w.rule[i] >= 2)
        {
          // The turn is computed only for the log; unlogged tracks keep Track's default turn.
          t.turn = rotation_angle_deg(before.basis, u.basis);
          append_log(state.pair_log, task, u, before, t, w.tier2[i] != 0, w.rule[i]);
        }
      }
    }
    else
    {
      // An unpaired transform always gets a fresh id; whether that id is handed out in took
      // depends on why the transform went unpaired, tested in this order.
      t.id = state.match_state.next_id.fetch_add(1);
      bool takes = false;
      std::atomic<std::uint64_t>* counter = nullptr;
      if (w.bailed[i])
      {
        // Bailed: handed out only when the transform had no parent group.
        counter = &counters.ids_bailed;
        takes = !w.grouped[i];
      }
      else if (w.over && !w.grouped[i])
      {
        // Over budget without a parent group: tier 2 did not run for it, so it counts as bailed
        // too.
        counter = &counters.ids_bailed;
        takes = true;
      }
      else if (w.ambiguous[i])
      {
        // Ambiguous transforms get their id only while ids_ambig_fresh is on.
        counter = &counters.ids_ambiguous;
        takes = options.ids_ambig_fresh.load();
      }
      else if (w.grouped[i] || tier2_on)
      {
        // Within a parent group, or anywhere while tier 2 is on; any other unpaired transform is
        // untracked and gets no id in took.
        counter = &counters.ids_fresh_far;
        takes = true;
      }
      else
        counter = &counters.ids_untracked;
      if (counting)
        counter->fetch_add(1);
      if (takes)
        took[i] = int(t.id);
    }
    next.push_back(t);
  }
}

} // namespace

MatchReport assign_ids(State& state, const FrameTransforms& task, std::vector<Track>& tracks, std::vector<int>& ids,
                       bool counting, std::uint64_t budget_ns)
{
  // One set of buffers per thread, so concurrent matches never share storage and a steady match
  // reallocates nothing.
  thread_local Buffers buffers;
  const Options& options = state.options;
  Work w(task, tracks, buffers);
  w.start = now_ns();
  // The budget is tripled here; stats_line reports the same tripled figure.
  w.budget = 3 * budget_ns;
  w.naive = options.ids_naive.load();
  const float max_step = options.ids_max_step.load();
  const bool tier2_on = options.ids_tier2.load();
  const bool log = counting && options.ids_log.load();
  const std::size_t n = task.transforms.size();
  w.pair.assign(n, -1);
  w.rule.assign(n, 0);
  w.grouped.assign(n, 0);
  w.tier2.assign(n, 0);
  w.ambiguous.assign(n, 0);
  w.bailed.assign(n, 0);
  w.best.assign(n, 1e30f);
  w.second.assign(n, 1e30f);
  // taken is sized by track; the other vectors are sized by transform.
  w.taken.assign(tracks.size(), 0);
  buffers.transforms.resize(n);
  std::iota(buffers.transforms.begin(), buffers.transforms.end(), 0);
  buffers.tracks.resize(tracks.size());
  std::iota(buffers.tracks.begin(), buffers.tracks.end(), 0);

  // Tier 1 groups transforms and tracks by parent display list.
  group_by(
      buffers.transforms, [&](int i) { return task.transforms[i].parent; }, buffers.transform_keys);
  group_by(
      buffers.tracks, [&](int i) { return tracks[i].parent; }, buffers.track_keys);
  match_groups(w, buffers.transform_keys, buffers.track_keys, max_step, true);

  MatchReport report;
  // Tier 2 is skipped once the budget is spent.
  if (tier2_on && !w.over)
    report.tier2_candidates = match_tier2(w, max_step);

  next_tracks(state, w, counting, log, tier2_on, buffers.next, buffers.took);
  // The old tracks' storage is kept for the next match.
  tracks.swap(buffers.next);
  const std::vector<int>& took = buffers.took;

  // Each matrix takes the id of its first transform; a matrix with no valid first transform, or
  // whose transform took no id, gets -1.
  ids.assign(task.matrices.size(), -1);
  for (std::size_t m = 0; m < task.matrices.size() && m < task.first_transform.size(); ++m)
  {
    const int first = task.first_transform[m];
    if (first >= 0 && std::size_t(first) < n)
      ids[m] = took[first];
  }
  return report;
}

float rotation_angle_deg(const float a[9], const float b[9])
{
  float sum = 0.0f;
  for (int r = 0; r < 3; ++r)
  {
    const float* x = a + 3 * r;
    const float* y = b + 3 * r;
    const float xx = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    const float yy = y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
    if (xx < 1e-12f || yy < 1e-12f)
      return 0.0f;
    sum += (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) / (std::sqrt(xx) * std::sqrt(yy));
  }
  // For unit rows, the row cosines sum to the trace of the relative rotation, and acos((trace - 1)
  // / 2) is its angle, converted to degrees; identical bases give a sum of 3 and 0 degrees. A
  // near-zero row returns 0, and the clamp keeps rounding inside acos's domain.
  return std::acos(std::fmin(1.0f, std::fmax(-1.0f, (sum - 1.0f) / 2.0f))) * 57.29578f;
}

float scale_change(const float a[9], const float b[9])
{
  float result = 0.0f;
  for (int r = 0; r < 3; ++r)
  {
    const float x = length3(b + 3 * r);
    const float y = length3(a + 3 * r);
    // Largest relative change in a row's length: rows of length 1 and 2 give |1 - 2| / 2 = 0.5;
    // rows that are both near zero are skipped.
    if (x > 1e-6f || y > 1e-6f)
      result = std::fmax(result, std::fabs(x - y) / std::fmax(x, y));
  }
  return result;
}

} // namespace vesk::ids

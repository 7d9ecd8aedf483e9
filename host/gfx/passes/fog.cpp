/*
 * Rewrites the fog move-word commands of each graphics task's display list according to the fog
 * setting, and can later restore what it changed. begin() reads the mode once per task, prunes the
 * remembered edits and decides whether the pass joins the walk. visit() collects the addresses of
 * fog commands, tracks the geometry mode and, in soft mode, the ratio of each projection and the
 * fogged triangles drawn under it. finish() picks one word for all collected commands, writes it,
 * records the edit for a later "original" mode and keeps a short list of words it wrote, so that
 * later walks still recognise those commands.
 */
#include "host/gfx/passes/fog.h"

#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/hfr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

namespace vesk::fog
{
namespace
{

constexpr std::uint32_t s_fog_command = gbi::move_word(gbi::MoveWordFog);
// Past this many remembered edits, new ones are dropped and m_overflow is set; from then on
// prune_edits never reports that everything was restored.
constexpr std::size_t s_max_edits = 256;
// The oldest known word is dropped first, so a command holding a word written long ago is no
// longer recognised.
constexpr std::size_t s_max_known = 64;

// The fog setting: from the graphics settings and the command channel.
struct Setting
{
  // 0 original, 1 soft, 2 off, as set_mode stores them.
  std::atomic<int> mode{0};
  std::atomic<float> start{0.7f};
};

Setting s_setting;

using ProjectionUse = FogPass::ProjectionUse;

// The ratio of the group of similar projections that draws the most fogged triangles; 0 when none does.
double winning_ratio(const std::vector<ProjectionUse>& projections)
{
  std::vector<ProjectionUse> groups;
  for (const ProjectionUse& p : projections)
  {
    // Projections with no fogged triangles are skipped, as are ratios not above 1.0001:
    // orthographic ones give 0, and the negated test also rejects NaN.
    if (p.fog_triangles == 0 || !(p.ratio > 1.0001))
      continue;
    // A projection joins the first group within 1% of its own ratio: 100.5 joins 100 (0.5 <
    // 1.005), but 102 does not.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const ProjectionUse& g) { return std::fabs(g.ratio - p.ratio) < 0.01 * p.ratio; });
    if (group != groups.end())
      group->fog_triangles += p.fog_triangles;
    else
      groups.push_back(p);
  }
  double ratio = 0.0;
  std::uint64_t best = 0;
  for (const ProjectionUse& g : groups)
  {
    // Strict comparison: on a tie, the group found first wins.
    if (g.fog_triangles > best)
    {
      best = g.fog_triangles;
      ratio = g.ratio;
    }
  }
  return ratio;
}

} // namespace

void FogPass::remember(std::uint32_t address, std::uint32_t word)
{
  std::vector<Edit>& edits = m_remembered;
  auto it = std::find_if(edits.begin(), edits.end(), [&](const Edit& e) { return e.address == address; });
  // Writing the game's word back leaves nothing to undo, so any record for that address is
  // dropped.
  if (word == s_game_word)
  {
    if (it != edits.end())
      edits.erase(it);
  }
  else if (it != edits.end())
    it->word = word;
  else if (edits.size() < s_max_edits)
    edits.push_back({address, word});
  else
    m_overflow = true;
}

bool is_valid_mode(std::string_view mode)
{
  return mode == "original" || mode == "soft" || mode == "off";
}

void set_mode(std::string_view mode, float start)
{
  s_setting.mode.store(mode == "off" ? 2 : mode == "soft" ? 1 : 0);
  // A start outside (0, 1) keeps the previous start, while the mode still changes.
  if (start > 0.0f && start < 1.0f)
    s_setting.start.store(start);
}

std::string mode_name()
{
  const int mode = s_setting.mode.load();
  if (mode <= 0)
    return "original";
  return mode == 1 ? "soft" : "off";
}

float soft_start()
{
  return s_setting.start.load();
}

std::string stats_line(const Statistics& statistics)
{
  const Statistics& s = statistics;
  std::string last;
  {
    // finish() writes last_edit under the same mutex.
    std::lock_guard lock(s.mutex);
    last = s.last_edit;
  }
  char text[256];
  std::snprintf(
      text, sizeof(text), "fog=%s start=%.2f tasks=%llu found=%llu edits=%llu dirty=%d outstanding=%u walks=%llu",
      mode_name().c_str(), static_cast<double>(s_setting.start.load()), static_cast<unsigned long long>(s.tasks.load()),
      static_cast<unsigned long long>(s.found.load()), static_cast<unsigned long long>(s.edits.load()),
      s.dirty.load() ? 1 : 0, s.outstanding.load(), static_cast<unsigned long long>(s.walks.load()));
  return std::string(text) + " last: " + last;
}

bool FogPass::prune_edits(const std::uint8_t* rdram)
{
  std::vector<Edit>& edits = m_remembered;
  // An edit is forgotten once its address no longer holds the fog command or its word was changed
  // by someone else, since restoring there would clobber a rebuilt list.
  std::erase_if(
      edits, [&](const Edit& e)
      { return gbi::word_at(rdram, e.address) != s_fog_command || gbi::word_at(rdram, e.address + 4) != e.word; });
  m_statistics->outstanding.store(static_cast<std::uint32_t>(edits.size()));
  return edits.empty() && !m_overflow;
}

bool FogPass::is_known_word(std::uint32_t word) const
{
  return std::find(m_known.begin(), m_known.end(), word) != m_known.end();
}

std::uint32_t fog_word_for_ratio(double ratio, float start)
{
  if (ratio <= 1.0001)
    return s_game_word;
  // s is the fraction of far at which fog starts, kept above near (far/ratio) by 1%.
  const double s = std::max(1.01 / ratio, static_cast<double>(start));
  // Maps the depth s·far through a perspective with near = far/ratio to the 0..1000 scale:
  // ((r+1)-2/s)/(r-1) is the NDC z. Capped at 996, the game's own start. Example: r=10 and s=0.7
  // give 0.905, so min ≈ 952.4.
  const double min = std::min(((-2.0 / s + (ratio + 1.0)) / (ratio - 1.0) + 1.0) * 500.0, 996.0);
  // For min 952.4, multiplier = 128000/47.6 ≈ 2689 and offset ≈ -2433; min 996 gives the game's
  // 32000 and -31744.
  const double multiplier = std::min(128000.0 / (1000.0 - min), 32767.0);
  const double offset = std::clamp((500.0 - min) * 256.0 / (1000.0 - min), -32768.0, 32767.0);
  return (static_cast<std::uint32_t>(std::lround(multiplier)) << 16) |
         (static_cast<std::uint32_t>(std::lround(offset)) & 0xFFFF);
}

double projection_ratio(const float m[16])
{
  // Column 3 of rows 0..2 (m[r][3]) is the perspective part; all near zero means orthographic.
  const double a0 = std::fabs(m[3]);
  const double a1 = std::fabs(m[7]);
  const double a2 = std::fabs(m[11]);
  if (std::max({a0, a1, a2}) <= 0.0001)
    return 0.0;
  const int k = (a2 > a0 && a2 > a1) ? 2 : a1 > a0 ? 1 : 0;
  // For the usual form m[2][2]=(f+n)/(n-f), m[2][3]=-1, o = -(f+n)/(f-n), and (o-1)/(o+1) reduces
  // to f/n: n=10, f=1000 gives 100.
  const double o = -static_cast<double>(m[4 * k + 2]) / static_cast<double>(m[4 * k + 3]);
  if (std::fabs(o + 1.0) <= 1e-9)
    return 0.0;
  return (o - 1.0) / (o + 1.0);
}

gfx::DisplayListVisitor* FogPass::begin(std::uint8_t* rdram)
{
  if (!rdram)
    return nullptr;
  // The mode is read once, so a change during the walk applies from the next task.
  m_mode = s_setting.mode.load();
  if (m_mode != 0)
    prune_edits(rdram);
  else
  {
    // In original mode the walk is needed only while earlier edits may still stand.
    if (!m_statistics->dirty.load())
      return nullptr;
    if (prune_edits(rdram))
    {
      m_statistics->dirty.store(false);
      return nullptr;
    }
  }
  m_statistics->walks.fetch_add(1);
  m_rdram = rdram;
  m_geometry = 0;
  m_projections.clear();
  m_fog_commands.clear();
  return this;
}

gfx::DisplayListVisitor::Opcodes FogPass::opcodes() const
{
  static const Opcodes read = gfx::opcode_set(
      {F3DEX2::GeometryMode, F3DEX2::Matrix, F3DEX2::MoveWord, F3DEX2::Triangle1, F3DEX2::Triangle2, F3DEX2::Quad});
  return read;
}

bool FogPass::visit(const gfx::DisplayListWalk& walk)
{
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  switch (walk.opcode())
  {
  case F3DEX2::GeometryMode:
    m_geometry = gbi::geometry_mode(m_geometry, w0, w1);
    break;
  case F3DEX2::Matrix: // only projections matter
    // Only soft mode uses ratios, so other modes skip reading the matrix.
    if (gbi::is_projection(w0) && m_mode == 1)
    {
      float m[16];
      hfr::read_n64_matrix(m_rdram, walk.resolve(w1), m);
      m_projections.push_back({projection_ratio(m), 0});
    }
    break;
  case F3DEX2::MoveWord: // the fog word (segments are the walk's)
    // Only fog words that are the game's own or that this pass wrote are taken; any other value is
    // left alone.
    if (w0 == s_fog_command && (w1 == s_game_word || is_known_word(w1)))
      m_fog_commands.push_back(walk.address());
    break;
  case F3DEX2::Triangle1:
  case F3DEX2::Triangle2:
  case F3DEX2::Quad:
    // Triangles before the first projection, or drawn with fog off, are not counted. Triangle2 and
    // Quad count as two.
    if (!m_projections.empty() && (m_geometry & gbi::GeometryFog) != 0)
      m_projections.back().fog_triangles += walk.opcode() == F3DEX2::Triangle1 ? 1 : 2;
    break;
  default:
    break;
  }
  // Never stops early: the winning projection is known only at the end.
  return true;
}

void FogPass::finish(gfx::DisplayListWalk::Stop)
{
  if (m_fog_commands.empty())
    return;
  m_statistics->tasks.fetch_add(1);
  m_statistics->found.fetch_add(m_fog_commands.size());

  double ratio = 0.0;
  std::uint32_t word = m_mode == 2 ? 0 : s_game_word;
  if (m_mode == 1)
  {
    ratio = winning_ratio(m_projections);
    // Soft mode without a fogged perspective projection leaves the list untouched.
    if (ratio == 0.0)
      return;
    word = fog_word_for_ratio(ratio, s_setting.start.load());
  }
  if (word != s_game_word && !is_known_word(word))
  {
    if (m_known.size() == s_max_known)
      m_known.pop_front();
    m_known.push_back(word);
  }
  for (std::uint32_t address : m_fog_commands)
  {
    if (gbi::word_at(m_rdram, address + 4) != word)
    {
      gbi::write_word(m_rdram, address + 4, word);
      m_statistics->edits.fetch_add(1);
    }
    // Remembered even when unchanged, so that original mode can restore it.
    remember(address, word);
  }
  // A non-game word keeps edits outstanding; restoring the game word clears dirty only once
  // nothing remains to undo.
  if (word != s_game_word)
    m_statistics->dirty.store(true);
  else if (prune_edits(m_rdram))
    m_statistics->dirty.store(false);
  m_statistics->outstanding.store(static_cast<std::uint32_t>(m_remembered.size()));
  char text[96];
  std::snprintf(text, sizeof(text), "r=%.1f cmds=%zu word=%08X", ratio, m_fog_commands.size(), word);
  std::lock_guard lock(m_statistics->mutex);
  m_statistics->last_edit = text;
}

void reset()
{
  // Only the setting; a pass's remembered edits and statistics stay.
  s_setting.mode.store(0);
  s_setting.start.store(0.7f);
}

} // namespace vesk::fog

/*
 * Pairs the projection groups of the current workloads with those of the previous ones. Within
 * each pair it then pairs the view-projection transforms, world transforms, texture tiles and
 * look-at records that carry over, so that motion between the two can be interpolated.
 * matchProjectionGroups scores every group pair by view and projection distance and pairs the
 * groups greedily. pairProjectionGroups finds candidate records through game calls with equal keys
 * (gameCallKey over the call's state and its world group ids), pairs them in sorted order and
 * starts each one from the history record of the previous slot. Results go into workloadMatches
 * for the current slot, the per-slot delta flags and the context's changed flags; the m_ vectors
 * are scratch lists cleared on each use.
 */
#include "kiln/base/MatrixHelpers.h"
#include "kiln/frame/InterpolationMatcher.h"
#include "kiln/frame/InterpolationMatcher_private.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <tuple>
#include <xxhash.h>

namespace Kiln
{
namespace
{

// Flag bits of a GameCallTag, kept above the 10-bit member index and 20-bit call index packed
// below them; candidate tags are ANDed, so a flag holds for a candidate only when both calls carry
// it.
constexpr uint64_t TagDrawOrder = 1ull << 30;
constexpr uint64_t TagTiles = 1ull << 31;
constexpr uint64_t TagSameTexture = 1ull << 32;
// Geometry mode bits that must both be set on each call of a pair for its look-at records to be
// paired.
constexpr uint32_t GeometryLighting = 1u << 17;
constexpr uint32_t GeometryTextureGen = 1u << 18;
// The largest finite float; a world score part at or above it, or a NaN part, adds nothing to the
// score.
constexpr float MaxFloat = 3.4028235e38f;

// Bits 0 to 9 of a tag: the group member the call came from.
uint32_t tagMember(GameCallTag tag)
{
  return uint32_t(tag & 0x3FF);
}

// Bits 10 to 29 of a tag: the call's index within its projection.
uint32_t tagCall(GameCallTag tag)
{
  return uint32_t((tag >> 10) & 0xFFFFF);
}

// The game call a tag names in a group, or null when the group or projection has no such entry.
const GameCall* taggedCall(std::span<const Workload> ring, const ProjectionGroup& group, GameCallTag tag)
{
  // Both indexes are checked against the group and the projection, so a tag that does not resolve
  // yields null instead of a read out of range.
  if (tagMember(tag) >= group.size())
  {
    return nullptr;
  }
  const Projection& projection = projectionOf(ring, group[tagMember(tag)]);
  return tagCall(tag) < projection.gameCallCount ? &projection.gameCalls[tagCall(tag)] : nullptr;
}

uint32_t worldTransformCount(const DrawCall& call)
{
  // The world matrix range is inclusive: min 3 and max 5 give 3, and max below min means the call
  // uses none.
  return call.maxWorldMatrix >= call.minWorldMatrix ? uint32_t(call.maxWorldMatrix - call.minWorldMatrix) + 1 : 0;
}

// The look-at record of a call: that of the vertex named by its first face index.
bool callLookAt(const DrawData& d, const GameCall& call, uint32_t& index)
{
  if (call.firstIndex >= d.faceIndices.size() || d.faceIndices[call.firstIndex] >= d.srcLookAtIndices.size())
  {
    return false;
  }
  // The stored look-at value carries two low bits, which are shifted off to give the record index.
  index = d.srcLookAtIndices[d.faceIndices[call.firstIndex]] >> 2;
  return true;
}

void sortUnique(std::vector<std::pair<uint32_t, uint32_t>>& set)
{
  // Sorting first lets std::unique drop every duplicate, since it removes only adjacent ones;
  // pairs repeat when several call pairs share a transform, tile or look-at.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

// By score, a NaN last, then in the order the candidates were listed (by current, then previous index).
bool scoreBefore(const PairCandidate& a, const PairCandidate& b)
{
  const bool aNan = std::isnan(a.score);
  if (aNan != std::isnan(b.score))
  {
    return !aNan;
  }
  if (!aNan && a.score != b.score)
  {
    return a.score < b.score;
  }
  // The index tie-break makes the order total, so the unstable std::sort yields the same greedy
  // pairing on every run.
  return std::tie(a.currentIndex, a.previousIndex) < std::tie(b.currentIndex, b.previousIndex);
}

float coordinate(const RDPTile& tile, int k)
{
  // Even k gives s coordinates and odd k gives t coordinates; the tile loop relies on this when it
  // picks the axis for each k.
  const float values[4] = {tile.uls, tile.ult, tile.lrs, tile.lrt};
  return values[k];
}
} // namespace

uint64_t gameCallKey(const GameCall& call, uint32_t idHash)
{
  const DrawCall& c = call.callDesc;
  // The key covers the combiner, the other modes, the geometry mode, the triangle count and the
  // hash of the call's world group ids, so only calls alike in all of these are compared.
  const uint32_t words[7] = {c.colorCombiner[0], c.colorCombiner[1], c.otherModeL, c.otherModeH,
                             c.geometryMode,     c.triangleCount,    idHash};
  uint8_t bytes[28];
  // Words are laid out least significant byte first, so the hash does not depend on the host's
  // byte order.
  for (int i = 0; i < 7; i++)
  {
    for (int b = 0; b < 4; b++)
    {
      bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    }
  }
  return XXH3_64bits(bytes, sizeof(bytes));
}

TransformDistance transformDistance(const glm::mat4& current, const glm::mat4& currentViewProj,
                                    const glm::mat4& previous, const glm::mat4& previousViewProj,
                                    const TransformPair* previousPair)
{
  TransformDistance result;
  // When the 3x3 parts have determinants of opposite sign, one of them is mirrored; the result is
  // then returned without valid being set, and such transforms are not paired.
  if (glm::determinant(toFloat3x3(previous)) * glm::determinant(toFloat3x3(current)) < 0.0f)
  {
    return result;
  }
  // Translation is compared with where the previous transform would be after the step kept in its
  // history, so steady motion scores near zero: previous x 10, step 2 and current x 12 give a
  // world distance of 0.
  glm::vec4 predicted = previous[3];
  if (previousPair != nullptr)
  {
    predicted += previousPair->translationStep;
  }
  result.world = glm::length(glm::vec3(current[3] - predicted));
  result.rotation = 0.0f;
  // Each basis axis adds 1 minus the cosine of its angle to the previous axis: the same direction
  // adds 0 and a quarter turn adds 1.
  for (int k = 0; k < 3; k++)
  {
    result.rotation += 1.0f - glm::dot(glm::normalize(glm::vec3(current[k])), glm::normalize(glm::vec3(previous[k])));
  }
  const auto project = [](const glm::vec4& row, const glm::mat4& viewProj)
  {
    const glm::vec4 p = transformRow(row, viewProj);
    // The perspective divide is skipped when w is near zero, so the projection never divides by
    // it.
    return std::fabs(p.w) < 1e-6f ? p : p / p.w;
  };
  result.screen = glm::length(glm::vec3(project(current[3], currentViewProj) - project(previous[3], previousViewProj)));
  result.valid = true;
  return result;
}

void InterpolationMatcher::collectGameCalls(uint32_t member, const Workload& workload, const Projection& projection,
                                            std::vector<CallEntry>& calls)
{
  const DrawData& d = workload.drawData;
  for (uint32_t n = 0; n < projection.gameCallCount; n++)
  {
    const GameCall& call = projection.gameCalls[n];
    // hash folds the world group ids of the call's matrices in order (hash * 33 ^ id), so calls
    // with equal keys use the same groups in the same order.
    uint32_t hash = 0;
    uint64_t bits = 0;
    if (call.callDesc.maxWorldMatrix >= call.callDesc.minWorldMatrix)
    {
      for (uint32_t t = call.callDesc.minWorldMatrix; t <= call.callDesc.maxWorldMatrix; t++)
      {
        const MatrixGroup& g = worldGroup(d, t);
        hash = (hash * 33) ^ g.id;
        // A call gets the draw-order flag when any of its matrices is ungrouped, or sits in a
        // group of order 1 that is not NeverPairedId.
        if (g.id == UngroupedId || (g.id != NeverPairedId && g.order == 1))
        {
          bits |= TagDrawOrder;
        }
        bits |= g.tile != 0 ? TagTiles : 0;
        bits |= g.tile == 2 ? TagSameTexture : 0;
      }
    }
    // member and n are cut to their 10-bit and 20-bit fields so that they stay below the flag
    // bits.
    const GameCallTag tag = (member % 1024) | (uint64_t(n % (1u << 20)) << 10) | bits;
    calls.emplace_back(gameCallKey(call, hash), tag);
  }
}

void InterpolationMatcher::matchProjectionGroups(PairingContext& context, const std::vector<ProjectionGroup>& current,
                                                 const std::vector<ProjectionGroup>& previousGroups)
{
  m_groupCandidates.clear();
  // Every current group is scored against every previous group by the L1 distance of the view and
  // projection matrices of their first members: 2 current and 3 previous groups give 6 candidates.
  for (uint32_t i = 0; i < current.size(); i++)
  {
    for (uint32_t j = 0; j < previousGroups.size(); j++)
    {
      const ProjectionRef& c = current[i].front();
      const ProjectionRef& p = previousGroups[j].front();
      const DrawData& cd = context.ring[c.workloadIndex].drawData;
      const DrawData& pd = context.ring[p.workloadIndex].drawData;
      const uint32_t ct = projectionOf(context.ring, c).transformIndex;
      const uint32_t pt = projectionOf(context.ring, p).transformIndex;
      const float score = matrixL1Distance(matrixAt(cd.viewTransforms, ct), matrixAt(pd.viewTransforms, pt)) +
                          matrixL1Distance(matrixAt(cd.projTransforms, ct), matrixAt(pd.projTransforms, pt));
      m_groupCandidates.push_back({i, j, score});
    }
  }
  // Pairing is greedy from the lowest score, and each group is paired at most once, so groups are
  // left unpaired when the counts differ.
  std::sort(m_groupCandidates.begin(), m_groupCandidates.end(), scoreBefore);
  m_currentUsed.assign(current.size(), false);
  m_previousUsed.assign(previousGroups.size(), false);
  for (const PairCandidate& candidate : m_groupCandidates)
  {
    if (m_currentUsed[candidate.currentIndex] || m_previousUsed[candidate.previousIndex])
    {
      continue;
    }
    m_currentUsed[candidate.currentIndex] = true;
    m_previousUsed[candidate.previousIndex] = true;
    pairProjectionGroups(context, current[candidate.currentIndex], previousGroups[candidate.previousIndex]);
  }
}

void InterpolationMatcher::pairProjectionGroups(PairingContext& context, const ProjectionGroup& current,
                                                const ProjectionGroup& previous)
{
  // front() is read below, so a group that is empty on either side is skipped.
  if (current.empty() || previous.empty())
  {
    return;
  }
  std::span<Workload> ring = context.ring;
  const uint32_t currentSlot = current.front().workloadIndex;
  const uint32_t previousSlot = previous.front().workloadIndex;
  Workload& w = ring[currentSlot];
  const Workload& p = ring[previousSlot];
  DrawData& wd = w.drawData;
  const DrawData& pd = p.drawData;
  WorkloadMatch& m = workloadMatches[currentSlot];
  // A group whose workload was not paired at position i has no records to fill.
  if (!m.hasPrevious)
  {
    return;
  }
  // h is the match record kept for the previous slot, if there is one; each pair found below
  // starts from its entry there, so decisions carry over from frame to frame.
  const WorkloadMatch* h = historyRecord(context.previous, previousSlot);
  m_currentCalls.clear();
  m_previousCalls.clear();
  m_worldSet.clear();
  m_tileSet.clear();
  m_lookAtSet.clear();

  // Members and view-projection pairs by position.
  bool haveFirst = false;
  // The first member that has a view-projection slot and a counterpart at the same position in the
  // previous group decides the pair, and later members copy its result from slot f. A failed match
  // clears haveFirst, so the next member tries instead.
  uint32_t f = 0;
  for (uint32_t e = 0; e < current.size(); e++)
  {
    const Projection& projection = projectionOf(ring, current[e]);
    collectGameCalls(e, ring[current[e].workloadIndex], projection, m_currentCalls);
    const uint32_t t = projection.transformIndex;
    if (t >= m.viewProjPairs.size())
    {
      continue;
    }
    if (haveFirst)
    {
      m.viewProjPairs[t] = m.viewProjPairs[f];
      continue;
    }
    if (e >= previous.size())
    {
      continue;
    }
    f = t;
    haveFirst = true;
    TransformPair& pair = m.viewProjPairs[t];
    // A pair matched earlier keeps its decision, but it still becomes the one that later members
    // copy.
    if (pair.matched)
    {
      continue;
    }
    const uint32_t r = projectionOf(ring, previous[e]).transformIndex;
    const MatrixGroup& g = viewProjGroup(wd, t);
    const MatrixGroup& gp = viewProjGroup(ring[previous[e].workloadIndex].drawData, r);
    MatrixGroup settings = g;
    bool matched = false;
    // An ungrouped transform is paired with decomposition off and translation, rotation, scale and
    // skew interpolation on. A NeverPairedId transform stays unmatched, and any other needs equal
    // group ids.
    if (g.id == UngroupedId)
    {
      matched = true;
      settings.decompose = 0;
      settings.pos = settings.rot = settings.sca = settings.skew = 1;
    }
    else if (g.id != NeverPairedId)
    {
      matched = g.id == gp.id;
    }
    if (!matched || r >= pd.viewTransforms.size() || t >= wd.viewTransforms.size())
    {
      pair = TransformPair();
      haveFirst = false;
      continue;
    }
    if (h != nullptr && r < h->viewProjPairs.size())
    {
      pair.copyHistory(h->viewProjPairs[r]);
    }
    const glm::mat4& previousView = pd.viewTransforms[r];
    const glm::mat4& currentView = wd.viewTransforms[t];
    // The interpolation decisions run after the history is copied in, so they start from it; the
    // decomposition is then updated for the current view.
    pair.decideTranslationInterpolation(previousView, currentView, settings.pos);
    pair.decideRotationInterpolation(previousView, currentView, settings.rot, settings.sca, settings.skew);
    pair.updateDecomposition(currentView, settings.decompose != 0);
    pair.previousIndex = r;
    pair.matched = true;
  }
  // Previous calls are collected in a loop of their own because the loop above leaves members
  // early with continue.
  for (uint32_t e = 0; e < previous.size(); e++)
  {
    collectGameCalls(e, ring[previous[e].workloadIndex], projectionOf(ring, previous[e]), m_previousCalls);
  }

  // Candidates from calls with equal keys, in key order; the sets are sorted afterwards, so the order among equal
  // keys does not matter.
  const auto byKey = [](const CallEntry& a, const CallEntry& b) { return a.first < b.first; };
  // Both lists sort by key, then by tag. Since current keys ascend, prevBegin only moves forward,
  // and the merge stays linear in the two lists plus the runs of equal keys.
  std::sort(m_currentCalls.begin(), m_currentCalls.end());
  std::sort(m_previousCalls.begin(), m_previousCalls.end());
  auto prevBegin = m_previousCalls.begin();
  for (const CallEntry& entry : m_currentCalls)
  {
    prevBegin = std::lower_bound(prevBegin, m_previousCalls.end(), entry, byKey);
    const GameCall* c = taggedCall(ring, current, entry.second);
    // Every previous call with the same key is a candidate; c is null when its tag does not
    // resolve, which ends the inner loop at once.
    for (auto it = prevBegin; it != m_previousCalls.end() && it->first == entry.first && c != nullptr; ++it)
    {
      const GameCall* q = taggedCall(ring, previous, it->second);
      if (q == nullptr)
      {
        continue;
      }
      const DrawCall& cc = c->callDesc;
      const DrawCall& qc = q->callDesc;
      const uint64_t both = entry.second & it->second;
      const uint32_t transforms = worldTransformCount(cc);
      // World matrices pair position by position only when both calls carry the draw-order flag
      // and use the same count, and only for entries whose groups agree and are eligible.
      if ((both & TagDrawOrder) != 0 && transforms == worldTransformCount(qc))
      {
        for (uint32_t k = 0; k < transforms; k++)
        {
          const uint32_t a = cc.minWorldMatrix + k;
          const uint32_t b = qc.minWorldMatrix + k;
          const MatrixGroup& ga = worldGroup(wd, a);
          const MatrixGroup& gb = worldGroup(pd, b);
          if (ga.id == gb.id && (ga.id == UngroupedId || (ga.id != NeverPairedId && ga.order == 1)))
          {
            m_worldSet.emplace_back(a, b);
          }
        }
      }
      // Tiles pair by position when both calls use the same nonzero count; when both also carry
      // the same-texture flag, a pair needs the same texture reference too.
      if ((both & TagTiles) != 0 && cc.tileCount != 0 && cc.tileCount == qc.tileCount)
      {
        for (uint32_t i = 0; i < cc.tileCount; i++)
        {
          const uint32_t a = cc.tileIndex + i;
          const uint32_t b = qc.tileIndex + i;
          if ((both & TagSameTexture) != 0 &&
              (a >= wd.textureTiles.size() || b >= pd.textureTiles.size() ||
               wd.textureTiles[a].textureReference != pd.textureTiles[b].textureReference))
          {
            continue;
          }
          m_tileSet.emplace_back(a, b);
        }
      }
      const uint32_t lookAtModes = GeometryLighting | GeometryTextureGen;
      uint32_t la = 0;
      uint32_t lb = 0;
      // A look-at pair needs lighting and texture generation both on in both calls.
      if ((cc.geometryMode & lookAtModes) == lookAtModes && (qc.geometryMode & lookAtModes) == lookAtModes &&
          callLookAt(wd, *c, la) && callLookAt(pd, *q, lb))
      {
        m_lookAtSet.emplace_back(la, lb);
      }
    }
  }
  sortUnique(m_worldSet);
  sortUnique(m_tileSet);
  sortUnique(m_lookAtSet);

  // World transforms by distance, greedily.
  const glm::mat4& currentViewProj =
      matrixAt(wd.viewProjTransforms, projectionOf(ring, current.front()).transformIndex);
  const glm::mat4& previousViewProj =
      matrixAt(pd.viewProjTransforms, projectionOf(ring, previous.front()).transformIndex);
  m_candidates.clear();
  for (const IndexPair& pair : m_worldSet)
  {
    // Pairs whose indices lie past either world transform array are dropped.
    if (pair.first >= wd.worldTransforms.size() || pair.second >= pd.worldTransforms.size())
    {
      continue;
    }
    const TransformPair* history =
        h != nullptr && pair.second < h->worldPairs.size() ? &h->worldPairs[pair.second] : nullptr;
    const TransformDistance distance = transformDistance(wd.worldTransforms[pair.first], currentViewProj,
                                                         pd.worldTransforms[pair.second], previousViewProj, history);
    if (!distance.valid)
    {
      continue;
    }
    float score = 0.0f;
    // Example: world 2, rotation 0.1 and screen infinity score 2.1, since a part at or above
    // MaxFloat, or a NaN part, counts as 0.
    for (float part : {distance.world, distance.rotation, distance.screen})
    {
      score += part < MaxFloat ? part : 0.0f;
    }
    m_candidates.push_back({pair.first, pair.second, score});
  }
  std::sort(m_candidates.begin(), m_candidates.end(), scoreBefore);
  DeltaUploadFlags flags;
  // Pairing is greedy as for groups: the closest pair wins and each transform on either side is
  // used once. pairWorldTransform marks both and gathers delta flags, which are ORed into the
  // slot's flags after the loop.
  for (const PairCandidate& candidate : m_candidates)
  {
    if (m.worldPairs[candidate.currentIndex].matched || m.previousWorldUsed[candidate.previousIndex])
    {
      continue;
    }
    pairWorldTransform(w, p, m, h, candidate.currentIndex, candidate.previousIndex, flags);
  }
  m_deltaFlags[currentSlot].positions |= flags.positions;
  m_deltaFlags[currentSlot].texcoords |= flags.texcoords;

  // Tiles with a scroll offset that survives wrapping.
  for (const IndexPair& pair : m_tileSet)
  {
    if (pair.first >= m.tileMatches.size() || pair.second >= m.previousTileUsed.size() ||
        m.tileMatches[pair.first].matched || m.previousTileUsed[pair.second])
    {
      continue;
    }
    const RDPTile& l = wd.rdpTiles[pair.first];
    const RDPTile& r = pd.rdpTiles[pair.second];
    // Tiles pair only when format, size, stride, masks, clamp modes and shifts all agree.
    if (l.fmt != r.fmt || l.siz != r.siz || l.stride != r.stride || l.masks != r.masks || l.maskt != r.maskt ||
        l.cms != r.cms || l.cmt != r.cmt || l.shifts != r.shifts || l.shiftt != r.shiftt)
    {
      continue;
    }
    TileMatch& match = m.tileMatches[pair.first];
    // The match starts from the previous slot's history, so a scroll offset carries over.
    if (h != nullptr && pair.second < h->tileMatches.size())
    {
      match = h->tileMatches[pair.second];
    }
    // k walks uls, ult, lrs and lrt; even k uses the s-axis mask and mode, odd k the t-axis ones.
    for (int k = 0; k < 4; k++)
    {
      const bool sAxis = (k & 1) == 0;
      const int64_t wrap = sAxis ? l.masks : l.maskt;
      const uint32_t mode = sAxis ? l.cms : l.cmt;
      const float lx = coordinate(l, k);
      const float d = lx - coordinate(r, k);
      bool same = false;
      // With mode 0, the coordinate counts as the same when it equals the previous one plus the
      // kept offset, modulo 4 * mask when a mask is set. Mask 5 gives period 20, and u 23 and v 3
      // both reduce to 3; the double modulo keeps negatives in range, so -1 becomes 19.
      if (mode == 0)
      {
        const int64_t u = std::lroundf(lx);
        const int64_t v = std::lroundf(coordinate(r, k) + match.offset[k]);
        if (wrap != 0)
        {
          const int64_t period = 4 * wrap;
          same = ((u % period) + period) % period == ((v % period) + period) % period;
        }
        else
        {
          same = u == v;
        }
      }
      // base uses the offset kept so far, before this frame's difference may replace it.
      match.base[k] = lx - match.offset[k];
      // A new offset is kept only when the step is shorter than twice the mask; with mask 0 the
      // offset never changes.
      if (!same && std::fabs(d) < float(2 * wrap))
      {
        match.offset[k] = d;
      }
      // Any coordinate that moved marks the tiles as changed, whether or not its offset was kept.
      context.result.tilesChanged = context.result.tilesChanged || d != 0.0f;
    }
    match.matched = true;
    m.previousTileUsed[pair.second] = true;
  }

  // Look-at records.
  for (const IndexPair& pair : m_lookAtSet)
  {
    // Look-at records pair in set order, each side at most once; the deltas hold the change of the
    // x and y vectors, with w set to 0.
    if (pair.first >= m.lookAtMatches.size() || pair.second >= m.previousLookAtUsed.size() ||
        m.lookAtMatches[pair.first].matched || m.previousLookAtUsed[pair.second])
    {
      continue;
    }
    LookAtMatch& match = m.lookAtMatches[pair.first];
    if (h != nullptr && pair.second < h->lookAtMatches.size())
    {
      match = h->lookAtMatches[pair.second];
    }
    const RSPLookAt& a = wd.rspLookAts[pair.first];
    const RSPLookAt& b = pd.rspLookAts[pair.second];
    match.matched = true;
    match.deltaX = glm::vec4(a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], 0.0f);
    match.deltaY = glm::vec4(a.y[0] - b.y[0], a.y[1] - b.y[1], a.y[2] - b.y[2], 0.0f);
    m.previousLookAtUsed[pair.second] = true;
    // Every look-at pair sets lookAtChanged, even when its deltas are zero.
    context.result.lookAtChanged = true;
  }
}
} // namespace Kiln

/*
 * Pairs the workloads of one game frame with those of the previous frame, so that frames can be
 * interpolated. matchWorkload runs first on a record. It recycles the record's old projection
 * groups and groups the listed slots' perspective and orthographic projections by camera. It also
 * refills perspective lights and resets the per-slot match records. pairTransforms then pairs
 * workloads by their position in workloadIndices, matches world transforms by id, writes vertex
 * and texcoord deltas, matches projection groups and builds delta upload requests, which
 * submitDeltaUploads sends. The previous argument is the other record of the alternating pair; its
 * paired flag and match records supply history.
 */
#include "kiln/frame/InterpolationMatcher.h"

#include "kiln/base/MatrixHelpers.h"
#include "kiln/frame/InterpolationMatcher_private.h"
#include "kiln/frame/WorkloadBuffers.h"

#include <algorithm>
#include <cmath>
#include <xxhash.h>

namespace Kiln
{
namespace
{

// Hashes count floats starting at element first; callers check the range beforehand, and equal
// hashes are taken to mean equal data.
uint64_t hashFloats(const std::vector<float>& values, uint64_t first, uint64_t count)
{
  return XXH3_64bits(values.data() + first, count * sizeof(float));
}

} // namespace

// Clearing keeps each vector's capacity; hasPrevious false makes historyRecord return null for
// this slot until pairTransforms fills it.
void WorkloadMatch::reset()
{
  viewProjPairs.clear();
  worldPairs.clear();
  tileMatches.clear();
  lookAtMatches.clear();
  previousWorldUsed.clear();
  previousTileUsed.clear();
  previousLookAtUsed.clear();
  previousWorkloadIndex = 0;
  hasPrevious = false;
}

void InterpolationMatcher::matchWorkload(std::span<Workload> ring, const uint32_t* slots, uint32_t count)
{
  // Stays false until pairTransforms, so the next frame's historyRecord ignores this record's
  // stale match data.
  paired = false;
  // Each group is emptied and moved to the spare list, and the emptied outer vector drops the
  // moved-from shells, so group storage survives across frames.
  for (std::vector<ProjectionGroup>* groups : {&perspectiveGroups, &orthographicGroups})
  {
    for (ProjectionGroup& group : *groups)
    {
      group.clear();
      m_spareGroups.push_back(std::move(group));
    }
    groups->clear();
  }
  // The order is kept, because pairTransforms pairs the i-th slot here with the i-th slot of the
  // previous record.
  workloadIndices.assign(slots, slots + count);
  for (uint32_t slot : workloadIndices)
  {
    const Workload& workload = ring[slot];
    for (uint32_t k = 0; k < workload.fbPairCount; k++)
    {
      const FramebufferPair& pair = workload.fbPairs[k];
      for (uint32_t j = 0; j < pair.projectionCount; j++)
      {
        const ProjectionType type = pair.projections[j].type;
        // Other projection types are left out of every group.
        if (type != ProjectionType::Perspective && type != ProjectionType::Orthographic)
        {
          continue;
        }
        std::vector<ProjectionGroup>& groups =
            type == ProjectionType::Perspective ? perspectiveGroups : orthographicGroups;
        const ProjectionRef ref{slot, k, j};
        // A new projection is compared with each group's first member only, so members are never
        // checked against one another.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ProjectionGroup& g) { return sameCamera(ring, g.front(), ref); });
        if (group == groups.end())
        {
          if (m_spareGroups.empty())
          {
            groups.emplace_back();
          }
          else
          {
            groups.push_back(std::move(m_spareGroups.back()));
            m_spareGroups.pop_back();
          }
          groups.back().push_back(ref);
        }
        else
        {
          group->push_back(ref);
        }
      }
    }
  }
  scene = SceneSettings();
  // Filled afresh, so that a paused frame matched again holds each light once.
  for (const ProjectionGroup& group : perspectiveGroups)
  {
    for (const ProjectionRef& ref : group)
    {
      Workload& workload = ring[ref.workloadIndex];
      LightList& lights = workload.fbPairs[ref.pairIndex].projections[ref.projectionIndex].lights;
      lights.count = 0;
      for (const Light& light : workload.sceneLights)
      {
        lights.push(light);
      }
    }
  }
  // Indexed by ring slot, not by position in workloadIndices, so the vector spans the whole ring.
  workloadMatches.resize(ring.size());
  for (WorkloadMatch& match : workloadMatches)
  {
    match.reset();
  }
}

bool InterpolationMatcher::compatibleFramebufferPairs(std::span<const Workload> ring, const ProjectionRef& a,
                                                      const ProjectionRef& b)
{
  // Two refs to the same framebuffer pair are trivially compatible.
  if (a.workloadIndex == b.workloadIndex && a.pairIndex == b.pairIndex)
  {
    return true;
  }
  const FramebufferPair& x = ring[a.workloadIndex].fbPairs[a.pairIndex];
  const FramebufferPair& y = ring[b.workloadIndex].fbPairs[b.pairIndex];
  // A depth mismatch rejects the pair only when both use depth; a pair without depth can still
  // match one with depth.
  if (x.usesDepth() && y.usesDepth() && x.depthAddress != y.depthAddress)
  {
    return false;
  }
  return x.colorImage.address == y.colorImage.address && x.colorImage.fmt == y.colorImage.fmt &&
         x.colorImage.siz == y.colorImage.siz && x.colorImage.width == y.colorImage.width;
}

bool InterpolationMatcher::sameCamera(std::span<const Workload> ring, const ProjectionRef& first,
                                      const ProjectionRef& candidate)
{
  if (!compatibleFramebufferPairs(ring, first, candidate))
  {
    return false;
  }
  const uint32_t t0 = projectionOf(ring, first).transformIndex;
  const uint32_t t1 = projectionOf(ring, candidate).transformIndex;
  const DrawData& d0 = ring[first.workloadIndex].drawData;
  const DrawData& d1 = ring[candidate.workloadIndex].drawData;
  // Both view and projection must agree to within an L1 distance of 1e-6. matrixAt yields a zero
  // matrix for an out-of-range index, so two out-of-range transforms compare equal.
  return matrixL1Distance(matrixAt(d0.viewTransforms, t0), matrixAt(d1.viewTransforms, t1)) <= 1e-6f &&
         matrixL1Distance(matrixAt(d0.projTransforms, t0), matrixAt(d1.projTransforms, t1)) <= 1e-6f;
}

bool InterpolationMatcher::hasCameraOverride(std::span<const Workload> ring) const
{
  return std::any_of(workloadIndices.begin(), workloadIndices.end(),
                     [&](uint32_t slot) { return ring[slot].cameraOverride.active != 0; });
}

void InterpolationMatcher::collectTransformIds(Workload& workload)
{
  // Ungrouped transforms are left out. Never-paired ones are listed as skipped, including those
  // whose group index is invalid, because worldGroup then returns a never-paired group. Only the
  // order-0 member of any other group enters the id map.
  workload.clearTransformIdMap();
  workload.skippedTransforms.clear();
  const DrawData& d = workload.drawData;
  for (uint32_t t = 0; t < d.worldTransforms.size(); t++)
  {
    const MatrixGroup& group = worldGroup(d, t);
    if (group.id == UngroupedId)
    {
      continue;
    }
    if (group.id == NeverPairedId)
    {
      workload.skippedTransforms.push_back(t);
    }
    else if (group.order == 0)
    {
      workload.addTransformAddress(group.id, t);
    }
  }
}

const WorkloadMatch* InterpolationMatcher::historyRecord(const InterpolationMatcher& previous,
                                                         uint32_t previousSlot) const
{
  // No history when the previous record was never paired (as in the first frame), when the slot
  // lies outside its records, or when that record had no previous workload itself.
  if (!previous.paired || previousSlot >= previous.workloadMatches.size())
  {
    return nullptr;
  }
  const WorkloadMatch& record = previous.workloadMatches[previousSlot];
  return record.hasPrevious ? &record : nullptr;
}

InterpolationMatcher::PairingResult InterpolationMatcher::pairTransforms(std::span<Workload> ring,
                                                                         std::span<WorkloadBuffers> buffers,
                                                                         const InterpolationMatcher& previous)
{
  PairingResult result;
  paired = true;
  // Flags restart at false for every ring slot on each call; they gather bits from every transform
  // of a slot.
  m_deltaFlags.assign(ring.size(), DeltaUploadFlags());
  // Extra workloads on the longer side stay unpaired. With 3 current and 2 previous slots, the
  // third current slot keeps hasPrevious false.
  const size_t count = std::min(workloadIndices.size(), previous.workloadIndices.size());
  for (size_t i = 0; i < count; i++)
  {
    const uint32_t currentSlot = workloadIndices[i];
    const uint32_t previousSlot = previous.workloadIndices[i];
    Workload& w = ring[currentSlot];
    Workload& p = ring[previousSlot];
    WorkloadMatch& m = workloadMatches[currentSlot];
    m.previousWorkloadIndex = previousSlot;
    m.hasPrevious = true;
    // Current-side vectors are sized by the current workload's data, and the used flags by the
    // previous workload's.
    m.viewProjPairs.assign(w.drawData.viewProjTransforms.size(), TransformPair());
    m.worldPairs.assign(w.drawData.worldTransforms.size(), TransformPair());
    m.tileMatches.assign(w.drawData.rdpTiles.size(), TileMatch());
    m.lookAtMatches.assign(w.drawData.rspLookAts.size(), LookAtMatch());
    m.previousWorldUsed.assign(p.drawData.worldTransforms.size(), false);
    m.previousTileUsed.assign(p.drawData.rdpTiles.size(), false);
    m.previousLookAtUsed.assign(p.drawData.rspLookAts.size(), false);

    collectTransformIds(w);
    const WorkloadMatch* h = historyRecord(previous, previousSlot);
    // The previous workload's id map was built only if it was paired itself (not in the first frame).
    if (h == nullptr && &p != &w)
    {
      collectTransformIds(p);
    }

    DeltaUploadFlags flags;
    auto cur = w.transformIdMap.begin();
    auto prev = p.transformIdMap.begin();
    // A merge walk that relies on both maps being ordered by id. Current ids {3,5,9} and previous
    // ids {5,7,9} pair 5 with 5 and 9 with 9.
    while (cur != w.transformIdMap.end() && prev != p.transformIdMap.end())
    {
      if (cur->first == prev->first)
      {
        pairWorldTransform(w, p, m, h, cur->second, prev->second, flags);
        ++cur;
        ++prev;
      }
      else if (cur->first < prev->first)
      {
        ++cur;
      }
      else
      {
        ++prev;
      }
    }
    m_deltaFlags[currentSlot].positions |= flags.positions;
    m_deltaFlags[currentSlot].texcoords |= flags.texcoords;

    // Skipped transforms end as default, unmatched pairs.
    for (uint32_t t : w.skippedTransforms)
    {
      m.worldPairs[t] = TransformPair();
    }
  }

  PairingContext context{ring, previous, result};
  // Group matching runs after world pairing and reports tile and look-at changes through
  // context.result.
  matchProjectionGroups(context, perspectiveGroups, previous.perspectiveGroups);
  matchProjectionGroups(context, orthographicGroups, previous.orthographicGroups);

  m_deltaRequests.clear();
  // Bounded by both sizes, so slots without buffers get no requests.
  for (uint32_t slot = 0; slot < m_deltaFlags.size() && slot < buffers.size(); slot++)
  {
    const DrawData& d = ring[slot].drawData;
    // The request points into the vector's storage and spans all of it, read as R32 floats, so the
    // vector must not be resized before the upload is done.
    const auto addRequest = [&](const std::vector<float>& values, uint32_t target)
    {
      BufferUploadRequest request;
      request.data = values.data();
      request.end = values.size();
      request.stride = sizeof(float);
      request.gpuBufferFlags = easel::RenderBufferFlag::FORMATTED;
      request.viewFormats = {easel::RenderFormat::R32_FLOAT};
      request.target = &buffers[slot].drawBuffers[target];
      m_deltaRequests.push_back(std::move(request));
    };
    if (m_deltaFlags[slot].positions)
    {
      addRequest(d.srcVel, WorkloadBuffers::SrcVel);
    }
    if (m_deltaFlags[slot].texcoords)
    {
      addRequest(d.srcTcVel, WorkloadBuffers::SrcTcVel);
    }
  }
  return result;
}

bool InterpolationMatcher::submitDeltaUploads(RenderWorker* worker, BufferUploader* uploader) const
{
  // False tells the caller that nothing was submitted.
  if (m_deltaRequests.empty())
  {
    return false;
  }
  uploader->submit(worker, m_deltaRequests);
  return true;
}

void InterpolationMatcher::pairWorldTransform(Workload& w, const Workload& p, WorkloadMatch& m, const WorkloadMatch* h,
                                              uint32_t a, uint32_t b, DeltaUploadFlags& flags)
{
  DrawData& wd = w.drawData;
  const DrawData& pd = p.drawData;
  // Out-of-range ids leave the pair at its default, unmatched.
  if (a >= wd.worldTransforms.size() || b >= pd.worldTransforms.size())
  {
    return;
  }
  TransformPair& pair = m.worldPairs[a];
  // Carries the pair's history over from the previous frame's pair for transform b.
  if (h != nullptr && b < h->worldPairs.size())
  {
    pair.copyHistory(h->worldPairs[b]);
  }
  const MatrixGroup& g = worldGroup(wd, a);
  const glm::mat4& previousMatrix = pd.worldTransforms[b];
  const glm::mat4& currentMatrix = wd.worldTransforms[a];
  pair.decideTranslationInterpolation(previousMatrix, currentMatrix, g.pos);
  pair.decideRotationInterpolation(previousMatrix, currentMatrix, g.rot, g.sca, g.skew);
  pair.decidePerspectiveInterpolation(previousMatrix, currentMatrix, g.persp);
  pair.updateDecomposition(currentMatrix, g.decompose != 0);
  pair.previousIndex = b;
  pair.matched = true;
  // Marks previous transform b as taken so later matching can tell it is claimed.
  m.previousWorldUsed[b] = true;

  const VertexRange cr = worldVertexRange(wd, a);
  const VertexRange pr = worldVertexRange(pd, b);
  // The transform stays paired, but differing vertex counts mean no per-vertex deltas.
  if (cr.count != pr.count)
  {
    return;
  }
  bool positionsDiffer = false;
  // Positions are xyz triples, so both ranges are checked at 3 floats per vertex.
  const bool positionsReadable =
      wd.srcPos.size() >= (cr.first + cr.count) * 3 && pd.srcPos.size() >= (pr.first + pr.count) * 3;
  // Hashing is needed for position deltas (vert) and for tc mode 2, which skips texcoord deltas
  // when positions changed.
  if ((g.vert != 0 || g.tc == 2) && positionsReadable)
  {
    positionsDiffer =
        hashFloats(wd.srcPos, cr.first * 3, cr.count * 3) != hashFloats(pd.srcPos, pr.first * 3, pr.count * 3);
    if (g.vert != 0 && positionsDiffer)
    {
      if (wd.srcVel.size() < wd.srcPos.size())
      {
        // Grown with zeros to match srcPos.
        wd.srcVel.resize(wd.srcPos.size(), 0.0f);
      }
      for (uint64_t v = 0; v < cr.count * 3; v++)
      {
        // Each velocity component is current minus previous.
        wd.srcVel[cr.first * 3 + v] = wd.srcPos[cr.first * 3 + v] - pd.srcPos[pr.first * 3 + v];
      }
      flags.positions = true;
    }
  }
  if (g.tc == 0)
  {
    return;
  }
  // Set before the checks below, so this slot's texcoord buffer is uploaded even when they return
  // early.
  flags.texcoords = true;
  const bool texcoordsReadable =
      wd.srcTc.size() >= (cr.first + cr.count) * 2 && pd.srcTc.size() >= (pr.first + pr.count) * 2;
  // No texcoord deltas with no vertices, with mode 2 and changed positions, with unreadable data,
  // or with identical texcoords.
  if (cr.count == 0 || (g.tc == 2 && positionsDiffer) || !texcoordsReadable ||
      hashFloats(wd.srcTc, cr.first * 2, cr.count * 2) == hashFloats(pd.srcTc, pr.first * 2, pr.count * 2))
  {
    return;
  }
  if (wd.srcTcVel.size() < wd.srcTc.size())
  {
    wd.srcTcVel.resize(wd.srcTc.size(), 0.0f);
  }
  for (uint64_t v = 0; v < cr.count * 2; v++)
  {
    // v & 1 picks the s or t wrap for alternating components.
    const float wrap = w.tcWrap[v & 1];
    float d = wd.srcTc[cr.first * 2 + v] - pd.srcTc[pr.first * 2 + v];
    // A zero wrap means no wrapping, not a division by zero.
    if (wrap > 0.0f && std::fabs(d) > wrap * 0.5f)
    {
      // Takes the shortest way around the wrap. With wrap 32 and d 30, |30| exceeds 16,
      // lround(30/32) is 1, and d becomes -2.
      d -= float(std::lroundf(d / wrap)) * wrap;
    }
    wd.srcTcVel[cr.first * 2 + v] = d;
  }
}
} // namespace Kiln

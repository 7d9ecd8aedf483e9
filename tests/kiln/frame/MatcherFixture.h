#pragma once

#include "kiln/base/records/Workload.h"
#include "kiln/frame/InterpolationMatcher.h"
#include "kiln/frame/WorkloadBuffers.h"

#include <array>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <utility>

namespace Kiln::test
{
constexpr uint32_t Ungrouped = 0xFFFFFFFF;

inline glm::mat4 translated(float x, float y = 0.0f, float z = 0.0f)
{
  glm::mat4 m(1.0f);
  m[3] = glm::vec4(x, y, z, 1.0f);
  return m;
}

// Builds the parts of a workload that the matcher reads.
struct WorkloadBuilder
{
  Workload& w;

  explicit WorkloadBuilder(Workload& workload) : w(workload)
  {
    w = Workload();
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    w.fbPairs[0].colorImage = {0x100000, 0, 2, 320};
  }

  uint32_t group(const MatrixGroup& g)
  {
    w.drawData.matrixGroups.push_back(g);
    return uint32_t(w.drawData.matrixGroups.size() - 1);
  }

  static MatrixGroup withId(uint32_t id, uint8_t order = 0)
  {
    MatrixGroup g;
    g.id = id;
    g.order = order;
    return g;
  }

  // A view-projection transform with its own group.
  uint32_t camera(const glm::mat4& view, const glm::mat4& projection, uint32_t id = Ungrouped)
  {
    DrawData& d = w.drawData;
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(projection);
    d.viewProjTransforms.push_back(projection * view);
    d.viewProjGroupIndices.push_back(group(withId(id)));
    return uint32_t(d.viewTransforms.size() - 1);
  }

  uint32_t projection(uint32_t transform, ProjectionType type = ProjectionType::Perspective, uint32_t pair = 0)
  {
    FramebufferPair& p = w.fbPairs[pair];
    p.projections.resize(p.projectionCount + 1);
    p.projections[p.projectionCount].type = type;
    p.projections[p.projectionCount].transformIndex = transform;
    return p.projectionCount++;
  }

  // A world transform drawing vertexCount vertices at the given positions (all at its translation otherwise).
  uint32_t world(const glm::mat4& m, const MatrixGroup& g, uint32_t vertexCount = 0, uint32_t address = 0)
  {
    DrawData& d = w.drawData;
    d.worldTransforms.push_back(m);
    d.worldGroupIndices.push_back(group(g));
    d.worldPhysicalAddresses.push_back(address);
    d.worldVertexStarts.push_back(uint32_t(d.srcWorldIndices.size()));
    for (uint32_t v = 0; v < vertexCount; v++)
    {
      d.srcWorldIndices.push_back(uint16_t(d.worldTransforms.size() - 1));
      for (int k = 0; k < 3; k++)
      {
        d.srcPos.push_back(m[3][k]);
        d.srcVel.push_back(0.0f);
      }
      d.srcTc.insert(d.srcTc.end(), {0.0f, 0.0f});
      d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
    }
    return uint32_t(d.worldTransforms.size() - 1);
  }

  // A game call of projection j over world transforms [first, last].
  GameCall& call(uint32_t j, uint16_t first, uint16_t last, uint32_t combiner = 0x1234)
  {
    Projection& p = w.fbPairs[0].projections[j];
    GameCall call;
    call.callDesc.minWorldMatrix = first;
    call.callDesc.maxWorldMatrix = last;
    call.callDesc.colorCombiner[0] = combiner;
    call.callDesc.triangleCount = 2;
    p.gameCalls.push_back(call);
    p.gameCallCount++;
    return p.gameCalls.back();
  }
};

// A ring of four workloads and the two matcher records, used the way the workload thread does.
struct MatcherSequence
{
  std::array<Workload, 4> ring;
  std::array<WorkloadBuffers, 4> buffers;
  std::array<InterpolationMatcher, 2> matchers;
  uint32_t current = 0;
  InterpolationMatcher::PairingResult result;

  InterpolationMatcher& cur() { return matchers[current]; }
  InterpolationMatcher& prev() { return matchers[current ^ 1]; }

  // Matches and pairs the workload at slot as the next game frame.
  InterpolationMatcher& frame(uint32_t slot)
  {
    current ^= 1;
    cur().matchWorkload(ring, &slot, 1);
    result = cur().pairTransforms(ring, buffers, prev());
    return cur();
  }

  const WorkloadMatch& match(uint32_t slot) { return cur().workloadMatches[slot]; }
};
} // namespace Kiln::test

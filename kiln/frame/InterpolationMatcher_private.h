#pragma once

#include "kiln/base/records/Workload.h"
#include "kiln/frame/InterpolationMatcher.h"

#include <algorithm>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <span>
#include <vector>

// Reads of the workload records for the matcher; indices come from display lists and are checked.
namespace Kiln
{
// The group of transforms the game gave no id, paired by draw order.
constexpr uint32_t UngroupedId = 0xFFFFFFFF;
// Transforms that are never paired.
constexpr uint32_t NeverPairedId = 0;

inline const Projection& projectionOf(std::span<const Workload> ring, const ProjectionRef& ref)
{
  return ring[ref.workloadIndex].fbPairs[ref.pairIndex].projections[ref.projectionIndex];
}

// Element i, or a zero matrix past the end.
inline const glm::mat4& matrixAt(const std::vector<glm::mat4>& matrices, uint32_t i)
{
  static const glm::mat4 s_zero(0.0f);
  return i < matrices.size() ? matrices[i] : s_zero;
}

inline const MatrixGroup& groupAt(const DrawData& d, const std::vector<uint32_t>& groupIndices, uint32_t t)
{
  static const MatrixGroup s_never{NeverPairedId};
  if (t >= groupIndices.size() || groupIndices[t] >= d.matrixGroups.size())
  {
    return s_never;
  }
  return d.matrixGroups[groupIndices[t]];
}

inline const MatrixGroup& worldGroup(const DrawData& d, uint32_t t)
{
  return groupAt(d, d.worldGroupIndices, t);
}

inline const MatrixGroup& viewProjGroup(const DrawData& d, uint32_t t)
{
  return groupAt(d, d.viewProjGroupIndices, t);
}

struct VertexRange
{
  uint64_t first = 0;
  uint64_t count = 0;
};

// The vertices of world transform t: from its first vertex to the next transform's, or to the vertex count.
inline VertexRange worldVertexRange(const DrawData& d, uint32_t t)
{
  const uint64_t vertexCount = d.srcWorldIndices.size();
  if (t >= d.worldVertexStarts.size())
  {
    return {};
  }
  const uint64_t first = std::min<uint64_t>(d.worldVertexStarts[t], vertexCount);
  const uint64_t end =
      t + 1 < d.worldVertexStarts.size() ? std::min<uint64_t>(d.worldVertexStarts[t + 1], vertexCount) : vertexCount;
  return {first, end > first ? end - first : 0};
}
} // namespace Kiln

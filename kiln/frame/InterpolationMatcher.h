#pragma once

#include "kiln/base/BufferUploader.h"
#include "kiln/base/TransformPair.h"
#include "kiln/base/records/SceneSettings.h"
#include "kiln/base/records/Workload.h"

#include <cstdint>
#include <glm/vec4.hpp>
#include <span>
#include <utility>
#include <vector>

namespace Kiln
{
struct WorkloadBuffers;

struct ProjectionRef
{
  uint32_t workloadIndex = 0; // ring slot
  uint32_t pairIndex = 0;
  uint32_t projectionIndex = 0;
};

// Projections that look through one camera; the first member stands for the group.
using ProjectionGroup = std::vector<ProjectionRef>;

// Scroll of one RDP tile between two game frames, in quarter texels.
struct TileMatch
{
  glm::vec4 offset = glm::vec4(0.0f);
  glm::vec4 base = glm::vec4(0.0f);
  bool matched = false;
};

struct LookAtMatch
{
  glm::vec4 deltaX = glm::vec4(0.0f); // current minus previous
  glm::vec4 deltaY = glm::vec4(0.0f);
  bool matched = false;
};

// How one workload of the current game frame continues one of the previous frame.
struct WorkloadMatch
{
  std::vector<TransformPair> viewProjPairs;
  std::vector<TransformPair> worldPairs;
  std::vector<TileMatch> tileMatches;
  std::vector<LookAtMatch> lookAtMatches;
  std::vector<bool> previousWorldUsed;
  std::vector<bool> previousTileUsed;
  std::vector<bool> previousLookAtUsed;
  uint32_t previousWorkloadIndex = 0;
  bool hasPrevious = false;

  // Back to a default record, keeping storage.
  void reset();
};

struct DeltaUploadFlags
{
  bool positions = false;
  bool texcoords = false;
};

struct PairCandidate
{
  uint32_t currentIndex = 0;
  uint32_t previousIndex = 0;
  float score = 0.0f;
};

struct TransformDistance
{
  float world = 3.4028235e38f;
  float rotation = 3.4028235e38f;
  float screen = 3.4028235e38f;
  bool valid = false;
};

// Bits 0-9 member index, 10-29 game call index, 30 paired by draw order, 31 tiles pairable, 32 same texture.
using GameCallTag = uint64_t;

uint64_t gameCallKey(const GameCall& call, uint32_t idHash);
TransformDistance transformDistance(const glm::mat4& current, const glm::mat4& currentViewProj,
                                    const glm::mat4& previous, const glm::mat4& previousViewProj,
                                    const TransformPair* previousPair);

// Finds what in one game frame's workloads continues what in the previous frame's, for frame interpolation.
// Used by the workload thread only; two records alternate as current and previous.
class InterpolationMatcher
{
public:
  // What pairTransforms reports.
  struct PairingResult
  {
    bool tilesChanged = false;
    bool lookAtChanged = false;
  };

  // Groups the projections of the listed ring slots, gives every perspective projection its workload's scene lights
  // and starts a new game frame.
  void matchWorkload(std::span<Workload> ring, const uint32_t* slots, uint32_t count);
  // Pairs this record's workloads with previous's, writes vertex deltas and builds their upload requests.
  PairingResult pairTransforms(std::span<Workload> ring, std::span<WorkloadBuffers> buffers,
                               const InterpolationMatcher& previous);
  // Submits the requests of the last pairTransforms; false when there were none.
  bool submitDeltaUploads(RenderWorker* worker, BufferUploader* uploader) const;
  bool hasCameraOverride(std::span<const Workload> ring) const;

  const std::vector<BufferUploadRequest>& deltaRequests() const { return m_deltaRequests; }

  // The frame's scene settings: a new scene preset's after every matchWorkload.
  SceneSettings scene;
  std::vector<WorkloadMatch> workloadMatches;
  std::vector<ProjectionGroup> perspectiveGroups;
  std::vector<ProjectionGroup> orthographicGroups;
  std::vector<uint32_t> workloadIndices;
  bool paired = false;

private:
  struct PairingContext
  {
    std::span<Workload> ring;
    const InterpolationMatcher& previous;
    PairingResult& result;
  };
  using CallEntry = std::pair<uint64_t, GameCallTag>;
  using IndexPair = std::pair<uint32_t, uint32_t>;

  static bool compatibleFramebufferPairs(std::span<const Workload> ring, const ProjectionRef& a,
                                         const ProjectionRef& b);
  static bool sameCamera(std::span<const Workload> ring, const ProjectionRef& first, const ProjectionRef& candidate);
  static void collectTransformIds(Workload& workload);
  void pairWorldTransform(Workload& w, const Workload& p, WorkloadMatch& m, const WorkloadMatch* h, uint32_t a,
                          uint32_t b, DeltaUploadFlags& flags);
  const WorkloadMatch* historyRecord(const InterpolationMatcher& previous, uint32_t previousSlot) const;
  void matchProjectionGroups(PairingContext& context, const std::vector<ProjectionGroup>& current,
                             const std::vector<ProjectionGroup>& previousGroups);
  void pairProjectionGroups(PairingContext& context, const ProjectionGroup& current, const ProjectionGroup& previous);
  void collectGameCalls(uint32_t member, const Workload& workload, const Projection& projection,
                        std::vector<CallEntry>& calls);

  // Scratch, kept between calls.
  // Emptied groups of earlier frames, reused for their storage.
  std::vector<ProjectionGroup> m_spareGroups;
  std::vector<DeltaUploadFlags> m_deltaFlags;
  std::vector<BufferUploadRequest> m_deltaRequests;
  // Group candidates, and world candidates of one pair of groups (filled while the group list is walked).
  std::vector<PairCandidate> m_groupCandidates;
  std::vector<PairCandidate> m_candidates;
  std::vector<bool> m_currentUsed;
  std::vector<bool> m_previousUsed;
  std::vector<CallEntry> m_currentCalls;
  std::vector<CallEntry> m_previousCalls;
  std::vector<IndexPair> m_worldSet;
  std::vector<IndexPair> m_tileSet;
  std::vector<IndexPair> m_lookAtSet;
};
} // namespace Kiln

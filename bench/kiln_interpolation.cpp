// The interpolation matcher's CPU time per game frame for a workload of 2,000 world transforms, paired by group id
// and by draw order, beside plain passes over the same transforms in the same run: one matrix blend each, and one
// decomposition each (the least the matcher does per transform).
#include "kiln/base/MatrixHelpers.h"
#include "kiln/frame/InterpolationMatcher.h"
#include "kiln/frame/WorkloadBuffers.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
using namespace Kiln;

// Indices into these transforms are stored as uint16_t below (srcWorldIndices,
// min/maxWorldMatrix), so this count must stay under 65,536.
constexpr uint32_t TransformCount = 2000;
constexpr uint32_t VerticesPerTransform = 8;
// Draw-order objects repeat each render state this often.
constexpr uint32_t RepeatsPerState = 10;

// Builds a rotation about Y by 0.01 rad per index plus time, placed on a grid 50 wide with 4-unit
// spacing at z = -100. For example, i = 123 at time 0 gives an angle of 1.23 rad and a translation
// of (92, 8, -100). Time also slides x, so later frames differ.
glm::mat4 objectMatrix(uint32_t i, float time)
{
  const float angle = 0.01f * float(i) + time;
  glm::mat4 m(1.0f);
  m[0] = glm::vec4(std::cos(angle), 0, -std::sin(angle), 0);
  m[2] = glm::vec4(std::sin(angle), 0, std::cos(angle), 0);
  m[3] = glm::vec4(float(i % 50) * 4.0f + time, float(i / 50) * 4.0f, -100.0f, 1.0f);
  return m;
}

// One game frame: a camera, one projection and one game call per world transform.
void buildWorkload(Workload& w, float time, bool byId)
{
  // Starting from a fresh Workload empties every array, so indices taken from matrixGroups.size()
  // - 1 line up with the entries pushed here.
  w = Workload();
  w.fbPairs.resize(1);
  w.fbPairCount = 1;
  w.fbPairs[0].colorImage = {0x100000, 0, 2, 320};
  DrawData& d = w.drawData;
  d.viewTransforms.push_back(glm::mat4(1.0f));
  d.projTransforms.push_back(glm::mat4(1.0f));
  d.viewProjTransforms.push_back(glm::mat4(1.0f));
  // Group 0 belongs to the camera through viewProjGroupIndices. World groups therefore start at
  // index 1, so transform i points at group i + 1.
  d.matrixGroups.push_back(MatrixGroup());
  d.viewProjGroupIndices.push_back(0);
  Projection& projection = w.fbPairs[0].projections.emplace_back();
  w.fbPairs[0].projectionCount = 1;
  projection.type = ProjectionType::Perspective;
  for (uint32_t i = 0; i < TransformCount; i++)
  {
    MatrixGroup g;
    // The id run gives every group its own id (1000 + i). The draw-order run gives all of them the
    // same id, 0xFFFFFFFF, and order 1.
    g.id = byId ? 1000 + i : 0xFFFFFFFF;
    g.order = byId ? 0 : 1;
    g.vert = 1;
    d.matrixGroups.push_back(g);
    d.worldGroupIndices.push_back(uint32_t(d.matrixGroups.size() - 1));
    d.worldTransforms.push_back(objectMatrix(i, time));
    // Each transform owns a contiguous block of 8 vertices that starts at i * 8. The loop below
    // fills three position floats and two texture-coordinate floats per vertex.
    d.worldVertexStarts.push_back(i * VerticesPerTransform);
    for (uint32_t v = 0; v < VerticesPerTransform; v++)
    {
      d.srcWorldIndices.push_back(uint16_t(i));
      d.srcPos.insert(d.srcPos.end(), {float(v), float(i), time});
      d.srcVel.insert(d.srcVel.end(), {0.0f, 0.0f, 0.0f});
      d.srcTc.insert(d.srcTc.end(), {0.0f, 0.0f});
      d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
    }
    GameCall call;
    call.callDesc.minWorldMatrix = uint16_t(i);
    call.callDesc.maxWorldMatrix = uint16_t(i);
    // Dividing by 10 gives transforms 0–9 state 0, 10–19 state 1, and so on: 200 states, each
    // repeated RepeatsPerState times.
    call.callDesc.colorCombiner[0] = i / RepeatsPerState;
    call.callDesc.triangleCount = 4;
    projection.gameCalls.push_back(call);
    projection.gameCallCount++;
  }
}

void matcherFrames(benchmark::State& state, bool byId)
{
  // The four slots hold times 0, 0.03, 0.06 and 0.09. The two matchers alternate so that each
  // frame's match can pair against the previous frame's.
  std::array<Workload, 4> ring;
  std::array<WorkloadBuffers, 4> buffers;
  std::array<InterpolationMatcher, 2> matchers;
  for (uint32_t slot = 0; slot < 4; slot++)
  {
    buildWorkload(ring[slot], 0.03f * float(slot), byId);
  }
  uint32_t current = 0;
  uint32_t slot = 0;
  uint64_t paired = 0;
  for (auto _ : state)
  {
    // The current index flips 0, 1, 0, …, so matchers[current ^ 1] always holds the previous
    // frame's result. The slot wraps from 3 back to 0, where time jumps from 0.09 back to 0.
    current ^= 1;
    matchers[current].matchWorkload(ring, &slot, 1);
    matchers[current].pairTransforms(ring, buffers, matchers[current ^ 1]);
    const std::vector<TransformPair>& pairs = matchers[current].workloadMatches[slot].worldPairs;
    // The matched pairs of the slot just processed are summed here and divided by the iteration
    // count below.
    paired += uint64_t(std::count_if(pairs.begin(), pairs.end(), [](const TransformPair& p) { return p.matched; }));
    slot = (slot + 1) % 4;
  }
  state.counters["paired/frame"] = benchmark::Counter(double(paired) / double(state.iterations()));
}

void BM_MatcherById(benchmark::State& state)
{
  matcherFrames(state, true);
}
BENCHMARK(BM_MatcherById)->Unit(benchmark::kMicrosecond);

void BM_MatcherByDrawOrder(benchmark::State& state)
{
  matcherFrames(state, false);
}
BENCHMARK(BM_MatcherByDrawOrder)->Unit(benchmark::kMicrosecond);

// These are the same matrices objectMatrix puts into the workloads, so the anchors work on
// identical data.
std::vector<glm::mat4> frameMatrices(float time)
{
  std::vector<glm::mat4> matrices;
  for (uint32_t i = 0; i < TransformCount; i++)
  {
    matrices.push_back(objectMatrix(i, time));
  }
  return matrices;
}

// Anchor: one matrix blend per transform.
void BM_PlainBlendPass(benchmark::State& state)
{
  const std::vector<glm::mat4> previous = frameMatrices(0.0f);
  const std::vector<glm::mat4> current = frameMatrices(0.03f);
  std::vector<glm::mat4> out(TransformCount);
  for (auto _ : state)
  {
    for (uint32_t i = 0; i < TransformCount; i++)
    {
      // Times 0 and 0.03 match ring slots 0 and 1, blended halfway.
      out[i] = lerpMatrix(previous[i], current[i], 0.5f);
    }
    // Keeps the compiler from dropping the stores to out as unused.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainBlendPass)->Unit(benchmark::kMicrosecond);

// Anchor: one decomposition per transform.
void BM_DecomposePass(benchmark::State& state)
{
  const std::vector<glm::mat4> current = frameMatrices(0.03f);
  std::vector<DecomposedTransform> out(TransformCount);
  for (auto _ : state)
  {
    for (uint32_t i = 0; i < TransformCount; i++)
    {
      out[i] = DecomposedTransform(current[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecomposePass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

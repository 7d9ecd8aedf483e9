/*
 * A GPU test that runs the world-transform interpolation path end to end on a Vulkan test device.
 * It builds two workloads with WorkloadBuilder, fills an InterpolationMatcher pairing by hand,
 * uploads draw data and blended world matrices, then runs RSPWorldPass and reads back its vertex
 * position and motion outputs. Order matters: draw data and world-pass uploads are recorded before
 * the pass's commands, and vertex buffers are reserved before prepare sizes the pass.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/RSPWorldPass.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/frame/WorkloadInterpolationPasses.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/frame/MatcherFixture.h"

#include <cstring>

namespace Kiln
{
namespace
{
using test::translated;
using test::WorkloadBuilder;

class InterpolationGpuTest : public easel::test::VulkanTest
{
};

// An object moved from x = 0 to x = 8 between two game frames: its 65 vertices are placed halfway by the blended
// world matrix of the in-between display frame, with their motion since the previous display frame.
TEST_F(InterpolationGpuTest, WorldPassPlacesVerticesWithTheBlendedMatrix)
{
  RenderWorker worker(m_device.get(), "Test Graphics", easel::RenderCommandListType::DIRECT);
  ShaderLibrary library(false, false);
  library.setupCommonShaders(m_interface.get(), m_device.get());

  // The checks below read vertices 0, 63 and 64, which are the first vertex and the last two.
  constexpr uint32_t Vertices = 65;
  std::array<Workload, 4> ring;
  std::array<WorkloadBuffers, 4> buffers;
  WorkloadBuilder(ring[0]).world(translated(0), WorkloadBuilder::withId(5), Vertices);
  WorkloadBuilder current(ring[1]);
  current.world(translated(8), WorkloadBuilder::withId(5), Vertices);
  DrawData& d = ring[1].drawData;
  for (uint32_t v = 0; v < Vertices; v++)
  {
    // Each vertex stores its index as y, so placed positions can be told apart.
    d.srcPos[v * 3 + 1] = float(v);
  }
  d.srcColNorm.assign(Vertices * 4, 0);
  // Counts are refreshed after the draw data was edited by hand.
  ring[1].updateDrawDataCounts();

  InterpolationMatcher currentFrame;
  InterpolationMatcher previousFrame;
  // The matcher is filled by hand instead of by matching: workload 1 follows workload 0, and its
  // only world transform is paired with translation blending. workloadMatches is indexed by ring
  // slot, hence its size of 4.
  currentFrame.workloadIndices = {1};
  currentFrame.workloadMatches.resize(4);
  previousFrame.workloadIndices = {0};
  WorkloadMatch& match = currentFrame.workloadMatches[1];
  match.hasPrevious = true;
  match.worldPairs.resize(1);
  match.worldPairs[0].matched = true;
  match.worldPairs[0].interpolateTranslation = true;
  const WorkloadPassInput input = {&worker, ring, buffers, &currentFrame, &previousFrame, 0.5f, 0.0f, 1.0f};

  BufferUploader drawUploader(m_device.get());
  buffers[1].uploadDrawData(ring[1], &worker, &drawUploader);
  WorldTransformPass worldPass;
  worldPass.setup(&worker);
  worldPass.process(input);
  worldPass.upload(input);
  buffers[1].reserveVertexBuffers(ring[1], &worker);

  RSPWorldPass pass;
  pass.setup(m_device.get());
  pass.prepare(ring[1], buffers[1], input.prevFrameWeight, input.curFrameWeight);
  EXPECT_EQ(pass.vertexStart, 0u);
  // Nothing was prepared before this call, so the pass starts at vertex 0 and covers all 65
  // vertices.
  EXPECT_EQ(pass.vertexCount, Vertices);

  // Each output vertex is a vec4 of floats, 16 bytes.
  const uint64_t size = Vertices * 16;
  auto positions = buffer(size, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
  auto motion = buffer(size, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
  {
    RenderWorkerExecution execution(&worker);
    easel::RenderCommandList* list = worker.commandList.get();
    for (BufferUploader* uploader : {&drawUploader, worldPass.uploader()})
    {
      uploader->recordBarriersBefore(list);
      uploader->recordCopies(list);
      uploader->recordBarriersAfter(list);
    }
    pass.recordCommands(&worker, library, buffers[1]);
    list->copyBufferRegion({positions.get(), 0},
                           {buffers[1].vertexOutputs[WorkloadBuffers::WorldPositions].buffer.get(), 0}, size);
    list->copyBufferRegion({motion.get(), 0},
                           {buffers[1].vertexOutputs[WorkloadBuffers::MotionVectors].buffer.get(), 0}, size);
    drawUploader.waitForIdle();
    worldPass.uploader()->waitForIdle();
  }
  std::vector<glm::vec4> placed(Vertices);
  std::vector<glm::vec4> moved(Vertices);
  std::memcpy(placed.data(), positions->map(), size);
  positions->unmap();
  std::memcpy(moved.data(), motion->map(), size);
  motion->unmap();
  for (uint32_t v : {0u, 63u, 64u})
  {
    // Stored position (8, v, 0) through translation 4 instead of 8.
    EXPECT_EQ(placed[v], glm::vec4(12, float(v), 0, 1)) << v;
    // Motion is a direction, so its w is 0.
    EXPECT_EQ(moved[v], glm::vec4(4, 0, 0, 0)) << v;
  }

  // The running offsets moved past the workload: a second call without resetting them has nothing to do.
  pass.prepare(ring[1], buffers[1], 0.0f, 1.0f);
  EXPECT_EQ(pass.vertexStart, Vertices);
  EXPECT_EQ(pass.vertexCount, 0u);
}

} // namespace
} // namespace Kiln

/*
 * Runs a compute pass over a workload's source vertices that writes world positions, normals and
 * motion vectors. prepare must come first: it claims the next range of the three output buffers,
 * keeps that range and the two frame weights in fields, and binds the descriptor set that setup
 * created. recordCommands then sends those fields as push constants and dispatches over the range,
 * between write and read barriers.
 */
#include "kiln/frame/RSPWorldPass.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>

namespace Kiln
{
namespace
{

constexpr uint32_t ComputeStage = 2;
// Threads per dispatch group.
constexpr uint32_t GroupSize = 64;
constexpr uint32_t OutputStride = 16;
// Stride of the bound matrix views; 64 bytes is one 4x4 float matrix.
constexpr uint32_t MatrixStride = 64;

// The buffer's formatted view at index, or null when it has fewer.
const easel::RenderBufferFormattedView* formattedView(const UploadBufferPair& pair, size_t index)
{
  return index < pair.formattedViews.size() ? pair.formattedViews[index].get() : nullptr;
}

} // namespace

RSPWorldPass::RSPWorldPass() = default;
RSPWorldPass::~RSPWorldPass() = default;

void RSPWorldPass::setup(easel::RenderDevice* device)
{
  // The new set is swapped in, so a set from an earlier setup is destroyed when set leaves scope.
  std::unique_ptr<RSPWorldDescriptorSet> set = std::make_unique<RSPWorldDescriptorSet>(device);
  m_descriptorSet.swap(set);
}

void RSPWorldPass::prepare(const Workload& workload, WorkloadBuffers& buffers, float prevWeight, float curWeight)
{
  OutputBuffer& positions = buffers.vertexOutputs[WorkloadBuffers::WorldPositions];
  OutputBuffer& normals = buffers.vertexOutputs[WorkloadBuffers::WorldNormals];
  OutputBuffer& motion = buffers.vertexOutputs[WorkloadBuffers::MotionVectors];
  const uint64_t total = workload.drawData.srcWorldIndices.size();
  // The range starts where the position output stands and runs to the end of the source indices,
  // clamped at zero: offset 1600 gives start 100, and 250 indices then give a count of 150.
  vertexStart = uint32_t(positions.offset / OutputStride);
  vertexCount = uint32_t(total - std::min<uint64_t>(vertexStart, total));
  prevFrameWeight = prevWeight;
  curFrameWeight = curWeight;
  // In that example all three outputs advance by 2400 bytes, so the next pass writes after this
  // range; the start is read from positions alone, so the three offsets must stay in step.
  for (OutputBuffer* output : {&positions, &normals, &motion})
  {
    output->offset += uint64_t(vertexCount) * OutputStride;
  }

  easel::RenderDescriptorSet* set = m_descriptorSet->get();
  const std::array<UploadBufferPair, WorkloadBuffers::DrawBufferCount>& draw = buffers.drawBuffers;
  const auto bindFormatted = [&](uint32_t index, const UploadBufferPair& pair, size_t view)
  { set->setBuffer(index, pair.gpuBuffer.get(), 0, nullptr, formattedView(pair, view)); };
  bindFormatted(m_descriptorSet->srcPos, draw[WorkloadBuffers::SrcPos], 0);
  bindFormatted(m_descriptorSet->srcVel, draw[WorkloadBuffers::SrcVel], 0);
  // Normals come from the second formatted view of the SrcColNorm buffer.
  bindFormatted(m_descriptorSet->srcNorm, draw[WorkloadBuffers::SrcColNorm], 1);
  bindFormatted(m_descriptorSet->srcIndices, draw[WorkloadBuffers::SrcWorldIndices], 0);
  const easel::RenderBufferStructuredView matrices = {MatrixStride, 0};
  set->setBuffer(m_descriptorSet->worldMats, draw[WorkloadBuffers::WorldTransforms].gpuBuffer.get(), 0, &matrices);
  set->setBuffer(m_descriptorSet->invTWorldMats, draw[WorkloadBuffers::InvTWorldTransforms].gpuBuffer.get(), 0,
                 &matrices);
  set->setBuffer(m_descriptorSet->prevWorldMats, draw[WorkloadBuffers::PrevWorldTransforms].gpuBuffer.get(), 0,
                 &matrices);
  const easel::RenderBufferStructuredView outputs = {OutputStride, 0};
  set->setBuffer(m_descriptorSet->dstPos, positions.buffer.get(), 0, &outputs);
  set->setBuffer(m_descriptorSet->dstNorm, normals.buffer.get(), 0, &outputs);
  set->setBuffer(m_descriptorSet->dstVel, motion.buffer.get(), 0, &outputs);
}

void RSPWorldPass::recordCommands(RenderWorker* worker, const ShaderLibrary& library, WorkloadBuffers& buffers) const
{
  // With no vertices, no barrier or dispatch is recorded.
  if (vertexCount == 0)
  {
    return;
  }
  easel::RenderCommandList* list = worker->commandList.get();
  const auto outputBarriers = [&](uint32_t access)
  {
    const easel::RenderBufferBarrier barriers[3] = {
        {buffers.vertexOutputs[WorkloadBuffers::WorldPositions].buffer.get(), access},
        {buffers.vertexOutputs[WorkloadBuffers::WorldNormals].buffer.get(), access},
        {buffers.vertexOutputs[WorkloadBuffers::MotionVectors].buffer.get(), access},
    };
    list->barriers(ComputeStage, barriers, 3, nullptr, 0);
  };
  // The outputs are set for writing before the dispatch and for reading after it, for the work
  // that reads them later.
  outputBarriers(easel::RenderBufferAccess::WRITE);
  list->setPipeline(library.rspWorld.pipeline.get());
  list->setComputePipelineLayout(library.rspWorld.pipelineLayout.get());
  const struct
  {
    uint32_t vertexStart;
    uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
  } constants = {vertexStart, vertexCount, prevFrameWeight, curFrameWeight};
  list->setComputePushConstants(0, &constants);
  list->setComputeDescriptorSet(m_descriptorSet->get(), 0);
  // The group count rounds up: 150 vertices give 3 groups of 64.
  list->dispatch((vertexCount + GroupSize - 1) / GroupSize, 1, 1);
  outputBarriers(easel::RenderBufferAccess::READ);
}
} // namespace Kiln

/*
 * Runs the RSP vertex work of a workload as compute. prepare takes the range of vertices not yet
 * processed from the running output offsets, advances those offsets, and binds source and
 * destination buffers to two descriptor sets. record then dispatches the transform pass and
 * afterwards the screen-position edits, with barriers around each. prepare must run before record,
 * because record reads the counts that prepare stored.
 */
#include "kiln/frame/VertexProcessingPass.h"

#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

namespace Kiln
{
namespace
{
using WB = WorkloadBuffers;

const easel::RenderBufferFormattedView* formattedView(const UploadBufferPair& buffer, size_t index)
{
  // Returns null when the buffer has fewer formatted views than the index asks for.
  return index < buffer.formattedViews.size() ? buffer.formattedViews[index].get() : nullptr;
}

uint32_t groups(uint32_t count)
{
  // Rounds up to whole groups of GroupSize: 130 vertices need 3 groups of 64.
  return (count + VertexProcessingPass::GroupSize - 1) / VertexProcessingPass::GroupSize;
}
} // namespace

VertexProcessingPass::VertexProcessingPass(easel::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device))
{
}

VertexProcessingPass::~VertexProcessingPass()
{
  modifySet.reset();
  processSet.reset();
}

void VertexProcessingPass::prepare(const Params& params)
{
  WorkloadBuffers& b = *params.buffers;
  OutputBuffer& positions = b.vertexOutputs[WB::ScreenPositions];
  OutputBuffer& texcoords = b.vertexOutputs[WB::TextureCoordinates];
  OutputBuffer& colors = b.vertexOutputs[WB::Colors];
  // Positions are 16 bytes each, so the current offset marks where earlier calls stopped, and this
  // pass takes every vertex from there to the end of srcWorldIndices. Example: offset 1600 and 250
  // indices give start 100 and count 150, and the offsets grow by 2400, 1200 and 2400 bytes.
  // srcWorldIndices must hold at least vertexStart entries, and reserveVertexBuffers resets the
  // offsets to 0 when it reallocates.
  processParams.vertexStart = uint32_t(positions.offset / 16);
  processParams.vertexCount = uint32_t(params.drawData->srcWorldIndices.size() - processParams.vertexStart);
  processParams.prevFrameWeight = params.prevFrameWeight;
  processParams.curFrameWeight = params.curFrameWeight;
  // These strides match the structured views bound below and the per-vertex sizes that
  // reserveVertexBuffers allocates.
  positions.offset += 16 * uint64_t(processParams.vertexCount);
  texcoords.offset += 8 * uint64_t(processParams.vertexCount);
  colors.offset += 16 * uint64_t(processParams.vertexCount);

  easel::RenderDescriptorSet* set = processSet->get();
  auto formatted = [&](uint32_t index, WB::DrawBuffer buffer, size_t view)
  {
    const UploadBufferPair& pair = b.drawBuffers[buffer];
    const easel::RenderBufferFormattedView* formattedBufferView = formattedView(pair, view);
    set->setBuffer(index, pair.gpuBuffer.get(), 0, nullptr, formattedBufferView);
  };
  auto structured = [&](uint32_t index, easel::RenderBuffer* buffer, uint32_t stride)
  {
    const easel::RenderBufferStructuredView view = {stride, 0};
    set->setBuffer(index, buffer, 0, &view);
  };
  formatted(processSet->srcPos, WB::SrcPos, 0);
  formatted(processSet->srcVel, WB::SrcVel, 0);
  formatted(processSet->srcTc, WB::SrcTc, 0);
  formatted(processSet->srcTcVel, WB::SrcTcVel, 0);
  formatted(processSet->srcCol, WB::SrcColNorm, 0);
  // Colours and normals share the SrcColNorm buffer, which uploadDrawData requests with two view
  // formats; they bind its views 0 and 1.
  formatted(processSet->srcNorm, WB::SrcColNorm, 1);
  formatted(processSet->srcViewProjIndices, WB::SrcViewProjIndices, 0);
  formatted(processSet->srcWorldIndices, WB::SrcWorldIndices, 0);
  formatted(processSet->srcFogIndices, WB::SrcFogIndices, 0);
  formatted(processSet->srcLightIndices, WB::SrcLightIndices, 0);
  formatted(processSet->srcLightCounts, WB::SrcLightCounts, 0);
  formatted(processSet->srcLookAtIndices, WB::SrcLookAtIndices, 0);
  // The strides equal the struct sizes asserted in WorkloadBuffers.cpp and the upload strides of
  // these arrays.
  structured(processSet->rspViewportVector, b.drawBuffers[WB::RSPViewports].gpuBuffer.get(), 24);
  structured(processSet->rspFogVector, b.drawBuffers[WB::RSPFogs].gpuBuffer.get(), 8);
  structured(processSet->rspLightVector, b.drawBuffers[WB::RSPLights].gpuBuffer.get(), 48);
  structured(processSet->rspLookAtVector, b.drawBuffers[WB::RSPLookAts].gpuBuffer.get(), 24);
  structured(processSet->viewProjTransforms, b.drawBuffers[WB::ViewProjTransforms].gpuBuffer.get(), 64);
  structured(processSet->worldTransforms, b.drawBuffers[WB::WorldTransforms].gpuBuffer.get(), 64);
  structured(processSet->dstPos, positions.buffer.get(), 16);
  structured(processSet->dstTc, texcoords.buffer.get(), 8);
  structured(processSet->dstCol, colors.buffer.get(), 16);

  // Each edit spans 8 bytes of the 4-byte modifyPos entries, so 10 entries make 5 edits.
  modifyParams.modifyCount = uint32_t(params.drawData->modifyPos.size() * 4 / 8);
  easel::RenderDescriptorSet* modify = modifySet->get();
  const UploadBufferPair& modifyPos = b.drawBuffers[WB::ModifyPos];
  modify->setBuffer(modifySet->srcModifyPos, modifyPos.gpuBuffer.get(), 0, nullptr, formattedView(modifyPos, 0));
  const easel::RenderBufferStructuredView view16 = {16, 0};
  // The edits write into the same screen-position buffer that the first dispatch fills.
  modify->setBuffer(modifySet->screenPos, positions.buffer.get(), 0, &view16);
}

void VertexProcessingPass::record(RenderWorker* worker, const ShaderLibrary& shaderLibrary, WorkloadBuffers& buffers)
{
  easel::RenderCommandList* list = worker->commandList.get();
  easel::RenderBuffer* positions = buffers.vertexOutputs[WB::ScreenPositions].buffer.get();
  // Each dispatch is skipped when it has no work; its outputs are marked for writing before it and
  // for reading by graphics after it.
  if (processParams.vertexCount != 0)
  {
    easel::RenderBufferBarrier barriers[3] = {
        {positions, easel::RenderBufferAccess::WRITE},
        {buffers.vertexOutputs[WB::TextureCoordinates].buffer.get(), easel::RenderBufferAccess::WRITE},
        {buffers.vertexOutputs[WB::Colors].buffer.get(), easel::RenderBufferAccess::WRITE}};
    list->barriers(easel::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
    list->setPipeline(shaderLibrary.rspProcess.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary.rspProcess.pipelineLayout.get());
    list->setComputePushConstants(0, &processParams, 0, sizeof(processParams));
    list->setComputeDescriptorSet(processSet->get(), 0);
    list->dispatch(groups(processParams.vertexCount), 1, 1);
    for (easel::RenderBufferBarrier& barrier : barriers)
    {
      barrier.access = easel::RenderBufferAccess::READ;
    }
    list->barriers(easel::RenderBarrierStage::GRAPHICS, barriers, 3, nullptr, 0);
  }
  // The edits run after the transform dispatch and need their own write barrier, because they
  // change positions that were just written and handed to graphics for reading.
  if (modifyParams.modifyCount != 0)
  {
    easel::RenderBufferBarrier barrier = {positions, easel::RenderBufferAccess::WRITE};
    list->barriers(easel::RenderBarrierStage::COMPUTE, &barrier, 1, nullptr, 0);
    list->setPipeline(shaderLibrary.rspModify.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary.rspModify.pipelineLayout.get());
    list->setComputePushConstants(0, &modifyParams, 0, sizeof(modifyParams));
    list->setComputeDescriptorSet(modifySet->get(), 0);
    list->dispatch(groups(modifyParams.modifyCount), 1, 1);
    barrier.access = easel::RenderBufferAccess::READ;
    list->barriers(easel::RenderBarrierStage::GRAPHICS, &barrier, 1, nullptr, 0);
  }
}
} // namespace Kiln

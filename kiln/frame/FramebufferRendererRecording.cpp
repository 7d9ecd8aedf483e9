/*
 * Replays the draw records built for a framebuffer pair into the worker's command list.
 * recordFramebufferPair moves the pair's targets into their render layouts and plays each pass's
 * list through recordDrawList. recordDrawList binds raster state and tracks the last vertex
 * buffers, pipeline and scissor to skip redundant calls. It flips the depth target between
 * writable and read-only framebuffers as draws need, turns fills into clears and runs the vertex Z
 * test compute pass between draws. The read-only flag is passed by reference, so every switch and
 * descriptor rebind follows the depth target's actual layout. startsWithFillOver reads the same
 * records to tell whether a pair's first draw clears a given rectangle.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>

namespace Kiln
{
namespace
{
namespace RenderBarrierStage = easel::RenderBarrierStage;
using easel::RenderTextureLayout;

// Bits of the draw's otherModeL: having both ZModeDecal bits set sends the draw to the read-only
// depth framebuffer, and ZUpdate sends it to the writable one.
constexpr uint32_t ZUpdate = 0x20;
constexpr uint32_t ZModeDecal = 0xC00;

bool isEmpty(const easel::RenderRect& rect)
{
  return rect.left >= rect.right || rect.top >= rect.bottom;
}

// Local inequality used to skip redundant scissor changes.
bool operator!=(const easel::RenderRect& a, const easel::RenderRect& b)
{
  return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

// Intersection of rect and bounds; a disjoint pair yields a rect that isEmpty reports as empty.
easel::RenderRect clipRect(const easel::RenderRect& rect, const easel::RenderRect& bounds)
{
  return {std::max(rect.left, bounds.left), std::max(rect.top, bounds.top), std::min(rect.right, bounds.right),
          std::min(rect.bottom, bounds.bottom)};
}
} // namespace

void FramebufferRenderer::recordFramebufferPair(RenderWorker* worker, uint32_t index)
{
  PairResources& slot = pairs[index];
  const RenderFramebufferCache::Entry& entry = *slot.framebufferEntry;
  easel::RenderCommandList* list = worker->commandList.get();
  easel::RenderTextureBarrier barriers[2];
  uint32_t barrierCount = 0;
  if (entry.colorTarget != nullptr)
  {
    // Colour goes to the entry's colour layout and depth to DEPTH_WRITE, matching readOnly = false
    // below.
    barriers[barrierCount++] = {entry.colorTarget->texture.get(), entry.colorLayout};
  }
  barriers[barrierCount++] = {entry.depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE};
  list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
  bool readOnly = false;
  list->setFramebuffer(entry.framebuffer.get());
  // Each pass starts with a writable depth framebuffer; setDepthReadOnly emits a barrier only if
  // an earlier pass left depth read-only.
  for (uint32_t pass : slot.passes)
  {
    setDepthReadOnly(worker, entry, false, readOnly);
    recordDrawList(worker, slot, slot.drawLists[pass], readOnly);
  }
}

bool FramebufferRenderer::startsWithFillOver(uint32_t index, const easel::RenderRect& rect) const
{
  const PairResources& slot = pairs[index];
  const RenderFramebufferCache::Entry& entry = *slot.framebufferEntry;
  // With no colour target, no pass or an empty first list, no fill can come first.
  if (entry.colorTarget == nullptr || slot.passes.empty() || slot.drawLists[slot.passes[0]].empty())
  {
    return false;
  }
  const DrawRecord& record = drawRecords[slot.drawLists[slot.passes[0]][0]];
  if (record.kind != DrawKind::Fill)
  {
    return false;
  }
  // The fill clears its rectangle inside the render area, as its recording does.
  const RenderTarget* depth = entry.depthTarget;
  // Both rects are clipped to the depth target's size, as recordDrawList clips fills, so parts of
  // rect outside the target need no cover; e.g. clearRect {0,0,320,240} on a 320×240 target covers
  // rect {10,10,50,50}. An empty wanted rect always counts as covered.
  const easel::RenderRect target = {0, 0, int32_t(depth->width), int32_t(depth->height)};
  const easel::RenderRect filled = clipRect(record.clearRect, target);
  const easel::RenderRect wanted = clipRect(rect, target);
  return isEmpty(wanted) || (filled.left <= wanted.left && filled.top <= wanted.top && filled.right >= wanted.right &&
                             filled.bottom >= wanted.bottom);
}

bool FramebufferRenderer::inBounds(const DrawRecord& record) const
{
  // The end is computed in 64 bits so start plus count cannot wrap. Example: start 90 with 4
  // triangles gives end 102; a 400-byte face index view holds 100 indices, so the draw is skipped.
  const uint64_t end = uint64_t(record.start) + 3 * uint64_t(record.triangleCount);
  if (record.kind != DrawKind::IndexedTriangles)
  {
    // Raw triangles and rectangles index raw vertices, at 16 bytes per position.
    return end <= rawVertexViews[0].size / 16;
  }
  // Draws inside a test-Z group read the test's output indices.
  const easel::RenderIndexBufferView& indices = (record.flags & InsideTestZ) != 0 ? testZIndexView : faceIndexView;
  return end <= indices.size / 4;
}

bool FramebufferRenderer::setDepthReadOnly(RenderWorker* worker, const RenderFramebufferCache::Entry& entry,
                                           bool readOnly, bool& state)
{
  // Returns false when nothing changed, so callers rebind descriptor set 3 only after a real
  // switch.
  if (state == readOnly)
  {
    return false;
  }
  const easel::RenderTextureBarrier barrier = {
      entry.depthTarget->texture.get(), readOnly ? RenderTextureLayout::DEPTH_READ : RenderTextureLayout::DEPTH_WRITE};
  easel::RenderCommandList* list = worker->commandList.get();
  list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
  // Read-only mode uses the entry's read-only depth framebuffer, matching the DEPTH_READ layout
  // set by the barrier.
  list->setFramebuffer(readOnly ? entry.readOnlyDepthFramebuffer.get() : entry.framebuffer.get());
  state = readOnly;
  return true;
}

void FramebufferRenderer::bindGraphicsState(easel::RenderCommandList* list, PairResources& slot, bool readOnly)
{
  list->setGraphicsPipelineLayout(rasterPipelineLayout);
  list->setGraphicsDescriptorSet(commonSet->get(), 0);
  // The texture array set fills both slots 1 and 2 of the layout.
  list->setGraphicsDescriptorSet(textureArraySet->get(), 1);
  list->setGraphicsDescriptorSet(textureArraySet->get(), 2);
  // Set 3 must match the depth layout: the read set samples the real depth, the write set the
  // dummy.
  list->setGraphicsDescriptorSet(readOnly ? slot.depthReadSet->get() : slot.depthWriteSet->get(), 3);
  if (slot.readsTarget)
  {
    list->setGraphicsDescriptorSet(slot.targetColorSet->get(), 4);
  }
  list->setViewports(&slot.viewport);
}

void FramebufferRenderer::recordDrawList(RenderWorker* worker, PairResources& slot, const std::vector<uint32_t>& draws,
                                         bool& state)
{
  const RenderFramebufferCache::Entry& entry = *slot.framebufferEntry;
  easel::RenderCommandList* list = worker->commandList.get();
  const bool hasColor = entry.colorTarget != nullptr;
  // Only pairs with a colour target bind raster state up front; depth-only pairs record clears and
  // test-Z passes, and their triangle draws are skipped.
  if (hasColor)
  {
    bindGraphicsState(list, slot, state);
  }
  // Trackers for skipping redundant state; lastKind starts at TestZEnd so the first triangle draw
  // always binds its vertex buffers.
  DrawKind lastKind = DrawKind::TestZEnd;
  bool lastInsideTestZ = false;
  const easel::RenderPipeline* lastPipeline = nullptr;
  easel::RenderRect lastScissor = {0, 0, 0, 0};
  // Rebinds set 3 only when the depth mode actually flips.
  auto bindDepthSet = [&](bool readOnly)
  {
    if (setDepthReadOnly(worker, entry, readOnly, state))
    {
      list->setGraphicsDescriptorSet(readOnly ? slot.depthReadSet->get() : slot.depthWriteSet->get(), 3);
    }
  };

  for (uint32_t r : draws)
  {
    const DrawRecord& record = drawRecords[r];
    switch (record.kind)
    {
    case DrawKind::IndexedTriangles:
    case DrawKind::RawTriangles:
    case DrawKind::Rectangles:
    {
      // Triangles in a pair without a colour image have no pipeline state to draw with.
      if (!hasColor)
      {
        break;
      }
      const bool insideTestZ = (record.flags & InsideTestZ) != 0;
      // Vertex and index buffers are rebound when the kind changes, or when indexed draws move
      // into or out of a test-Z group, since those use different index buffers. Binding happens
      // before the skip checks, so the trackers always match what is bound.
      if (record.kind != lastKind || (record.kind == DrawKind::IndexedTriangles && insideTestZ != lastInsideTestZ))
      {
        if (record.kind == DrawKind::IndexedTriangles)
        {
          list->setVertexBuffers(0, processedVertexViews.data(), 3, RasterShader::vertexInputSlots,
                                 RasterShader::InputSlotCount);
          list->setIndexBuffer(insideTestZ ? &testZIndexView : &faceIndexView);
          lastInsideTestZ = insideTestZ;
        }
        else
        {
          list->setVertexBuffers(0, rawVertexViews.data(), 3, RasterShader::vertexInputSlots,
                                 RasterShader::InputSlotCount);
          list->setIndexBuffer(nullptr);
        }
        lastKind = record.kind;
      }
      // Draws with an empty scissor, no pipeline or an out-of-range index span are skipped after
      // buffer binding.
      if (isEmpty(record.scissor) || record.pipeline == nullptr || !inBounds(record))
      {
        break;
      }
      const uint32_t omL = record.description.omL;
      // Decal-mode draws need read-only depth, and other draws with ZUpdate need it writable; any
      // other draw keeps the current mode.
      if ((omL & ZModeDecal) == ZModeDecal)
      {
        bindDepthSet(true);
      }
      else if ((omL & ZUpdate) != 0)
      {
        bindDepthSet(false);
      }
      if (record.scissor != lastScissor)
      {
        list->setScissors(&record.scissor);
        lastScissor = record.scissor;
      }
      if (record.pipeline != lastPipeline)
      {
        list->setPipeline(record.pipeline);
        lastPipeline = record.pipeline;
      }
      RasterParams params;
      // renderIndex is the record index, which also selects the call's RenderIndices entry.
      params.renderIndex = r;
      params.screenScale[0] = record.screenScale[0];
      params.screenScale[1] = record.screenScale[1];
      params.screenOffset[0] = record.screenOffset[0];
      params.screenOffset[1] = record.screenOffset[1];
      list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
      auto drawOnce = [&]()
      {
        if (record.kind == DrawKind::IndexedTriangles)
        {
          list->drawIndexedInstanced(3 * record.triangleCount, 1, record.start, 0, 0);
        }
        else
        {
          list->drawInstanced(3 * record.triangleCount, 1, record.start, 0);
        }
      };
      drawOnce();
      // Post-blend noise redraws the same geometry, either once with the negative-subtract
      // pipeline or with add then subtract; lastPipeline is cleared so the next draw rebinds its
      // own pipeline.
      if ((record.flags & PostBlendNoise) != 0)
      {
        if ((record.flags & NegativeNoise) != 0)
        {
          list->setPipeline(postBlendNoiseSubtractNegativePipeline);
          drawOnce();
        }
        else
        {
          list->setPipeline(postBlendNoiseAddPipeline);
          drawOnce();
          list->setPipeline(postBlendNoiseSubtractPipeline);
          drawOnce();
        }
        lastPipeline = nullptr;
      }
      break;
    }
    case DrawKind::Fill:
    {
      const RenderTarget* depth = entry.depthTarget;
      // Clears stay inside the render area: a fill may reach past the framebuffer's edge.
      const easel::RenderRect target = {0, 0, int32_t(depth->width), int32_t(depth->height)};
      const easel::RenderRect rect = clipRect(record.clearRect, target);
      const easel::RenderRect bandRect = clipRect(record.bandRect, target);
      // A clear of the whole area passes no rects; a partial clear that clipped to nothing is
      // skipped together with its odd columns.
      const bool whole = rect.left == 0 && rect.top == 0 && rect.right == target.right && rect.bottom == target.bottom;
      const easel::RenderRect* rects = whole ? nullptr : &rect;
      const uint32_t rectCount = whole ? 0 : 1;
      if (!whole && isEmpty(rect))
      {
        break;
      }
      if (!hasColor)
      {
        // Depth-only pairs clear depth to fillColor[0].
        list->clearDepth(true, false, record.fillColor[0], 0, rects, rectCount);
      }
      else if (record.bandFill)
      {
        // Band fills first clear the rect to opaque black, then clear the band in the fill colour.
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f}, rects, rectCount);
        if (!isEmpty(bandRect))
        {
          list->clearColor(0, {record.fillColor[0], record.fillColor[1], record.fillColor[2], record.fillColor[3]},
                           &bandRect, 1);
        }
      }
      else
      {
        list->clearColor(0, {record.fillColor[0], record.fillColor[1], record.fillColor[2], record.fillColor[3]}, rects,
                         rectCount);
      }
      // The odd columns of a fill word with two different halves, clipped to the render area.
      columnRects.clear();
      // Columns are clipped to the render area and empty ones dropped; columnRects is scratch
      // space reused across fills.
      for (uint32_t c = 0; c < record.columnCount; c++)
      {
        const easel::RenderRect column = clipRect(fillColumns[record.firstColumn + c], target);
        if (!isEmpty(column))
        {
          columnRects.push_back(column);
        }
      }
      if (columnRects.empty())
      {
        break;
      }
      if (!hasColor)
      {
        list->clearDepth(true, false, record.oddFillColor[0], 0, columnRects.data(), uint32_t(columnRects.size()));
      }
      else
      {
        const float* odd = record.oddFillColor;
        list->clearColor(0, {odd[0], odd[1], odd[2], odd[3]}, columnRects.data(), uint32_t(columnRects.size()));
      }
      break;
    }
    case DrawKind::TestZBegin:
    {
      // The test samples depth through the read set, so depth switches to read-only first. The
      // output buffer is made writable for the dispatch, then readable for the indexed draws that
      // follow.
      bindDepthSet(true);
      const easel::RenderBufferBarrier before = {testZOutputBuffer, easel::RenderBufferAccess::WRITE};
      list->barriers(RenderBarrierStage::COMPUTE, &before, 1, nullptr, 0);
      // Multisampled depth, with two or more samples, takes the MS variant of the test.
      const LibraryPipeline& test = entry.depthTarget->multisampling.sampleCount >= 2 ? shaderLibrary->rspVertexTestZMS
                                                                                      : shaderLibrary->rspVertexTestZ;
      list->setPipeline(test.pipeline.get());
      list->setComputePipelineLayout(test.pipelineLayout.get());
      list->setComputePushConstants(0, &record.testZ, 0, sizeof(record.testZ));
      list->setComputeDescriptorSet(vertexTestZSet->get(), 0);
      list->setComputeDescriptorSet(slot.depthReadSet->get(), 1);
      // A single workgroup runs the test.
      list->dispatch(1, 1, 1);
      const easel::RenderBufferBarrier after = {testZOutputBuffer, easel::RenderBufferAccess::READ};
      list->barriers(RenderBarrierStage::GRAPHICS, &after, 1, nullptr, 0);
      // After the compute pass, graphics state is bound again and every tracker is reset, so the
      // next draw rebinds its buffers, pipeline and scissor.
      bindGraphicsState(list, slot, state);
      lastKind = DrawKind::TestZEnd;
      lastInsideTestZ = false;
      lastPipeline = nullptr;
      lastScissor = {0, 0, 0, 0};
      break;
    }
    case DrawKind::TestZEnd:
      break;
    }
  }
  // Both targets were drawn to, so their resolves are marked pending.
  if (entry.colorTarget != nullptr)
  {
    entry.colorTarget->markResolvePending();
  }
  entry.depthTarget->markResolvePending();
}
} // namespace Kiln

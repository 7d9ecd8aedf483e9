/*
 * Builds, for each framebuffer pair of a workload, the per-call render indices, draw records and
 * draw list that recording later replays. addFramebufferPair reuses a PairResources slot, creating
 * one only when pairCount outgrows pairs. It uploads the pair's framebuffer constants and binds
 * its descriptor sets. It points the shared vertex and index views at the workload's buffers, then
 * walks the pair's projections under a call allowance, passing each game call to addDrawCall with
 * a PairWalk that carries placement and test-Z state. addDrawCall appends one RenderIndices and
 * one DrawRecord per call, choosing a fill, test-Z bracket or triangle/rectangle record with its
 * pipeline, screen transform and scissor, and lists the record when the call is drawn.
 */
#include "kiln/base/ColorPacking.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/shaders/RasterShader.h"

#include <algorithm>
#include <cstring>

namespace Kiln
{
namespace
{
// The cycle type is read from bits 20–21 of otherModeH in addDrawCall: fill-cycle calls become
// clears, and copy-cycle calls never test or write depth.
constexpr uint32_t FillCycle = 3;
constexpr uint32_t CopyCycle = 2;
// Bits of otherModeL: a set ZCompare enables the depth test unless both ZModeMask bits are set,
// and ZUpdate enables depth writes.
constexpr uint32_t ZCompare = 0x10;
constexpr uint32_t ZUpdate = 0x20;
constexpr uint32_t ZModeMask = 0xC00;

void setColor(float* target, const glm::vec4& color)
{
  target[0] = color.r;
  target[1] = color.g;
  target[2] = color.b;
  target[3] = color.a;
}

// Only size bytes of the buffer are exposed; the 64-bit size is truncated to the view's 32-bit
// field.
easel::RenderVertexBufferView vertexView(const OutputBuffer& output, uint64_t size)
{
  return {easel::RenderBufferReference(output.buffer.get()), uint32_t(size)};
}

easel::RenderVertexBufferView vertexView(const UploadBufferPair& buffer, uint64_t size)
{
  return {easel::RenderBufferReference(buffer.gpuBuffer.get()), uint32_t(size)};
}

// Transformed and raw triangles come in framebuffer pixels with y down; the placement's screen transform works on
// device coordinates with y up. The pixel step is folded in: the native size spanned by the pair's viewport maps to
// [-1, 1], then the placement applies. Rectangles keep their [-1, 1] corners and the placement as it is.
void placePixels(const float scale[2], const float offset[2], const PairPlacement& pair, const float resolutionScale[2],
                 float outScale[2], float outOffset[2])
{
  // Example: W = 640 at resolution scale 2 gives width 320; with scale {1,1} and offset {0,0},
  // outScale is {2/320, -2/height} and outOffset {-1, 1}, so pixel x 0 lands at -1, x 320 at 1,
  // and y 0 at 1.
  const float width = pair.W / resolutionScale[0];
  const float height = pair.H / resolutionScale[1];
  outScale[0] = scale[0] * 2.0f / width;
  outScale[1] = -scale[1] * 2.0f / height;
  // The offsets absorb the -1 shift scaled by the placement, so x maps to scale * (2x / width - 1)
  // + offset and y to scale * (1 - 2y / height) + offset.
  outOffset[0] = offset[0] - scale[0];
  outOffset[1] = offset[1] + scale[1];
}
} // namespace

// What one pair's walk over its projections carries from call to call.
struct FramebufferRenderer::PairWalk
{
  const FramebufferPairDraw& draw;
  const Workload& workload;
  const FramebufferPair& pair;
  WideScreenParams params;
  PairPlacement placement;
  // The target reads its colour: draws that need memory's coverage take the pipelines that read it.
  bool readsTarget = false;
  // The current transformed projection's placement.
  ProjectionPlacement view;
  // The draw list that calls are appended to; it is set to drawLists[0] for each pair.
  std::vector<uint32_t>* list = nullptr;
  // Record index of the open vertex Z test group, or -1 outside a group; draws inside a group add
  // their index count to that record.
  int64_t testZGroup = -1;
  // Running position in the test-Z output indices where the next group or inside draw starts.
  uint32_t testZIndex = 0;
};

void FramebufferRenderer::addFramebufferPair(const FramebufferPairDraw& draw)
{
  RenderWorker* worker = draw.worker;
  // Slots are created only when pairCount outgrows pairs; existing slots are reused with their
  // buffers and descriptor sets.
  pairCount++;
  while (pairs.size() < pairCount)
  {
    PairResources slot;
    easel::RenderBufferDesc desc;
    // 256 bytes leave room for the five floats written below.
    desc.size = 256;
    desc.heapType = easel::RenderHeapType::UPLOAD;
    desc.flags = easel::RenderBufferFlag::CONSTANT;
    slot.paramsBuffer = worker->device->createBuffer(desc);
    slot.depthReadSet = std::make_unique<FramebufferPairDescriptorSet>(worker->device);
    slot.depthWriteSet = std::make_unique<FramebufferPairDescriptorSet>(worker->device);
    pairs.push_back(std::move(slot));
  }
  PairResources& slot = pairs[pairCount - 1];
  const RenderFramebufferCache::Entry& entry = *draw.framebuffers;

  // Framebuffer constants: the native width and height (target size over resolution scale, e.g.
  // 1280 / 2 = 640), the two scales and the horizontal misalignment.
  const float params[5] = {float(draw.targetWidth) / draw.resolutionScale[0],
                           float(draw.targetHeight) / draw.resolutionScale[1], draw.resolutionScale[0],
                           draw.resolutionScale[1], draw.misalignment};
  void* mapped = slot.paramsBuffer->map();
  // If the map fails, the buffer keeps whatever it held before.
  if (mapped != nullptr)
  {
    std::memcpy(mapped, params, sizeof(params));
    slot.paramsBuffer->unmap();
  }

  // A pair without a colour target binds the colour dummy, so both sets always have an image in
  // their colorImage slot.
  easel::RenderTexture* colorImage = colorDummy.get();
  easel::RenderTextureView* colorView = colorDummyView.get();
  if (entry.colorTarget != nullptr)
  {
    colorImage = entry.colorTarget->getResolvedTexture();
    colorView = entry.colorTarget->getResolvedTextureView();
  }
  for (FramebufferPairDescriptorSet* set : {slot.depthReadSet.get(), slot.depthWriteSet.get()})
  {
    set->get()->setBuffer(set->fbParams, slot.paramsBuffer.get(), sizeof(params));
    set->get()->setTexture(set->colorImage, colorImage, easel::RenderTextureLayout::SHADER_READ, colorView);
  }
  RenderTarget* depth = entry.depthTarget;
  // Only the read set samples the real depth target; the write set samples the dummy, and
  // recording binds the read set exactly when the depth target is put in the DEPTH_READ layout.
  slot.depthReadSet->get()->setTexture(slot.depthReadSet->gBackgroundDepth, depth->texture.get(),
                                       easel::RenderTextureLayout::DEPTH_READ, depth->textureView.get());
  slot.depthWriteSet->get()->setTexture(slot.depthWriteSet->gBackgroundDepth, depthDummy.get(),
                                        easel::RenderTextureLayout::DEPTH_READ, depthDummyView.get());
  // Target reads need a colour target and support for its sample count on the device. When they
  // are on, the input-attachment set is created once and then rebound each frame to the current
  // colour texture.
  slot.readsTarget = entry.colorTarget != nullptr &&
                     RasterShader::colorTargetRead(worker->device, entry.colorTarget->multisampling.sampleCount);
  if (slot.readsTarget)
  {
    if (slot.targetColorSet == nullptr)
    {
      slot.targetColorSet = std::make_unique<TargetColorDescriptorSet>(worker->device);
    }
    slot.targetColorSet->get()->setTexture(slot.targetColorSet->gTargetColor, entry.colorTarget->texture.get(),
                                           easel::RenderTextureLayout::GENERAL, entry.colorTarget->textureView.get());
  }

  const RasterShaderUber* uber = draw.shaderCache->getUbershader();
  // These pipeline pointers are shared by all pairs and overwritten on each call; recording uses
  // the last values written.
  rasterPipelineLayout = uber->pipelineLayout.get();
  postBlendNoiseAddPipeline = uber->postBlendNoiseAddPipeline.get();
  postBlendNoiseSubtractPipeline = uber->postBlendNoiseSubtractPipeline.get();
  postBlendNoiseSubtractNegativePipeline = uber->postBlendNoiseSubtractNegativePipeline.get();

  const Workload& w = *draw.workload;
  const WorkloadBuffers& buffers = *draw.buffers;
  // Processed vertices get 16-byte positions, 8-byte texture coordinates and 16-byte colours; e.g.
  // n = 100 gives views of 1600, 800 and 1600 bytes.
  const uint64_t n = w.drawData.srcWorldIndices.size();
  // rawPos holds four values per raw vertex, so m counts vertices.
  const uint64_t m = w.drawData.rawPos.size() / 4;
  using WB = WorkloadBuffers;
  processedVertexViews = {vertexView(buffers.vertexOutputs[WB::ScreenPositions], 16 * n),
                          vertexView(buffers.vertexOutputs[WB::TextureCoordinates], 8 * n),
                          vertexView(buffers.vertexOutputs[WB::Colors], 16 * n)};
  rawVertexViews = {vertexView(buffers.drawBuffers[WB::RawPos], 16 * m),
                    vertexView(buffers.drawBuffers[WB::RawTc], 8 * m),
                    vertexView(buffers.drawBuffers[WB::RawCol], 16 * m)};
  // Four bytes per R32_UINT index; inBounds later divides the view size back by 4.
  faceIndexView = {easel::RenderBufferReference(buffers.drawBuffers[WB::FaceIndices].gpuBuffer.get()),
                   uint32_t(w.drawData.faceIndices.size() * 4), easel::RenderFormat::R32_UINT};
  const OutputBuffer& testZOutput = buffers.vertexOutputs[WB::TestZFaceIndices];
  testZOutputBuffer = testZOutput.buffer.get();
  // The test-Z index view spans the output buffer's whole capacity, because the GPU fills its
  // contents.
  testZIndexView = {easel::RenderBufferReference(testZOutputBuffer), uint32_t(testZOutput.capacity),
                    easel::RenderFormat::R32_UINT};

  // Only pass 0 is ever added below, and only when its list has draws, so a pair with no listed
  // calls records nothing.
  slot.passes.clear();
  slot.framebufferEntry = &entry;
  const FramebufferPair& pair = w.fbPairs[draw.pairIndex];
  PairWalk walk{draw, w, pair, {}, {}, slot.readsTarget, {}};
  walk.params.fbWidth = draw.framebufferWidth;
  walk.params.resolutionScale[0] = draw.resolutionScale[0];
  walk.params.resolutionScale[1] = draw.resolutionScale[1];
  walk.params.nativeAspectRatio = draw.nativeAspectRatio;
  walk.params.targetAspectRatio = draw.targetAspectRatio;
  walk.params.extendedAspectFactor = draw.extendedAspectFactor;
  walk.params.horizontalMisalignment = draw.misalignment;
  walk.params.targetHeight = draw.targetHeight;
  // The pair's placement sets the viewport below and feeds every call's screen transform and
  // scissor.
  walk.placement = placePair(walk.params, pair, w, pair.drawnRect);
  slot.viewport = {0.0f, 0.0f, walk.placement.W, walk.placement.H, 0.0f, 1.0f};

  // The lists of earlier frames keep their storage.
  if (slot.drawLists.empty())
  {
    slot.drawLists.emplace_back();
  }
  walk.list = &slot.drawLists[0];
  walk.list->clear();

  uint32_t callCount = 0;
  // Counts are clamped to the stored vectors, so a count larger than the vector never indexes past
  // it.
  const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
  // drawCallAllowance caps calls across all of the pair's projections; e.g. with an allowance of
  // 10 and projections of 8 and 5 calls, only the first 2 calls of the second projection are
  // added. Projections with a null scissor are skipped without using any of the allowance.
  for (uint32_t p = 0; p < projectionCount && callCount < draw.drawCallAllowance; p++)
  {
    const Projection& projection = pair.projections[p];
    if (projection.scissor.isNull())
    {
      continue;
    }
    if (projection.usesTransforms())
    {
      // walk.view is refreshed only for transformed projections; rectangle and raw-triangle calls
      // don't read it.
      walk.view = placeProjection(walk.params, walk.placement, w, projection, p);
    }
    const uint32_t calls = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
    for (uint32_t c = 0; c < calls && callCount < draw.drawCallAllowance; c++, callCount++)
    {
      addDrawCall(walk, projection, projection.gameCalls[c]);
    }
  }
  if (!walk.list->empty())
  {
    slot.passes.push_back(0);
  }
}

void FramebufferRenderer::addDrawCall(PairWalk& walk, const Projection& projection, const GameCall& call)
{
  const DrawCall& d = call.callDesc;
  const FramebufferPairDraw& draw = walk.draw;
  const RenderFramebufferCache::Entry& entry = *draw.framebuffers;
  const bool transformed = projection.usesTransforms();
  const uint32_t highlight = call.highlight();
  // One RenderIndices is added per call, alongside the DrawRecord pushed at the end, so the record
  // index passed as renderIndex during recording also selects this entry. Transformed calls start
  // in the face index list; others start at their first raw vertex.
  renderIndices.push_back(
      {d.callIndex, transformed ? call.firstIndex : call.firstVertex, d.tileIndex, d.tileCount, highlight});

  DrawRecord r;
  r.description = {d.colorCombiner[1], d.colorCombiner[0], d.otherModeL, d.otherModeH, call.renderFlags};
  const uint32_t omL = d.otherModeL;
  const uint32_t omH = d.otherModeH;
  const uint32_t cycle = (omH >> 20) & 3;
  const float t = draw.extendedAspectFactor;
  const uint32_t recordIndex = uint32_t(drawRecords.size());
  if (cycle == FillCycle)
  {
    r.kind = DrawKind::Fill;
    // A 16-bit image takes the fill word's high half on even pixels and its low half on odd ones.
    const uint16_t even = uint16_t(d.fillColor >> 16);
    const uint16_t odd = uint16_t(d.fillColor & 0xFFFF);
    const bool highlighted = entry.colorTarget != nullptr && highlight != 0;
    // Odd-column rects are produced only for unhighlighted depth or non-siz-3 fills whose halves
    // differ; a word with equal halves clears in a single colour.
    const bool halves = !highlighted && (entry.colorTarget == nullptr || walk.pair.colorImage.siz != 3) && even != odd;
    if (entry.colorTarget == nullptr)
    {
      // Without a colour target the fill clears depth, with each half decoded as a depth value.
      r.fillColor[0] = decodeN64Depth(even);
      r.oddFillColor[0] = decodeN64Depth(odd);
    }
    else if (highlighted)
    {
      // A highlighted call fills with the highlight colour instead of the game's colour.
      setColor(r.fillColor, unpackRGBA8(highlight));
    }
    else if (walk.pair.colorImage.siz == 3)
    {
      // Images with siz 3 take the whole 32-bit word as one RGBA8 colour.
      setColor(r.fillColor, unpackRGBA8(d.fillColor));
    }
    else
    {
      setColor(r.fillColor, unpackRGBA5551(even));
      setColor(r.oddFillColor, unpackRGBA5551(odd));
    }
    // placeFill appends odd-column rects to fillColumns only when halves is set; the record keeps
    // the range it added, which has columnCount 0 when nothing was appended.
    r.firstColumn = uint32_t(fillColumns.size());
    const FillPlacement fill = placeFill(walk.params, walk.placement, d.rect, d.rectLeftOrigin, d.rectRightOrigin,
                                         d.scissorRect, d.scissorLeftOrigin, d.scissorRightOrigin,
                                         entry.colorTarget != nullptr, halves ? &fillColumns : nullptr);
    r.columnCount = uint32_t(fillColumns.size()) - r.firstColumn;
    r.clearRect = fill.clearRect;
    r.bandRect = fill.bandRect;
    r.bandFill = fill.bandFill;
  }
  else if (d.vertexTestZ == 2)
  {
    r.kind = DrawKind::TestZEnd;
    // Closing the group stops later draws from joining it; testZIndex keeps its value as the start
    // of the next group.
    walk.testZGroup = -1;
  }
  else if (d.vertexTestZ == 1)
  {
    r.kind = DrawKind::TestZBegin;
    r.testZ.resolutionScale[0] = draw.resolutionScale[0];
    r.testZ.resolutionScale[1] = draw.resolutionScale[1];
    r.testZ.vertexIndex = d.vertexTestIndex;
    // The compute pass reads source indices from firstIndex + 3 onward and writes them from the
    // current testZIndex; indexCount starts at 0 and grows with each draw inside the group.
    r.testZ.srcIndexStart = call.firstIndex + 3;
    r.testZ.dstIndexStart = walk.testZIndex;
    r.testZ.indexCount = 0;
    walk.testZGroup = recordIndex;
  }
  else
  {
    r.triangleCount = d.triangleCount;
    r.flags = walk.testZGroup >= 0 ? InsideTestZ : 0;
    const bool notCopy = cycle != CopyCycle;
    // Copy-cycle draws never test or write depth; the test also needs ZCompare and a Z mode other
    // than both mask bits set.
    const bool depthTest = notCopy && (omL & ZCompare) != 0 && (omL & ZModeMask) != ZModeMask;
    const bool depthWrite = notCopy && (omL & ZUpdate) != 0;
    const bool alphaAccumulate = RasterShader::accumulatesCoverage(omL, omH);
    const bool readsTarget = walk.readsTarget && RasterShader::readsTargetCoverage(omL, omH);
    // A shader that finishes compiling later is used from the next display frame on.
    const RasterShader* specialised = draw.ubershadersOnly ? nullptr : draw.shaderCache->getShader(r.description);
    // A specialised shader reads the target exactly where the draw needs it; the ubershader serves otherwise.
    const bool ownShader =
        specialised != nullptr && specialised->pipeline != nullptr && specialised->readsTarget == readsTarget;
    // Without a ready specialised shader, or with one whose target read differs, the draw uses the
    // ubershader pipeline for these depth and coverage switches; a null result leaves the draw
    // unrecorded.
    r.pipeline =
        ownShader ? specialised->pipeline.get()
                  : draw.shaderCache->getUbershader()->getPipeline(depthTest, depthWrite, alphaAccumulate, readsTarget);
    if (r.pipeline != nullptr)
    {
      const RenderTarget* target = draw.colorTarget;
      // Logged only when a pipeline exists; the description is passed only for specialised
      // shaders.
      DrawStateLog::note(draw.frameNumber, ownShader ? &r.description : nullptr,
                         RasterShaderUber::pipelineSlot(depthTest, depthWrite, alphaAccumulate, readsTarget),
                         target != nullptr ? target->format : easel::RenderFormat::UNKNOWN,
                         target != nullptr ? target->multisampling.sampleCount : 0);
    }
    if (transformed)
    {
      r.kind = DrawKind::IndexedTriangles;
      // Draws inside a group read the compacted indices the test wrote, starting at testZIndex,
      // instead of the face index list.
      r.start = (r.flags & InsideTestZ) != 0 ? walk.testZIndex : call.firstIndex;
      placePixels(walk.view.screenScale, walk.view.screenOffset, walk.placement, draw.resolutionScale, r.screenScale,
                  r.screenOffset);
      // The game scissor is mapped to target pixels with the projection's aspect, then clipped to
      // the projection's viewport.
      r.scissor = mapScissor(d.scissorRect, draw.resolutionScale, draw.framebufferWidth, walk.view.aspect, t, 0,
                             d.scissorLeftOrigin, d.scissorRightOrigin);
      r.scissor = clipScissorToViewport(walk.view.viewport, r.scissor);
      if ((r.flags & InsideTestZ) != 0)
      {
        // Example: a group opened at testZIndex 0 with draws of 4 and 2 triangles gives starts 0
        // and 12, indexCount 18 on the group record, and testZIndex 18 afterwards.
        drawRecords[size_t(walk.testZGroup)].testZ.indexCount += 3 * r.triangleCount;
        walk.testZIndex += 3 * r.triangleCount;
      }
    }
    else
    {
      DrawPlacement placed;
      if (projection.type == ProjectionType::Rectangle)
      {
        r.kind = DrawKind::Rectangles;
        bool fromFramebuffer = false;
        const std::vector<DrawCallTile>& tiles = walk.workload.drawData.textureTiles;
        // Any tile in the call's range that came from a tile copy marks the rectangle as
        // framebuffer-sourced for placement; the range is bounded by the tile array's size.
        for (uint32_t i = d.tileIndex; i < d.tileIndex + d.tileCount && i < tiles.size(); i++)
        {
          fromFramebuffer = fromFramebuffer || tiles[i].fromTileCopy != 0;
        }
        placed = placeRectangle(walk.params, walk.placement, d.rect, d.rectLeftOrigin, d.rectRightOrigin, d.scissorRect,
                                d.scissorLeftOrigin, d.scissorRightOrigin, d.rectMode, fromFramebuffer);
        // Post-blend noise is flagged only when dither noise is on, omH bits 6–7 equal 2 and the
        // rectangle neither compares nor updates depth; recording then redraws it with the noise
        // pipelines.
        if (draw.ditherNoise && ((omH >> 6) & 3) == 2 && (omL & (ZCompare | ZUpdate)) == 0)
        {
          r.flags |= PostBlendNoise | (draw.ditherNegativeNoise ? NegativeNoise : 0);
        }
      }
      else
      {
        r.kind = DrawKind::RawTriangles;
        placed =
            placeRawTriangles(walk.params, walk.placement, d.scissorRect, d.scissorLeftOrigin, d.scissorRightOrigin);
      }
      r.start = call.firstVertex;
      // Raw triangles arrive in pixels and go through placePixels, while rectangle placement
      // already yields device coordinates.
      if (r.kind == DrawKind::RawTriangles)
      {
        placePixels(placed.screenScale, placed.screenOffset, walk.placement, draw.resolutionScale, r.screenScale,
                    r.screenOffset);
      }
      else
      {
        std::copy(std::begin(placed.screenScale), std::end(placed.screenScale), r.screenScale);
        std::copy(std::begin(placed.screenOffset), std::end(placed.screenOffset), r.screenOffset);
      }
      r.scissor = placed.scissor;
    }
  }
  // A call a material preset disabled keeps its records, so the per-call arrays stay in step, but is not drawn.
  if (call.enabled != 0 || r.kind == DrawKind::TestZBegin || r.kind == DrawKind::TestZEnd)
  {
    // Test-Z brackets are listed even for disabled calls, so the compute pass still runs and the
    // group's index offsets, already advanced above, stay valid.
    walk.list->push_back(recordIndex);
  }
  // Pushed last, so recordIndex, taken before any push, is this record's index.
  drawRecords.push_back(r);
}
} // namespace Kiln

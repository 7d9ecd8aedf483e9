/*
 * Builds the blended per-display-frame data of workloads between the previous and the current game
 * frame and sends it to the GPU. Each pass's process walks the ring slots listed in
 * currentFrame->workloadIndices, reads the match records kept by the InterpolationMatcher and
 * writes interp and prev arrays into the slot's DrawData. Its upload then queues one request per
 * array into the pass's own uploader, aimed at the slot's draw buffer, so setup must have given
 * the pass an uploader first. automaticAspectScale decides which projections get horizontal aspect
 * correction when a view-projection group is in the automatic mode.
 */
#include "kiln/frame/WorkloadInterpolationPasses.h"

#include "kiln/base/MatrixHelpers.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/WideScreen.h"
#include "kiln/frame/InterpolationMatcher_private.h"
#include "kiln/frame/WorkloadBuffers.h"

#include <cmath>
#include <cstdlib>
#include <glm/matrix.hpp>

namespace Kiln
{
namespace
{

// One glm::mat4 of floats: 16 floats of 4 bytes.
constexpr uint64_t MatrixStride = 64;
constexpr uint32_t StorageBufferFlags = easel::RenderBufferFlag::STORAGE;

// The match of a listed workload with a previous one, or null.
const WorkloadMatch* previousMatch(const WorkloadPassInput& input, uint32_t slot)
{
  // No previous frame, or a slot beyond the match list, means there is nothing to blend with.
  if (input.previousFrame == nullptr || slot >= input.currentFrame->workloadMatches.size())
  {
    return nullptr;
  }
  const WorkloadMatch& match = input.currentFrame->workloadMatches[slot];
  return match.hasPrevious ? &match : nullptr;
}

// The projection's viewport clip rectangle in 10.2 fixed point.
bool clipRect(const DrawData& d, uint32_t t, FixedRect& rect)
{
  // The projection needs both a viewport and clip ratios at its transform index.
  if (t >= d.rspViewports.size() || t >= d.clipRatios.size())
  {
    return false;
  }
  const RSPViewport& vp = d.rspViewports[t];
  const std::array<int16_t, 4>& c = d.clipRatios[t];
  // Each edge is translate minus ratio times scale, times 4 for the two fraction bits, rounded;
  // with translate 160, scale 160 and ratio -1 the edge is 320, stored as 1280.
  const auto edge = [&](int16_t ratio, int axis)
  { return int32_t(std::lround((vp.translate[axis] - float(ratio) * vp.scale[axis]) * 4.0f)); };
  const int32_t xa = edge(c[0], 0);
  const int32_t ya = edge(c[1], 1);
  const int32_t xb = edge(c[2], 0);
  const int32_t yb = edge(c[3], 1);
  // min and max order the corners whatever the signs of the scale and the ratios.
  rect = FixedRect(std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb));
  return true;
}

// The projection's scissor, cut to its viewport when it uses transforms; false when nothing is left.
bool visibleRect(const DrawData& d, const Projection& projection, FixedRect& rect)
{
  // A projection without transforms is limited by its scissor alone.
  rect = projection.scissor;
  if (projection.usesTransforms())
  {
    FixedRect clip;
    if (!clipRect(d, projection.transformIndex, clip))
    {
      return false;
    }
    rect = rect.intersection(clip);
  }
  return !rect.isEmpty();
}

// m[r] is glm's r-th vector, so element 0 of each of the four is multiplied by s; with matrices
// held as rows this is the first column, and only the horizontal output scales.
void scaleFirstColumn(glm::mat4& m, float s)
{
  for (int r = 0; r < 4; r++)
  {
    m[r][0] *= s;
  }
}

} // namespace

void WorkloadInterpolationPass::setup(RenderWorker* worker)
{
  std::unique_ptr<BufferUploader> uploader = std::make_unique<BufferUploader>(worker->device);
  // The swap leaves the old uploader, if any, in the local pointer, which destroys it when the
  // function returns.
  m_uploader.swap(uploader);
}

void WorkloadInterpolationPass::addRequest(const void* data, uint64_t count, uint64_t stride, UploadBufferPair& target)
{
  BufferUploadRequest request;
  request.data = data;
  // end counts elements; stride gives their size in bytes.
  request.end = count;
  request.stride = stride;
  request.gpuBufferFlags = StorageBufferFlags;
  request.target = &target;
  m_requests.push_back(std::move(request));
}

void WorkloadInterpolationPass::submit(RenderWorker* worker)
{
  m_uploader->submit(worker, m_requests);
}

bool automaticAspectScale(const Workload& workload, const FramebufferPair& pair, const Projection& projection,
                          bool splitScreenWidening)
{
  const DrawData& d = workload.drawData;
  FixedRect u;
  if (!visibleRect(d, projection, u))
  {
    return false;
  }
  // A transform with a viewport origin other than NoOrigin is never scaled automatically.
  const uint32_t t = projection.transformIndex;
  if (t >= d.viewportOrigins.size() || d.viewportOrigins[t] != NoOrigin)
  {
    return false;
  }
  const FixedRect& q = pair.scissorRect;
  // m is a tolerance of one thirty-second of the pair scissor's width; a 320-pixel scissor spans
  // 1280 in 10.2 units, so m is 40, which is 10 pixels.
  const int32_t m = (q.lrx - q.ulx) / 32;
  // A view reaching both sides of the scissor within m and wider than tall counts as a full-width
  // 3D view.
  if (u.ulx <= q.ulx + m && u.lrx + m >= q.lrx && u.width(true, true) > u.height(true, true))
  {
    return true;
  }
  if (!projection.usesTransforms() || !splitScreenWidening || q.isEmpty())
  {
    return false;
  }
  // Split-screen case: c is the scissor's centre, 640 for the 0..1280 scissor.
  const int32_t c = (q.ulx + q.lrx) / 2;
  const auto half = [&](const FixedRect& x)
  {
    // A half reaches exactly one scissor side and ends near the centre, and covers at least three
    // quarters of the scissor height; 0..640 on that scissor is a left half, 0..1280 is neither.
    const bool left = x.ulx <= q.ulx + m && std::abs(x.lrx - c) <= m;
    const bool right = x.lrx + m >= q.lrx && std::abs(x.ulx - c) <= m;
    return left != right && 4 * (x.lry - x.uly) >= 3 * (q.lry - q.uly);
  };
  if (!half(u))
  {
    return false;
  }
  // sides[1] is set for halves whose centre is at or right of the scissor's centre; only a pair
  // with qualifying halves on both sides turns on the scaling.
  bool sides[2] = {false, false};
  for (uint32_t j = 0; j < pair.projectionCount; j++)
  {
    const Projection& other = pair.projections[j];
    FixedRect x;
    if (other.scissor.isNull() || !other.usesTransforms() || !visibleRect(d, other, x) || !half(x))
    {
      continue;
    }
    sides[x.ulx + x.lrx >= q.ulx + q.lrx ? 1 : 0] = true;
  }
  return sides[0] && sides[1];
}

void TileInterpolationPass::process(const WorkloadPassInput& input)
{
  // Only slots matched with a previous workload are blended; others keep their plain tiles and are
  // not uploaded.
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    const WorkloadMatch* match = previousMatch(input, slot);
    if (match == nullptr)
    {
      continue;
    }
    DrawData& d = input.ring[slot].drawData;
    // Copying first keeps unmatched tiles and tiles past the match list at their current values.
    d.interpRdpTiles.assign(d.rdpTiles.begin(), d.rdpTiles.end());
    for (size_t i = 0; i < d.interpRdpTiles.size() && i < match->tileMatches.size(); i++)
    {
      const TileMatch& tile = match->tileMatches[i];
      if (!tile.matched)
      {
        continue;
      }
      // Each coordinate moves from the matched base toward its current value by the current
      // weight: base 10, current 14 and weight 0.5 give 12.
      RDPTile& out = d.interpRdpTiles[i];
      float* values[4] = {&out.uls, &out.ult, &out.lrs, &out.lrt};
      for (int k = 0; k < 4; k++)
      {
        *values[k] = tile.base[k] + (*values[k] - tile.base[k]) * input.curFrameWeight;
      }
    }
  }
}

void TileInterpolationPass::upload(const WorkloadPassInput& input)
{
  m_requests.clear();
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    if (previousMatch(input, slot) != nullptr)
    {
      const DrawData& d = input.ring[slot].drawData;
      // The count comes from rdpTiles, which equals the interpolated copy's length after the
      // assign in process.
      addRequest(d.interpRdpTiles.data(), d.rdpTiles.size(), sizeof(RDPTile),
                 input.buffers[slot].drawBuffers[WorkloadBuffers::RDPTiles]);
    }
  }
  if (!m_requests.empty())
  {
    submit(input.worker);
  }
}

void LookAtInterpolationPass::process(const WorkloadPassInput& input)
{
  // The look-at is pulled back along the matched delta by the part of the step still to come:
  // delta 0.4 at weight 0.25 subtracts 0.3, and weight 1 leaves the current value.
  const float remaining = 1.0f - input.curFrameWeight;
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    const WorkloadMatch* match = previousMatch(input, slot);
    if (match == nullptr)
    {
      continue;
    }
    DrawData& d = input.ring[slot].drawData;
    d.interpRspLookAts.assign(d.rspLookAts.begin(), d.rspLookAts.end());
    for (size_t i = 0; i < d.interpRspLookAts.size() && i < match->lookAtMatches.size(); i++)
    {
      const LookAtMatch& lookAt = match->lookAtMatches[i];
      if (!lookAt.matched)
      {
        continue;
      }
      for (int k = 0; k < 3; k++)
      {
        d.interpRspLookAts[i].x[k] -= remaining * lookAt.deltaX[k];
        d.interpRspLookAts[i].y[k] -= remaining * lookAt.deltaY[k];
      }
    }
  }
}

void LookAtInterpolationPass::upload(const WorkloadPassInput& input)
{
  m_requests.clear();
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    if (previousMatch(input, slot) != nullptr)
    {
      const DrawData& d = input.ring[slot].drawData;
      addRequest(d.interpRspLookAts.data(), d.rspLookAts.size(), sizeof(RSPLookAt),
                 input.buffers[slot].drawBuffers[WorkloadBuffers::RSPLookAts]);
    }
  }
  if (!m_requests.empty())
  {
    submit(input.worker);
  }
}

void WorldTransformPass::process(const WorkloadPassInput& input)
{
  // Every listed slot, matched or not, rebuilds all three arrays with one entry per world
  // transform, so the uploads below always find count entries.
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    const WorkloadMatch* match = previousMatch(input, slot);
    DrawData& d = input.ring[slot].drawData;
    d.interpWorldTransforms.clear();
    d.invTWorldTransforms.clear();
    d.prevWorldTransforms.clear();
    const DrawData* previous = match != nullptr ? &input.ring[match->previousWorkloadIndex].drawData : nullptr;
    for (size_t i = 0; i < d.worldTransforms.size(); i++)
    {
      const glm::mat4& c = d.worldTransforms[i];
      // Unmatched transforms, and pairs whose previous index is out of range, use the current
      // matrix for both the current and the previous display frame.
      glm::mat4 prev = c;
      glm::mat4 cur = c;
      if (previous != nullptr && i < match->worldPairs.size() && match->worldPairs[i].matched &&
          match->worldPairs[i].previousIndex < previous->worldTransforms.size())
      {
        const TransformPair& pair = match->worldPairs[i];
        const glm::mat4& a = previous->worldTransforms[pair.previousIndex];
        // Two blends of the same pair: one at the previous display frame's weight, one at the
        // current.
        prev = interpolateTransform(pair, input.prevFrameWeight, a, c, true);
        cur = interpolateTransform(pair, input.curFrameWeight, a, c, true);
      }
      d.interpWorldTransforms.push_back(cur);
      // Stored as rows, so glm's transpose of its inverse is the row matrix's inverse transpose.
      d.invTWorldTransforms.push_back(glm::transpose(glm::inverse(cur)));
      d.prevWorldTransforms.push_back(prev);
    }
  }
}

void WorldTransformPass::upload(const WorkloadPassInput& input)
{
  m_requests.clear();
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    const DrawData& d = input.ring[slot].drawData;
    std::array<UploadBufferPair, WorkloadBuffers::DrawBufferCount>& targets = input.buffers[slot].drawBuffers;
    const uint64_t count = d.worldTransforms.size();
    // Without a previous frame the raw world transforms fill both the current and the previous
    // buffer.
    const bool hasPrevious = input.previousFrame != nullptr;
    addRequest(hasPrevious ? d.interpWorldTransforms.data() : d.worldTransforms.data(), count, MatrixStride,
               targets[WorkloadBuffers::WorldTransforms]);
    addRequest(hasPrevious ? d.prevWorldTransforms.data() : d.worldTransforms.data(), count, MatrixStride,
               targets[WorkloadBuffers::PrevWorldTransforms]);
    addRequest(d.invTWorldTransforms.data(), count, MatrixStride, targets[WorkloadBuffers::InvTWorldTransforms]);
  }
  if (!m_requests.empty())
  {
    submit(input.worker);
  }
}

void ViewProjectionPass::process(const WorkloadPassInput& input)
{
  // Every listed slot starts from its plain matrices, so transforms no projection group names are
  // uploaded unchanged.
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    DrawData& d = input.ring[slot].drawData;
    d.interpViewTransforms = d.viewTransforms;
    d.interpProjTransforms = d.projTransforms;
    d.interpViewProjTransforms = d.viewProjTransforms;
    d.prevViewTransforms = d.viewTransforms;
    d.prevProjTransforms = d.projTransforms;
    d.prevViewProjTransforms = d.viewProjTransforms;
  }
  const bool splitScreenWidening = wideScreenShared().hostWidescreen;
  for (const std::vector<ProjectionGroup>* groups :
       {&input.currentFrame->perspectiveGroups, &input.currentFrame->orthographicGroups})
  {
    // g counts groups within each list; it is compared with the camera override's group index only
    // for perspective projections.
    for (uint32_t g = 0; g < groups->size(); g++)
    {
      for (const ProjectionRef& ref : (*groups)[g])
      {
        Workload& w = input.ring[ref.workloadIndex];
        DrawData& d = w.drawData;
        const FramebufferPair& pair = w.fbPairs[ref.pairIndex];
        const Projection& projection = pair.projections[ref.projectionIndex];
        const uint32_t t = projection.transformIndex;
        // Projections with a null scissor or a transform index beyond any of the three arrays are
        // left as copied.
        if (projection.scissor.isNull() || t >= d.viewTransforms.size() || t >= d.projTransforms.size() ||
            t >= d.viewProjTransforms.size())
        {
          continue;
        }

        const WorkloadMatch* match = previousMatch(input, ref.workloadIndex);
        const TransformPair* blend = nullptr;
        const DrawData* previous = nullptr;
        // An active camera override turns blending off for that workload; so does a previous index
        // out of range of the previous view or projection arrays.
        if (match != nullptr && w.cameraOverride.active == 0 && t < match->viewProjPairs.size() &&
            match->viewProjPairs[t].matched)
        {
          blend = &match->viewProjPairs[t];
          previous = &input.ring[match->previousWorkloadIndex].drawData;
          if (blend->previousIndex >= previous->viewTransforms.size() ||
              blend->previousIndex >= previous->projTransforms.size())
          {
            blend = nullptr;
          }
        }

        const uint8_t aspect = viewProjGroup(d, t).aspect;
        // Aspect mode 2 always scales, 0 decides through automaticAspectScale, any other value
        // never scales.
        const bool scaled =
            aspect == 2 || (aspect == 0 && automaticAspectScale(w, pair, projection, splitScreenWidening));
        // s is the reciprocal of the aspect scale: a 16:9 target over a 4:3 native gives about
        // 1.333 and s 0.75, narrowing x.
        const float s = scaled ? 1.0f / input.aspectScale : 1.0f;

        glm::mat4 view = d.viewTransforms[t];
        glm::mat4 proj = d.projTransforms[t];
        const CameraOverride& camera = w.cameraOverride;
        if (camera.active == 1 && projection.type == ProjectionType::Perspective && camera.groupIndex == g)
        {
          view = camera.view;
          proj = camera.projection;
        }
        scaleFirstColumn(proj, s);

        glm::mat4 prevView = view;
        glm::mat4 prevProj = proj;
        if (blend != nullptr)
        {
          const glm::mat4& previousView = previous->viewTransforms[blend->previousIndex];
          prevView = interpolateTransform(*blend, input.prevFrameWeight, previousView, view, true);
          view = interpolateTransform(*blend, input.curFrameWeight, previousView, view, true);
          // The projection is blended linearly only when the pair blends translation or rotation;
          // the previous projection gets the same s first so both ends are in the same scaled
          // space.
          if (blend->interpolateTranslation || blend->interpolateRotation)
          {
            glm::mat4 previousProj = previous->projTransforms[blend->previousIndex];
            scaleFirstColumn(previousProj, s);
            prevProj = lerpMatrix(previousProj, proj, input.prevFrameWeight);
            proj = lerpMatrix(previousProj, proj, input.curFrameWeight);
          }
        }
        d.interpViewTransforms[t] = view;
        d.interpProjTransforms[t] = proj;
        d.prevViewTransforms[t] = prevView;
        d.prevProjTransforms[t] = prevProj;
        // Both combined matrices are rebuilt from the final view and projection, so the override,
        // scaling and blending all reach them.
        d.interpViewProjTransforms[t] = multiply(view, proj);
        d.prevViewProjTransforms[t] = multiply(prevView, prevProj);
      }
    }
  }
}

void ViewProjectionPass::upload(const WorkloadPassInput& input)
{
  m_requests.clear();
  for (uint32_t slot : input.currentFrame->workloadIndices)
  {
    const DrawData& d = input.ring[slot].drawData;
    // One request per listed slot, blended or not, since process filled every slot's array.
    addRequest(d.interpViewProjTransforms.data(), d.viewProjTransforms.size(), MatrixStride,
               input.buffers[slot].drawBuffers[WorkloadBuffers::ViewProjTransforms]);
  }
  submit(input.worker);
}
} // namespace Kiln

#pragma once

#include "kiln/base/BufferUploader.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/InterpolationMatcher.h"

#include <memory>
#include <span>
#include <vector>

namespace Kiln
{
class RenderWorker;
struct WorkloadBuffers;

// What frame processing gives the per-frame passes for one display frame.
struct WorkloadPassInput
{
  RenderWorker* worker = nullptr;
  std::span<Workload> ring;
  std::span<WorkloadBuffers> buffers;
  const InterpolationMatcher* currentFrame = nullptr;
  // Null when there is no previous game frame.
  const InterpolationMatcher* previousFrame = nullptr;
  float curFrameWeight = 1.0f;
  float prevFrameWeight = 0.0f;
  // Target aspect ratio over the native one; read by the view-projection pass only.
  float aspectScale = 1.0f;
};

// The uploader and request list every per-frame pass owns; the passes add their computation.
class WorkloadInterpolationPass
{
public:
  // Gives the pass a new uploader (with its own thread) on the worker's device.
  void setup(RenderWorker* worker);
  BufferUploader* uploader() const { return m_uploader.get(); }
  const std::vector<BufferUploadRequest>& requests() const { return m_requests; }

protected:
  void addRequest(const void* data, uint64_t count, uint64_t stride, UploadBufferPair& target);
  void submit(RenderWorker* worker);

  std::unique_ptr<BufferUploader> m_uploader;
  std::vector<BufferUploadRequest> m_requests;
};

// Scrolls matched RDP tiles between the previous and the current game frame.
class TileInterpolationPass final : public WorkloadInterpolationPass
{
public:
  void process(const WorkloadPassInput& input);
  void upload(const WorkloadPassInput& input);
};

// Blends matched look-at directions.
class LookAtInterpolationPass final : public WorkloadInterpolationPass
{
public:
  void process(const WorkloadPassInput& input);
  void upload(const WorkloadPassInput& input);
};

// Blended world matrices, the previous display frame's, and their inverse transposes.
class WorldTransformPass final : public WorkloadInterpolationPass
{
public:
  void process(const WorkloadPassInput& input);
  void upload(const WorkloadPassInput& input);
};

// View and projection matrices with aspect correction, the inspector's camera and blending.
class ViewProjectionPass final : public WorkloadInterpolationPass
{
public:
  void process(const WorkloadPassInput& input);
  void upload(const WorkloadPassInput& input);
};

// Whether a projection's horizontal scale follows the target aspect in the automatic mode: full-width 3D views
// and, with the host's wide-screen setting, split-screen halves.
bool automaticAspectScale(const Workload& workload, const FramebufferPair& pair, const Projection& projection,
                          bool splitScreenWidening);
} // namespace Kiln

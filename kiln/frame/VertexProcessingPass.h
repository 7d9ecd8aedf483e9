#pragma once

#include "kiln/frame/WorkloadBuffers.h"

#include <cstdint>
#include <memory>

namespace Kiln
{
class RSPModifyDescriptorSet;
class RSPProcessDescriptorSet;
class ShaderLibrary;

// Push constants of the vertex processing dispatch.
struct RSPProcessCB
{
  uint32_t vertexStart = 0;
  uint32_t vertexCount = 0;
  float prevFrameWeight = 0.0f;
  float curFrameWeight = 1.0f;
};
static_assert(sizeof(RSPProcessCB) == 16);

// Push constants of the screen-position edits.
struct RSPModifyCB
{
  uint32_t modifyCount = 0;
};

// The RSP's vertex work of one workload on the GPU: every vertex transformed into screen position, texture
// coordinate and colour by one dispatch, then the game's screen-position edits applied by a second one.
class VertexProcessingPass
{
public:
  static constexpr uint32_t GroupSize = 64;

  struct Params
  {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    WorkloadBuffers* buffers = nullptr;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
  };

  explicit VertexProcessingPass(easel::RenderDevice* device);
  ~VertexProcessingPass();
  VertexProcessingPass(const VertexProcessingPass&) = delete;
  VertexProcessingPass& operator=(const VertexProcessingPass&) = delete;

  // Fills the push constants, advances the three output offsets and binds the workload's buffers.
  void prepare(const Params& params);
  void record(RenderWorker* worker, const ShaderLibrary& shaderLibrary, WorkloadBuffers& buffers);

  RSPProcessCB processParams;
  RSPModifyCB modifyParams;
  std::unique_ptr<RSPProcessDescriptorSet> processSet;
  std::unique_ptr<RSPModifyDescriptorSet> modifySet;
};
} // namespace Kiln

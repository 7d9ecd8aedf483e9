#pragma once

#include <cstdint>
#include <memory>

namespace easel
{
class RenderDevice;
}

namespace Kiln
{
class RenderWorker;
class RSPWorldDescriptorSet;
class ShaderLibrary;
struct Workload;
struct WorkloadBuffers;

// Places a workload's vertices with the world matrices blended for the display frame: world positions, normals
// and motion into the workload's vertex outputs, on the GPU.
class RSPWorldPass
{
public:
  RSPWorldPass();
  ~RSPWorldPass();
  RSPWorldPass(const RSPWorldPass&) = delete;
  RSPWorldPass& operator=(const RSPWorldPass&) = delete;

  void setup(easel::RenderDevice* device);
  // Takes the vertices from the world outputs' running offset on and binds the buffers; advances the offsets.
  void prepare(const Workload& workload, WorkloadBuffers& buffers, float prevWeight, float curWeight);
  // Records the dispatch; nothing when there are no vertices.
  void recordCommands(RenderWorker* worker, const ShaderLibrary& library, WorkloadBuffers& buffers) const;

  // The push constants, in the program's order.
  uint32_t vertexStart = 0;
  uint32_t vertexCount = 0;
  float prevFrameWeight = 0.0f;
  float curFrameWeight = 1.0f;

private:
  std::unique_ptr<RSPWorldDescriptorSet> m_descriptorSet;
};
} // namespace Kiln

// What the frame debugger decides for the frames the interpreter records and the screen updates it queues:
// selections, view switches, pause, the paused frame's interpolation weight and the free camera. Written by the
// inspector on the Gfx thread; other threads see only the copies made into workloads and presents.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <tuple>

namespace Kiln
{
// The address of one draw call in a workload.
struct CallIndices
{
  uint32_t fbPairIndex = 0;
  uint32_t projectionIndex = 0;
  uint32_t callIndex = 0;

  bool operator==(const CallIndices& other) const = default;
  bool operator<(const CallIndices& other) const
  {
    return std::tie(fbPairIndex, projectionIndex, callIndex) <
           std::tie(other.fbPairIndex, other.projectionIndex, other.callIndex);
  }
};

struct DebuggerCamera
{
  bool enabled = false;
  uint32_t targetIndex = 0;
  glm::mat4 viewMatrix{1.0f};
  glm::mat4 invViewMatrix{0.0f};
  glm::mat4 projMatrix{0.0f};
  float nearPlane = 1.0f;
  float farPlane = 1000.0f;
  float fieldOfView = 0.75f;
};

struct DebuggerSettings
{
  int32_t selectedLoadOperationIndex = -1;
  int32_t selectedTextureTileIndex = -1;
  CallIndices selectedCall;
  bool paused = false;
  bool viewDepthBuffer = false;
  int32_t viewFramebufferIndex = -1;
  uint32_t viewFramebufferAddress = 0;
  int32_t viewDrawCallIndex = -1;
  float interpolationWeight = 1.0f;
  DebuggerCamera camera;
  bool viewTransformGroups = false;
  bool viewNativeSamplers = false;
};
} // namespace Kiln

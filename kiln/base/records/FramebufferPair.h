#pragma once

#include "kiln/base/records/DrawCall.h"
#include "kiln/base/records/FixedRect.h"
#include "kiln/base/records/FramebufferOperation.h"
#include "kiln/base/records/Light.h"

#include <cstdint>
#include <vector>

namespace Kiln
{
enum class ProjectionType : uint32_t
{
  None = 0,
  Perspective = 1,
  Orthographic = 2,
  Rectangle = 3,
  Triangle = 4,
};

// One direction of the RSP lights of a projection, with the colours that shone from it.
struct LightEntry
{
  float direction[4] = {};
  float weightedColor[4] = {};
  float weight = 0.0f;
};

// Sum of the RSP lights of a projection's draw calls. Lights are N64 light records as they lie in RDRAM
// (host-order words).
struct LightAccumulator
{
  std::vector<LightEntry> entries;
  float colorSum[4] = {};
  uint32_t lightCount = 0; // ambient colours added

  // Keeps the entries' capacity.
  void reset();
  // Merges a directional light into the entry of its direction, weighted by its squared colour.
  void accumulateLight(const uint8_t* light);
  // A point light (kc not 0) is skipped when skipPointLights is set.
  void addLight(const uint8_t* light, bool skipPointLights);
  void addLightColor(const uint8_t* light);
};

// The scene lights of a projection; records keep their storage, only the first count are valid.
struct LightList
{
  std::vector<Light> records;
  uint32_t count = 0;

  void push(const Light& light);
  // Makes room for that many lights, so that pushing up to them does not move the records.
  void reserve(uint32_t lights);
};

// The draw calls of a framebuffer pair drawn with one set of transforms.
struct Projection
{
  ProjectionType type = ProjectionType::None;
  uint32_t transformIndex = 0;
  std::vector<GameCall> gameCalls; // only the first gameCallCount are valid
  uint32_t gameCallCount = 0;
  LightAccumulator lightAccumulator;
  // Perspective projections: the scene lights the interpolation matcher adds.
  LightList lights;
  FixedRect scissor;

  void reset();
  void addGameCall(const GameCall& call);
  bool usesTransforms() const { return type == ProjectionType::Perspective || type == ProjectionType::Orthographic; }
};

// Why the display-list side finished a framebuffer pair.
enum class FlushReason : uint32_t
{
  None = 0,
  SamplesColor = 1,
  SamplesDepth = 2,
  ColorImageChanged = 3,
  DepthImageChanged = 4,
  ProcessDisplayListsEnd = 5,
};

const char* flushReasonText(FlushReason reason);

struct FramebufferImage
{
  uint32_t address = 0;
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t width = 0;
};

// One render pass of a game frame: a colour and a depth image with everything drawn into them.
struct FramebufferPair
{
  FramebufferImage colorImage;
  uint8_t colorLoad = 0;
  uint32_t depthAddress = 0;
  uint8_t depthLoad = 0;
  uint8_t depthFlags = 0;
  uint32_t displayListAddress = 0;
  uint64_t displayListCounter = 0;
  std::vector<Projection> projections; // only the first projectionCount are valid
  uint32_t projectionCount = 0;
  uint32_t gameCallCount = 0;
  bool depthRead = false;
  bool depthWrite = false;
  bool fillOnly = true;
  std::vector<uint32_t> discardedAddresses;
  FramebufferOperations operationsBefore;
  FramebufferOperations operationsAfter;
  uint32_t ditherPatterns[4] = {};
  FixedRect drawnRect;
  FixedRect drawColorRect;
  FixedRect drawDepthRect;
  FixedRect scissorRect;
  FlushReason flushReason = FlushReason::None;
  uint8_t needsSync = 0;

  void reset();
  uint32_t addProjection(uint32_t transformIndex, ProjectionType type);
  bool isLastProjection(uint32_t transformIndex, ProjectionType type) const;
  void addGameCall(const GameCall& call);
  bool isEmpty() const { return gameCallCount == 0 && operationsBefore.empty() && operationsAfter.empty(); }
  // Whether the displayed colour image of this pair may be shown again from a previous frame.
  bool allowsImageReuse() const;
  bool usesDepth() const { return depthRead || depthWrite; }
};
} // namespace Kiln

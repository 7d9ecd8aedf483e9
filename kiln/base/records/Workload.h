#pragma once

#include "kiln/base/records/FramebufferPair.h"
#include "kiln/base/records/Light.h"
#include "kiln/base/records/RAMRegionStore.h"
#include "kiln/base/records/TileRecords.h"

#include <array>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <map>
#include <string>
#include <vector>

namespace Kiln
{
struct MatrixGroup
{
  uint32_t id = 0xFFFFFFFF;
  uint8_t decompose = 1;
  uint8_t pos = 2;
  uint8_t rot = 2;
  uint8_t sca = 2;
  uint8_t skew = 2;
  uint8_t persp = 2;
  uint8_t vert = 0;
  uint8_t tc = 0;
  uint8_t tile = 2;
  uint8_t lookAt = 2;
  uint8_t order = 1;
  uint8_t aspect = 0;
  uint8_t edit = 0;
};

struct RSPViewport
{
  float scale[3];
  float translate[3];
};

struct RSPFog
{
  float mul;
  float offset;
};

struct RSPLight
{
  float posDir[3];
  float col[3];
  float colc[3];
  uint32_t kc;
  uint32_t kl;
  uint32_t kq;
};
static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt
{
  float x[3];
  float y[3];
};

struct RenderParams
{
  uint32_t ccL;
  uint32_t ccH;
  uint32_t omL;
  uint32_t omH;
  uint32_t flags;
};

using ExtraParams = std::array<uint8_t, 108>;

// The draw-data arrays of a workload.
struct DrawData
{
  std::vector<float> srcPos;
  std::vector<float> srcVel;
  std::vector<float> srcTc;
  std::vector<float> srcTcVel;
  std::vector<uint8_t> srcColNorm;
  std::vector<uint16_t> srcViewProjIndices;
  std::vector<uint16_t> srcWorldIndices;
  std::vector<uint16_t> srcFogIndices;
  std::vector<uint16_t> srcLightIndices;
  std::vector<uint8_t> srcLightCounts;
  std::vector<uint16_t> srcLookAtIndices;
  std::vector<uint32_t> faceIndices;
  std::vector<uint32_t> modifyPos;
  std::vector<std::array<float, 4>> cpuClipPos;
  std::vector<std::array<float, 4>> cpuScreenPos;
  std::vector<RDPParams> rdpParams;
  std::vector<ExtraParams> extraParams;
  std::vector<RenderParams> renderParams;
  std::vector<glm::mat4> viewTransforms;
  std::vector<glm::mat4> projTransforms;
  std::vector<glm::mat4> viewProjTransforms;
  std::vector<glm::mat4> interpViewTransforms;
  std::vector<glm::mat4> interpProjTransforms;
  std::vector<glm::mat4> interpViewProjTransforms;
  std::vector<glm::mat4> prevViewTransforms;
  std::vector<glm::mat4> prevProjTransforms;
  std::vector<glm::mat4> prevViewProjTransforms;
  std::vector<glm::mat4> worldTransforms;
  std::vector<glm::mat4> prevWorldTransforms;
  std::vector<glm::mat4> invTWorldTransforms;
  std::vector<glm::mat4> interpWorldTransforms;
  std::vector<RDPTile> rdpTiles;
  std::vector<RDPTile> interpRdpTiles;
  std::vector<std::array<uint8_t, 52>> gpuTiles;
  std::vector<DrawCallTile> textureTiles;
  std::vector<RSPViewport> rspViewports;
  std::vector<std::array<int16_t, 4>> clipRatios;
  std::vector<uint16_t> viewportOrigins;
  std::vector<RSPFog> rspFogs;
  std::vector<RSPLight> rspLights;
  std::vector<RSPLookAt> rspLookAts;
  std::vector<RSPLookAt> interpRspLookAts;
  std::vector<LoadOperation> loadOperations;
  std::vector<float> rawPos;
  std::vector<float> rawTc;
  std::vector<float> rawCol;
  std::vector<MatrixGroup> matrixGroups;
  std::vector<uint32_t> worldGroupIndices;
  std::vector<uint32_t> viewProjGroupIndices;
  std::vector<uint32_t> worldSegmentedAddresses;
  std::vector<uint32_t> worldPhysicalAddresses;
  std::vector<uint32_t> worldVertexStarts;
};

// The arrays with a dirty range, in range order.
enum class DrawArray : uint32_t
{
  SrcPos,
  SrcVel,
  SrcTc,
  SrcTcVel,
  SrcColNorm,
  SrcViewProjIndices,
  SrcWorldIndices,
  SrcFogIndices,
  SrcLightIndices,
  SrcLightCounts,
  SrcLookAtIndices,
  FaceIndices,
  ModifyPos,
  RDPParams,
  ExtraParams,
  RenderParams,
  ViewProjTransforms,
  WorldTransforms,
  RDPTiles,
  GPUTiles,
  TextureTiles,
  RSPViewports,
  RSPFogs,
  RSPLights,
  RSPLookAts,
  LoadOperations,
  RawPos,
  RawTc,
  RawCol,
  Count
};

struct DrawRange
{
  uint64_t start = 0;
  uint64_t end = 0;
};

using DrawRanges = std::array<DrawRange, size_t(DrawArray::Count)>;
static_assert(size_t(DrawArray::Count) == 29);

// A message of the display-list side for the inspector.
struct WorkloadMessage
{
  int32_t kind = 0; // 0 load operation, 1 texture tile, 2 draw call
  std::string text;
  uint32_t index = 0; // the load operation, the texture tile or the call's pair
  uint32_t projectionIndex = 0;
  uint32_t callIndex = 0;
};

// A closed group of draw calls that share one record.
struct DrawCallGroup
{
  uint32_t fbPairIndex = 0;
  uint32_t projectionIndex = 0;
  uint32_t gameCallIndex = 0;
  uint32_t callCount = 0;
  const void* key = nullptr;
};

// The inspector's camera, copied into a workload at submission.
struct CameraOverride
{
  uint8_t active = 0;
  uint32_t groupIndex = 0;
  glm::mat4 view{0.0f};
  glm::mat4 second{0.0f};
  glm::mat4 projection{0.0f};
  float values[3] = {0.0f, 0.0f, 0.0f};
};

// Everything the display-list side recorded for one game frame.
struct Workload
{
  uint64_t frameNumber = 0;
  DrawData drawData;
  DrawRanges drawRanges;
  std::vector<FramebufferPair> fbPairs; // only the first fbPairCount are valid
  std::vector<WorkloadMessage> warnings;
  // The lights of the enabled light presets and of the presets that materials attach to calls.
  std::vector<Light> sceneLights;
  std::vector<DrawCallGroup> drawCallGroups;
  uint32_t fbPairCount = 0;
  uint32_t fbPairsFinished = 0;
  uint32_t gameCallCount = 0;
  uint32_t gameFrameRate = 0;
  uint32_t viResolution[2] = {0, 0};
  int32_t debuggerLimits[4] = {0, 0, 0, 0};
  float pausedWeight = 0.0f;
  CameraOverride cameraOverride;
  std::multimap<uint32_t, uint32_t> transformIdMap;
  // Nodes of transformIdMap kept from earlier frames, so that a steady frame allocates none.
  std::vector<std::multimap<uint32_t, uint32_t>::node_type> spareTransformNodes;
  // The last entry added for a few recent addresses: the next entry of the same address goes right after it.
  struct TransformInsertHint
  {
    uint32_t address = 0;
    std::multimap<uint32_t, uint32_t>::iterator last;
  };
  std::array<TransformInsertHint, 4> transformInsertHints;
  uint32_t transformInsertHintCount = 0;
  std::vector<uint32_t> skippedTransforms;
  uint64_t workloadId = 0;
  uint64_t presentId = 0;
  bool paused = false;
  uint32_t testZIndexCount = 0;
  float ditherNoiseStrength = 1.0f;
  float tcWrap[2] = {0.0f, 0.0f};
  RAMRegionStore ramRegionStore;

  void resetDrawData();
  // The map holds physical addresses while the interpreter records and group ids once the matcher rebuilt it.
  void clearTransformIdMap();
  void addTransformAddress(uint32_t physicalAddress, uint32_t index);
  void begin(uint64_t frameNumber);
  bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                          uint32_t depthAddress);
  uint32_t currentFramebufferPairIndex() const { return fbPairCount == 0 ? 0 : fbPairCount - 1; }
  FramebufferPair& currentFramebufferPair() { return fbPairs[currentFramebufferPairIndex()]; }
  void updateDrawDataCounts();
  void commitDrawDataRanges();
  const DrawRange& range(DrawArray array) const { return drawRanges[size_t(array)]; }
};
} // namespace Kiln

/*
 * Declares the state that a display-list interpreter drives for geometry commands: segments,
 * matrix stacks, vertex slots, lights, viewport and render modes. Commands change this state, and
 * vertex loads and triangles turn it into records in the current workload's draw data. The
 * geometry-mode, viewport and other-mode stacks keep their live value at index size - 1. A push
 * copies that top entry and a pop drops it, never going below one entry. Change flags let vertex
 * loading append a new transform, light, fog or look-at record only when its inputs changed. The
 * cur*Index fields name the records that the next vertices will point to.
 */
#pragma once

#include "kiln/base/records/Workload.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Kiln
{
struct GBI;
struct State;
struct DisplayList;

// N64 fixed-point matrices: sixteen integer halves then sixteen fraction halves, row by row; element (row, col)
// sits at halfword row * 4 + (col ^ 1) because RDRAM words are in host order.
float fixedMatrixElement(int16_t integer, uint16_t fraction);
float readN64MatrixElement(const uint8_t* matrix, uint32_t row, uint32_t col);
void convertN64Matrix(const uint8_t* matrix, glm::mat4& out);
void setN64MatrixInteger(glm::mat4& m, uint32_t row, uint32_t col, uint32_t value);
void setN64MatrixFraction(glm::mat4& m, uint32_t row, uint32_t col, uint32_t value);

// The geometry microcode's data memory: segments, matrix stacks, vertex slots, lights, viewport and modes.
struct RSP
{
  // Capacities of the fixed stacks; each *StackSize counter indexes into an array of that size, so
  // the live entry is always at size - 1.
  static constexpr int32_t ModelViewDepth = 32;
  static constexpr int32_t StackDepth = 16;
  static constexpr int32_t GroupDepth = 256;
  // addTriangle masks slot numbers with SlotCount - 1, so this must stay a power of two.
  static constexpr uint32_t SlotCount = 256;
  // setLightCount caps directional lights at seven, so the ambient entry lights[lightCount] always
  // stays inside these eight slots.
  static constexpr uint32_t LightSlots = 8;

  // Geometry-mode bits with fixed values; the cull, matrix and shading masks further down come
  // from the active GBI through setGBI instead.
  static constexpr uint32_t GeometryLighting = 0x00020000;
  static constexpr uint32_t GeometryTexGen = 0x00040000;
  static constexpr uint32_t GeometryTexGenLinear = 0x00080000;
  static constexpr uint32_t GeometryFog = 0x00010000;
  static constexpr uint32_t GeometryPointLighting = 0x00400000;

  // Shared emulator state used for RDRAM, the RDP, the recorder and the current workload; every
  // method in the .cpp files dereferences it.
  State* state;
  std::array<glm::mat4, ModelViewDepth> modelViewStack;
  // Segmented and physical source addresses of each model-view entry, kept parallel to
  // modelViewStack; processVertices records the top pair with each world transform.
  std::array<uint32_t, ModelViewDepth> modelViewSegmentedStack = {};
  std::array<uint32_t, ModelViewDepth> modelViewPhysicalStack = {};
  // Starts at 1 so the stack always has a live top.
  int32_t modelViewStackSize = 1;
  // View part, projection part and combined projection per level; addCurrentProjection records all
  // three, and getProjectionType inspects the projection part.
  std::array<glm::mat4, StackDepth> projViewStack;
  std::array<glm::mat4, StackDepth> projPartStack;
  std::array<glm::mat4, StackDepth> projectionStack;
  // Holds a usable value only while inverseProjectionValid is set; processVertices fills it lazily
  // on the forced-matrix path.
  std::array<glm::mat4, StackDepth> inverseProjectionStack;
  std::array<uint32_t, StackDepth> projectionSegmentedStack = {};
  std::array<uint32_t, StackDepth> projectionPhysicalStack = {};
  int32_t projectionStackSize = 1;
  // Indices into draw-data record arrays, copied into every vertex by processVertices; curFogIndex
  // stores record + 1 and curLookAtIndex packs record << 2 with mode bits, so 0 means off for
  // both.
  uint16_t curViewProjIndex = 0;
  uint16_t curWorldIndex = 0;
  uint16_t curFogIndex = 0;
  uint16_t curLightIndex = 0;
  uint16_t curLookAtIndex = 0;
  uint8_t curLightCount = 0;
  bool projectionChanged = false;
  bool inverseProjectionValid = false;
  bool viewportChanged = false;
  // Matrix used to compute CPU clip positions; modelViewProjChanged makes the next vertex load
  // recompute it and record a world transform, while modelViewProjForced recovers the world
  // transform from it through the inverse projection.
  glm::mat4 modelViewProjMatrix;
  bool modelViewProjChanged = false;
  bool modelViewProjForced = false;
  // Stays -1 until the first addCurrentProjection, which forces processVertices to record a
  // projection before any vertex.
  int32_t curProjectionIndex = -1;
  std::array<RSPViewport, StackDepth> viewportStack = {};
  int32_t viewportStackSize = 1;
  // Multipliers of the viewport scale used by clipRect in the order x low, y low, x high, y high;
  // setClipRatios fills them as r, r, -r, -r.
  std::array<int16_t, 4> clipRatios = {1, 1, -1, -1};
  // Raw 16-byte vertex per slot in N64 byte order; processVertices reads position, texture
  // coordinates and colour from fixed offsets.
  std::array<std::array<uint8_t, 16>, SlotCount> vertices = {};
  // Maps each slot to its vertex index in the draw-data arrays; usedVertices marks slots that a
  // triangle used since the last load, which makes modifyVertex duplicate before editing.
  std::array<uint32_t, SlotCount> vertexIndices = {};
  std::bitset<SlotCount> usedVertices;
  // Raw 16-byte light records, with the ambient light at index lightCount.
  std::array<std::array<uint8_t, 16>, LightSlots> lights = {};
  uint32_t lightCount = 0;
  // Draw-data record indices that are reused until the matching changed flag forces a new record.
  uint32_t fogRecordIndex = 0;
  uint32_t lightsRecordIndex = 0;
  uint32_t lightsRecordCount = 0;
  uint32_t lookAtRecordIndex = 0;
  // Physical base of the colour buffer for PD vertices; each vertex adds its own byte offset to
  // it.
  uint32_t colorBufferPD = 0;
  // fogChanged and lookAtChanged start true so that the first load with fog or texgen records one.
  bool fogChanged = true;
  bool lightsChanged = false;
  bool lookAtChanged = true;
  std::array<glm::vec3, 2> lookAt = {};
  std::array<std::array<uint32_t, 2>, StackDepth> otherModeStack = {}; // {L, H}
  int32_t otherModeStackSize = 1;
  std::array<uint32_t, StackDepth> geometryModeStack = {};
  int32_t geometryModeStackSize = 1;
  uint8_t textureTile = 0;
  // Stored as the command's levels + 1 by setTexture.
  uint8_t textureLevels = 0;
  uint8_t textureOn = 0;
  uint16_t textureScaleS = 0;
  uint16_t textureScaleT = 0;
  uint32_t objRenderMode = 0;
  RSPFog fog = {0.0f, 0.0f};
  // True while near clipping is disabled; toggled only through setNearClipping or taken from the
  // GBI flags.
  bool noN = false;
  // GBI constants cached by setGBI; a cull mask of zero means that kind of culling never applies.
  uint32_t cullBothMask = 0;
  uint32_t cullFrontMask = 0;
  uint32_t projectionMask = 0;
  uint32_t loadMask = 0;
  uint32_t pushMask = 0;
  uint32_t shadingSmoothMask = 0;
  // Sixteen segment bases; setSegment masks its index with 15, so an out-of-range index wraps
  // instead of overrunning the array.
  std::array<uint32_t, 16> segments = {};
  std::array<uint8_t, 256> objectBuffer = {};
  std::array<uint32_t, 4> objectStatus = {};
  uint8_t objectLoadState = 0;
  // Alignment origin and offsets that setViewport passes on; only setViewportAlign changes them.
  uint16_t viewportOrigin = 0x800;
  int16_t viewportOffsetX = 0;
  int16_t viewportOffsetY = 0;
  // Parallel to viewportStack, so each viewport keeps the origin it was aligned with.
  std::array<uint16_t, StackDepth> viewportOriginStack = {};
  // Set to 1 during vertexTestZ's triangle and to 2 during endVertexTestZ's, and reset to 0 after
  // each.
  uint8_t vertexTestZMode = 0;
  uint32_t vertexTestZIndex = 0;
  // Matrix group settings per stack level; a changed flag makes the next vertex load or projection
  // append the top entry to drawData.matrixGroups.
  std::array<MatrixGroup, GroupDepth> modelViewGroupStack;
  int32_t modelViewGroupStackSize = 1;
  bool modelViewGroupChanged = false;
  uint32_t modelViewGroupIndex = 0;
  std::array<MatrixGroup, GroupDepth> projectionGroupStack;
  int32_t projectionGroupStackSize = 1;
  bool projectionGroupChanged = false;
  uint32_t projectionGroupIndex = 0;
  // Bases default to identity; recorded view, projection and combined transforms are premultiplied
  // by the matching inverse, and world transforms and light and look-at directions are turned by
  // worldBasis.
  glm::mat4 worldBasisA{1.0f};
  glm::mat4 worldBasisB{1.0f};
  glm::mat4 worldBasis{1.0f};
  glm::mat4 inverseWorldBasisA{1.0f};
  glm::mat4 inverseWorldBasisB{1.0f};
  glm::mat4 inverseWorldBasis{1.0f};
  // Per-kind override arrays, where index 0 holds positions and index 1 holds velocities, read by
  // applyVertexOverride.
  std::array<uint32_t, 2> vertexOverrideAddress = {};
  std::array<uint32_t, 2> vertexOverrideBase = {};
  std::array<bool, 2> vertexOverrideEnabled = {};
  // When set, branchZ and branchW always branch.
  bool forceBranch = false;

  explicit RSP(State* state);
  void reset();
  void resetExtended();

  // Address translation.
  uint32_t fromSegmented(uint32_t address) const;
  uint32_t maskPhysicalAddress(uint32_t address) const;
  uint32_t maskPhysicalAddressPD(uint32_t address) const;
  // Segment translation first, then physical masking.
  uint32_t fromSegmentedMasked(uint32_t address) const { return maskPhysicalAddress(fromSegmented(address)); }
  uint32_t fromSegmentedMaskedPD(uint32_t address) const { return maskPhysicalAddressPD(fromSegmented(address)); }
  void setSegment(uint32_t index, uint32_t value) { segments[index & 15] = value; }

  // Matrices and stacks.
  void loadMatrix(uint32_t address, uint8_t flags);
  void loadMatrixFloat(uint32_t address, uint8_t flags);
  uint32_t applyMatrix(const glm::mat4& m, uint32_t address, uint8_t flags);
  void popMatrix(uint32_t count);
  void forceMatrix(uint32_t address);
  void insertMatrix(uint16_t offset, uint32_t value);
  void computeModelViewProj();
  void updateModelViewProj() { computeModelViewProj(); }
  void setModelViewProjChanged(bool flag) { modelViewProjChanged = flag; }
  void pushProjectionMatrix();
  void popProjectionMatrix();
  void setWorldBasisA(uint32_t address) { loadWorldBasisMatrix(address, true); }
  void setWorldBasisB(uint32_t address) { loadWorldBasisMatrix(address, false); }
  void loadWorldBasisMatrix(uint32_t address, bool basisA);
  void setMatrixGroup(uint32_t id, bool push, bool projection, const MatrixGroup& settings, bool editA, bool editB);
  void popMatrixGroup(uint8_t count, bool projection);

  // Vertices.
  void setVertex(uint32_t address, uint32_t count, uint32_t first);
  void setVertexPD(uint32_t address, uint32_t count, uint32_t first);
  void setVertexColorPD(uint32_t address) { colorBufferPD = fromSegmentedMasked(address); }
  void setVertexEX(uint32_t address, uint32_t count, uint32_t first);
  void setVertexOverride(uint32_t slot, bool enabled, uint32_t arrayAddress, uint32_t baseAddress);
  void modifyVertex(uint16_t slot, uint32_t where, uint32_t value);
  void vertexTestZ(uint8_t slot);
  void endVertexTestZ();
  void branchZ(uint32_t address, uint32_t slot, uint32_t value, DisplayList** cursor);
  void branchW(uint32_t address, uint32_t slot, uint32_t value, DisplayList** cursor);
  void setForceBranch(bool flag) { forceBranch = flag; }
  ProjectionType getProjectionType() const;
  void addCurrentProjection(ProjectionType type);

  // Lights, modes, viewport, images and triangles.
  void setLight(uint32_t index, uint32_t address);
  void setLightColor(uint32_t index, uint32_t value);
  void setLightCount(uint32_t count);
  void setLookAt(uint32_t index, uint32_t address);
  void setLookAtVectors(const glm::vec3& x, const glm::vec3& y);
  // The directional lights and then the ambient light into a projection's accumulator.
  void accumulateLights(LightAccumulator& accumulator) const;
  void setGeometryMode(uint32_t bits);
  void clearGeometryMode(uint32_t bits);
  void modifyGeometryMode(uint32_t andMask, uint32_t orMask);
  void pushGeometryMode();
  void popGeometryMode();
  void setObjRenderMode(uint32_t mode);
  // Uses the alignment stored by the last setViewportAlign.
  void setViewport(uint32_t address) { setViewportAligned(address, viewportOrigin, viewportOffsetX, viewportOffsetY); }
  void setViewportAligned(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
  void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
  void pushViewport();
  void popViewport();
  void setClipRatio(uint32_t index, int16_t value);
  void setClipRatios(int16_t r);
  void setFog(int16_t mul, int16_t offset);
  void setTexture(uint8_t tile, uint8_t levels, uint8_t on, uint16_t scaleS, uint16_t scaleT);
  void setOtherMode(uint32_t high, uint32_t low);
  void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
  void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
  void pushOtherMode();
  void popOtherMode();
  void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setDepthImage(uint32_t address);
  void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setGBI(const GBI& gbi);
  void setNearClipping(bool enable);
  void addTriangle(uint32_t i0, uint32_t i1, uint32_t i2, bool raw);
  void drawIndexedTri(uint32_t i0, uint32_t i1, uint32_t i2) { addTriangle(i0, i1, i2, false); }

  // Both accessors read the live top of their stack.
  uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
  const RSPViewport& viewport() const { return viewportStack[viewportStackSize - 1]; }

private:
  // The RDRAM bytes at a physical address, or null when the range leaves RDRAM.
  const uint8_t* rdramRange(uint32_t address, uint32_t bytes) const;
  // Sixteen host floats, row by row; false when they leave RDRAM.
  bool readFloatMatrix(uint32_t address, glm::mat4& m) const;
  void processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride, bool extended);
  void applyVertexOverride(uint32_t k, uint32_t address, uint32_t stride, size_t firstVertex, uint32_t count);
  bool branchTaken() const;
  void takeBranch(uint32_t address, DisplayList** cursor);
  void forwardOtherMode();
  // The viewport's clip rectangle under the clip ratios (quarter pixels), made again only when either changed.
  const FixedRect& clipRect();

  // Snapshot of the inputs that clipRect compares bytewise with memcmp to decide whether its
  // cached rectangle still holds.
  struct ClipRectInputs
  {
    float translate[2] = {0.0f, 0.0f};
    float scale[2] = {0.0f, 0.0f};
    std::array<int16_t, 4> ratios = {0, 0, 0, 0};
  };
  ClipRectInputs m_clipRectInputs;
  FixedRect m_clipRect;
  // False until the first clipRect call fills the cache.
  bool m_clipRectValid = false;
};
} // namespace Kiln

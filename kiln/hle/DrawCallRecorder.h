#pragma once

#include "kiln/base/records/DrawCall.h"
#include "kiln/base/records/FramebufferOperation.h"
#include "kiln/base/records/FramebufferPair.h"
#include "kiln/hle/RDP.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kiln
{
struct Framebuffer;
struct FrameServices;
struct State;

// Change bits of the pending draw call.
namespace Change
{
constexpr uint32_t Scissor = 5;
constexpr uint32_t Combine = 7;
constexpr uint32_t Texture = 8;
constexpr uint32_t OtherMode = 9;
constexpr uint32_t GeometryMode = 11;
constexpr uint32_t PrimColor = 12;
constexpr uint32_t EnvColor = 13;
constexpr uint32_t FogColor = 14;
constexpr uint32_t FillColor = 15;
constexpr uint32_t BlendColor = 16;
constexpr uint32_t Lights = 18;
constexpr uint32_t FramebufferPair = 21;
constexpr uint32_t PrimDepth = 22;
constexpr uint32_t Convert = 23;
constexpr uint32_t Key = 24;
constexpr uint32_t ObjRenderMode = 25;
constexpr uint32_t VertexTest = 26;
constexpr uint32_t ExtendedFlags = 27;
constexpr uint32_t ResetMask = 0x0FFFFFFF;
} // namespace Change

// Turns what the command handlers set into draw calls of the workload being filled: the pending draw call and its
// change mask, the open draw-call group, the analysis of the call's tiles and the framebuffer work that waits for
// the current pair to finish. The RAM check at the start of a display list looks for CPU writes into the tracked
// framebuffers.
class DrawCallRecorder
{
public:
  struct OpenGroup
  {
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t gameCallIndex = 0;
    uint32_t callCount = 0;
    const void* key = nullptr;
  };

  DrawCallRecorder(State& state, const FrameServices& services);

  // Closes the group, arms the RAM check and clears the pending draw call; key and convert values stay.
  void reset();
  void markChanged(uint32_t bit) { changeMask |= 1u << (bit % 32); }
  bool flushIfChanged();
  void flush();
  void updateDrawCallAttributes();
  void submitFramebufferPair(FlushReason kind);
  // At the start of a display list after the check was armed: framebuffers the CPU wrote are uploaded again.
  void updateFramebuffersFromRDRAM();
  void armRAMCheck() { m_ramCheck = true; }
  void beginDrawCallGroup(const void* key);
  void endDrawCallGroup();
  const OpenGroup& drawCallGroup() const { return m_drawCallGroup; }

  // Framebuffer operations and discarded addresses wait here until the current pair is finished.
  void addFramebufferOperation(const FramebufferOperation& operation);
  bool hasPendingFramebufferWork() const;
  const FramebufferOperations& pendingFramebufferOperations() const { return m_pendingFramebufferOperations; }
  void movePendingFramebufferWork(FramebufferPair& pair);
  // The next frame's load list starts empty.
  void startFrame() { m_analysedLoadCount = 0; }

  // The call the handlers are filling, and what changed since it was last brought up to date.
  DrawCall drawCall;
  uint32_t changeMask = Change::ResetMask;

private:
  void analyseTiles();
  void findTileCopy(DrawCallTile& callTile, const LoadTile& tile, RDPTile& rdpTile);
  // The framebuffer records a finished pair drew: sizes, change flags and the overlapping framebuffers.
  void trackPairFramebuffers(FramebufferPair& pair, uint32_t index);

  State& m_state;
  const FrameServices& m_services;
  OpenGroup m_drawCallGroup;
  size_t m_analysedLoadCount = 0;
  bool m_vertexTestActive = false;
  FramebufferOperations m_pendingFramebufferOperations;
  std::vector<uint32_t> m_pendingDiscardedAddresses;
  bool m_ramCheck = true;
  std::vector<Framebuffer*> m_changedFramebuffers;
  FramebufferOperations m_uploadedOperations;
};

// Whether a tile sampling that many texels reads past the TMEM (or palette half) it may use.
bool tileSamplesBeyondTMEM(const LoadTile& tile, uint32_t tlut, uint32_t sampleWidth, uint32_t sampleHeight);
// The texture-coordinate scale of a tile's shift field.
float tileShiftScale(uint32_t shift);

// Whether the combiner samples texel 0 or 1 in the given other mode.
bool combinerUsesTexel(uint64_t combine, OtherMode otherMode, uint32_t texel, bool exactCycle);
} // namespace Kiln

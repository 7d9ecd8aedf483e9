#pragma once

#include "kiln/base/records/FixedRect.h"

#include <atomic>
#include <cstdint>

namespace Kiln
{
// Per-call RDP constants as the shaders read them.
struct RDPParams
{
  float primColor[4] = {};
  float primLOD[2] = {}; // minimum level, fraction
  float primDepth[2] = {};
  float envColor[4] = {};
  float fogColor[4] = {};
  float blendColor[4] = {};
  float keyCenter[3] = {};
  float keyScale[3] = {};
  int32_t convertK[6] = {};
};
static_assert(sizeof(RDPParams) == 128);

constexpr uint16_t NoOrigin = 0x0800;

// The pending draw call of the display-list state and the first part of every recorded game call.
struct DrawCall
{
  uint32_t leadingWord = 0;
  uint32_t callIndex = 0;
  uint16_t minWorldMatrix = 0xFFFF;
  uint16_t maxWorldMatrix = 0;
  uint32_t triangleCount = 0;
  FixedRect rect;
  uint16_t rectDsdx = 0;
  uint16_t rectDtdy = 0;
  uint16_t rectLeftOrigin = NoOrigin;
  uint16_t rectRightOrigin = NoOrigin;
  FixedRect scissorRect;
  uint16_t scissorLeftOrigin = NoOrigin;
  uint16_t scissorRightOrigin = NoOrigin;
  uint32_t colorCombiner[2] = {}; // command's first word, then second
  uint32_t otherModeL = 0;
  uint32_t otherModeH = 0;
  RDPParams rdpParams;
  uint32_t fillColor = 0;
  uint32_t tileIndex = 0;
  uint32_t tileCount = 0;
  uint32_t loadIndex = 0;
  uint32_t loadCount = 0;
  uint8_t rectMode = 0;
  uint8_t scissorMode = 0;
  uint8_t textureOn = 0;
  uint8_t textureTile = 0;
  uint8_t textureLevels = 0;
  uint8_t noN = 0;
  uint32_t geometryMode = 0;
  uint32_t objRenderMode = 0;
  uint32_t cullBothMask = 0;
  uint32_t shadingSmoothMask = 0;
  uint8_t vertexTestZ = 0;
  uint32_t vertexTestIndex = 0;
  uint32_t extendedFlags = 0;
  uint32_t drawStatusChanges = 0;
};

// A closed draw call as a framebuffer pair keeps it; the full sync fills the rest.
struct GameCall
{
  DrawCall callDesc;
  uint32_t renderFlags = 0;
  uint32_t firstVertex = 0; // in the screen-space position list (rectangles and raw triangles)
  uint32_t firstIndex = 0;  // in the transformed index list
  uint32_t reserved = 0;
  uint8_t enabled = 1;
  // RGBA8 colour the debugger draws the call in (R in the top byte); 0 draws it as recorded. The debugger writes it
  // on the Gfx Thread while the workload thread draws the call: both go through highlight() and setHighlight().
  uint32_t highlightColor = 0;

  uint32_t highlight() const
  {
    return std::atomic_ref(const_cast<uint32_t&>(highlightColor)).load(std::memory_order_relaxed);
  }
  void setHighlight(uint32_t color) { std::atomic_ref(highlightColor).store(color, std::memory_order_relaxed); }
};
} // namespace Kiln

#pragma once

#include <cstdint>

namespace Kiln
{
// One RDP tile descriptor; coordinates in 10.2 fixed point.
struct LoadTile
{
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t line = 0; // TMEM words per row
  uint16_t tmem = 0; // TMEM word address
  uint8_t palette = 0;
  uint8_t cms = 0;
  uint8_t cmt = 0;
  uint8_t masks = 0;
  uint8_t maskt = 0;
  uint8_t shifts = 0;
  uint8_t shiftt = 0;
  uint16_t uls = 0;
  uint16_t ult = 0;
  uint16_t lrs = 0;
  uint16_t lrt = 0;
};
static_assert(sizeof(LoadTile) == 22);

struct TextureImage
{
  uint32_t address = 0;
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t width = 0; // texels
};

enum class LoadType : int32_t
{
  Tile = 0,
  Block = 1,
  TLUT = 2,
};

// One TMEM load as the command gave it; replayed later to rebuild TMEM.
struct LoadOperation
{
  LoadType type = LoadType::Tile;
  LoadTile tile;
  TextureImage texture;
  uint8_t tileIndex = 0;
  uint16_t uls = 0;
  uint16_t ult = 0;
  uint16_t lrs = 0;
  uint16_t lrt = 0; // dxt for a block load
};
static_assert(sizeof(LoadOperation) == 48);

// The tile record the shaders read.
struct RDPTile
{
  uint32_t fmt = 0;
  uint32_t siz = 0;
  uint32_t stride = 0;
  uint32_t address = 0;
  uint32_t palette = 0;
  uint32_t masks = 0;
  uint32_t maskt = 0;
  float shifts = 0.0f;
  float shiftt = 0.0f;
  float uls = 0.0f;
  float ult = 0.0f;
  float lrs = 0.0f;
  float lrt = 0.0f;
  uint32_t cms = 0;
  uint32_t cmt = 0;
  uint32_t nativeSampler = 0;
};
static_assert(sizeof(RDPTile) == 64);

// The CPU side of one draw-call tile.
struct DrawCallTile
{
  LoadTile loadTile;
  uint64_t textureReference = 0;
  uint16_t sampleWidth = 0;
  uint16_t sampleHeight = 0;
  uint16_t lineWidth = 0;
  uint32_t tlut = 0;
  int32_t minTexcoord[2] = {INT32_MAX, INT32_MAX};
  int32_t maxTexcoord[2] = {INT32_MIN, INT32_MIN};
  uint8_t overlapsFramebuffer = 0;
  uint8_t fromTileCopy = 0;
  uint16_t tileCopyWidth = 0;
  uint16_t tileCopyHeight = 0;
  uint8_t reinterpret = 0;
  uint8_t tileCopyFormats[2] = {0, 0};
  uint8_t samplesBeyondTMEM = 0;
  uint8_t valid = 0;
};
} // namespace Kiln

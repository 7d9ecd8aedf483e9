#pragma once

#include "kiln/base/records/FixedRect.h"
#include "kiln/base/records/TileRecords.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Kiln
{
struct State;
struct GBI;
struct DisplayList;
struct TMEMRegion;

constexpr uint32_t RDPStackSize = 16;

// Moves rectangles and scissors towards a screen edge. An origin of 2048 or more is no origin.
struct ExtendedAlignment
{
  uint16_t leftOrigin = 2048;
  uint16_t rightOrigin = 2048;
  int32_t leftOffset = 0;
  int32_t topOffset = 0;
  int32_t rightOffset = 0;
  int32_t bottomOffset = 0;
  int32_t leftBound = INT32_MIN;
  int32_t topBound = INT32_MIN;
  int32_t rightBound = INT32_MAX;
  int32_t bottomBound = INT32_MAX;
};
static_assert(sizeof(ExtendedAlignment) == 36);

struct ColorImage
{
  uint32_t address = 0;
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t width = 0;
  bool changed = false;
};

struct DepthImage
{
  uint32_t address = 0;
  bool changed = false;
};

struct OtherMode
{
  uint32_t L = 0;
  uint32_t H = 0;
};

struct Float4
{
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};

struct Float2
{
  float x = 0.0f;
  float y = 0.0f;
};

// The rasteriser's state while a display list runs.
struct RDP
{
  enum Stack
  {
    CombineStack,
    EnvStack,
    PrimStack,
    PrimDepthStack,
    BlendStack,
    FogStack,
    FillStack,
    ScissorStack,
    StackCount
  };

  // Bytes of a raw command that did not all arrive in the last command range.
  struct PendingCommand
  {
    uint32_t held = 0;
    uint32_t missing = 0;
    alignas(8) uint8_t bytes[256] = {};
  };

  std::array<uint8_t, 4096> TMEM = {};
  TextureImage texture;
  std::array<LoadTile, 8> tiles = {};
  std::array<uint64_t, 8> tileOverrides = {};
  ColorImage colorImage;
  DepthImage depthImage;
  ExtendedAlignment rectAlign;
  ExtendedAlignment scissorAlign;
  uint8_t rectExtendedMode = 0;
  std::array<uint16_t, RDPStackSize> scissorLeftOrigin = {};
  std::array<uint16_t, RDPStackSize> scissorRightOrigin = {};
  uint32_t extendedDrawFlags = 0;
  std::array<LoadOperation, 512> loadHistory = {};
  GBI* commandGBI = nullptr;
  std::array<uint8_t, 256> commandWordCount = {};
  State* state = nullptr;
  OtherMode otherMode;
  std::array<std::array<uint32_t, 2>, RDPStackSize> combineStack = {};
  std::array<Float4, RDPStackSize> envColorStack = {};
  std::array<Float4, RDPStackSize> primColorStack = {};
  std::array<Float4, RDPStackSize> primLODStack = {};
  std::array<Float4, RDPStackSize> primDepthStack = {};
  std::array<Float4, RDPStackSize> blendColorStack = {};
  std::array<Float4, RDPStackSize> fogColorStack = {};
  std::array<uint32_t, RDPStackSize> fillColorStack = {};
  std::array<FixedRect, RDPStackSize> scissorRectStack = {};
  std::array<uint8_t, RDPStackSize> scissorModeStack = {};
  std::array<int32_t, StackCount> stackSize = {};
  std::array<int32_t, 6> convertK = {};
  Float4 keyCenter;
  Float4 keyScale;
  PendingCommand pendingCommand;
  // The TMEM regions the last framebuffer tile-copy load created.
  std::vector<TMEMRegion*> tmemRegionScratch;

  explicit RDP(State* state);

  void setCommandTable(GBI* rdpCommandGBI) { commandGBI = rdpCommandGBI; }
  void reset();
  void resetAlignment();
  uint32_t maskAddress(uint32_t address) const;
  int32_t alignX(int32_t x, uint16_t origin) const;

  // Setters; each marks the change bit of what it changed.
  void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setDepthImage(uint32_t address);
  void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
  void setCombine(uint64_t combine);
  void pushCombine();
  void popCombine();
  void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
               uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
  void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void setTileOverride(uint8_t tile, uint64_t hash);
  void clearTileOverride(uint8_t tile);
  void setEnvColor(uint32_t color);
  void pushEnvColor();
  void popEnvColor();
  void setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t color);
  void pushPrimColor();
  void popPrimColor();
  void setBlendColor(uint32_t color);
  void pushBlendColor();
  void popBlendColor();
  void setFogColor(uint32_t color);
  void pushFogColor();
  void popFogColor();
  void setFillColor(uint32_t color);
  void pushFillColor();
  void popFillColor();
  void setOtherMode(uint32_t high, uint32_t low);
  void setPrimDepth(uint16_t z, uint16_t dz);
  void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
  void setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                         const ExtendedAlignment& align);
  void pushScissor();
  void popScissor();
  void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
  void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
  void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB, uint32_t widthB);
  void setRectAlign(const ExtendedAlignment& align) { rectAlign = align; }
  void setScissorAlign(const ExtendedAlignment& align) { scissorAlign = align; }
  void setRectExtendedMode(uint8_t value) { rectExtendedMode = value; }
  void setExtendedDrawFlag(bool on);
  void setExtendedDrawFlagBits(uint8_t value);
  void setExtendedDrawFlagBit3(bool on);
  void checkImageChanges();

  int32_t top(Stack stack) const { return stackSize[stack] - 1; }
  const FixedRect& scissor() const { return scissorRectStack[top(ScissorStack)]; }

  // Texture loads: recorded when they arrive, copied into TMEM when replayed.
  void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
  void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void loadTileData(const LoadTile& tile, const TextureImage& image, bool recordOnly);
  void loadBlockData(const LoadTile& tile, const TextureImage& image, bool recordOnly);
  void loadTLUTData(const LoadTile& tile, const TextureImage& image, bool recordOnly);
  // Copies a recorded load into TMEM and remembers it for its TMEM address.
  void replayLoad(const LoadOperation& operation);
  void checkFramebufferOverlap(uint32_t start, uint32_t end);
  // Which TMEM words a load fills from a framebuffer, and the tile copy that holds them; rowBytes is the RDRAM
  // bytes of a loaded row (0 for the whole framebuffer row).
  void recordTileCopy(uint16_t tmem, uint32_t wordCount, uint32_t wordMask, uint32_t start, uint32_t end,
                      uint32_t rowBytes, uint32_t rows, bool split, bool allowCopy);
  // Whether a framebuffer tile copy can serve a tile load of the tile; nothing is recorded.
  bool checkFramebufferTileCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  // Hash of the RDRAM bytes a tile load of the tile would read and four values of the background; returns whether
  // the texture cache holds a replacement for it.
  bool hashBackgroundLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a, uint8_t b,
                          uint16_t c, uint16_t d, uint64_t& hash);

  // Rectangles and triangles drawn by the RDP itself.
  void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
  void fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& align);
  void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
               int16_t dtdy, bool flip);
  void texRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                      int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& align);
  void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                bool flip, const ExtendedAlignment& align);
  void drawTriangle(uint32_t count, const Float4* positions, const Float2* texcoords, const Float4* colors,
                    uint8_t tile, uint8_t levels);
  // Draws one raw triangle command of at most wordCount 64-bit words; returns the address after it, or the
  // command itself when it is incomplete.
  const DisplayList* drawTriangleCommand(const DisplayList* command, uint32_t wordCount);
  void extendTileBounds(float s, float t);

private:
  void copyTileRows(uint32_t src, uint32_t rowBytes, uint32_t words, uint32_t rows, uint32_t stride, uint32_t tmem,
                    bool split, bool tlut);
  uint8_t rdramByte(uint32_t address) const;
  LoadTile& storeLoadCoordinates(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  // Warns in developer mode, tells the framebuffers what the load reads and appends the load operation.
  void recordLoad(LoadType type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
  void addLoadWarning(const char* text);
};
} // namespace Kiln

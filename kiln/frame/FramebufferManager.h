#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/records/FixedRect.h"
#include "kiln/base/records/FramebufferOperation.h"
#include "kiln/frame/FramebufferChangePool.h"
#include "kiln/frame/ScratchTexturePool.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kiln
{
class FbReinterpretDescriptorSet;
class RAMRegionStore;
class RenderTarget;
class RenderTargetManager;
class RenderWorker;
class ShaderLibrary;
class TextureCache;

// A framebuffer the display lists drew into, tracked by its RDRAM address.
struct Framebuffer
{
  Framebuffer();
  ~Framebuffer();

  uint32_t addressStart = 0;
  uint32_t addressEnd = 0;
  uint8_t siz = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxHeight = 0;
  uint32_t loadedRows = 0;
  FramebufferChangePool changePool;
  std::vector<uint8_t> ramBuffer; // RAM rows with every 32-bit word byte-reversed; only grows
  FixedRect modifiedRect;
  uint8_t fmt = 0;
  uint32_t modifiedUsage = 0;
  uint64_t modifiedTimestamp = 0;
  uint32_t cpuChangedBytes = 0;
  uint32_t ramSize = 0;
  uint64_t ramHash = 0;
  uint32_t ditherPatternCounters[4] = {0, 0, 0, 0};
  std::unordered_map<uint64_t, uint64_t> tileCopyIds;
  uint64_t tileCopyIdsFrame = 0;
  uint64_t tileCopyIdsTimestamp = 0;
  bool widthChanged = false;
  bool sizChanged = false;
  bool overwritten = false;
  bool presented = false;
  bool usedAsDepth = false;

  uint32_t widthToBytes(uint32_t n) const { return (n << siz) / 2; }
  // RDRAM bytes that hold `bytes` of rows: rows shorter than a word are in the host-order word that holds them.
  static uint32_t heldBytes(uint32_t bytes) { return bytes != 0 && bytes < 4 ? 4 : bytes; }
  bool overlaps(uint32_t start, uint32_t end) const { return start < addressEnd && addressStart < end; }
  void clearModifiedRect();
  // The last draw was made in another use than this one.
  bool isModifiedAs(uint32_t usage) const { return modifiedUsage != 0 && modifiedUsage != usage; }
  // The modified rectangle copied from the target of the use that last drew it into `target`, then cleared;
  // false (nothing done) when that target is missing or empty.
  bool copyModifiedRectInto(RenderWorker* worker, const RenderTargetManager& targets, RenderTarget* target,
                            const ShaderLibrary* shaderLibrary);
  // The pixels copyModifiedRectInto copies.
  easel::RenderRect modifiedPixels() const;
  // As copyModifiedRectInto when what it would copy is drawn over before anything reads it: the rectangle is
  // cleared and nothing is recorded.
  bool dropModifiedRect(const RenderTargetManager& targets);
  void clearChangeFlags();
  void addDitherCounters(const uint32_t counts[4]);
  uint32_t dominantDitherPattern() const;

  // RAM rows to the GPU: returns the pixels that differ from the previous upload (all of them for a full copy).
  // The source holds heldBytes of the rows.
  uint32_t uploadChanges(RenderWorker* worker, ScratchTexture* scratch, const uint8_t* source, uint32_t rowStart,
                         uint32_t rowCount, uint8_t fmt, bool fullCopy, const ShaderLibrary* shaderLibrary);
  ScratchTexture* uploadRAMToScratch(RenderWorker* worker, ScratchTexturePool& pool, uint32_t usage, uint8_t fmt,
                                     const uint8_t* source, uint32_t rowStart, uint32_t rowCount,
                                     const ShaderLibrary* shaderLibrary);
  // The rows as the workload captured them, decoded into a scratch texture; null when they were not captured.
  ScratchTexture* copyRAMToNativeTexture(RenderWorker* worker, const RAMRegionStore& ramRegions,
                                         ScratchTexturePool& pool, uint32_t usage, uint8_t fmt, uint32_t regionId,
                                         uint32_t rowStart, uint32_t rowCount, const ShaderLibrary* shaderLibrary);
  // The rows below loadedRows copied into `target` from the captured RAM, then all rows count as loaded; false when
  // there was nothing left to load or the rows were not captured.
  bool loadRemainingRows(RenderWorker* worker, const RAMRegionStore& ramRegions, ScratchTexturePool& pool,
                         RenderTarget* target, uint32_t usage, uint8_t fmt, uint32_t regionId,
                         const ShaderLibrary* shaderLibrary);
  // GPU to RDRAM: record the encoding of target rows, then after the worker ran copy them into RDRAM.
  void recordTargetReadback(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart,
                            uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                            const ShaderLibrary* shaderLibrary);
  void copyTextureToRAM(uint8_t* destination, uint32_t width, uint32_t rowStart, uint32_t rowEnd);
};

// A framebuffer region copied at the resolution scale so draws can sample it as a texture.
struct TileCopy
{
  TileCopy();
  ~TileCopy();

  uint64_t id = 0;
  std::unique_ptr<easel::RenderTexture> texture;
  uint32_t textureWidth = 0;
  uint32_t textureHeight = 0;
  uint32_t address = 0;
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0; // native when the id is handed out, scaled after preparation
  uint32_t height = 0;
  uint64_t lastUsedFrame = 0;
  // Native size class (multiples of 32) the id was handed out for: reuse compares these, never scaled sizes.
  uint32_t sizeClassWidth = 0;
  uint32_t sizeClassHeight = 0;
  uint8_t samplingFlag = 0;         // horizontal
  uint8_t verticalSamplingFlag = 0; // always set by the operations
  uint32_t texelShift[2] = {0, 0};
  uint32_t texelMask[2] = {0, 0};
  uint32_t origin[2] = {0, 0};
  uint32_t ditherPattern = 0;
  float sampleScale = 1.0f;
  float texelScale = 1.0f; // scaled texels a native texel spans across
  bool colorTargetGrown = false;
  bool depthTargetGrown = false;
  bool textureCreated = false;
  bool skip = false;
  std::unique_ptr<easel::RenderFramebuffer> framebuffer;
};

// TMEM words (64-bit units, upper half at 256) loaded from RDRAM, and the tile copy that holds them.
struct TMEMRegion
{
  uint32_t start = 0;
  uint32_t end = 0;
  TileCopyDescription description;
  uint64_t tileCopyId = 0;
  bool fromFramebuffer = false;
};

struct TMEMLookup
{
  uint64_t tileCopyId = 0;
  uint32_t texelWidth = 0;
  uint32_t rowCount = 0;
  uint32_t lineWidth = 0;
  uint8_t siz = 0;
  uint8_t fmt = 0;
  bool needsReinterpretation = false;
  bool framebufferOverlap = false;
};

struct TileCopyDraw
{
  easel::RenderTexture* source = nullptr;
  easel::RenderTexture* destination = nullptr;
  easel::RenderFramebuffer* framebuffer = nullptr;
  easel::RenderDescriptorSet* descriptorSet = nullptr;
  float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct ReinterpretDispatch
{
  easel::RenderTexture* source = nullptr;
  easel::RenderTexture* destination = nullptr;
  uint8_t constants[56] = {};
  easel::RenderDescriptorSet* descriptorSet = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

uint64_t hashTileCopyDescription(const TileCopyDescription& description);

// The framebuffer records of one thread's view of RDRAM, its tile copies and the TMEM words they fill.
class FramebufferManager
{
public:
  // Tile copies not handed out for this many frames are destroyed with their textures.
  static constexpr uint64_t TileCopyMaxIdleFrames = 120;

  FramebufferManager();
  ~FramebufferManager();
  FramebufferManager(const FramebufferManager&) = delete;
  FramebufferManager& operator=(const FramebufferManager&) = delete;

  Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
  // Exact address match without inserting.
  Framebuffer* find(uint32_t address) const;
  Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end) const;
  void markOverlapping(const Framebuffer& framebuffer, uint32_t start, uint32_t end);
  void discard(uint32_t address) { framebuffers.erase(address); }
  void discard(const std::vector<uint32_t>& addresses);
  uint64_t nextWriteTimestamp() { return ++writeTimestamp; }
  uint64_t getFrameCounter() const { return frameCounter; }

  // RDRAM as the CPU left it.
  void captureRAMRegions(RAMRegionStore& ramRegions, const uint8_t* rdram, uint32_t id) const;
  void checkRAMChanges(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool update);
  void storeRAMHashes(const uint8_t* rdram);
  void uploadRAM(RenderWorker* worker, const std::vector<Framebuffer*>& changed, ScratchTexturePool& pool,
                 const uint8_t* rdram, bool discardAllowed, FramebufferOperations& operations,
                 std::vector<uint32_t>& discarded, const ShaderLibrary* shaderLibrary);

  void resetFrameTracking();
  void resetFrameState();
  void resetOperations() { reinterpretDescriptorSetsUsed = 0; }
  void prepareOperations(RenderWorker* worker, const FramebufferOperations& operations, const float resolutionScale[2],
                         RenderTargetManager& targetManager, std::unordered_set<RenderTarget*>& grownTargets);
  void recordOperations(RenderWorker* worker, ScratchTexturePool& pool, const RAMRegionStore& ramRegions,
                        const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                        const FramebufferOperations& operations, RenderTargetManager& targetManager, uint32_t regionId,
                        uint64_t cacheFrame);
  void performOperations(RenderWorker* worker, ScratchTexturePool& pool, const RAMRegionStore& ramRegions,
                         const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                         const FramebufferOperations& operations, RenderTargetManager& targetManager,
                         const float resolutionScale[2], uint32_t regionId, uint64_t cacheFrame);
  void destroyTileCopies();

  // Interpreter side of tile copies.
  bool makeTileCopy(const Framebuffer& framebuffer, uint32_t loadStart, uint32_t loadEnd, uint32_t width, uint32_t rows,
                    TileCopyDescription& description) const;
  uint64_t getTileCopyId(uint32_t width, uint32_t height);
  static FramebufferOperation makeTileCopyOperation(uint64_t tileCopyId, const TileCopyDescription& description);
  static FramebufferOperation makeReinterpretOperation(uint64_t srcTileCopyId, uint8_t srcSiz, uint8_t srcFmt,
                                                       uint64_t dstTileCopyId, uint8_t dstSiz, uint8_t dstFmt,
                                                       uint8_t samplingFlag, const uint32_t texelShift[2],
                                                       const uint32_t texelMask[2], uint64_t paletteHash,
                                                       uint32_t paletteKind);
  void addTMEMRegions(uint32_t framebufferAddress, uint32_t tmemAddress, uint32_t words, uint32_t mask, bool upperHalf,
                      bool fromFramebuffer, std::vector<TMEMRegion*>* newRegions);
  void discardTMEMRange(uint32_t tmemAddress, uint32_t words, uint32_t mask);
  void clearFramebufferLoadMarks();
  TMEMLookup findTMEMRegionFor(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                               bool checkPalette, uint32_t palette) const;

  // Workload side of tile copies.
  void prepareTileCopy(RenderWorker* worker, const FramebufferOperation& operation, const float scale[2],
                       RenderTargetManager& targetManager, std::unordered_set<RenderTarget*>& grownTargets);
  void recordTileCopy(RenderWorker* worker, const FramebufferOperation& operation, const RAMRegionStore& ramRegions,
                      RenderTargetManager& targetManager, uint32_t regionId, std::vector<TileCopyDraw>& draws,
                      std::set<RenderTarget*>& readTargets, std::vector<easel::RenderTexture*>& newTextures,
                      const ShaderLibrary* shaderLibrary);
  void prepareReinterpretation(RenderWorker* worker, const FramebufferOperation& operation, bool usesHDR);
  void recordReinterpretation(RenderWorker* worker, const FramebufferOperation& operation, TextureCache* textureCache,
                              uint64_t cacheFrame, bool usesHDR, std::vector<ReinterpretDispatch>& dispatches,
                              std::vector<easel::RenderTexture*>& newTextures);

  // GPU memory held by tile copies, for tests and statistics.
  size_t tileCopyTextureCount() const;
  uint64_t tileCopyTexels() const;

  std::unordered_map<uint32_t, std::unique_ptr<Framebuffer>> framebuffers;
  std::map<uint64_t, TileCopy> tileCopies;
  std::unordered_map<uint64_t, uint64_t> reinterpretTileCopyIds;
  std::unique_ptr<easel::RenderTexture> dummyTLUTTexture;
  std::vector<std::unique_ptr<FbReinterpretDescriptorSet>> reinterpretDescriptorSets;
  uint32_t reinterpretDescriptorSetsUsed = 0;
  std::list<TMEMRegion> tmemRegions;
  ScratchTexturePool scratchTexturePool;
  uint64_t frameCounter = 0;
  uint64_t writeTimestamp = 0;
  // Bytes of the RDRAM image the RAM functions read; ranges past it are cut short.
  uint32_t rdramSize = 0x800000;

private:
  // The part of [address, address + bytes) that lies in RDRAM.
  uint32_t bytesInRDRAM(uint32_t address, uint32_t bytes) const;
  void recordCopyFromRAM(RenderWorker* worker, ScratchTexturePool& pool, const FramebufferOperation& operation,
                         RenderTargetManager& targetManager, const ShaderLibrary* shaderLibrary);
};
} // namespace Kiln

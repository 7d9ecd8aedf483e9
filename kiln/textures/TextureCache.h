#pragma once

#include "kiln/render/records/TileRecords.h"
#include "kiln/textures/Texture.h"
#include "kiln/textures/TextureMap.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kiln
{
class RenderWorker;
class ShaderLibrary;
class TextureDecodeDescriptorSet;

// TMEM copies are at most this long: the size of TMEM and of each upload slot.
constexpr uint32_t TMEMUploadBytes = 4096;

// One TMEM copy waiting for the upload thread.
struct TextureUpload
{
  uint64_t hash = 0;
  uint64_t creationFrame = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tlut = 0;
  LoadTile loadTile;
  std::vector<uint8_t> bytesTMEM;
  bool decodeTMEM = false;
};

// Push constants of the texture-decode program.
struct TextureDecodeCB
{
  uint32_t Resolution[2] = {0, 0};
  uint32_t fmt = 0;
  uint32_t siz = 0;
  uint32_t address = 0;
  uint32_t stride = 0;
  uint32_t tlut = 0;
  uint32_t palette = 0;
};

// Every texture the renderer samples. TMEM copies are queued from any thread and turned into GPU textures by
// the "Kiln Texture" thread in batches: copies on the copy queue, decoding on the direct queue, then published
// by hash. Idle textures are evicted; evicted textures are destroyed once nobody pins the set.
class TextureCache
{
public:
  TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, const ShaderLibrary* shaderLibrary);
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Copies byteCount bytes (at most TMEMUploadBytes) when bytes is not null; any thread. An empty image is not
  // decoded.
  void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, uint32_t byteCount,
                          uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile, bool decodeTMEM);
  // Returns once every upload queued before the call is published.
  void waitForGPUUploads();
  bool useTexture(uint64_t hash, uint64_t frame, TextureUse& result);
  bool useTextureIndex(uint64_t hash, uint64_t frame, uint32_t& index);
  Texture* getTexture(uint32_t index);
  bool evictUnusedTextures(uint64_t frame, std::vector<uint64_t>& evictedHashes);
  void incrementLock();
  void decrementLock();
  // Flips the switch that lets lookups report replacements.
  void toggleReplacements();
  bool replacementsEnabled() const { return m_textureMap.replacementMapEnabled; }

  // Counters behind the debug names "Texture Cache TMEM #n" and "Texture Cache RGBA32 #n".
  static std::atomic<uint64_t> s_tmemTextureCounter;
  static std::atomic<uint64_t> s_rgba32TextureCounter;

  // Lock order: textureMapMutex may be held while uploadQueueMutex is taken, never the reverse. The other
  // mutexes are taken alone.
  std::mutex textureMapMutex;
  std::mutex uploadQueueMutex;
  std::mutex uploadResourcePoolMutex;

private:
  void uploadThreadLoop();
  // One batch of uploads: copy, decode, wait, publish.
  void uploadBatch();

  const ShaderLibrary* m_shaderLibrary = nullptr;
  std::vector<TextureUpload> m_uploadQueue;
  std::vector<std::unique_ptr<easel::RenderBuffer>> m_tmemUploadBuffers;
  std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> m_descriptorSets;
  std::condition_variable m_uploadQueueChanged;
  std::condition_variable m_uploadQueueFinished;
  std::unique_ptr<std::thread> m_uploadThread;
  std::atomic<bool> m_uploadThreadRunning{false};
  TextureMap m_textureMap;
  RenderWorker* m_directWorker = nullptr;
  RenderWorker* m_copyWorker = nullptr;
  std::unique_ptr<easel::RenderCommandSemaphore> m_uploadSemaphore;
  std::unique_ptr<easel::RenderPool> m_uploadResourcePool;
  int32_t m_lockCounter = 0;

  // Batch lists, kept between batches for their storage.
  struct UploadedTexture
  {
    uint64_t hash = 0;
    std::unique_ptr<Texture> texture;
  };
  std::vector<TextureUpload> m_batch;
  std::vector<UploadedTexture> m_uploadedTextures;
  std::vector<easel::RenderTextureBarrier> m_beforeCopyBarriers;
  std::vector<easel::RenderTextureBarrier> m_afterCopyBarriers;
  std::vector<easel::RenderTextureBarrier> m_finalBarriers;
};
} // namespace Kiln

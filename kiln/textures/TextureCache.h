#pragma once

#include "kiln/base/records/TileRecords.h"
#include "kiln/textures/ReplacementMap.h"
#include "kiln/textures/Texture.h"
#include "kiln/textures/TextureMap.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

// A replacement file for the stream threads to load. The generation is the replacement load it belongs to.
struct StreamDescription
{
  uint32_t directoryIndex = 0;
  std::string relativePath;
  bool fromPreload = false;
  uint64_t generation = 0;
};

// A replacement file loaded by a stream thread, waiting for the upload thread to register it.
struct StreamResult
{
  std::unique_ptr<Texture> texture;
  uint32_t directoryIndex = 0;
  std::string relativePath;
  bool fromPreload = false;
  uint64_t generation = 0;
};

// One failure of a pack load, with the pack it concerns (empty when it concerns none).
struct PackLoadError
{
  std::filesystem::path pack;
  std::string message;
};

// What the inspector shows of the loaded packs.
struct ReplacementPackState
{
  std::vector<ReplacementDirectory> directories;
  // The locations of a load that failed (nothing loaded), until the next load or unload.
  std::vector<ReplacementDirectory> failedRequest;
  ReplacementOperation defaultOperation = ReplacementOperation::Stream;
  ReplacementShift defaultShift = ReplacementShift::Half;
  // Only a pack loaded as one folder has a database that can be edited and saved.
  bool singleDirectory = false;
  // What the last load reported, the images of the loaded packs that could not be read (their names go to standard
  // error), the images the stream threads have yet to read, and the F4 switch.
  std::vector<PackLoadError> loadErrors;
  uint32_t unreadableImages = 0;
  uint32_t imagesLoading = 0;
  bool replacementsEnabled = true;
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
  TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
               const ShaderLibrary* shaderLibrary);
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
  // Copies the slot table the renderers bind from: per-slot versions, textures and replacements, the free slots
  // and the table's version.
  void copySlotTable(std::vector<uint32_t>& versions, std::vector<Texture*>& textures,
                     std::vector<Texture*>& replacements, std::vector<uint32_t>& freeSlots, uint32_t& listVersion);
  void incrementLock();
  void decrementLock();
  // Flips the switch that lets lookups report replacements.
  void toggleReplacements();
  bool replacementsEnabled() const { return m_textureMap.replacementMapEnabled; }

  // A quarter of the hardware threads when there are more than 3, else 1.
  static uint32_t streamThreadCountFor(uint32_t hardwareThreads);
  // Average microseconds of the stream threads' file reads; 0 before any.
  uint64_t averageStreamLoadTime();
  void resetStreamPerformance();
  // Returns once the stream stack is empty and no stream thread is busy; clearQueue drops the waiting requests.
  void waitForAllStreamThreads(bool clearQueue);

  // Replacement packs. Loading unloads first; a later pack of the request overrides earlier ones. False, with
  // a message on standard error, when a pack cannot be opened.
  bool loadReplacementDirectory(const ReplacementDirectory& directory);
  bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
  void unloadReplacementTextures();
  // Writes the database of a single loaded folder as "kiln.json", keeping the previous one as "kiln.json.old".
  bool saveReplacementDatabase();
  bool hasReplacement(uint64_t hash);
  // Attaches a file of the single loaded folder to a hash and records it in the database.
  bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
  // What the inspector shows of the loaded packs for one hash.
  struct ReplacementLookup
  {
    bool singleDirectory = false;
    uint32_t hashVersion = 0;
    // The first loaded pack; empty without one.
    std::filesystem::path firstPackPath;
    // The hash's resolved entry, from the last pack's map to the first.
    bool found = false;
    ReplacementResolvedPath entry;
  };
  ReplacementLookup lookUpReplacement(uint64_t hash);
  void setReplacementDefaultOperation(ReplacementOperation operation);
  void setReplacementDefaultShift(ReplacementShift shift);
  void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
  void setReplacementShift(uint64_t hash, ReplacementShift shift);
  // The caller holds textureMapMutex.
  void setReplacementTexture(uint64_t hash, const ReplacementTexture& texture);
  void removeUnusedEntriesFromDatabase();
  void setReplacementPoolLimit(uint64_t bytes);
  void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit);
  ReplacementPackState replacementPackState();
  // Kept with the last load's errors; the message alone is printed on standard error.
  void reportPackLoadError(const std::filesystem::path& pack, const std::string& message);
  // A pack image that could not be read or decoded; its name and the reason go to standard error once per load.
  void reportUnreadableImage(const std::string& relativePath, const char* reason);
  // Appends the replacement the texture resolves to, if any; filterHash 0 means none. Caller holds the map lock.
  void checkReplacements(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                         const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM, std::vector<ReplacementCheck>& checks,
                         uint64_t filterHash) const;
  // Queues the checks of every cached texture for the upload thread. Caller holds textureMapMutex.
  void checkAllReplacements(bool clearQueue, uint64_t filterHash);

  // Counters behind the debug names "Texture Cache TMEM #n" and "Texture Cache RGBA32 #n".
  static std::atomic<uint64_t> s_tmemTextureCounter;
  static std::atomic<uint64_t> s_rgba32TextureCounter;

  // Lock order: textureMapMutex may be held while uploadQueueMutex is taken, never the reverse. The other
  // mutexes are taken alone.
  std::mutex textureMapMutex;
  std::mutex uploadQueueMutex;
  std::mutex uploadResourcePoolMutex;
  std::mutex streamDescStackMutex;
  std::mutex streamPerformanceMutex;
  std::mutex packReportMutex;

private:
  class StreamThread;

  void uploadThreadLoop();
  // One batch of uploads and replacements: copy, decode, wait, publish.
  void uploadBatch();
  // Forgets the batch's checks when replacements were unloaded since they were taken. Map lock held.
  void dropStaleChecks();
  // Registers the stream results and takes up the checks that waited for them. Map lock held.
  void registerStreamResults();
  // Resolves the batch's checks into replacement results; files not streamed are loaded on copyList. Map lock
  // held.
  void applyReplacementChecks(easel::RenderCommandList* copyList);
  // Changes the database entry of a hash that names a path, then applies it; single folder only.
  void editReplacement(uint64_t hash, const std::function<void(ReplacementTexture&)>& edit);
  void addStreamLoadTime(uint64_t microseconds);
  void pushStreamDescription(StreamDescription description);
  bool openReplacementDirectories(const std::vector<ReplacementDirectory>& directories,
                                  std::vector<std::unique_ptr<FileSystem>>& fileSystems);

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
  std::unique_ptr<easel::RenderCommandList> m_loaderCommandList;
  std::unique_ptr<easel::RenderCommandFence> m_loaderCommandFence;

  std::vector<ReplacementCheck> m_replacementQueue;
  std::vector<StreamResult> m_streamResultQueue;
  // Counts unloads; checks, requests and results of an earlier generation are dropped.
  std::atomic<uint64_t> m_replacementGeneration{0};
  std::deque<StreamDescription> m_streamDescStack;
  std::condition_variable m_streamDescStackChanged;
  int32_t m_streamDescStackActiveCount = 0;
  std::vector<std::unique_ptr<StreamThread>> m_streamThreads;
  uint64_t m_streamLoadTimeTotal = 0;
  uint64_t m_streamLoadCount = 0;
  // Under packReportMutex.
  std::vector<PackLoadError> m_packLoadErrors;
  std::set<std::string> m_unreadableImages;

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
  struct ReplacementResult
  {
    uint64_t hash = 0;
    Texture* texture = nullptr;
    bool shiftedByHalf = false;
    bool referenceCounted = false;
  };
  uint64_t m_batchGeneration = 0;
  std::vector<ReplacementCheck> m_checks;
  std::vector<StreamResult> m_streamResults;
  std::vector<ReplacementResult> m_replacementResults;
  std::vector<std::unique_ptr<easel::RenderBuffer>> m_replacementUploadBuffers;
};
} // namespace Kiln

#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/records/ShaderStatistics.h"
#include "kiln/shaders/RasterConstantModules.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderDescription.h"
#include "kiln/shaders/SpirvShader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kiln
{

class ShaderCompiler;
class ShaderLibrary;

// Specialised raster shaders built in the background: every draw's description is queued once, the compiler
// threads build them, and the renderer draws with a description's shader once it exists, with the ubershader
// until then. The cache also owns the ubershader, the run-time compiler and the modules specialisation starts from.
class ShaderCache
{
public:
  // Builds the shader of one description; none when it cannot be made. May throw.
  using Builder = std::function<std::unique_ptr<RasterShader>(const ShaderDescription&)>;

  // builder replaces the specialised raster shader (tests).
  ShaderCache(uint32_t threadCount, uint32_t uberThreadCount, Builder builder = {});
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // Only while no thread is compiling (after discardPending). A given ubershader, made ahead for the same device,
  // format, library and multisampling, is taken instead of a new one.
  void setup(easel::RenderDevice* device, easel::RenderShaderFormat shaderFormat, const ShaderLibrary* shaderLibrary,
             const easel::RenderMultisampling& multisampling, std::unique_ptr<RasterShaderUber> madeAhead = nullptr);
  void submit(const ShaderDescription& description);
  // Valid until the next clear or the cache's destruction.
  RasterShader* getShader(const ShaderDescription& description);
  RasterShaderUber* getUbershader() const { return ubershader.get(); }
  // Drops every queued description and returns when no compiler thread is busy.
  void discardPending();
  void clear();
  uint32_t shaderCount();
  ShaderStatistics statistics();

  static bool loadEmbeddedSpirv(SpirvShader* spirvShaders);

  easel::RenderDevice* device = nullptr;
  std::unique_ptr<RasterShaderUber> ubershader;
  SpirvShader spirvShaders[SpecialisationSlotCount];
  // Guards submittedHashes.
  std::mutex submissionMutex;
  std::deque<ShaderDescription> descriptionQueue;
  // Guards descriptionQueue, activeThreads and compilersRunning; queueChanged wakes the compiler threads, threadsIdle
  // discardPending.
  std::mutex queueMutex;
  int32_t activeThreads = 0;
  // Cleared once, when the cache goes: the compiler threads end.
  bool compilersRunning = true;
  std::condition_variable queueChanged;
  // Signalled each time a compiler thread goes back to waiting for the queue.
  std::condition_variable threadsIdle;
  std::unordered_set<uint64_t> submittedHashes;
  std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> shaderMap;
  // Guards shaderMap.
  std::mutex shaderMapMutex;
  // The "Kiln Shader" threads: each builds queued descriptions until the cache goes.
  std::vector<std::jthread> compilerThreads;
  uint32_t threadCount = 0;
  uint32_t uberThreadCount = 0;
  easel::RenderShaderFormat shaderFormat = easel::RenderShaderFormat::UNKNOWN;
#if defined(_WIN32)
  std::unique_ptr<ShaderCompiler> shaderCompiler;
#endif
  easel::RenderMultisampling multisampling;

private:
  void compilerLoop();
  // One queued description: built, stored, or reported.
  void build(const ShaderDescription& description);

  Builder m_builder;
};

} // namespace Kiln

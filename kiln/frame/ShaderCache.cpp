/*
 * Builds specialised raster shaders on background threads. submit queues a description once per
 * hash, a compiler thread pops it and builds it outside the queue lock, and getShader returns the
 * stored result, or null until then. activeThreads counts threads that are not waiting on the
 * queue, which is how discardPending knows when they are done.
 */
#include "kiln/frame/ShaderCache.h"

#include "common/refusals.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/shaders/ShaderCompiler.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace Kiln
{

namespace
{

// build removes this prefix from an exception message before printing the message with the prefix,
// so it appears once: "Shader compilation error: x" prints unchanged.
constexpr const char* CompilationErrorPrefix = "Shader compilation error: ";

} // namespace

// activeThreads starts at threadCount because each thread decrements it once before its first
// wait.
ShaderCache::ShaderCache(uint32_t threadCount, uint32_t uberThreadCount, Builder builder)
    : activeThreads(int32_t(threadCount)), threadCount(threadCount), uberThreadCount(uberThreadCount),
      m_builder(std::move(builder))
{
#if defined(_WIN32)
  shaderCompiler = std::make_unique<ShaderCompiler>();
#endif
  // The cache goes on with the threads the system would start: the ubershader draws what they have not built.
  compilerThreads = vesk::start_helpers("Kiln Shader", threadCount, [this](size_t) { compilerLoop(); });
  std::lock_guard lock(queueMutex);
  // start_helpers may start fewer threads than asked. If 4 are asked and 3 start, one is
  // subtracted so discardPending does not wait for a thread that never runs. The lock is needed
  // because running threads already change the count.
  activeThreads -= int32_t(threadCount - compilerThreads.size());
}

ShaderCache::~ShaderCache()
{
  {
    std::lock_guard lock(queueMutex);
    // Cleared under the lock, so no thread can test the predicate and begin waiting between the
    // change and the notify.
    compilersRunning = false;
    queueChanged.notify_all();
  }
  // Joined before anything they read goes.
  compilerThreads.clear();
}

void ShaderCache::compilerLoop()
{
#if defined(_WIN32)
  // These threads take the driver's locks that rendering waits on (pipeline creation). Windows lifts
  // a starved thread for a moment; Linux does not, and a busy machine held every frame behind an idle one for
  // seconds, so there they keep the normal priority.
  setCurrentThreadPriority(ThreadPriority::Idle);
#endif
  while (true)
  {
    std::unique_lock lock(queueMutex);
    // Counts this thread as idle before it waits; threadsIdle lets discardPending see the change.
    activeThreads--;
    threadsIdle.notify_all();
    queueChanged.wait(lock, [this] { return !compilersRunning || !descriptionQueue.empty(); });
    activeThreads++;
    if (!compilersRunning)
    {
      return;
    }
    // Copied and popped under the lock. The build runs unlocked so other threads and submit are
    // not held up.
    const ShaderDescription description = descriptionQueue.front();
    descriptionQueue.pop_front();
    lock.unlock();
    build(description);
  }
}

void ShaderCache::setup(easel::RenderDevice* device, easel::RenderShaderFormat shaderFormat,
                        const ShaderLibrary* shaderLibrary, const easel::RenderMultisampling& multisampling,
                        std::unique_ptr<RasterShaderUber> madeAhead)
{
  this->device = device;
  this->shaderFormat = shaderFormat;
  this->multisampling = multisampling;
  ubershader = madeAhead != nullptr ? std::move(madeAhead)
                                    : std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling,
                                                                         shaderLibrary, uberThreadCount);
  if (shaderFormat == easel::RenderShaderFormat::SPIRV)
  {
    loadEmbeddedSpirv(spirvShaders);
  }
}

bool ShaderCache::loadEmbeddedSpirv(SpirvShader* spirvShaders)
{
  return loadSpecialisableRasterModules(spirvShaders);
}

void ShaderCache::submit(const ShaderDescription& description)
{
  {
    std::lock_guard lock(submissionMutex);
    // The hash set keeps a description from being queued twice, even after discardPending dropped
    // it, until clear.
    if (!submittedHashes.insert(description.hash()).second)
    {
      return;
    }
  }
  {
    std::lock_guard lock(queueMutex);
    descriptionQueue.push_back(description);
  }
  queueChanged.notify_all();
}

void ShaderCache::build(const ShaderDescription& description)
{
  std::unique_ptr<RasterShader> shader;
  try
  {
    // An injected builder wins. Otherwise the ubershader's pipeline layout is required, and
    // without it nothing is built.
    if (m_builder)
    {
      shader = m_builder(description);
    }
    else if (ubershader != nullptr && ubershader->pipelineLayout != nullptr)
    {
#if defined(_WIN32)
      ShaderCompiler* compiler = shaderCompiler.get();
#else
      ShaderCompiler* compiler = nullptr;
#endif
      shader = std::make_unique<RasterShader>(device, description, ubershader->pipelineLayout.get(), shaderFormat,
                                              multisampling, compiler, spirvShaders);
      if (shader->pipeline == nullptr)
      {
        // No shader from missing code: the description stays with the ubershader.
        shader.reset();
      }
    }
  }
  catch (const std::exception& error)
  {
    // One optional shader: the draws keep the ubershader.
    const char* reason = error.what();
    if (std::strncmp(reason, CompilationErrorPrefix, std::strlen(CompilationErrorPrefix)) == 0)
    {
      reason += std::strlen(CompilationErrorPrefix);
    }
    std::fprintf(stderr, "%s%s\n", CompilationErrorPrefix, reason);
    std::fflush(stderr);
    return;
  }
  if (shader == nullptr)
  {
    return;
  }
  std::lock_guard lock(shaderMapMutex);
  // Stored under the hash; a later entry for the same hash replaces the earlier one.
  shaderMap[description.hash()] = std::move(shader);
}

RasterShader* ShaderCache::getShader(const ShaderDescription& description)
{
  std::lock_guard lock(shaderMapMutex);
  const auto found = shaderMap.find(description.hash());
  return found == shaderMap.end() ? nullptr : found->second.get();
}

void ShaderCache::discardPending()
{
  std::unique_lock lock(queueMutex);
  // Emptied under the lock the threads pop with, so none can take a description after this. The
  // wait then covers only builds already under way.
  descriptionQueue = {};
  threadsIdle.wait(lock, [this] { return activeThreads <= 0; });
}

void ShaderCache::clear()
{
  {
    std::lock_guard lock(shaderMapMutex);
    shaderMap.clear();
  }
  std::lock_guard lock(submissionMutex);
  submittedHashes.clear();
}

uint32_t ShaderCache::shaderCount()
{
  std::lock_guard lock(shaderMapMutex);
  return uint32_t(shaderMap.size());
}

ShaderStatistics ShaderCache::statistics()
{
  ShaderStatistics result;
  {
    std::lock_guard lock(submissionMutex);
    result.submitted = submittedHashes.size();
  }
  {
    std::lock_guard lock(queueMutex);
    result.queued = descriptionQueue.size();
  }
  // Each count is read under its own lock, so the numbers are not one snapshot; shaderCount takes
  // shaderMapMutex after the other locks are released.
  result.compiled = shaderCount();
  result.threads = threadCount;
  return result;
}

} // namespace Kiln

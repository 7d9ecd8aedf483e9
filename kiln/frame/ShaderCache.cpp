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

constexpr const char* CompilationErrorPrefix = "Shader compilation error: ";

} // namespace

ShaderCompilerThread::ShaderCompilerThread(ShaderCache* cache) : cache(cache)
{
  // Running before the thread starts, so that a destructor that comes first still stops it.
  running = true;
  std::error_code refused;
  thread = vesk::try_start_thread(refused, &ShaderCompilerThread::threadLoop, this);
}

ShaderCompilerThread::~ShaderCompilerThread()
{
  {
    std::lock_guard lock(cache->queueMutex);
    running = false;
    cache->queueChanged.notify_all();
  }
  if (thread.joinable())
  {
    thread.join();
  }
}

void ShaderCompilerThread::threadLoop()
{
  setCurrentThreadName("Kiln Shader");
#if defined(_WIN32)
  // These threads take the driver's locks that rendering waits on (pipeline creation). Windows lifts
  // a starved thread for a moment; Linux does not, and a busy machine held every frame behind an idle one for
  // seconds, so there they keep the normal priority.
  setCurrentThreadPriority(ThreadPriority::Idle);
#endif
  while (running)
  {
    std::unique_lock lock(cache->queueMutex);
    cache->activeThreads--;
    cache->threadsIdle.notify_all();
    cache->queueChanged.wait(lock, [this] { return !running || !cache->descriptionQueue.empty(); });
    cache->activeThreads++;
    if (cache->descriptionQueue.empty())
    {
      continue;
    }
    const ShaderDescription description = cache->descriptionQueue.front();
    cache->descriptionQueue.pop_front();
    lock.unlock();
    cache->build(description);
  }
}

ShaderCache::ShaderCache(uint32_t threadCount, uint32_t uberThreadCount, Builder builder)
    : activeThreads(int32_t(threadCount)), threadCount(threadCount), uberThreadCount(uberThreadCount),
      m_builder(std::move(builder))
{
#if defined(_WIN32)
  shaderCompiler = std::make_unique<ShaderCompiler>();
#endif
  // The cache goes on with the threads the system would start: the ubershader draws what they have not built.
  for (uint32_t i = 0; i < threadCount; i++)
  {
    auto compiler = std::make_unique<ShaderCompilerThread>(this);
    if (!compiler->thread.joinable())
    {
      std::lock_guard lock(queueMutex);
      activeThreads -= int32_t(threadCount - i);
      break;
    }
    compilerThreads.push_back(std::move(compiler));
  }
}

ShaderCache::~ShaderCache()
{
  // Stopped and joined in list order, before anything they read goes.
  compilerThreads.clear();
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
  result.compiled = shaderCount();
  result.threads = threadCount;
  return result;
}

} // namespace Kiln

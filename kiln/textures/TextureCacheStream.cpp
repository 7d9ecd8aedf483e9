/*
 * Runs the background workers that turn queued texture requests into uploaded textures, plus the
 * bookkeeping around them. pushStreamDescription adds a request to a shared stack under
 * streamDescStackMutex and wakes the workers. Each worker takes the newest request, reads the file
 * from its pack, builds the texture on its own copy command list and queues the result, failed or
 * not, under uploadQueueMutex for the upload thread. m_streamDescStackActiveCount counts workers
 * not blocked in the wait, which lets waitForAllStreamThreads tell when every request has been
 * taken and finished.
 */
#include "common/refusals.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "kiln/textures/TextureCache.h"
#include "kiln/textures/TextureCache_private.h"

#include <cstdio>
#include <new>

namespace Kiln
{
TextureCache::StreamThread::StreamThread(TextureCache* textureCache) : m_textureCache(textureCache)
{
  m_worker = std::make_unique<RenderWorker>(textureCache->m_directWorker->device, "Kiln Stream Worker",
                                            easel::RenderCommandListType::COPY);
  m_thread = std::make_unique<std::thread>(vesk::start_thread("Kiln Stream", &StreamThread::loop, this));
}

TextureCache::StreamThread::~StreamThread()
{
  m_threadRunning = false;
  {
    // Taking the mutex orders the flag before a worker's wait.
    std::lock_guard lock(m_textureCache->streamDescStackMutex);
  }
  // notify_all wakes every worker; the others recheck their predicate against their own running
  // flag and go back to waiting.
  m_textureCache->m_streamDescStackChanged.notify_all();
  m_thread->join();
  m_thread.reset();
  // Released only after the join, once the thread can no longer be using it.
  m_uploadBuffer.reset();
  m_worker.reset();
}

void TextureCache::StreamThread::loop()
{
  setCurrentThreadName("Kiln Stream");
  setCurrentThreadPriority(ThreadPriority::BelowNormal);
  // Reused from one load to the next so that its capacity is kept.
  std::vector<uint8_t> bytes;
  TextureCache& cache = *m_textureCache;
  while (m_threadRunning)
  {
    StreamDescription request;
    {
      std::unique_lock lock(cache.streamDescStackMutex);
      // The count drops while the worker waits and rises again once it wakes, so it counts only
      // workers that are holding or taking a request.
      cache.m_streamDescStackActiveCount--;
      cache.m_streamDescStackChanged.wait(lock, [&] { return !m_threadRunning || !cache.m_streamDescStack.empty(); });
      cache.m_streamDescStackActiveCount++;
      // A wake for shutdown with nothing queued leaves the request empty.
      if (!cache.m_streamDescStack.empty())
      {
        // Taking from the back serves the most recently pushed request first.
        request = std::move(cache.m_streamDescStack.back());
        cache.m_streamDescStack.pop_back();
      }
    }
    // An empty path means nothing was taken; the loop goes back to check the running flag.
    if (request.relativePath.empty())
    {
      continue;
    }
    load(request, bytes);
  }
}

void TextureCache::StreamThread::load(const StreamDescription& request, std::vector<uint8_t>& bytes)
{
  TextureCache& cache = *m_textureCache;
  // Packs change only while no stream thread is busy and the stack is empty.
  const ReplacementMap& replacementMap = cache.m_textureMap.replacementMap;
  if (!replacementMap.hasDirectory(request.directoryIndex))
  {
    return;
  }
  const FileSystem& fileSystem = *replacementMap.fileSystems[request.directoryIndex];
  bool read = false;
  ProfilingTimer timer;
  try
  {
    const uint64_t size = fileSystem.getSize(request.relativePath);
    // A zero size leaves read false, so the file is reported as unreadable.
    if (size != 0)
    {
      bytes.resize(size_t(size));
      read = fileSystem.load(request.relativePath, bytes.data(), size);
    }
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "Failed to read %s: %s\n", request.relativePath.c_str(), error.what());
    bytes = {};
  }
  cache.addStreamLoadTime(uint64_t(timer.elapsedMicroseconds()));

  std::unique_ptr<Texture> texture;
  // If the read succeeded, loadTextureFromBytes may overwrite this text through &failure.
  const char* failure = read ? "out of memory" : UnreadablePackFileText;
  if (read)
  {
    m_worker->commandList->begin();
    try
    {
      texture = loadTextureFromBytes(m_worker->device, m_worker->commandList.get(), bytes.data(), bytes.size(),
                                     m_uploadBuffer, nullptr, nullptr, &failure);
    }
    catch (const std::bad_alloc& error)
    {
      std::fprintf(stderr, "Failed to read %s: %s\n", request.relativePath.c_str(), error.what());
    }
    // Reached even after bad_alloc, so the command list is always closed after begin.
    m_worker->commandList->end();
    if (texture != nullptr)
    {
      m_worker->execute();
      // Blocks until the copy has finished, so the texture is queued only once its upload is
      // complete.
      m_worker->wait();
    }
  }
  if (texture == nullptr)
  {
    cache.reportUnreadableImage(request.relativePath, failure);
  }
  // A failed load is handed on too, so that the path can be requested again.
  {
    std::lock_guard lock(cache.uploadQueueMutex);
    cache.m_streamResultQueue.push_back(
        {std::move(texture), request.directoryIndex, request.relativePath, request.fromPreload, request.generation});
  }
  cache.m_uploadQueueChanged.notify_all();
}

uint32_t TextureCache::streamThreadCountFor(uint32_t hardwareThreads)
{
  // For example, 16 hardware threads give 4 workers, 8 give 2, and anything below 8 gives 1.
  return hardwareThreads > 3 ? hardwareThreads / 4 : 1;
}

void TextureCache::addStreamLoadTime(uint64_t microseconds)
{
  std::lock_guard lock(streamPerformanceMutex);
  m_streamLoadTimeTotal += microseconds;
  m_streamLoadCount++;
}

uint64_t TextureCache::averageStreamLoadTime()
{
  std::lock_guard lock(streamPerformanceMutex);
  // A total of zero returns 0 without dividing.
  return m_streamLoadTimeTotal == 0 ? 0 : m_streamLoadTimeTotal / m_streamLoadCount;
}

void TextureCache::resetStreamPerformance()
{
  std::lock_guard lock(streamPerformanceMutex);
  m_streamLoadTimeTotal = 0;
  m_streamLoadCount = 0;
}

void TextureCache::pushStreamDescription(StreamDescription description)
{
  {
    std::lock_guard lock(streamDescStackMutex);
    m_streamDescStack.push_back(std::move(description));
  }
  // Notifies after the lock is released, so woken workers do not immediately block on the mutex.
  m_streamDescStackChanged.notify_all();
}

void TextureCache::waitForAllStreamThreads(bool clearQueue)
{
  if (clearQueue)
  {
    std::lock_guard lock(streamDescStackMutex);
    m_streamDescStack.clear();
  }
  // A request that no worker has taken yet counts as work too.
  while (true)
  {
    {
      std::lock_guard lock(streamDescStackMutex);
      // A count below 1 means every worker is parked in its wait; the stack is checked as well,
      // because a request may be pushed before any worker has taken it.
      if (m_streamDescStackActiveCount < 1 && m_streamDescStack.empty())
      {
        return;
      }
    }
    sleepMilliseconds(1);
  }
}
} // namespace Kiln

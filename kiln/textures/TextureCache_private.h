#pragma once

#include "kiln/base/RenderWorker.h"
#include "kiln/textures/TextureCache.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Kiln
{
// One stream worker: pops requests off the cache's stream stack (newest first), reads the file from its pack,
// uploads it on its own copy queue and hands the texture to the upload thread.
class TextureCache::StreamThread
{
public:
  explicit StreamThread(TextureCache* textureCache);
  // Lets a busy worker finish its file, then joins it.
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

private:
  void loop();
  void load(const StreamDescription& request, std::vector<uint8_t>& bytes);

  std::unique_ptr<RenderWorker> m_worker;
  TextureCache* m_textureCache = nullptr;
  std::unique_ptr<std::thread> m_thread;
  std::atomic<bool> m_threadRunning{true};
  std::unique_ptr<easel::RenderBuffer> m_uploadBuffer;
};
} // namespace Kiln

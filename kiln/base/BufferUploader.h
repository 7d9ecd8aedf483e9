#pragma once

#include "easel/RenderDevice.h"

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

// A CPU-writable upload buffer and the device-local buffer it is copied into, of the same capacity.
struct UploadBufferPair
{
  std::unique_ptr<easel::RenderBuffer> uploadBuffer;
  std::unique_ptr<easel::RenderBuffer> gpuBuffer;
  std::vector<std::unique_ptr<easel::RenderBufferFormattedView>> formattedViews;
  uint64_t capacity = 0;
};

// Elements [first, end) of data, stride bytes each, go to target.
struct BufferUploadRequest
{
  const void* data = nullptr;
  uint64_t first = 0;
  uint64_t end = 0;
  uint64_t stride = 0;
  uint32_t gpuBufferFlags = 0;
  std::vector<easel::RenderFormat> viewFormats;
  UploadBufferPair* target = nullptr;

  bool hasWork() const { return first < end && data != nullptr; }
};

// Copies CPU arrays into upload buffers on its own thread ("Kiln Buffer") while the render thread records the
// GPU-side copies. Per frame: submit, record the barriers and copies, end the list, waitForIdle, execute.
class BufferUploader
{
public:
  explicit BufferUploader(easel::RenderDevice* device);
  ~BufferUploader();
  BufferUploader(const BufferUploader&) = delete;
  BufferUploader& operator=(const BufferUploader&) = delete;

  // The GPU buffers exist when this returns; the arrays must stay unchanged until waitForIdle.
  void submit(RenderWorker* worker, const std::vector<BufferUploadRequest>& requests);
  void recordBarriersBefore(easel::RenderCommandList* commandList);
  void recordCopies(easel::RenderCommandList* commandList);
  void recordBarriersAfter(easel::RenderCommandList* commandList);
  void waitForIdle();

  // Capacity of a buffer that must hold need bytes: 1.5 x need in multiples of 256, at least 256.
  static uint64_t capacityFor(uint64_t need);
  static void ensureBuffers(easel::RenderDevice* device, std::vector<BufferUploadRequest>& requests);

private:
  void run();
  void recordBarriers(easel::RenderCommandList* commandList, uint32_t stages, uint32_t access);

  std::thread m_thread;
  std::atomic<bool> m_running{true};
  bool m_busy = false;
  std::mutex m_requestMutex;
  std::mutex m_idleMutex;
  std::condition_variable m_workCondition;
  std::condition_variable m_idleCondition;
  easel::RenderDevice* m_device = nullptr;
  std::vector<BufferUploadRequest> m_requests;
};

} // namespace Kiln

/*
 * Moves CPU arrays to GPU buffers in two halves: submit copies the request list, grows the buffer
 * pairs and wakes the worker thread, which memcpys each request's range into its upload buffer and
 * then clears m_busy. Meanwhile the render thread records barriers and copies from the same stored
 * list, and waitForIdle blocks until the memcpys end. m_requestMutex guards the list; m_idleMutex
 * guards m_busy.
 */
#include "kiln/base/BufferUploader.h"

#include "common/refusals.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/ThreadNaming.h"

#include <cstdlib>
#include <cstring>

namespace Kiln
{
namespace
{

// Per-thread scratch list, reused so recording allocates only when it needs more room.
thread_local std::vector<easel::RenderBufferBarrier> t_barriers;

} // namespace

BufferUploader::BufferUploader(easel::RenderDevice* device) : m_device(device)
{
  m_thread = vesk::start_thread("Kiln Buffer", &BufferUploader::run, this);
}

// m_running is cleared under m_requestMutex so the worker cannot check its wait predicate, miss
// this notify and sleep for good.
BufferUploader::~BufferUploader()
{
  {
    std::lock_guard lock(m_requestMutex);
    m_running = false;
  }
  m_workCondition.notify_all();
  // Joining a thread never started, or joining the worker from itself, would fail, so the process
  // aborts instead.
  if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
  {
    std::abort();
  }
  m_thread.join();
}

// Examples: need 1000 gives 1500, rounded up to 1536; need 0 to 171 gives 256; need 172 gives 258,
// rounded up to 512.
uint64_t BufferUploader::capacityFor(uint64_t need)
{
  const uint64_t grown = 3 * need / 2;
  if (grown < 257)
  {
    return 256;
  }
  return (grown + 255) / 256 * 256;
}

void BufferUploader::ensureBuffers(easel::RenderDevice* device, std::vector<BufferUploadRequest>& requests)
{
  for (BufferUploadRequest& request : requests)
  {
    UploadBufferPair& target = *request.target;
    const uint64_t need = request.end * request.stride;
    // need counts the whole prefix [0, end), not just the changed range. A pair is recreated only
    // when it has no GPU buffer or when a request with work outgrows it; a request without work
    // keeps even a too-small pair.
    if (target.gpuBuffer != nullptr && !(request.hasWork() && target.capacity < need))
    {
      continue;
    }
    // Views are dropped before the buffer they were made from is replaced.
    target.formattedViews.clear();
    target.capacity = capacityFor(need);
    easel::RenderBufferDesc desc;
    desc.size = target.capacity;
    desc.heapType = easel::RenderHeapType::UPLOAD;
    target.uploadBuffer = device->createBuffer(desc);
    desc.heapType = easel::RenderHeapType::DEFAULT;
    desc.flags = request.gpuBufferFlags;
    target.gpuBuffer = device->createBuffer(desc);
    for (easel::RenderFormat format : request.viewFormats)
    {
      target.formattedViews.push_back(target.gpuBuffer->createBufferFormattedView(format));
    }
    // New buffers hold nothing, so the whole prefix is uploaded: first 40, end 100, stride 16 on a
    // 1536-byte pair needs 1600, gets 2560 and uploads all 1600 bytes.
    request.first = 0;
  }
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<BufferUploadRequest>& requests)
{
  {
    std::lock_guard lock(m_requestMutex);
    if (&requests != &m_requests)
    {
      m_requests = requests;
    }
    // Resizing works on the stored copy, so the first = 0 resets reach the recording and the
    // worker but not the caller's list.
    ensureBuffers(worker->device, m_requests);
    std::lock_guard idleLock(m_idleMutex);
    m_busy = true;
  }
  m_workCondition.notify_all();
}

void BufferUploader::recordBarriers(easel::RenderCommandList* commandList, uint32_t stages, uint32_t access)
{
  std::vector<easel::RenderBufferBarrier>& barriers = t_barriers;
  barriers.clear();
  for (const BufferUploadRequest& request : m_requests)
  {
    if (request.hasWork())
    {
      barriers.push_back({request.target->gpuBuffer.get(), access});
    }
  }
  if (!barriers.empty())
  {
    commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
  }
}

void BufferUploader::recordBarriersBefore(easel::RenderCommandList* commandList)
{
  recordBarriers(commandList, easel::RenderBarrierStage::COPY, easel::RenderBufferAccess::WRITE);
}

void BufferUploader::recordCopies(easel::RenderCommandList* commandList)
{
  for (const BufferUploadRequest& request : m_requests)
  {
    if (request.hasWork())
    {
      // Upload and GPU buffers share offsets: first 2, end 5, stride 16 copies 48 bytes at offset
      // 32.
      const uint64_t offset = request.first * request.stride;
      commandList->copyBufferRegion({request.target->gpuBuffer.get(), offset},
                                    {request.target->uploadBuffer.get(), offset},
                                    (request.end - request.first) * request.stride);
    }
  }
}

void BufferUploader::recordBarriersAfter(easel::RenderCommandList* commandList)
{
  recordBarriers(commandList,
                 easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE |
                     easel::RenderBarrierStage::COPY,
                 easel::RenderBufferAccess::READ);
}

void BufferUploader::waitForIdle()
{
  std::unique_lock lock(m_idleMutex);
  m_idleCondition.wait(lock, [this] { return !m_busy; });
}

void BufferUploader::run()
{
  setCurrentThreadName("Kiln Buffer");
  while (m_running)
  {
    std::unique_lock lock(m_requestMutex);
    // The request lock stays held through the whole copy pass, so a submit waits until the pass is
    // done.
    m_workCondition.wait(lock, [this] { return !m_running || m_busy; });
    if (!m_running)
    {
      break;
    }
    for (const BufferUploadRequest& request : m_requests)
    {
      if (!request.hasWork())
      {
        continue;
      }
      const uint64_t begin = request.first * request.stride;
      const uint64_t end = request.end * request.stride;
      auto* mapped = static_cast<uint8_t*>(request.target->uploadBuffer->map());
      // A request whose upload buffer cannot be mapped is skipped, and the pass still ends by
      // clearing m_busy.
      if (mapped != nullptr)
      {
        std::memcpy(mapped + begin, static_cast<const uint8_t*>(request.data) + begin, end - begin);
        const easel::RenderRange written = {begin, end};
        request.target->uploadBuffer->unmap(0, &written);
      }
    }
    {
      std::lock_guard idleLock(m_idleMutex);
      m_busy = false;
    }
    m_idleCondition.notify_all();
  }
}

} // namespace Kiln

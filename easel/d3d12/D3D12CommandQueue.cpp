/*
 * Wraps a Direct3D 12 command queue and the fence and semaphore objects used with it. The queue
 * makes command lists and swap chains that are tied to it. executeCommandLists runs one submission
 * in a fixed order: GPU waits on the wait semaphores, then the lists, then a signal on each signal
 * semaphore, then the fence signal. A fence signals its current value, arms its Win32 event for
 * that value, and moves on to the next value, so waitForCommandFence can block on the event. A
 * semaphore raises its value before each signal, and later waits use the raised value.
 */
#include "easel/d3d12/D3D12CommandQueue.h"

#include "easel/d3d12/D3D12CommandList.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12SwapChain.h"

#include <vector>

namespace easel
{

// Any type outside DIRECT, COMPUTE and COPY returns false and leaves listType as it was.
bool toD3D12CommandListType(RenderCommandListType type, D3D12_COMMAND_LIST_TYPE& listType)
{
  switch (type)
  {
  case RenderCommandListType::DIRECT:
    listType = D3D12_COMMAND_LIST_TYPE_DIRECT;
    return true;
  case RenderCommandListType::COMPUTE:
    listType = D3D12_COMMAND_LIST_TYPE_COMPUTE;
    return true;
  case RenderCommandListType::COPY:
    listType = D3D12_COMMAND_LIST_TYPE_COPY;
    return true;
  default:
    return false;
  }
}

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* device, RenderCommandListType type) : device(device), type(type)
{
  D3D12_COMMAND_QUEUE_DESC queueDesc = {};
  // An unsupported type leaves d3d null, so executeCommandLists on this queue does nothing at all.
  if (!toD3D12CommandListType(type, queueDesc.Type))
  {
    return;
  }
  queueDesc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  queueDesc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  const HRESULT result =
      device->d3d->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&d3d));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateCommandQueue", result);
    d3d = nullptr;
  }
}

D3D12CommandQueue::~D3D12CommandQueue()
{
  // ReleaseCom skips a null pointer, so a queue whose creation failed is destroyed without
  // trouble.
  ReleaseCom(d3d);
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList()
{
  return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc)
{
  return std::make_unique<D3D12SwapChain>(this, desc);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            uint32_t signalSemaphoreCount, RenderCommandFence* signalFence)
{
  // A queue that was never created submits nothing, and it signals none of the semaphores or the
  // fence either.
  if (d3d == nullptr)
  {
    return;
  }
  // The waits are queued on the GPU before the lists, so the lists start only after each semaphore
  // reaches its last signalled value. A new semaphore's fence already holds 1 and its value is 1,
  // so a wait on one that was never signalled passes at once.
  for (uint32_t i = 0; waitSemaphores != nullptr && i < waitSemaphoreCount; i++)
  {
    const auto* semaphore = static_cast<const D3D12CommandSemaphore*>(waitSemaphores[i]);
    if (semaphore->d3d != nullptr)
    {
      d3d->Wait(semaphore->d3d, semaphore->semaphoreValue);
    }
  }

  // The buffer is thread_local, so each thread reuses its own allocation and submissions from
  // different threads never share it. It is cleared on every call.
  static thread_local std::vector<ID3D12CommandList*> s_lists;
  s_lists.clear();
  for (uint32_t i = 0; commandLists != nullptr && i < commandListCount; i++)
  {
    const auto* list = static_cast<const D3D12CommandList*>(commandLists[i]);
    // Null entries and lists without a D3D12 object are skipped. If none remain, the semaphores
    // and the fence are still signalled.
    if (list != nullptr && list->d3d != nullptr)
    {
      s_lists.push_back(list->d3d);
    }
  }
  if (!s_lists.empty())
  {
    d3d->ExecuteCommandLists(UINT(s_lists.size()), s_lists.data());
  }

  for (uint32_t i = 0; signalSemaphores != nullptr && i < signalSemaphoreCount; i++)
  {
    auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
    if (semaphore->d3d != nullptr)
    {
      // The value goes up before the signal, so each signal uses a new, higher value. A new
      // semaphore at 1 signals 2, and a later wait on it waits for 2.
      semaphore->semaphoreValue++;
      d3d->Signal(semaphore->d3d, semaphore->semaphoreValue);
    }
  }

  auto* fence = static_cast<D3D12CommandFence*>(signalFence);
  if (fence != nullptr && fence->d3d != nullptr)
  {
    // The current value is signalled and the event is armed for it, then the counter moves on. A
    // new fence signals 1 and arms the event for 1, and fenceValue becomes 2.
    d3d->Signal(fence->d3d, fence->fenceValue);
    fence->d3d->SetEventOnCompletion(fence->fenceValue, fence->fenceEvent);
    fence->fenceValue++;
  }
}

void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence)
{
  auto* d3dFence = static_cast<D3D12CommandFence*>(fence);
  if (d3dFence != nullptr && d3dFence->fenceEvent != nullptr)
  {
    // The event is auto-reset, so each wait uses up one completion. Call this only after a
    // submission that signalled this fence, or the event never fires and the wait never returns.
    WaitForSingleObjectEx(d3dFence->fenceEvent, INFINITE, FALSE);
  }
}

D3D12CommandFence::D3D12CommandFence(D3D12Device* device) : device(device)
{
  // The fence starts at 0, so value 1, the first one signalled, is not complete until the GPU
  // reaches it.
  const HRESULT result =
      device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void**>(&d3d));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateFence", result);
    d3d = nullptr;
    return;
  }
  // The event is auto-reset and starts unsignalled. executeCommandLists arms it through
  // SetEventOnCompletion.
  fenceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  fenceValue = 1;
}

D3D12CommandFence::~D3D12CommandFence()
{
  // The event is null when fence creation failed, because the constructor returns before it
  // creates one.
  if (fenceEvent != nullptr)
  {
    CloseHandle(fenceEvent);
  }
  ReleaseCom(d3d);
}

D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* device) : device(device)
{
  // The fence starts at 1 and matches semaphoreValue, so waits placed before any signal pass at
  // once.
  const HRESULT result =
      device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void**>(&d3d));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateFence", result);
    d3d = nullptr;
    return;
  }
  semaphoreValue = 1;
}

D3D12CommandSemaphore::~D3D12CommandSemaphore()
{
  ReleaseCom(d3d);
}

} // namespace easel

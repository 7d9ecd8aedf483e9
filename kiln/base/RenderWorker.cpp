/*
 * Wraps one GPU submission path: a queue, a command list the queue creates, and a fence.
 * RenderWorkerExecution scopes one recording; it begins the list on construction, then ends,
 * submits and waits on destruction.
 */
#include "kiln/base/RenderWorker.h"

namespace Kiln
{

RenderWorker::RenderWorker(easel::RenderDevice* renderDevice, const std::string& workerName,
                           easel::RenderCommandListType commandListType)
    : device(renderDevice), name(workerName)
{
  commandQueue = device->createCommandQueue(commandListType);
  commandList = commandQueue->createCommandList();
  commandFence = device->createCommandFence();
}

RenderWorker::~RenderWorker()
{
  // Released in the reverse order of creation, so the list goes before the queue that created it.
  commandFence.reset();
  commandList.reset();
  commandQueue.reset();
}

void RenderWorker::execute()
{
  const easel::RenderCommandList* lists[] = {commandList.get()};
  // The fence passed here is the one wait() blocks on.
  commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait()
{
  commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* renderWorker) : worker(renderWorker)
{
  worker->commandList->begin();
}

// Leaving the scope blocks until the submitted work has reached the fence.
RenderWorkerExecution::~RenderWorkerExecution()
{
  worker->commandList->end();
  worker->execute();
  worker->wait();
}

} // namespace Kiln

#pragma once

#include "easel/RenderDevice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Kiln
{

// One named unit of GPU submission: a queue, a command list and a fence, used by one thread at a time.
class RenderWorker
{
public:
  RenderWorker(easel::RenderDevice* device, const std::string& name, easel::RenderCommandListType commandListType);
  ~RenderWorker();

  void execute();
  void wait();

  easel::RenderDevice* device = nullptr;
  std::string name;
  std::unique_ptr<easel::RenderCommandQueue> commandQueue;
  std::unique_ptr<easel::RenderCommandList> commandList;
  std::unique_ptr<easel::RenderCommandFence> commandFence;
};

// Begins the worker's list; the destructor ends it, executes and waits.
class RenderWorkerExecution
{
public:
  explicit RenderWorkerExecution(RenderWorker* worker);
  ~RenderWorkerExecution();
  RenderWorkerExecution(const RenderWorkerExecution&) = delete;
  RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

  RenderWorker* worker = nullptr;
};

// Steady-clock stopwatch.
class ProfilingTimer
{
public:
  ProfilingTimer() { start(); }

  void start() { m_stamp = now(); }
  void reset() { m_stamp = now(); }
  int64_t elapsedMicroseconds() const { return (now() - m_stamp) / 1000; }
  double elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }
  double elapsedSeconds() const { return double(elapsedMicroseconds()) / 1000000.0; }

  static int64_t now()
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

private:
  int64_t m_stamp = 0;
};

} // namespace Kiln

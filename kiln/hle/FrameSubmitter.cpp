/*
 * Moves workloads through the workload queue. Recording starts in the queue's current write slot.
 * submitWorkload stamps ids and debugger settings, advances the write cursor and begins the next
 * slot. m_lastWorkloadIndex tracks the slot filled last, so editorWorkload and repeatLastWorkload
 * can return to it. Most steps return early when the services have no workload queue.
 */
#include "kiln/hle/FrameSubmitter.h"

#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

namespace Kiln
{
FrameSubmitter::FrameSubmitter(State& state, const FrameServices& services) : m_state(state), m_services(services) {}

void FrameSubmitter::reset()
{
  // m_workloadCounter is left alone, so ids keep increasing across resets.
  m_frameCounter = 0;
  m_lastWorkloadIndex = 0;
}

void FrameSubmitter::recordIntoQueue()
{
  m_workload = &m_services.workloadQueue->currentWorkload();
  m_workload->begin(m_frameCounter);
}

void FrameSubmitter::setTargetFormat(bool highPrecisionColor, uint32_t sampleCountLog2)
{
  m_highPrecisionColor = highPrecisionColor;
  m_sampleCountLog2 = sampleCountLog2;
}

void FrameSubmitter::finishFrame()
{
  m_frameCounter++;
  if (m_services.workloadQueue != nullptr)
  {
    // The slot index is the pointer's offset into the queue's workloads array.
    m_lastWorkloadIndex = uint32_t(m_workload - m_services.workloadQueue->workloads.data());
  }
}

void FrameSubmitter::submitWorkload()
{
  WorkloadQueue* queue = m_services.workloadQueue;
  if (queue == nullptr)
  {
    return;
  }
  // Ids start at 1. renderUnreadFrame treats 0 as nothing submitted.
  m_workload->workloadId = ++m_workloadCounter;
  m_workload->presentId = m_state.screen.presentCounter();
  stampDebuggerSettings(*m_workload);
  m_workload->paused = false;
  queue->advanceWriteCursor();
  m_lastWorkloadIndex = queue->lastWrittenIndex();
  if (m_state.screen.presentsEarly())
  {
    m_state.screen.presentEarly(*m_workload);
  }
  m_workload = &queue->currentWorkload();
  m_workload->begin(m_frameCounter);
  // The new slot's scratch textures are all marked unused before any recording into it.
  queue->currentWorkloadBuffers().scratchTexturePool.markAllUnused();
}

void FrameSubmitter::repeatLastWorkload()
{
  WorkloadQueue* queue = m_services.workloadQueue;
  Workload& last = queue->workloads[m_lastWorkloadIndex];
  last.workloadId = ++m_workloadCounter;
  last.presentId = m_state.screen.presentCounter();
  stampDebuggerSettings(last);
  // This is the only place paused is set true; submitWorkload sets it back to false.
  last.paused = true;
  queue->repeatLastWorkload();
}

void FrameSubmitter::renderUnreadFrame()
{
  WorkloadQueue* queue = m_services.workloadQueue;
  if (queue == nullptr || m_workloadCounter == 0)
  {
    return;
  }
  // Waits until the last id has been reached and the queue is idle before checking whether it was
  // read; only a still-unread id is repeated.
  queue->waitForWorkloadId(m_workloadCounter);
  queue->waitForIdle();
  if (queue->lastUnreadWorkloadId() == m_workloadCounter)
  {
    repeatLastWorkload();
  }
}

Workload* FrameSubmitter::editorWorkload()
{
  // Without a queue, this returns whatever workload was set through setWorkload.
  return m_services.workloadQueue != nullptr ? &m_services.workloadQueue->workloads[m_lastWorkloadIndex] : m_workload;
}

void FrameSubmitter::stampDebuggerSettings(Workload& target) const
{
  const DebuggerSettings& debugger = m_state.debugger;
  target.debuggerLimits[0] = debugger.viewDepthBuffer ? 1 : 0;
  target.debuggerLimits[1] = debugger.viewFramebufferIndex;
  // Slot 2 holds the framebuffer address cast to int32_t.
  target.debuggerLimits[2] = int32_t(debugger.viewFramebufferAddress);
  target.debuggerLimits[3] = debugger.viewDrawCallIndex;
  target.pausedWeight = debugger.interpolationWeight;
  const DebuggerCamera& camera = debugger.camera;
  CameraOverride& override = target.cameraOverride;
  override.active = camera.enabled ? 1 : 0;
  override.groupIndex = camera.targetIndex;
  override.view = camera.viewMatrix;
  override.second = camera.invViewMatrix;
  override.projection = camera.projMatrix;
  override.values[0] = camera.nearPlane;
  override.values[1] = camera.farPlane;
  override.values[2] = camera.fieldOfView;
}
} // namespace Kiln

// The renderer's three configurations, guarded by the State lock (kiln/hle/StateLock.h). A change is made under the
// lock and handed to the render queues through its push; what only the Gfx Thread can do is asked for here and done by
// it under the lock at the start of its next task or screen update. The application owns the object; the front door
// and the inspector's editors change the user configuration through commitUser alone.
#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace Kiln
{
struct SharedQueueResources;

class Configurations
{
public:
  // Under the State lock.
  UserConfiguration user;
  EmulatorConfiguration emulator;
  EnhancementConfiguration enhancement;

  // Set-up gives the render queues' shared resources; null before set-up and after end (nothing is pushed then: set-up
  // publishes all three).
  void setQueues(SharedQueueResources* shared) { m_shared = shared; }
  // Under the State lock, after a change of the user configuration: once set-up gave the queues, it is validated and
  // pushed, and a sample count other than sampleCountBefore is asked of the Gfx Thread. Before set-up it stays as it
  // is: set-up takes it and refuses what it cannot use.
  void commitUser(uint32_t sampleCountBefore, bool discardFramebuffers);
  // Under the State lock: a configuration to the render queues as it is.
  void pushUser(bool discardFramebuffers);
  void pushEmulator();
  void pushEnhancement();

  bool takeMultisamplingRequest() { return m_multisamplingRequested.exchange(false); }

  // What an editor does under the State lock at the start of each task (taskStart) and screen update, set once
  // after set-up and cleared before the editor goes (Gfx Thread).
  void setStateObserver(std::function<void(bool taskStart)> observer) { m_stateObserver = std::move(observer); }
  void notifyStateObserver(bool taskStart) const
  {
    if (m_stateObserver)
    {
      m_stateObserver(taskStart);
    }
  }

private:
  SharedQueueResources* m_shared = nullptr;
  std::atomic<bool> m_multisamplingRequested{false};
  std::function<void(bool)> m_stateObserver;
};
} // namespace Kiln

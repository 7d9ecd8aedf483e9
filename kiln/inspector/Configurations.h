// The renderer's three configurations and the State lock. The lock guards the interpreter's State and the three
// configurations: every thread that reads or writes them holds it (before set-up and after end only one thread runs).
// A change is made under the lock and handed to the render queues through its push; what only the Gfx Thread can
// do is asked for here and done by it under the lock at the start of its next task or screen update. The application
// owns the object; the front door and the inspector's editors change the configurations through it alone.
#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace Kiln
{
struct SharedQueueResources;

class Configurations
{
public:
  // The State lock.
  std::unique_lock<std::mutex> holdState() { return std::unique_lock(m_stateMutex); }
  std::mutex& stateMutex() { return m_stateMutex; }

  // Under the State lock.
  UserConfiguration user;
  EmulatorConfiguration emulator;
  EnhancementConfiguration enhancement;

  // Set-up gives the render queues' shared resources; null before set-up and after end (nothing is pushed then: set-up
  // publishes all three).
  void setQueues(SharedQueueResources* shared) { m_shared = shared; }
  // Under the State lock: a changed configuration to the render queues.
  void pushUser(bool discardFramebuffers);
  void pushEmulator();
  void pushEnhancement();

  // Under the State lock: the sample count changed; the Gfx Thread remakes what depends on it (nothing before set-up,
  // which reads the configuration).
  void requestMultisampling() { m_multisamplingRequested = m_multisamplingRequested || m_shared != nullptr; }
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
  std::mutex m_stateMutex;
  SharedQueueResources* m_shared = nullptr;
  std::atomic<bool> m_multisamplingRequested{false};
  std::function<void(bool)> m_stateObserver;
};
} // namespace Kiln

// The State lock. It guards the interpreter's State and the renderer's three configurations (Configurations): every
// thread that reads or writes them holds it (before set-up and after end only one thread runs). The application owns
// it, so that it outlives every State.
#pragma once

#include <mutex>

namespace Kiln
{
class StateLock
{
public:
  std::unique_lock<std::mutex> hold() { return std::unique_lock(m_mutex); }
  // For a thread that must not wait for it (std::try_to_lock).
  std::mutex& mutex() { return m_mutex; }

private:
  std::mutex m_mutex;
};
} // namespace Kiln

/*
 * Runs posted work on a single detached thread, started by the first post that gets past accept.
 * post appends to m_waiting under m_mutex and wakes run through m_wake. run takes works from the
 * front one at a time, outside the lock, and signals m_idle after each one; wait_idle waits on
 * m_idle.
 */
#include "common/serial_worker.h"

#include "common/platform.h"
#include "common/refusals.h"

#include <system_error>
#include <thread>
#include <utility>

namespace vesk
{

SerialWorker::SerialWorker(std::string thread_name) : m_thread_name(std::move(thread_name)) {}

bool SerialWorker::post(std::function<void()> work, const std::function<bool(std::size_t waiting)>& accept)
{
  {
    std::lock_guard lock(m_mutex);
    if (accept && !accept(m_waiting.size()))
      return false;
    if (!m_started)
    {
      std::error_code refused;
      // If the thread cannot be started, m_started stays false, the work is not queued and a later
      // post tries again.
      std::thread thread = try_start_thread(refused, [this] { run(); });
      if (!thread.joinable())
        return false;
      thread.detach();
      m_started = true;
    }
    m_waiting.push_back(std::move(work));
  }
  m_wake.notify_one();
  return true;
}

void SerialWorker::wait_idle()
{
  std::unique_lock lock(m_mutex);
  // m_running covers a work already taken off the queue but still running, so an empty queue alone
  // is not idle.
  m_idle.wait(lock, [this] { return m_waiting.empty() && !m_running; });
}

void SerialWorker::run()
{
  platform::set_thread_name(m_thread_name);
  for (;;)
  {
    std::function<void()> work;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return !m_waiting.empty(); });
      work = std::move(m_waiting.front());
      m_waiting.pop_front();
      m_running = true;
    }
    // The lock is released while work runs, so post may queue more work from any thread meanwhile.
    work();
    {
      std::lock_guard lock(m_mutex);
      m_running = false;
    }
    m_idle.notify_all();
  }
}

} // namespace vesk

// One thread of its own that runs the work handed to it, one after another in the order it came: for work that
// must not hold its caller (writing large outputs, waiting for the renderer). The thread is detached and lives
// until the process ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vesk
{

class SerialWorker
{
public:
  explicit SerialWorker(std::string thread_name);
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues work behind what waits already, unless accept (called under the queue's lock with the number of works
  // waiting) says no; false when it was not queued (refused, or no thread could be started).
  bool post(std::function<void()> work, const std::function<bool(std::size_t waiting)>& accept = {});
  // Returns once every work posted so far has run.
  void wait_idle();

private:
  void run();

  std::string m_thread_name;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_waiting;
  bool m_running = false;
  bool m_started = false;
};

} // namespace vesk

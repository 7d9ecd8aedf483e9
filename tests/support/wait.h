// Waiting in tests for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vesk::test
{

// Polls until done() holds. The bound only ends a run whose event never comes: it is far above what a
// loaded machine needs, and a test that gets its event never waits for it.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60))
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

} // namespace vesk::test

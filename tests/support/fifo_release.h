// Tests of loaders that must never wait on a FIFO: a stuck open is released so the test fails instead of hanging.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <unistd.h>

namespace vesk::test
{

// Waits for work that may open the FIFO at fifo; when it has not ended within 30 s, opens the FIFO's two ends
// until it does (an open stuck on the FIFO then returns). False when the work had to be released so.
template <typename T> bool ended_without_release(std::future<T>& work, const std::filesystem::path& fifo)
{
  const bool ended = work.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  while (work.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
  {
    for (const int side : {O_WRONLY, O_RDONLY})
    {
      const int fd = ::open(fifo.c_str(), side | O_NONBLOCK);
      if (fd >= 0)
        ::close(fd);
    }
  }
  return ended;
}

} // namespace vesk::test

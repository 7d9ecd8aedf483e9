#include "tests/support/validation_messages.h"

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vesk::test
{
namespace
{

// Written by the listener after a test: everything before it in the pipe was logged during that test.
constexpr char EndOfTest[] = "\n\x01 end of test\n";

// The pipe's reader. The layer flushes each message, so a message logged before the marker was written is read
// before the marker.
class ValidationPipe
{
public:
  explicit ValidationPipe(const std::filesystem::path& folder)
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || dup3(fds[1], WriteDescriptor, O_CLOEXEC) != WriteDescriptor)
      throw std::runtime_error("no pipe for the validation layer's messages");
    close(fds[1]);
    m_read = fds[0];
    // One settings file for every test process, written whole under a name of its own and renamed into place. A
    // program a test runs has no such descriptor: the layer there says so and logs to its standard output.
    std::filesystem::create_directories(folder);
    const std::filesystem::path written = folder / ("vk_layer_settings.txt." + std::to_string(getpid()));
    std::ofstream(written) << "khronos_validation.log_filename = /proc/self/fd/" << WriteDescriptor << "\n";
    std::filesystem::rename(written, folder / "vk_layer_settings.txt");
    setenv("VK_LAYER_SETTINGS_PATH", folder.c_str(), 1);
    std::thread([this] { read(); }).detach();
  }

  // What the layer logged since the last call.
  std::string take()
  {
    // Written without the lock: with the pipe full, the write waits for the reader, which takes the lock.
    if (::write(WriteDescriptor, EndOfTest, sizeof(EndOfTest) - 1) != ssize_t(sizeof(EndOfTest) - 1))
      return "the end-of-test mark could not be written to the validation pipe";
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t wanted = ++m_marksWritten;
    m_marked.wait(lock, [&] { return m_marksRead >= wanted; });
    return std::exchange(m_taken, std::string());
  }

private:
  void read()
  {
    std::string pending;
    char buffer[4096];
    for (;;)
    {
      const ssize_t got = ::read(m_read, buffer, sizeof(buffer));
      if (got <= 0)
        return;
      pending.append(buffer, size_t(got));
      std::lock_guard<std::mutex> lock(m_mutex);
      for (size_t mark = pending.find(EndOfTest); mark != std::string::npos; mark = pending.find(EndOfTest))
      {
        m_taken += pending.substr(0, mark);
        pending.erase(0, mark + sizeof(EndOfTest) - 1);
        m_marksRead++;
        m_marked.notify_all();
      }
    }
  }

  // The same in every test process, so that they share the settings file.
  static constexpr int WriteDescriptor = 1000;
  int m_read = -1;
  std::mutex m_mutex;
  std::condition_variable m_marked;
  std::string m_taken;
  uint64_t m_marksWritten = 0;
  uint64_t m_marksRead = 0;
};

ValidationPipe* s_pipe = nullptr;

class ValidationListener : public testing::EmptyTestEventListener
{
  void OnTestEnd(const testing::TestInfo&) override
  {
    const std::string messages = s_pipe->take();
    EXPECT_TRUE(messages.empty()) << "the validation layer reported during this test:\n" << messages;
  }
};

} // namespace

void watch_validation_messages(const char* folder)
{
  s_pipe = new ValidationPipe(folder);
  testing::UnitTest::GetInstance()->listeners().Append(new ValidationListener);
}

bool no_validation_messages_after_tests()
{
  const std::string messages = s_pipe->take();
  if (!messages.empty())
    std::fprintf(stderr, "the validation layer reported after the last test:\n%s", messages.c_str());
  return messages.empty();
}

} // namespace vesk::test

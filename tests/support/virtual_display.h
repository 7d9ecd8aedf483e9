// The virtual display that tests start for the programs they run: one 1280x720 screen that does not reset
// when its last client leaves (a reset drops the connection of the next client); and a display of a test's own.
#pragma once

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vesk::test
{

inline constexpr const char* xvfb_run = "/usr/bin/xvfb-run";
inline constexpr const char* xvfb_server_args = "-screen 0 1280x720x24 -noreset";

// A display of the test's own (Xvfb), so that a test can end it; stopped at the end of the scope. With an authority
// file (xauth's), the server takes only the clients that hold one of its keys.
class OwnDisplay
{
public:
  explicit OwnDisplay(const char* screen = "1280x720x24", const std::string& authority = {})
  {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
      return;
    const std::string fd = std::to_string(pipe_fds[1]);
    std::vector<const char*> line = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                                     screen, "-nolisten",  "tcp",      "-noreset"};
    if (!authority.empty())
      line.insert(line.end(), {"-auth", authority.c_str()});
    line.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0)
    {
      ::close(pipe_fds[0]);
      ::execv("/usr/bin/Xvfb", const_cast<char* const*>(line.data()));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The number and its newline may come in two writes: the server ends when the second finds no reader.
    std::string text;
    char c = 0;
    while (text.size() < 16 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
      text += c;
    ::close(pipe_fds[0]);
    if (c == '\n' && !text.empty())
      m_name = ":" + text;
  }
  ~OwnDisplay() { stop(); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // ":N", empty when the server did not start.
  const std::string& name() const { return m_name; }
  void stop()
  {
    if (m_pid <= 0)
      return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

private:
  pid_t m_pid = -1;
  std::string m_name;
};

} // namespace vesk::test

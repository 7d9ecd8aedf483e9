// A program run driven through its command channel the way a test tool drives it: standard input and output on
// pipes, standard error to a file; send a line, read until a reply matches.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vesk::test
{

// A child process with its standard input and output on pipes; standard error goes to a file.
class Session
{
public:
  Session(const std::vector<std::string>& command, const std::filesystem::path& err)
  {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    m_pid = fork();
    if (m_pid == 0)
    {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err_fd, 2);
      for (int fd : {in[0], in[1], out[0], out[1], err_fd})
        close(fd);
      std::vector<char*> argv;
      for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Session()
  {
    if (m_in >= 0)
      close(m_in);
    if (m_out >= 0)
      close(m_out);
    if (m_pid > 0 && !m_done)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  void send(const std::string& line)
  {
    const std::string text = line + "\n";
    ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Sends a signal to the process started (the program itself when the command line execs it, as env does).
  void signal(int number) { ASSERT_EQ(kill(m_pid, number), 0); }

  // Reads lines until one matches the pattern (whole line); every line read is kept in all().
  std::string expect(const std::string& pattern, int seconds = 60)
  {
    const std::regex re(pattern);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until)
    {
      std::size_t newline;
      while ((newline = m_pending.find('\n')) != std::string::npos)
      {
        const std::string line = m_pending.substr(0, newline);
        m_pending.erase(0, newline + 1);
        if (std::regex_match(line, re))
          return line;
      }
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, 200) > 0)
      {
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof(buffer));
        if (n <= 0)
          break;
        m_pending.append(buffer, static_cast<std::size_t>(n));
        m_all.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ADD_FAILURE() << "no line matching " << pattern << " in:\n" << m_all;
    return {};
  }

  // The first line read so far or from now on that matches the pattern (whole line), for lines whose order
  // among the others is not fixed.
  std::string expect_seen(const std::string& pattern, int seconds = 60)
  {
    const std::regex re(pattern);
    for (std::size_t start = 0, end; (end = m_all.find('\n', start)) != std::string::npos; start = end + 1)
    {
      std::string line = m_all.substr(start, end - start);
      if (std::regex_match(line, re))
        return line;
    }
    return expect(pattern, seconds);
  }

  // Sends "wait N" and reads its reply: the game has run N more frames.
  void wait_frames(int frames, int seconds = 120)
  {
    send("wait " + std::to_string(frames));
    expect("\\[ctl\\] ok wait frames=[0-9]+", seconds);
  }

  // Asks for the statistics until a counter of the reply (gfx, audio_tasks, frames, ...) reaches minimum; the
  // last reply. The bound only ends a run whose counter never gets there.
  std::string stats_until(const std::string& counter, unsigned long long minimum, int seconds = 300)
  {
    const std::regex value(" " + counter + "=([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string line;
    do
    {
      send("stats");
      line = expect("\\[ctl\\] ok stats .*");
      std::smatch match;
      if (std::regex_search(line, match, value) && std::stoull(match[1]) >= minimum)
        return line;
      usleep(50000);
    } while (!line.empty() && std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << counter << " stayed below " << minimum << ": " << line;
    return line;
  }

  // Waits for the end of the process; its exit code, or 128 + the signal that ended it.
  int finish(int seconds = 60)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until)
    {
      char buffer[4096];
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, 100) > 0)
      {
        const ssize_t n = read(m_out, buffer, sizeof(buffer));
        if (n > 0)
          m_all.append(buffer, static_cast<std::size_t>(n));
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid)
      {
        m_done = true;
        while (true)
        {
          const ssize_t n = read(m_out, buffer, sizeof(buffer));
          if (n <= 0)
            break;
          m_all.append(buffer, static_cast<std::size_t>(n));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  const std::string& all() const { return m_all; }

private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_done = false;
  std::string m_pending;
  std::string m_all;
};

} // namespace vesk::test

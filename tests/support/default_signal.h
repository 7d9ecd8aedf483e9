// One signal at its default action for one scope, so that the children a test starts are ended by it even when the
// test runs with the signal ignored (a job started in the background by a shell ignores SIGINT, and its children
// inherit that).
#pragma once

#include <csignal>

namespace vesk::test
{

class DefaultSignal
{
public:
  explicit DefaultSignal(int signal) : m_signal(signal)
  {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(m_signal, &action, &m_old);
  }
  ~DefaultSignal() { sigaction(m_signal, &m_old, nullptr); }
  DefaultSignal(const DefaultSignal&) = delete;
  DefaultSignal& operator=(const DefaultSignal&) = delete;

private:
  int m_signal;
  struct sigaction m_old = {};
};

} // namespace vesk::test

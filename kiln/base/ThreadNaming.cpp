#include "kiln/base/ThreadNaming.h"

#include <chrono>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Kiln
{

int win32ThreadPriority(ThreadPriority level)
{
  static constexpr int Priorities[] = {-15, -2, -1, 0, 1, 2};
  const uint32_t index = uint32_t(level);
  return index < std::size(Priorities) ? Priorities[index] : 0;
}

int niceValue(ThreadPriority level)
{
  static constexpr int Nice[] = {19, 10, 5, 0, -5, -10};
  const uint32_t index = uint32_t(level);
  return index < std::size(Nice) ? Nice[index] : 0;
}

void setCurrentThreadName(const char* name)
{
#if defined(_WIN32)
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 0)
  {
    return;
  }
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), length);
  // SetThreadDescription exists from Windows 10 1607 on; look it up so older systems still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto s_setDescription = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (s_setDescription != nullptr)
  {
    s_setDescription(GetCurrentThread(), wide.c_str());
  }
#else
  // The kernel keeps 15 bytes and a terminator.
  const std::string shortName = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
#endif
}

void setCurrentThreadPriority(ThreadPriority level)
{
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), win32ThreadPriority(level));
#else
  // On Linux a nice value applies to one thread when it is set by thread id.
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), niceValue(level));
#endif
}

void sleepMilliseconds(uint32_t milliseconds)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace Kiln

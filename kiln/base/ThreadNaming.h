#pragma once

#include <cstdint>

// Naming and prioritising the calling thread.
namespace Kiln
{

enum class ThreadPriority : uint32_t
{
  Idle = 0,
  Lowest = 1,
  BelowNormal = 2,
  Normal = 3,
  AboveNormal = 4,
  Highest = 5,
};

// Names the calling thread. Linux keeps the first 15 bytes (visible in /proc/<pid>/task/<tid>/comm).
void setCurrentThreadName(const char* name);

// Sets the calling thread's priority; a change the system refuses (a raise without privileges) is ignored.
void setCurrentThreadPriority(ThreadPriority level);

// Win32 thread priority of a level; levels above Highest give the normal priority.
int win32ThreadPriority(ThreadPriority level);

// Nice value that stands for a level on POSIX systems; levels above Highest give 0.
int niceValue(ThreadPriority level);

void sleepMilliseconds(uint32_t milliseconds);

} // namespace Kiln

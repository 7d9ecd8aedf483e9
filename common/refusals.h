// The machine's refusals of threads and memory (a memory limit such as ulimit -v leaves no room for a thread's
// stack, or for an allocation): a thread the program needs ends it with a line that names the thread and the likely
// cause; a helper that the caller can do without is simply not there, and helpers started together say how many
// started; memory that no code could go on without ends the program with a line, not an abort.
#pragma once

#include "common/platform.h"

#include <cstddef>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vesk
{

// The exit code of a run the system refused a thread or the memory it needs.
constexpr int kExitCannotStart = 8;

// The likely cause of a thread or process the system had no room for (EAGAIN, ENOMEM): "; a limit on the program's
// memory (such as ulimit -v) may be too low"; empty for other reasons.
std::string likely_cause(std::error_code error);

// "cannot start WHAT (REASON)" with its likely cause.
std::string cannot_start_text(const std::string& what, std::error_code error);

// "the thread "NAME"", as cannot_start_text names a thread.
std::string thread_label(const char* name);

// Ends the program: "[vesk] cannot start the thread "NAME" (...)" on standard error, exit code kExitCannotStart.
[[noreturn]] void thread_refused(const char* name, std::error_code error);

// Makes an exception that no code catches end the program as a refusal when it is one of memory (std::bad_alloc):
// "[vesk] out of memory (std::bad_alloc); a limit ...", exit code kExitCannotStart. Any other aborts, as before.
void end_uncaught_memory_refusals();

// start_helpers' line on standard error when the system refused a thread after started of count:
// "[vesk] going on with STARTED of COUNT threads "NAME": cannot start more (REASON)" with the likely cause.
void helpers_refused(const char* name, std::size_t started, std::size_t count, std::error_code error);

// A thread the caller can do without (std::thread or std::jthread): not joinable, and error set, when the system
// cannot make it.
template <typename Thread = std::thread, typename... Args>
Thread try_start_thread(std::error_code& error, Args&&... args)
{
  try
  {
    return Thread(std::forward<Args>(args)...);
  }
  catch (const std::system_error& refused)
  {
    error = refused.code();
  }
  catch (const std::bad_alloc&)
  {
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  return Thread();
}

// A thread the program cannot go on without, named as it names itself: when the system cannot make it, the
// program ends (thread_refused).
template <typename... Args> std::thread start_thread(const char* name, Args&&... args)
{
  std::error_code error;
  std::thread thread = try_start_thread(error, std::forward<Args>(args)...);
  if (!thread.joinable())
    thread_refused(name, error);
  return thread;
}

// Helpers for work the calling thread can do without them (it takes their share, or goes on without it): up to
// count threads named name (a literal), each running body(index) with its index from 0, started until the system
// refuses one, which helpers_refused says. The caller goes on with the threads returned; each is joined as it goes.
template <typename Body> std::vector<std::jthread> start_helpers(const char* name, std::size_t count, const Body& body)
{
  std::vector<std::jthread> helpers;
  std::error_code refused;
  try
  {
    helpers.reserve(count);
  }
  catch (const std::bad_alloc&)
  {
    refused = std::make_error_code(std::errc::not_enough_memory);
  }
  for (std::size_t index = 0; index < count && !refused; ++index)
  {
    std::jthread helper = try_start_thread<std::jthread>(refused,
                                                         [name, body, index]
                                                         {
                                                           platform::set_thread_name(name);
                                                           body(index);
                                                         });
    if (helper.joinable())
      helpers.push_back(std::move(helper));
  }
  if (refused)
    helpers_refused(name, helpers.size(), count, refused);
  return helpers;
}

} // namespace vesk

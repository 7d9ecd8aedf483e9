#include "common/refusals.h"

#include "common/console.h"
#include "common/platform.h"

#include <atomic>
#include <cstdlib>
#include <exception>

namespace vesk
{

namespace
{

constexpr const char* kMemoryLimit = "; a limit on the program's memory (such as ulimit -v) may be too low";

std::terminate_handler s_before = nullptr;

// A std::bad_alloc that nothing caught: said once (without allocating), then the program ends; anything else goes
// to the handler that was there before.
[[noreturn]] void end_on_uncaught()
{
  try
  {
    if (const std::exception_ptr uncaught = std::current_exception())
      std::rethrow_exception(uncaught);
  }
  catch (const std::bad_alloc&)
  {
    static std::atomic<bool> s_said{false};
    if (!s_said.exchange(true))
      print_error_flush("[vesk] out of memory (std::bad_alloc)%s\n", kMemoryLimit);
    platform::exit_now(kExitCannotStart);
  }
  catch (...)
  {
  }
  if (s_before)
    s_before();
  std::abort();
}

} // namespace

std::string likely_cause(std::error_code error)
{
  if (error == std::errc::resource_unavailable_try_again || error == std::errc::not_enough_memory)
    return kMemoryLimit;
  return {};
}

std::string cannot_start_text(const std::string& what, std::error_code error)
{
  return "cannot start " + what + " (" + error.message() + ")" + likely_cause(error);
}

std::string thread_label(const char* name)
{
  return std::string("the thread \"") + name + "\"";
}

void thread_refused(const char* name, std::error_code error)
{
  // Threads refused at once end the program once, with the first one's line.
  static std::atomic<bool> s_said{false};
  if (!s_said.exchange(true))
    print_error_flush("[vesk] %s\n", cannot_start_text(thread_label(name), error).c_str());
  platform::exit_now(kExitCannotStart);
}

void helpers_refused(const char* name, std::size_t started, std::size_t count, std::error_code error)
{
  print_error_flush("[vesk] going on with %zu of %zu threads \"%s\": %s\n", started, count, name,
                    cannot_start_text("more", error).c_str());
}

void end_uncaught_memory_refusals()
{
  std::terminate_handler before = std::set_terminate(end_on_uncaught);
  if (before != end_on_uncaught)
    s_before = before;
}

} // namespace vesk

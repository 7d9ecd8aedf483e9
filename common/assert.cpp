/*
 * Reports a failed assert on stderr with its condition and place, flushing before aborting the
 * process.
 */
#include "common/assert.h"

#include <cstdio>
#include <cstdlib>

namespace vesk::detail
{

void assert_failed(const char* condition, const char* file, int line, const char* function)
{
  std::fprintf(stderr, "[vesk] assertion failed: %s (%s:%d, %s)\n", condition, file, line, function);
  std::fflush(stderr);
  std::abort();
}

} // namespace vesk::detail

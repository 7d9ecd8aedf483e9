#include "common/console.h"

#include <cstdarg>
#include <cstdio>

namespace vesk
{

void print_flush(const char* format, ...)
{
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void print_error_flush(const char* format, ...)
{
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

} // namespace vesk

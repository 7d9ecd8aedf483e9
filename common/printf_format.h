// Format checking of a printf-style function. On mingw-w64 the C++ library prints with mingw's own C99 printf
// (%zu, %llu), which GCC checks as gnu_printf, not as the system's printf.
#pragma once

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define VESK_PRINTF_FORMAT(format_index, first_argument)                                                               \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define VESK_PRINTF_FORMAT(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))
#endif

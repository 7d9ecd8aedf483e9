// Print-and-flush: one status line on standard output (or standard error), flushed at once, so that it
// reaches a log file or a pipe in order with what child processes and other threads write.
#pragma once

namespace vesk
{

// printf to standard output, then fflush.
void print_flush(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fprintf to standard error, then fflush.
void print_error_flush(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vesk

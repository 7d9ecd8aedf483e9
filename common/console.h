// Print-and-flush: one status line on standard output (or standard error), flushed at once, so that it
// reaches a log file or a pipe in order with what child processes and other threads write.
#pragma once

#include "common/printf_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk
{

// printf to standard output, then fflush.
void print_flush(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);

// fprintf to standard error, then fflush.
void print_error_flush(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);

// Outside text made fit for one printed line: control bytes (NUL, line feed, DEL among them) and bytes that are not
// part of valid UTF-8 become \xNN; valid UTF-8 stays as it is.
std::string escape_control_bytes(std::string_view text);
// The same for at most max_bytes of the text (never splitting a UTF-8 sequence), with "..." when it was cut.
std::string shown_excerpt(std::string_view text, std::size_t max_bytes);

// Exactly 16 lower-case hexadecimal digits.
std::string hex64(std::uint64_t value);

} // namespace vesk

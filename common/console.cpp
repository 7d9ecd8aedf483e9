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

std::string escape_control_bytes(std::string_view text)
{
  std::string line;
  line.reserve(text.size());
  for (const char c : text)
  {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
    {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      line += escaped;
    }
    else
      line += c;
  }
  return line;
}

std::string shown_excerpt(std::string_view text, std::size_t max_bytes)
{
  if (text.size() <= max_bytes)
    return escape_control_bytes(text);
  std::size_t end = max_bytes;
  // Back to the start of a UTF-8 sequence (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return escape_control_bytes(text.substr(0, end)) + "...";
}

} // namespace vesk

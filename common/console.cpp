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

namespace
{

// The length of the valid UTF-8 sequence that text starts with; 0 when its first byte starts none (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a sequence cut short).
std::size_t utf8_length(std::string_view text)
{
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80)
    return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
  {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  }
  else if (lead >= 0xF0 && lead <= 0xF4)
  {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  }
  if (length == 0 || text.size() < length || at(1) < low || at(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i)
  {
    if ((at(i) & 0xC0) != 0x80)
      return 0;
  }
  return length;
}

// Appends the text, escaped, up to the last whole character within max_bytes of it; the bytes taken.
std::size_t append_escaped(std::string& line, std::string_view text, std::size_t max_bytes)
{
  std::size_t taken = 0;
  while (taken < text.size())
  {
    const std::size_t length = utf8_length(text.substr(taken));
    const auto byte = static_cast<unsigned char>(text[taken]);
    if (taken + (length == 0 ? 1 : length) > max_bytes)
      break;
    if (length == 0 || byte < 0x20 || byte == 0x7F)
    {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      line += escaped;
      ++taken;
    }
    else
    {
      line.append(text.substr(taken, length));
      taken += length;
    }
  }
  return taken;
}

} // namespace

std::string escape_control_bytes(std::string_view text)
{
  std::string line;
  line.reserve(text.size());
  append_escaped(line, text, text.size());
  return line;
}

std::string shown_excerpt(std::string_view text, std::size_t max_bytes)
{
  std::string line;
  if (append_escaped(line, text, max_bytes) < text.size())
    line += "...";
  return line;
}

std::string hex64(std::uint64_t value)
{
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace vesk

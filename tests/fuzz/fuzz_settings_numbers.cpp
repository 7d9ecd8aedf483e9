// libFuzzer harness for the number readers of the settings files and the command line: any text is read or
// refused without a crash; a whole number is read as a reference reading into a wider type reads it (whole when it
// fits an int, refused and never clamped when it does not) and as a number too; a size is two of them within a
// window's sides.
#include "host/core/settings_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace
{

bool is_space(unsigned char c)
{
  return std::isspace(c) != 0;
}

struct Reference
{
  bool read = false;   // the text begins with a number (after white space and a "+" before a digit)
  bool fits = false;   // that number fits a long long, and then an int
  long long value = 0; // valid when it fits a long long
  bool whole = false;  // nothing but white space follows it
};

Reference reference_reading(std::string_view text)
{
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1])))
    text.remove_prefix(1);
  Reference reference;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reference.value);
  reference.read = error != std::errc::invalid_argument;
  reference.fits = error == std::errc() && reference.value >= INT_MIN && reference.value <= INT_MAX;
  reference.whole = std::all_of(end, text.data() + text.size(), [](char c) { return is_space(c); });
  return reference;
}

// parse_int as the reference reads the text.
void check_whole(std::string_view text)
{
  const Reference reference = reference_reading(text);
  const std::optional<int> whole = vesk::settings_file::parse_int(text);
  if (reference.read && reference.whole && reference.fits)
  {
    if (whole != reference.value)
      std::abort();
  }
  else if (whole)
  {
    std::abort();
  }
  // Every whole number is a number.
  if (whole && vesk::settings_file::parse_number(text) != double(*whole))
    std::abort();
  const int leading = vesk::settings_file::leading_int(text);
  if (leading != (reference.read && reference.fits ? reference.value : 0))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace vesk::settings_file;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> number = parse_number(text);
  if (number && !std::isfinite(*number))
    std::abort();
  check_whole(text);
  const std::size_t x = text.find('x');
  const std::optional<std::pair<int, int>> both = parse_size(text);
  if (x == std::string::npos)
  {
    if (both)
      std::abort();
    return 0;
  }
  check_whole(std::string_view(text).substr(0, x));
  check_whole(std::string_view(text).substr(x + 1));
  const std::optional<int> width = parse_int(std::string_view(text).substr(0, x));
  const std::optional<int> height = parse_int(std::string_view(text).substr(x + 1));
  const auto side = [](const std::optional<int>& n) { return n && *n >= min_size_side && *n <= max_size_side; };
  if (both != (side(width) && side(height) ? std::optional(std::pair(*width, *height)) : std::nullopt))
    std::abort();
  return 0;
}

/*
 * Parses and prints versions of the form "major.minor.patch" with an optional suffix, and orders
 * them by their three numbers. from_string finds the two dots and scans the run of digits after
 * the second one. It hands each of the three ranges to parse_number, and only then accepts a
 * trailing '-' or '+' suffix, writing out only on success.
 */
#include "libxrt/src/mods/version.h"

#include <tuple>

namespace xrt
{
namespace
{

bool parse_number(const std::string& text, std::size_t begin, std::size_t end, int& out)
{
  if (begin >= end)
  {
    return false;
  }
  long value = 0;
  for (std::size_t i = begin; i < end; ++i)
  {
    if (text[i] < '0' || text[i] > '9')
    {
      return false;
    }
    value = value * 10 + (text[i] - '0');
    // Checking inside the loop keeps value small however long the digit run is; "65536" fails as
    // soon as its fifth digit pushes value past the bound.
    if (value > 65535)
    {
      return false;
    }
  }
  out = static_cast<int>(value);
  return true;
}

} // namespace

bool Version::from_string(const std::string& text, Version& out)
{
  const std::size_t first = text.find('.');
  if (text.empty() || first == std::string::npos || first + 1 >= text.size())
  {
    return false;
  }
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string::npos)
  {
    return false;
  }
  std::size_t patch_end = second + 1;
  while (patch_end < text.size() && text[patch_end] >= '0' && text[patch_end] <= '9')
  {
    ++patch_end;
  }
  Version parsed;
  if (!parse_number(text, 0, first, parsed.major) || !parse_number(text, first + 1, second, parsed.minor) ||
      !parse_number(text, second + 1, patch_end, parsed.patch))
  {
    return false;
  }
  if (patch_end < text.size())
  {
    if (text[patch_end] != '-' && text[patch_end] != '+')
    {
      return false;
    }
    parsed.suffix = text.substr(patch_end);
  }
  out = std::move(parsed);
  return true;
}

std::string Version::to_string() const
{
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

int compare_numbers(const Version& a, const Version& b)
{
  const auto left = std::tie(a.major, a.minor, a.patch);
  const auto right = std::tie(b.major, b.minor, b.patch);
  return left < right ? -1 : (right < left ? 1 : 0);
}

} // namespace xrt

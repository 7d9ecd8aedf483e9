// A project or mod version: major.minor.patch with an optional suffix.
#pragma once

#include <string>

namespace xrt
{

struct Version
{
  int major = -1;
  int minor = -1;
  int patch = -1;
  std::string suffix;

  // "major.minor.patch" (each at most 65535) with an optional suffix starting with '-' or '+'. On
  // failure out is left unchanged.
  static bool from_string(const std::string& text, Version& out);
  // "major.minor.patch" followed by the suffix as it was parsed.
  std::string to_string() const;
};

// Compares major, minor and patch; suffixes are not compared.
int compare_numbers(const Version& a, const Version& b);

} // namespace xrt

// Reads the builder's "[first-run] timings:" line into step key -> seconds.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace vesk::bench
{

// "[first-run] timings: "name"=0.03 "name"=0.79 ..." anywhere in the text.
inline std::map<std::string, double> parse_timings(const std::string& output)
{
  std::map<std::string, double> phases;
  const std::string key = "[first-run] timings: ";
  const std::size_t at = output.find(key);
  if (at == std::string::npos)
    return phases;
  const std::string line = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
  std::size_t pos = 0;
  while ((pos = line.find('"', pos)) != std::string::npos)
  {
    const std::size_t end = line.find("\"=", pos + 1);
    if (end == std::string::npos)
      break;
    phases[line.substr(pos + 1, end - pos - 1)] = std::atof(line.c_str() + end + 2);
    pos = line.find(' ', end);
    if (pos == std::string::npos)
      break;
  }
  return phases;
}

} // namespace vesk::bench

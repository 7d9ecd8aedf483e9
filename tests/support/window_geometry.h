// A window's place and size as `xdotool getwindowgeometry --shell` prints them, for tests that check where a
// program's window lands on a screen.
#pragma once

#include <optional>
#include <ostream>
#include <regex>
#include <string>

namespace vesk::test
{

struct WindowGeometry
{
  int x = 0, y = 0, width = 0, height = 0;

  // The whole window lies on a screen of that size.
  bool within(int screen_width, int screen_height) const
  {
    return x >= 0 && y >= 0 && x + width <= screen_width && y + height <= screen_height;
  }
};

inline std::ostream& operator<<(std::ostream& out, const WindowGeometry& g)
{
  return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

// Empty when the text holds no geometry.
inline std::optional<WindowGeometry> read_window_geometry(const std::string& text)
{
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("X=(-?[0-9]+)\nY=(-?[0-9]+)\nWIDTH=([0-9]+)\nHEIGHT=([0-9]+)")))
    return std::nullopt;
  return WindowGeometry{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

} // namespace vesk::test

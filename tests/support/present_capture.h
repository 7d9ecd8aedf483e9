// Present captures of a running program ("pcap" through the command channel), decoded to RGB.
#pragma once

#include "tests/support/control_session.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <stb_image.h>
#include <string>
#include <vector>

namespace vesk::test
{

// A present capture decoded to RGB.
struct Present
{
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  struct Rgb
  {
    int r, g, b;
  };
  Rgb at(int x, int y) const
  {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Game pixel (x, y) of the centred 4:3 area, or of a HUD anchored to the left (0) or right (1024) edge.
  int scale() const { return height / 240; }
  int x_of(double x, int origin = -1) const
  {
    if (origin == 0)
      return static_cast<int>(x * scale());
    if (origin == 1024)
      return width - static_cast<int>((320.0 - x) * scale());
    return (width - 320 * scale()) / 2 + static_cast<int>(x * scale());
  }
  int y_of(double y) const { return static_cast<int>(y * scale()) + scale() / 2; }
  Rgb game(double x, double y, int origin = -1) const { return at(x_of(x, origin), y_of(y)); }
  // The first window column of a game row whose green is full (the HUD bar's middle row), -1 when none is.
  int first_full_green(double y) const
  {
    for (int x = 0; x < width; ++x)
    {
      if (at(x, y_of(y)).g >= 240)
        return x;
    }
    return -1;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Present::Rgb& c)
{
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The newest present capture in a folder that decodes whole; empty while there is none.
inline Present newest_present(const std::filesystem::path& folder)
{
  const std::regex name("present_[0-9]+_[0-9]+x[0-9]+\\.png");
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
  {
    if (std::regex_match(entry.path().filename().string(), name))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // The first capture may show a frame queued before the request; a later one is wanted.
  for (auto it = files.rbegin(); files.size() >= 2 && it != files.rend(); ++it)
  {
    const std::string png = vesk::test::read_file(*it);
    Present present;
    int channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                              &present.width, &present.height, &channels, 3);
    if (!pixels)
      continue;
    present.rgb.assign(pixels, pixels + static_cast<std::size_t>(present.width) * present.height * 3);
    stbi_image_free(pixels);
    return present;
  }
  return {};
}

// Captures every present into a fresh folder, game frame by game frame, until a later one is written; decodes it.
inline Present capture_present(Session& session, const std::filesystem::path& folder)
{
  std::filesystem::create_directories(folder);
  session.send("pcap 1 " + folder.string());
  session.expect("\\[ctl\\] ok pcap every=1 composited=[0-9]+");
  Present present;
  for (int frames = 0; frames < 120 && present.rgb.empty(); frames += 2)
  {
    session.send("wait 2");
    session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
    present = newest_present(folder);
  }
  session.send("pcap 0");
  session.expect("\\[ctl\\] ok pcap every=0 composited=[0-9]+");
  EXPECT_FALSE(present.rgb.empty()) << "no present written into " << folder;
  return present;
}

} // namespace vesk::test

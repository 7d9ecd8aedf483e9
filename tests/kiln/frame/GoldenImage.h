#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kiln::test
{
// RGBA8 pixels, rows top to bottom.
struct Image
{
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The folder of the reviewed golden frames.
std::string goldenFolder();
// Whether the run rewrites the golden frames (KILN_UPDATE_GOLDEN=1) instead of comparing with them.
bool updatingGoldens();
bool readPNG(const std::string& path, Image& image);
bool writePNG(const std::string& path, const Image& image);
// Compares decoded pixels: every channel may differ by at most tolerance. Returns an empty text on a match,
// otherwise what differs.
std::string compareImages(const Image& actual, const Image& expected, uint32_t tolerance);
// Compares with the golden frame called name, or rewrites it when updating. An empty text means success.
std::string checkGolden(const std::string& name, const Image& actual, uint32_t tolerance);
} // namespace Kiln::test

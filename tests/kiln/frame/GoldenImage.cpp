/*
 * Golden-image support for the GPU tests. PNG files are decoded and encoded with stb_image into
 * RGBA8 Image values and compared channel by channel within a tolerance. checkGolden either
 * rewrites the stored frame, when KILN_UPDATE_GOLDEN starts with '1', or compares against it. Each
 * check returns a string that is empty on success, so callers write EXPECT_EQ(checkGolden(...),
 * "").
 */
#include "tests/kiln/frame/GoldenImage.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace Kiln::test
{
std::string goldenFolder()
{
  return std::string(KILN_GOLDEN_DIR);
}

bool updatingGoldens()
{
  const char* value = std::getenv("KILN_UPDATE_GOLDEN");
  // Only the first character counts: "1" or "10" turns updating on, while an unset or empty
  // variable, or "0", leaves it off.
  return value != nullptr && value[0] == '1';
}

bool readPNG(const std::string& path, Image& image)
{
  std::ifstream file(path, std::ios::binary);
  // A missing file reads as no bytes, so it returns false below just as an empty file does.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty())
  {
    return false;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // Decoding always asks for 4 channels, so grey or RGB files also come back as RGBA8.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr)
  {
    return false;
  }
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
  stbi_image_free(pixels);
  return true;
}

bool writePNG(const std::string& path, const Image& image)
{
  return stbi_write_png(path.c_str(), int(image.width), int(image.height), 4, image.pixels.data(),
                        int(image.width * 4)) != 0;
}

std::string compareImages(const Image& actual, const Image& expected, uint32_t tolerance)
{
  if (actual.width != expected.width || actual.height != expected.height)
  {
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  uint32_t differing = 0;
  std::string first;
  for (size_t i = 0; i < actual.pixels.size(); i++)
  {
    const int32_t difference = int32_t(actual.pixels[i]) - int32_t(expected.pixels[i]);
    if (uint32_t(std::abs(difference)) <= tolerance)
    {
      continue;
    }
    // Only the first differing channel is described, and i / 4 gives its pixel: index 37 in a
    // 4-wide image is pixel 9, at 1,2, channel 1.
    if (differing++ == 0)
    {
      const size_t pixel = i / 4;
      first = "pixel " + std::to_string(pixel % actual.width) + "," + std::to_string(pixel / actual.width) +
              " channel " + std::to_string(i % 4) + " is " + std::to_string(actual.pixels[i]) + ", expected " +
              std::to_string(expected.pixels[i]);
    }
  }
  return differing == 0 ? std::string() : std::to_string(differing) + " channels differ; first: " + first;
}

std::string checkGolden(const std::string& name, const Image& actual, uint32_t tolerance)
{
  const std::string path = goldenFolder() + "/" + name + ".png";
  // In update mode the actual frame becomes the golden frame, and the check passes unless writing
  // fails.
  if (updatingGoldens())
  {
    return writePNG(path, actual) ? std::string() : "cannot write " + path;
  }
  Image expected;
  if (!readPNG(path, expected))
  {
    return "cannot read " + path + " (KILN_UPDATE_GOLDEN=1 writes it)";
  }
  const std::string difference = compareImages(actual, expected, tolerance);
  if (!difference.empty())
  {
    // The differing frame is written relative to the current working directory, not into the
    // golden folder.
    writePNG(name + ".actual.png", actual);
    return name + ": " + difference + " (the frame is in " + name + ".actual.png)";
  }
  return {};
}
} // namespace Kiln::test

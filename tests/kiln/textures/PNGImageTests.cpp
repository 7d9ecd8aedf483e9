// PNG decoding for texture packs: the header's size is refused before any decoding when it is over the limits,
// and a file the decoder reads gives its pixels.
#include "kiln/textures/PNGImage.h"
#include "tests/kiln/textures/PackWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using KilnTest::makeZeroPng;

TEST(PNGImage, SizeIsCheckedBeforeDecoding)
{
  struct Case
  {
    const char* name;
    std::string bytes;
    uint32_t width; // 0: refused
    uint32_t height;
  };
  const Case cases[] = {
      {"small RGBA", makeZeroPng(16, 8, 8, 6, 16 * 4), 16, 8},
      {"an empty first data chunk", makeZeroPng(4, 4, 8, 2, 4 * 3, true), 4, 4},
      {"one side over the dimension limit", makeZeroPng(16385, 1, 1, 0, 16385 / 8 + 1), 0, 0},
      // 33 KB of file, 1 GiB of RGBA: within the dimension limit, over the memory bound.
      {"16384 x 16384 of one bit", makeZeroPng(16384, 16384, 1, 0, 16384 / 8), 0, 0},
      {"a zero side", makeZeroPng(0, 4, 8, 0, 0), 0, 0},
      {"signature only", "\x89PNG\r\n\x1A\n", 0, 0},
      {"not a PNG", "DDS something else", 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::optional<Kiln::PNGImage> image =
        Kiln::decodePNG(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    ASSERT_EQ(image.has_value(), c.width != 0);
    if (image)
    {
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_NE(image->pixels, nullptr);
    }
  }
}
} // namespace

// PNG decoding for texture packs: chunks that overrun the file and a header whose decode is over the limits are
// refused before any decoding, a decode that would hold more than the bound fails (each with its reason), and a file
// the decoder reads gives its pixels.
#include "kiln/textures/PNGImage.h"
#include "tests/kiln/textures/PackWriter.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using KilnTest::makeZeroPng;

// A data chunk that claims 1.4 GB in a file of 97 bytes: the decoder reserved the claimed length before it read.
const std::string s_overlongData = {
    "\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR\x00\x00\x00\x02\x00\x00\x02\x00\x08\x03\x00\x00"
    "\x00"
    "Eh\xFD\x16\x00\x00\x00\x06PLTE\xFF\x00\x00\x00\xFF\x00\xD2\x87\xEFq\x00\x00\x00\x01t"
    "R\xC8S\x80\xAD^[F\x00\x00\x00\x0CIDATx\xDA\xEFq\x00\x00\x01tR\xC8\x80\x00"
    "\xAD"
    "F^[S\x00\xFE\x0CIDATx",
    97};

TEST(PNGImage, SizeIsCheckedBeforeDecoding)
{
  const std::string small = makeZeroPng(16, 8, 8, 6, 16 * 4);
  struct Case
  {
    const char* name;
    std::string bytes;
    uint32_t width; // 0: refused
    uint32_t height;
    const char* failure = ""; // why it was refused
  };
  const Case cases[] = {
      {"small RGBA", makeZeroPng(16, 8, 8, 6, 16 * 4), 16, 8},
      {"an empty first data chunk", makeZeroPng(4, 4, 8, 2, 4 * 3, true), 4, 4},
      {"one side over the dimension limit", makeZeroPng(16385, 1, 1, 0, 16385 / 8 + 1), 0, 0,
       "a PNG whose size is 0 or over 16384 pixels on a side"},
      // 33 KB of file, 1 GiB of RGBA: within the dimension limit, over the memory bound.
      {"16384 x 16384 of one bit", makeZeroPng(16384, 16384, 1, 0, 16384 / 8), 0, 0,
       "its decode would hold over 256 MiB"},
      // 130 KB of file, 64 MiB of RGBA8; the rows and their unfiltered image alone are 256 MiB at two bytes a sample.
      // (Its seven passes have more filter bytes than its height: each row is one byte longer.)
      {"4096 x 4096 RGBA of 16 bits, interlaced", makeZeroPng(4096, 4096, 16, 6, 4096 * 8 + 1, false, 1), 0, 0,
       "its decode would hold over 256 MiB"},
      {"4096 x 4096 RGBA of 8 bits", makeZeroPng(4096, 4096, 8, 6, 4096 * 4), 4096, 4096},
      // Within the bound by its header (219 MiB of RGBA8); the conversion holds the grey image and the result at once.
      {"8192 x 7000 grey", makeZeroPng(8192, 7000, 8, 0, 8192), 0, 0,
       "a damaged PNG, or its decode would hold over 256 MiB"},
      // A 16 x 16 image whose data inflates to 144 MiB: the decoder doubles its buffer to 272 MiB to hold it all.
      {"data that inflates beyond its rows", makeZeroPng(16, 16, 8, 6, 9 << 20), 0, 0,
       "a damaged PNG, or its decode would hold over 256 MiB"},
      {"a zero side", makeZeroPng(0, 4, 8, 0, 0), 0, 0, "a PNG whose size is 0 or over 16384 pixels on a side"},
      {"signature only", "\x89PNG\r\n\x1A\n", 0, 0, "a damaged PNG: its chunks do not end within the file"},
      {"not a PNG", "DDS something else", 0, 0, "not a PNG or DDS image"},
      {"the data chunk's length beyond the file", s_overlongData, 0, 0,
       "a damaged PNG: its chunks do not end within the file"},
      {"no end chunk", small.substr(0, small.size() - 12), 0, 0,
       "a damaged PNG: its chunks do not end within the file"},
      {"a chunk cut short", small.substr(0, small.size() - 1), 0, 0,
       "a damaged PNG: its chunks do not end within the file"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const char* failure = "";
    const std::optional<Kiln::PNGImage> image =
        Kiln::decodePNG(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &failure);
    EXPECT_EQ(image.has_value(), c.width != 0);
    EXPECT_STREQ(failure, c.failure);
    if (image && c.width != 0)
    {
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_NE(image->pixels, nullptr);
    }
  }
}
} // namespace

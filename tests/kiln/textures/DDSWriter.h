/*
 * DDSFile's defaults describe a 4x4 DXT1 file with one level, so each test changes only the fields
 * its case needs.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Builds DDS files for tests: a legacy header with a four-character code or RGB masks, or a DX10 header.
namespace KilnTest
{
struct DDSFile
{
  uint32_t width = 4;
  uint32_t height = 4;
  uint32_t mipCount = 1;
  uint32_t depth = 0;
  uint32_t flags = 0x1007;
  uint32_t caps2 = 0;
  uint32_t pixelFlags = 0x4;
  uint32_t fourCC = 0x31545844; // "DXT1"
  uint32_t rgbBits = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool dx10 = false;
  uint32_t dxgiFormat = 0;
  uint32_t resourceDimension = 3;
  uint32_t miscFlag = 0;
  uint32_t arraySize = 1;

  // Writes each field at its fixed offset into a 128-byte header, or 148 bytes with the DX10
  // extension, in host byte order, then appends data as the level bytes. When dx10 is set, the
  // pixel flags and four-character code are replaced by fixed values and the DX10 fields follow at
  // offset 128.
  std::vector<uint8_t> bytes(const std::vector<uint8_t>& data) const
  {
    std::vector<uint8_t> out(4 + 124 + (dx10 ? 20 : 0));
    auto put = [&out](size_t offset, uint32_t value) { std::memcpy(out.data() + offset, &value, 4); };
    put(0, 0x20534444);
    put(4, 124);
    put(8, flags);
    put(12, height);
    put(16, width);
    put(24, depth);
    put(28, mipCount);
    put(76, 32);
    put(80, dx10 ? 0x4 : pixelFlags);
    put(84, dx10 ? 0x30315844 : fourCC);
    put(88, rgbBits);
    for (int i = 0; i < 4; i++)
    {
      put(92 + 4 * i, masks[i]);
    }
    put(108, 0x1000);
    put(112, caps2);
    if (dx10)
    {
      put(128, dxgiFormat);
      put(132, resourceDimension);
      put(136, miscFlag);
      put(140, arraySize);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
};
} // namespace KilnTest

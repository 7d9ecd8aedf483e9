#include "easel/RenderFormat.h"

namespace easel
{
namespace
{

struct FormatInfo
{
  uint32_t size;
  uint32_t dxgi;
  uint32_t vk;
};

constexpr FormatInfo s_formats[] = {
    {1, 0, 0},     // UNKNOWN
    {16, 1, 109},  // R32G32B32A32_TYPELESS
    {16, 2, 109},  // R32G32B32A32_FLOAT
    {16, 3, 107},  // R32G32B32A32_UINT
    {16, 4, 108},  // R32G32B32A32_SINT
    {12, 5, 106},  // R32G32B32_TYPELESS
    {12, 6, 106},  // R32G32B32_FLOAT
    {12, 7, 104},  // R32G32B32_UINT
    {12, 8, 105},  // R32G32B32_SINT
    {8, 9, 97},    // R16G16B16A16_TYPELESS
    {8, 10, 97},   // R16G16B16A16_FLOAT
    {8, 11, 91},   // R16G16B16A16_UNORM
    {8, 12, 95},   // R16G16B16A16_UINT
    {8, 13, 92},   // R16G16B16A16_SNORM
    {8, 14, 96},   // R16G16B16A16_SINT
    {8, 15, 103},  // R32G32_TYPELESS
    {8, 16, 103},  // R32G32_FLOAT
    {8, 17, 101},  // R32G32_UINT
    {8, 18, 102},  // R32G32_SINT
    {4, 27, 37},   // R8G8B8A8_TYPELESS
    {4, 28, 37},   // R8G8B8A8_UNORM
    {4, 30, 41},   // R8G8B8A8_UINT
    {4, 31, 38},   // R8G8B8A8_SNORM
    {4, 32, 42},   // R8G8B8A8_SINT
    {4, 87, 44},   // B8G8R8A8_UNORM
    {4, 33, 83},   // R16G16_TYPELESS
    {4, 34, 83},   // R16G16_FLOAT
    {4, 35, 77},   // R16G16_UNORM
    {4, 36, 81},   // R16G16_UINT
    {4, 37, 78},   // R16G16_SNORM
    {4, 38, 82},   // R16G16_SINT
    {4, 39, 100},  // R32_TYPELESS
    {4, 40, 126},  // D32_FLOAT
    {8, 19, 130},  // D32_FLOAT_S8_UINT
    {4, 41, 100},  // R32_FLOAT
    {4, 42, 98},   // R32_UINT
    {4, 43, 99},   // R32_SINT
    {2, 48, 16},   // R8G8_TYPELESS
    {2, 49, 16},   // R8G8_UNORM
    {2, 50, 20},   // R8G8_UINT
    {2, 51, 17},   // R8G8_SNORM
    {2, 52, 21},   // R8G8_SINT
    {2, 53, 76},   // R16_TYPELESS
    {2, 54, 76},   // R16_FLOAT
    {2, 55, 124},  // D16_UNORM
    {2, 56, 70},   // R16_UNORM
    {2, 57, 74},   // R16_UINT
    {2, 58, 71},   // R16_SNORM
    {2, 59, 75},   // R16_SINT
    {1, 60, 9},    // R8_TYPELESS
    {1, 61, 9},    // R8_UNORM
    {1, 62, 13},   // R8_UINT
    {1, 63, 10},   // R8_SNORM
    {1, 64, 14},   // R8_SINT
    {8, 70, 133},  // BC1_TYPELESS
    {8, 71, 133},  // BC1_UNORM
    {8, 72, 134},  // BC1_UNORM_SRGB
    {16, 73, 135}, // BC2_TYPELESS
    {16, 74, 135}, // BC2_UNORM
    {16, 75, 136}, // BC2_UNORM_SRGB
    {16, 76, 137}, // BC3_TYPELESS
    {16, 77, 137}, // BC3_UNORM
    {16, 78, 138}, // BC3_UNORM_SRGB
    {8, 79, 139},  // BC4_TYPELESS
    {8, 80, 139},  // BC4_UNORM
    {8, 81, 140},  // BC4_SNORM
    {16, 82, 141}, // BC5_TYPELESS
    {16, 83, 141}, // BC5_UNORM
    {16, 84, 142}, // BC5_SNORM
    {16, 94, 143}, // BC6H_TYPELESS
    {16, 95, 143}, // BC6H_UF16
    {16, 96, 144}, // BC6H_SF16
    {16, 97, 145}, // BC7_TYPELESS
    {16, 98, 145}, // BC7_UNORM
    {16, 99, 146}, // BC7_UNORM_SRGB
};
static_assert(sizeof(s_formats) / sizeof(s_formats[0]) == static_cast<uint32_t>(RenderFormat::Count));

} // namespace

uint32_t RenderFormatSize(RenderFormat format)
{
  const uint32_t index = static_cast<uint32_t>(format);
  return index < static_cast<uint32_t>(RenderFormat::Count) ? s_formats[index].size : 1;
}

bool RenderFormatIsBlockCompressed(RenderFormat format)
{
  return format >= RenderFormat::BC1_TYPELESS && format <= RenderFormat::BC7_UNORM_SRGB;
}

uint32_t RenderFormatDXGINumber(RenderFormat format)
{
  const uint32_t index = static_cast<uint32_t>(format);
  return index < static_cast<uint32_t>(RenderFormat::Count) ? s_formats[index].dxgi : 0;
}

uint32_t RenderFormatVkNumber(RenderFormat format)
{
  const uint32_t index = static_cast<uint32_t>(format);
  return index < static_cast<uint32_t>(RenderFormat::Count) ? s_formats[index].vk : 0;
}

} // namespace easel

#include "easel/RenderFormat.h"
#include "easel/vulkan/VulkanCommon.h"

#include <gtest/gtest.h>

namespace easel
{
namespace
{

struct FormatCase
{
  RenderFormat format;
  uint32_t size;
  uint32_t dxgi;
  VkFormat vk;
};

TEST(RenderFormatTest, SizesAndTranslations)
{
  const FormatCase cases[] = {
      {RenderFormat::UNKNOWN, 1, 0, VK_FORMAT_UNDEFINED},
      {static_cast<RenderFormat>(75), 1, 0, VK_FORMAT_UNDEFINED},
      {static_cast<RenderFormat>(0xFFFFFFFF), 1, 0, VK_FORMAT_UNDEFINED},
      {RenderFormat::R32G32B32A32_TYPELESS, 16, 1, VK_FORMAT_R32G32B32A32_SFLOAT},
      {RenderFormat::R16G16B16A16_UNORM, 8, 11, VK_FORMAT_R16G16B16A16_UNORM},
      {RenderFormat::R32G32_TYPELESS, 8, 15, VK_FORMAT_R32G32_SFLOAT},
      {RenderFormat::R32G32_UINT, 8, 17, VK_FORMAT_R32G32_UINT},
      {RenderFormat::R32G32_SINT, 8, 18, VK_FORMAT_R32G32_SINT},
      {RenderFormat::R8G8B8A8_TYPELESS, 4, 27, VK_FORMAT_R8G8B8A8_UNORM},
      {RenderFormat::R8G8B8A8_UNORM, 4, 28, VK_FORMAT_R8G8B8A8_UNORM},
      {RenderFormat::B8G8R8A8_UNORM, 4, 87, VK_FORMAT_B8G8R8A8_UNORM},
      {RenderFormat::D32_FLOAT, 4, 40, VK_FORMAT_D32_SFLOAT},
      {RenderFormat::D32_FLOAT_S8_UINT, 8, 19, VK_FORMAT_D32_SFLOAT_S8_UINT},
      {RenderFormat::R32_UINT, 4, 42, VK_FORMAT_R32_UINT},
      {RenderFormat::D16_UNORM, 2, 55, VK_FORMAT_D16_UNORM},
      {RenderFormat::R16_UINT, 2, 57, VK_FORMAT_R16_UINT},
      {RenderFormat::R8_UINT, 1, 62, VK_FORMAT_R8_UINT},
      {RenderFormat::BC1_TYPELESS, 8, 70, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
      {RenderFormat::BC1_UNORM_SRGB, 8, 72, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {RenderFormat::BC4_SNORM, 8, 81, VK_FORMAT_BC4_SNORM_BLOCK},
      {RenderFormat::BC5_TYPELESS, 16, 82, VK_FORMAT_BC5_UNORM_BLOCK},
      {RenderFormat::BC6H_SF16, 16, 96, VK_FORMAT_BC6H_SFLOAT_BLOCK},
      {RenderFormat::BC7_UNORM_SRGB, 16, 99, VK_FORMAT_BC7_SRGB_BLOCK},
  };
  for (const FormatCase& c : cases)
  {
    SCOPED_TRACE(static_cast<uint32_t>(c.format));
    EXPECT_EQ(RenderFormatSize(c.format), c.size);
    EXPECT_EQ(RenderFormatDXGINumber(c.format), c.dxgi);
    EXPECT_EQ(toVkFormat(c.format), c.vk);
  }
}

TEST(RenderFormatTest, BlockFormatsGiveTheSizeOfOneBlock)
{
  for (uint32_t value = 54; value <= 74; value++)
  {
    const bool eightBytes = value <= 56 || (value >= 63 && value <= 65);
    EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(value)), eightBytes ? 8u : 16u) << value;
    EXPECT_TRUE(RenderFormatIsBlockCompressed(static_cast<RenderFormat>(value)));
  }
  EXPECT_FALSE(RenderFormatIsBlockCompressed(RenderFormat::R8_SINT));
}

} // namespace
} // namespace easel

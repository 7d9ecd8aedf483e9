/*
 * Pins the numbers the D3D12 back end derives from API descriptions. These include packed
 * component mappings, sampler filters and fields, heap types, texture dimensions and flags, view
 * formats and dimensions, copy footprints, and command arithmetic. Each test feeds enum values or
 * small descriptions to an encoding function and compares the exact number, so reordering an enum
 * or changing a fallback shows up here. UNKNOWN and out-of-range inputs are checked to land on a
 * fixed fallback value.
 */
#include "easel/ResourceEncodings.h"

#include <gtest/gtest.h>

namespace
{

using namespace easel;
using S = RenderSwizzle;

TEST(ResourceEncodings, ComponentMapping)
{
  struct Case
  {
    RenderComponentMapping mapping;
    uint32_t expected;
  };
  // Each channel takes three bits, channel i at bit 3i, plus bit 12. R, G, B, A in order give 0 +
  // 8 + 128 + 1536 + 4096 = 5768, and an empty mapping gives the same identity. ZERO encodes as 4
  // and ONE as 5, while IDENTITY takes its own channel's value, 2 in the third slot.
  const Case cases[] = {
      {{}, 5768},
      {{S::R, S::G, S::B, S::A}, 5768},
      {{S::A, S::B, S::G, S::R}, 3 | (2 << 3) | (1 << 6) | (0 << 9) | (1 << 12)},
      {{S::ZERO, S::ONE, S::IDENTITY, S::ONE}, 4 | (5 << 3) | (2 << 6) | (5 << 9) | (1 << 12)},
      {{S::R, S::R, S::R, S::ONE}, 0 | (0 << 3) | (0 << 6) | (5 << 9) | (1 << 12)},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(EncodeComponentMapping(c.mapping), c.expected);
  }
  EXPECT_EQ(IdentityComponentMapping, 5768u);
}

TEST(ResourceEncodings, SamplerFilterAndFields)
{
  using F = RenderFilter;
  using M = RenderMipmapMode;
  struct Case
  {
    F minFilter, magFilter;
    M mip;
    bool anisotropy, comparison;
    uint32_t expected;
  };
  // Linear min adds 0x10, linear mag 0x04, linear mip 0x01, and comparison 0x80. Anisotropy gives
  // 0x55 whatever the filters, so with comparison it is 0x55 | 0x80 = 0xD5.
  const Case cases[] = {
      {F::NEAREST, F::NEAREST, M::NEAREST, false, false, 0x00}, {F::LINEAR, F::NEAREST, M::NEAREST, false, false, 0x10},
      {F::NEAREST, F::LINEAR, M::NEAREST, false, false, 0x04},  {F::NEAREST, F::NEAREST, M::LINEAR, false, false, 0x01},
      {F::LINEAR, F::LINEAR, M::LINEAR, false, false, 0x15},    {F::LINEAR, F::LINEAR, M::LINEAR, false, true, 0x95},
      {F::NEAREST, F::NEAREST, M::NEAREST, true, false, 0x55},  {F::NEAREST, F::LINEAR, M::NEAREST, true, true, 0xD5},
  };
  for (const Case& c : cases)
  {
    RenderSamplerDesc desc;
    desc.minFilter = c.minFilter;
    desc.magFilter = c.magFilter;
    desc.mipmapMode = c.mip;
    desc.anisotropyEnabled = c.anisotropy;
    desc.comparisonEnabled = c.comparison;
    EXPECT_EQ(EncodeSampler(desc).filter, c.expected) << c.anisotropy << c.comparison;
  }

  RenderSamplerDesc desc;
  desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
  // UNKNOWN and the out-of-range value 9 both fall back to 1.
  desc.addressV = RenderTextureAddressMode::UNKNOWN;
  desc.addressW = RenderTextureAddressMode(9);
  desc.maxAnisotropy = 8;
  desc.comparisonFunc = RenderComparisonFunction::GREATER;
  desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
  SamplerEncoding sampler = EncodeSampler(desc);
  EXPECT_EQ(sampler.addressU, 5u);
  EXPECT_EQ(sampler.addressV, 1u);
  EXPECT_EQ(sampler.addressW, 1u);
  EXPECT_EQ(sampler.maxAnisotropy, 1u);  // anisotropy off
  EXPECT_EQ(sampler.comparisonFunc, 1u); // comparison off: NEVER
  EXPECT_EQ(sampler.borderColor[0], 1.0f);
  EXPECT_EQ(sampler.borderColor[3], 1.0f);
  desc.anisotropyEnabled = true;
  desc.comparisonEnabled = true;
  desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
  sampler = EncodeSampler(desc);
  EXPECT_EQ(sampler.maxAnisotropy, 8u);
  EXPECT_EQ(sampler.comparisonFunc, 5u);
  EXPECT_EQ(sampler.borderColor[0], 0.0f);
  EXPECT_EQ(sampler.borderColor[3], 1.0f);
  // An unknown border colour gives alpha 0.
  desc.borderColor = RenderBorderColor::UNKNOWN;
  EXPECT_EQ(EncodeSampler(desc).borderColor[3], 0.0f);

  // UNKNOWN gives the same 1 as the disabled comparison above.
  EXPECT_EQ(ComparisonFuncValue(RenderComparisonFunction::ALWAYS), 8u);
  EXPECT_EQ(ComparisonFuncValue(RenderComparisonFunction::UNKNOWN), 1u);
  EXPECT_EQ(StaticBorderColorValue(RenderBorderColor::OPAQUE_WHITE), 2u);
  EXPECT_EQ(StaticBorderColorValue(RenderBorderColor::OPAQUE_BLACK), 1u);
  EXPECT_EQ(StaticBorderColorValue(RenderBorderColor::TRANSPARENT_BLACK), 0u);
  EXPECT_EQ(StaticSamplerVisibility(RenderShaderVisibility::VERTEX), 1u);
  EXPECT_EQ(StaticSamplerVisibility(RenderShaderVisibility::GEOMETRY), 4u);
  EXPECT_EQ(StaticSamplerVisibility(RenderShaderVisibility::PIXEL), 5u);
  EXPECT_EQ(StaticSamplerVisibility(RenderShaderVisibility::ALL), 0u);
}

TEST(ResourceEncodings, ResourceDescriptionNumbers)
{
  EXPECT_EQ(HeapTypeValue(RenderHeapType::DEFAULT), 1u);
  EXPECT_EQ(HeapTypeValue(RenderHeapType::UPLOAD), 2u);
  EXPECT_EQ(HeapTypeValue(RenderHeapType::READBACK), 3u);
  EXPECT_EQ(HeapTypeValue(RenderHeapType::GPU_UPLOAD), 5u);
  // An UNKNOWN heap type falls back to the DEFAULT value.
  EXPECT_EQ(HeapTypeValue(RenderHeapType::UNKNOWN), 1u);

  RenderTextureDesc volume;
  volume.dimension = RenderTextureDimension::TEXTURE_3D;
  volume.depth = 16;
  volume.arraySize = 1;
  // 3D textures report depth and ignore arraySize; 2D ones report arraySize.
  EXPECT_EQ(TextureDepthOrArraySize(volume), 16u);
  RenderTextureDesc array;
  array.dimension = RenderTextureDimension::TEXTURE_2D;
  array.depth = 1;
  array.arraySize = 6;
  EXPECT_EQ(TextureDepthOrArraySize(array), 6u);
  EXPECT_EQ(TextureResourceDimension(RenderTextureDimension::TEXTURE_3D), 4u);
  EXPECT_EQ(TextureResourceDimension(RenderTextureDimension::UNKNOWN), 0u);
  EXPECT_EQ(TextureResourceFlags(RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE |
                                 RenderTextureFlag::CUBE | RenderTextureFlag::UNORDERED_ACCESS),
            0x5u);

  // Depth formats: shader views read the colour twin, depth views use the depth-stencil format.
  EXPECT_EQ(ShaderViewDXGIFormat(RenderFormat::D32_FLOAT), 41u);
  // For both depth formats the shader-view number differs from the depth-view one, so one mapping
  // used for both would fail.
  EXPECT_EQ(ShaderViewDXGIFormat(RenderFormat::D32_FLOAT_S8_UINT), 21u);
  EXPECT_EQ(ShaderViewDXGIFormat(RenderFormat::R8G8B8A8_UNORM), 28u);
  EXPECT_EQ(DepthStencilViewDXGIFormat(RenderFormat::D32_FLOAT_S8_UINT), 20u);
  EXPECT_EQ(DepthStencilViewDXGIFormat(RenderFormat::D32_FLOAT), 40u);
  EXPECT_EQ(DepthStencilViewDXGIFormat(RenderFormat::UNKNOWN), 0u);
}

TEST(ResourceEncodings, ViewDimensions)
{
  using D = RenderTextureViewDimension;
  struct Case
  {
    D dimension;
    uint32_t layers, samples, srv, uav;
  };
  // A layer count of 0 is treated as 1, and more than one layer selects the array form. More than
  // one sample selects the multisampled form for SRVs only, since UAVs ignore samples. Cubes pick
  // cube or cube array by 6 versus 12 layers and have no UAV form (0).
  const Case cases[] = {
      {D::TEXTURE_1D, 1, 1, 2, 2},     {D::TEXTURE_1D, 4, 1, 3, 3}, {D::TEXTURE_2D, 1, 1, 4, 4},
      {D::TEXTURE_2D, 0, 1, 4, 4},     {D::TEXTURE_2D, 3, 1, 5, 5}, {D::TEXTURE_2D, 1, 4, 6, 4},
      {D::TEXTURE_2D, 2, 4, 7, 5},     {D::TEXTURE_3D, 1, 1, 8, 8}, {D::TEXTURE_CUBE, 6, 1, 9, 0},
      {D::TEXTURE_CUBE, 12, 1, 10, 0}, {D::UNKNOWN, 1, 1, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << uint32_t(c.dimension) << " layers " << c.layers << " samples " << c.samples);
    EXPECT_EQ(ShaderResourceViewDimension(c.dimension, c.layers, c.samples), c.srv);
    EXPECT_EQ(UnorderedAccessViewDimension(c.dimension, c.layers), c.uav);
  }
}

TEST(ResourceEncodings, FramebufferViewDimensions)
{
  using D = RenderTextureViewDimension;
  struct Case
  {
    D dimension;
    bool arrayed, multisampled;
    uint32_t rtv, dsv;
  };
  // For 1D and 2D the DSV number is one less than the RTV number; 3D has no DSV form and cubes
  // have neither, both giving 0.
  const Case cases[] = {
      {D::TEXTURE_1D, false, false, 2, 1}, {D::TEXTURE_1D, true, false, 3, 2},   {D::TEXTURE_2D, false, false, 4, 3},
      {D::TEXTURE_2D, false, true, 6, 5},  {D::TEXTURE_2D, true, false, 5, 4},   {D::TEXTURE_2D, true, true, 7, 6},
      {D::TEXTURE_3D, false, false, 8, 0}, {D::TEXTURE_CUBE, true, false, 0, 0}, {D::UNKNOWN, false, false, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << uint32_t(c.dimension) << " array " << c.arrayed << " ms " << c.multisampled);
    EXPECT_EQ(RenderTargetViewDimension(c.dimension, c.arrayed, c.multisampled), c.rtv);
    EXPECT_EQ(DepthStencilViewDimension(c.dimension, c.arrayed, c.multisampled), c.dsv);
  }
}

TEST(ResourceEncodings, CopyFootprints)
{
  struct Case
  {
    RenderFormat format;
    uint32_t width, height, rowWidth;
    uint32_t expectedWidth, expectedHeight, expectedPitch;
  };
  // Compressed formats round width and height up to 4-texel blocks and count pitch in blocks: BC1
  // at 6 wide takes 2 blocks × 8 bytes = 16. Pitch follows rowWidth, not width: 64 texels of
  // R8G8B8A8 give 256 bytes, and R16_FLOAT at 3 texels gives 6 with no padding.
  const Case cases[] = {
      {RenderFormat::BC1_UNORM, 6, 6, 6, 8, 8, 16},       // two 8-byte blocks per row
      {RenderFormat::BC3_UNORM, 6, 5, 6, 8, 8, 32},       // two 16-byte blocks per row
      {RenderFormat::BC7_UNORM_SRGB, 4, 4, 16, 4, 4, 64}, // a wider row than the copy
      {RenderFormat::BC4_SNORM, 1, 1, 1, 4, 4, 8},        {RenderFormat::R8G8B8A8_UNORM, 6, 6, 64, 6, 6, 256},
      {RenderFormat::R16_FLOAT, 3, 7, 3, 3, 7, 6},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(uint32_t(c.format));
    const PlacedFootprint footprint = TextureCopyFootprint(c.format, c.width, c.height, 1, c.rowWidth);
    EXPECT_EQ(footprint.format, RenderFormatDXGINumber(c.format));
    EXPECT_EQ(footprint.width, c.expectedWidth);
    EXPECT_EQ(footprint.height, c.expectedHeight);
    EXPECT_EQ(footprint.depth, 1u);
    EXPECT_EQ(footprint.rowPitch, c.expectedPitch);
  }
  // The index is 2 + 3 × 5 = 17.
  EXPECT_EQ(SubresourceIndex(2, 3, 5), 17u);
}

TEST(ResourceEncodings, CommandArithmetic)
{
  // Consistent with ticks × 10^9 / frequency: 1500 × 10^9 / 10^6 = 1500000, and 3 ticks at 1 Hz
  // give 3 × 10^9, which still fits in 32 bits unsigned.
  EXPECT_EQ(TimestampNanoseconds(1500, 1000000), 1500000u);
  EXPECT_EQ(TimestampNanoseconds(3, 1), 3000000000u);
  EXPECT_EQ(TimestampNanoseconds(0, 1000000), 0u);

  EXPECT_EQ(PushConstantWrite(6, 8, 64).firstValue, 2u);
  EXPECT_EQ(PushConstantWrite(6, 8, 64).count, 2u);
  EXPECT_EQ(PushConstantWrite(0, 0, 20).count, 5u); // 0 means the whole range
  EXPECT_EQ(PushConstantWrite(4, 5, 20).count, 2u);

  EXPECT_EQ(ResolveModeValue(RenderResolveMode::MIN), 1u);
  EXPECT_EQ(ResolveModeValue(RenderResolveMode::MAX), 2u);
  EXPECT_EQ(ResolveModeValue(RenderResolveMode::AVERAGE), 3u);
  // An out-of-range resolve mode falls back to the AVERAGE value.
  EXPECT_EQ(ResolveModeValue(RenderResolveMode(7)), 3u);
}

} // namespace

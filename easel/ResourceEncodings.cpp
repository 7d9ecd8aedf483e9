/*
 * Translates the interface's view, sampler, resource, copy, timestamp, push-constant and resolve
 * records into Direct3D 12 numbers. Each function takes its inputs by value or const reference and
 * returns a result with no shared state, so calls need no particular order. Inputs outside the
 * known cases fall to a fixed default number instead of failing.
 */
#include "easel/ResourceEncodings.h"

namespace easel
{

namespace
{

// An unlisted swizzle keeps the component's own position, so that component passes through
// unchanged.
uint32_t SwizzleValue(RenderSwizzle swizzle, uint32_t position)
{
  switch (swizzle)
  {
  case RenderSwizzle::ZERO:
    return 4;
  case RenderSwizzle::ONE:
    return 5;
  case RenderSwizzle::R:
    return 0;
  case RenderSwizzle::G:
    return 1;
  case RenderSwizzle::B:
    return 2;
  case RenderSwizzle::A:
    return 3;
  default:
    return position;
  }
}

} // namespace

uint32_t EncodeComponentMapping(const RenderComponentMapping& mapping)
{
  // Each component takes 3 bits at shifts 0, 3, 6 and 9, plus bit 12; identity swizzles give 0 +
  // (1<<3) + (2<<6) + (3<<9) + (1<<12) = 8 + 128 + 1536 + 4096 = 5768, the header's
  // IdentityComponentMapping.
  return SwizzleValue(mapping.r, 0) | (SwizzleValue(mapping.g, 1) << 3) | (SwizzleValue(mapping.b, 2) << 6) |
         (SwizzleValue(mapping.a, 3) << 9) | (1u << 12);
}

uint32_t AddressModeValue(RenderTextureAddressMode mode)
{
  const uint32_t value = uint32_t(mode);
  return (value >= 2 && value <= 5) ? value : 1;
}

uint32_t ComparisonFuncValue(RenderComparisonFunction function)
{
  const uint32_t value = uint32_t(function);
  // RenderComparisonFunction numbers NEVER to ALWAYS as 1 to 8, so they pass through; UNKNOWN (0)
  // and any out-of-range value give 1, the same as NEVER.
  return (value >= 2 && value <= 8) ? value : 1;
}

SamplerEncoding EncodeSampler(const RenderSamplerDesc& desc)
{
  SamplerEncoding sampler;
  if (desc.anisotropyEnabled)
  {
    // With anisotropy the min, mag and mip filter choices are ignored; only the comparison flag
    // picks between the two fixed values.
    sampler.filter = desc.comparisonEnabled ? 0xD5 : 0x55;
  }
  else
  {
    // Otherwise there is one bit per linear choice (min 0x10, mag 0x4, mip 0x1) plus 0x80 for
    // comparison; linear min and mag with point mips and no comparison give 0x14.
    sampler.filter = (desc.minFilter == RenderFilter::LINEAR ? 0x10 : 0) |
                     (desc.magFilter == RenderFilter::LINEAR ? 0x4 : 0) |
                     (desc.mipmapMode == RenderMipmapMode::LINEAR ? 0x1 : 0) | (desc.comparisonEnabled ? 0x80 : 0);
  }
  sampler.addressU = AddressModeValue(desc.addressU);
  sampler.addressV = AddressModeValue(desc.addressV);
  sampler.addressW = AddressModeValue(desc.addressW);
  sampler.mipLODBias = desc.mipLODBias;
  sampler.maxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
  sampler.comparisonFunc = desc.comparisonEnabled ? ComparisonFuncValue(desc.comparisonFunc) : 1;
  // borderColor starts all zero; opaque black sets only alpha, opaque white sets all four, and
  // every other colour keeps the zeros.
  switch (desc.borderColor)
  {
  case RenderBorderColor::OPAQUE_BLACK:
    sampler.borderColor[3] = 1.0f;
    break;
  case RenderBorderColor::OPAQUE_WHITE:
    sampler.borderColor[0] = sampler.borderColor[1] = sampler.borderColor[2] = sampler.borderColor[3] = 1.0f;
    break;
  default:
    break;
  }
  sampler.minLOD = desc.minLOD;
  sampler.maxLOD = desc.maxLOD;
  return sampler;
}

uint32_t StaticBorderColorValue(RenderBorderColor color)
{
  switch (color)
  {
  case RenderBorderColor::OPAQUE_WHITE:
    return 2;
  case RenderBorderColor::OPAQUE_BLACK:
    return 1;
  default:
    return 0;
  }
}

uint32_t StaticSamplerVisibility(RenderShaderVisibility visibility)
{
  switch (visibility)
  {
  case RenderShaderVisibility::VERTEX:
    return 1;
  case RenderShaderVisibility::GEOMETRY:
    return 4;
  case RenderShaderVisibility::PIXEL:
    return 5;
  default:
    return 0;
  }
}

uint32_t HeapTypeValue(RenderHeapType type)
{
  switch (type)
  {
  case RenderHeapType::UPLOAD:
    return 2;
  case RenderHeapType::READBACK:
    return 3;
  case RenderHeapType::GPU_UPLOAD:
    return 5;
  default:
    return 1;
  }
}

uint32_t TextureResourceDimension(RenderTextureDimension dimension)
{
  switch (dimension)
  {
  case RenderTextureDimension::TEXTURE_1D:
    return 2;
  case RenderTextureDimension::TEXTURE_2D:
    return 3;
  case RenderTextureDimension::TEXTURE_3D:
    return 4;
  default:
    return 0;
  }
}

uint32_t TextureResourceFlags(uint32_t textureFlags)
{
  // Only the three listed texture flags carry over, each to its own bit; any other flag bits are
  // dropped.
  return ((textureFlags & RenderTextureFlag::RENDER_TARGET) ? 0x1u : 0u) |
         ((textureFlags & RenderTextureFlag::DEPTH_TARGET) ? 0x2u : 0u) |
         ((textureFlags & RenderTextureFlag::UNORDERED_ACCESS) ? 0x4u : 0u);
}

uint16_t TextureDepthOrArraySize(const RenderTextureDesc& desc)
{
  // 3D textures report their depth, others their layer count; narrowing to 16 bits wraps any value
  // above 65535.
  return uint16_t(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
}

uint32_t ShaderViewDXGIFormat(RenderFormat format)
{
  const uint32_t dxgi = RenderFormatDXGINumber(format);
  switch (dxgi)
  {
  case 40:     // D32_FLOAT
    return 41; // R32_FLOAT
  case 19:     // R32G8X24_TYPELESS
    return 21; // R32_FLOAT_X8X24_TYPELESS
  default:
    return dxgi;
  }
}

uint32_t DepthStencilViewDXGIFormat(RenderFormat format)
{
  const uint32_t dxgi = RenderFormatDXGINumber(format);
  return dxgi == 19 ? 20 : dxgi; // R32G8X24_TYPELESS -> D32_FLOAT_S8X24_UINT
}

uint32_t ShaderResourceViewDimension(RenderTextureViewDimension dimension, uint32_t layerCount, uint32_t sampleCount)
{
  switch (dimension)
  {
  case RenderTextureViewDimension::TEXTURE_1D:
    return layerCount < 2 ? 2 : 3;
  case RenderTextureViewDimension::TEXTURE_2D:
    // Sample count is tested before layer count, so a multisampled 2D view never gets the
    // single-sample numbers: 1 layer gives 6, and 2 or more give 7.
    if (sampleCount >= 2)
    {
      return layerCount < 2 ? 6 : 7;
    }
    return layerCount < 2 ? 4 : 5;
  case RenderTextureViewDimension::TEXTURE_3D:
    return 8;
  case RenderTextureViewDimension::TEXTURE_CUBE:
    // Six layers make one cube (9); from 7 layers on the view is a cube array (10), so 12 layers
    // give 10.
    return layerCount < 7 ? 9 : 10;
  default:
    return 0;
  }
}

uint32_t UnorderedAccessViewDimension(RenderTextureViewDimension dimension, uint32_t layerCount)
{
  switch (dimension)
  {
  case RenderTextureViewDimension::TEXTURE_1D:
    // Sample count is not a parameter here, so multisampled 2D textures get the same 4 or 5 as
    // single-sampled ones, and cubes fall to 0.
    return layerCount <= 1 ? 2 : 3;
  case RenderTextureViewDimension::TEXTURE_2D:
    return layerCount <= 1 ? 4 : 5;
  case RenderTextureViewDimension::TEXTURE_3D:
    return 8;
  default:
    return 0;
  }
}

uint32_t RenderTargetViewDimension(RenderTextureViewDimension dimension, bool arrayed, bool multisampled)
{
  switch (dimension)
  {
  case RenderTextureViewDimension::TEXTURE_1D:
    return arrayed ? 3 : 2;
  case RenderTextureViewDimension::TEXTURE_2D:
    if (multisampled)
    {
      return arrayed ? 7 : 6;
    }
    return arrayed ? 5 : 4;
  case RenderTextureViewDimension::TEXTURE_3D:
    return 8;
  default:
    return 0;
  }
}

uint32_t DepthStencilViewDimension(RenderTextureViewDimension dimension, bool arrayed, bool multisampled)
{
  switch (dimension)
  {
  // Each number sits one below the render-target number for the same shape, and 3D falls to 0
  // through the default.
  case RenderTextureViewDimension::TEXTURE_1D:
    return arrayed ? 2 : 1;
  case RenderTextureViewDimension::TEXTURE_2D:
    if (multisampled)
    {
      return arrayed ? 6 : 5;
    }
    return arrayed ? 4 : 3;
  default:
    return 0;
  }
}

PlacedFootprint TextureCopyFootprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                     uint32_t rowWidth)
{
  PlacedFootprint footprint;
  footprint.format = RenderFormatDXGINumber(format);
  footprint.depth = depth;
  if (RenderFormatIsBlockCompressed(format))
  {
    // Block-compressed sizes round up to whole 4x4 blocks (width 10 becomes 12), while depth stays
    // as given.
    footprint.width = (width + 3) / 4 * 4;
    footprint.height = (height + 3) / 4 * 4;
    // The pitch counts rowWidth in 4-pixel block columns, so rowWidth 10 gives 3 columns times
    // RenderFormatSize; rowWidth rather than width sets the pitch, so a buffer row may be wider
    // than the copied region.
    footprint.rowPitch = RenderFormatSize(format) * ((rowWidth + 3) / 4);
  }
  else
  {
    footprint.width = width;
    footprint.height = height;
    footprint.rowPitch = RenderFormatSize(format) * rowWidth;
  }
  return footprint;
}

uint64_t TimestampNanoseconds(uint64_t ticks, uint64_t frequency)
{
  // The ratio is taken in double before scaling: 5000 ticks at 10,000,000 per second give 0.0005
  // s, which is 500,000 ns; the conversion back truncates toward zero.
  return uint64_t(double(ticks) / double(frequency) * 1000000000.0);
}

PushConstantWords PushConstantWrite(uint32_t offset, uint32_t size, uint32_t rangeSize)
{
  // A zero size writes the whole range; bytes and offset both round up to 32-bit values, so offset
  // 8, size 0 and rangeSize 16 give count 4 starting at value 2.
  const uint32_t bytes = size != 0 ? size : rangeSize;
  return {(bytes + 3) / 4, (offset + 3) / 4};
}

uint32_t ResolveModeValue(RenderResolveMode mode)
{
  const uint32_t value = uint32_t(mode);
  // Values clamp at 2 before 1 is added: 0 gives 1, 1 gives 2, and 2 or anything larger gives 3.
  return (value > 2 ? 2 : value) + 1;
}

} // namespace easel

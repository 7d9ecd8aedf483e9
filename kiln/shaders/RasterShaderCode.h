#pragma once

#include "kiln/shaders/ShaderCode.h"

namespace Kiln
{

// The raster shaders carried in the executable: the ubershader's stages and the post-blend noise programs.
enum class RasterShaderId : uint32_t
{
  RasterVS,
  RasterPS,
  RasterPSMS,
  RasterPSDR,
  PostBlendNoiseAddPS,
  PostBlendNoiseSubtractPS,
  PostBlendNoiseSubtractNegativePS,
  Count
};

// No code (null, size 0) for a format this build does not carry; only SPIR-V is built here.
ShaderCode rasterShaderCode(RasterShaderId id, easel::RenderShaderFormat format);

} // namespace Kiln

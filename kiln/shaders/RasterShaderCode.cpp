/*
 * Returns the built-in SPIR-V for a raster shader id with its entry point. The table is indexed by
 * the id, so its entries must follow the order of RasterShaderId.
 */
#include "kiln/shaders/RasterShaderCode.h"

#include <iterator>

namespace Kiln
{
namespace
{

// clang-format off
#include "RasterVS.inc"
#include "RasterPS.inc"
#include "RasterPSMS.inc"
#include "RasterPSDR.inc"
#include "PostBlendNoiseAddPS.inc"
#include "PostBlendNoiseSubtractPS.inc"
#include "PostBlendNoiseSubtractNegativePS.inc"
// clang-format on

const ShaderCode s_spirv[] = {
    {s_RasterVS, sizeof(s_RasterVS), "VSMain"},
    {s_RasterPS, sizeof(s_RasterPS), "PSMain"},
    {s_RasterPSMS, sizeof(s_RasterPSMS), "PSMain"},
    {s_RasterPSDR, sizeof(s_RasterPSDR), "PSMain"},
    {s_PostBlendNoiseAddPS, sizeof(s_PostBlendNoiseAddPS), "PSMain"},
    {s_PostBlendNoiseSubtractPS, sizeof(s_PostBlendNoiseSubtractPS), "PSMain"},
    {s_PostBlendNoiseSubtractNegativePS, sizeof(s_PostBlendNoiseSubtractNegativePS), "PSMain"},
};
// Checks only the count, not that the entries sit in enum order.
static_assert(std::size(s_spirv) == size_t(RasterShaderId::Count));

} // namespace

ShaderCode rasterShaderCode(RasterShaderId id, easel::RenderShaderFormat format)
{
  // Other formats and out-of-range ids get empty code with no entry point.
  if (format != easel::RenderShaderFormat::SPIRV || id >= RasterShaderId::Count)
  {
    return {};
  }
  return s_spirv[size_t(id)];
}

} // namespace Kiln

/*
 * Returns the SPIR-V code carried in the executable for each ShaderId, together with its entry
 * point name: VSMain for vertex, CSMain for compute and PSMain for pixel shaders. Each included
 * file supplies one byte array, and the table pairs it with its size. A table entry's position
 * must therefore equal its id's value. For other formats the entry point name is still returned,
 * but without code.
 */
#include "kiln/shaders/ShaderCode.h"

#include <iterator>

namespace Kiln
{
namespace
{

// clang-format off
#include "FullScreenVS.inc"
#include "FullScreenPositionVS.inc"
#include "BoxFilterCS.inc"
#include "IdleCS.inc"
#include "FbChangesClearCS.inc"
#include "FbChangesDecodeCompareCS.inc"
#include "FbChangesDecodeCS.inc"
#include "FbReinterpretCS.inc"
#include "FbWriteColorCS.inc"
#include "FbWriteDepthCS.inc"
#include "FbWriteDepthMSCS.inc"
#include "RSPModifyCS.inc"
#include "RSPProcessCS.inc"
#include "RSPSmoothNormalCS.inc"
#include "RSPWorldCS.inc"
#include "RSPVertexTestZCS.inc"
#include "RSPVertexTestZMSCS.inc"
#include "TextureDecodeCS.inc"
#include "TextureCopyPS.inc"
#include "TextureResolve2PS.inc"
#include "TextureResolve4PS.inc"
#include "TextureResolve8PS.inc"
#include "VideoInterfacePS.inc"
#include "VideoInterfacePixelScalingPS.inc"
#include "FbChangesDrawColorPS.inc"
#include "FbChangesDrawDepthPS.inc"
#include "RtCopyColorToDepthPS.inc"
#include "RtCopyColorToDepth2PS.inc"
#include "RtCopyColorToDepth4PS.inc"
#include "RtCopyColorToDepth8PS.inc"
#include "RtCopyDepthToColorPS.inc"
#include "RtCopyDepthToColor2PS.inc"
#include "RtCopyDepthToColor4PS.inc"
#include "RtCopyDepthToColor8PS.inc"
#include "BicubicCS.inc"
#include "TextureFilterCS.inc"
#include "LuminanceHistogramCS.inc"
#include "HistogramAverageCS.inc"
#include "HistogramClearCS.inc"
#include "HistogramSetCS.inc"
#include "ComposePS.inc"
#include "PostProcessPS.inc"
#include "VisualizationPS.inc"
// clang-format on

const ShaderCode s_spirv[] = {
    {s_FullScreenVS, sizeof(s_FullScreenVS), "VSMain"},
    {s_FullScreenPositionVS, sizeof(s_FullScreenPositionVS), "VSMain"},
    {s_BoxFilterCS, sizeof(s_BoxFilterCS), "CSMain"},
    {s_IdleCS, sizeof(s_IdleCS), "CSMain"},
    {s_FbChangesClearCS, sizeof(s_FbChangesClearCS), "CSMain"},
    {s_FbChangesDecodeCompareCS, sizeof(s_FbChangesDecodeCompareCS), "CSMain"},
    {s_FbChangesDecodeCS, sizeof(s_FbChangesDecodeCS), "CSMain"},
    {s_FbReinterpretCS, sizeof(s_FbReinterpretCS), "CSMain"},
    {s_FbWriteColorCS, sizeof(s_FbWriteColorCS), "CSMain"},
    {s_FbWriteDepthCS, sizeof(s_FbWriteDepthCS), "CSMain"},
    {s_FbWriteDepthMSCS, sizeof(s_FbWriteDepthMSCS), "CSMain"},
    {s_RSPModifyCS, sizeof(s_RSPModifyCS), "CSMain"},
    {s_RSPProcessCS, sizeof(s_RSPProcessCS), "CSMain"},
    {s_RSPSmoothNormalCS, sizeof(s_RSPSmoothNormalCS), "CSMain"},
    {s_RSPWorldCS, sizeof(s_RSPWorldCS), "CSMain"},
    {s_RSPVertexTestZCS, sizeof(s_RSPVertexTestZCS), "CSMain"},
    {s_RSPVertexTestZMSCS, sizeof(s_RSPVertexTestZMSCS), "CSMain"},
    {s_TextureDecodeCS, sizeof(s_TextureDecodeCS), "CSMain"},
    {s_TextureCopyPS, sizeof(s_TextureCopyPS), "PSMain"},
    {s_TextureResolve2PS, sizeof(s_TextureResolve2PS), "PSMain"},
    {s_TextureResolve4PS, sizeof(s_TextureResolve4PS), "PSMain"},
    {s_TextureResolve8PS, sizeof(s_TextureResolve8PS), "PSMain"},
    {s_VideoInterfacePS, sizeof(s_VideoInterfacePS), "PSMain"},
    {s_VideoInterfacePixelScalingPS, sizeof(s_VideoInterfacePixelScalingPS), "PSMain"},
    {s_FbChangesDrawColorPS, sizeof(s_FbChangesDrawColorPS), "PSMain"},
    {s_FbChangesDrawDepthPS, sizeof(s_FbChangesDrawDepthPS), "PSMain"},
    {s_RtCopyColorToDepthPS, sizeof(s_RtCopyColorToDepthPS), "PSMain"},
    {s_RtCopyColorToDepth2PS, sizeof(s_RtCopyColorToDepth2PS), "PSMain"},
    {s_RtCopyColorToDepth4PS, sizeof(s_RtCopyColorToDepth4PS), "PSMain"},
    {s_RtCopyColorToDepth8PS, sizeof(s_RtCopyColorToDepth8PS), "PSMain"},
    {s_RtCopyDepthToColorPS, sizeof(s_RtCopyDepthToColorPS), "PSMain"},
    {s_RtCopyDepthToColor2PS, sizeof(s_RtCopyDepthToColor2PS), "PSMain"},
    {s_RtCopyDepthToColor4PS, sizeof(s_RtCopyDepthToColor4PS), "PSMain"},
    {s_RtCopyDepthToColor8PS, sizeof(s_RtCopyDepthToColor8PS), "PSMain"},
    {s_BicubicCS, sizeof(s_BicubicCS), "CSMain"},
    {s_TextureFilterCS, sizeof(s_TextureFilterCS), "CSMain"},
    {s_LuminanceHistogramCS, sizeof(s_LuminanceHistogramCS), "CSMain"},
    {s_HistogramAverageCS, sizeof(s_HistogramAverageCS), "CSMain"},
    {s_HistogramClearCS, sizeof(s_HistogramClearCS), "CSMain"},
    {s_HistogramSetCS, sizeof(s_HistogramSetCS), "CSMain"},
    {s_ComposePS, sizeof(s_ComposePS), "PSMain"},
    {s_PostProcessPS, sizeof(s_PostProcessPS), "PSMain"},
    {s_VisualizationPS, sizeof(s_VisualizationPS), "PSMain"},
};
// A new ShaderId needs its include and a table entry at the same position; this check catches a
// missing or extra entry but not two entries swapped.
static_assert(std::size(s_spirv) == size_t(ShaderId::Count));

} // namespace

// For SPIR-V, every id below Count yields its table entry unchanged; only the format decides
// whether the code is cleared.
ShaderCode shaderCode(ShaderId id, easel::RenderShaderFormat format)
{
  // Checked before the table is read, so Count or any larger value returns empty code instead of
  // indexing past the table.
  if (id >= ShaderId::Count)
  {
    return {};
  }
  // A copy of the table entry, so clearing its fields below leaves the table unchanged.
  ShaderCode code = s_spirv[uint32_t(id)];
  // Other formats keep the entry point name but get null data and size 0, so callers must test
  // size or data, not the name, to find that no code exists.
  if (format != easel::RenderShaderFormat::SPIRV)
  {
    code.data = nullptr;
    code.size = 0;
  }
  return code;
}

} // namespace Kiln

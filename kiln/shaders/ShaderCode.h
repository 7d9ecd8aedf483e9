#pragma once

#include "easel/RenderTypes.h"

#include <cstdint>

// The library's programs, compiled at build time and carried in the executable.
namespace Kiln
{

enum class ShaderId : uint32_t
{
  FullScreenVS,
  FullScreenPositionVS,
  BoxFilterCS,
  IdleCS,
  FbChangesClearCS,
  FbChangesDecodeCompareCS,
  FbChangesDecodeCS,
  FbReinterpretCS,
  FbWriteColorCS,
  FbWriteDepthCS,
  FbWriteDepthMSCS,
  RSPModifyCS,
  RSPProcessCS,
  RSPSmoothNormalCS,
  RSPWorldCS,
  RSPVertexTestZCS,
  RSPVertexTestZMSCS,
  TextureDecodeCS,
  TextureCopyPS,
  TextureResolve2PS,
  TextureResolve4PS,
  TextureResolve8PS,
  VideoInterfacePS,
  VideoInterfacePixelScalingPS,
  FbChangesDrawColorPS,
  FbChangesDrawDepthPS,
  RtCopyColorToDepthPS,
  RtCopyColorToDepth2PS,
  RtCopyColorToDepth4PS,
  RtCopyColorToDepth8PS,
  RtCopyDepthToColorPS,
  RtCopyDepthToColor2PS,
  RtCopyDepthToColor4PS,
  RtCopyDepthToColor8PS,
  BicubicCS,
  TextureFilterCS,
  LuminanceHistogramCS,
  HistogramAverageCS,
  HistogramClearCS,
  HistogramSetCS,
  ComposePS,
  PostProcessPS,
  VisualizationPS,
  Count
};

struct ShaderCode
{
  const void* data = nullptr;
  uint64_t size = 0;
  const char* entryPoint = nullptr;
};

// The program's code in the given format with its entry point; no code (null, size 0) for a format this build
// does not carry.
// Only SPIR-V is built here: DXIL needs the DirectX Shader Compiler, which exists only on Windows.
ShaderCode shaderCode(ShaderId id, easel::RenderShaderFormat format);

} // namespace Kiln

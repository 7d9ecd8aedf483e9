#version 450
#extension GL_GOOGLE_include_directive : require
#include "RasterRecords.glsl"
// The raster vertex stage: places the draw's vertices on the target with the draw's screen transform.

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;

layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
#ifndef SMOOTH_ONLY
layout(location = 2) flat out vec4 oFlatColor;
#endif

void main()
{
  // Positions are already divided by w (which they keep); the draw's screen transform takes them to device
  // coordinates with y up. Multiplying back by w keeps the interpolation perspective-correct.
  vec2 xy = iPosition.xy * rasterParams.screenScale + rasterParams.screenOffset;
  float w = iPosition.w;
  // Vulkan's y points down.
  gl_Position = vec4(xy.x * w, -xy.y * w, iPosition.z * w, w);
#ifndef SPECIALIZED
  // The ubershader's pipelines clamp depth: a draw that clips depth is clipped to 0 <= z <= w here, where a
  // specialised pipeline's rasterizer clips it.
  RenderParams rp = loadRenderParams(instanceRenderIndices[rasterParams.renderIndex].instanceIndex);
  bool depthClip = (rp.flags & (1u << 1)) == 0u;
  gl_ClipDistance[0] = depthClip ? gl_Position.z : 1.0;
  gl_ClipDistance[1] = depthClip ? gl_Position.w - gl_Position.z : 1.0;
#endif
  oUV = iUV;
  oSmoothColor = iColor;
#ifndef SMOOTH_ONLY
  oFlatColor = iColor;
#endif
}

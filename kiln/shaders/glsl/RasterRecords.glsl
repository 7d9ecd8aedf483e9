// Records and bindings of the raster shaders: set 0 the renderer's common set, sets 1 and 2 its texture array,
// set 3 the framebuffer pair's set.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

struct RenderParams
{
  uint ccL;
  uint ccH;
  uint omL;
  uint omH;
  uint flags;
};

struct RDPParams
{
  vec4 primColor;
  vec2 primLOD; // minimum level, fraction
  vec2 primDepth;
  vec4 envColor;
  vec4 fogColor;
  vec4 blendColor;
  float keyCenter[3];
  float keyScale[3];
  int convertK[6];
};

struct RDPTile
{
  uint fmt;
  uint siz;
  uint stride;
  uint address;
  uint palette;
  uint masks;
  uint maskt;
  float shifts;
  float shiftt;
  float uls;
  float ult;
  float lrs;
  float lrt;
  uint cms;
  uint cmt;
  uint nativeSampler;
};

struct RenderIndices
{
  uint instanceIndex;
  uint faceIndicesStart;
  uint rdpTileIndex;
  uint rdpTileCount;
  uint highlightColor;
};

layout(set = 0, binding = 1) uniform FrParams
{
  uint frameCount;
  uint viewUbershaders;
  float ditherNoiseStrength;
} frameParams;

layout(set = 0, binding = 2, std430) readonly buffer InstanceRDPParams
{
  RDPParams instanceRDPParams[];
};

layout(set = 0, binding = 3, std430) readonly buffer RDPTilesBuffer
{
  RDPTile RDPTiles[];
};

// GPUTile records are 52 bytes, which std430 cannot express as a struct: read them as words.
const uint GPUTileWords = 13u;
layout(set = 0, binding = 4, std430) readonly buffer GPUTilesBuffer
{
  uint GPUTiles[];
};

layout(set = 0, binding = 5, std430) readonly buffer InstanceRenderIndices
{
  RenderIndices instanceRenderIndices[];
};

#ifndef SPECIALIZED
layout(set = 0, binding = 6, std430) readonly buffer DynamicRenderParamsBuffer
{
  RenderParams DynamicRenderParams[];
};
#endif

layout(set = 1, binding = 0) uniform texture2D gTextures[];
layout(set = 2, binding = 0) uniform utexture1D gTMEM[];

layout(set = 3, binding = 0) uniform FbParams
{
  vec2 resolution;
  vec2 resolutionScale;
  float horizontalMisalignment;
} fbParams;

layout(push_constant) uniform RasterParams
{
  uint renderIndex;
  uint padding0;
  uint padding1;
  uint padding2;
  vec2 screenScale;
  vec2 screenOffset;
} rasterParams;

#ifdef SPECIALIZED
// The description's words as specialisation constants; read through a local record so that no constant
// expression of them is left for the specialiser.
layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 2) const uint rpColorCombinerL = 0u;
layout(constant_id = 3) const uint rpColorCombinerH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;

RenderParams loadRenderParams(uint instanceIndex)
{
  RenderParams rp;
  rp.omL = rpOtherModeL;
  rp.omH = rpOtherModeH;
  rp.ccL = rpColorCombinerL;
  rp.ccH = rpColorCombinerH;
  rp.flags = rpFlagsValue;
  return rp;
}
#else
RenderParams loadRenderParams(uint instanceIndex)
{
  return DynamicRenderParams[instanceIndex];
}
#endif

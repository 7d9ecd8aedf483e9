#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Decodes a texture from TMEM bytes into RGBA 32-bit float texels.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform TextureDecodeCB
{
  uvec2 Resolution;
  uint fmt;
  uint siz;
  uint address;
  uint stride;
  uint tlut;
  uint palette;
} cb;

layout(set = 0, binding = 1) uniform utexture1D TMEM;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D RGBA32;

uint tmemByte(uint index)
{
  return texelFetch(TMEM, int(index & 4095u), 0).r & 0xFFu;
}

// The byte at offset q of the texture; odd rows swap the 32-bit words of each 64-bit pair.
uint texelByte(uint q, uint hi, bool oddRow, uint mask)
{
  uint a;
  if (oddRow)
  {
    a = cb.address + (q / cb.stride) * cb.stride + ((((q % cb.stride) / 4u) ^ 1u) * 4u) + (q & 3u);
  }
  else
  {
    a = cb.address + q;
  }
  return tmemByte(((a & mask) | hi) & 4095u);
}

vec4 ia16(uint v)
{
  return vec4(float(v >> 8), float(v >> 8), float(v >> 8), float(v & 0xFFu)) / 255.0;
}

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.Resolution.x || id.y >= cb.Resolution.y)
  {
    return;
  }
  uint x = id.x;
  bool oddRow = (id.y & 1u) != 0u;
  bool rgba32 = cb.fmt == 0u && cb.siz == 3u;
  bool usesTlut = cb.tlut > 0u;
  uint s = rgba32 ? 2u : cb.siz;
  uint mask = (rgba32 || usesTlut) ? 2047u : 4095u;
  uint o = id.y * cb.stride + uint(int(x << s) >> 1);
  uint b0 = texelByte(o, 0u, oddRow, mask);
  uint b1 = texelByte(o + 1u, 0u, oddRow, mask);
  uint nibble = (x & 1u) == 0u ? (b0 >> 4) & 15u : b0 & 15u;
  vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
  if (usesTlut)
  {
    uint t = cb.siz == 0u ? 2048u + (cb.palette << 7) + (nibble << 3) : 2048u + (b0 << 3);
    uint v = (tmemByte(t) << 8) | tmemByte(t + 1u);
    if (cb.tlut == 0x8000u)
    {
      color = RGBA16ToFloat4(v);
    }
    else if (cb.tlut == 0xC000u)
    {
      color = ia16(v);
    }
  }
  else
  {
    uint o2 = rgba32 ? o : o + 2u;
    uint hi2 = rgba32 ? 2048u : 0u;
    uint b2 = texelByte(o2, hi2, oddRow, mask);
    uint b3 = texelByte(o2 + 1u, hi2, oddRow, mask);
    if (cb.siz == 3u)
    {
      if (cb.fmt == 0u)
      {
        color = vec4(b0, b1, b2, b3) / 255.0;
      }
      else if (cb.fmt >= 2u && cb.fmt <= 4u)
      {
        color = ((x & 1u) != 0u) ? vec4(b0, b1, b0, b1) / 255.0 : vec4(b2, b3, b2, b3) / 255.0;
      }
    }
    else if (cb.siz == 2u)
    {
      uint v = (b0 << 8) | b1;
      if (cb.fmt == 0u)
      {
        color = RGBA16ToFloat4(v);
      }
      else if (cb.fmt == 3u)
      {
        color = vec4(b0, b0, b0, b1) / 255.0;
      }
      else if (cb.fmt == 2u || cb.fmt == 4u)
      {
        color = vec4(b0, b1, b0, b1) / 255.0;
      }
    }
    else if (cb.siz == 1u)
    {
      if (cb.fmt == 3u)
      {
        float i = Expand4(b0 >> 4);
        color = vec4(i, i, i, Expand4(b0));
      }
      else if (cb.fmt == 0u || cb.fmt == 2u || cb.fmt == 4u)
      {
        color = vec4(float(b0) / 255.0);
      }
    }
    else if (cb.siz == 0u)
    {
      if (cb.fmt == 2u)
      {
        color = vec4(float((cb.palette << 4) | nibble) / 255.0);
      }
      else if (cb.fmt == 3u)
      {
        uint i = nibble & 0xEu;
        float intensity = float(((i << 4) | (i << 1) | (i >> 2)) & 0xFFu) / 255.0;
        color = vec4(intensity, intensity, intensity, (nibble & 1u) != 0u ? 1.0 : 0.0);
      }
      else if (cb.fmt == 0u || cb.fmt == 4u)
      {
        color = vec4(Expand4(nibble));
      }
    }
  }
  imageStore(RGBA32, ivec2(id), color);
}

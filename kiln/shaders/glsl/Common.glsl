// N64 pixel and depth conventions shared by the library's programs.
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_control_flow_attributes : require

uint EndianSwapUINT16(uint v)
{
  return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}

uint EndianSwapUINT32(uint v)
{
  return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

uint EndianSwapUINT(uint v, uint siz)
{
  if (siz == 0u || siz == 1u)
  {
    return v;
  }
  if (siz == 2u)
  {
    return EndianSwapUINT16(v);
  }
  if (siz == 3u)
  {
    return EndianSwapUINT32(v);
  }
  return 0u;
}

float Expand5(uint c)
{
  c &= 0x1Fu;
  return float((c << 3) | (c >> 2)) / 255.0;
}

float Expand4(uint n)
{
  n &= 0xFu;
  return float((n << 4) | n) / 255.0;
}

vec4 RGBA16ToFloat4(uint v)
{
  return vec4(Expand5(v >> 11), Expand5(v >> 6), Expand5(v >> 1), (v & 1u) != 0u ? 1.0 : 0.0);
}

// z18 / 262143 rounded to nearest, as the CPU gives it, for z18 up to 0x3FFFF. A GPU's division need not round
// correctly, so the float is built from the quotient's bits: z18 / (2^18 - 1) is z18's 18 bits repeated.
float Z18ToFloat(uint z)
{
  if (z == 0u)
  {
    return 0.0;
  }
  int top = findMSB(z);
  // From z's top bit: z, then the next copy of it, whose top bit lies 18 places lower.
  uint bits = (z << uint(31 - top)) | (top <= 13 ? z << uint(13 - top) : z >> uint(top - 13));
  return ldexp(float((bits >> 8) + ((bits >> 7) & 1u)), top - 41);
}

// The z18 a depth word stands for: its exponent's leading ones, then the mantissa.
uint Depth16ToZ18(uint v)
{
  uint e = (v & 0xE000u) >> 13;
  uint m = (v & 0x1FFCu) >> 2;
  return (m << (6u - min(6u, e))) + (0x40000u - (0x40000u >> e));
}

float Depth16ToFloat(uint v)
{
  return Z18ToFloat(Depth16ToZ18(v));
}

uint FloatToZ18(float d)
{
  return uint(roundEven(d * 262143.0));
}

uint FloatToDepth16(float d)
{
  uint z = FloatToZ18(d);
  uint e = uint(clamp(31 - findMSB(~(z << 14)), 0, 7));
  uint m = (z >> (6u - min(e, 6u))) & 0x7FFu;
  return (e << 13) | (m << 2);
}

vec4 UINTToFloat4(uint v, uint siz, uint fmt)
{
  if (siz == 1u)
  {
    return vec4(float(v) / 255.0);
  }
  if (siz == 2u)
  {
    return fmt == 0u ? RGBA16ToFloat4(v) : vec4(0.0);
  }
  if (siz == 3u && fmt == 0u)
  {
    return vec4(float((v >> 24) & 0xFFu), float((v >> 16) & 0xFFu), float((v >> 8) & 0xFFu), float(v & 0xFFu)) / 255.0;
  }
  return vec4(0.0);
}

uint FloatToUINT8(float f)
{
  return uint(roundEven(clamp(f, 0.0, 1.0) * 255.0));
}

// fmod with the sign of the dividend.
float TruncMod(float x, float y)
{
  return x - y * trunc(x / y);
}

uint CoverageBit(float alpha, bool usesHDR)
{
  float cvgRange = usesHDR ? 65535.0 : 255.0;
  int cvgModulo = int(TruncMod(roundEven(alpha * cvgRange), 8.0));
  return (cvgModulo & 4) != 0 ? 1u : 0u;
}

uint Float4ToRGBA16(vec4 c, uint dither, bool usesHDR)
{
  uvec3 q = uvec3(roundEven(clamp(c.rgb * 255.0, 0.0, 255.0)));
  q = min(q + dither, uvec3(255u)) >> 3;
  return (q.r << 11) | (q.g << 6) | (q.b << 1) | CoverageBit(c.a, usesHDR);
}

uint Float4ToRGBA32(vec4 c)
{
  return (FloatToUINT8(c.r) << 24) | (FloatToUINT8(c.g) << 16) | (FloatToUINT8(c.b) << 8) | FloatToUINT8(c.a);
}

uint Float4ToUINT(vec4 c, uint siz, uint fmt, bool oddColumn, uint dither, bool usesHDR)
{
  if (siz == 1u)
  {
    return (fmt == 2u || fmt == 4u) ? FloatToUINT8(oddColumn ? c.g : c.r) : 0u;
  }
  if (siz == 2u)
  {
    return fmt == 0u ? Float4ToRGBA16(c, dither, usesHDR) : 0u;
  }
  if (siz == 3u)
  {
    return fmt == 0u ? Float4ToRGBA32(c) : 0u;
  }
  return 0u;
}

// TEA rounds; the key words are fixed for every program.
uint initRand(uint val0, uint val1, uint backoff)
{
  uint v0 = val0;
  uint v1 = val1;
  uint s0 = 0u;
  // Unrolled, so that specialised programs stay free of loops.
  [[unroll]] for (uint n = 0u; n < backoff; n++)
  {
    s0 += 0x9E3779B9u;
    v0 += ((v1 << 4) + 0xA341316Cu) ^ (v1 + s0) ^ ((v1 >> 5) + 0xC8013EA4u);
    v1 += ((v0 << 4) + 0xAD90777Du) ^ (v0 + s0) ^ ((v0 >> 5) + 0x7E95761Eu);
  }
  return v0;
}

const uint DitherPatternMagicSquare[16] = uint[16](0u, 6u, 1u, 7u, 4u, 2u, 5u, 3u, 3u, 5u, 2u, 4u, 7u, 1u, 6u, 0u);
const uint DitherPatternBayer[16] = uint[16](0u, 4u, 1u, 5u, 4u, 0u, 5u, 1u, 3u, 7u, 2u, 6u, 7u, 3u, 6u, 2u);

uint DitherPatternValue(uint pattern, uvec2 coord, uint seed)
{
  uint index = ((coord.y & 3u) << 2) + (coord.x & 3u);
  if (pattern == 0u)
  {
    return DitherPatternMagicSquare[index];
  }
  if (pattern == 1u)
  {
    return DitherPatternBayer[index];
  }
  if (pattern == 2u)
  {
    return seed & 7u;
  }
  return 0u;
}

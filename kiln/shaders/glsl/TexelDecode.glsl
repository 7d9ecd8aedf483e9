// One texel of a texture held in TMEM bytes, as the texture decode and the raster shaders read it. The includer
// defines tmemByte(index) for index 0 to 4095.

// The byte at offset q of the texture; odd rows swap the 32-bit words of each 64-bit pair. Rows are whole 64-bit
// words apart, so the swap flips bit 2 of the offset.
uint texelByte(uint address, uint q, uint hi, bool oddRow, uint mask)
{
  uint a = address + (oddRow ? q ^ 4u : q);
  return tmemByte(((a & mask) | hi) & 4095u);
}

vec4 ia16(uint v)
{
  return vec4(float(v >> 8), float(v >> 8), float(v >> 8), float(v & 0xFFu)) / 255.0;
}

// Texel (x, y) of a texture of format fmt and size siz at TMEM byte address with rows of stride bytes.
vec4 decodeTexel(uint x, uint y, uint fmt, uint siz, uint address, uint stride, uint tlut, uint palette)
{
  bool oddRow = (y & 1u) != 0u;
  bool rgba32 = fmt == 0u && siz == 3u;
  bool usesTlut = tlut > 0u;
  uint s = rgba32 ? 2u : siz;
  uint mask = (rgba32 || usesTlut) ? 2047u : 4095u;
  uint o = y * stride + uint(int(x << s) >> 1);
  uint b0 = texelByte(address, o, 0u, oddRow, mask);
  uint nibble = (x & 1u) == 0u ? (b0 >> 4) & 15u : b0 & 15u;
  vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
  if (usesTlut)
  {
    uint t = siz == 0u ? 2048u + (palette << 7) + (nibble << 3) : 2048u + (b0 << 3);
    uint v = (tmemByte(t & 4095u) << 8) | tmemByte((t + 1u) & 4095u);
    if (tlut == 0x8000u)
    {
      color = RGBA16ToFloat4(v);
    }
    else if (tlut == 0xC000u)
    {
      color = ia16(v);
    }
    return color;
  }
  // Only the sizes that use them read the second byte and the second pair.
  if (siz == 3u)
  {
    uint b1 = texelByte(address, o + 1u, 0u, oddRow, mask);
    uint o2 = rgba32 ? o : o + 2u;
    uint hi2 = rgba32 ? 2048u : 0u;
    uint b2 = texelByte(address, o2, hi2, oddRow, mask);
    uint b3 = texelByte(address, o2 + 1u, hi2, oddRow, mask);
    if (fmt == 0u)
    {
      color = vec4(b0, b1, b2, b3) / 255.0;
    }
    else if (fmt >= 2u && fmt <= 4u)
    {
      color = ((x & 1u) != 0u) ? vec4(b0, b1, b0, b1) / 255.0 : vec4(b2, b3, b2, b3) / 255.0;
    }
  }
  else if (siz == 2u)
  {
    uint b1 = texelByte(address, o + 1u, 0u, oddRow, mask);
    uint v = (b0 << 8) | b1;
    if (fmt == 0u)
    {
      color = RGBA16ToFloat4(v);
    }
    else if (fmt == 3u)
    {
      color = vec4(b0, b0, b0, b1) / 255.0;
    }
    else if (fmt == 2u || fmt == 4u)
    {
      color = vec4(b0, b1, b0, b1) / 255.0;
    }
  }
  else if (siz == 1u)
  {
    if (fmt == 3u)
    {
      float i = Expand4(b0 >> 4);
      color = vec4(i, i, i, Expand4(b0));
    }
    else if (fmt == 0u || fmt == 2u || fmt == 4u)
    {
      color = vec4(float(b0) / 255.0);
    }
  }
  else if (siz == 0u)
  {
    if (fmt == 2u)
    {
      color = vec4(float((palette << 4) | nibble) / 255.0);
    }
    else if (fmt == 3u)
    {
      uint i = nibble & 0xEu;
      float intensity = float(((i << 4) | (i << 1) | (i >> 2)) & 0xFFu) / 255.0;
      color = vec4(intensity, intensity, intensity, (nibble & 1u) != 0u ? 1.0 : 0.0);
    }
    else if (fmt == 0u || fmt == 4u)
    {
      color = vec4(Expand4(nibble));
    }
  }
  return color;
}

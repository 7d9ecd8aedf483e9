#version 450
// Rewrites each value by a mode, a shift and flags given as specialisation constants. The constants are read
// through a function-local struct, so only plain OpSpecConstant remains after spirv-opt.
layout(local_size_x = 64) in;

layout(constant_id = 0) const uint kMode = 0;
layout(constant_id = 1) const uint kShift = 0;
layout(constant_id = 2) const uint kFlags = 0;

layout(std430, set = 0, binding = 0) buffer Values
{
  uint values[];
};

struct Params
{
  uint mode;
  uint shift;
  uint flags;
};

uint apply(Params p, uint x)
{
  uint r = x;
  if ((p.flags & 1u) != 0u)
  {
    r = r * 3u + 1u;
  }
  switch (p.mode)
  {
  case 0u:
    r += 7u;
    break;
  case 1u:
    r ^= 0x55u;
    break;
  case 2u:
    r = r << (p.shift & 7u);
    break;
  default:
    r = ~r;
    break;
  }
  if ((p.flags & 2u) != 0u && p.shift > 2u)
  {
    r = r >> 1;
  }
  int s = int(r) - int(p.shift * 5u);
  r = (p.flags & 4u) != 0u ? uint(s / 3) : r;
  return r;
}

void main()
{
  Params p;
  p.mode = kMode;
  p.shift = kShift;
  p.flags = kFlags;
  uint i = gl_GlobalInvocationID.x;
  values[i] = apply(p, values[i]);
}

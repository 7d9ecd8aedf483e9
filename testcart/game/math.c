/* Small float helpers: the cartridge links no maths library. */
#include "game.h"

#define PI_F 3.14159265f

f32 m_sin(f32 x)
{
  f32 x2;
  /* Whole turns are added or subtracted until x lies in [-pi, pi], one turn per loop pass, so a
     huge argument costs many passes. */
  while (x > PI_F)
    x -= 2.0f * PI_F;
  while (x < -PI_F)
    x += 2.0f * PI_F;
  /* Reflecting with sin(pi - x) = sin(x) brings x into [-pi/2, pi/2], where the short series stays
     accurate; for example, x = 2.5 becomes about 0.642. */
  if (x > PI_F * 0.5f)
    x = PI_F - x;
  else if (x < -PI_F * 0.5f)
    x = -PI_F - x;
  x2 = x * x;
  /* This is the Taylor series x - x^3/6 + x^5/120 - x^7/5040 in nested form. */
  return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f)));
}

f32 m_cos(f32 x)
{
  /* Cosine is sine shifted by a quarter turn, reusing the same range folding. */
  return m_sin(x + PI_F * 0.5f);
}

f32 m_sqrt(f32 x)
{
  f32 r;
  __asm__("sqrt.s %0, %1" : "=f"(r) : "f"(x));
  return r;
}

void mtx_identity(f32 m[4][4])
{
  int i, j;
  for (i = 0; i < 4; i++)
    for (j = 0; j < 4; j++)
      m[i][j] = i == j ? 1.0f : 0.0f;
}

void mtx_perspective(f32 m[4][4], f32 fovy, f32 aspect, f32 n, f32 f)
{
  f32 half = fovy * (PI_F / 360.0f);
  /* fovy is in degrees, halved and turned into radians, so 60 gives about 0.5236 and a cotangent
     of about 1.732. */
  f32 cot = m_cos(half) / m_sin(half);
  mtx_identity(m);
  m[0][0] = cot / aspect;
  m[1][1] = cot;
  m[2][2] = (n + f) / (n - f);
  m[2][3] = -1.0f;
  m[3][2] = 2.0f * n * f / (n - f);
  m[3][3] = 0.0f;
}

void mtx_translate_rotate(f32 m[4][4], f32 x, f32 y, f32 z, f32 yaw)
{
  f32 s = m_sin(yaw);
  f32 c = m_cos(yaw);
  mtx_identity(m);
  m[0][0] = c;
  m[0][2] = -s;
  m[2][0] = s;
  m[2][2] = c;
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

/* s15.16: the integer halves of all sixteen values, then the fractions. */
void mtx_to_fixed(Mtx* out, const f32 m[4][4])
{
  u16* ints = (u16*)&out->m[0][0];
  u16* fracs = (u16*)&out->m[2][0];
  int i, j;
  for (i = 0; i < 4; i++)
  {
    for (j = 0; j < 4; j++)
    {
      /* Scaling by 65536 gives the fixed-point value; for example, 1.5 becomes 0x00018000, giving
         an integer half of 0x0001 and a fraction of 0x8000. */
      s32 v = (s32)(m[i][j] * 65536.0f);
      ints[i * 4 + j] = (u16)((u32)v >> 16);
      fracs[i * 4 + j] = (u16)((u32)v & 0xFFFF);
    }
  }
}

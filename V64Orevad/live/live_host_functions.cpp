/*
 * Wraps the runtime's rounding macros as plain functions that live-generated code can call at a
 * fixed address. round uses the ROUND_* macros. ceil and floor apply ceilf/ceil or floorf/floor
 * first, then truncate the value, which is already integral. The rounding-mode pair forwards to
 * the runtime's set_cop1_cs and get_cop1_cs.
 */
#include "V64Orevad/live/live_host_functions.h"

#include "V64Orevad/live/live_generator.h"
#include "libxrt/include/xrt/recomp.h"

namespace V64Orevad
{

int32_t live_round_w_s(float x)
{
  return ROUND_W_S(x);
}

int32_t live_round_w_d(double x)
{
  return ROUND_W_D(x);
}

int64_t live_round_l_s(float x)
{
  return ROUND_L_S(x);
}

int64_t live_round_l_d(double x)
{
  return ROUND_L_D(x);
}

int32_t live_ceil_w_s(float x)
{
  return TRUNC_W_S(ceilf(x));
}

int32_t live_ceil_w_d(double x)
{
  return TRUNC_W_D(ceil(x));
}

int64_t live_ceil_l_s(float x)
{
  return TRUNC_L_S(ceilf(x));
}

int64_t live_ceil_l_d(double x)
{
  return TRUNC_L_D(ceil(x));
}

int32_t live_floor_w_s(float x)
{
  return TRUNC_W_S(floorf(x));
}

int32_t live_floor_w_d(double x)
{
  return TRUNC_W_D(floor(x));
}

int64_t live_floor_l_s(float x)
{
  return TRUNC_L_S(floorf(x));
}

int64_t live_floor_l_d(double x)
{
  return TRUNC_L_D(floor(x));
}

void set_host_rounding_mode(uint32_t mode)
{
  set_cop1_cs(mode);
}

uint32_t get_host_rounding_mode()
{
  return get_cop1_cs();
}

} // namespace V64Orevad

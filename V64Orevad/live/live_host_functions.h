// Host functions that live-generated code calls for the roundings it does not express in machine code. Each
// gives the value the generated C gives for the same instruction.
#pragma once

#include <cstdint>

namespace V64Orevad
{

// round.w/round.l: nearest, halves to even, whatever the rounding mode.
int32_t live_round_w_s(float x);
int32_t live_round_w_d(double x);
int64_t live_round_l_s(float x);
int64_t live_round_l_d(double x);
int32_t live_ceil_w_s(float x);
int32_t live_ceil_w_d(double x);
int64_t live_ceil_l_s(float x);
int64_t live_ceil_l_d(double x);
int32_t live_floor_w_s(float x);
int32_t live_floor_w_d(double x);
int64_t live_floor_l_s(float x);
int64_t live_floor_l_d(double x);

} // namespace V64Orevad

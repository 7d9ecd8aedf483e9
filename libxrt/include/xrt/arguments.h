// Arguments and results of runtime functions called from translated code.
#pragma once

#include "xrt/rdram.h"
#include "xrt/recomp.h"

#include <cstdint>

namespace xrt
{

inline std::uint32_t first_argument_u32(std::uint8_t*, xrt_context* ctx)
{
  return static_cast<std::uint32_t>(ctx->r4);
}
inline std::uint32_t second_argument_u32(std::uint8_t*, xrt_context* ctx)
{
  return static_cast<std::uint32_t>(ctx->r5);
}
inline std::uint32_t third_argument_u32(std::uint8_t*, xrt_context* ctx)
{
  return static_cast<std::uint32_t>(ctx->r6);
}
inline std::uint32_t fourth_argument_u32(std::uint8_t*, xrt_context* ctx)
{
  return static_cast<std::uint32_t>(ctx->r7);
}

// Fifth and later 32-bit arguments: stack words at sp + 0x10 + 4 * index.
inline std::uint32_t stack_argument_u32(std::uint8_t* rdram, xrt_context* ctx, unsigned index)
{
  return load_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + 0x10 + 4 * index);
}

// A 64-bit value from a register pair, the first register holding the high word.
inline std::uint64_t pair_u64(gpr high, gpr low)
{
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | static_cast<std::uint32_t>(low);
}

inline gpr sign_extend32(std::uint32_t value)
{
  return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

inline void set_return_u32(xrt_context* ctx, std::uint32_t value)
{
  ctx->r2 = sign_extend32(value);
}

// v0 = zero-extended value (entry points that say so).
inline void set_return_u32_zero_extended(xrt_context* ctx, std::uint32_t value)
{
  ctx->r2 = value;
}

// v0 = high word, v1 = low word, each sign-extended.
inline void set_return_u64(xrt_context* ctx, std::uint64_t value)
{
  ctx->r2 = sign_extend32(static_cast<std::uint32_t>(value >> 32));
  ctx->r3 = sign_extend32(static_cast<std::uint32_t>(value));
}

} // namespace xrt

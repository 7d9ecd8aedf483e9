// Shared pieces of the game render hooks: game symbols, game memory access, calls of the game's own
// functions and the per-thread re-entry flag of a replacing hook.
#pragma once

#include "host/core/version.h"
#include "xrt/arguments.h"
#include "xrt/rdram.h"

#include <cstdint>
#include <cstring>

namespace vesk::hooks
{

inline std::uint32_t symbol(GameSymbol name)
{
  return symbol_value(name);
}

// A KSEG0 address inside the first 8 MiB.
constexpr bool is_game_address(std::uint32_t address)
{
  return address >= 0x80000000u && address <= 0x807FFFFFu;
}

inline float load_f32(std::uint8_t* rdram, std::uint32_t address)
{
  const std::uint32_t bits = xrt::load_u32(rdram, address);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

inline void store_f32(std::uint8_t* rdram, std::uint32_t address, float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  xrt::store_u32(rdram, address, bits);
}

inline float bits_to_f32(std::uint32_t bits)
{
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Runs the game's function at the symbol's address with the caller's context.
inline void call_game(std::uint8_t* rdram, xrt_context* ctx, GameSymbol function)
{
  get_function(static_cast<std::int32_t>(symbol(function)))(rdram, ctx);
}

// Sets a replacing hook's "inside" flag for the duration of its own call of the game function, and
// clears it again even when that call unwinds.
class InsideScope
{
public:
  explicit InsideScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~InsideScope() { m_flag = false; }
  InsideScope(const InsideScope&) = delete;
  InsideScope& operator=(const InsideScope&) = delete;

private:
  bool& m_flag;
};

// Runs a function when the scope ends, also when it unwinds.
template <typename F> class OnExit
{
public:
  explicit OnExit(F function) : m_function(function) {}
  ~OnExit() { m_function(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

private:
  F m_function;
};

} // namespace vesk::hooks

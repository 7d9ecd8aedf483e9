// A small game-memory fixture for host hooks: 8 MiB of RDRAM at 0x80000000 and a register context
// with a stack, plus calls with arguments in a0..a3 and on the stack.
#pragma once

#include "xrt/arguments.h"
#include "xrt/rdram.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vesk::test
{

class GuestMemory
{
public:
  static constexpr std::uint32_t base = 0x80000000u;
  static constexpr std::uint32_t size = 0x800000u;
  static constexpr std::uint32_t stack_top = base + size - 0x100;

  GuestMemory() : m_bytes(size, 0) {}

  std::uint8_t* rdram() { return m_bytes.data(); }
  xrt_context& ctx() { return m_ctx; }

  // Calls a hook with up to four register arguments and any further ones at sp+0x10; returns v0 as s32.
  std::int32_t call(void (*hook)(std::uint8_t*, xrt_context*), std::initializer_list<std::uint32_t> args)
  {
    m_ctx = xrt_context{};
    m_ctx.r29 = xrt::sign_extend32(stack_top);
    gpr* registers[] = {&m_ctx.r4, &m_ctx.r5, &m_ctx.r6, &m_ctx.r7};
    unsigned index = 0;
    for (const std::uint32_t arg : args)
    {
      if (index < 4)
        *registers[index] = xrt::sign_extend32(arg);
      else
        put32(stack_top + 0x10 + 4 * (index - 4), arg);
      ++index;
    }
    m_ctx.r2 = 0xDEADBEEF;
    hook(rdram(), &m_ctx);
    return static_cast<std::int32_t>(m_ctx.r2);
  }

  std::uint32_t get32(std::uint32_t address) { return xrt::load_u32(rdram(), address); }
  void put32(std::uint32_t address, std::uint32_t value) { xrt::store_u32(rdram(), address, value); }
  void putf(std::uint32_t address, float value)
  {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put32(address, bits);
  }
  float getf(std::uint32_t address)
  {
    const std::uint32_t bits = get32(address);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  std::uint16_t get16(std::uint32_t address) { return xrt::load_u16(rdram(), address); }
  void put16(std::uint32_t address, std::uint16_t value) { xrt::store_u16(rdram(), address, value); }
  std::uint8_t get8(std::uint32_t address) { return xrt::load_u8(rdram(), address); }
  void put8(std::uint32_t address, std::uint8_t value) { xrt::store_u8(rdram(), address, value); }
  void put_bytes(std::uint32_t address, std::initializer_list<std::uint8_t> bytes)
  {
    for (const std::uint8_t b : bytes)
      put8(address++, b);
  }

private:
  std::vector<std::uint8_t> m_bytes;
  xrt_context m_ctx{};
};

} // namespace vesk::test

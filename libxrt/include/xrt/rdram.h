// Game memory access: RDRAM holds the game's big-endian memory as 32-bit host-order words, so bytes
// live at address ^ 3 and halfwords at address ^ 2. Game addresses are 32-bit KSEG0 addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xrt
{

// Size of the address-space reservation and of its read-write part.
constexpr std::uint64_t rdram_reserved_size = 0x100000000ull;
constexpr std::size_t rdram_writable_size = 0x20000000;

// Host location of a game address (wraps in 32 bits, so non-KSEG0 addresses land in the no-access part).
inline std::uint8_t* to_host(std::uint8_t* rdram, std::uint32_t address)
{
  return rdram + static_cast<std::uint32_t>(address - 0x80000000u);
}

// KSEG0 and KSEG1 addresses lose their top three bits; anything else is kept.
constexpr std::uint32_t physical_address(std::uint32_t address)
{
  return (address >= 0x80000000u && address < 0xC0000000u) ? (address & 0x1FFFFFFFu) : address;
}

inline std::uint32_t load_u32(std::uint8_t* rdram, std::uint32_t address)
{
  std::uint32_t value;
  std::memcpy(&value, to_host(rdram, address), sizeof(value));
  return value;
}

inline void store_u32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
  std::memcpy(to_host(rdram, address), &value, sizeof(value));
}

inline std::int32_t load_s32(std::uint8_t* rdram, std::uint32_t address)
{
  return static_cast<std::int32_t>(load_u32(rdram, address));
}

inline std::uint16_t load_u16(std::uint8_t* rdram, std::uint32_t address)
{
  std::uint16_t value;
  std::memcpy(&value, to_host(rdram, address ^ 2), sizeof(value));
  return value;
}

inline void store_u16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value)
{
  std::memcpy(to_host(rdram, address ^ 2), &value, sizeof(value));
}

inline std::uint8_t load_u8(std::uint8_t* rdram, std::uint32_t address)
{
  return *to_host(rdram, address ^ 3);
}

inline void store_u8(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value)
{
  *to_host(rdram, address ^ 3) = value;
}

// Runtime bookkeeping kept as host 64-bit values inside game records (not high-word-first pairs).
inline std::uint64_t load_host_u64(std::uint8_t* rdram, std::uint32_t address)
{
  std::uint64_t value;
  std::memcpy(&value, to_host(rdram, address), sizeof(value));
  return value;
}

inline void store_host_u64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value)
{
  std::memcpy(to_host(rdram, address), &value, sizeof(value));
}

} // namespace xrt

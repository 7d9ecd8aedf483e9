// 8 MiB of RDRAM as host-order words, with display lists written as command pairs.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vesk::test
{

class FakeRdram
{
public:
  static constexpr std::uint32_t size = 0x800000;

  FakeRdram() : m_bytes(size, 0) {}

  std::uint8_t* data() { return m_bytes.data(); }
  std::uint32_t word(std::uint32_t address) const
  {
    std::uint32_t value;
    std::memcpy(&value, m_bytes.data() + address, sizeof(value));
    return value;
  }
  void put(std::uint32_t address, std::uint32_t value) { std::memcpy(m_bytes.data() + address, &value, 4); }
  // Commands (w0, w1) from address on; returns the address after the last.
  std::uint32_t list(std::uint32_t address, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> commands)
  {
    for (const auto& [w0, w1] : commands)
    {
      put(address, w0);
      put(address + 4, w1);
      address += 8;
    }
    return address;
  }
  std::pair<std::uint32_t, std::uint32_t> command(std::uint32_t address) const
  {
    return {word(address), word(address + 4)};
  }
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
  std::vector<std::uint8_t> m_bytes;
};

} // namespace vesk::test

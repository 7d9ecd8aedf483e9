// An RDRAM image with host-order words (8 MiB unless asked for more), a writer of display-list commands and N64
// fixed-point matrices.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vesk::test
{

constexpr std::uint32_t s_rdram_size = 8 * 1024 * 1024;

struct Rdram
{
  explicit Rdram(std::size_t size = s_rdram_size) : bytes(size, 0) {}

  std::vector<std::uint8_t> bytes;

  void word(std::uint32_t address, std::uint32_t value) { std::memcpy(bytes.data() + address, &value, 4); }
  std::uint32_t word(std::uint32_t address) const
  {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + address, 4);
    return value;
  }
  // Stores an Mtx (row-major m[r][c] at m[4r + c]) as 16.16 fixed point.
  void matrix(std::uint32_t address, const float m[16])
  {
    std::uint32_t whole[16];
    std::uint32_t fraction[16];
    for (int j = 0; j < 16; ++j)
    {
      const std::int32_t fixed = std::int32_t(std::lround(double(m[j]) * 65536.0));
      whole[j] = std::uint32_t(fixed) >> 16;
      fraction[j] = std::uint32_t(fixed) & 0xFFFF;
    }
    for (int k = 0; k < 8; ++k)
    {
      word(address + 4 * k, (whole[2 * k] << 16) | whole[2 * k + 1]);
      word(address + 32 + 4 * k, (fraction[2 * k] << 16) | fraction[2 * k + 1]);
    }
  }
};

// Writes commands one after another.
class ListWriter
{
public:
  ListWriter(Rdram& rdram, std::uint32_t start) : m_rdram(rdram), m_start(start), m_next(start) {}

  ListWriter& cmd(std::uint32_t w0, std::uint32_t w1)
  {
    m_rdram.word(m_next, w0);
    m_rdram.word(m_next + 4, w1);
    m_next += 8;
    return *this;
  }
  std::uint32_t start() const { return m_start; }
  std::uint32_t next() const { return m_next; }

private:
  Rdram& m_rdram;
  std::uint32_t m_start;
  std::uint32_t m_next;
};

// F3DEX2 command words.
namespace gbi
{
// G_MTX: params 4 projection, 2 load, 1 no push (modelview).
inline std::uint32_t mtx(std::uint32_t params)
{
  return 0xDA380000u | params;
}
constexpr std::uint32_t s_mtx_projection_load = 0xDA380007u;
constexpr std::uint32_t s_mtx_modelview_load = 0xDA380003u;
inline std::uint32_t vtx(std::uint32_t count)
{
  return 0x01000000u | (count << 12) | ((count * 2) & 0xFF);
}
constexpr std::uint32_t s_tri1 = 0x05000204u;
constexpr std::uint32_t s_tri2 = 0x06000204u;
constexpr std::uint32_t s_call = 0xDE000000u;
constexpr std::uint32_t s_branch = 0xDE010000u;
constexpr std::uint32_t s_end = 0xDF000000u;
inline std::uint32_t segment(std::uint32_t index)
{
  return 0xDB060000u | (index * 4);
}
} // namespace gbi

inline void identity(float m[16])
{
  for (int j = 0; j < 16; ++j)
    m[j] = (j % 5 == 0) ? 1.0f : 0.0f;
}

inline void translation(float m[16], float x, float y, float z)
{
  identity(m);
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

// A perspective view-projection of a camera at (x, y, z) looking down -z: view translation times a projection
// whose column 3 is (0, 0, -1, 0).
inline void camera_at(float m[16], float x, float y, float z)
{
  for (int j = 0; j < 16; ++j)
    m[j] = 0.0f;
  m[0] = 1.0f;
  m[5] = 1.0f;
  m[10] = -1.0f;
  m[11] = -1.0f;
  m[12] = -x;
  m[13] = -y;
  m[14] = z - 2.0f;
  m[15] = z;
}

inline void orthographic(float m[16])
{
  identity(m);
  m[0] = 2.0f / 320.0f;
  m[5] = 2.0f / 240.0f;
  m[12] = -1.0f;
  m[13] = -1.0f;
}

} // namespace vesk::test

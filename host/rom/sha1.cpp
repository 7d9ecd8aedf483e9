#include "host/rom/sha1.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace vesk
{
namespace
{

void compress(std::array<uint32_t, 5>& state, const uint8_t* block)
{
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
           uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i)
    w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // One loop per round function: no branch inside, so each can be unrolled.
  const auto round = [&](int i, uint32_t f, uint32_t k)
  {
    const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; ++i)
    round(i, (b & c) | (~b & d), 0x5A827999);
  for (int i = 20; i < 40; ++i)
    round(i, b ^ c ^ d, 0x6ED9EBA1);
  for (int i = 40; i < 60; ++i)
    round(i, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
  for (int i = 60; i < 80; ++i)
    round(i, b ^ c ^ d, 0xCA62C1D6);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

} // namespace

void Sha1(const uint8_t* data, size_t length, char out[41])
{
  std::array<uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t whole = length - length % 64;
  for (size_t i = 0; i < whole; i += 64)
    compress(state, data + i);

  // The tail, 0x80, zeros and the bit length as a big-endian 64-bit number: one or two blocks.
  uint8_t tail[128] = {};
  const size_t rest = length - whole;
  if (rest)
    std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  const size_t tail_size = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
  for (size_t i = 0; i < tail_size; i += 64)
    compress(state, tail + i);

  for (int i = 0; i < 5; ++i)
    std::snprintf(out + 8 * i, 9, "%08x", state[i]);
}

} // namespace vesk

#include "host/rom/sha1.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VESK_SHA1_X86 1
#endif

namespace vesk
{
namespace
{

using State = std::array<uint32_t, 5>;
using CompressBlocks = void (*)(State& state, const uint8_t* blocks, size_t count);

void compress(State& state, const uint8_t* block)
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

void compress_portable(State& state, const uint8_t* blocks, size_t count)
{
  for (size_t i = 0; i < count; ++i)
    compress(state, blocks + 64 * i);
}

#if defined(VESK_SHA1_X86)
// The CPU's SHA extensions: four rounds per sha1rnds4, the schedule by sha1msg1/sha1msg2. abcd holds a in its
// highest lane; e rides in the highest lane of its own register.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(State& state, const uint8_t* blocks, size_t count)
{
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (size_t n = 0; n < count; ++n)
  {
    const uint8_t* block = blocks + 64 * n;
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i)
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byte_swap);

    // Rounds 0-3 take e from the state; later groups derive it from the a four rounds before.
    __m128i e1;
    e0 = _mm_add_epi32(e0, msg[0]);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
#pragma GCC unroll 19
    for (int group = 1; group < 20; ++group)
    {
      // The message words of this group: the first four as loaded, then each from the four groups before it.
      __m128i& words = msg[group % 4];
      if (group >= 4)
      {
        words = _mm_sha1msg1_epu32(words, msg[(group + 1) % 4]);
        words = _mm_xor_si128(words, msg[(group + 2) % 4]);
        words = _mm_sha1msg2_epu32(words, msg[(group + 3) % 4]);
      }
      __m128i& e_next = (group % 2) ? e0 : e1;
      __m128i& e_prev = (group % 2) ? e1 : e0;
      e_prev = _mm_sha1nexte_epu32(e_prev, words);
      e_next = abcd;
      abcd = (group / 5 == 0)   ? _mm_sha1rnds4_epu32(abcd, e_prev, 0)
             : (group / 5 == 1) ? _mm_sha1rnds4_epu32(abcd, e_prev, 1)
             : (group / 5 == 2) ? _mm_sha1rnds4_epu32(abcd, e_prev, 2)
                                : _mm_sha1rnds4_epu32(abcd, e_prev, 3);
    }
    // The last group, odd, left its a of round 76 in e0: e of the result.
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#endif

CompressBlocks pick_compress()
{
#if defined(VESK_SHA1_X86)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool sse41 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE4_1);
  if (sse41 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA))
    return &compress_sha_ni;
#endif
  return &compress_portable;
}

void digest(CompressBlocks compress_blocks, const uint8_t* data, size_t length, char out[41])
{
  State state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const size_t whole = length - length % 64;
  compress_blocks(state, data, whole / 64);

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
  compress_blocks(state, tail, tail_size / 64);

  for (int i = 0; i < 5; ++i)
    std::snprintf(out + 8 * i, 9, "%08x", state[i]);
}

} // namespace

void Sha1(const uint8_t* data, size_t length, char out[41])
{
  static const CompressBlocks compress_blocks = pick_compress();
  digest(compress_blocks, data, length, out);
}

void Sha1Portable(const uint8_t* data, size_t length, char out[41])
{
  digest(&compress_portable, data, length, out);
}

} // namespace vesk

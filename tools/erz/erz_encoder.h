// ERZ encoder (methods 1 and 2), the build-time counterpart of the host's decoder in host/rom/erz.h.
//
// Container: "ERZ" (or "RNC"), method byte, unpacked size, packed size, CRC-16/ARC of the unpacked
// data, CRC-16/ARC of the payload (all big-endian), two zero bytes, then the payload.
//
// Method 1 payload: 16-bit little-endian words whose bits are used from the low bit up; the first two
// bits of the stream are zero. Bytes of a literal run follow the bit word that is being read at that
// point; the next bit word starts after them. Per chunk: three Huffman tables (literal-run lengths,
// match distances - 1, match lengths - 2; each a 5-bit symbol count and 4-bit code lengths), a 16-bit
// count of literal runs, then runs and matches alternating. Values above 1 are a symbol s with s - 1
// extra bits: 2^(s-1) + extra.
//
// Method 2 payload: bit bytes used from the most significant bit down, the first two bits zero; a new
// bit byte is taken only when a bit is needed and the previous one is used up, so literal, offset and
// count bytes written before that point come first in the stream. Ends with bits 1 1 1 1, a zero
// byte, and a 0 bit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vesk::erz
{

// A whole container. method is 1 or 2 (std::invalid_argument otherwise); magic is "ERZ" or "RNC".
std::vector<uint8_t> pack(std::span<const uint8_t> data, int method, std::string_view magic = "ERZ");

} // namespace vesk::erz

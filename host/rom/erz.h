// ERZ containers: an 18-byte big-endian header (magic "ERZ" or "RNC", method, unpacked size, packed
// size, CRC-16 of the unpacked data and of the payload) followed by the payload. Method 1 is
// Huffman-coded LZ, method 2 a plain bit-coded LZ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesk::erz
{

constexpr size_t kHeaderSize = 18;
// Largest unpacked size accepted: a whole cartridge's address space. Containers unpack into RDRAM or a ROM image.
constexpr size_t kMaxUnpackedSize = size_t{64} << 20;

// The header as read. The two CRC flags are written only when verification is asked for.
struct UnpackInfo
{
  uint32_t method = 0;
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  uint16_t unpacked_crc = 0;
  uint16_t packed_crc = 0;
  bool packed_crc_ok = false;
  bool unpacked_crc_ok = false;
};

// CRC-16/ARC (reflected 0xA001, initial 0, no final XOR).
uint16_t crc16(const uint8_t* data, size_t length);

// Checks the magic and the sizes and fills info from the header. False with the reason in error
// ("short header", "bad magic", "packed size exceeds input", "unpacked size too large").
bool read_header(std::span<const uint8_t> input, UnpackInfo& info, std::string& error);

// Decodes the container at input into out (emptied first). The reservation is bounded by what the payload can
// produce, not by the header's claim. On success out holds at least the unpacked size (a method-2 stream may run on to
// its end marker; out is not cut). Output more than 64 KiB past the unpacked size fails ("runaway method-2 stream", or
// "output overrun" for a method-1 chunk), and so does a stream that reads past the 8 zero bytes after its payload
// ("method 1 read past end", "method 2 read past end"). With verify, the CRC flags of info are set; a CRC mismatch
// is not a failure. On failure error says why and info keeps the header values read so far.
bool unpack(const uint8_t* input, size_t input_size, std::vector<uint8_t>& out, UnpackInfo& info, std::string& error,
            bool verify);

// Decodes into dest, which must hold the unpacked size. Writes exactly the unpacked size and never
// past it: a stream that would produce more is an "output overrun" error, a destination smaller than
// the header's unpacked size is "unpacked size exceeds destination". On failure dest may hold part
// of the output.
bool unpack_into(std::span<const uint8_t> input, std::span<uint8_t> dest, UnpackInfo& info, std::string& error,
                 bool verify);

// The method decoders. padded is the payload followed by 8 zero bytes; they append to out and throw
// an exception derived from std::runtime_error on corrupt streams and on an unpacked size above the limit.
void unpack_method1(const std::vector<uint8_t>& padded, uint32_t unpacked_size, std::vector<uint8_t>& out);
void unpack_method2(const std::vector<uint8_t>& padded, uint32_t unpacked_size, std::vector<uint8_t>& out);

} // namespace vesk::erz

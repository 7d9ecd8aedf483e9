// Builds zip archives for tests: stored, deflate and Zstandard members, with fields that can lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace vesk::test
{

// One member to write; the two optionals put false values in both the local header and the
// directory entry while the data itself stays true.
struct ZipMember
{
  std::string name;
  std::string data;
  std::uint16_t method = 8;                     // 0 stored, 8 deflate, 93 zstd
  std::optional<std::uint32_t> declared_size{}; // replaces the true uncompressed size in the headers
  std::optional<std::uint32_t> crc{};           // replaces the true CRC-32
};

// Writes little-endian, as zip fields are; only the low 16 bits of value are kept.
inline void put16(std::string& out, std::uint32_t value)
{
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Writes the low half first, giving four little-endian bytes.
inline void put32(std::string& out, std::uint32_t value)
{
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Returns the data as it will sit in the archive: unchanged for method 0, Zstandard at level 3 for
// 93, and raw deflate for any other method number.
inline std::string compress_member(const ZipMember& member)
{
  if (member.method == 0)
    return member.data;
  if (member.method == 93)
  {
    // ZSTD_compressBound sizes the buffer for the worst case, then it is cut to the length
    // ZSTD_compress returns.
    std::string out(ZSTD_compressBound(member.data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), member.data.data(), member.data.size(), 3));
    return out;
  }
  z_stream stream{};
  // Negative window bits give raw deflate with no zlib header or checksum, the form zip stores.
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, member.data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data.data()));
  stream.avail_in = static_cast<uInt>(member.data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call is enough because deflateBound sized the output for the whole input.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Lays out every local header with its data, then the central directory, then the end record, so
// the directory starts exactly at body's size.
inline std::string make_zip(const std::vector<ZipMember>& members)
{
  std::string body;
  std::string directory;
  for (const ZipMember& member : members)
  {
    const std::string packed = compress_member(member);
    const std::uint32_t crc = member.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(member.data.data()), static_cast<uInt>(member.data.size()))));
    const std::uint32_t size = member.declared_size.value_or(static_cast<std::uint32_t>(member.data.size()));
    // Taken before the local header is written, this is the offset the directory entry gives for
    // this member.
    const auto offset = static_cast<std::uint32_t>(body.size());
    put32(body, 0x04034b50);
    put16(body, 20);
    put16(body, 0);
    put16(body, member.method);
    put32(body, 0);
    put32(body, crc);
    // The compressed size is always the true packed length; only the uncompressed size and the CRC
    // can lie.
    put32(body, static_cast<std::uint32_t>(packed.size()));
    put32(body, size);
    put16(body, static_cast<std::uint32_t>(member.name.size()));
    put16(body, 0);
    body += member.name;
    body += packed;

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, member.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(packed.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(member.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // Zero external attributes, then the local header offset recorded above.
    put32(directory, 0);
    put32(directory, offset);
    directory += member.name;
  }
  std::string out = body + directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  // The directory offset is body.size() because the directory follows the last member's data
  // directly.
  put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

} // namespace vesk::test

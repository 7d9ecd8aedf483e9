#include "host/rom/erz.h"

#include "common/byte_order.h"
#include "host/rom/erz_private.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::erz
{
namespace
{

// Zero bytes after the payload. A valid stream's last bits may read into them; a stream that reads past them is
// refused, so that a decode's work is bounded by its input rather than by the header's claim.
constexpr size_t kInputPadding = 8;
constexpr size_t kReserveSlack = 4096;
// A method-2 stream may run this far past the unpacked size before it counts as runaway.
constexpr size_t kRunawayMargin = 65536;
// Longest output of one method-2 token (a match of 255 + 8 bytes), so the runaway check after each
// token always comes before the hard output limit.
constexpr size_t kLongestMethod2Token = 263;

// Output that the reservation allows per payload byte: a method-2 stream yields at most 263 bytes per 21 bits.
constexpr size_t kReserveRatio = 128;

const char* const kOverrun = "output overrun";
const char* const kTooLarge = "unpacked size too large";

// Output buffer with a hard limit: either a growing vector or a fixed span.
class Output
{
public:
  Output(std::vector<uint8_t>& vec, size_t limit) : m_vec(&vec), m_start(vec.size())
  {
    m_size = m_start;
    m_capacity = m_start;
    m_limit = m_start + limit;
    m_data = vec.data();
  }

  explicit Output(std::span<uint8_t> dest) : m_data(dest.data()), m_capacity(dest.size()), m_limit(dest.size()) {}

  ~Output()
  {
    if (m_vec)
      m_vec->resize(m_size);
  }

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Bytes written by this decode.
  size_t produced() const { return m_size - m_start; }

  // Capacity only; the vector grows as bytes are written.
  void reserve_produced(size_t count) { m_vec->reserve(m_start + count); }

  void put(uint8_t byte)
  {
    if (m_size == m_capacity)
      ensure(1);
    m_data[m_size++] = byte;
  }

  void append(const uint8_t* bytes, size_t count)
  {
    ensure(count);
    std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
  }

  // Copies length bytes from distance bytes back. When the ranges overlap the match repeats its first distance bytes:
  // it is copied in blocks that double, each from bytes already in place, so that a long match costs few copies.
  void copy_match(size_t distance, size_t length)
  {
    if (distance > produced())
      throw DecodeError("match before start");
    ensure(length);
    uint8_t* dst = m_data + m_size;
    const uint8_t* src = dst - distance;
    for (size_t done = 0; done < length;)
    {
      const size_t block = std::min(length - done, distance + done);
      std::memcpy(dst + done, src, block);
      done += block;
    }
    m_size += length;
  }

private:
  void ensure(size_t count)
  {
    if (count <= m_capacity - m_size)
      return;
    if (count > m_limit - m_size)
      throw DecodeError(kOverrun);
    const size_t capacity = std::min(m_limit, std::max({m_size + count, m_capacity * 2, kReserveSlack}));
    m_vec->resize(capacity);
    m_data = m_vec->data();
    m_capacity = capacity;
  }

  std::vector<uint8_t>* m_vec = nullptr;
  uint8_t* m_data = nullptr;
  size_t m_start = 0;
  size_t m_size = 0;
  size_t m_capacity = 0;
  size_t m_limit = 0;
};

// The padded payload the bit readers take their bytes from.
class Input
{
public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // The count bytes at pos; error when any of them lies past the padded payload.
  const uint8_t* at(size_t pos, size_t count, const char* error) const
  {
    if (pos > m_size || count > m_size - pos)
      throw DecodeError(error);
    return m_data + pos;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
};

// Method 1: 16-bit little-endian words read from the low bit up, with a one-word look-ahead held
// above the current word's unread bits.
class BitReader1
{
public:
  BitReader1(const uint8_t* input, size_t size) : m_in(input, size)
  {
    m_buffer = (uint32_t(word_at(0)) | (uint32_t(word_at(2)) << 16)) >> 2;
    m_count = 14;
    m_pos = 2;
  }

  uint32_t peek() const { return m_buffer; }

  uint32_t read(unsigned n)
  {
    const uint32_t value = m_buffer & ((1u << n) - 1);
    if (m_count >= n)
    {
      m_buffer >>= n;
      m_count -= n;
    }
    else
    {
      m_buffer >>= m_count;
      m_pos += 2;
      m_buffer |= uint32_t(word_at(m_pos)) << 16;
      m_buffer >>= n - m_count;
      m_count += 16 - n;
    }
    return value;
  }

  uint32_t read_wide(unsigned n)
  {
    if (n <= 16)
      return read(n);
    const uint32_t low = read(16);
    return low | (read(n - 16) << 16);
  }

  // Literal bytes lie at the look-ahead position; the reader then resumes on the word after them.
  void take_literals(Output& out, uint32_t count)
  {
    out.append(m_in.at(m_pos, count, "literal run past end of input"), count);
    m_pos += count;
    m_buffer = (m_buffer & ((1u << m_count) - 1)) | (uint32_t(word_at(m_pos)) << m_count);
  }

private:
  uint16_t word_at(size_t pos) const
  {
    const uint8_t* word = m_in.at(pos, 2, "method 1 read past end");
    return uint16_t(word[0] | (word[1] << 8));
  }

  Input m_in;
  uint32_t m_buffer = 0;
  unsigned m_count = 0;
  size_t m_pos = 0;
};

constexpr unsigned kFastBits = 9;
constexpr uint16_t kFastEmpty = 0xFFFF;

struct HuffmanEntry
{
  uint32_t mask = 0;
  uint32_t code = 0;
  uint8_t length = 0;
  uint8_t symbol = 0;
};

struct HuffmanTable
{
  std::array<uint16_t, 1u << kFastBits> fast;
  std::array<HuffmanEntry, 32> entries;
  size_t count = 0;

  HuffmanTable() { fast.fill(kFastEmpty); }
};

uint32_t reverse_bits(uint32_t value, unsigned bits)
{
  uint32_t result = 0;
  for (unsigned i = 0; i < bits; ++i)
  {
    result = (result << 1) | (value & 1);
    value >>= 1;
  }
  return result;
}

// A count of 0 keeps the table read by an earlier chunk.
void build_huffman_table(BitReader1& bits, HuffmanTable& table)
{
  const uint32_t symbols = bits.read(5);
  if (symbols == 0)
    return;
  std::array<uint8_t, 32> lengths{};
  for (uint32_t s = 0; s < symbols; ++s)
    lengths[s] = uint8_t(bits.read(4));

  table.fast.fill(kFastEmpty);
  table.count = 0;
  uint32_t code = 0;
  for (unsigned length = 1; length <= 16; ++length)
  {
    for (uint32_t s = 0; s < symbols; ++s)
    {
      if (lengths[s] != length)
        continue;
      HuffmanEntry& e = table.entries[table.count++];
      e.mask = (1u << length) - 1;
      e.code = reverse_bits(code, length);
      e.length = uint8_t(length);
      e.symbol = uint8_t(s);
      if (length <= kFastBits)
        for (uint32_t i = e.code; i < table.fast.size(); i += 1u << length)
          table.fast[i] = uint16_t((length << 8) | s);
      ++code;
    }
    code <<= 1;
  }
}

uint32_t huffman_decode(BitReader1& bits, const HuffmanTable& table)
{
  const uint32_t window = bits.peek();
  uint32_t symbol;
  const uint16_t fast = table.fast[window & ((1u << kFastBits) - 1)];
  if (fast != kFastEmpty)
  {
    symbol = fast & 0xFF;
    bits.read(fast >> 8);
  }
  else
  {
    const HuffmanEntry* hit = nullptr;
    for (size_t i = 0; i < table.count && !hit; ++i)
      if ((window & table.entries[i].mask) == table.entries[i].code)
        hit = &table.entries[i];
    if (!hit)
      throw DecodeError("Huffman decode error");
    symbol = hit->symbol;
    bits.read(hit->length);
  }
  if (symbol < 2)
    return symbol;
  return (1u << (symbol - 1)) + bits.read_wide(symbol - 1);
}

void decode_method1(const uint8_t* input, size_t size, uint32_t unpacked_size, Output& out)
{
  BitReader1 bits(input, size);
  HuffmanTable literal_table, distance_table, length_table;
  while (out.produced() < unpacked_size)
  {
    build_huffman_table(bits, literal_table);
    build_huffman_table(bits, distance_table);
    build_huffman_table(bits, length_table);
    uint32_t runs = bits.read(16);
    if (runs == 0)
      runs = 65536;
    for (uint32_t r = 0; r < runs; ++r)
    {
      const uint32_t literals = huffman_decode(bits, literal_table);
      if (literals > 0)
        bits.take_literals(out, literals);
      if (r + 1 == runs)
        break;
      const size_t distance = size_t(huffman_decode(bits, distance_table)) + 1;
      const size_t length = size_t(huffman_decode(bits, length_table)) + 2;
      out.copy_match(distance, length);
    }
  }
}

// Method 2: bits from the most significant down, one byte fetched when the previous one is used
// up; literal and offset bytes are read inline at the current byte position.
class BitReader2
{
public:
  BitReader2(const uint8_t* input, size_t size) : m_in(input, size)
  {
    bit();
    bit();
  }

  uint8_t byte()
  {
    const uint8_t value = *m_in.at(m_pos, 1, "method 2 read past end");
    ++m_pos;
    return value;
  }

  unsigned bit()
  {
    if (m_count == 0)
    {
      m_bits = byte();
      m_count = 8;
    }
    --m_count;
    return (m_bits >> m_count) & 1;
  }

  const uint8_t* take(size_t count)
  {
    const uint8_t* p = m_in.at(m_pos, count, "method 2 literal run past end");
    m_pos += count;
    return p;
  }

private:
  Input m_in;
  size_t m_pos = 0;
  unsigned m_bits = 0;
  unsigned m_count = 0;
};

size_t read_method2_offset(BitReader2& bits)
{
  unsigned high = 0;
  if (bits.bit())
  {
    const unsigned b2 = bits.bit();
    const unsigned b3 = bits.bit();
    if (b3)
    {
      const unsigned b4 = bits.bit();
      const unsigned b5 = bits.bit();
      high = 4 + 2 * b2 + b4;
      if (!b5)
        high = 2 * high + bits.bit();
    }
    else if (b2)
      high = 1;
    else
      high = 2 + bits.bit();
  }
  return size_t(high) * 256 + bits.byte() + 1;
}

void decode_method2(const uint8_t* input, size_t size, uint32_t unpacked_size, Output& out)
{
  BitReader2 bits(input, size);
  const size_t runaway = size_t(unpacked_size) + kRunawayMargin;
  for (;;)
  {
    if (!bits.bit())
      out.put(bits.byte());
    else if (!bits.bit())
    {
      const unsigned b3 = bits.bit();
      if (!bits.bit())
        out.copy_match(read_method2_offset(bits), 4 + b3);
      else
      {
        const unsigned length = 6 + 2 * b3 + bits.bit();
        if (length == 9)
        {
          unsigned x = 0;
          for (int i = 0; i < 4; ++i)
            x = (x << 1) | bits.bit();
          const size_t count = (x + 3) * 4;
          out.append(bits.take(count), count);
        }
        else
          out.copy_match(read_method2_offset(bits), length);
      }
    }
    else if (!bits.bit())
      out.copy_match(size_t(bits.byte()) + 1, 2);
    else if (!bits.bit())
      out.copy_match(read_method2_offset(bits), 3);
    else
    {
      const unsigned n = bits.byte();
      if (n == 0)
      {
        if (!bits.bit())
          return;
      }
      else
        out.copy_match(read_method2_offset(bits), n + 8);
    }
    if (out.produced() > runaway)
      throw DecodeError("runaway method-2 stream");
  }
}

void check_unpacked_size(uint32_t unpacked_size)
{
  if (unpacked_size > kMaxUnpackedSize)
    throw DecodeError(kTooLarge);
}

// The header's size when the payload could produce it; a header cannot make a short payload reserve more.
size_t reservation(const std::vector<uint8_t>& padded, uint32_t unpacked_size)
{
  return std::min<size_t>(unpacked_size, padded.size() * kReserveRatio) + kReserveSlack;
}

void decode_method(uint32_t method, const std::vector<uint8_t>& padded, uint32_t unpacked_size, Output& out)
{
  if (method == 1)
    decode_method1(padded.data(), padded.size(), unpacked_size, out);
  else
    decode_method2(padded.data(), padded.size(), unpacked_size, out);
}

} // namespace

uint16_t crc16(const uint8_t* data, size_t length)
{
  static const std::array<uint16_t, 256> s_table = []
  {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
    {
      uint16_t value = uint16_t(i);
      for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) ? uint16_t((value >> 1) ^ 0xA001) : uint16_t(value >> 1);
      table[i] = value;
    }
    return table;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i)
    crc = uint16_t(s_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

bool read_header(std::span<const uint8_t> input, UnpackInfo& info, std::string& error)
{
  if (input.size() < kHeaderSize)
  {
    error = "short header";
    return false;
  }
  const uint8_t* p = input.data();
  if (std::memcmp(p, "RNC", 3) != 0 && std::memcmp(p, "ERZ", 3) != 0)
  {
    error = "bad magic";
    return false;
  }
  info.method = p[3];
  info.unpacked_size = rom::read_be32(p, 4);
  info.packed_size = rom::read_be32(p, 8);
  info.unpacked_crc = rom::read_be16(p, 12);
  info.packed_crc = rom::read_be16(p, 14);
  if (input.size() < uint64_t(info.packed_size) + kHeaderSize)
  {
    error = "packed size exceeds input";
    return false;
  }
  if (info.unpacked_size > kMaxUnpackedSize)
  {
    error = kTooLarge;
    return false;
  }
  return true;
}

namespace
{

// Header, padded payload and method check; the decode itself is left to the caller.
bool prepare(std::span<const uint8_t> input, UnpackInfo& info, std::string& error, bool verify,
             std::vector<uint8_t>& padded)
{
  if (!read_header(input, info, error))
    return false;
  const uint8_t* payload = input.data() + kHeaderSize;
  padded.assign(payload, payload + info.packed_size);
  if (verify)
    info.packed_crc_ok = crc16(payload, info.packed_size) == info.packed_crc;
  padded.resize(padded.size() + kInputPadding, 0);
  if (info.method != 1 && info.method != 2)
  {
    error = "unknown method " + std::to_string(info.method);
    return false;
  }
  return true;
}

} // namespace

bool unpack(const uint8_t* input, size_t input_size, std::vector<uint8_t>& out, UnpackInfo& info, std::string& error,
            bool verify)
{
  out.clear();
  std::vector<uint8_t> padded;
  if (!prepare({input, input_size}, info, error, verify, padded))
    return false;
  try
  {
    if (info.method == 1)
      unpack_method1(padded, info.unpacked_size, out);
    else
      unpack_method2(padded, info.unpacked_size, out);
  }
  catch (const DecodeError& e)
  {
    error = e.what();
    return false;
  }
  if (out.size() < info.unpacked_size)
  {
    error = "short output";
    return false;
  }
  if (verify)
    info.unpacked_crc_ok = crc16(out.data(), info.unpacked_size) == info.unpacked_crc;
  return true;
}

bool unpack_into(std::span<const uint8_t> input, std::span<uint8_t> dest, UnpackInfo& info, std::string& error,
                 bool verify)
{
  std::vector<uint8_t> padded;
  if (!prepare(input, info, error, verify, padded))
    return false;
  if (dest.size() < info.unpacked_size)
  {
    error = "unpacked size exceeds destination";
    return false;
  }
  size_t produced = 0;
  try
  {
    Output out(dest.first(info.unpacked_size));
    decode_method(info.method, padded, info.unpacked_size, out);
    produced = out.produced();
  }
  catch (const DecodeError& e)
  {
    error = e.what();
    return false;
  }
  if (produced < info.unpacked_size)
  {
    error = "short output";
    return false;
  }
  if (verify)
    info.unpacked_crc_ok = crc16(dest.data(), info.unpacked_size) == info.unpacked_crc;
  return true;
}

void unpack_method1(const std::vector<uint8_t>& padded, uint32_t unpacked_size, std::vector<uint8_t>& out)
{
  check_unpacked_size(unpacked_size);
  Output sink(out, size_t(unpacked_size) + kRunawayMargin);
  sink.reserve_produced(reservation(padded, unpacked_size));
  decode_method1(padded.data(), padded.size(), unpacked_size, sink);
}

void unpack_method2(const std::vector<uint8_t>& padded, uint32_t unpacked_size, std::vector<uint8_t>& out)
{
  check_unpacked_size(unpacked_size);
  Output sink(out, size_t(unpacked_size) + kRunawayMargin + kLongestMethod2Token);
  sink.reserve_produced(reservation(padded, unpacked_size));
  decode_method2(padded.data(), padded.size(), unpacked_size, sink);
}

} // namespace vesk::erz

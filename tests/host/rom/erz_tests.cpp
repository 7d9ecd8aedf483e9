#include "common/byte_order.h"
#include "host/rom/erz.h"
#include "tools/erz/erz_encoder.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes from_text(const std::string& text)
{
  return Bytes(text.begin(), text.end());
}

// A container around a hand-made payload; the CRCs are filled in unless told otherwise.
Bytes container(const Bytes& payload, uint32_t method, uint32_t unpacked_size, const Bytes& unpacked = {})
{
  Bytes out(vesk::erz::kHeaderSize);
  std::memcpy(out.data(), "ERZ", 3);
  out[3] = uint8_t(method);
  vesk::rom::write_be32(out.data(), 4, unpacked_size);
  vesk::rom::write_be32(out.data(), 8, uint32_t(payload.size()));
  vesk::rom::write_be16(out.data(), 12, vesk::erz::crc16(unpacked.data(), unpacked.size()));
  vesk::rom::write_be16(out.data(), 14, vesk::erz::crc16(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct Result
{
  bool ok = false;
  Bytes out;
  vesk::erz::UnpackInfo info;
  std::string error;
};

Result run_unpack(const Bytes& input, bool verify = true)
{
  Result r;
  r.ok = vesk::erz::unpack(input.data(), input.size(), r.out, r.info, r.error, verify);
  return r;
}

// Decodes through the bounded entry point into a buffer of exactly dest_size bytes.
Result run_unpack_into(const Bytes& input, size_t dest_size)
{
  Result r;
  r.out.resize(dest_size);
  r.ok = vesk::erz::unpack_into(input, r.out, r.info, r.error, true);
  return r;
}

// Writes a method-2 bit stream: bits from the top of each bit byte, a new bit byte taken only when a
// bit is needed; inline bytes go where the stream stands.
class Method2Stream
{
public:
  Method2Stream() { bits("00"); }

  Method2Stream& bits(const std::string& pattern)
  {
    for (char c : pattern)
    {
      if (m_used == 8)
      {
        m_slot = m_bytes.size();
        m_bytes.push_back(0);
        m_used = 0;
      }
      if (c == '1')
        m_bytes[m_slot] |= uint8_t(0x80 >> m_used);
      ++m_used;
    }
    return *this;
  }

  Method2Stream& byte(uint8_t value)
  {
    m_bytes.push_back(value);
    return *this;
  }

  Method2Stream& literal(uint8_t value) { return bits("0").byte(value); }

  // Length bits, then the offset's bits and byte.
  Method2Stream& match(const std::string& length_bits, const std::string& offset_bits, uint8_t offset_byte)
  {
    return bits(length_bits).bits(offset_bits).byte(offset_byte);
  }

  Method2Stream& end() { return bits("1111").byte(0).bits("0"); }

  const Bytes& payload() const { return m_bytes; }

private:
  Bytes m_bytes;
  size_t m_slot = 0;
  unsigned m_used = 8;
};

// Writes a method-1 stream: 16-bit little-endian words filled from the low bit up; literal bytes go
// after the word being filled, and the next word after them.
class Method1Stream
{
public:
  Method1Stream() { bits(0, 2); }

  Method1Stream& bits(uint32_t value, unsigned count)
  {
    for (unsigned i = 0; i < count; ++i)
    {
      if (m_used == 16)
      {
        m_slot = m_bytes.size();
        m_bytes.insert(m_bytes.end(), 2, 0);
        m_used = 0;
      }
      if ((value >> i) & 1)
        m_bytes[m_slot + m_used / 8] |= uint8_t(1u << (m_used % 8));
      ++m_used;
    }
    return *this;
  }

  // A table: symbol count, then one 4-bit length per symbol.
  Method1Stream& table(const std::vector<unsigned>& lengths)
  {
    bits(uint32_t(lengths.size()), 5);
    for (unsigned l : lengths)
      bits(l, 4);
    return *this;
  }

  Method1Stream& literals(const std::string& text)
  {
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
  }

  const Bytes& payload() const { return m_bytes; }

private:
  Bytes m_bytes;
  size_t m_slot = 0;
  unsigned m_used = 16;
};

Bytes random_bytes(size_t size, uint32_t seed)
{
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out)
    b = uint8_t(rng());
  return out;
}

Bytes sample_text(size_t size)
{
  static const std::string words[] = {"the ", "skater ", "grinds ", "a ",      "rail ",  "and ",   "lands ",
                                      "on ",  "curb ",   "line ",   "three\n", "score ", "combo ", "x2 "};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < size)
  {
    const std::string& w = words[rng() % std::size(words)];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(size);
  return out;
}

// Code-like data: words with small variations and repeats at long distances.
Bytes sample_mixed(size_t size)
{
  std::mt19937 rng(11);
  Bytes out;
  while (out.size() < size)
  {
    const uint32_t kind = rng() % 4;
    if (kind == 0)
      out.insert(out.end(), 1 + rng() % 40, uint8_t(rng()));
    else if (kind == 1 && out.size() > 100)
    {
      const size_t from = rng() % (out.size() - 50);
      const size_t len = 3 + rng() % 47;
      for (size_t i = 0; i < len; ++i)
        out.push_back(out[from + i]);
    }
    else
      for (uint32_t i = 0, n = 1 + rng() % 30; i < n; ++i)
        out.push_back(uint8_t(rng() % 16));
  }
  out.resize(size);
  return out;
}

struct Sample
{
  const char* name;
  Bytes data;
};

std::vector<Sample> samples()
{
  Bytes long_repeat = random_bytes(6000, 3);
  const Bytes copy = long_repeat;
  long_repeat.insert(long_repeat.end(), copy.begin(), copy.end()); // repeats 6000 bytes back
  return {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"two bytes", {0x00, 0xFF}},
      {"three equal", {7, 7, 7}},
      {"short text", from_text("abcabcabcabd")},
      {"text", sample_text(50000)},
      {"zeros", Bytes(200000, 0)},
      {"runs",
       []
       {
         Bytes b;
         for (int i = 0; i < 3000; ++i)
           b.insert(b.end(), size_t(1 + i % 300), uint8_t(i));
         return b;
       }()},
      {"random", random_bytes(100000, 1)},
      {"random, one literal stretch past 65535 bytes", random_bytes(140000, 2)},
      {"mixed", sample_mixed(300000)},
      {"repeat beyond 4 KiB", long_repeat},
  };
}

TEST(ErzCrc, KnownValues)
{
  EXPECT_EQ(vesk::erz::crc16(nullptr, 0), 0);
  const std::string digits = "123456789";
  EXPECT_EQ(vesk::erz::crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xBB3D);
}

TEST(ErzRoundTrip, BothMethodsOverVariedData)
{
  for (int method : {1, 2})
    for (const Sample& s : samples())
    {
      SCOPED_TRACE(std::string(s.name) + ", method " + std::to_string(method));
      const Bytes packed = vesk::erz::pack(s.data, method);

      Result r = run_unpack(packed);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.info.method, uint32_t(method));
      EXPECT_EQ(r.info.unpacked_size, s.data.size());
      EXPECT_EQ(r.info.packed_size, packed.size() - vesk::erz::kHeaderSize);
      EXPECT_TRUE(r.info.packed_crc_ok);
      EXPECT_TRUE(r.info.unpacked_crc_ok);
      ASSERT_EQ(r.out, s.data);

      Result bounded = run_unpack_into(packed, s.data.size());
      ASSERT_TRUE(bounded.ok) << bounded.error;
      EXPECT_EQ(bounded.out, s.data);
    }
}

TEST(ErzRoundTrip, RncMagicIsAccepted)
{
  const Bytes data = sample_text(1000);
  const Bytes packed = vesk::erz::pack(data, 2, "RNC");
  ASSERT_EQ(std::memcmp(packed.data(), "RNC", 3), 0);
  Result r = run_unpack(packed);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, data);
}

TEST(ErzRoundTrip, CompressesRedundantData)
{
  const Bytes text = sample_text(50000);
  for (int method : {1, 2})
    EXPECT_LT(vesk::erz::pack(text, method).size(), text.size() / 2) << "method " << method;
}

TEST(ErzContainer, HeaderErrors)
{
  const Bytes good = container(Method2Stream().end().payload(), 2, 0);
  Bytes rnx = good;
  rnx[2] = 'X';
  Bytes method3 = good;
  method3[3] = 3;
  Bytes method0 = good;
  method0[3] = 0;
  Bytes truncated = good;
  truncated.pop_back();
  const struct
  {
    const char* name;
    Bytes input;
    const char* error;
  } cases[] = {
      {"empty", {}, "short header"},
      {"17 bytes", Bytes(good.begin(), good.begin() + 17), "short header"},
      {"magic RNX", rnx, "bad magic"},
      {"method 3", method3, "unknown method 3"},
      {"method 0", method0, "unknown method 0"},
      {"payload cut short", truncated, "packed size exceeds input"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Result r = run_unpack(c.input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    Result bounded = run_unpack_into(c.input, 64);
    EXPECT_FALSE(bounded.ok);
    EXPECT_EQ(bounded.error, c.error);
  }
  // The header values stay readable after a failure.
  Result r = run_unpack(method3);
  EXPECT_EQ(r.info.method, 3u);
  EXPECT_EQ(r.info.packed_size, good.size() - vesk::erz::kHeaderSize);
}

TEST(ErzContainer, CrcMismatchIsReportedNotFatal)
{
  const Bytes data = from_text("hello hello hello");
  const Bytes good = vesk::erz::pack(data, 1);
  Bytes bad_payload_crc = good;
  bad_payload_crc[15] ^= 1;
  Bytes bad_data_crc = good;
  bad_data_crc[12] ^= 1;

  Result r = run_unpack(bad_payload_crc);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.info.packed_crc_ok);
  EXPECT_TRUE(r.info.unpacked_crc_ok);
  EXPECT_EQ(r.out, data);

  r = run_unpack(bad_data_crc);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.info.packed_crc_ok);
  EXPECT_FALSE(r.info.unpacked_crc_ok);

  // Without verification the flags keep the caller's values.
  r = run_unpack(good, false);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.info.packed_crc_ok);
  EXPECT_FALSE(r.info.unpacked_crc_ok);
}

TEST(ErzMethod2, HandAssembledStreams)
{
  Bytes seventy_two;
  for (int i = 0; i < 72; ++i)
    seventy_two.push_back(uint8_t(i * 3 + 1));

  // 1 0 1 1 1 x=1111, then the end marker in the second bit byte.
  Bytes literal_run_payload(2 + 72 + 1, 0);
  literal_run_payload[0] = 0x2F;
  literal_run_payload[1] = 0xFE;
  std::copy(seventy_two.begin(), seventy_two.end(), literal_run_payload.begin() + 2);

  const struct
  {
    const char* name;
    Bytes payload;
    Bytes expected;
  } cases[] = {
      // Two skipped bits, 1 1 1 1, a zero byte, a 0 bit.
      {"end marker alone", {0x3C, 0x00}, {}},
      // Literal 0x41, then 1 0 1 0 (length 5) with offset bits 0 and offset byte 0; the end marker
      // needs a second bit byte, which comes after the offset byte.
      {"match of 5 at offset 1", {0x14, 0x41, 0x00, 0xF0, 0x00}, Bytes(6, 0x41)},
      {"literal run of 72", literal_run_payload, seventy_two},
      {"length 2 at offset byte", Method2Stream().literal('a').literal('b').bits("110").byte(1).end().payload(),
       from_text("abab")},
      {"length 3", Method2Stream().literal('x').match("1110", "0", 0).end().payload(), from_text("xxxx")},
      {"lengths 4 to 8",
       Method2Stream()
           .literal('q')
           .match("1000", "0", 0)
           .match("1010", "0", 0)
           .match("10010", "0", 0)
           .match("10011", "0", 0)
           .match("10110", "0", 0)
           .end()
           .payload(),
       Bytes(1 + 4 + 5 + 6 + 7 + 8, 'q')},
      {"length n + 8 and a continue marker",
       Method2Stream()
           .literal('z')
           .bits("1111")
           .byte(2)
           .bits("0")
           .byte(0)
           .bits("1111")
           .byte(0)
           .bits("1")
           .literal('y')
           .end()
           .payload(),
       []
       {
         Bytes b(11, 'z');
         b.push_back('y');
         return b;
       }()},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Bytes input = container(c.payload, 2, uint32_t(c.expected.size()), c.expected);
    Result r = run_unpack(input);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_TRUE(r.info.unpacked_crc_ok);
    Result bounded = run_unpack_into(input, c.expected.size());
    ASSERT_TRUE(bounded.ok) << bounded.error;
    EXPECT_EQ(bounded.out, c.expected);
  }
}

TEST(ErzMethod2, EveryOffsetEncoding)
{
  // Offset bits for high parts 0..15 (offset = high * 256 + byte + 1).
  const char* const high_bits[16] = {"0",      "110",    "1000",   "1001",   "10101",  "10111",  "11101",  "11111",
                                     "101000", "101001", "101100", "101101", "111000", "111001", "111100", "111101"};
  for (unsigned high = 0; high < 16; ++high)
    for (unsigned low : {0u, 0x7Fu, 0xFFu})
    {
      const size_t offset = high * 256 + low + 1;
      SCOPED_TRACE("offset " + std::to_string(offset));
      Method2Stream s;
      Bytes expected;
      while (expected.size() < offset)
      {
        s.bits("10111").bits("1111"); // a literal run of 72 bytes
        for (int i = 0; i < 72; ++i)
        {
          const uint8_t b = uint8_t((expected.size() * 7) % 251);
          s.byte(b);
          expected.push_back(b);
        }
      }
      s.bits("1110").bits(high_bits[high]).byte(uint8_t(low)).end();
      for (int i = 0; i < 3; ++i)
        expected.push_back(expected[expected.size() - offset]);
      Result r = run_unpack(container(s.payload(), 2, uint32_t(expected.size())));
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.out, expected);
    }
}

TEST(ErzMethod2, CorruptStreamsFail)
{
  Method2Stream runaway;
  runaway.bits("0").byte(1);
  for (int i = 0; i < 300; ++i)
    runaway.bits("1111").byte(255).bits("0").byte(0); // 263 bytes at offset 1
  runaway.end();

  Method2Stream past_end;
  past_end.bits("10111").bits("0000").byte(1).byte(2); // a 12-byte run with 2 bytes left

  const struct
  {
    const char* name;
    Bytes payload;
    uint32_t unpacked_size;
    const char* error;
  } cases[] = {
      {"empty payload", {}, 0, "method 2 read past end"},
      {"match before anything", Method2Stream().bits("110").byte(0).end().payload(), 2, "match before start"},
      {"offset past the output", Method2Stream().bits("0").byte(1).bits("1110").bits("0").byte(1).end().payload(), 4,
       "match before start"},
      {"literal run past end", past_end.payload(), 12, "method 2 literal run past end"},
      {"ends before the unpacked size", Method2Stream().bits("0").byte(1).end().payload(), 2, "short output"},
      {"runaway stream", runaway.payload(), 0, "runaway method-2 stream"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Result r = run_unpack(container(c.payload, 2, c.unpacked_size));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ErzMethod1, HandAssembledStream)
{
  // Literal table {symbol 2: code 0}, empty distance and length tables, one run: symbol 2 with
  // extra bit 0 = 2 literals "AB".
  const Bytes payload = {0x0C, 0x80, 0x00, 0x20, 0x00, 0x00, 'A', 'B'};
  Result r = run_unpack(container(payload, 1, 2, from_text("AB")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, from_text("AB"));
  EXPECT_TRUE(r.info.unpacked_crc_ok);

  // The same stream through the test's own bit writer.
  EXPECT_EQ(
      Method1Stream().table({0, 0, 1}).table({}).table({}).bits(1, 16).bits(0, 1).bits(0, 1).literals("AB").payload(),
      payload);
}

TEST(ErzMethod1, ChunkWithoutTablesReusesThePreviousOnes)
{
  // Chunk 1: literal codes {0: "0", 1: "1"}, distance {0: "0"}, length {2: "0"} (value 2 or 3 by one
  // extra bit). Runs: 1 literal "A", match distance 1 length 5, 1 literal "B".
  // Chunk 2 has table counts 0: 0 literals, match distance 1 length 4, 1 literal "C".
  Method1Stream s;
  s.table({1, 1}).table({1}).table({0, 0, 1}).bits(2, 16);
  s.bits(1, 1).literals("A").bits(0, 1).bits(0, 1).bits(1, 1).bits(1, 1).literals("B");
  s.bits(0, 5).bits(0, 5).bits(0, 5).bits(2, 16);
  s.bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(1, 1).literals("C");
  const Bytes expected = from_text("AAAAAABBBBBC");
  Result r = run_unpack(container(s.payload(), 1, uint32_t(expected.size())));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, expected);
}

TEST(ErzMethod1, LongCodesUseTheListSearch)
{
  // Lengths 1..11 and two of 12 give codes longer than the 9-bit fast table; symbol 11 has the
  // code 111111111110 (length 12), written from its last bit. Value 2^10 + 10 extra bits.
  std::vector<unsigned> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
  Method1Stream s;
  s.table(lengths).table({}).table({}).bits(1, 16);
  s.bits(0x7FF, 12); // 0b111111111110 reversed
  s.bits(5, 10);     // 1024 + 5 literals
  const std::string text(1029, 'k');
  s.literals(text);
  Result r = run_unpack(container(s.payload(), 1, uint32_t(text.size())));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, from_text(text));
}

TEST(ErzMethod1, CorruptStreamsFail)
{
  const struct
  {
    const char* name;
    Bytes payload;
    uint32_t unpacked_size;
    const char* error;
  } cases[] = {
      {"no tables yet", Method1Stream().table({}).table({}).table({}).bits(1, 16).payload(), 1, "Huffman decode error"},
      {"code not in the table", Method1Stream().table({0, 1}).table({}).table({}).bits(1, 16).bits(1, 1).payload(), 1,
       "Huffman decode error"},
      {"literal run past end",
       Method1Stream().table({0, 0, 0, 0, 0, 0, 0, 1}).table({}).table({}).bits(1, 16).bits(0, 1).bits(0, 6).payload(),
       64, "literal run past end of input"},
      {"match before start",
       Method1Stream().table({1}).table({1}).table({1}).bits(2, 16).bits(0, 1).bits(0, 1).bits(0, 1).payload(), 2,
       "match before start"},
      // One literal, then a match of 2^15 + 32767 + 2 bytes: more than 64 KiB past an unpacked size of 1.
      {"chunk far past the unpacked size",
       Method1Stream()
           .table({1, 1})
           .table({1})
           .table(std::vector<unsigned>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
           .bits(2, 16)
           .bits(1, 1)
           .literals("x")
           .bits(0, 1)
           .bits(0, 1)
           .bits(0x7FFF, 15)
           .bits(0, 1)
           .payload(),
       1, "output overrun"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Result r = run_unpack(container(c.payload, 1, c.unpacked_size));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

// A stream may read into the zero bytes after its payload, not past them: a short method-1 stream of zero bits that
// claims the largest size (each zero bit a further match) is refused after its input, while a stream whose last word
// was left off as zeros still decodes.
TEST(ErzMethod1, ReadingPastThePaddingIsRefused)
{
  // "x", then zero bits: runs of no literals and matches of 2 at distance 1, 65536 runs a chunk, tables kept.
  Bytes hostile = Method1Stream().table({1, 1}).table({1}).table({1}).bits(0, 16).bits(1, 1).literals("x").payload();
  hostile.resize(150 - vesk::erz::kHeaderSize, 0);
  Result r = run_unpack(container(hostile, 1, uint32_t(vesk::erz::kMaxUnpackedSize)));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "method 1 read past end");
  EXPECT_LT(r.out.size(), size_t{4096});

  // "A", seven matches of 2 and an empty last run; the zero words at the end are left off.
  Method1Stream valid;
  valid.table({1, 1}).table({1}).table({1}).bits(8, 16).bits(1, 1).literals("A").bits(0, 22);
  Bytes trimmed = valid.payload();
  while (trimmed.back() == 0)
    trimmed.pop_back();
  ASSERT_GE(valid.payload().size() - trimmed.size(), 2u);
  const Bytes expected(15, 'A');
  const Bytes input = container(trimmed, 1, uint32_t(expected.size()), expected);
  r = run_unpack(input);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, expected);
  Result bounded = run_unpack_into(input, expected.size());
  ASSERT_TRUE(bounded.ok) << bounded.error;
  EXPECT_EQ(bounded.out, expected);
}

TEST(ErzBounded, NeverWritesPastTheUnpackedSize)
{
  const Bytes data = sample_text(5000);
  for (int method : {1, 2})
  {
    SCOPED_TRACE("method " + std::to_string(method));
    Bytes packed = vesk::erz::pack(data, method);

    // A destination smaller than the header says is refused before decoding.
    Result small = run_unpack_into(packed, data.size() - 1);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, "unpacked size exceeds destination");

    // A header that understates the size: the stream would write more than the destination holds.
    vesk::rom::write_be32(packed.data(), 4, uint32_t(data.size() / 2));
    Result overrun = run_unpack_into(packed, data.size() / 2);
    EXPECT_FALSE(overrun.ok);
    EXPECT_EQ(overrun.error, "output overrun");
  }
}

// Truncated and bit-flipped streams: every outcome is a result, never a read or write out of
// bounds (run under the address sanitizer).
TEST(ErzBounded, DamagedStreamsAreContained)
{
  const Bytes data = sample_mixed(20000);
  std::mt19937 rng(5);
  for (int method : {1, 2})
  {
    const Bytes packed = vesk::erz::pack(data, method);
    const size_t payload = packed.size() - vesk::erz::kHeaderSize;
    for (int trial = 0; trial < 300; ++trial)
    {
      Bytes damaged = packed;
      if (trial % 2 == 0)
      {
        const size_t cut = rng() % payload;
        damaged.resize(vesk::erz::kHeaderSize + cut);
        vesk::rom::write_be32(damaged.data(), 8, uint32_t(cut));
      }
      else
        for (int flips = 0; flips < 1 + trial % 4; ++flips)
          damaged[vesk::erz::kHeaderSize + rng() % payload] ^= uint8_t(1u << (rng() % 8));

      Result r = run_unpack(damaged);
      if (r.ok)
      {
        EXPECT_GE(r.out.size(), data.size());
      }
      else
      {
        EXPECT_FALSE(r.error.empty());
      }
      Result bounded = run_unpack_into(damaged, data.size());
      EXPECT_EQ(bounded.out.size(), data.size());
      if (!bounded.ok)
      {
        EXPECT_FALSE(bounded.error.empty());
      }
    }
  }
}

} // namespace

// The header's unpacked size is a claim: it sizes nothing beyond what the payload can produce, and a claim past the
// largest container is refused before decoding.
TEST(ErzBounded, HeaderClaimsDoNotSizeTheOutput)
{
  struct Case
  {
    uint32_t method;
    uint32_t unpacked_size;
    const char* error;
  };
  const Case cases[] = {
      {2, 0xFFFFFFFF, "unpacked size too large"},
      {1, 0xFFFFFFFF, "unpacked size too large"},
      {2, uint32_t(vesk::erz::kMaxUnpackedSize) + 1, "unpacked size too large"},
      {2, uint32_t(vesk::erz::kMaxUnpackedSize), "method 2 read past end"},
      {1, uint32_t(vesk::erz::kMaxUnpackedSize), "Huffman decode error"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.unpacked_size));
    const Bytes header = container({}, c.method, c.unpacked_size);
    ASSERT_EQ(header.size(), vesk::erz::kHeaderSize);
    Result r = run_unpack(header);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.info.unpacked_size, c.unpacked_size);
    EXPECT_LT(r.out.capacity(), size_t{1} << 20);
  }

  // A real stream under a size claim far beyond what it holds still decodes to its end.
  const Bytes data = sample_text(3000);
  Bytes packed = vesk::erz::pack(data, 2);
  vesk::rom::write_be32(packed.data(), 4, uint32_t(vesk::erz::kMaxUnpackedSize));
  Result r = run_unpack(packed);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "short output");
  EXPECT_LT(r.out.capacity(), size_t{1} << 20);
}

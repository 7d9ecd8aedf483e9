/*
 * Compresses a byte buffer into an ERZ container. parse runs a greedy LZ pass with MatchFinder and
 * yields tokens, each a position plus a back-reference; the bytes between tokens stay literals.
 * Method 1 groups the tokens into chunks of literal runs and matches, each chunk with its own
 * Huffman tables, written through a 16-bit little-endian bit writer. Method 2 writes fixed prefix
 * codes through a byte-wide, most-significant-bit-first writer. pack validates its arguments,
 * builds the payload and puts the header in front of it.
 */
#include "tools/erz/erz_encoder.h"

#include "common/byte_order.h"
#include "host/rom/erz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <queue>
#include <stdexcept>

namespace vesk::erz
{
namespace
{

// A back-reference; a length of 0 means no match was found.
struct Match
{
  uint32_t length = 0;
  // How far back the source lies: 1 is the byte just before the current position.
  uint32_t distance = 0;
};

// Hash chains over 3-byte prefixes, plus the latest position of every byte pair for short matches.
class MatchFinder
{
public:
  // m_head holds the newest position for each 3-byte hash, and m_prev links each position to the
  // previous one with the same hash. m_pair is indexed by the two byte values (256 × 256 entries)
  // and holds their latest position. -1 means empty.
  MatchFinder(std::span<const uint8_t> data, uint32_t window, uint32_t max_length, uint32_t pair_window)
      : m_data(data), m_window(window), m_max_length(max_length), m_pair_window(pair_window), m_head(kHashSize, -1),
        m_prev(data.size(), -1), m_pair(65536, -1)
  {
  }

  // Longest match at pos; call before insert(pos).
  Match find(size_t pos) const
  {
    Match best;
    // The source may run on into the current position, which gives overlapping matches that repeat
    // a pattern.
    const size_t avail = std::min<size_t>(m_max_length, m_data.size() - pos);
    if (avail >= 3)
    {
      int depth = kChainDepth;
      // Chains run from newest to oldest, so once a candidate is outside the window, all later
      // ones are too. kChainDepth caps the work per position. Chain entries only share a hash, so
      // the length is measured byte by byte.
      for (int32_t c = m_head[hash(pos)]; c >= 0 && pos - size_t(c) <= m_window && depth-- > 0; c = m_prev[c])
      {
        size_t len = 0;
        while (len < avail && m_data[size_t(c) + len] == m_data[pos + len])
          ++len;
        // Strictly greater keeps the nearest candidate among equal lengths, which gives the
        // smallest distance.
        if (len >= 3 && len > best.length)
        {
          best = {uint32_t(len), uint32_t(pos - size_t(c))};
          // A match of the full available length cannot be beaten.
          if (len == avail)
            break;
        }
      }
    }
    // The pair table is keyed by the exact two bytes, so a hit needs no byte check. It is used
    // only when no match of 3 or more exists, and only within m_pair_window.
    if (best.length < 3 && avail >= 2)
    {
      const int32_t c = m_pair[pair(pos)];
      if (c >= 0 && pos - size_t(c) <= m_pair_window)
        best = {2, uint32_t(pos - size_t(c))};
    }
    return best;
  }

  // Call with ascending positions, each once, after find(pos). Positions with fewer than 3 bytes
  // left get no hash entry; those with fewer than 2 get no pair entry.
  void insert(size_t pos)
  {
    if (pos + 3 <= m_data.size())
    {
      const uint32_t h = hash(pos);
      m_prev[pos] = m_head[h];
      m_head[h] = int32_t(pos);
    }
    if (pos + 2 <= m_data.size())
      m_pair[pair(pos)] = int32_t(pos);
  }

private:
  static constexpr unsigned kHashBits = 15;
  static constexpr size_t kHashSize = size_t(1) << kHashBits;
  // A bounded depth can miss the longest match, in exchange for a limited time per position.
  static constexpr int kChainDepth = 96;

  uint32_t hash(size_t pos) const
  {
    const uint32_t v = (uint32_t(m_data[pos]) << 16) | (uint32_t(m_data[pos + 1]) << 8) | m_data[pos + 2];
    // Multiplies the 24-bit prefix by an odd constant and keeps the top 15 bits, which gives a
    // bucket from 0 to 32767.
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  uint32_t pair(size_t pos) const { return (uint32_t(m_data[pos]) << 8) | m_data[pos + 1]; }

  std::span<const uint8_t> m_data;
  uint32_t m_window;
  uint32_t m_max_length;
  uint32_t m_pair_window;
  std::vector<int32_t> m_head;
  std::vector<int32_t> m_prev;
  std::vector<int32_t> m_pair;
};

// The parse: literals are the bytes between matches.
struct Token
{
  size_t position = 0;
  Match match;
};

// Greedy parse: take the longest match at each position, or a literal. Every covered position is
// still inserted so that later matches can start inside it. For "abcabcabc", positions 0 to 2 are
// literals, and at position 3 the chain finds position 0 with length 6 and distance 3, which
// overlaps.
std::vector<Token> parse(std::span<const uint8_t> data, uint32_t window, uint32_t max_length, uint32_t pair_window)
{
  MatchFinder finder(data, window, max_length, pair_window);
  std::vector<Token> tokens;
  size_t pos = 0;
  while (pos < data.size())
  {
    const Match m = finder.find(pos);
    // Pair matches make 2 the shortest usable length.
    if (m.length < 2)
    {
      finder.insert(pos++);
      continue;
    }
    tokens.push_back({pos, m});
    for (size_t end = pos + m.length; pos < end; ++pos)
      finder.insert(pos);
  }
  return tokens;
}

// ---- Method 1 ----

constexpr unsigned kMaxCodeLength = 15;
// Symbols 0 to 31. The count is sent in 5 bits, and the largest values here need symbol 16.
constexpr size_t kTableSymbols = 32;
// The run count is written in 16 bits.
constexpr uint32_t kRunsPerChunk = 4096;
constexpr uint32_t kMaxLiteralRun = 65535;

class BitWriter1
{
public:
  // Reserves the first word with two bits already used, so the stream starts with two zero bits.
  explicit BitWriter1(std::vector<uint8_t>& out) : m_out(out)
  {
    m_slot = out.size();
    out.insert(out.end(), 2, 0);
    m_used = 2;
  }

  // Splits a value across words, low bits first. With m_used at 14 and the 5-bit value 10110, the
  // low two bits 10 fill bits 14 and 15, and 101 starts a new word. That new slot is reserved only
  // now, so any bytes written earlier come before it.
  void bits(uint32_t value, unsigned count)
  {
    while (count > 0)
    {
      if (m_used == 16)
      {
        m_slot = m_out.size();
        m_out.insert(m_out.end(), 2, 0);
        m_used = 0;
      }
      const unsigned take = std::min(count, 16 - m_used);
      const uint32_t word =
          (uint32_t(m_out[m_slot]) | (uint32_t(m_out[m_slot + 1]) << 8)) | ((value & ((1u << take) - 1)) << m_used);
      m_out[m_slot] = uint8_t(word);
      m_out[m_slot + 1] = uint8_t(word >> 8);
      value >>= take;
      count -= take;
      m_used += take;
    }
  }

  // Raw bytes are appended behind the current word's slot, which can still receive bits.
  void bytes(const uint8_t* data, size_t count) { m_out.insert(m_out.end(), data, data + count); }

private:
  std::vector<uint8_t>& m_out;
  size_t m_slot = 0;
  unsigned m_used = 0;
};

// 0 and 1 are their own symbols; a larger value maps to its bit width. For example, 5 (binary 101)
// maps to 3.
unsigned value_symbol(uint32_t value)
{
  return value < 2 ? value : unsigned(std::bit_width(value));
}

// The reader takes bits from the low end, so a code's first bit must be its lowest. reverse(0b110,
// 3) gives 0b011.
uint32_t reverse(uint32_t value, unsigned bits)
{
  uint32_t result = 0;
  for (unsigned i = 0; i < bits; ++i, value >>= 1)
    result = (result << 1) | (value & 1);
  return result;
}

// Huffman code lengths of at most kMaxCodeLength; a lone symbol gets length 1.
std::array<uint8_t, kTableSymbols> code_lengths(std::array<uint32_t, kTableSymbols> freq)
{
  std::array<uint8_t, kTableSymbols> lengths{};
  std::vector<unsigned> used;
  for (unsigned s = 0; s < kTableSymbols; ++s)
    if (freq[s])
      used.push_back(s);
  // A lone symbol still needs a code, and length 0 would mean it is unused.
  if (used.size() == 1)
    lengths[used[0]] = 1;
  if (used.size() <= 1)
    return lengths;

  // Builds a Huffman tree. If any code comes out longer than 15 bits, it flattens the frequencies
  // and builds the tree again.
  for (;;)
  {
    struct Node
    {
      uint64_t weight;
      int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    for (unsigned s : used)
    {
      // left = -1 marks a leaf, and right then holds the symbol.
      nodes.push_back({freq[s], -1, int(s)});
      heap.push({freq[s], int(nodes.size() - 1)});
    }
    while (heap.size() > 1)
    {
      const Item a = heap.top();
      heap.pop();
      const Item b = heap.top();
      heap.pop();
      nodes.push_back({a.first + b.first, a.second, b.second});
      heap.push({a.first + b.first, int(nodes.size() - 1)});
    }
    unsigned deepest = 0;
    // An iterative walk from the root; a leaf's depth is its code length.
    std::vector<std::pair<int, unsigned>> stack{{heap.top().second, 0}};
    while (!stack.empty())
    {
      const auto [index, depth] = stack.back();
      stack.pop_back();
      const Node& n = nodes[size_t(index)];
      if (n.left < 0)
      {
        lengths[size_t(n.right)] = uint8_t(depth);
        deepest = std::max(deepest, depth);
      }
      else
      {
        stack.push_back({n.left, depth + 1});
        stack.push_back({n.right, depth + 1});
      }
    }
    if (deepest <= kMaxCodeLength)
      return lengths;
    // Halving narrows the gaps between weights, so the tree gets shallower, and | 1 keeps every
    // used symbol nonzero. For example, 1000 becomes 501 and 1 stays 1.
    for (unsigned s : used)
      freq[s] = (freq[s] >> 1) | 1;
  }
}

struct Code
{
  uint32_t bits = 0;
  unsigned length = 0;
};

// Collects counts with count(), then write() sends the lengths and builds the codes. put() works
// only after write(); before that, every code is empty.
class Table
{
public:
  void count(uint32_t value) { ++m_freq[value_symbol(value)]; }

  void write(BitWriter1& w)
  {
    const std::array<uint8_t, kTableSymbols> lengths = code_lengths(m_freq);
    // Only the symbols up to the last one used are sent; trailing zero lengths are dropped.
    size_t symbols = 0;
    for (size_t s = 0; s < kTableSymbols; ++s)
      if (lengths[s])
        symbols = s + 1;
    // No symbol used: a count of 0 keeps the previous table, which this chunk never reads.
    w.bits(uint32_t(symbols), 5);
    for (size_t s = 0; s < symbols; ++s)
      w.bits(lengths[s], 4);
    // Canonical codes: within each length, symbols get consecutive codes in ascending order, and
    // the code shifts left between lengths. With lengths s0:1, s1:2 and s2:2, s0 gets 0, s1 gets
    // 10 and s2 gets 11, each then bit-reversed.
    uint32_t code = 0;
    for (unsigned length = 1; length <= 16; ++length)
    {
      for (size_t s = 0; s < symbols; ++s)
        if (lengths[s] == length)
          m_codes[s] = {reverse(code++, length), length};
      code <<= 1;
    }
  }

  // Writes the symbol's code, then s - 1 extra bits for value - 2^(s-1). Value 5 gives symbol 3,
  // then 1 in two bits.
  void put(BitWriter1& w, uint32_t value) const
  {
    const unsigned s = value_symbol(value);
    w.bits(m_codes[s].bits, m_codes[s].length);
    if (s >= 2)
      w.bits(value - (1u << (s - 1)), s - 1);
  }

private:
  std::array<uint32_t, kTableSymbols> m_freq{};
  std::array<Code, kTableSymbols> m_codes{};
};

struct Run
{
  // A literal run of `literals` bytes from `start`, then its match.
  size_t start = 0;
  uint32_t literals = 0;
  Match match; // absent (length 0) for the last run of a chunk
};

// The last run carries no match, so its distance and length are neither counted nor written. Both
// passes must skip it alike, or the tables would not match the stream.
void write_chunk(BitWriter1& w, std::span<const uint8_t> data, const std::vector<Run>& runs)
{
  Table literal_table, distance_table, length_table;
  for (size_t i = 0; i < runs.size(); ++i)
  {
    literal_table.count(runs[i].literals);
    if (i + 1 < runs.size())
    {
      // Distances start at 1 and lengths at 2, so subtracting lets the smallest value of each use
      // symbol 0.
      distance_table.count(runs[i].match.distance - 1);
      length_table.count(runs[i].match.length - 2);
    }
  }
  literal_table.write(w);
  distance_table.write(w);
  length_table.write(w);
  w.bits(uint32_t(runs.size()), 16);
  for (size_t i = 0; i < runs.size(); ++i)
  {
    literal_table.put(w, runs[i].literals);
    w.bytes(data.data() + runs[i].start, runs[i].literals);
    if (i + 1 < runs.size())
    {
      distance_table.put(w, runs[i].match.distance - 1);
      length_table.put(w, runs[i].match.length - 2);
    }
  }
}

// ---- Method 2 ----

class BitWriter2
{
public:
  // Reserves the first bit byte with two bits used, so the stream starts with two zero bits.
  explicit BitWriter2(std::vector<uint8_t>& out) : m_out(out)
  {
    m_slot = out.size();
    out.push_back(0);
    m_used = 2;
  }

  // Bits fill from 0x80 down. A new bit byte is reserved only when a bit is due and the current
  // one is full, so bytes written after the current bit byte stay ahead of the next one.
  void bit(unsigned b)
  {
    if (m_used == 8)
    {
      m_slot = m_out.size();
      m_out.push_back(0);
      m_used = 0;
    }
    if (b)
      m_out[m_slot] |= uint8_t(0x80 >> m_used);
    ++m_used;
  }

  // Writes a string of '0' and '1' characters, left to right.
  void bits(const char* pattern)
  {
    for (; *pattern; ++pattern)
      bit(*pattern == '1');
  }

  void byte(uint8_t value) { m_out.push_back(value); }

  // Codes the bits of distance - 1 above the low byte as a variable prefix, then writes the low
  // byte. Distance 300 gives d = 299 and high = 1, so it writes 110 and then byte 43. Distance
  // 1500 gives high = 5 and t = 1, so it writes bits 1 0 1 1 1 and then byte 219.
  void offset(uint32_t distance)
  {
    const uint32_t d = distance - 1;
    const unsigned high = d >> 8;
    if (high == 0)
      bit(0);
    else if (high == 1)
      bits("110");
    else if (high < 4)
    {
      bits("100");
      bit(high - 2);
    }
    else if (high < 8)
    {
      const unsigned t = high - 4;
      bit(1);
      bit(t >> 1);
      bit(1);
      bit(t & 1);
      bit(1);
    }
    else
    {
      // Covers high from 8 up; the 4096 window keeps high at 15 or below. For high = 13, t = 2 and
      // the bits are 1 1 1 0 0 1.
      const unsigned t = (high >> 1) - 4;
      bit(1);
      bit(t >> 1);
      bit(1);
      bit(t & 1);
      bit(0);
      bit(high & 1);
    }
    byte(uint8_t(d));
  }

private:
  std::vector<uint8_t>& m_out;
  size_t m_slot = 0;
  unsigned m_used = 0;
};

// Groups of 12 or more literals use the 10111 code, a 4-bit count of run / 4 - 3, then the bytes;
// each group is a multiple of 4, from 12 to 72. Each remaining literal is a 0 bit plus its byte.
// With 30 literals, a group of 28 is written (x = 4), then 2 single literals.
void put_literals2(BitWriter2& w, const uint8_t* data, size_t count)
{
  while (count >= 12)
  {
    const size_t run = std::min<size_t>(72, count & ~size_t(3));
    w.bits("10111");
    const unsigned x = unsigned(run / 4 - 3);
    for (int i = 3; i >= 0; --i)
      w.bit((x >> i) & 1);
    for (size_t i = 0; i < run; ++i)
      w.byte(data[i]);
    data += run;
    count -= run;
  }
  for (size_t i = 0; i < count; ++i)
  {
    w.bit(0);
    w.byte(data[i]);
  }
}

// Length 2 has a one-byte distance, which the pair window of 256 allows. Lengths of 9 or more
// write 1111 and then length - 8, which is at least 1. A zero byte there is therefore free to act
// as the end marker.
void put_match2(BitWriter2& w, Match m)
{
  switch (m.length)
  {
  case 2:
    w.bits("110");
    w.byte(uint8_t(m.distance - 1));
    return;
  case 3:
    w.bits("1110");
    break;
  case 4:
  case 5:
    w.bits("10");
    w.bit(m.length - 4);
    w.bit(0);
    break;
  case 6:
  case 7:
  case 8:
    w.bits("10");
    w.bit((m.length - 6) >> 1);
    w.bit(1);
    w.bit((m.length - 6) & 1);
    break;
  default:
    w.bits("1111");
    w.byte(uint8_t(m.length - 8));
    break;
  }
  w.offset(m.distance);
}

// The parse limits are a 32768 window, a maximum length of 65537 (so length - 2 fits 16 bits) and
// a 256 pair window. runs always ends with an open run that has no match yet.
std::vector<uint8_t> pack_method1_payload(std::span<const uint8_t> data)
{
  std::vector<uint8_t> out;
  BitWriter1 w(out);
  const std::vector<Token> tokens = parse(data, 32768, 65537, 256);

  std::vector<Run> runs{Run{}};
  // Writes the chunk and starts the next one with an empty run at next_start.
  auto close_chunk = [&](size_t next_start)
  {
    write_chunk(w, data, runs);
    runs.assign(1, Run{next_start, 0, {}});
  };
  auto add_literals = [&](size_t start, size_t count)
  {
    while (count > 0)
    {
      const uint32_t take = uint32_t(std::min<size_t>(count, kMaxLiteralRun - runs.back().literals));
      // start is set only when the run gets its first literal, so a run that is still empty can
      // move its start.
      if (runs.back().literals == 0)
        runs.back().start = start;
      runs.back().literals += take;
      start += take;
      count -= take;
      // A full run ends the chunk as its matchless last run. The remaining literals continue in a
      // new chunk.
      if (runs.back().literals == kMaxLiteralRun)
        close_chunk(start);
    }
  };

  size_t pos = 0;
  for (const Token& t : tokens)
  {
    add_literals(pos, t.position - pos);
    // Closing here, before the match is attached, leaves the chunk's last run without a match. The
    // match then goes to the new chunk's first run, which has no literals.
    if (runs.size() == kRunsPerChunk)
      close_chunk(t.position);
    runs.back().match = t.match;
    pos = t.position + t.match.length;
    runs.push_back(Run{pos, 0, {}});
  }
  add_literals(pos, data.size() - pos);
  // Empty input writes no chunk, so the payload is only the two zero bytes reserved at the start.
  if (runs.size() > 1 || runs.back().literals > 0)
    write_chunk(w, data, runs);
  return out;
}

// The parse limits are a 4096 window and a maximum length of 263, which is 255 + 8 for the length
// byte.
std::vector<uint8_t> pack_method2_payload(std::span<const uint8_t> data)
{
  std::vector<uint8_t> out;
  BitWriter2 w(out);
  size_t pos = 0;
  for (const Token& t : parse(data, 4096, 263, 256))
  {
    put_literals2(w, data.data() + pos, t.position - pos);
    put_match2(w, t.match);
    pos = t.position + t.match.length;
  }
  put_literals2(w, data.data() + pos, data.size() - pos);
  // The end marker: 1111 and a zero byte, which no match produces, then a 0 bit.
  w.bits("1111");
  w.byte(0);
  w.bit(0);
  return out;
}

} // namespace

std::vector<uint8_t> pack(std::span<const uint8_t> data, int method, std::string_view magic)
{
  if (method != 1 && method != 2)
    throw std::invalid_argument("ERZ method must be 1 or 2");
  if (magic != "ERZ" && magic != "RNC")
    throw std::invalid_argument("ERZ magic must be ERZ or RNC");
  const std::vector<uint8_t> payload = method == 1 ? pack_method1_payload(data) : pack_method2_payload(data);
  std::vector<uint8_t> out(kHeaderSize);
  // Both allowed magics are three bytes and fill offsets 0 to 2. Header bytes that are never
  // written stay zero.
  std::copy(magic.begin(), magic.end(), out.begin());
  out[3] = uint8_t(method);
  rom::write_be32(out.data(), 4, uint32_t(data.size()));
  rom::write_be32(out.data(), 8, uint32_t(payload.size()));
  // The first CRC covers the unpacked input and the second covers the payload.
  rom::write_be16(out.data(), 12, crc16(data.data(), data.size()));
  rom::write_be16(out.data(), 14, crc16(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

} // namespace vesk::erz

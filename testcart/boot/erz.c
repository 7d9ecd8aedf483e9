/* ERZ unpacker: containers with an 18-byte header ("ERZ" or "RNC", method,
 * unpacked size, packed size, two CRCs, two unused bytes) and a payload coded
 * with method 1 (Huffman-coded LZ) or method 2 (bit-coded LZ). A damaged
 * container stops the unpacking where the damage is found. */
#include "cart.h"

/* Reads a big-endian 32-bit value; the header's unpacked size is at offset 4 and its packed size
   at offset 8. */
static u32 be32(const u8* p)
{
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

/* Bytes 0 to 2 must hold one of the two magics and byte 3 picks the method; any other magic or
   method returns without writing dest. */
FIXED_FN(Erz_Unpack) void Erz_Unpack(const u8* src, u8* dest)
{
  int erz = src[0] == 'E' && src[1] == 'R' && src[2] == 'Z';
  int rnc = src[0] == 'R' && src[1] == 'N' && src[2] == 'C';
  if (!erz && !rnc)
    return;
  if (src[3] == 1)
    Erz_UnpackMethod1(src, dest);
  else if (src[3] == 2)
    Erz_UnpackMethod2(src, dest);
}

/* Method 2: bits are read from the most significant down, a byte at a time;
 * literal and offset bytes come from the stream between the bit bytes. */
typedef struct Method2
{
  /* Start of the payload, just after the header. */
  const u8* in;
  u32 size;
  /* Next payload byte; size is the packed size, and bad is set once a read goes past it. */
  u32 pos;
  /* The current bit byte, shifted left as bits are taken, with count bits of it still unread. */
  u32 bits;
  u32 count;
  int bad;
} Method2;

/* Past the end it gives 0 and sets bad, so the main loop stops at its next check. */
static u32 m2_byte(Method2* s)
{
  if (s->pos >= s->size)
  {
    s->bad = 1;
    return 0;
  }
  return s->in[s->pos++];
}

/* Refills when count reaches zero, then takes bit 7, so 0xA0 yields 1, 0, 1, 0, 0, 0, 0, 0. */
static u32 m2_bit(Method2* s)
{
  u32 bit;
  if (s->count == 0)
  {
    s->bits = m2_byte(s);
    s->count = 8;
  }
  bit = (s->bits >> 7) & 1;
  s->bits <<= 1;
  s->count--;
  return bit;
}

/* A leading 0 bit gives high 0, so offsets run 1 to 256. With bits 1,1,1,0,1 then byte 0x10, b2=1,
   b4=0 and b5=1 give high=6, so the offset is 6*256+16+1=1553. */
static u32 m2_offset(Method2* s)
{
  u32 high = 0;
  if (m2_bit(s))
  {
    u32 b2 = m2_bit(s);
    u32 b3 = m2_bit(s);
    if (b3)
    {
      u32 b4 = m2_bit(s);
      u32 b5 = m2_bit(s);
      high = 4 + 2 * b2 + b4;
      if (b5 == 0)
        high = 2 * high + m2_bit(s);
    }
    else if (b2)
      high = 1;
    else
      high = 2 + m2_bit(s);
  }
  return high * 256 + m2_byte(s) + 1;
}

FIXED_FN(Erz_UnpackMethod2) void Erz_UnpackMethod2(const u8* src, u8* dest)
{
  Method2 s;
  u32 unpacked = be32(src + 4);
  u32 out = 0;

  s.in = src + ERZ_HEADER_SIZE;
  s.size = be32(src + 8);
  s.pos = 0;
  s.bits = 0;
  s.count = 0;
  s.bad = 0;
  /* The stream's first two bits are read and dropped. */
  m2_bit(&s);
  m2_bit(&s);

  for (;;)
  {
    u32 length;
    u32 offset;
    /* Also stops once output runs more than 0x10000 past the header's unpacked size. */
    if (s.bad || out > unpacked + 0x10000)
      return;
    /* Prefix 0: one literal byte. */
    if (!m2_bit(&s))
    {
      dest[out++] = (u8)m2_byte(&s);
      continue;
    }
    /* Prefix 1,0: lengths 4 to 9. Length 9 is not a match but a raw run of (x+3)*4 stream bytes,
       so x=0 copies 12 bytes and x=15 copies 72. */
    if (!m2_bit(&s))
    {
      u32 b3 = m2_bit(&s);
      if (!m2_bit(&s))
        length = 4 + b3;
      else
      {
        length = 6 + 2 * b3 + m2_bit(&s);
        if (length == 9)
        {
          u32 x = 0;
          u32 n;
          int k;
          for (k = 0; k < 4; k++)
            x = (x << 1) | m2_bit(&s);
          n = (x + 3) * 4;
          if (s.pos + n > s.size)
            return;
          while (n-- != 0)
            dest[out++] = s.in[s.pos++];
          continue;
        }
      }
      offset = m2_offset(&s);
    }
    else if (!m2_bit(&s))
    {
      length = 2;
      offset = m2_byte(&s) + 1;
    }
    else if (!m2_bit(&s))
    {
      length = 3;
      offset = m2_offset(&s);
    }
    else
    {
      u32 n = m2_byte(&s);
      if (n == 0)
      {
        if (m2_bit(&s))
          continue;
        break;
      }
      length = n + 8;
      offset = m2_offset(&s);
    }
    /* Copies go byte by byte, so overlap repeats data: offset 1 with length 5 writes the last byte
       five more times. */
    if (s.bad || offset > out)
      return;
    while (length-- != 0)
    {
      dest[out] = dest[out - offset];
      out++;
    }
  }
}

/* Method 1: 16-bit little-endian words read from the low bit up, three
 * canonical Huffman tables per chunk, literal runs stored as plain bytes. */
typedef struct HuffCode
{
  /* The code is stored bit-reversed because the stream is read from the low bit up; mask keeps its
     length in low bits. */
  u32 mask;
  u32 code;
  u32 length;
  u32 symbol;
} HuffCode;

typedef struct HuffTable
{
  u32 count;
  HuffCode codes[32];
} HuffTable;

typedef struct Method1
{
  /* buffer holds count unread bits of earlier words, with the 16-bit word at byte pos above them. */
  const u8* in;
  u32 size;
  u32 buffer;
  u32 count;
  u32 pos;
  int bad;
} Method1;

/* Bytes past the packed size read as 0. */
static u32 m1_word(const Method1* s, u32 pos)
{
  u32 lo = pos < s->size ? s->in[pos] : 0;
  u32 hi = pos + 1 < s->size ? s->in[pos + 1] : 0;
  return lo | (hi << 8);
}

/* The result is taken from buffer's low n bits before shifting. When count is short, the next word
   is merged at bit 16 and count becomes 16-(n-count), which keeps the invariant for n up to 16. */
static u32 m1_bits(Method1* s, u32 n)
{
  u32 value = s->buffer & ((1u << n) - 1);
  if (s->count >= n)
  {
    s->buffer >>= n;
    s->count -= n;
  }
  else
  {
    s->buffer >>= s->count;
    s->pos += 2;
    s->buffer |= m1_word(s, s->pos) << 16;
    s->buffer >>= n - s->count;
    s->count += 16 - n;
  }
  return value;
}

static u32 reverse_bits(u32 value, u32 bits)
{
  u32 out = 0;
  while (bits-- != 0)
  {
    out = (out << 1) | (value & 1);
    value >>= 1;
  }
  return out;
}

/* A symbol count of 0 leaves the previous table in place. A zero length gives a symbol no code.
   Codes go in order of length, then symbol: lengths {1,2,2} give codes 0, 10, 11, stored reversed
   as 0, 01, 11. */
static void m1_table(Method1* s, HuffTable* t)
{
  u32 lengths[32];
  u32 k = m1_bits(s, 5);
  u32 i;
  u32 len;
  u32 code = 0;
  if (k == 0)
    return;
  for (i = 0; i < k; i++)
    lengths[i] = m1_bits(s, 4);
  t->count = 0;
  for (len = 1; len <= 16; len++)
  {
    for (i = 0; i < k; i++)
    {
      if (lengths[i] == len)
      {
        HuffCode* c = &t->codes[t->count++];
        c->mask = (1u << len) - 1;
        c->code = reverse_bits(code, len);
        c->length = len;
        c->symbol = i;
        code++;
      }
    }
    code <<= 1;
  }
}

/* Symbols 0 and 1 are values themselves. Symbol s reads s-1 extra bits onto 2^(s-1), so symbol 4
   gives 8 to 15. No matching code sets bad. */
static u32 m1_value(Method1* s, const HuffTable* t)
{
  u32 i;
  for (i = 0; i < t->count; i++)
  {
    const HuffCode* c = &t->codes[i];
    if ((s->buffer & c->mask) == c->code)
    {
      u32 symbol = c->symbol;
      m1_bits(s, c->length);
      if (symbol < 2)
        return symbol;
      return (1u << (symbol - 1)) + m1_bits(s, symbol - 1);
    }
  }
  s->bad = 1;
  return 0;
}

/* Kept across chunks because a count of 0 reuses the last table; they are cleared for each
   container. */
static HuffTable s_literals;
static HuffTable s_distances;
static HuffTable s_lengths;

FIXED_FN(Erz_UnpackMethod1) void Erz_UnpackMethod1(const u8* src, u8* dest)
{
  Method1 s;
  u32 unpacked = be32(src + 4);
  u32 out = 0;

  s.in = src + ERZ_HEADER_SIZE;
  s.size = be32(src + 8);
  /* Skips the stream's first two bits; 14 of the first word remain, with the second word above
     them. */
  s.buffer = (m1_word(&s, 0) | (m1_word(&s, 2) << 16)) >> 2;
  s.count = 14;
  s.pos = 2;
  s.bad = 0;
  s_literals.count = 0;
  s_distances.count = 0;
  s_lengths.count = 0;

  /* Each chunk holds three tables, then a 16-bit run count in which 0 stands for 65536. */
  while (out < unpacked)
  {
    u32 runs;
    m1_table(&s, &s_literals);
    m1_table(&s, &s_distances);
    m1_table(&s, &s_lengths);
    runs = m1_bits(&s, 16);
    if (runs == 0)
      runs = 0x10000;
    while (runs-- != 0)
    {
      u32 m = m1_value(&s, &s_literals);
      if (s.bad)
        return;
      if (m > 0)
      {
        /* Literals come straight from the byte stream. Up to 8 bytes past the end are allowed and
           are written as 0. */
        if (s.pos + m > s.size + 8)
          return;
        while (m-- != 0)
          dest[out++] = s.pos < s.size ? s.in[s.pos++] : (s.pos++, 0);
        /* Rebuilds the lookahead word from the new pos above the count bits still unread. */
        s.buffer = (s.buffer & ((1u << s.count) - 1)) | (m1_word(&s, s.pos) << s.count);
      }
      /* The last run of a chunk has literals but no match. */
      if (runs != 0)
      {
        u32 distance = m1_value(&s, &s_distances) + 1;
        u32 length = m1_value(&s, &s_lengths) + 2;
        if (s.bad || distance > out)
          return;
        while (length-- != 0)
        {
          dest[out] = dest[out - distance];
          out++;
        }
      }
    }
  }
}

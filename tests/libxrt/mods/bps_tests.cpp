// BPS patches: the number reader, a patch using every action, and a table of corrupt patches that must fail
// without touching the output.
#include "libxrt/src/mods/bps.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace
{

using namespace xrt::mods;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text)
{
  return Bytes(text.begin(), text.end());
}

// Writes a BPS number: 7 bits per byte, lowest first, with 0x80 marking the last byte. One is
// subtracted after each non-final byte. For example, 127 gives {0xFF} and 128 gives {0x00, 0x80}.
void put_number(Bytes& out, std::uint64_t value)
{
  for (;;)
  {
    const std::uint8_t low = value & 0x7F;
    value >>= 7;
    if (value == 0)
    {
      out.push_back(0x80 | low);
      return;
    }
    out.push_back(low);
    --value;
  }
}

// Writes four bytes, least significant first.
void put_le32(Bytes& out, std::uint32_t value)
{
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// zlib CRC-32, started from the initial value that crc32(0, nullptr, 0) returns.
std::uint32_t crc_of(const Bytes& bytes)
{
  return static_cast<std::uint32_t>(::crc32_z(::crc32(0, nullptr, 0), bytes.data(), bytes.size()));
}

// The parts of a patch, each of which a corrupt case may change before it is written out.
struct PatchParts
{
  std::string magic = "BPS1";
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::string metadata;
  Bytes actions;
  std::uint32_t source_crc = 0;
  std::uint32_t target_crc = 0;
  // Added to the computed patch CRC, so a case can corrupt the CRC without recomputing the patch.
  std::int64_t patch_crc_delta = 0;
  // Bytes appended after the footer.
  Bytes trailing;
};

void source_read(Bytes& actions, std::uint64_t length)
{
  // Command 0 in the low two bits with length - 1 above them: length 4 gives 3 << 2 = 12, written
  // as the byte 0x8C.
  put_number(actions, (length - 1) << 2 | 0);
}

void target_read(Bytes& actions, const std::string& text)
{
  // Command 1, followed by the literal bytes themselves.
  put_number(actions, (text.size() - 1) << 2 | 1);
  actions.insert(actions.end(), text.begin(), text.end());
}

void copy_action(Bytes& actions, std::uint64_t command, std::int64_t offset, std::uint64_t length)
{
  // Command 2 copies from the source and command 3 from the output written so far. The relative
  // offset stores its magnitude shifted left by one, with the sign in bit 0, so -8 becomes 17.
  put_number(actions, (length - 1) << 2 | command);
  put_number(actions,
             offset < 0 ? static_cast<std::uint64_t>(-offset) << 1 | 1 : static_cast<std::uint64_t>(offset) << 1);
}

Bytes write_patch(const PatchParts& parts)
{
  Bytes patch = bytes_of(parts.magic);
  put_number(patch, parts.source_size);
  put_number(patch, parts.target_size);
  put_number(patch, parts.metadata.size());
  patch.insert(patch.end(), parts.metadata.begin(), parts.metadata.end());
  patch.insert(patch.end(), parts.actions.begin(), parts.actions.end());
  put_le32(patch, parts.source_crc);
  put_le32(patch, parts.target_crc);
  // The patch CRC covers every byte written so far, including the two CRCs before it; adding the
  // delta wraps modulo 2^32.
  put_le32(patch, static_cast<std::uint32_t>(crc_of(patch) + parts.patch_crc_delta));
  patch.insert(patch.end(), parts.trailing.begin(), parts.trailing.end());
  return patch;
}

const Bytes source = bytes_of("0123456789ABCDEF");
const Bytes expected_target = bytes_of("0123xy678xy6CDEF");

// Every action once: SourceRead, TargetRead, SourceCopy forward, TargetCopy overlapping its own output,
// then a SourceRead at the output's position.
PatchParts good_parts()
{
  PatchParts parts;
  parts.source_size = source.size();
  parts.target_size = expected_target.size();
  parts.metadata = "<meta/>";
  // Reads "0123", writes "xy", then copies source 6..8 "678", which leaves the source cursor at 9.
  // The target copy reads output 4..6 "xy6", and the final read takes source 12..15 "CDEF" at
  // output position 12.
  source_read(parts.actions, 4);
  target_read(parts.actions, "xy");
  copy_action(parts.actions, 2, 6, 3);
  copy_action(parts.actions, 3, 4, 3);
  source_read(parts.actions, 4);
  parts.source_crc = crc_of(source);
  parts.target_crc = crc_of(expected_target);
  return parts;
}

TEST(Bps, NumbersRoundTripAndFailAtTheEnd)
{
  for (const std::uint64_t value : {0ull, 1ull, 127ull, 128ull, 255ull, 16383ull, 16384ull, 1ull << 32, 1ull << 50})
  {
    Bytes data;
    put_number(data, value);
    // The 0x55 that follows checks that the reader stops right after the number, leaving pos at
    // size - 1.
    data.push_back(0x55);
    std::size_t pos = 0;
    std::uint64_t read = 0;
    ASSERT_TRUE(read_bps_number(data, pos, read)) << value;
    EXPECT_EQ(read, value);
    EXPECT_EQ(pos, data.size() - 1);
  }
  std::size_t pos = 0;
  std::uint64_t read = 0;
  EXPECT_FALSE(read_bps_number(Bytes{}, pos, read));
  pos = 0;
  // Neither byte has 0x80 set, so the number never ends before the data runs out.
  EXPECT_FALSE(read_bps_number(Bytes{0x00, 0x7F}, pos, read));
  pos = 0;
  EXPECT_FALSE(read_bps_number(Bytes(9, 0x7F), pos, read)) << "longer than any valid number";
}

TEST(Bps, AppliesEveryAction)
{
  Bytes out;
  ASSERT_EQ(apply_bps_patch(source, write_patch(good_parts()), out), BpsResult::Applied);
  EXPECT_EQ(out, expected_target);
}

TEST(Bps, TargetCopyRepeatsTheByteItJustWrote)
{
  PatchParts parts;
  const Bytes target = bytes_of("zzzzzz");
  parts.source_size = source.size();
  parts.target_size = target.size();
  target_read(parts.actions, "z");
  // The copy reads position 0 onwards while writing from position 1, so each byte it reads was
  // just written, giving six z's.
  copy_action(parts.actions, 3, 0, 5);
  parts.source_crc = crc_of(source);
  parts.target_crc = crc_of(target);
  Bytes out;
  ASSERT_EQ(apply_bps_patch(source, write_patch(parts), out), BpsResult::Applied);
  EXPECT_EQ(out, target);
}

struct CorruptCase
{
  const char* name;
  std::function<Bytes()> patch;
  BpsResult result;
};

// Starts from the good patch, applies one change, and writes the result out.
Bytes with(const std::function<void(PatchParts&)>& change)
{
  PatchParts parts = good_parts();
  change(parts);
  return write_patch(parts);
}

TEST(Bps, CorruptPatchesFailAndLeaveTheOutputAlone)
{
  // Every case except the one with a larger source size must return Malformed; the size case has
  // its own result.
  const CorruptCase cases[] = {
      {"three bytes", [] { return bytes_of("BPS"); }, BpsResult::Malformed},
      {"magic byte 0", [] { return with([](PatchParts& p) { p.magic = "XPS1"; }); }, BpsResult::Malformed},
      {"magic byte 1", [] { return with([](PatchParts& p) { p.magic = "BXS1"; }); }, BpsResult::Malformed},
      {"magic byte 2", [] { return with([](PatchParts& p) { p.magic = "BPX1"; }); }, BpsResult::Malformed},
      {"magic byte 3", [] { return with([](PatchParts& p) { p.magic = "BPS2"; }); }, BpsResult::Malformed},
      {"header cut in a number", [] { return Bytes{'B', 'P', 'S', '1', 0x90, 0x00}; }, BpsResult::Malformed},
      {"source one byte larger than the ROM", [] { return with([](PatchParts& p) { ++p.source_size; }); },
       BpsResult::SourceSizeMismatch},
      {"metadata runs to the end",
       []
       {
         // The header and metadata end the data, leaving no actions and no footer.
         Bytes patch = bytes_of("BPS1");
         put_number(patch, source.size());
         put_number(patch, 4);
         put_number(patch, 3);
         patch.insert(patch.end(), {'a', 'b', 'c'});
         return patch;
       },
       BpsResult::Malformed},
      {"metadata past the end",
       []
       {
         // The metadata claims 200 bytes but only 20 follow.
         Bytes patch = bytes_of("BPS1");
         put_number(patch, source.size());
         put_number(patch, 4);
         put_number(patch, 200);
         patch.resize(patch.size() + 20, 'm');
         return patch;
       },
       BpsResult::Malformed},
      {"target larger than any ROM",
       [] { return with([](PatchParts& p) { p.target_size = max_patched_rom_size + 1; }); }, BpsResult::Malformed},
      {"target of 2^55 bytes", [] { return with([](PatchParts& p) { p.target_size = 1ull << 55; }); },
       BpsResult::Malformed},
      {"output passes the target size", [] { return with([](PatchParts& p) { p.target_size = 10; }); },
       BpsResult::Malformed},
      {"output short of the target size", [] { return with([](PatchParts& p) { p.target_size += 1; }); },
       BpsResult::Malformed},
      {"source read past the source",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // The good actions produce 16 bytes; this read of 8 more would take source bytes
               // 16..23 from a 16-byte source.
               p.target_size = 24;
               source_read(p.actions, 8);
             });
       },
       BpsResult::Malformed},
      {"target read past the patch",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // A target read of 100 bytes with no literals after it, so only the 12-byte footer
               // follows.
               p.target_size = 116;
               put_number(p.actions, 99u << 2 | 1);
             });
       },
       BpsResult::Malformed},
      {"source copy before the source",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // The source cursor stands at 9 after the good copy, so -100 would start at -91.
               p.target_size = 17;
               copy_action(p.actions, 2, -100, 1);
             });
       },
       BpsResult::Malformed},
      {"source copy past the source",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // Starting from cursor 9, 8 bytes would read 9..16, one byte past the 16-byte
               // source.
               p.target_size = 24;
               copy_action(p.actions, 2, 0, 8);
             });
       },
       BpsResult::Malformed},
      {"target copy from the output's end",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // The target cursor stands at 7 after the good copy, so +9 reads position 16, which
               // is not yet written.
               p.target_size = 17;
               copy_action(p.actions, 3, 9, 1);
             });
       },
       BpsResult::Malformed},
      {"target copy before the output",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // 7 - 8 = -1, before the first output byte.
               p.target_size = 17;
               copy_action(p.actions, 3, -8, 1);
             });
       },
       BpsResult::Malformed},
      {"target copy with no output",
       []
       {
         return with(
             [](PatchParts& p)
             {
               p.actions.clear();
               copy_action(p.actions, 3, 0, 16);
             });
       },
       BpsResult::Malformed},
      {"action runs into the footer",
       []
       {
         return with(
             [](PatchParts& p)
             {
               // Four literal bytes are declared but only 'w' is supplied, so the rest would have
               // to come from the footer.
               p.target_size = 20;
               put_number(p.actions, 3u << 2 | 1);
               p.actions.push_back('w');
             });
       },
       BpsResult::Malformed},
      {"source CRC", [] { return with([](PatchParts& p) { p.source_crc ^= 1; }); }, BpsResult::Malformed},
      {"target CRC", [] { return with([](PatchParts& p) { p.target_crc ^= 1; }); }, BpsResult::Malformed},
      {"patch CRC", [] { return with([](PatchParts& p) { p.patch_crc_delta = 1; }); }, BpsResult::Malformed},
      {"a byte after the footer", [] { return with([](PatchParts& p) { p.trailing = {0}; }); }, BpsResult::Malformed},
      {"footer cut short",
       []
       {
         Bytes patch = write_patch(good_parts());
         // Removes 5 of the 12 footer bytes.
         patch.resize(patch.size() - 5);
         return patch;
       },
       BpsResult::Malformed},
  };
  for (const CorruptCase& c : cases)
  {
    // The 0xAA sentinel shows whether a failing patch wrote to the output at all.
    Bytes out = {0xAA};
    EXPECT_EQ(apply_bps_patch(source, c.patch(), out), c.result) << c.name;
    EXPECT_EQ(out, Bytes{0xAA}) << c.name;
  }
}

} // namespace

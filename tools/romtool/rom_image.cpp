/*
 * Builds the cartridge ROM in a zeroed buffer of kRomSize bytes. The buffer gets the header, the
 * boot image, the ERZ-packed main image with its chunk table, the overlay code and relocation
 * stream, and an overlay directory entry. The boot checksum is computed last, because it covers
 * bytes that the earlier steps wrote. The RomImage also keeps the unpacked boot and main images,
 * the chunk layout and the overlay placement, which make_recipe reads.
 */
#include "tools/romtool/rom_image.h"

#include "common/byte_order.h"
#include "tools/erz/erz_encoder.h"
#include "tools/romtool/cart_layout.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vesk::romtool
{

namespace
{

constexpr uint32_t kChecksumSeed = 0xF8CA4DDC;
constexpr uint32_t kChecksumStart = 0x1000;
constexpr uint32_t kChecksumLength = 0x100000;

// alignment must be a power of two: align_up(0x1235, 16) = 0x1240.
uint32_t align_up(uint32_t value, uint32_t alignment)
{
  return (value + alignment - 1) & ~(alignment - 1);
}

// Pads the 20-byte name field with spaces before copying the name over it; the note is copied with
// its terminating zero.
void write_header(std::vector<uint8_t>& rom)
{
  rom::write_be32(rom.data(), 0x00, 0x80371240); // PI domain 1 timing
  rom::write_be32(rom.data(), 0x04, 0x0000000F); // clock rate
  rom::write_be32(rom.data(), 0x08, kEntry);
  rom::write_be32(rom.data(), 0x0C, 0x0000144B); // OS release
  std::memset(&rom[0x20], ' ', 20);
  std::memcpy(&rom[0x20], kHeaderName, std::strlen(kHeaderName));
  std::memcpy(&rom[0x3B], kGameCode, 4);
  rom[0x3F] = kRevision;
  const char note[] = "VESK3 test cartridge: no console boot code";
  std::memcpy(&rom[0x40], note, sizeof(note));
}

} // namespace

// Reads kChecksumLength bytes from kChecksumStart as big-endian words. t4 counts the carries out
// of t6's running sum, and the results go into the words at 0x10 and 0x14.
void compute_header_checksum(std::vector<uint8_t>& rom)
{
  uint32_t t1 = kChecksumSeed, t2 = kChecksumSeed, t3 = kChecksumSeed;
  uint32_t t4 = kChecksumSeed, t5 = kChecksumSeed, t6 = kChecksumSeed;
  for (uint32_t i = kChecksumStart; i < kChecksumStart + kChecksumLength; i += 4)
  {
    const uint32_t d = rom::read_be32(rom.data(), i);
    if (t6 + d < t6)
      ++t4;
    t6 += d;
    t3 ^= d;
    const uint32_t shift = d & 0x1F;
    // Rotates d left by its low 5 bits; a shift of 0 is handled apart because shifting a 32-bit
    // value by 32 is undefined in C++.
    const uint32_t r = shift == 0 ? d : (d << shift) | (d >> (32 - shift));
    t5 += r;
    if (t2 > d)
      t2 ^= r;
    else
      t2 ^= t6 ^ d;
    t1 += t5 ^ d;
  }
  rom::write_be32(rom.data(), 0x10, t6 ^ t4 ^ t3);
  rom::write_be32(rom.data(), 0x14, t5 ^ t2 ^ t1);
}

// Resets out first, and fails with error when the chunks or the overlay do not fit.
bool build_rom(const ElfFile& main, const ElfFile& overlay, RomImage& out, std::string& error)
{
  out = {};
  std::vector<uint8_t>& rom = out.bytes;
  rom.assign(kRomSize, 0);
  write_header(rom);

  out.boot = main.image(kBootRam, kBootRam + kBootSize);
  std::copy(out.boot.begin(), out.boot.end(), rom.begin() + kBootRom);

  // The main image: its size, then the chunk table and the ERZ chunks, 64 KiB of image each.
  // Chunks alternate between the two methods so that both unpackers run at boot.
  out.main = main.image(kMainRam, kMainRam + kMainSize);
  rom::write_be32(rom.data(), kMainRom, kMainSize);
  // Rounds up, so a size of 0x28000 with a span of 0x10000 gives 3 chunks and the last one covers
  // 0x8000 bytes.
  out.chunk_count = (kMainSize + kChunkSpan - 1) / kChunkSpan;
  rom::write_be32(rom.data(), kChunkTableRom, out.chunk_count);
  // The table is a count word followed by one offset word per chunk; chunk data starts right after
  // it, and each offset is relative to kChunkTableRom.
  uint32_t pos = kChunkTableRom + 4 + 4 * out.chunk_count;
  for (uint32_t i = 0; i < out.chunk_count; ++i)
  {
    const uint32_t begin = i * kChunkSpan;
    const uint32_t length = std::min(kChunkSpan, kMainSize - begin);
    // Even-numbered chunks use method 2 and odd-numbered chunks use method 1.
    const int method = i % 2 == 0 ? 2 : 1;
    const std::vector<uint8_t> chunk =
        vesk::erz::pack(std::span<const uint8_t>(out.main).subspan(begin, length), method);
    pos = align_up(pos, 4);
    // Every chunk must end before the overlay directory, which is written after the chunks.
    if (pos + chunk.size() > kOverlayDirectoryRom)
    {
      error = "the main image's chunks reach the overlay directory";
      return false;
    }
    rom::write_be32(rom.data(), kChunkTableRom + 4 + 4 * i, pos - kChunkTableRom);
    std::copy(chunk.begin(), chunk.end(), rom.begin() + pos);
    pos += uint32_t(chunk.size());
  }
  out.chunks_end = pos;

  // The front-end overlay, its relocation stream and its directory entry.
  if (!build_overlay_image(overlay, out.intro_image, error))
    return false;
  const ElfSymbol* entry = overlay.find_symbol(kIntroEntry);
  const ElfSymbol* update = overlay.find_symbol(kIntroUpdate);
  if (entry == nullptr || update == nullptr)
  {
    error = std::string("the overlay lacks ") + kIntroEntry + " or " + kIntroUpdate;
    return false;
  }
  OverlayPlacement& p = out.intro;
  p.code_rom = kOverlayRom;
  p.code_size = uint32_t(out.intro_image.code.size());
  // The relocation stream starts at the next 16-byte boundary after the overlay code.
  p.reloc_rom = align_up(p.code_rom + p.code_size, 16);
  p.reloc_size = uint32_t(out.intro_image.stream.size());
  p.entry = entry->value;
  p.update = update->value;
  if (p.reloc_rom + p.reloc_size > kRomSize)
  {
    error = "the overlay does not fit in the ROM";
    return false;
  }
  std::copy(out.intro_image.code.begin(), out.intro_image.code.end(), rom.begin() + p.code_rom);
  std::copy(out.intro_image.stream.begin(), out.intro_image.stream.end(), rom.begin() + p.reloc_rom);
  // The directory entry is eight words, of which the last two are always written as zero.
  const uint32_t directory[8] = {p.code_rom, p.code_size, p.reloc_rom, p.reloc_size, p.entry, p.update, 0, 0};
  for (uint32_t i = 0; i < 8; ++i)
    rom::write_be32(rom.data(), kOverlayDirectoryRom + 4 * i, directory[i]);

  compute_header_checksum(rom);
  return true;
}

} // namespace vesk::romtool

// Assembles the test cartridge's ROM image from its linked ELF files.
#pragma once

#include "tools/romtool/elf_file.h"
#include "tools/romtool/overlay_relocs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::romtool
{

struct OverlayPlacement
{
  uint32_t code_rom = 0;
  uint32_t code_size = 0;
  uint32_t reloc_rom = 0;
  uint32_t reloc_size = 0;
  uint32_t entry = 0;
  uint32_t update = 0;
};

struct RomImage
{
  std::vector<uint8_t> bytes; // big-endian, kRomSize bytes
  std::vector<uint8_t> boot;  // the boot image as loaded at kBootRam
  std::vector<uint8_t> main;  // the main image as unpacked at kMainRam
  uint32_t chunk_count = 0;
  uint32_t chunks_end = 0; // ROM offset after the last chunk
  OverlayPlacement intro;
  OverlayImage intro_image;
};

// The cartridge's boot checksum (the console boot code's two words at 0x10 and 0x14).
void compute_header_checksum(std::vector<uint8_t>& rom);

// main: the cartridge ELF; overlay: the front-end overlay linked at 0 with --emit-relocs.
bool build_rom(const ElfFile& main, const ElfFile& overlay, RomImage& out, std::string& error);

} // namespace vesk::romtool

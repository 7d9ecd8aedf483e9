// The relocation stream of a front-end overlay, made from the relocations that the linker kept
// (--emit-relocs) in an overlay linked at address 0.
#pragma once

#include "tools/romtool/elf_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::romtool
{

struct OverlayRelocation
{
  uint32_t type = 0; // 0 word, 1 high half, 2 low half, 3 jump target
  uint32_t site = 0;
  uint32_t target = 0; // for types 1 and 2
};

struct OverlayImage
{
  std::vector<uint8_t> code; // the overlay as linked at 0
  std::vector<OverlayRelocation> relocations;
  std::vector<uint8_t> stream; // big-endian words ending in 0xFFFFFFFF
};

// Only relocations against the overlay's own sections are kept; references into the main code are
// absolute already. False with the reason in error.
bool build_overlay_image(const ElfFile& elf, OverlayImage& out, std::string& error);

// Applies a stream's relocations for the load address base, as the game does.
void apply_relocations(std::vector<uint8_t>& code, const std::vector<OverlayRelocation>& relocations, uint32_t base);

} // namespace vesk::romtool

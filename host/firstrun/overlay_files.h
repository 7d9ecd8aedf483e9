// Front-end overlays: relocation streams, relocated code for the recompiler, its sections and the overlay table.
#pragma once

#include "common/printf_format.h"
#include "host/firstrun/recipes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::firstrun
{

// type holds the stream word's low two bits. site is the byte offset in the overlay's code. target
// is an offset inside the overlay and is read only for HI16 (1) and LO16 (2).
struct Relocation
{
  uint32_t type = 0;
  uint32_t site = 0;
  uint32_t target = 0;
};

// blob is the code blob followed by the relocated overlays. toml and table accumulate one entry
// per overlay, and reloc_count counts only the relocations written to toml.
struct OverlayFiles
{
  std::vector<uint8_t> blob;
  std::string toml;
  std::string table;
  size_t function_count = 0;
  size_t reloc_count = 0;
};

bool write_overlay_files(const OverlayRecipe& recipe, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& blob,
                         OverlayFiles& result, std::string& error);
bool fingerprint_front_end(const OverlayRecipe& recipe, const std::vector<uint8_t>& rom, uint64_t& fingerprint,
                           std::string& error);
bool front_end_rom_range(const OverlayRecipe& recipe, uint64_t& low, uint64_t& high);
bool parse_relocation_stream(const uint8_t* stream, size_t size, uint32_t code_size, std::vector<Relocation>& relocs,
                             std::string& error);
std::string merge_overlay_sections(const std::string& base, const OverlayFiles& result);

// Formats like printf into a std::string, with the format checked against its arguments; a
// formatting error returns an empty string.
std::string strprintf(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);

} // namespace vesk::firstrun

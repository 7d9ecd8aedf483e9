// The class recipe of the test cartridge: overlays.txt, blob.txt and the recompilers' TOML inputs
// (vesk3.host.toml, vesk3.host.syms.toml, vesk3.aspMain.toml).
#pragma once

#include "tools/romtool/elf_file.h"
#include "tools/romtool/rom_image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::romtool
{

struct RecipeFunction
{
  std::string name;
  uint32_t vram = 0;
  uint32_t size = 0;
};

struct RecipeFiles
{
  std::string overlays_txt;
  std::string blob_txt;
  std::string host_toml;
  std::string host_syms_toml;
  std::string asp_main_toml;
};

// Functions of an ELF whose addresses lie in [start, end), sorted by address, one per address,
// names made unique and usable as C identifiers.
std::vector<RecipeFunction> collect_functions(const ElfFile& elf, uint32_t start, uint32_t end);

// XXH3-64 of the code blob: the ROM up to the main code, then the main image.
uint64_t code_blob_hash(const RomImage& rom);

// XXH3-64 of the front-end range of the ROM (the overlay's code and relocation stream).
uint64_t front_end_fingerprint(const RomImage& rom);

bool make_recipe(const ElfFile& main, const ElfFile& overlay, const RomImage& rom, RecipeFiles& out,
                 std::string& error);

bool write_recipe(const RecipeFiles& files, const std::filesystem::path& folder, std::string& error);

} // namespace vesk::romtool

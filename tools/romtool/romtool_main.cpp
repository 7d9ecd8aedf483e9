// vesk3_romtool: packs the test cartridge's ROM image and writes its class recipe.
//   vesk3_romtool --elf <cartridge.elf> --overlay <overlay.elf> --rom <out.z64> --recipe <folder>
//                 --hashes <out.txt>
// The hashes file holds "xxh3 <16 hex digits>" (the ROM), "blob_xxh3 <16 hex digits>" (its code blob) and,
// for the placeholder graphics microcodes, "ucode_text <size> <hash>" and "ucode_data <size> <hash>" (3D) and
// "bg_ucode_text <size> <hash>" and "bg_ucode_data <size> <hash>" (2D backgrounds): the renderer's identification
// hashes (XXH3-64 of the segment as it lies in RDRAM, words in host order).
#include "tools/romtool/elf_file.h"
#include "tools/romtool/recipe.h"
#include "tools/romtool/rom_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <xxhash.h>

namespace
{

int usage()
{
  std::fprintf(stderr, "usage: vesk3_romtool --elf <cartridge.elf> --overlay <overlay.elf> --rom <out.z64> "
                       "--recipe <folder> --hashes <out.txt>\n");
  return 2;
}

int fail(const std::string& text)
{
  std::fprintf(stderr, "vesk3_romtool: %s\n", text.c_str());
  return 1;
}

// XXH3-64 of [start, end) of the cartridge's RAM image with every 32-bit word in little-endian order.
bool segment_hash(const vesk::romtool::ElfFile& elf, const char* start, const char* end, uint32_t& size, uint64_t& hash,
                  std::string& error)
{
  const vesk::romtool::ElfSymbol* a = elf.find_symbol(start);
  const vesk::romtool::ElfSymbol* b = elf.find_symbol(end);
  if (a == nullptr || b == nullptr || b->value <= a->value || (b->value - a->value) % 4 != 0)
  {
    error = std::string("the cartridge lacks the segment ") + start;
    return false;
  }
  std::vector<uint8_t> bytes = elf.image(a->value, b->value);
  for (size_t i = 0; i < bytes.size(); i += 4)
  {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  size = uint32_t(bytes.size());
  hash = XXH3_64bits(bytes.data(), bytes.size());
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  const char* elf_path = nullptr;
  const char* overlay_path = nullptr;
  const char* rom_path = nullptr;
  const char* recipe_path = nullptr;
  const char* hashes_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    if (std::strcmp(argv[i], "--elf") == 0)
      elf_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--overlay") == 0)
      overlay_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--rom") == 0)
      rom_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--recipe") == 0)
      recipe_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--hashes") == 0)
      hashes_path = argv[i + 1];
    else
      return usage();
  }
  if (argc % 2 == 0 || !elf_path || !overlay_path || !rom_path || !recipe_path || !hashes_path)
    return usage();

  std::string error;
  vesk::romtool::ElfFile main_elf;
  vesk::romtool::ElfFile overlay_elf;
  if (!main_elf.load(elf_path, error) || !overlay_elf.load(overlay_path, error))
    return fail(error);

  vesk::romtool::RomImage rom;
  if (!vesk::romtool::build_rom(main_elf, overlay_elf, rom, error))
    return fail(error);
  vesk::romtool::RecipeFiles recipe;
  if (!vesk::romtool::make_recipe(main_elf, overlay_elf, rom, recipe, error))
    return fail(error);

  {
    std::ofstream out(rom_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rom.bytes.data()), std::streamsize(rom.bytes.size()));
    if (!out.flush())
      return fail(std::string("cannot write ") + rom_path);
  }
  if (!vesk::romtool::write_recipe(recipe, recipe_path, error))
    return fail(error);
  uint32_t text_size = 0, data_size = 0, bg_text_size = 0, bg_data_size = 0;
  uint64_t text_hash = 0, data_hash = 0, bg_text_hash = 0, bg_data_hash = 0;
  if (!segment_hash(main_elf, "gGfxUcodeText", "gGfxUcodeTextEnd", text_size, text_hash, error) ||
      !segment_hash(main_elf, "gGfxUcodeData", "gGfxUcodeDataEnd", data_size, data_hash, error) ||
      !segment_hash(main_elf, "gBgUcodeText", "gBgUcodeTextEnd", bg_text_size, bg_text_hash, error) ||
      !segment_hash(main_elf, "gBgUcodeData", "gBgUcodeDataEnd", bg_data_size, bg_data_hash, error))
    return fail(error);
  {
    char text[384];
    std::snprintf(text, sizeof(text),
                  "xxh3 %016llx\nblob_xxh3 %016llx\nucode_text 0x%X 0x%016llX\nucode_data 0x%X 0x%016llX\n"
                  "bg_ucode_text 0x%X 0x%016llX\nbg_ucode_data 0x%X 0x%016llX\n",
                  (unsigned long long)XXH3_64bits(rom.bytes.data(), rom.bytes.size()),
                  (unsigned long long)vesk::romtool::code_blob_hash(rom), text_size, (unsigned long long)text_hash,
                  data_size, (unsigned long long)data_hash, bg_text_size, (unsigned long long)bg_text_hash,
                  bg_data_size, (unsigned long long)bg_data_hash);
    std::ofstream out(hashes_path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
      return fail(std::string("cannot write ") + hashes_path);
  }
  return 0;
}

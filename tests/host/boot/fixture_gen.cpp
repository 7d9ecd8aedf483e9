// Writes the boot fixtures: a cartridge with the supported layout (main image at ROM 0x13B70 stored as
// ERZ chunks behind the chunk table at 0x13B74) in the three dump byte orders, a dump of another game,
// a file that is no ROM, the identity header of a build that knows this cartridge, and the recipe files
// that make the version runnable.
#include "common/console.h"
#include "common/regular_files.h"
#include "host/core/version.h"
#include "host/rom/code_blob.h"
#include "host/rom/sha1.h"
#include "tests/host/rom/rom_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;
using rom_fixture::Bytes;

constexpr uint32_t kMainRom = 0x13B70;
constexpr uint32_t kTable = 0x13B74;
constexpr uint32_t kMainSize = 0xEBC30;

Bytes main_image()
{
  Bytes image(kMainSize);
  uint32_t state = 0x1234567u;
  for (size_t i = 0; i < image.size(); ++i)
  {
    state = state * 1103515245u + 12345u;
    image[i] = (i % 5 == 0) ? uint8_t(state >> 24) : uint8_t(i >> 6);
  }
  return image;
}

Bytes make_rom(const char* name, const char* game_code)
{
  Bytes rom(kTable);
  for (size_t i = 0x40; i < rom.size(); ++i)
    rom[i] = uint8_t(i * 7 + 3);
  rom_fixture::set_header(rom, rom_fixture::name_field(name), game_code, 0);
  rom_fixture::write_chunks(rom, kTable, rom_fixture::pack_chunks(main_image()));
  rom.insert(rom.end(), {0xA5, 0x5A, 0xC3});
  return rom;
}

bool write(const fs::path& path, const Bytes& bytes)
{
  if (vesk::write_file(path, bytes.data(), bytes.size()))
    return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

bool write_text(const fs::path& path, const std::string& text)
{
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  const Bytes rom = make_rom("VESK3", "N9QE");
  const Bytes whole = rom_fixture::padded(rom);
  const uint64_t hash = XXH3_64bits(whole.data(), whole.size());
  char sha1[41];
  vesk::Sha1(whole.data(), whole.size(), sha1);

  vesk::VersionInfo version{};
  version.main_rom = kMainRom;
  version.main_size = kMainSize;
  version.chunk_table_rom = kTable;
  std::vector<uint8_t> blob;
  std::string error;
  if (!vesk::rom::unpack_code_blob(version, whole, blob, error))
  {
    std::fprintf(stderr, "fixture blob: %s\n", error.c_str());
    return 1;
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "// Identity of the boot fixture cartridge (generated).\n#pragma once\n\n#include <cstdint>\n\n"
                "namespace vesk::identity\n{\n\ninline constexpr const char* s_rom_sha1 = \"%s\";\n",
                sha1);
  std::string header = text;
  std::snprintf(text, sizeof text,
                "inline constexpr const char* s_rom_digest = \"%.32s\";\ninline constexpr std::uint64_t s_rom_xxh3 = "
                "0x%016llxull;\ninline constexpr bool s_test_cartridge = false;\n\n} // namespace vesk::identity\n",
                sha1, static_cast<unsigned long long>(hash));
  header += text;

  // The game's header at a dump's size, with a hash the fixture's build does not know.
  Bytes unknown(0x1000000);
  rom_fixture::set_header(unknown, rom_fixture::name_field("VESK3"), "N9QE", 0);
  const fs::path recipe = out / "resources" / "classes" / "us";
  const bool ok =
      write(out / "fixture.z64", rom) && write(out / "fixture.v64", rom_fixture::reorder(rom, 1)) &&
      write(out / "fixture.n64", rom_fixture::reorder(rom, 3)) &&
      write(out / "other_game.z64", make_rom("SOME OTHER GAME", "NXXE")) && write(out / "unknown_dump.z64", unknown) &&
      write(out / "not_a_rom.bin", Bytes(0x1000, 0x42)) && write(out / "fixture_blob.bin", blob) &&
      write_text(out / "generated" / "host" / "core" / "version_identity.h", header) &&
      write_text(recipe / "overlays.txt", "") && write_text(recipe / "vesk3.host.toml", "") &&
      write_text(recipe / "blob.txt", "xxh3.vesk3 = " + vesk::hex64(XXH3_64bits(blob.data(), blob.size())) + "\n");
  return ok ? 0 : 1;
}

// A resources folder with the shipped sdk and toolchain, stand-in recompilers and a recipe, and a ROM
// whose code blob and front-end overlay match that recipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <xxhash.h>

namespace vesk::firstrun::testing
{

// The blob is the kBlobSize bytes at kBlobStart; make_resources hashes exactly this range, so the
// recipe's xxh3 line matches make_rom's bytes.
constexpr size_t kBlobStart = 0x1000;
constexpr size_t kBlobSize = 0x100;

// The stream is a temporary, so the file is closed and complete when the statement ends; an
// existing file is truncated, and a failed open is not reported.
inline void write_file(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> make_rom()
{
  std::vector<uint8_t> rom(0x3000, 0);
  for (size_t i = 0; i < kBlobSize; ++i)
  {
    // The byte is i * 7 truncated to 8 bits, so the pattern wraps: i = 0x25 gives 259, stored as
    // 3.
    rom[kBlobStart + i] = static_cast<uint8_t>(i * 7);
  }
  rom[0x2100] = rom[0x2101] = rom[0x2102] = rom[0x2103] = 0xFF; // empty relocation stream
  return rom;
}

// Builds the ROM again with make_rom, so a ROM written here carries the blob whose hash
// make_resources puts in the recipe.
inline void write_rom(const std::filesystem::path& path)
{
  const std::vector<uint8_t> rom = make_rom();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
}

// fs::copy without overwrite options throws on a file that already exists, so the resources folder
// must not hold sdk, toolchain or tools yet; the tests remove their root first.
inline void make_resources(const std::filesystem::path& resources, const std::filesystem::path& build_dir,
                           const std::filesystem::path& source_dir)
{
  namespace fs = std::filesystem;
  fs::create_directories(resources / "classes" / "us");
  fs::copy(build_dir / "resources" / "sdk", resources / "sdk", fs::copy_options::recursive);
  fs::copy(build_dir / "resources" / "toolchain", resources / "toolchain", fs::copy_options::recursive);
  fs::copy(source_dir / "tests" / "host" / "firstrun" / "fake_tools", resources / "tools", fs::copy_options::recursive);
  const std::vector<uint8_t> rom = make_rom();
  // 16 hex digits and the terminator; %016llx zero-pads, so a hash of 0xab is written as
  // "00000000000000ab".
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(rom.data() + kBlobStart, kBlobSize)));
  const fs::path recipe = resources / "classes" / "us";
  write_file(recipe / "blob.txt", std::string("versions = vesk3 (USA)\nxxh3.vesk3 = ") + hash + "\n");
  write_file(recipe / "overlays.txt", "o q2_intro 0x2000 0x20 0x2100 4\nf 0 0x20\n");
  write_file(recipe / "vesk3.host.toml", "[input]\n");
  write_file(recipe / "vesk3.host.syms.toml", "[[section]]\nname = \".main\"\n\n");
  write_file(recipe / "vesk3.aspMain.toml", "[rsp]\n");
}

} // namespace vesk::firstrun::testing

// V64Orevad: translates the game's MIPS code into the C sources of the game library.
// Usage: V64Orevad <host recipe .toml>; exit code 0 on success, 1 on any failure (reason on standard error).
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/program/game_context.h"
#include "V64Orevad/program/game_output.h"
#include "V64Orevad/program/game_recipe.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <regex>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace V64Orevad::program;

// Prints the reason with the program's prefix and returns exit code 1, so callers can write return
// fail(...).
int fail(const std::string& message)
{
  fmt::print(stderr, "V64Orevad: error: {}\n", message);
  std::fflush(stderr);
  return 1;
}

// Every line of the overlay table must name a section of the symbol file: the library maps the overlay's ROM
// code to that section at run time.
bool check_overlay_table(const fs::path& path, const std::vector<SymbolSection>& sections, std::string& error)
{
  std::ifstream in(path);
  if (!in)
  {
    error = fmt::format("cannot read the overlay table {}", vesk::platform::path_to_utf8(path));
    return false;
  }
  // Matches a row such as { "name", 0x…, 0x…, 0x…, 0x… }, with optional spaces and a trailing
  // comma. Of the four numbers, the first is not checked, the second is the size, the third is
  // compared with the section's rom and the fourth with its vram.
  static const std::regex s_line(
      R"re(^\{\s*"([^"]*)",\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+)\s*\},\s*$)re");
  std::string line;
  while (std::getline(in, line))
  {
    // Only fully empty lines are skipped; a line of spaces fails the match.
    if (line.empty())
      continue;
    std::smatch m;
    if (!std::regex_match(line, m, s_line))
    {
      error = fmt::format("{}: unreadable line \"{}\"", vesk::platform::path_to_utf8(path), line);
      return false;
    }
    const unsigned long size = std::stoul(m[3].str(), nullptr, 16);
    const unsigned long blob_rom = std::stoul(m[4].str(), nullptr, 16);
    const unsigned long vram = std::stoul(m[5].str(), nullptr, 16);
    // A section must agree on all three of rom, vram and size.
    const bool found =
        std::any_of(sections.begin(), sections.end(),
                    [&](const SymbolSection& s) { return s.rom == blob_rom && s.vram == vram && s.size == size; });
    if (!found)
    {
      error = fmt::format("overlay {} (code blob 0x{:X}, 0x{:08X}, size 0x{:X}) has no section in the symbol file",
                          m[1].str(), blob_rom, vram, size);
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  // Exactly one argument, the recipe path.
  if (argc != 2)
    return fail("usage: V64Orevad <recipe .toml>");
  V64Orevad::configure_disassembler();

  std::string error;
  HostRecipe recipe;
  if (!read_host_recipe(vesk::platform::path_from_utf8(vesk::platform::utf8_arguments(argc, argv)[1]), recipe, error))
    return fail(error);
  std::vector<SymbolSection> sections;
  // Each input path is relative to the recipe's folder.
  if (!read_symbols(recipe.folder / recipe.symbols, sections, error))
    return fail(error);
  // The overlay check runs only when the recipe names a table, and before the blob is read.
  if (!recipe.overlay_table.empty() && !check_overlay_table(recipe.folder / recipe.overlay_table, sections, error))
    return fail(error);
  std::vector<uint8_t> blob;
  if (!vesk::read_file(recipe.folder / recipe.code_blob, blob))
    return fail(
        fmt::format("cannot read the code blob {}", vesk::platform::path_to_utf8(recipe.folder / recipe.code_blob)));

  GameProgram program;
  // The blob is moved into the program and not used here afterwards.
  if (!build_game_program(recipe, sections, std::move(blob), program, error))
    return fail(error);
  std::vector<std::string> texts;
  OutputSummary summary;
  // translate_game must fill texts before write_game_output splits them into files.
  if (!translate_game(program, texts, summary, error))
    return fail(error);
  const fs::path folder = recipe.folder / recipe.output_folder;
  if (!write_game_output(program, texts, folder, summary, error))
    return fail(error);
  // KiB is rounded up: 1 byte shows as 1, 1024 as 1, and 1025 as 2.
  fmt::print("V64Orevad: {} functions translated ({} found by calls), {} bound to the host, {} replaced by hooks; "
             "{} files, {} KiB of C in {}\n",
             summary.translated, summary.statics, summary.bound, summary.replaced, summary.files,
             (summary.bytes + 1023) / 1024, vesk::platform::path_to_utf8(folder));
  std::fflush(stdout);
  return 0;
}

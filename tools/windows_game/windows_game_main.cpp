// vesk3_windows_game: builds the Windows game library on this machine with mingw-w64, through the first-run build,
// and places it with its stamp where the Windows program's first run would have:
//   vesk3_windows_game RESOURCES ROM SETTINGS [PROGRAM_RESOURCES]
// RESOURCES is this build's resources folder (the recompilers, the recipe, the source kit), ROM the cartridge (.z64
// byte order), SETTINGS the Windows program's settings folder (the library goes to SETTINGS/game/). The stamp records
// the Windows program's resources folder, PROGRAM_RESOURCES (RESOURCES when not given), as the program's start checks
// it.
#include "host/core/version.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/library_builder.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/rom/code_blob.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{

namespace fs = std::filesystem;
using namespace vesk;

int fail(const std::string& text)
{
  std::fprintf(stderr, "vesk3_windows_game: %s\n", text.c_str());
  return 1;
}

firstrun::Toolchain mingw_toolchain()
{
  firstrun::Toolchain toolchain;
  toolchain.c_compiler = VESK_MINGW_CC;
  toolchain.cxx_compiler = VESK_MINGW_CXX;
  // The C and C++ runtimes go into the library: it needs no DLL beside the program but Windows' own.
  toolchain.link_args = {"-static"};
  toolchain.description = "mingw-w64 gcc (x86_64 Windows)";
  return toolchain;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 4 || argc > 5)
  {
    std::fprintf(stderr, "usage: vesk3_windows_game RESOURCES ROM SETTINGS [PROGRAM_RESOURCES]\n");
    return 2;
  }
  const fs::path resources = argv[1];
  const fs::path rom = argv[2];
  const fs::path game_folder = fs::path(argv[3]) / "game";
  const fs::path program_resources = argc == 5 ? fs::path(argv[4]) : resources;
  std::error_code ec;
  if (!fs::is_directory(resources / "tools", ec) || !fs::is_directory(program_resources / "sdk", ec))
  {
    return fail("not a resources folder: " +
                (fs::is_directory(resources / "tools", ec) ? program_resources : resources).string());
  }
  const firstrun::GameVersion version = firstrun::describe_version(*version_table_begin());
  firstrun::services().unpack_code_blob = [](const firstrun::GameVersion& v, const std::vector<uint8_t>& bytes,
                                             std::vector<uint8_t>& blob, std::string& error)
  { return rom::unpack_code_blob(*v.record, bytes, blob, error); };

  // The stamp's inputs as the Windows program works them out from its own resources folder.
  firstrun::set_resources_root(program_resources, false);
  const std::string inputs = game_library::manifest_inputs(version.code_class, version.rom_hash);
  firstrun::set_resources_root(resources, false);

  fs::create_directories(game_folder, ec);
  if (ec)
  {
    return fail("cannot create " + game_folder.string() + ": " + ec.message());
  }
  const fs::path library =
      game_folder / fs::path(game_library::file_name(version.code_class)).replace_extension(".dll");
  std::string error;
  if (!firstrun::build_game_library(mingw_toolchain(), version, rom, game_folder, library, inputs, false, error))
  {
    return fail(error);
  }
  return 0;
}

// What the first-run builder uses of the version table, the ROM checks, the runtime's ROM store and the
// code-class registry. Start-up fills it from those subsystems; tests fill it with stand-ins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesk
{
struct VersionInfo;
}

namespace vesk::game_library
{
struct LoadedLibrary;
}

namespace vesk::firstrun
{

// The fields of a version record that the builder reads.
struct GameVersion
{
  std::string short_id;
  std::string game_id;
  std::string display_name;
  std::string code_class;
  uint64_t rom_hash = 0;
  bool no_payload = false;
  const VersionInfo* record = nullptr;
};

struct RomCheck
{
  int result = 1;
  int version = -1; // index into the version list when result is 0
  std::string message;
};

// The renderer's draw states that this machine's driver has not compiled yet: one child command each, and what
// records them as compiled once every command succeeded (false, having said why, when the record was not written).
struct RendererPreparation
{
  std::vector<std::vector<std::string>> jobs;
  std::function<bool()> mark_prepared;
};

struct Services
{
  std::function<std::vector<GameVersion>()> versions;
  std::function<std::string()> list_runnable_versions;
  std::function<RomCheck(const std::filesystem::path&)> check_rom;
  std::function<int(const std::filesystem::path&, const std::string& game_id)> select_rom;
  // The stored copies it deleted because they no longer matched their game.
  std::function<std::vector<std::filesystem::path>()> verify_stored_roms;
  std::function<bool(const std::string& game_id)> is_rom_valid;
  std::function<bool(const GameVersion&, const std::vector<uint8_t>& rom, std::vector<uint8_t>& blob,
                     std::string& error)>
      unpack_code_blob;
  std::function<void(const game_library::LoadedLibrary&)> add_code_class;
  std::function<bool()> verbose;
  std::function<RendererPreparation()> renderer_preparation;
};

Services& services();

// The builder's fields of a version table record.
GameVersion describe_version(const VersionInfo& record);
// True when the version may run: not marked without payload and a complete recipe is shipped.
bool has_payload(const GameVersion& version);
// The version whose game id or short id is exactly the text; -1 when none.
int find_version(const std::vector<GameVersion>& versions, const std::string& id);

} // namespace vesk::firstrun

#include "xrt/registration.h"

#include "common/file_helpers.h"
#include "common/platform.h"
#include "libxrt/src/reset_private.h"
#include "ultraos/status.h"
#include "xrt/games.h"
#include "xrt/pi.h"
#include "xrt/start.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>
#include <xxhash.h>

namespace xrt
{

namespace
{

namespace fs = std::filesystem;

struct RegistrationState
{
  std::mutex mutex; // base folder, valid-ROM set, project version
  fs::path config_path;
  std::set<std::string> valid_roms;
  Version project_version;
  std::atomic<std::uint32_t> save_type{0};
};

RegistrationState& state()
{
  static RegistrationState* s_state = new RegistrationState;
  return *s_state;
}

} // namespace

void reset_registration()
{
  RegistrationState& s = state();
  std::lock_guard lock(s.mutex);
  s.config_path.clear();
  s.valid_roms.clear();
  s.project_version = Version{};
  s.save_type.store(0);
}

namespace
{

enum class ReadResult
{
  Whole,
  Missing,
  Failed,
};

ReadResult read_whole_file(const fs::path& path, std::vector<std::uint8_t>& bytes)
{
  bytes.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status))
  {
    return ec && ec != std::errc::no_such_file_or_directory ? ReadResult::Failed : ReadResult::Missing;
  }
  if (!fs::is_regular_file(status))
  {
    return ReadResult::Failed;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
  {
    return ReadResult::Failed;
  }
  const std::streamoff size = in.tellg();
  if (size < 0)
  {
    return ReadResult::Failed;
  }
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
  {
    bytes.clear();
    return ReadResult::Failed;
  }
  return ReadResult::Whole;
}

std::uint64_t rom_hash(const std::vector<std::uint8_t>& bytes)
{
  return XXH3_64bits(bytes.data(), bytes.size());
}

bool find_game(const std::string& game_id, GameRegistration& out)
{
  std::lock_guard lock(game_table().mutex);
  const auto it = game_table().games.find(game_id);
  if (it == game_table().games.end())
  {
    return false;
  }
  out = it->second;
  return true;
}

// Reads and checks one game's stored ROM. A copy read whole whose hash differs is deleted; a missing
// or unreadable copy is left alone.
bool check_stored_rom(const GameRegistration& game, std::vector<std::uint8_t>& bytes)
{
  const fs::path path = stored_rom_path(game.game_id);
  const ReadResult read = read_whole_file(path, bytes);
  if (read == ReadResult::Whole && rom_hash(bytes) == game.rom_hash)
  {
    return true;
  }
  if (read == ReadResult::Whole)
  {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
    {
      std::fprintf(stderr, "[xrt] cannot remove the stored ROM %s that does not match: %s\n",
                   vesk::platform::path_to_utf8(path).c_str(), ec.message().c_str());
    }
  }
  else if (read == ReadResult::Failed)
  {
    std::fprintf(stderr, "[xrt] cannot read the stored ROM %s\n", vesk::platform::path_to_utf8(path).c_str());
  }
  bytes.clear();
  return false;
}

// Writes the image beside the target and renames it into place, so an earlier copy survives a failed
// or interrupted write.
bool store_rom(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
  return vesk::replace_file(path, bytes.data(), bytes.size()).ok();
}

void print_game_list()
{
  std::lock_guard lock(game_table().mutex);
  for (const auto& [id, game] : game_table().games)
  {
    std::fprintf(stderr, "\"%s\" (%s)%s\n", game.mod_game_id.c_str(), game.display_name.c_str(),
                 is_rom_valid(id) ? "" : " (No ROM)");
  }
}

bool parse_number(const std::string& text, std::size_t begin, std::size_t end, int& out)
{
  if (begin >= end)
  {
    return false;
  }
  long value = 0;
  for (std::size_t i = begin; i < end; ++i)
  {
    if (text[i] < '0' || text[i] > '9')
    {
      return false;
    }
    value = value * 10 + (text[i] - '0');
    if (value > 65535)
    {
      return false;
    }
  }
  out = static_cast<int>(value);
  return true;
}

} // namespace

bool Version::from_string(const std::string& text, Version& out)
{
  const std::size_t first = text.find('.');
  if (text.empty() || first == std::string::npos || first + 1 >= text.size())
  {
    return false;
  }
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string::npos)
  {
    return false;
  }
  std::size_t patch_end = second + 1;
  while (patch_end < text.size() && text[patch_end] >= '0' && text[patch_end] <= '9')
  {
    ++patch_end;
  }
  Version parsed;
  if (!parse_number(text, 0, first, parsed.major) || !parse_number(text, first + 1, second, parsed.minor) ||
      !parse_number(text, second + 1, patch_end, parsed.patch))
  {
    return false;
  }
  if (patch_end < text.size())
  {
    if (text[patch_end] != '-' && text[patch_end] != '+')
    {
      return false;
    }
    parsed.suffix = text.substr(patch_end);
  }
  out = std::move(parsed);
  return true;
}

bool register_game(const GameRegistration& registration)
{
  if (registration.display_name.empty())
  {
    ultraos::show_error_message("Game display name was not set.");
    ultraos::fatal_exit("runtime\\libxrt\\src\\xrt", 78, "register_game", 1);
  }
  {
    std::lock_guard lock(game_table().mutex);
    game_table().games.try_emplace(registration.game_id, registration);
  }
  // Mods name games by mod_game_id; this runtime carries no mod registry, and the game registers none.
  return true;
}

void set_config_path(const std::filesystem::path& path)
{
  std::lock_guard lock(state().mutex);
  state().config_path = path;
}

std::filesystem::path get_config_path()
{
  std::lock_guard lock(state().mutex);
  return state().config_path;
}

std::filesystem::path stored_rom_path(const std::string& game_id)
{
  return get_config_path() / vesk::platform::path_from_utf8(game_id + ".z64");
}

void verify_stored_roms()
{
  std::vector<GameRegistration> games;
  {
    std::lock_guard lock(game_table().mutex);
    for (const auto& [id, game] : game_table().games)
    {
      games.push_back(game);
    }
  }
  for (const GameRegistration& game : games)
  {
    std::vector<std::uint8_t> bytes;
    if (check_stored_rom(game, bytes))
    {
      std::lock_guard lock(state().mutex);
      state().valid_roms.insert(game.game_id);
    }
  }
}

bool is_rom_valid(const std::string& game_id)
{
  std::lock_guard lock(state().mutex);
  return state().valid_roms.count(game_id) != 0;
}

bool load_stored_rom(const std::string& game_id)
{
  GameRegistration game;
  if (!find_game(game_id, game))
  {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!check_stored_rom(game, bytes))
  {
    return false;
  }
  set_rom_contents(std::move(bytes));
  return true;
}

int select_rom(const std::filesystem::path& path, const std::string& game_id)
{
  GameRegistration game;
  if (!find_game(game_id, game))
  {
    return static_cast<int>(SelectRomResult::NotRegistered);
  }
  std::vector<std::uint8_t> bytes;
  if (read_whole_file(path, bytes) != ReadResult::Whole || bytes.empty())
  {
    return static_cast<int>(SelectRomResult::Unreadable);
  }
  bytes.resize((bytes.size() + 3) & ~std::size_t(3), 0);
  const std::uint8_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
  if (b0 == 0x40 && b1 == 0x12 && b2 == 0x37 && b3 == 0x80)
  {
    for (std::size_t i = 0; i < bytes.size(); i += 4)
    {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
  }
  else if (b0 == 0x37 && b1 == 0x80 && b2 == 0x40 && b3 == 0x12)
  {
    for (std::size_t i = 0; i < bytes.size(); i += 2)
    {
      std::swap(bytes[i], bytes[i + 1]);
    }
  }
  else if (!(b0 == 0x80 && b1 == 0x37 && b2 == 0x12 && b3 == 0x40))
  {
    return static_cast<int>(SelectRomResult::NotAnN64Rom);
  }
  if (rom_hash(bytes) == game.rom_hash)
  {
    return store_rom(stored_rom_path(game_id), bytes) ? static_cast<int>(SelectRomResult::Stored)
                                                      : static_cast<int>(SelectRomResult::WriteFailed);
  }
  const std::string& name = game.internal_name;
  if (name.empty() ||
      (bytes.size() >= 0x20 + name.size() && std::equal(name.begin(), name.end(), bytes.begin() + 0x20)))
  {
    return static_cast<int>(SelectRomResult::OtherVersion);
  }
  return static_cast<int>(SelectRomResult::OtherGame);
}

void parse_game_arguments(int count, char** arguments)
{
  std::string game_name;
  std::string mode_name;
  bool has_game = false;
  bool has_mode = false;
  bool mode_missing = false;
  for (int i = 1; i < count; ++i)
  {
    const std::string argument = arguments[i];
    if (argument == "--game")
    {
      if (i + 1 < count)
      {
        game_name = arguments[++i];
        has_game = true;
      }
      else
      {
        std::fprintf(stderr, "No argument was specified for the game. Possible options are:\n");
        print_game_list();
      }
    }
    else if (argument == "--game-mode")
    {
      if (i + 1 < count)
      {
        mode_name = arguments[++i];
        has_mode = true;
      }
      else
      {
        mode_missing = true;
      }
    }
  }
  if (!has_game)
  {
    if (mode_missing)
    {
      std::fprintf(stderr, "No argument was specified for the game mode. The game must be specified first to show "
                           "the options.\n");
    }
    return;
  }
  std::string selected;
  {
    std::lock_guard lock(game_table().mutex);
    for (const auto& [id, game] : game_table().games)
    {
      if (game.mod_game_id == game_name)
      {
        if (is_rom_valid(id))
        {
          selected = id;
        }
        else
        {
          std::fprintf(stderr, "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.\n",
                       game_name.c_str());
        }
        break;
      }
    }
  }
  if (selected.empty())
  {
    std::fprintf(stderr, "Game \"%s\" is not available. Possible options are:\n", game_name.c_str());
    print_game_list();
    return;
  }
  // Game modes come from mods; this runtime loads none, so only the plain game can be chosen.
  if (mode_missing)
  {
    std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
    return;
  }
  if (has_mode)
  {
    std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode_name.c_str());
    return;
  }
  start_game(selected, "");
}

void set_project_version(Version version)
{
  std::lock_guard lock(state().mutex);
  state().project_version = std::move(version);
}

Version get_project_version()
{
  std::lock_guard lock(state().mutex);
  return state().project_version;
}

void set_save_type(std::uint32_t type)
{
  state().save_type.store(type);
}

std::uint32_t get_save_type()
{
  return state().save_type.load();
}

} // namespace xrt

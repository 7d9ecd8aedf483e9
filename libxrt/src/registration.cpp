/*
 * Holds the registered games and the ROM checks behind them. One mutex-guarded record keeps the
 * config folder, the ids whose stored ROM matched, the project version and cached images.
 * verify_stored_roms hashes each stored copy, and select_rom normalizes a user's file, hashes it
 * and stores it when the hash matches. load_stored_rom hands a checked copy to set_rom_contents.
 * Images already read are kept with the file's size and time, so an unchanged file is neither read
 * nor hashed twice. parse_game_arguments starts a game from the command line.
 */
#include "xrt/registration.h"

#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "libxrt/src/mods/mods.h"
#include "libxrt/src/reset_private.h"
#include "ultraos/status.h"
#include "xrt/games.h"
#include "xrt/pi.h"
#include "xrt/start.h"

#include <cstdio>
#include <cstring>
#include <map>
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

// A ROM image read once this launch, with the file's size and time when it was read: while the file still
// has them, the image stands for it and is neither read nor hashed again.
struct KnownImage
{
  // An empty path marks a record with no image; still_known never matches it.
  fs::path path;
  RomFileStamp stamp;
  std::vector<std::uint8_t> bytes; // empty once handed on
  // The hash the image had when it was read, compared against a game's rom_hash.
  std::uint64_t hash = 0;
};

struct RegistrationState
{
  std::mutex mutex; // base folder, valid-ROM set, project version, known images, counts
  fs::path config_path;
  std::set<std::string> valid_roms;
  Version project_version;
  std::atomic<std::uint32_t> save_type{0};
  KnownImage offered;                       // the last offered ROM file that the ROM check read
  std::map<std::string, KnownImage> stored; // game id -> its stored copy, checked this launch
  // Counts of ROM file reads and hashes, raised by read_rom_file, stored_copy_equals and rom_hash.
  RomFileCounts counts;
};

RegistrationState& state()
{
  // Never deleted, so it stays valid while other statics are destroyed.
  static RegistrationState* s_state = new RegistrationState;
  return *s_state;
}

} // namespace

void reset_registration()
{
  // Clears settings only; the offered and stored image caches and the counts stay as they were.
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
  // check starts as Missing, so a failure that leaves it unchanged is reported as Missing.
  vesk::FileCheck check = vesk::FileCheck::Missing;
  if (vesk::read_file(path, bytes, &check))
    return ReadResult::Whole;
  return check == vesk::FileCheck::Missing ? ReadResult::Missing : ReadResult::Failed;
}

void count_rom_read()
{
  std::lock_guard lock(state().mutex);
  state().counts.reads++;
}

ReadResult read_rom_file(const fs::path& path, std::vector<std::uint8_t>& bytes)
{
  count_rom_read();
  return read_whole_file(path, bytes);
}

std::uint64_t rom_hash(const std::vector<std::uint8_t>& bytes)
{
  {
    std::lock_guard lock(state().mutex);
    state().counts.hashes++;
  }
  // The count is taken under the lock but the hash outside it, so hashing a large image does not
  // hold up other callers.
  return XXH3_64bits(bytes.data(), bytes.size());
}

// The known image of path when the file still has the size and time it had when it was read.
bool still_known(const KnownImage& known, const fs::path& path)
{
  // A default record (empty path), or an image whose stamp could not be read, never matches, which
  // forces a fresh read.
  return !known.path.empty() && known.path == path && known.stamp.valid && known.stamp == rom_file_stamp(path);
}

void remember_stored(const std::string& game_id, const fs::path& path, std::vector<std::uint8_t> bytes,
                     std::uint64_t hash)
{
  std::lock_guard lock(state().mutex);
  // The stamp is taken now, after any write, so the entry describes the file as it stands.
  state().stored[game_id] = KnownImage{path, rom_file_stamp(path), std::move(bytes), hash};
}

bool find_game(const std::string& game_id, GameRegistration& out)
{
  std::lock_guard lock(game_table().mutex);
  const auto it = game_table().games.find(game_id);
  if (it == game_table().games.end())
  {
    return false;
  }
  // Hands out a copy, so the caller works on it without the table lock.
  out = it->second;
  return true;
}

// Checks one game's stored ROM; with want_bytes the image is handed out too. A copy already checked this
// launch and unchanged since is not read again. A copy read whole whose hash differs is deleted (removed, when
// given, is then set); a missing or unreadable copy is left alone.
bool check_stored_rom(const GameRegistration& game, std::vector<std::uint8_t>& bytes, bool want_bytes,
                      bool* removed = nullptr)
{
  const fs::path path = stored_rom_path(game.game_id);
  {
    std::lock_guard lock(state().mutex);
    const auto known = state().stored.find(game.game_id);
    // A cached entry serves only when the file is unchanged and its hash is the registered one. If
    // the image is wanted, the entry must also still hold the bytes.
    if (known != state().stored.end() && still_known(known->second, path) && known->second.hash == game.rom_hash &&
        (!want_bytes || !known->second.bytes.empty()))
    {
      if (want_bytes)
      {
        bytes = std::move(known->second.bytes);
        // The entry keeps its stamp and hash but no image, so a second request for the bytes reads
        // the file again.
        known->second.bytes.clear();
      }
      return true;
    }
  }
  // Taken before reading, so a file changed during the read carries a newer stamp and later misses
  // this cache.
  const RomFileStamp stamp = rom_file_stamp(path);
  const ReadResult read = read_rom_file(path, bytes);
  if (read == ReadResult::Whole && rom_hash(bytes) == game.rom_hash)
  {
    std::lock_guard lock(state().mutex);
    KnownImage& known = state().stored[game.game_id];
    // The image is cached only when the caller does not take it, so a check by verify_stored_roms
    // leaves it for a later load_stored_rom.
    known = KnownImage{path, stamp, {}, game.rom_hash};
    if (!want_bytes)
    {
      known.bytes = std::move(bytes);
    }
    return true;
  }
  if (read == ReadResult::Whole)
  {
    std::error_code ec;
    // gone is false when the file was already absent or the removal failed.
    const bool gone = fs::remove(path, ec);
    if (ec)
    {
      std::fprintf(stderr, "[xrt] cannot remove the stored ROM %s that does not match: %s\n",
                   vesk::platform::path_to_utf8(path).c_str(), ec.message().c_str());
    }
    if (removed)
    {
      *removed = gone;
    }
  }
  else if (read == ReadResult::Failed)
  {
    std::fprintf(stderr, "[xrt] cannot read the stored ROM %s\n", vesk::platform::path_to_utf8(path).c_str());
  }
  // The caller never receives an image that failed the check.
  bytes.clear();
  return false;
}

// True when the stored copy at path already holds exactly bytes.
bool stored_copy_equals(const std::string& game_id, const fs::path& path, const std::vector<std::uint8_t>& bytes,
                        std::uint64_t hash)
{
  {
    std::lock_guard lock(state().mutex);
    const auto known = state().stored.find(game_id);
    // For an unchanged file, equal hashes count as equal contents without reading.
    if (known != state().stored.end() && still_known(known->second, path) && known->second.hash == hash)
    {
      return true;
    }
  }
  std::error_code ec;
  // A size mismatch or a failed size query means the copy must be written.
  if (fs::file_size(path, ec) != bytes.size() || ec)
  {
    return false;
  }
  // Compared as it is read, without a second image in memory.
  count_rom_read();
  size_t offset = 0;
  bool equal = true;
  const bool read = vesk::read_file_pieces(path,
                                           [&](const std::uint8_t* data, size_t size)
                                           {
                                             // Once false, equal stays false; the bound is checked
                                             // first so memcmp never reads past bytes.
                                             equal = equal && offset + size <= bytes.size() &&
                                                     std::memcmp(data, bytes.data() + offset, size) == 0;
                                             offset += size;
                                           });
  // offset must reach the full size, so a file that shrank during the read is not equal.
  return read && equal && offset == bytes.size();
}

// Writes the image beside the target and renames it into place, so an earlier copy survives a failed
// or interrupted write.
bool store_rom(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
  return vesk::replace_file(path, bytes.data(), bytes.size()).ok();
}

void print_game_list()
{
  // Holds the table lock while is_rom_valid takes the registration mutex: table first, then
  // registration, the same order parse_game_arguments uses.
  std::lock_guard lock(game_table().mutex);
  for (const auto& [id, game] : game_table().games)
  {
    std::fprintf(stderr, "\"%s\" (%s)%s\n", game.mod_game_id.c_str(), game.display_name.c_str(),
                 is_rom_valid(id) ? "" : " (No ROM)");
  }
}

} // namespace

bool register_game(const GameRegistration& registration)
{
  // A game without a display name ends the program.
  if (registration.display_name.empty())
  {
    ultraos::show_error_message("Game display name was not set.");
    ultraos::fatal_exit("runtime\\libxrt\\src\\xrt", 78, "register_game", 1);
  }
  {
    std::lock_guard lock(game_table().mutex);
    // try_emplace keeps the first registration for a duplicate game_id, though the mod id below is
    // still registered.
    game_table().games.try_emplace(registration.game_id, registration);
  }
  if (!registration.mod_game_id.empty())
  {
    mods::register_game(registration.mod_game_id);
  }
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

namespace
{

// The stored copy of a game's ROM in a settings folder.
fs::path stored_rom_path_in(const fs::path& settings_folder, const std::string& game_id)
{
  // Game id abc gives <folder>/abc.z64.
  return settings_folder / vesk::platform::path_from_utf8(game_id + ".z64");
}

// The stored copy of each registered game's ROM.
const vesk::OwnFiles s_own_files(
    [](const vesk::OwnFolders& folders)
    {
      // Copies the ids under the table lock and builds the paths after releasing it.
      std::vector<std::string> ids;
      {
        std::lock_guard lock(game_table().mutex);
        for (const auto& entry : game_table().games)
          ids.push_back(entry.first);
      }
      std::vector<fs::path> paths;
      for (const std::string& id : ids)
        paths.push_back(stored_rom_path_in(folders.settings, id));
      return paths;
    });

} // namespace

std::filesystem::path stored_rom_path(const std::string& game_id)
{
  // Uses the config path set at call time; with none set, the result is just the file name.
  return stored_rom_path_in(get_config_path(), game_id);
}

std::vector<std::filesystem::path> verify_stored_roms()
{
  // Copies the registrations so the slow file checks run without holding the table lock.
  std::vector<GameRegistration> games;
  {
    std::lock_guard lock(game_table().mutex);
    for (const auto& [id, game] : game_table().games)
    {
      games.push_back(game);
    }
  }
  std::vector<std::filesystem::path> removed;
  for (const GameRegistration& game : games)
  {
    std::vector<std::uint8_t> bytes;
    bool gone = false;
    if (check_stored_rom(game, bytes, false, &gone))
    {
      std::lock_guard lock(state().mutex);
      // Ids are only added here; reset_registration empties the set.
      state().valid_roms.insert(game.game_id);
    }
    if (gone)
    {
      removed.push_back(stored_rom_path(game.game_id));
    }
  }
  return removed;
}

bool is_rom_valid(const std::string& game_id)
{
  std::lock_guard lock(state().mutex);
  return state().valid_roms.count(game_id) != 0;
}

bool load_stored_rom(const std::string& game_id)
{
  GameRegistration game;
  // Returns false for an unknown game or for a copy that fails the check; the loaded ROM then
  // stays as it was.
  if (!find_game(game_id, game))
  {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!check_stored_rom(game, bytes, true))
  {
    return false;
  }
  // Replaces the process-wide ROM image that the PI functions read.
  set_rom_contents(std::move(bytes));
  return true;
}

RomFileStamp rom_file_stamp(const std::filesystem::path& path)
{
  std::error_code ec;
  RomFileStamp stamp;
  stamp.size = fs::file_size(path, ec);
  if (ec)
  {
    // A failed size query gives a default stamp.
    return {};
  }
  stamp.time = fs::last_write_time(path, ec).time_since_epoch().count();
  // A readable size with an unreadable time still yields an invalid stamp.
  stamp.valid = !ec;
  return stamp;
}

void remember_offered_rom(const std::filesystem::path& path, const RomFileStamp& stamp, std::vector<std::uint8_t> image,
                          std::uint64_t hash)
{
  std::lock_guard lock(state().mutex);
  // Only one offered image is kept; a newer one replaces it.
  state().offered = KnownImage{path, stamp, std::move(image), hash};
}

RomFileCounts rom_file_counts()
{
  std::lock_guard lock(state().mutex);
  return state().counts;
}

int select_rom(const std::filesystem::path& path, const std::string& game_id)
{
  GameRegistration game;
  if (!find_game(game_id, game))
  {
    // Each outcome is returned as the int value of its SelectRomResult.
    return static_cast<int>(SelectRomResult::NotRegistered);
  }
  // The image that the ROM check has just read from this file, when the file is unchanged since.
  std::vector<std::uint8_t> bytes;
  std::uint64_t hash = 0;
  {
    std::lock_guard lock(state().mutex);
    KnownImage& offered = state().offered;
    // Reused only when the file is unchanged and the image is non-empty and a whole number of
    // words, as the padding below would leave it.
    if (still_known(offered, path) && !offered.bytes.empty() && offered.bytes.size() % 4 == 0)
    {
      bytes = std::move(offered.bytes);
      hash = offered.hash;
    }
    // Cleared whether reused or not, so the image is never held past this call.
    offered = {};
  }
  if (bytes.empty())
  {
    if (read_rom_file(path, bytes) != ReadResult::Whole || bytes.empty())
    {
      return static_cast<int>(SelectRomResult::Unreadable);
    }
    // Pads with zeros to a multiple of four: 5 bytes become (5+3)&~3 = 8. Because the file was
    // non-empty, at least four bytes exist, so reading the first word and the swaps below stay in
    // range.
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), 0);
    const std::uint8_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    // Reverses each word, so 40 12 37 80 becomes 80 37 12 40, the order accepted unchanged below.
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
      // Swaps each byte pair, so 37 80 40 12 also becomes 80 37 12 40.
      for (std::size_t i = 0; i < bytes.size(); i += 2)
      {
        std::swap(bytes[i], bytes[i + 1]);
      }
    }
    else if (!(b0 == 0x80 && b1 == 0x37 && b2 == 0x12 && b3 == 0x40))
    {
      // Any other first word is rejected.
      return static_cast<int>(SelectRomResult::NotAnN64Rom);
    }
    // Hashed after reordering, so all three byte orders of one image give the same hash.
    hash = rom_hash(bytes);
  }
  if (hash == game.rom_hash)
  {
    // An identical stored copy is left as it is.
    const fs::path stored = stored_rom_path(game_id);
    // The write is skipped when the stored copy already matches; only a needed write that fails
    // returns WriteFailed.
    if (!stored_copy_equals(game_id, stored, bytes, hash) && !store_rom(stored, bytes))
    {
      return static_cast<int>(SelectRomResult::WriteFailed);
    }
    // Cached so a later load_stored_rom finds the image without reading the file.
    remember_stored(game_id, stored, std::move(bytes), hash);
    return static_cast<int>(SelectRomResult::Stored);
  }
  const std::string& name = game.internal_name;
  // On a hash mismatch, an empty internal name, or that name found at byte 0x20, counts as another
  // version. For example, name ABC is compared with bytes 0x20 to 0x22.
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
    // Scans arguments from index 1. A later --game or --game-mode replaces an earlier one, and
    // unknown arguments are skipped.
    const std::string argument = arguments[i];
    if (argument == "--game")
    {
      if (i + 1 < count)
      {
        // The pre-increment consumes the value so it is not scanned as an option.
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
        // Set only when --game-mode is the last argument.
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
    // Without --game, nothing starts.
    return;
  }
  std::string selected;
  {
    std::lock_guard lock(game_table().mutex);
    for (const auto& [id, game] : game_table().games)
    {
      // The first game whose mod id matches decides. A match without a valid ROM leaves selected
      // empty, so the game list below is printed as well.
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
  std::string mode;
  // With no --game-mode at all, the game starts with an empty mode.
  if (mode_missing || has_mode)
  {
    const std::vector<mods::ModDetails> details = mods::get_all_mod_details(game_name);
    // Auto-enabled modes count as enabled.
    const auto enabled = [](const std::string& id)
    { return mods::is_mod_enabled(id) || mods::is_mod_auto_enabled(id); };
    bool found = false;
    if (mode_missing)
    {
      std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
    }
    else
    {
      for (const mods::ModDetails& mod : details)
      {
        // Only mods marked as custom game modes are candidates.
        if (mod.custom_gamemode && mod.mod_id == mode_name)
        {
          found = enabled(mod.mod_id);
          if (!found)
          {
            std::fprintf(stderr, "Game mode \"%s\" is disabled. Please enable it on the mods menu first.\n",
                         mode_name.c_str());
          }
          break;
        }
      }
      if (!found)
      {
        std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode_name.c_str());
      }
    }
    if (!found)
    {
      for (const mods::ModDetails& mod : details)
      {
        if (mod.custom_gamemode)
        {
          std::fprintf(stderr, "\"%s\" (%s)%s\n", mod.mod_id.c_str(), mod.display_name.c_str(),
                       enabled(mod.mod_id) ? "" : " (Disabled)");
        }
      }
      // An unknown, disabled or missing mode lists the custom modes and starts nothing.
      return;
    }
    mode = mode_name;
  }
  start_game(selected, mode);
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
  // Atomic, so it is set and read without the registration mutex.
  state().save_type.store(type);
}

std::uint32_t get_save_type()
{
  return state().save_type.load();
}

} // namespace xrt

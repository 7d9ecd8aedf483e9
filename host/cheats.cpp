/*
 * Keeps the five cheats as bit masks, with bit i for Cheat value i. active holds what is in effect
 * this run and stored holds what cheats.cfg should say. Command-line flags set only active bits;
 * load reads the file into stored and ORs it into active; set changes both and saves. The game
 * hooks read active through vesk_cheat_is_on and vesk_unlock_level, and each load or set rebuilds
 * the status line handed to the crash report. save writes nothing while the path is empty, so load
 * must run first.
 */
#include "host/cheats.h"

#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "host/core/settings_file.h"
#include "host/harness/crash_report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace vesk::cheats
{
namespace
{

constexpr int s_count = static_cast<int>(Cheat::Count);

// Row order must match the Cheat enum, because a row's index is its bit for both its flag and its
// key in the file.
constexpr CheatRow s_rows[] = {
    {"unlock_levels", "--unlock-levels", "Unlock All Levels",
     "Every level can be picked in the level select (career, free skate, single session). Takes effect at once."},
    {"perfect_balance", "--perfect-balance", "Perfect Balance",
     "Grinds never lose balance (the game's own cheat). Takes effect at once."},
    {"slow_motion", "--slow-motion", "Slow Motion",
     "The game's own Slo-Kick cheat: quarter-speed physics in the skater states the game picks for it. Takes effect "
     "at once."},
    {"skip_to_restart", "--skip-to-restart", "Skip to Restart",
     "The pause menu gets the game's Skip To Restart entry: jump to any start point of the level. Takes effect the "
     "next time you pause."},
    {"always_special", "--always-special", "Always Special",
     "The special meter is always full (the game's own cheat). Takes effect at once."},
};
static_assert(std::size(s_rows) == static_cast<std::size_t>(Cheat::Count));

// active and stored are kept apart so that a cheat turned on only by a flag is never written to
// the file.
struct CheatState
{
  std::atomic<std::uint32_t> active{0};
  std::atomic<std::uint32_t> stored{0};
  std::array<std::atomic<std::uint64_t>, s_count> use_counts{};
  std::array<std::array<char, 256>, 2> status{};
  std::atomic<std::uint32_t> status_index{0};
  std::filesystem::path path;
  bool left_alone = false; // the file could not be read: saves never replace it
  std::mutex mutex;
};

CheatState s_state;
// cheats.cfg as this program last read or wrote it: a save keeps a copy of the lines the user wrote.
settings_file::KnownFile s_known("[vesk] cheats");

// Two status buffers are used: this fills the one not published, then flips status_index, so
// status_line never reads a half-written string.
void rebuild_status_line()
{
  const std::uint32_t next = 1 - s_state.status_index.load();
  std::array<char, 256>& buffer = s_state.status[next];
  const std::string on = list_on();
  if (on.empty())
    buffer[0] = '\0';
  else
    std::snprintf(buffer.data(), buffer.size(), "cheats on (test aids, not in the save): %s\n", on.c_str());
  s_state.status_index.exchange(next);
  crash::set_cheat_line(buffer.data());
}

// With stored 0b00011 this writes unlock_levels = 1 and perfect_balance = 1 and the other three as
// 0, after the fixed header and the cfg_rev line.
std::string file_text(std::uint32_t stored)
{
  std::string text;
  text += "# VESK3 xrt host cheats: test aids, off by default. Cheats are not stored in the Controller Pak\n";
  text += "# save (progress made with one on is saved as usual). 1 = on. The settings menu's Cheats tab writes this "
          "file; --unlock-levels,\n";
  text += "# --perfect-balance, --slow-motion, --skip-to-restart and --always-special turn one on for one run.\n";
  text += "cfg_rev = 1\n";
  for (int i = 0; i < s_count; ++i)
    text += std::string(s_rows[i].key) + " = " + ((stored >> i) & 1 ? "1" : "0") + "\n";
  return text;
}

// The game's cheat numbers that map to our cheats.
int cheat_for_game_number(std::uint32_t number)
{
  // Only 1, 3, 4 and 8 map to a cheat; any other number gives -1, which vesk_cheat_is_on answers
  // with 0.
  switch (number)
  {
  case 1:
    return static_cast<int>(Cheat::SkipToRestart);
  case 3:
    return static_cast<int>(Cheat::PerfectBalance);
  case 4:
    return static_cast<int>(Cheat::AlwaysSpecial);
  case 8:
    return static_cast<int>(Cheat::SlowMotion);
  default:
    return -1;
  }
}

std::filesystem::path file_path(const std::filesystem::path& settings_folder)
{
  return settings_folder / "cheats.cfg";
}

} // namespace

// A matching flag sets only the active bit, so the cheat holds for this run and a later save,
// which writes stored, leaves it out of the file.
bool parse_option(std::string_view argument)
{
  for (int i = 0; i < s_count; ++i)
  {
    if (argument == s_rows[i].flag)
    {
      s_state.active.fetch_or(1u << i);
      return true;
    }
  }
  return false;
}

void load(const std::filesystem::path& settings_folder)
{
  std::lock_guard lock(s_state.mutex);
  s_state.path = file_path(settings_folder);
  std::uint32_t from_file = 0;
  // The callback returns true for each line it takes. cfg_rev is accepted and ignored, and an
  // unknown key returns false. Any nonzero whole number turns the row's bit on, so "2" reads as
  // on.
  const auto take = [&from_file](const std::string& name, std::string_view text, settings_file::ProblemReport&)
  {
    if (name == "cfg_rev")
      return true;
    const auto* row =
        std::find_if(std::begin(s_rows), std::end(s_rows), [&name](const CheatRow& r) { return name == r.key; });
    // A value that is not a whole number keeps the one in effect.
    const std::optional<int> value = settings_file::parse_int(text);
    if (row == std::end(s_rows) || !value)
      return false;
    if (*value != 0)
      from_file |= 1u << (row - std::begin(s_rows));
    return true;
  };
  const settings_file::Lines file = settings_file::load(s_state.path, take);
  s_state.left_alone = settings_file::is_left_alone(file.status);
  // holds_exactly compares the file with the text this program would write for the bits just read.
  s_known.remember(s_state.path, file, settings_file::holds_exactly(file, file_text(from_file)));
  s_state.stored.store(from_file);
  // The file's bits are ORed in rather than stored, so cheats already turned on by flags before
  // load stay on.
  s_state.active.fetch_or(from_file);
  rebuild_status_line();
  if (s_state.active.load() != 0)
  {
    std::printf("[vesk] cheats on: %s (test aids; not stored in the Controller Pak save)\n", list_on().c_str());
    std::fflush(stdout);
  }
}

bool set(int index, bool on, std::string* error)
{
  std::lock_guard lock(s_state.mutex);
  // is_on reads active, so a cheat that is on through its flag alone already counts as on: set(i,
  // true) returns at once and nothing reaches the file. An index outside [0, Count) also returns
  // true with no change.
  if (!available(index) || on == is_on(index))
    return true;
  const std::uint32_t bit = 1u << index;
  if (on)
  {
    s_state.active.fetch_or(bit);
    s_state.stored.fetch_or(bit);
  }
  else
  {
    // Turning a cheat off clears both masks, so it also ends a cheat that a flag turned on.
    s_state.active.fetch_and(~bit);
    s_state.stored.fetch_and(~bit);
  }
  // The new state stays in effect even when the save fails; the return value reports only the
  // file.
  const bool saved = save(error);
  rebuild_status_line();
  const std::string now = list_on();
  std::printf("[vesk] cheats: %s %s (now on: %s)\n", s_rows[index].key, on ? "on" : "off",
              now.empty() ? "none" : now.c_str());
  std::fflush(stdout);
  return saved;
}

const std::filesystem::path& path()
{
  return s_state.path;
}

const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<std::filesystem::path>{file_path(folders.settings)}; });

bool save(std::string* error)
{
  // Before load no path is known, and that counts as success.
  if (s_state.path.empty())
    return true;
  if (s_state.left_alone)
  {
    std::fprintf(stderr, "[vesk] cheats: %s is left as it is (%s); the change holds for this run only\n",
                 platform::path_to_utf8(s_state.path).c_str(), settings_file::left_alone_text);
    if (error)
      *error = settings_file::left_alone_text;
    return false;
  }
  const std::string text = file_text(s_state.stored.load());
  // A false from keep_user_lines ends the save before cheats.cfg is replaced.
  if (!s_known.keep_user_lines(s_state.path, text, error))
    return false;
  FileReplace how;
  how.text = true;
  how.copy_if_rename_fails = true;
  const ReplaceResult result = replace_file(s_state.path, text, how);
  // A Write failure names the temporary file, since the target was never reached; any other
  // failure names cheats.cfg itself.
  if (result.failure == ReplaceFailure::Write)
    std::fprintf(stderr, "[vesk] cheats: can't write %s (%s); %s not updated\n",
                 platform::path_to_utf8(result.temporary).c_str(), result.message.c_str(),
                 platform::path_to_utf8(s_state.path).c_str());
  else if (!result)
    std::fprintf(stderr, "[vesk] cheats: can't replace %s (%s); the change holds for this run only\n",
                 platform::path_to_utf8(s_state.path).c_str(), result.message.c_str());
  if (!result)
  {
    if (error)
      *error = result.message;
    return false;
  }
  s_known.remember_written(s_state.path);
  return true;
}

// index must lie in [0, Count), because unlike description this makes no check.
const CheatRow& key(int index)
{
  return s_rows[index];
}

std::string description(int index)
{
  if (index < 0 || index >= s_count)
    return {};
  return s_rows[index].description;
}

bool is_on(int index)
{
  return index >= 0 && index < s_count && ((s_state.active.load() >> index) & 1) != 0;
}

bool available(int index)
{
  return index >= 0 && index < s_count;
}

std::string list_on()
{
  const std::uint32_t active = s_state.active.load();
  std::string text;
  for (int i = 0; i < s_count; ++i)
  {
    if ((active >> i) & 1)
    {
      if (!text.empty())
        text += ", ";
      text += s_rows[i].key;
    }
  }
  return text;
}

std::string status_line()
{
  return s_state.status[s_state.status_index.load()].data();
}

// The loop starts at 1 because use counts grow only in vesk_cheat_is_on, whose map never yields
// UnlockLevels at index 0. With two perfect_balance checks, the text begins
// "perfect_balance:2,slow_motion:0".
std::string summary()
{
  std::string text;
  for (int i = 1; i < s_count; ++i)
  {
    if (i > 1)
      text += ",";
    text += std::string(s_rows[i].key) + ":" + std::to_string(s_state.use_counts[i].load());
  }
  return text;
}

// This also clears the flag bits and the remembered file, so a test must call load again before
// save writes anything.
void reset()
{
  std::lock_guard lock(s_state.mutex);
  s_state.active.store(0);
  s_state.stored.store(0);
  for (auto& count : s_state.use_counts)
    count.store(0);
  s_state.status[0][0] = '\0';
  s_state.status[1][0] = '\0';
  s_state.status_index.store(0);
  s_state.path.clear();
  s_state.left_alone = false;
  s_known.reset();
}

} // namespace vesk::cheats

extern "C" std::int32_t vesk_cheat_is_on(std::uint8_t*, xrt_context* ctx)
{
  // The game passes its cheat number in r4. Each answer of 1 adds one to that cheat's use count,
  // which summary reports.
  const int cheat = vesk::cheats::cheat_for_game_number(static_cast<std::uint32_t>(ctx->r4));
  if (cheat < 0 || !vesk::cheats::is_on(cheat))
    return 0;
  vesk::cheats::s_state.use_counts[cheat].fetch_add(1);
  return 1;
}

extern "C" std::int32_t vesk_unlock_level(std::uint8_t*, xrt_context* ctx)
{
  const int unlock = static_cast<int>(vesk::cheats::Cheat::UnlockLevels);
  // Answers 1 only while UnlockLevels is on and r4, taken as unsigned, is below 10; a negative r4
  // becomes a large unsigned value and gets 0.
  return vesk::cheats::is_on(unlock) && static_cast<std::uint32_t>(ctx->r4) < 10 ? 1 : 0;
}

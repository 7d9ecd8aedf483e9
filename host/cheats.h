// The five cheats (test aids): command-line flags, cheats.cfg and the game hooks that ask about them.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::cheats
{

enum class Cheat : int
{
  UnlockLevels,
  PerfectBalance,
  SlowMotion,
  SkipToRestart,
  AlwaysSpecial,
  Count
};

struct CheatRow
{
  const char* key;
  const char* flag;
  const char* title;
  const char* description;
};

bool parse_option(std::string_view argument);
void load(const std::filesystem::path& settings_folder);
// cheats.cfg of the settings folder load was given (empty before).
const std::filesystem::path& path();
// Changes one cheat and saves cheats.cfg when its state differs; false (error set: why) when the file could not
// be written.
bool set(int index, bool on, std::string* error = nullptr);
bool save(std::string* error = nullptr);

const CheatRow& key(int index);
std::string description(int index);
bool is_on(int index);
bool available(int index);
std::string list_on();
std::string status_line();
std::string summary();

// Back to the process-start state, for tests.
void reset();

} // namespace vesk::cheats

extern "C" std::int32_t vesk_cheat_is_on(std::uint8_t* rdram, xrt_context* ctx);
extern "C" std::int32_t vesk_unlock_level(std::uint8_t* rdram, xrt_context* ctx);

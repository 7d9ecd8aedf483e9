// The ROM check: whether a file is a dump this build can run, with a message for the user.
#pragma once

#include "host/rom/rom_identity.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk
{

struct RomCheckReport
{
  // 0 usable; 1 unreadable; 2 not an N64 ROM; 3 another game; 5 a release this build cannot run.
  int32_t result = 0;
  // 0 rom_ok, 1 rom_read_error, 2 rom_not_a_rom, 3 rom_not_vesk3, 4 rom_wrong_version, 5 rom_no_recipe.
  int32_t detail = 0;
  rom::RomIdentity identity;
  // Set only when result is 0.
  const VersionInfo* version = nullptr;
  std::string message;
};

namespace rom
{

// Never fails; every outcome is a report.
RomCheckReport check_report(const std::filesystem::path& path, const VersionCatalog& catalog);

// By the region letter of a game code.
const char* region_name(char region);

} // namespace rom
} // namespace vesk

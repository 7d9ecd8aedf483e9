// Identification of a cartridge dump: byte order, hashes and header, compared with the versions this
// build knows.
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

namespace vesk::rom
{

// Larger files are not read.
constexpr uint64_t kReadLimit = 83886080;
// Bytes of the cartridge header read here (0x00..0x3F).
constexpr size_t kHeaderBytes = 0x40;

struct RomIdentity
{
  bool is_n64 = false;
  bool readable = false;
  uint64_t size = 0; // of the file, once it was read
  std::string header_name;
  char game_code[5] = {};
  uint8_t revision = 0;
  uint64_t xxh3 = 0;
  char sha1[41] = {};
  const VersionInfo* known_by_hash = nullptr;
  const VersionInfo* known_by_header = nullptr;
  bool name_matches = false;
};

// The versions a ROM is compared with and what the build can do with them: the host's version table
// in the program, stand-ins in tests.
struct VersionCatalog
{
  const VersionInfo* begin = nullptr;
  const VersionInfo* end = nullptr;
  std::function<bool(const VersionInfo&)> can_run;
  std::function<std::string()> runnable_list;
  // The versions' identities are the test cartridge's: a dump of the game itself is none of them.
  bool test_cartridge = false;
};

// 0 (big-endian), 1 (halfwords swapped), 3 (words reversed) or -1 (not a dump), from two bytes.
int32_t detect_byte_order(const uint8_t* bytes);

// Pads with zeros to a multiple of 4 and moves byte k of every word to k XOR order.
void normalise_byte_order(std::vector<uint8_t>& image, int32_t order);

// Never fails; what could not be done stays zero.
RomIdentity identify(const std::filesystem::path& path, const VersionCatalog& catalog);

} // namespace vesk::rom

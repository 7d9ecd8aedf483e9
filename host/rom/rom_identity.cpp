/*
 * Identifies a ROM file. identify reads the whole file, detects its byte order from the first two
 * bytes and brings it to big-endian, hashes it with XXH3-64 and SHA-1, reads the name, game code
 * and revision from the header, and matches these against each catalogue version. Each failing
 * stage returns the identity filled so far, so readable and is_n64 show how far it got. A dump
 * whose hash matches a release is handed to the runtime together with its file stamp.
 */
#include "host/rom/rom_identity.h"

#include "host/core/version.h"
#include "host/rom/sha1.h"
#include "xrt/registration.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <xxhash.h>

namespace vesk::rom
{
namespace
{

constexpr size_t kNameOffset = 0x20;
constexpr size_t kNameLength = 20;
constexpr size_t kGameCodeOffset = 0x3B;
constexpr size_t kRevisionOffset = 0x3F;

// Header fields of a normalised image; the caller guarantees kHeaderBytes.
void read_header(const std::vector<uint8_t>& image, RomIdentity& id)
{
  size_t length = kNameLength;
  // Trailing bytes that are 0x00 or 0x20 (the only values that & 0xDF turns to zero) are trimmed,
  // so a space-padded name compares without its padding.
  while (length > 0 && (image[kNameOffset + length - 1] & 0xDF) == 0)
    --length;
  id.header_name.assign(reinterpret_cast<const char*>(image.data() + kNameOffset), length);
  std::memcpy(id.game_code, image.data() + kGameCodeOffset, 4);
  // The terminator lets the code be printed with %s.
  id.game_code[4] = 0;
  id.revision = image[kRevisionOffset];
}

} // namespace

int32_t detect_byte_order(const uint8_t* bytes)
{
  // The returned codes are the order values that normalise_byte_order understands: 1 swaps byte
  // pairs, 3 reverses each 4-byte word, and -1 means the image is not recognised.
  if (bytes[0] == 0x80 && bytes[1] == 0x37)
    return 0;
  if (bytes[0] == 0x37 && bytes[1] == 0x80)
    return 1;
  if (bytes[0] == 0x40 && bytes[1] == 0x12)
    return 3;
  return -1;
}

void normalise_byte_order(std::vector<uint8_t>& image, int32_t order)
{
  // The size is rounded up to a multiple of 4 with zeros, so the swap loops never index past the
  // end; for example, 10 bytes become 12. Order 0 only pads.
  image.resize((image.size() + 3) & ~size_t(3), 0);
  if (order == 1)
    for (size_t i = 0; i < image.size(); i += 2)
      std::swap(image[i], image[i + 1]);
  else if (order == 3)
    for (size_t i = 0; i < image.size(); i += 4)
    {
      std::swap(image[i], image[i + 3]);
      std::swap(image[i + 1], image[i + 2]);
    }
}

RomIdentity identify(const std::filesystem::path& path, const VersionCatalog& catalog)
{
  RomIdentity id;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || std::filesystem::is_directory(status))
    return id;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec)
    return id;
  const xrt::RomFileStamp stamp = xrt::rom_file_stamp(path);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return id;
  // Files over the limit count as readable but are not read, so is_n64 stays false and size stays
  // 0.
  if (size > kReadLimit)
  {
    id.readable = true;
    return id;
  }
  std::vector<uint8_t> image(static_cast<size_t>(size));
  // The peek catches a file that grew after file_size, and the read fails if it shrank; either way
  // readable stays false.
  if (!in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size)) || in.peek() != EOF)
    return id;
  id.readable = true;
  id.size = size;
  if (image.size() < kHeaderBytes)
    return id;
  const int32_t order = detect_byte_order(image.data());
  if (order < 0)
    return id;

  id.is_n64 = true;
  normalise_byte_order(image, order);
  id.xxh3 = XXH3_64bits(image.data(), image.size());
  Sha1(image.data(), image.size(), id.sha1);
  read_header(image, id);

  // The first matching version is kept for each of the three matches. The name match is a prefix
  // test, so a longer header name still counts.
  for (const VersionInfo* v = catalog.begin; v != catalog.end; ++v)
  {
    if (!id.name_matches && id.header_name.starts_with(v->header_name))
      id.name_matches = true;
    if (!id.known_by_hash && id.xxh3 == v->rom_hash)
      id.known_by_hash = v;
    if (!id.known_by_header && id.header_name == v->header_name && std::memcmp(id.game_code, v->game_code, 4) == 0 &&
        id.revision == v->revision)
      id.known_by_header = v;
  }
  // Storing a known release follows the check: the runtime takes the image instead of reading the file again.
  if (id.known_by_hash)
    xrt::remember_offered_rom(path, stamp, std::move(image), id.xxh3);
  return id;
}

} // namespace vesk::rom

/*
 * Queues textures to the texture cache once per hash and, while a dump folder is set, writes dump
 * files for new hashes. uploadedHashes gates uploads and forget removes hashes from it, so evicted
 * textures upload again; dumpedHashes is never cleared. A dump holds the raw TMEM, the RDRAM range
 * and JSON of the load that last wrote the tile's TMEM word, and the palette load's data when a
 * TLUT is set.
 */
#include "kiln/frame/TextureUploadTracker.h"

#include "common/regular_files.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"

#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <xxhash.h>

namespace Kiln
{
namespace
{
const char* loadTypeName(LoadType type)
{
  // Any type other than Block or TLUT is named Tile.
  switch (type)
  {
  case LoadType::Block:
    return "Block";
  case LoadType::TLUT:
    return "TLUT";
  default:
    return "Tile";
  }
}

nlohmann::json tileJson(const LoadTile& t)
{
  return {{"fmt", t.fmt},       {"siz", t.siz}, {"line", t.line},   {"tmem", t.tmem},   {"palette", t.palette},
          {"cms", t.cms},       {"cmt", t.cmt}, {"masks", t.masks}, {"maskt", t.maskt}, {"shifts", t.shifts},
          {"shiftt", t.shiftt}, {"uls", t.uls}, {"ult", t.ult},     {"lrs", t.lrs},     {"lrt", t.lrt}};
}

nlohmann::json imageJson(const TextureImage& image)
{
  return {{"address", image.address}, {"fmt", image.fmt}, {"siz", image.siz}, {"width", image.width}};
}

nlohmann::json loadJson(const LoadOperation& load)
{
  return {{"texture", imageJson(load.texture)}, {"tile", tileJson(load.tile)}, {"type", loadTypeName(load.type)}};
}

void writeJson(const std::filesystem::path& path, const nlohmann::json& document)
{
  const std::string text = document.dump(4) + "\n";
  vesk::write_file(path, text.data(), text.size());
}

void writeBinary(const std::filesystem::path& path, const uint8_t* bytes, size_t size)
{
  vesk::write_file(path, bytes, size);
}

// RDRAM bytes in N64 address order; a range from game coordinates is cut at the end of RDRAM.
void writeRDRAM(const std::filesystem::path& path, const TextureDumpSource& source, uint32_t start, uint32_t length)
{
  // A start past the end writes no file. With rdramSize 1000, start 990 and length 64, only 10
  // bytes are written.
  if (start >= source.rdramSize)
  {
    return;
  }
  length = std::min(length, source.rdramSize - start);
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; i++)
  {
    // XOR 3 reverses the byte order within each 32-bit word, turning host-order words into address
    // order.
    bytes[i] = source.rdram[(start + i) ^ 3];
  }
  writeBinary(path, bytes.data(), bytes.size());
}
} // namespace

void TextureUploadTracker::uploadHashed(TextureCache* textureCache, uint64_t creationFrame, uint32_t width,
                                        uint32_t height, uint64_t hash)
{
  // Only a hash not yet in uploadedHashes is queued; a repeat does nothing.
  if (uploadedHashes.insert(hash).second)
  {
    textureCache->queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile(), false);
  }
}

uint64_t TextureUploadTracker::hashTMEMRange(const uint8_t* TMEM, uint32_t tmemStart, uint32_t tmemSize)
{
  // The bytes, then the range as two little-endian 16-bit values, hashed as one run.
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  // A start of TMEMBytes - 16 and a size of 64 hash the last 16 bytes, then 48 from the start of
  // TMEM. A size above TMEMBytes is capped at it.
  const uint32_t start = tmemStart % TMEMBytes;
  uint32_t remaining = std::min(tmemSize, TMEMBytes);
  const uint32_t first = std::min(remaining, TMEMBytes - start);
  XXH3_64bits_update(&state, TMEM + start, first);
  remaining -= first;
  if (remaining > 0)
  {
    XXH3_64bits_update(&state, TMEM, remaining);
  }
  // The start and size go in unreduced, low 16 bits each, so the same bytes read through different
  // ranges hash differently.
  const uint8_t range[4] = {uint8_t(tmemStart), uint8_t(tmemStart >> 8), uint8_t(tmemSize), uint8_t(tmemSize >> 8)};
  XXH3_64bits_update(&state, range, sizeof(range));
  return XXH3_64bits_digest(&state);
}

uint64_t TextureUploadTracker::uploadTMEM(const uint8_t* TMEM, TextureCache* textureCache, uint64_t creationFrame,
                                          uint32_t tmemStart, uint32_t tmemSize, uint32_t width, uint32_t height,
                                          const LoadTile& tile, uint32_t tlut)
{
  const uint64_t hash = hashTMEMRange(TMEM, tmemStart, tmemSize);
  if (uploadedHashes.insert(hash).second)
  {
    // The whole TMEM goes with the hash, with no tile and no TLUT, and with the flag false, unlike
    // uploadTile.
    textureCache->queueGPUUploadTMEM(hash, creationFrame, TMEM, TMEMBytes, width, height, 0, LoadTile(), false);
  }
  // Dumps only textures from 1 to 4096 in each dimension.
  if (!dumpSource.dumpFolder.empty() && width != 0 && height != 0 && width <= 4096 && height <= 4096)
  {
    dumpTexture(hash, TMEM, tile, width, height, tlut);
  }
  return hash;
}

uint64_t TextureUploadTracker::uploadTile(const uint8_t* TMEM, const LoadTile& tile, TextureCache* textureCache,
                                          uint64_t creationFrame, uint32_t width, uint32_t height, uint32_t tlut)
{
  // The same HashVersion given to hashTMEM also names the dump files.
  const uint64_t hash = hashTMEM(TMEM, tile, width, height, tlut, HashVersion);
  if (uploadedHashes.insert(hash).second)
  {
    textureCache->queueGPUUploadTMEM(hash, creationFrame, TMEM, TMEMBytes, width, height, tlut, tile, true);
  }
  if (!dumpSource.dumpFolder.empty())
  {
    dumpTexture(hash, TMEM, tile, width, height, tlut);
  }
  return hash;
}

void TextureUploadTracker::forget(const std::vector<uint64_t>& hashes)
{
  for (uint64_t hash : hashes)
  {
    // dumpedHashes is left alone, so a forgotten hash is uploaded again but never dumped again.
    uploadedHashes.erase(hash);
  }
}

void TextureUploadTracker::dumpTexture(uint64_t hash, const uint8_t* TMEM, const LoadTile& tile, uint32_t width,
                                       uint32_t height, uint32_t tlut)
{
  const TextureDumpSource& source = dumpSource;
  if (source.dumpFolder.empty() || source.loadHistory == nullptr || !dumpedHashes.insert(hash).second)
  {
    return;
  }
  char base[32];
  // 16 hex digits, then ".v" and the version; this prefix names every dump file of the hash.
  std::snprintf(base, sizeof(base), "%016llx.v%u", static_cast<unsigned long long>(hash), HashVersion);
  const std::filesystem::path folder = source.dumpFolder;
  const auto file = [&](const char* suffix) { return folder / (std::string(base) + suffix); };

  writeBinary(file(".tmem"), TMEM, TMEMBytes);

  const LoadOperation& load = source.loadHistory[tile.tmem & 0x1FF];
  const LoadTile& lt = load.tile;
  const TextureImage& ti = load.texture;
  // Bytes per RDRAM row: width 320 with siz 2 gives (320 << 2) >> 1 = 640.
  uint32_t rowBytes = (uint32_t(ti.width) << ti.siz) >> 1;
  const uint32_t colBytes = ((uint32_t(lt.uls) >> 2) << ti.siz) >> 1;
  uint32_t start = ti.address;
  uint32_t loadBytes = 0;
  // Tile loads shift ult and lrt right by two: ult 8 and lrt 36 span rows 2 to 9, which is 8 rows.
  // Block loads use ult unshifted.
  if (load.type == LoadType::Tile)
  {
    start = ti.address + colBytes + (uint32_t(lt.ult) >> 2) * rowBytes;
    loadBytes = ((uint32_t(lt.lrt) >> 2) - (uint32_t(lt.ult) >> 2) + 1) * rowBytes;
  }
  else if (load.type == LoadType::Block)
  {
    start = ti.address + colBytes + uint32_t(lt.ult) * rowBytes;
    // uls 0, lrs 2047 and siz 2 give (2047 >> 2) * 8 + 8 = 4096 bytes; rowBytes is then raised to
    // at least line * 8.
    loadBytes = ((uint32_t(lt.lrs) - lt.uls) >> (4 - (lt.siz & 3))) * 8 + 8;
    rowBytes = std::max(rowBytes, uint32_t(tile.line) * 8);
  }
  // The larger of the texture's size and the load's range. A 32x32 texture at siz 2 with rowBytes
  // 640 needs max(64, 640) * 32 = 20480 bytes.
  const uint32_t length = std::max(std::max((width << tile.siz) >> 1, rowBytes) * height, loadBytes);
  if (length > 0)
  {
    writeRDRAM(file(".rice.rdram"), source, start, length);
    writeJson(file(".rice.json"), loadJson(load));
  }

  if (tlut != 0)
  {
    // For siz 0, the palette number picks history entry 256 + 16 * palette, so palette 3 reads
    // entry 304; other sizes read entry 256.
    const LoadOperation& palette = source.loadHistory[tile.siz == 0 ? 256 + 16 * (tile.palette & 15) : 256];
    const LoadTile& pt = palette.tile;
    const TextureImage& pi = palette.texture;
    const uint32_t prow = (uint32_t(pi.width) << pi.siz) >> 1;
    const uint32_t pcol = ((uint32_t(pt.uls) >> 2) << pi.siz) >> 1;
    // Rows spanned times row bytes, plus columns in steps of 8 bytes. One row with uls 0 and lrs
    // 60 (0 to 15 after the shift) gives 15 * 8 + 8 = 128 bytes.
    const uint32_t count = ((uint32_t(pt.lrt) >> 2) - (uint32_t(pt.ult) >> 2)) * prow +
                           ((uint32_t(pt.lrs) >> 2) - (uint32_t(pt.uls) >> 2)) * 8 + 8;
    if (count != 0)
    {
      writeRDRAM(file(".rice.palette.rdram"), source, pi.address + pcol + (uint32_t(pt.ult) >> 2) * prow, count);
    }
    writeJson(file(".rice.palette.json"), loadJson(palette));
  }

  // 0xC000 maps to IA16 and 0x8000 to RGBA16; any other value, 0 included, maps to None.
  const uint32_t tlutType = tlut == 0xC000 ? 2 : tlut == 0x8000 ? 1 : 0;
  static const char* const TLUTNames[] = {"None", "RGBA16", "IA16"};
  writeJson(file(".tile.json"),
            {{"height", height}, {"tile", tileJson(tile)}, {"tlut", TLUTNames[tlutType]}, {"width", width}});
}
} // namespace Kiln

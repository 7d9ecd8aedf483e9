/*
 * Identifies the microcode a task runs by hashing its text and data segments in RDRAM and matching
 * the digests against the database. It picks a candidate listed for both segments and returns that
 * family's command table. Each family has one slot, filled with RDP commands and then family
 * commands the first time the family is detected. The constructor sorts the entries by size so
 * each segment is hashed once, growing the hashed prefix as it goes. When nothing matches, a
 * report scans the data segment for a name.
 */
#include "kiln/hle/GBIManager.h"

#include "kiln/hle/ExtendedGBI.h"
#include "kiln/hle/F3D.h"
#include "kiln/hle/F3DEX.h"
#include "kiln/hle/RDRAMFields.h"
#include "kiln/hle/S2DEX.h"

#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// The sort is stable, so entries of equal size keep database order. This matters because a later
// match overrides an earlier one.
void sortBySize(std::vector<GBISegment>& entries)
{
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GBISegment& a, const GBISegment& b) { return a.size < b.size; });
}

uint32_t availableBytes(uint32_t rdramSize, uint32_t address)
{
  // An address at or beyond the end leaves 0 bytes, so no entry of nonzero size is hashed.
  return address < rdramSize ? rdramSize - address : 0;
}

uint32_t readWord(const uint8_t* rdram, uint32_t address)
{
  uint32_t word = 0;
  // Reading through memcpy avoids an unaligned access, and the value is in host byte order.
  std::memcpy(&word, rdram + address, sizeof(word));
  return word;
}

} // namespace

GBIManager::GBIManager(const GBIDatabase& database) : m_database(database)
{
  sortBySize(m_database.text);
  sortBySize(m_database.data);
  ExtendedGBI::setup();
  setFamilySetup(GBIFamily::F3D, &F3D::setup);
  setFamilySetup(GBIFamily::F3DGE007, &F3DGE007::setup);
  setFamilySetup(GBIFamily::F3DPD, &F3DPD::setup);
  setFamilySetup(GBIFamily::F3DWaveRace, &F3DWaveRace::setup);
  setFamilySetup(GBIFamily::F3DEX, &F3DEX::setup);
  setFamilySetup(GBIFamily::F3DEX2, &F3DEX2::setup);
  setFamilySetup(GBIFamily::F3DZEX2, &F3DZEX2::setup);
  setFamilySetup(GBIFamily::S2DEX, &S2DEX::setup);
  setFamilySetup(GBIFamily::S2DEX2, &S2DEX2::setup);
  setFamilySetup(GBIFamily::L3DEX2, &L3DEX2::setup);
}

GBI* GBIManager::getRDPCommandGBI()
{
  GBI& gbi = m_slots[size_t(GBIFamily::RDP)];
  if (gbi.family != GBIFamily::RDP)
  {
    gbi.family = GBIFamily::RDP;
    // The RDP slot uses raw numbering and is built once.
    GBI::setupRDPCommands(gbi, false);
  }
  return &gbi;
}

GBIFunction GBIManager::getExtendedGBIHandler()
{
  return &ExtendedGBI::dispatch;
}

void GBIManager::setFamilySetup(GBIFamily family, GBIFamilySetup setup)
{
  m_setups[size_t(family)] = setup;
}

// Hashing grows the same prefix: for sizes 0x10B0 then 0x1390, the first digest covers 0x10B0
// bytes and the second adds only the next 0x2E0. The last matching entry wins, and -1 means no
// match.
int32_t GBIManager::matchSegments(const std::vector<GBISegment>& entries, const uint8_t* segment, uint32_t available)
{
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  uint32_t hashedSize = 0;
  uint64_t digest = 0;
  int32_t index = -1;
  for (size_t i = 0; i < entries.size(); i++)
  {
    const GBISegment& entry = entries[i];
    if (entry.size > available)
    {
      // Sorted by size: no later entry fits inside RDRAM either.
      break;
    }
    if (entry.size > hashedSize)
    {
      XXH3_64bits_update(&state, segment + hashedSize, entry.size - hashedSize);
      digest = XXH3_64bits_digest(&state);
      hashedSize = entry.size;
    }
    if (entry.hash == digest)
    {
      index = int32_t(i);
    }
    // An entry whose hash is all ones makes the loop print the digest and size computed for it.
    if (entry.hash == ~uint64_t(0))
    {
      std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", (unsigned long long)digest, hashedSize);
    }
  }
  return index;
}

GBI* GBIManager::getGBIForRDRAM(const uint8_t* rdram, uint32_t rdramSize, uint32_t textAddress, uint32_t dataAddress)
{
  const int32_t textIndex =
      matchSegments(m_database.text, rdram + std::min(textAddress, rdramSize), availableBytes(rdramSize, textAddress));
  const int32_t dataIndex =
      matchSegments(m_database.data, rdram + std::min(dataAddress, rdramSize), availableBytes(rdramSize, dataAddress));
  if (textIndex < 0 || dataIndex < 0)
  {
    std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
    printDetectionReport(rdram, rdramSize, dataAddress);
    return nullptr;
  }

  const GBIInfo* chosen = nullptr;
  const std::vector<const GBIInfo*>& dataCandidates = m_database.data[dataIndex].candidates;
  // If several text candidates also appear among the data candidates, the last one wins.
  for (const GBIInfo* candidate : m_database.text[textIndex].candidates)
  {
    if (std::find(dataCandidates.begin(), dataCandidates.end(), candidate) != dataCandidates.end())
    {
      chosen = candidate;
    }
  }
  if (chosen == nullptr)
  {
    std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                         "database configured incorrectly?\n");
    return nullptr;
  }

  GBI& gbi = m_slots[size_t(chosen->family)];
  // Unsupported microcodes get GBI-numbered RDP commands, rebuilt on every detection, and their
  // slot stays marked Unsupported.
  if (chosen->family == GBIFamily::Unsupported)
  {
    GBI::setupRDPCommands(gbi, true);
  }
  else if (gbi.family == GBIFamily::Unsupported)
  {
    gbi.family = chosen->family;
    GBI::setupRDPCommands(gbi, true);
    if (GBIFamilySetup setup = m_setups[size_t(chosen->family)])
    {
      setup(gbi);
    }
  }
  // Microcodes of one family share a slot, so these fields are overwritten on every detection.
  gbi.pointLighting = chosen->pointLighting;
  gbi.flags = chosen->flags;
  return &gbi;
}

void GBIManager::printDetectionReport(const uint8_t* rdram, uint32_t rdramSize, uint32_t dataAddress)
{
  const uint32_t available = availableBytes(rdramSize, dataAddress);
  const uint32_t size = std::min<uint32_t>(2048, available);
  char buffer[2048];
  for (uint32_t k = 0; k < size; k++)
  {
    // XOR 3 reverses the byte order inside each aligned 4-byte group.
    buffer[k] = char(rdram[(dataAddress + k) ^ 3]);
  }
  const std::string_view data(buffer, size);
  const size_t start = data.find("RSP");
  if (start == std::string_view::npos)
  {
    return;
  }
  size_t end = start;
  // The name ends at the first byte of value 10 or less, which includes NUL and newline.
  while (end < data.size() && uint8_t(data[end]) > 10)
  {
    end++;
  }
  const std::string_view name = data.substr(start, end - start);
  if (name.empty())
  {
    return;
  }
  std::fprintf(stderr, "Detected name in data: %.*s\n", int(name.size()), name.data());
  if (name.size() < 2)
  {
    return;
  }
  const bool twoPoint = name.find("2.") != std::string_view::npos;
  const bool f3dex = name.size() >= 5 && name.find("F3DEX") != std::string_view::npos;
  // Reads a word and a halfword at fixed offsets and prints their sum plus one as the text size.
  // The 0x418 minimum keeps the reads at 0x410, 0x414 and 0x380 within the image.
  if (f3dex && twoPoint && available >= 0x418)
  {
    const uint32_t textSize = readWord(rdram, dataAddress + 0x410) + readU16(rdram, dataAddress + 0x414) + 1;
    std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
    std::fprintf(stderr, "Estimated data size is 0x%X\n", uint32_t(readU16(rdram, dataAddress + 0x380)));
  }
  if (name.size() < 5)
  {
    return;
  }
  const bool s2dex = name.find("S2DEX") != std::string_view::npos;
  // The same report for the other name. The 0x324 minimum covers the reads at 0x31C and 0x320.
  if (s2dex && twoPoint && available >= 0x324)
  {
    const uint32_t textSize = readWord(rdram, dataAddress + 0x31C) + readU16(rdram, dataAddress + 0x320) + 1;
    std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
  }
}
} // namespace Kiln

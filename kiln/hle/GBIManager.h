#pragma once

#include "kiln/hle/GBI.h"
#include "kiln/hle/GBIDatabase.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Kiln
{
// Recognises microcodes by hashing their segments and owns the command table of each family.
class GBIManager
{
public:
  explicit GBIManager(const GBIDatabase& database = builtInGBIDatabase());

  // The raw-RDP-numbered table, built on first use.
  GBI* getRDPCommandGBI();

  // The table of the microcode at the two masked RDRAM offsets, or null when it is not recognised.
  // Reads stay inside the rdramSize bytes of the image.
  GBI* getGBIForRDRAM(const uint8_t* rdram, uint32_t rdramSize, uint32_t textAddress, uint32_t dataAddress);

  static GBIFunction getExtendedGBIHandler();

  // Registers the command set of a family; it runs once, when the family's first microcode is detected.
  void setFamilySetup(GBIFamily family, GBIFamilySetup setup);

  const GBI& slot(GBIFamily family) const { return m_slots[size_t(family)]; }

private:
  struct SegmentPass;
  static int32_t matchSegments(const std::vector<GBISegment>& entries, const uint8_t* segment, uint32_t available);
  static void printDetectionReport(const uint8_t* rdram, uint32_t rdramSize, uint32_t dataAddress);

  GBIDatabase m_database;
  std::array<GBI, size_t(GBIFamily::Count)> m_slots;
  std::array<GBIFamilySetup, size_t(GBIFamily::Count)> m_setups = {};
};
static_assert(size_t(GBIFamily::Count) == 12);
} // namespace Kiln

#pragma once

#include "kiln/hle/GBIDatabase.h"

#include <cstdint>
#include <vector>

namespace KilnTest
{
constexpr uint32_t TextAddress = 0x1000;
constexpr uint32_t DataAddress = 0x3000;

// Fills RDRAM with a deterministic word sequence, stored as the game stores words.
void fillPattern(std::vector<uint8_t>& rdram, uint32_t address, uint32_t size, uint32_t seed);
uint64_t hashRDRAM(const std::vector<uint8_t>& rdram, uint32_t address, uint32_t size);

// Writes a stand-in microcode at TextAddress and DataAddress and returns a database that knows it as an
// F3DEX2 microcode.
Kiln::GBIDatabase installStandInMicrocode(std::vector<uint8_t>& rdram);

// The stand-in family's own commands: call and branch (0xDE) and end (0xDF), through the State's contract.
void standInFamilySetup(Kiln::GBI& gbi);
} // namespace KilnTest

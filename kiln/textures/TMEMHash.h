#pragma once

#include "kiln/base/records/TileRecords.h"

#include <cstdint>

namespace Kiln
{
constexpr uint32_t TMEMBytes = 4096;

// The versioned 64-bit hash of the TMEM bytes one load tile covers, with its palette and a trailer.
// Older versions reproduce the rules texture packs were made with.
uint64_t hashTMEM(const uint8_t* TMEM, const LoadTile& loadTile, uint32_t width, uint32_t height, uint32_t tlut,
                  uint32_t version);
} // namespace Kiln

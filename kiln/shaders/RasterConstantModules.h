#pragma once

#include <cstdint>

namespace Kiln
{

class SpirvShader;

// The specialisation slots: ten, of which the eight raster stages with their description words as specialisation
// constants fill 0 (vertex, smooth), 1 (vertex, flat), 2 and 3 (pixel, smooth, single and multisampled), 4 and 5
// (pixel, smooth and flat, single-sampled, reading the target's colour), 8 and 9 (pixel, flat, single and
// multisampled).
constexpr uint32_t SpecialisationSlotCount = 10;

// A stage that reads the target is single-sampled.
uint32_t specialisationSlot(bool vertex, bool smooth, bool multisampled, bool readsTarget = false);

// Parses the eight embedded modules into their slots and resets the others; false when one does not parse.
bool loadSpecialisableRasterModules(SpirvShader* slots);

} // namespace Kiln

/*
 * Holds the eight embedded SPIR-V raster modules, maps stage properties to a specialisation slot,
 * and parses each module into the slot its table row names.
 */
#include "kiln/shaders/RasterConstantModules.h"

#include "kiln/shaders/SpirvShader.h"

namespace Kiln
{

namespace
{

// clang-format off
#include "RasterSpecVS.inc"
#include "RasterSpecFlatVS.inc"
#include "RasterSpecPS.inc"
#include "RasterSpecPSMS.inc"
#include "RasterSpecFlatPS.inc"
#include "RasterSpecFlatPSMS.inc"
#include "RasterSpecPSDR.inc"
#include "RasterSpecFlatPSDR.inc"
// clang-format on

struct Module
{
  uint32_t slot;
  const uint32_t* words;
  uint64_t size;
};

// Slots 6 and 7 have no module and stay reset.
const Module s_modules[] = {
    {0, s_RasterSpecVS, sizeof(s_RasterSpecVS)},         {1, s_RasterSpecFlatVS, sizeof(s_RasterSpecFlatVS)},
    {2, s_RasterSpecPS, sizeof(s_RasterSpecPS)},         {3, s_RasterSpecPSMS, sizeof(s_RasterSpecPSMS)},
    {4, s_RasterSpecPSDR, sizeof(s_RasterSpecPSDR)},     {5, s_RasterSpecFlatPSDR, sizeof(s_RasterSpecFlatPSDR)},
    {8, s_RasterSpecFlatPS, sizeof(s_RasterSpecFlatPS)}, {9, s_RasterSpecFlatPSMS, sizeof(s_RasterSpecFlatPSMS)},
};

} // namespace

uint32_t specialisationSlot(bool vertex, bool smooth, bool multisampled, bool readsTarget)
{
  if (vertex)
  {
    return smooth ? 0 : 1;
  }
  if (readsTarget)
  {
    return smooth ? 4 : 5;
  }
  // Pixel stages start at 2 for smooth and 8 for flat, plus one when multisampled, so a flat
  // multisampled stage lands in 9.
  return (smooth ? 2 : 8) + (multisampled ? 1 : 0);
}

bool loadSpecialisableRasterModules(SpirvShader* slots)
{
  for (uint32_t slot = 0; slot < SpecialisationSlotCount; slot++)
  {
    slots[slot].reset();
  }
  bool parsed = true;
  for (const Module& module : s_modules)
  {
    // parse runs before the &&, so every module is tried even after one fails; size is the array's
    // size in bytes.
    parsed = slots[module.slot].parse(module.words, module.size) && parsed;
  }
  return parsed;
}

} // namespace Kiln

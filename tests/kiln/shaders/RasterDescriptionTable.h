#pragma once

#include "kiln/shaders/ShaderDescription.h"

#include <vector>

namespace Kiln::test
{

// Descriptions that reach different paths of the raster stages: cycle types, combiner inputs, blender modes,
// alpha compare, depth, texture tiles and filters, smooth and flat colour, high colour format.
inline std::vector<ShaderDescription> specialisedRasterDescriptions()
{
  // ccL, ccH, omL, omH, flags
  return {
      {0, 0, 0, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0x00552078u, 0x00100000u, 0x2002000Au},
      {0x00121824u, 0xFF33FFFFu, 0x0C184240u, 0x00002000u, 0x00060008u},
      {0x00FFFFFFu, 0xFFFE793Cu, 0xC8112078u, 0x00100C00u, 0x000A0018u},
      {0x00272C04u, 0x1F0C93FFu, 0x0F0A4000u, 0x00200000u, 0x08020009u},
      {0x0011FFFFu, 0xFFFFFC38u, 0x00504A50u, 0x00110000u, 0x1412800Fu},
      {0x00147E2Bu, 0xFFFFF7FBu, 0x0F0A7008u, 0x00300000u, 0x40000008u},
  };
}

} // namespace Kiln::test

#pragma once

#include "kiln/hle/GBI.h"

#include <cstdint>

namespace Kiln
{
// The 2D sprite microcodes: object render mode, object texture loads and backgrounds.
namespace S2DEX
{
void setup(GBI& gbi);
void copyObjectTexture(State* state, DisplayList** cursor);
void loadObjectTexture(State* state);
void bgCopy(State* state, uint32_t address);
void bg1Cyc(State* state, uint32_t address);
} // namespace S2DEX

namespace S2DEX2
{
void setup(GBI& gbi);
}
} // namespace Kiln

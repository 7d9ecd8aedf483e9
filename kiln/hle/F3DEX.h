#pragma once

#include "kiln/hle/GBI.h"

namespace Kiln
{
namespace F3DEX
{
void setup(GBI& gbi);
// A microcode switch inside a list: text address in w1, data address in the first half word.
void loadMicrocode(State* state, DisplayList** cursor);
} // namespace F3DEX

namespace F3DEX2
{
void setup(GBI& gbi);
void setConstants(GBI& gbi);
void reset(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void setOtherModeL(State* state, DisplayList** cursor);
void setOtherModeH(State* state, DisplayList** cursor);
void setOtherMode(State* state, DisplayList** cursor);
} // namespace F3DEX2

namespace F3DZEX2
{
void setup(GBI& gbi);
}
namespace L3DEX2
{
void setup(GBI& gbi);
}
} // namespace Kiln

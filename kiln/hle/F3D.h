/*
 * Declares the entry points of F3D and of the families built on it, along with the F3D handlers
 * that F3DEX.cpp reuses by address. Each handler takes the state and a pointer to the cursor so it
 * can move through the list.
 */
#pragma once

#include "kiln/hle/GBI.h"

namespace Kiln
{
// The F3D command family and the handlers that the later families share with it.
namespace F3D
{
void setup(GBI& gbi);
void setConstants(GBI& gbi);
// The family's reset: look-at vectors and fog.
void reset(State* state, DisplayList** cursor);

void spNoOp(State* state, DisplayList** cursor);
void noOp(State* state, DisplayList** cursor);
void displayList(State* state, DisplayList** cursor);
void endDisplayList(State* state, DisplayList** cursor);
void matrix(State* state, DisplayList** cursor);
void moveMem(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void setGeometryMode(State* state, DisplayList** cursor);
void clearGeometryMode(State* state, DisplayList** cursor);
void setOtherModeL(State* state, DisplayList** cursor);
void setOtherModeH(State* state, DisplayList** cursor);
void texture(State* state, DisplayList** cursor);
void popMatrix(State* state, DisplayList** cursor);
void rdpHalf1(State* state, DisplayList** cursor);
void rdpHalf2(State* state, DisplayList** cursor);
void setColorImage(State* state, DisplayList** cursor);
void setDepthImage(State* state, DisplayList** cursor);
void setTextureImage(State* state, DisplayList** cursor);
// Takes already-decoded fields instead of a cursor, so F3DEX2's moveWord can forward its indices 4
// and 8 here.
void moveWordWith(State* state, uint32_t index, uint32_t offset, uint32_t value);
} // namespace F3D

namespace F3DGE007
{
void setup(GBI& gbi);
}
namespace F3DPD
{
void setup(GBI& gbi);
}
namespace F3DWaveRace
{
void setup(GBI& gbi);
}
} // namespace Kiln

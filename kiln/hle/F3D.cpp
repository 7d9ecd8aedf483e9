/*
 * Decodes F3D-family display-list commands into calls on the RSP and State, and installs those
 * calls in a GBI's handler table by opcode. Each handler reads the current command's two words
 * through the cursor and mostly forwards bit fields to state->rsp. The list-control handlers
 * (spNoOp, displayList, endDisplayList and moveMem's matrix case) can also move the cursor through
 * state->displayList. F3D::setup fills the base table, the constants and the task-start reset. The
 * F3DGE007, F3DPD and F3DWaveRace setups run it first and then overwrite or add entries, so their
 * own assignments must come after that call.
 */
#include "kiln/hle/F3D.h"

#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

#include <cstring>

namespace Kiln
{
namespace
{
using DL = DisplayList;

// Splits a quad into two triangles that share the first and third vertex: a,b,cc and then a,cc,d.
// Each byte of w1 holds a slot index times ten, so a byte of 30 selects slot 3, and integer
// division drops any remainder.
void quad(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t a = c->w1Bits(24, 8) / 10, b = c->w1Bits(16, 8) / 10, cc = c->w1Bits(8, 8) / 10,
                 d = c->w1Bits(0, 8) / 10;
  state->rsp->drawIndexedTri(a, b, cc);
  state->rsp->drawIndexedTri(a, cc, d);
}

// Uses the same ten-times byte encoding as quad, but reads only the low three bytes of w1; the top
// byte is ignored.
void triangle1(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->drawIndexedTri(c->w1Bits(16, 8) / 10, c->w1Bits(8, 8) / 10, c->w1Bits(0, 8) / 10);
}

// Loads vertices from the address in w1. Bits 20-23 of w0 hold the count minus one and bits 16-19
// hold the first slot, so a count nibble of 3 loads four vertices.
void vertex(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setVertex(c->w1, c->w0Bits(20, 4) + 1, c->w0Bits(16, 4));
}

// Up to four triangles, one per non-zero byte of w1, with indices in nibbles.
void fourTriangles(State* state, DL** cursor)
{
  uint32_t a = (*cursor)->w1;
  uint32_t b = (*cursor)->w0;
  // A zero w1 draws nothing. Without this check the loop would still draw one triangle from slots
  // 0, 0 and the low nibble of w0.
  if (a == 0)
  {
    return;
  }
  while (true)
  {
    // Each pass takes two slots from the low byte of w1 and the third from the matching nibble of
    // w0. For example, a = 0x21 with b = 0x3 draws slots 1, 2, 3.
    state->rsp->drawIndexedTri(a & 0xF, (a >> 4) & 0xF, b & 0xF);
    // The loop ends once the remaining value fits in one byte, which gives at most four passes for
    // a 32-bit w1.
    if (a < 256)
    {
      return;
    }
    // The shifts move to the next byte of w1 and the next nibble of w0 together, so they stay
    // paired.
    a >>= 8;
    b >>= 4;
  }
}

// Uses the same count and first-slot fields as vertex, but passes them to setVertexPD.
void vertexPD(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setVertexPD(c->w1, c->w0Bits(20, 4) + 1, c->w0Bits(16, 4));
}

// Only w1 is read; no fields of w0 are used.
void vertexColorPD(State* state, DL** cursor)
{
  state->rsp->setVertexColorPD((*cursor)->w1);
}

// This layout keeps the count in bits 9-15 with no plus one. The first slot is bits 16-23 divided
// by five, so a byte of 10 gives slot 2.
void vertexWaveRace(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setVertex(c->w1, c->w0Bits(9, 7), c->w0Bits(16, 8) / 5);
}

// The indices sit in the low three bytes of w1 scaled by five instead of ten, so a byte of 15
// selects slot 3.
void triangle1WaveRace(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->drawIndexedTri(c->w1Bits(16, 8) / 5, c->w1Bits(8, 8) / 5, c->w1Bits(0, 8) / 5);
}

// Draws two triangles from one command: the first from the low three bytes of w0, the second from
// those of w1, both scaled by five.
void triangle2WaveRace(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->drawIndexedTri(c->w0Bits(16, 8) / 5, c->w0Bits(8, 8) / 5, c->w0Bits(0, 8) / 5);
  state->rsp->drawIndexedTri(c->w1Bits(16, 8) / 5, c->w1Bits(8, 8) / 5, c->w1Bits(0, 8) / 5);
}

// Uses the same split as quad (a,b,cc and then a,cc,d) with the five-times byte scale.
void quadWaveRace(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t a = c->w1Bits(24, 8) / 5, b = c->w1Bits(16, 8) / 5, cc = c->w1Bits(8, 8) / 5, d = c->w1Bits(0, 8) / 5;
  state->rsp->drawIndexedTri(a, b, cc);
  state->rsp->drawIndexedTri(a, cc, d);
}
} // namespace

namespace F3D
{
// Maps each GBIConstant to this family's bit value. F3DEX2::setConstants assigns the whole map, so
// the two tables are not merged.
void setConstants(GBI& gbi)
{
  gbi.constants = {{uint32_t(GBIConstant::MtxModelView), 0},   {uint32_t(GBIConstant::MtxProjection), 1},
                   {uint32_t(GBIConstant::MtxMul), 0},         {uint32_t(GBIConstant::MtxLoad), 2},
                   {uint32_t(GBIConstant::MtxNoPush), 0},      {uint32_t(GBIConstant::MtxPush), 4},
                   {uint32_t(GBIConstant::TextureEnable), 2},  {uint32_t(GBIConstant::ShadingSmooth), 0x200},
                   {uint32_t(GBIConstant::CullFront), 0x1000}, {uint32_t(GBIConstant::CullBack), 0x2000},
                   {uint32_t(GBIConstant::CullBoth), 0x3000}};
}

// Installed as taskStartReset. It ignores the cursor, so it can run without a current command.
void reset(State* state, DL**)
{
  state->rsp->setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
  state->rsp->setFog(256, 0);
}

// Acts only when the low 24 bits of w0 equal a fixed marker; any other no-op returns at once. The
// top nibble of w1 selects the action and its low 28 bits carry the argument.
void spNoOp(State* state, DL** cursor)
{
  const DL* c = *cursor;
  if (c->w0Bits(0, 24) != 0x525464)
  {
    return;
  }
  const uint32_t value = c->w1Bits(0, 28);
  switch (c->w1Bits(28, 4))
  {
  case 0:
  {
    // Case 0 writes the 32-bit value 1 at the resolved address. The write is skipped when those
    // four bytes are not in RDRAM.
    const uint32_t address = state->rsp->fromSegmentedMasked(value);
    if (state->holdsRDRAM(address, 4))
    {
      const uint32_t one = 1;
      std::memcpy(state->fromRDRAM(address), &one, 4);
    }
    break;
  }
  case 1:
    // Only the low byte of the argument is kept as the extended opcode.
    state->setExtendedOpcode(uint8_t(value));
    break;
  case 2:
    state->disableExtendedGBI();
    break;
  case 3:
    // Cases 3 and 4 call or branch like displayList, but take the segmented address from the low
    // 28 bits of w1. Selectors 5-15 do nothing.
    state->displayList.callDisplayList(cursor, state->rsp->fromSegmentedMasked(value));
    break;
  case 4:
    state->displayList.branchDisplayList(cursor, state->rsp->fromSegmentedMasked(value));
    break;
  default:
    break;
  }
}

void noOp(State*, DL**) {}

// Bit 16 of w0 chooses the mode: clear calls the target list, set branches to it. Either way the
// address is first resolved through the segment table.
void displayList(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t target = state->rsp->fromSegmentedMasked(c->w1);
  if (c->w0Bits(16, 1) == 0)
  {
    state->displayList.callDisplayList(cursor, target);
  }
  else
  {
    state->displayList.branchDisplayList(cursor, target);
  }
}

void endDisplayList(State* state, DL** cursor)
{
  state->displayList.endDisplayList(cursor);
}

void matrix(State* state, DL** cursor)
{
  // The flag byte is bits 16-23 of w0. Its bits match this family's constants: MtxProjection 1,
  // MtxLoad 2 and MtxPush 4.
  state->rsp->loadMatrix((*cursor)->w1, uint8_t((*cursor)->w0Bits(16, 8)));
}

void moveMem(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Dispatches on bits 16-23 of w0: 0x80 is the viewport, 0x82 and 0x84 are look-at entries, even
  // values from 0x86 to 0x94 are lights, and 0x9E forces a matrix. Every other index is ignored.
  const uint32_t index = c->w0Bits(16, 8);
  RSP& rsp = *state->rsp;
  if (index == 0x80)
  {
    rsp.setViewport(c->w1);
  }
  else if (index == 0x82 || index == 0x84)
  {
    // 0x82 selects look-at entry 1 and 0x84 selects entry 0.
    rsp.setLookAt(index == 0x82 ? 1 : 0, c->w1);
  }
  else if (index >= 0x86 && index <= 0x94 && (index & 1) == 0)
  {
    // The light slot is (index - 0x86) / 2, so 0x86 is light 0 and 0x94 is light 7.
    rsp.setLight((index - 0x86) / 2, c->w1);
  }
  else if (index == 0x9E)
  {
    rsp.forceMatrix(c->w1);
    // The rest of the four-command matrix sequence.
    if (state->inRDRAM(*cursor, 4 * sizeof(DL)))
    {
      *cursor += 3;
    }
    else
    {
      // If the four-command sequence would run past RDRAM, the list is stopped instead of moving
      // the cursor out of it.
      state->displayList.stopDisplayList(cursor, DisplayListStop::LeftRDRAM);
    }
  }
}

// Shared by F3D's moveWord and F3DEX2's moveWord (for indices 4 and 8). Indices not listed here
// are ignored.
void moveWordWith(State* state, uint32_t index, uint32_t offset, uint32_t value)
{
  RSP& rsp = *state->rsp;
  switch (index)
  {
  case 2:
    // The count is (value >> 5) - 1, so a value of 0x60 gives 3 - 1 = 2.
    rsp.setLightCount((value >> 5) - 1);
    break;
  case 4:
    // The ratio slot is (offset - 4) / 8, so offset 4 is slot 0 and offset 12 is slot 1. Only the
    // low 16 bits of value are used, read as signed.
    rsp.setClipRatio(uint8_t((offset - 4) >> 3), int16_t(value & 0xFFFF));
    break;
  case 6:
    // The segment is offset / 4 limited to 0-15, so offset 0x18 sets segment 6.
    rsp.setSegment((offset >> 2) & 15, value);
    break;
  case 8:
    // The high half of value becomes the first fog argument and the low half the second, each read
    // as signed.
    rsp.setFog(int16_t(value >> 16), int16_t(value & 0xFFFF));
    break;
  case 10:
    // The colour slot is offset / 32, so offset 64 is slot 2.
    rsp.setLightColor(offset >> 5, value);
    break;
  case 12:
    // The offset counts 40-byte vertex records: offset 85 is vertex 2, byte 5.
    rsp.modifyVertex(uint16_t(offset / 40), offset % 40, value);
    break;
  default:
    break;
  }
}

void moveWord(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The index comes from bits 0-7 of w0 and the offset from bits 8-23.
  moveWordWith(state, c->w0Bits(0, 8), c->w0Bits(8, 16), c->w1);
}

void setGeometryMode(State* state, DL** cursor)
{
  state->rsp->setGeometryMode((*cursor)->w1);
}

void clearGeometryMode(State* state, DL** cursor)
{
  state->rsp->clearGeometryMode((*cursor)->w1);
}

void setOtherModeL(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Passes bits 0-7 and 8-15 of w0 unchanged. F3DEX2 converts its own fields before making the
  // same call.
  state->rsp->setOtherModeL(c->w0Bits(0, 8), c->w0Bits(8, 8), c->w1);
}

void setOtherModeH(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setOtherModeH(c->w0Bits(0, 8), c->w0Bits(8, 8), c->w1);
}

void texture(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setTexture(uint8_t(c->w0Bits(8, 3)), uint8_t(c->w0Bits(11, 3)), uint8_t(c->w0Bits(0, 8)),
                         uint16_t(c->w1Bits(16, 16)), uint16_t(c->w1Bits(0, 16)));
}

void popMatrix(State* state, DL** cursor)
{
  // Pops one matrix only when w1 is zero; any other value is ignored.
  if ((*cursor)->w1 == 0)
  {
    state->rsp->popMatrix(1);
  }
}

void rdpHalf1(State* state, DL** cursor)
{
  // F3DEX's branchZ, branchW and loadMicrocode read this stored word, so the half command must
  // come before them.
  state->rdpHalf1 = (*cursor)->w1;
}

void rdpHalf2(State* state, DL** cursor)
{
  state->rdpHalf2 = (*cursor)->w1;
}

void setColorImage(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Bits 21-23 and 19-20 of w0 become the first two arguments. Bits 0-11 are passed plus one, so a
  // field of 319 gives 320. w1 is the address.
  state->rsp->setColorImage(uint8_t(c->w0Bits(21, 3)), uint8_t(c->w0Bits(19, 2)), uint16_t(c->w0Bits(0, 12) + 1),
                            c->w1);
}

void setDepthImage(State* state, DL** cursor)
{
  state->rsp->setDepthImage((*cursor)->w1);
}

void setTextureImage(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Uses the same field layout as setColorImage.
  state->rsp->setTextureImage(uint8_t(c->w0Bits(21, 3)), uint8_t(c->w0Bits(19, 2)), uint16_t(c->w0Bits(0, 12) + 1),
                              c->w1);
}

// Sets only the opcodes listed here; every other handler entry keeps what gbi.handlers already
// held. microcodeSwitchReset is cleared here and F3DEX::setup sets it again.
void setup(GBI& gbi)
{
  setConstants(gbi);
  gbi.taskStartReset = &reset;
  gbi.microcodeSwitchReset = nullptr;
  auto& h = gbi.handlers;
  h[0x00] = &spNoOp;
  h[0x01] = &matrix;
  h[0x03] = &moveMem;
  h[0x04] = &vertex;
  h[0x06] = &displayList;
  // Opcodes 0x09, 0xBE and 0xC0 are accepted and do nothing.
  h[0x09] = &noOp;
  h[0xB3] = &rdpHalf2;
  h[0xB4] = &rdpHalf1;
  h[0xB5] = &quad;
  h[0xB6] = &clearGeometryMode;
  h[0xB7] = &setGeometryMode;
  h[0xB8] = &endDisplayList;
  h[0xB9] = &setOtherModeL;
  h[0xBA] = &setOtherModeH;
  h[0xBB] = &texture;
  h[0xBC] = &moveWord;
  h[0xBD] = &popMatrix;
  h[0xBE] = &noOp;
  h[0xBF] = &triangle1;
  h[0xC0] = &noOp;
  h[0xFD] = &setTextureImage;
  h[0xFE] = &setDepthImage;
  h[0xFF] = &setColorImage;
}
} // namespace F3D

namespace F3DGE007
{
void setup(GBI& gbi)
{
  // Adds the four-triangle command at 0xB1 and puts moveWord at 0xBD, replacing popMatrix there;
  // 0xBC keeps moveWord as well.
  F3D::setup(gbi);
  gbi.handlers[0xB1] = &fourTriangles;
  gbi.handlers[0xBD] = &F3D::moveWord;
}
} // namespace F3DGE007

namespace F3DPD
{
void setup(GBI& gbi)
{
  // Vertex loading goes through setVertexPD. This also adds a vertex-colour command at 0x07 and
  // the four-triangle command at 0xB1.
  F3D::setup(gbi);
  gbi.handlers[0x04] = &vertexPD;
  gbi.handlers[0x07] = &vertexColorPD;
  gbi.handlers[0xB1] = &fourTriangles;
}
} // namespace F3DPD

namespace F3DWaveRace
{
void setup(GBI& gbi)
{
  // Clears 0xB4 and moves the half-word handlers down one opcode, so 0xB3 is rdpHalf1 and 0xB2 is
  // rdpHalf2. It then installs the five-times-scaled vertex and triangle handlers.
  F3D::setup(gbi);
  gbi.handlers[0xB4] = nullptr;
  gbi.handlers[0xB3] = &F3D::rdpHalf1;
  gbi.handlers[0xB2] = &F3D::rdpHalf2;
  gbi.handlers[0x04] = &vertexWaveRace;
  gbi.handlers[0xBF] = &triangle1WaveRace;
  gbi.handlers[0xB1] = &triangle2WaveRace;
  gbi.handlers[0xB5] = &quadWaveRace;
}
} // namespace F3DWaveRace
} // namespace Kiln

/*
 * Implements the F3DEX and F3DEX2 command sets and their F3DZEX2 and L3DEX2 variants, using the
 * same RSP and State calls as F3D. F3DEX::setup starts from F3D's table and swaps in handlers that
 * read vertex indices from seven-bit fields starting at bit 1, which is the byte halved, instead
 * of dividing by ten. F3DEX2::setup fills entries with its own opcode numbers, constants and
 * resets, and borrows F3D's list-control and image handlers. The branch and microcode-load
 * handlers read the word a preceding RDPHalf1 left in state->rdpHalf1, so that command must come
 * first.
 */
#include "kiln/hle/F3DEX.h"

#include "kiln/base/GBICommands.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/F3D.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

#include <algorithm>

namespace Kiln
{
namespace
{
using DL = DisplayList;
namespace F3DEX2Op = GBICommands::F3DEX2;
namespace RDPOp = GBICommands::RDP;

void branchZ(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Passes the word saved by RDPHalf1, bits 1-11 of w0 (the low twelve bits halved) and w1. The
  // RSP receives the cursor and may move it.
  state->rsp->branchZ(state->rdpHalf1, c->w0Bits(1, 11), c->w1, cursor);
}

void triangle2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Each seven-bit field starting at bit 1, 9 or 17 is its byte halved, so a byte of 0x0A selects
  // slot 5.
  state->rsp->drawIndexedTri(c->w0Bits(17, 7), c->w0Bits(9, 7), c->w0Bits(1, 7));
  state->rsp->drawIndexedTri(c->w1Bits(17, 7), c->w1Bits(9, 7), c->w1Bits(1, 7));
}

void modifyVertex(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The vertex number is bits 1-15 of w0 (the low half-word halved) and bits 16-23 are passed as
  // the second argument.
  state->rsp->modifyVertex(uint16_t(c->w0Bits(1, 15)), c->w0Bits(16, 8), c->w1);
}

// Splits the quad like F3D's quad (a,b,cc and then a,cc,d), but uses halved bytes instead of
// tenths.
void quad(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t a = c->w1Bits(25, 7), b = c->w1Bits(17, 7), cc = c->w1Bits(9, 7), d = c->w1Bits(1, 7);
  state->rsp->drawIndexedTri(a, b, cc);
  state->rsp->drawIndexedTri(a, cc, d);
}

void triangle1(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->drawIndexedTri(c->w1Bits(17, 7), c->w1Bits(9, 7), c->w1Bits(1, 7));
}

void vertex(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // In this layout bits 10-15 hold the count and bits 17-23 hold the first slot as a halved byte.
  state->rsp->setVertex(c->w1, c->w0Bits(10, 6), c->w0Bits(17, 7));
}

void vertex2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The first slot is end - n, so n = 4 with end = 10 loads four vertices into slots 6-9.
  const uint32_t n = c->w0Bits(12, 8);
  const uint32_t end = c->w0Bits(1, 7);
  // An end slot below the count names no slot range.
  if (end >= n)
  {
    state->rsp->setVertex(c->w1, n, end - n);
  }
}

// This form places the single triangle's indices in w0 rather than w1.
void triangle1Ex2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->drawIndexedTri(c->w0Bits(17, 7), c->w0Bits(9, 7), c->w0Bits(1, 7));
}

void special1(State* state, DL** cursor)
{
  // Acts only when the low byte of w0 is 1 and the active GBI has SpecialMVP; a null gbi is
  // skipped.
  if ((*cursor)->w0Bits(0, 8) == 1 && state->gbi != nullptr && (state->gbi->flags & GBIFlags::SpecialMVP) != 0)
  {
    state->rsp->updateModelViewProj();
  }
}

// Same fields as F3D's texture, except the third argument comes from bits 1-7 instead of bits 0-7.
void texture2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rsp->setTexture(uint8_t(c->w0Bits(8, 3)), uint8_t(c->w0Bits(11, 3)), uint8_t(c->w0Bits(1, 7)),
                         uint16_t(c->w1Bits(16, 16)), uint16_t(c->w1Bits(0, 16)));
}

void popMatrix2(State* state, DL** cursor)
{
  // Passes w1 divided by 64, so w1 = 128 gives 2.
  state->rsp->popMatrix((*cursor)->w1 >> 6);
}

void geometryMode2(State* state, DL** cursor)
{
  state->rsp->modifyGeometryMode((*cursor)->w0Bits(0, 24), (*cursor)->w1);
}

void matrix2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The flag byte is XORed with rsp->pushMask first. Under this family's constants, push is bit 0
  // and projection is bit 2.
  state->rsp->loadMatrix(c->w1, uint8_t(c->w0Bits(0, 8) ^ state->rsp->pushMask));
}

void moveMem2(State* state, DL** cursor)
{
  const DL* c = *cursor;
  RSP& rsp = *state->rsp;
  // Dispatches on the low byte of w0: 14 forces a matrix, 8 sets the viewport, and 10 sets a
  // look-at entry or a light. Other values are ignored.
  switch (c->w0Bits(0, 8))
  {
  case 14:
    rsp.forceMatrix(c->w1);
    break;
  case 8:
    rsp.setViewport(c->w1);
    break;
  case 10:
  {
    const uint32_t o = c->w0Bits(8, 8);
    // o is bits 8-15 of w0. For example, o = 3 gives (3 >> 1) & 15 = 1, which selects look-at 1,
    // while o = 9 gives 4, which selects light 9 / 3 - 2 = 1.
    if (((o >> 1) & 15) < 3)
    {
      rsp.setLookAt((o & 31) / 3, c->w1);
    }
    else
    {
      // setLight drops the slots past the eighth light.
      rsp.setLight((o & 31) / 3 - 2, c->w1);
    }
    break;
  }
  default:
    break;
  }
}

void branchW(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Differs from branchZ only in passing bits 1-7 of w0 as the middle argument.
  state->rsp->branchW(state->rdpHalf1, c->w0Bits(1, 7), c->w1, cursor);
}
} // namespace

namespace F3DEX
{
void loadMicrocode(State* state, DL** cursor)
{
  DisplayListInterpreter& interpreter = *state->interpreter;
  interpreter.loadUCodeGBI((*cursor)->w1, state->rdpHalf1, false);
  // If the switch leaves no current GBI, the list is stopped with NoMicrocode.
  if (interpreter.currentGBI == nullptr)
  {
    state->displayList.stopDisplayList(cursor, DisplayListStop::NoMicrocode);
  }
}

void setup(GBI& gbi)
{
  // Builds on F3D's table, so any opcode not replaced here keeps F3D's handler. A microcode switch
  // also resets with F3D::reset.
  F3D::setup(gbi);
  gbi.microcodeSwitchReset = &F3D::reset;
  auto& h = gbi.handlers;
  h[0x04] = &vertex;
  h[0xAF] = &loadMicrocode;
  h[0xB0] = &branchZ;
  h[0xB1] = &triangle2;
  h[0xB2] = &modifyVertex;
  h[0xB5] = &quad;
  h[0xBF] = &triangle1;
}
} // namespace F3DEX

namespace F3DEX2
{
void setConstants(GBI& gbi)
{
  // These are F3DEX2's bit values: push and projection move to bits 0 and 2, texture enable
  // becomes 0, and the cull and smooth-shading bits change position.
  gbi.constants = {{uint32_t(GBIConstant::MtxModelView), 0},  {uint32_t(GBIConstant::MtxProjection), 4},
                   {uint32_t(GBIConstant::MtxMul), 0},        {uint32_t(GBIConstant::MtxLoad), 2},
                   {uint32_t(GBIConstant::MtxNoPush), 0},     {uint32_t(GBIConstant::MtxPush), 1},
                   {uint32_t(GBIConstant::TextureEnable), 0}, {uint32_t(GBIConstant::ShadingSmooth), 0x200000},
                   {uint32_t(GBIConstant::CullFront), 0x200}, {uint32_t(GBIConstant::CullBack), 0x400},
                   {uint32_t(GBIConstant::CullBoth), 0x600}};
}

void reset(State* state, DL**)
{
  // Installed as both taskStartReset and microcodeSwitchReset; all it does is set the clip ratios
  // to 2.
  state->rsp->setClipRatios(2);
}

void moveWord(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t index = c->w0Bits(16, 8);
  const uint32_t offset = c->w0Bits(0, 16);
  RSP& rsp = *state->rsp;
  // The index is bits 16-23 of w0 and the offset is bits 0-15. Indices 4 and 8 go to F3D's
  // moveWordWith, which reads the offset the same way.
  switch (index)
  {
  case 0:
    rsp.insertMatrix(uint16_t(offset), c->w1);
    break;
  case 2:
    // The count is w1 / 24, so w1 = 48 gives a count of 2.
    rsp.setLightCount(c->w1 / 24);
    break;
  case 6:
    // The segment comes from bits 2-5 of w0, which is offset / 4 limited to 0-15.
    rsp.setSegment(c->w0Bits(2, 4), c->w1);
    break;
  case 10:
    rsp.setLightColor(offset / 24, c->w1);
    break;
  case 12:
    // Passes true only when w1 is zero.
    rsp.setModelViewProjChanged(c->w1 == 0);
    break;
  case 4:
  case 8:
    F3D::moveWordWith(state, index, offset, c->w1);
    break;
  default:
    break;
  }
}

void setOtherModeL(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t l = c->w0Bits(0, 8);
  const uint32_t s = c->w0Bits(8, 8);
  // Converts this family's fields to F3D's form: the first argument is l + 1 and the second is 31
  // - l - s, clamped at 0. For example, l = 7 and s = 2 give 8 and 22.
  state->rsp->setOtherModeL(l + 1, uint32_t(std::max(31 - int32_t(l) - int32_t(s), 0)), c->w1);
}

void setOtherModeH(State* state, DL** cursor)
{
  const DL* c = *cursor;
  const uint32_t l = c->w0Bits(0, 8);
  const uint32_t s = c->w0Bits(8, 8);
  state->rsp->setOtherModeH(l + 1, uint32_t(std::max(31 - int32_t(l) - int32_t(s), 0)), c->w1);
}

void setOtherMode(State* state, DL** cursor)
{
  // The low 24 bits of w0 and all of w1 go straight to the RSP.
  state->rsp->setOtherMode((*cursor)->w0Bits(0, 24), (*cursor)->w1);
}

// Does not call F3D::setup; only the opcodes below are assigned. Quad maps to triangle2, which
// decodes two triangles from w0 and w1.
void setup(GBI& gbi)
{
  setConstants(gbi);
  gbi.taskStartReset = &reset;
  gbi.microcodeSwitchReset = &reset;
  auto& h = gbi.handlers;
  h[F3DEX2Op::Vertex] = &vertex2;
  h[F3DEX2Op::ModifyVertex] = &modifyVertex;
  h[F3DEX2Op::CullDisplayList] = &F3D::noOp;
  h[F3DEX2Op::BranchZ] = &branchZ;
  h[F3DEX2Op::Triangle1] = &triangle1Ex2;
  h[F3DEX2Op::Triangle2] = &triangle2;
  h[F3DEX2Op::Quad] = &triangle2;
  h[F3DEX2Op::Line3D] = &F3D::noOp;
  h[F3DEX2Op::Special1] = &special1;
  h[F3DEX2Op::DMAIO] = &F3D::noOp;
  h[F3DEX2Op::Texture] = &texture2;
  h[F3DEX2Op::PopMatrix] = &popMatrix2;
  h[F3DEX2Op::GeometryMode] = &geometryMode2;
  h[F3DEX2Op::Matrix] = &matrix2;
  h[F3DEX2Op::MoveWord] = &moveWord;
  h[F3DEX2Op::MoveMem] = &moveMem2;
  h[F3DEX2Op::LoadMicrocode] = &F3DEX::loadMicrocode;
  h[F3DEX2Op::DisplayList] = &F3D::displayList;
  h[F3DEX2Op::EndDisplayList] = &F3D::endDisplayList;
  h[F3DEX2Op::NoOp] = &F3D::spNoOp;
  h[F3DEX2Op::RDPHalf1] = &F3D::rdpHalf1;
  h[F3DEX2Op::SetOtherModeL] = &setOtherModeL;
  h[F3DEX2Op::SetOtherModeH] = &setOtherModeH;
  h[RDPOp::SetOtherMode] = &setOtherMode;
  h[F3DEX2Op::RDPHalf2] = &F3D::rdpHalf2;
  h[RDPOp::SetTextureImage] = &F3D::setTextureImage;
  h[RDPOp::SetDepthImage] = &F3D::setDepthImage;
  h[RDPOp::SetColorImage] = &F3D::setColorImage;
}
} // namespace F3DEX2

namespace F3DZEX2
{
void setup(GBI& gbi)
{
  F3DEX2::setup(gbi);
  // Identical to F3DEX2 except for BranchZ, which becomes branchW.
  gbi.handlers[F3DEX2Op::BranchZ] = &branchW;
}
} // namespace F3DZEX2

namespace L3DEX2
{
void setup(GBI& gbi)
{
  F3DEX2::setup(gbi);
  // Line3D was already a no-op in F3DEX2's table, so this table matches F3DEX2.
  gbi.handlers[F3DEX2Op::Line3D] = &F3D::noOp;
}
} // namespace L3DEX2
} // namespace Kiln

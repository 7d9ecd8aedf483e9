/*
 * Decodes the renderer's extended display-list commands and hands their fields to the RSP, RDP or
 * State setters. setup fills the shared table so that each handler's position in the initializer
 * is its command id, and dispatch picks the handler from the low 24 bits of the first word.
 * Commands spanning several records go through records, which checks that they all lie in RDRAM,
 * stops the list if not, and leaves the cursor on the last record. Fields come out of the words
 * through DisplayList::bits, and s16 sign-extends 16-bit halves.
 */
#include "kiln/hle/ExtendedGBI.h"

#include "kiln/hle/GBI.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

namespace Kiln
{
// Value-initialized to null pointers until setup runs, which is why dispatch checks each entry for
// null.
std::array<GBIFunction, ExtendedGBI::CommandCount> ExtendedGBI::table = {};

namespace
{
using DL = DisplayList;

// The command's records r0..r(count - 1); null (and the list stopped) when they leave RDRAM. The cursor is
// left on the last record.
const DL* records(State* state, DL** cursor, uint32_t count)
{
  DL* c = *cursor;
  // Checks all count records at once, e.g. 3 records span 3 * sizeof(DL) bytes from c; on failure
  // nothing is read and the cursor goes to stopDisplayList.
  if (!state->inRDRAM(c, count * sizeof(DL)))
  {
    state->displayList.stopDisplayList(cursor, DisplayListStop::LeftRDRAM);
    return nullptr;
  }
  *cursor = c + (count - 1);
  // With count 3 the cursor now points at r[2], while the returned pointer still reaches r[0]
  // through r[2].
  return c;
}

// Only the two origins are set; offsets and bounds keep ExtendedAlignment's defaults.
ExtendedAlignment originAlignment(uint16_t left, uint16_t right)
{
  ExtendedAlignment a;
  a.leftOrigin = left;
  a.rightOrigin = right;
  return a;
}

// Offset 16 selects the high half and 0 the low half; the int16_t cast sign-extends, so 0xFFFF
// gives -1.
int32_t s16(uint32_t word, uint32_t offset)
{
  return int16_t(DisplayList::bits(word, offset, 16));
}

void noOp(State*, DL**) {}

// r[0].w1 holds a 3-bit value at bit 0, a flag at bit 7 and 12-bit origins at bits 3 and 15; r[1]
// and r[2] each carry four signed halves, high half first.
void texRectAligned(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 3);
  if (r == nullptr)
  {
    return;
  }
  const ExtendedAlignment a = originAlignment(uint16_t(r[0].w1Bits(3, 12)), uint16_t(r[0].w1Bits(15, 12)));
  state->rdp->texRectAligned(s16(r[1].w0, 16), s16(r[1].w0, 0), s16(r[1].w1, 16), s16(r[1].w1, 0),
                             uint8_t(r[0].w1Bits(0, 3)), int16_t(s16(r[2].w0, 16)), int16_t(s16(r[2].w0, 0)),
                             int16_t(s16(r[2].w1, 16)), int16_t(s16(r[2].w1, 0)), r[0].w1Bits(7, 1) != 0, a);
}

void fillRectAligned(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r == nullptr)
  {
    return;
  }
  // Unlike texRectAligned, the origins here sit at bits 0 and 12 with nothing below them.
  const ExtendedAlignment a = originAlignment(uint16_t(r[0].w1Bits(0, 12)), uint16_t(r[0].w1Bits(12, 12)));
  state->rdp->fillRectAligned(s16(r[1].w0, 16), s16(r[1].w0, 0), s16(r[1].w1, 16), s16(r[1].w1, 0), a);
}

void setViewportAligned(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r != nullptr)
  {
    // r[1].w1 is passed through whole; the two trailing arguments are always zero for this
    // command.
    state->rsp->setViewportAligned(r[1].w1, uint16_t(r[0].w1Bits(0, 12)), 0, 0);
  }
}

void setScissorAligned(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r == nullptr)
  {
    return;
  }
  // The low 2 bits hold a mode, so the origins start at bits 2 and 14.
  const ExtendedAlignment a = originAlignment(uint16_t(r[0].w1Bits(2, 12)), uint16_t(r[0].w1Bits(14, 12)));
  state->rdp->setScissorAligned(uint8_t(r[0].w1Bits(0, 2)), s16(r[1].w0, 16), s16(r[1].w0, 0), s16(r[1].w1, 16),
                                s16(r[1].w1, 0), a);
}

// Shared by setRectAlign and setScissorAlign: origins from r[0].w1 plus four signed offsets from
// r[1].
ExtendedAlignment offsetAlignment(const DL* r)
{
  ExtendedAlignment a = originAlignment(uint16_t(r[0].w1Bits(0, 12)), uint16_t(r[0].w1Bits(12, 12)));
  a.leftOffset = s16(r[1].w0, 16);
  a.topOffset = s16(r[1].w0, 0);
  a.rightOffset = s16(r[1].w1, 16);
  a.bottomOffset = s16(r[1].w1, 0);
  return a;
}

void setRectAlign(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r != nullptr)
  {
    state->rdp->setRectAlign(offsetAlignment(r));
  }
}

void setViewportAlign(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r != nullptr)
  {
    state->rsp->setViewportAlign(uint16_t(r[0].w1Bits(0, 12)), int16_t(s16(r[1].w0, 16)), int16_t(s16(r[1].w0, 0)));
  }
}

void setScissorAlign(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 3);
  if (r == nullptr)
  {
    return;
  }
  ExtendedAlignment a = offsetAlignment(r);
  // Bounds are read unsigned, so 0xFFFF gives 65535, whereas the offsets above are sign-extended.
  a.leftBound = int32_t(r[2].w0Bits(16, 16));
  a.topBound = int32_t(r[2].w0Bits(0, 16));
  a.rightBound = int32_t(r[2].w1Bits(16, 16));
  a.bottomBound = int32_t(r[2].w1Bits(0, 16));
  state->rdp->setScissorAlign(a);
}

void setRefreshRate(State* state, DL** cursor)
{
  // Single-record commands read the current record directly without the RDRAM check done by
  // records.
  state->setRefreshRate(uint16_t((*cursor)->w1Bits(0, 16)));
}

void vertexTestZ(State* state, DL** cursor)
{
  state->rsp->vertexTestZ(uint8_t((*cursor)->w1Bits(0, 8)));
}

void endVertexTestZ(State* state, DL**)
{
  state->rsp->endVertexTestZ();
}

// Normal mode sets the top group; edit mode rewrites the editable groups recorded for a matrix address.
template <bool edit> void matrixGroup(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r == nullptr)
  {
    return;
  }
  const uint32_t settings = r[1].w0;
  state->rsp->setMatrixGroup(r[0].w1, (settings & 1) != 0, (settings & 2) != 0, decodeMatrixGroupSettings(settings),
                             edit, edit);
}

void popMatrixGroup(State* state, DL** cursor)
{
  state->rsp->popMatrixGroup(uint8_t((*cursor)->w1Bits(0, 8)), (*cursor)->w1Bits(8, 1) != 0);
}

void setDrawFlag0(State* state, DL** cursor)
{
  state->rdp->setExtendedDrawFlag((*cursor)->w1Bits(0, 1) != 0);
}

void setDrawFlags12(State* state, DL** cursor)
{
  state->rdp->setExtendedDrawFlagBits(uint8_t((*cursor)->w1Bits(0, 2)));
}

void setDrawFlag3(State* state, DL** cursor)
{
  state->rdp->setExtendedDrawFlagBit3((*cursor)->w1Bits(0, 1) != 0);
}

void forceBranch(State* state, DL** cursor)
{
  state->rsp->setForceBranch((*cursor)->w1Bits(0, 1) != 0);
}

void setRenderToRAM(State* state, DL** cursor)
{
  // A single bit cast to int8_t, so the value is only ever 0 or 1.
  state->setRenderToRAM(int8_t((*cursor)->w1Bits(0, 1)));
}

void vertexEX(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r != nullptr)
  {
    state->rsp->setVertexEX(r[1].w1, r[0].w1Bits(8, 8), r[0].w1Bits(0, 8));
  }
}

// Lets an RSP member function without operands fill a table slot; the command words are ignored.
template <void (RSP::*operation)()> void rspCall(State* state, DL**)
{
  (state->rsp.get()->*operation)();
}

template <void (RDP::*operation)()> void rdpCall(State* state, DL**)
{
  (state->rdp.get()->*operation)();
}

void setDitherNoiseStrength(State* state, DL** cursor)
{
  // The multiplier is 1/1024, so a field of 1024 gives 1.0 and 512 gives 0.5.
  state->setDitherNoiseStrength(float((*cursor)->w1Bits(0, 16)) * 0.0009765625f);
}

void enableExtendedRDRAM(State* state, DL** cursor)
{
  state->setExtendedRDRAM(uint8_t((*cursor)->w1Bits(0, 1)));
}

void setWorldBasisB(State* state, DL** cursor)
{
  state->rsp->setWorldBasisB((*cursor)->w1);
}

void setWorldBasisA(State* state, DL** cursor)
{
  state->rsp->setWorldBasisA((*cursor)->w1);
}

void setNearClipping(State* state, DL** cursor)
{
  state->rsp->setNearClipping((*cursor)->w1Bits(0, 1) != 0);
}

void matrixFloat(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r == nullptr)
  {
    return;
  }
  // XOR with the active GBI's push constant flips that bit of the parameter; with no GBI loaded
  // the parameter passes unchanged.
  const uint32_t push = state->gbi != nullptr ? state->gbi->constant(GBIConstant::MtxPush) : 0;
  state->rsp->loadMatrixFloat(r[1].w1, uint8_t(r[0].w1Bits(0, 8) ^ push));
}

void setVertexOverride(State* state, DL** cursor)
{
  const DL* r = records(state, cursor, 2);
  if (r != nullptr)
  {
    // A 4-bit field at bit 1, a flag at bit 0, then both words of r[1].
    state->rsp->setVertexOverride(r[0].w1Bits(1, 4), r[0].w1Bits(0, 1) != 0, r[1].w0, r[1].w1);
  }
}

void setTexcoordWrapPeriod(State* state, DL** cursor)
{
  state->setTexcoordWrapPeriod(int16_t((*cursor)->w1Bits(16, 16)), int16_t((*cursor)->w1Bits(0, 16)));
}

void setRectExtendedMode(State* state, DL** cursor)
{
  state->rdp->setRectExtendedMode(uint8_t((*cursor)->w1Bits(0, 2)));
}
} // namespace

// Most fields are 2 bits wide, e.g. settings 0x18 sets bits 3 and 4 and gives pos = 3; decompose
// (bit 2) and edit (bit 19) are single bits, and bits 0 and 1 are left to the caller.
MatrixGroup decodeMatrixGroupSettings(uint32_t w)
{
  auto f = [w](uint32_t offset, uint32_t width) { return uint8_t(DisplayList::bits(w, offset, width)); };
  MatrixGroup g;
  g.decompose = f(2, 1);
  g.pos = f(3, 2);
  g.rot = f(5, 2);
  g.sca = f(7, 2);
  g.skew = f(9, 2);
  g.persp = f(11, 2);
  g.vert = f(13, 2);
  g.tc = f(22, 2);
  g.tile = f(15, 2);
  g.lookAt = f(24, 2);
  g.order = f(17, 2);
  g.aspect = f(20, 2);
  g.edit = f(19, 1);
  return g;
}

// All 52 slots are filled in id order, e.g. id 12 is matrixGroup<false> and id 19 is
// matrixGroup<true>; inserting an entry shifts every later id.
void ExtendedGBI::setup()
{
  table = {&noOp,
           &noOp,
           &texRectAligned,
           &fillRectAligned,
           &setViewportAligned,
           &setScissorAligned,
           &setRectAlign,
           &setViewportAlign,
           &setScissorAlign,
           &setRefreshRate,
           &vertexTestZ,
           &endVertexTestZ,
           &matrixGroup<false>,
           &popMatrixGroup,
           &setDrawFlag0,
           &setDrawFlags12,
           &setDrawFlag3,
           &forceBranch,
           &setRenderToRAM,
           &matrixGroup<true>,
           &vertexEX,
           &rspCall<&RSP::pushViewport>,
           &rspCall<&RSP::popViewport>,
           &rdpCall<&RDP::pushScissor>,
           &rdpCall<&RDP::popScissor>,
           &rspCall<&RSP::pushOtherMode>,
           &rspCall<&RSP::popOtherMode>,
           &rdpCall<&RDP::pushCombine>,
           &rdpCall<&RDP::popCombine>,
           &rspCall<&RSP::pushProjectionMatrix>,
           &rspCall<&RSP::popProjectionMatrix>,
           &rdpCall<&RDP::pushEnvColor>,
           &rdpCall<&RDP::popEnvColor>,
           &rdpCall<&RDP::pushBlendColor>,
           &rdpCall<&RDP::popBlendColor>,
           &rdpCall<&RDP::pushFogColor>,
           &rdpCall<&RDP::popFogColor>,
           &rdpCall<&RDP::pushFillColor>,
           &rdpCall<&RDP::popFillColor>,
           &rdpCall<&RDP::pushPrimColor>,
           &rdpCall<&RDP::popPrimColor>,
           &rspCall<&RSP::pushGeometryMode>,
           &rspCall<&RSP::popGeometryMode>,
           &setDitherNoiseStrength,
           &enableExtendedRDRAM,
           &setWorldBasisB,
           &setWorldBasisA,
           &setNearClipping,
           &matrixFloat,
           &setVertexOverride,
           &setTexcoordWrapPeriod,
           &setRectExtendedMode};
}

void ExtendedGBI::dispatch(State* state, DisplayList** cursor)
{
  // Ids of CommandCount or above, and empty slots, are skipped without any effect.
  const uint32_t id = (*cursor)->w0Bits(0, 24);
  if (id < CommandCount && table[id] != nullptr)
  {
    table[id](state, cursor);
  }
}
} // namespace Kiln

/*
 * Fills a GBI's handler table with functions that decode the bit fields of RDP commands and
 * forward them to the matching RDP method. setupRDPCommands installs each handler at its raw
 * command byte, shifted by 0xC0 and wrapped to a byte when GBI numbering is chosen. Only the
 * texture rectangle handlers and the raw triangle handlers differ between the two numberings. Each
 * handler gets the display-list cursor pointing at its own command, and only texRectGBI moves it.
 */
#include "kiln/hle/GBI.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/State.h"

namespace Kiln
{
namespace
{
using DL = DisplayList;

void noOp(State*, DL**) {}

// The lower-right corner comes from w0, and the upper-left corner and the 3-bit tile index come
// from w1; callers decode s, t and the steps because the two numberings store them in different
// records.
void texRectWith(State* state, const DL* cmd, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy, bool flip)
{
  state->rdp->texRect(int32_t(cmd->w1Bits(12, 12)), int32_t(cmd->w1Bits(0, 12)), int32_t(cmd->w0Bits(12, 12)),
                      int32_t(cmd->w0Bits(0, 12)), uint8_t(cmd->w1Bits(24, 3)), s, t, dsdx, dtdy, flip);
}

// Raw numbering: the coordinates are in the command's second 64-bit word.
template <bool flip> void texRectRaw(State* state, DL** cursor)
{
  // The record after the command is read without a range check, and the cursor is left on the
  // command.
  const DL* cmd = *cursor;
  const DL& second = cmd[1];
  texRectWith(state, cmd, int16_t(second.w0Bits(16, 16)), int16_t(second.w0Bits(0, 16)), int16_t(second.w1Bits(16, 16)),
              int16_t(second.w1Bits(0, 16)), flip);
}

// GBI numbering: the coordinates are in the w1 words of the next two commands, which are skipped.
template <bool flip> void texRectGBI(State* state, DL** cursor)
{
  DL* cmd = *cursor;
  // Both following records are read below, so all three records must lie in RDRAM; otherwise the
  // list stops and no rectangle is drawn.
  if (!state->inRDRAM(cmd, 3 * sizeof(DL)))
  {
    state->displayList.stopDisplayList(cursor, DisplayListStop::LeftRDRAM);
    return;
  }
  // s and t come from the first following record's w1, and dsdx and dtdy from the second's; the
  // cursor is then left on the last of the three records.
  texRectWith(state, cmd, int16_t(cmd[1].w1Bits(16, 16)), int16_t(cmd[1].w1Bits(0, 16)), int16_t(cmd[2].w1Bits(16, 16)),
              int16_t(cmd[2].w1Bits(0, 16)), flip);
  *cursor = cmd + 2;
}

void fullSync(State* state, DL**)
{
  // The sync is handled before the DP interrupt is raised.
  state->fullSync();
  state->dpInterrupt();
}

void setKeyGB(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The green and blue centres and scales are the four bytes of w1 from the top; the two 12-bit
  // widths are in w0, with green's above blue's.
  state->rdp->setKeyGB(c->w1Bits(24, 8), c->w1Bits(16, 8), c->w0Bits(12, 12), c->w1Bits(8, 8), c->w1Bits(0, 8),
                       c->w0Bits(0, 12));
}

void setKeyR(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Red's width is the 12 bits above w1's low two bytes.
  state->rdp->setKeyR(c->w1Bits(8, 8), c->w1Bits(0, 8), c->w1Bits(16, 12));
}

void setConvert(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // k2 straddles the two words: w0's low 4 bits become its high bits above w1's top 5, e.g. 0b1010
  // and 0b00011 give 0b101000011 = 323. All six are passed as unsigned 9-bit values.
  state->rdp->setConvert(int32_t(c->w0Bits(13, 9)), int32_t(c->w0Bits(4, 9)),
                         int32_t((c->w0Bits(0, 4) << 5) | c->w1Bits(27, 5)), int32_t(c->w1Bits(18, 9)),
                         int32_t(c->w1Bits(9, 9)), int32_t(c->w1Bits(0, 9)));
}

void setScissor(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The two-bit mode sits at w1 bit 24; upper-left is in w0 and lower-right in w1, each as two
  // 12-bit fields.
  state->rdp->setScissor(uint8_t(c->w1Bits(24, 2)), int32_t(c->w0Bits(12, 12)), int32_t(c->w0Bits(0, 12)),
                         int32_t(c->w1Bits(12, 12)), int32_t(c->w1Bits(0, 12)));
}

void setPrimDepth(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rdp->setPrimDepth(uint16_t(c->w1Bits(16, 16)), uint16_t(c->w1Bits(0, 16)));
}

void setOtherMode(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The top byte of w0 is the command id, so only its low 24 bits reach the high half of the other
  // mode.
  state->rdp->setOtherMode(c->w0Bits(0, 24), c->w1);
}

// Tile index and the four 12-bit coordinates shared by the load and tile-size commands.
struct TileCoords
{
  uint8_t tile;
  uint16_t uls, ult, lrs, lrt;

  // The 3-bit tile index is at w1 bit 24; the upper-left s and t come from w0 and the lower-right
  // from w1.
  explicit TileCoords(const DL* c)
      : tile(uint8_t(c->w1Bits(24, 3))), uls(uint16_t(c->w0Bits(12, 12))), ult(uint16_t(c->w0Bits(0, 12))),
        lrs(uint16_t(c->w1Bits(12, 12))), lrt(uint16_t(c->w1Bits(0, 12)))
  {
  }
};

void loadTLUT(State* state, DL** cursor)
{
  const TileCoords t(*cursor);
  state->rdp->loadTLUT(t.tile, t.uls, t.ult, t.lrs, t.lrt);
}

void setTileSize(State* state, DL** cursor)
{
  const TileCoords t(*cursor);
  state->rdp->setTileSize(t.tile, t.uls, t.ult, t.lrs, t.lrt);
}

void loadBlock(State* state, DL** cursor)
{
  const TileCoords t(*cursor);
  state->rdp->loadBlock(t.tile, t.uls, t.ult, t.lrs, t.lrt);
}

void loadTile(State* state, DL** cursor)
{
  const TileCoords t(*cursor);
  state->rdp->loadTile(t.tile, t.uls, t.ult, t.lrs, t.lrt);
}

void setTile(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Format and size sit at w0 bits 21 and 19, and line and TMEM address are 9-bit fields; in w1
  // each t-axis field (cmt, maskt, shiftt) lies above its s-axis counterpart.
  state->rdp->setTile(uint8_t(c->w1Bits(24, 3)), uint8_t(c->w0Bits(21, 3)), uint8_t(c->w0Bits(19, 2)),
                      uint16_t(c->w0Bits(9, 9)), uint16_t(c->w0Bits(0, 9)), uint8_t(c->w1Bits(20, 4)),
                      uint8_t(c->w1Bits(18, 2)), uint8_t(c->w1Bits(8, 2)), uint8_t(c->w1Bits(14, 4)),
                      uint8_t(c->w1Bits(4, 4)), uint8_t(c->w1Bits(10, 4)), uint8_t(c->w1Bits(0, 4)));
}

void fillRect(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // As with texture rectangles, the lower-right corner is in w0 and the upper-left in w1.
  state->rdp->fillRect(int32_t(c->w1Bits(12, 12)), int32_t(c->w1Bits(0, 12)), int32_t(c->w0Bits(12, 12)),
                       int32_t(c->w0Bits(0, 12)));
}

void setFillColor(State* state, DL** cursor)
{
  state->rdp->setFillColor((*cursor)->w1);
}

void setFogColor(State* state, DL** cursor)
{
  state->rdp->setFogColor((*cursor)->w1);
}

void setBlendColor(State* state, DL** cursor)
{
  state->rdp->setBlendColor((*cursor)->w1);
}

void setPrimColor(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // lodFrac is w0's low byte and minLevel is the 5 bits above it; the colour is all of w1.
  state->rdp->setPrimColor(uint8_t(c->w0Bits(0, 8)), uint8_t(c->w0Bits(8, 5)), c->w1);
}

void setEnvColor(State* state, DL** cursor)
{
  state->rdp->setEnvColor((*cursor)->w1);
}

void setCombine(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // w0 becomes the low half and w1 the high half of the 64-bit value, command byte included.
  state->rdp->setCombine(uint64_t(c->w0) | (uint64_t(c->w1) << 32));
}

void setTextureImage(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The width field holds width minus one, so 319 gives 320, and the largest field, 4095, gives
  // 4096, which still fits the uint16_t.
  state->rdp->setTextureImage(uint8_t(c->w0Bits(21, 3)), uint8_t(c->w0Bits(19, 2)), uint16_t(c->w0Bits(0, 12) + 1),
                              c->w1);
}

void setDepthImage(State* state, DL** cursor)
{
  state->rdp->setDepthImage((*cursor)->w1);
}

void setColorImage(State* state, DL** cursor)
{
  const DL* c = *cursor;
  state->rdp->setColorImage(uint8_t(c->w0Bits(21, 3)), uint8_t(c->w0Bits(19, 2)), uint16_t(c->w0Bits(0, 12) + 1),
                            c->w1);
}

// Raw triangles: the interpreter has checked that the whole command is there.
void triangle(State* state, DL** cursor)
{
  // 256 exceeds any triangle length, so only a command whose top bits do not mark a triangle is
  // rejected; the returned address is ignored.
  state->rdp->drawTriangleCommand(*cursor, 256);
}
} // namespace

void GBI::setupRDPCommands(GBI& gbi, bool gbiNumbering)
{
  // With GBI numbering, raw id 0x24 lands at 0xE4 and 0x3F at 0xFF; the mask wraps any sum above
  // 0xFF back into the byte.
  const uint32_t base = gbiNumbering ? 0xC0 : 0x00;
  auto set = [&](uint32_t rawId, GBIFunction handler) { gbi.handlers[(base + rawId) & 0xFF] = handler; };
  // Slot 0 is set directly, so it stays a no-op under either numbering.
  gbi.handlers[0x00] = &noOp;
  if (gbiNumbering)
  {
    set(0x24, &texRectGBI<false>);
    set(0x25, &texRectGBI<true>);
  }
  else
  {
    set(0x24, &texRectRaw<false>);
    set(0x25, &texRectRaw<true>);
    // The raw triangle ids 0x08 to 0x0F are installed only without GBI numbering.
    for (uint32_t id = 0x08; id <= 0x0F; id++)
    {
      set(id, &triangle);
    }
  }
  set(0x26, &noOp);
  set(0x27, &noOp);
  set(0x28, &noOp);
  set(0x29, &fullSync);
  set(0x2A, &setKeyGB);
  set(0x2B, &setKeyR);
  set(0x2C, &setConvert);
  set(0x2D, &setScissor);
  set(0x2E, &setPrimDepth);
  set(0x2F, &setOtherMode);
  set(0x30, &loadTLUT);
  set(0x32, &setTileSize);
  set(0x33, &loadBlock);
  set(0x34, &loadTile);
  set(0x35, &setTile);
  set(0x36, &fillRect);
  set(0x37, &setFillColor);
  set(0x38, &setFogColor);
  set(0x39, &setBlendColor);
  set(0x3A, &setPrimColor);
  set(0x3B, &setEnvColor);
  set(0x3C, &setCombine);
  set(0x3D, &setTextureImage);
  set(0x3E, &setDepthImage);
  set(0x3F, &setColorImage);
}
} // namespace Kiln

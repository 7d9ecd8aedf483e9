/*
 * Runs the 2D sprite microcodes' commands against the RDP model. S2DEX::setup and S2DEX2::setup
 * fill a GBI handler table. Object texture loads copy a record from RDRAM into the RSP's object
 * buffer and turn it into texture-image, tile and load calls. Backgrounds come from a 40-byte
 * record: bgCopy draws fixed-height strips, while bg1Cyc works out scale, scissor clipping and the
 * starting row, then either draws the whole image once through the fast path or walks TMEM-sized
 * row loads with StripLoader, wrapping at the image's bottom and right edges. s_rdpTexRect is read
 * from the table before setup overwrites that slot.
 */
#include "kiln/hle/S2DEX.h"

#include "kiln/base/GBICommands.h"
#include "kiln/hle/F3D.h"
#include "kiln/hle/F3DEX.h"
#include "kiln/hle/RDRAMFields.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <cstring>

namespace Kiln
{
namespace
{
using DL = DisplayList;
namespace F3DEX2Op = GBICommands::F3DEX2;
namespace S2DEX2Op = GBICommands::S2DEX2;
namespace RDPOp = GBICommands::RDP;

// The texture rectangle of the RDP commands, which the sprite microcodes run only with its half word behind it.
GBIFunction s_rdpTexRect = nullptr;

// A background record as it lies in RDRAM.
struct Background
{
  uint16_t imageX, imageW;
  int16_t frameX;
  uint16_t frameW, imageY, imageH;
  int16_t frameY;
  uint16_t frameH;
  uint32_t imageAddress;
  uint16_t loadKind;
  uint8_t fmt, siz;
  uint16_t palette, flip, scaleX, scaleY;
  int32_t yOrigin;
};

// Resolves the segmented address and reads the record. It fails when the 40 bytes leave RDRAM or
// when fmt or siz is out of range.
bool readBackground(State* state, uint32_t segmented, Background& b)
{
  const uint32_t address = state->rsp->fromSegmentedMasked(segmented);
  if (!state->holdsRDRAM(address, 40))
  {
    return false;
  }
  const uint8_t* r = state->fromRDRAM(address);
  auto u16 = [r](uint32_t o) { return readU16(r, o); };
  auto u32 = [r](uint32_t o) { return readU32(r, o); };
  // Values go in the declaration order of Background. fmt and siz are single bytes at 22 and 23,
  // read at offset ^ 3, the byte addressing used for RDRAM here.
  b = {u16(0),  u16(2),    int16_t(u16(4)), u16(6),  u16(8),  u16(10), int16_t(u16(12)), u16(14),         u32(16),
       u16(20), r[22 ^ 3], r[23 ^ 3],       u16(24), u16(26), u16(28), u16(30),          int32_t(u32(32))};
  // Formats and sizes that no tile can hold draw nothing.
  return b.fmt <= 7 && b.siz <= 3;
}

// The draw-call group of a background is keyed by its hash.
const void* groupKey(uint64_t hash)
{
  // A zero hash is mapped to 1, so the key is never a null pointer.
  return reinterpret_cast<const void*>(uintptr_t(hash != 0 ? hash : 1));
}

// With the fast path on: hashes the background's load and opens its draw-call group. Returns true when one load
// and one rectangle can draw it (a replacement or a framebuffer tile copy serves it), with the hash in hash.
bool beginFastBackground(State* state, const Background& b, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                         uint64_t& hash)
{
  RDP& rdp = *state->rdp;
  // Tile 7 is the load tile throughout. The framebuffer-copy check runs only when no replacement
  // matched. The group is opened either way, and the caller closes it with endDrawCallGroup.
  const bool replaced = rdp.hashBackgroundLoad(7, uls, ult, lrs, lrt, b.siz, b.fmt, b.loadKind, b.palette, hash);
  const bool copied = !replaced && rdp.checkFramebufferTileCopy(7, uls, ult, lrs, lrt);
  state->recorder.beginDrawCallGroup(groupKey(hash));
  return replaced || copied;
}

// Divides rounding toward negative infinity. For floorDiv(-7, 2), q is -3 and the remainder -1 has
// a differing sign, so the result is -4; floorDiv(7, 2) is 3. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b)
{
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The strip loads of a scaled background.
struct StripLoader
{
  State* state;
  uint8_t siz;
  // Address of the image's first row at column 0; imageBase + sBytes is the first row at the start
  // column.
  uint32_t imageBase;
  // Bytes per image row, and the texture-image width of each strip load as rowBytes >> 1
  // sixteen-bit texels.
  uint32_t rowBytes;
  // Byte offset of the start column within a row.
  uint32_t sBytes;
  int64_t imageRows;
  uint32_t lineWords;
  // 1 adds one row to each load beyond the rows that are drawn.
  uint32_t bilerp;
  // 1 when the drawn span passes the image's right edge, which splits the last row before the
  // bottom into two loads.
  uint32_t wrap;
  // Source address of the next row to load; rowsLeft counts rows from it to the image's bottom.
  uint32_t address;
  int64_t rowsLeft;

  // 32-bit images load as 32-bit; every other size loads as 16-bit.
  uint8_t stripSiz() const { return siz == 3 ? 3 : 2; }

  void strip(uint32_t source, int64_t rows, uint32_t words) const
  {
    state->rdp->setTextureImage(0, stripSiz(), uint16_t(rowBytes >> 1), source);
    // lrt is in quarter rows: 3 rows give 11, covering t 0 to 2.75; a 32-bit load keeps lrt 0. lrs
    // is (words - 1) * 16 because one 64-bit word holds four 16-bit texels of 4 quarter units
    // each.
    const int64_t lrt = siz == 3 ? 0 : rows * 4 - 1;
    state->rdp->loadTile(7, 0, 0, uint16_t((words - 1) * 16), uint16_t(lrt));
  }

  void stripTile(uint32_t source, int64_t rows, uint32_t tmem, uint32_t words) const
  {
    state->rdp->setTile(7, 0, stripSiz(), uint16_t(lineWords), uint16_t(tmem), 0, 0, 0, 0, 0, 0, 0);
    strip(source, rows, words);
  }

  // Moves one row up, keeping the top byte while the lower 24 bits wrap: 0x05000010 with rowBytes
  // 0x20 gives 0x05FFFFF0.
  uint32_t rowUp(uint32_t source) const { return (source & 0xFF000000) | ((source - rowBytes) & 0xFFFFFF); }

  // Loads rows plus bilerp rows and advances by rows only, so the extra row is loaded again as the
  // next load's first row. d is the rows available before the bottom, less one when the last of
  // them is split for the horizontal wrap.
  void loadRows(int64_t rows)
  {
    const int64_t wanted = rows + bilerp;
    const int64_t d = rowsLeft - wrap;
    if (d >= wanted)
    {
      stripTile(address, wanted, 0, lineWords);
      address += uint32_t(rows * rowBytes);
      rowsLeft -= rows;
      return;
    }
    // The load crosses the bottom, so fromTop rows come from the image's top into TMEM row
    // rowsLeft rounded down to even. An odd rowsLeft starts one row above the top and loads one
    // more row, so the top row lands at the odd position. Loading this part first lets the later
    // loads overwrite that extra row.
    const int64_t fromTop = wanted - rowsLeft;
    const uint32_t top = (rowsLeft & 1) != 0 ? rowUp(imageBase + sBytes) : imageBase + sBytes;
    if (fromTop > 0)
    {
      stripTile(top, fromTop + (rowsLeft & 1), uint32_t(lineWords * (rowsLeft & ~int64_t(1))), lineWords);
    }
    // For the split row d, its a words from the start column to the row's end go to TMEM offset b.
    // The remaining lineWords - a words, read from imageBase, follow at a + b. An odd d is handled
    // as in the top part.
    if (wrap != 0)
    {
      const uint32_t a = (rowBytes - sBytes) >> 3;
      const uint32_t b = uint32_t(lineWords * (d & ~int64_t(1)));
      const int64_t n = (d & 1) != 0 ? 2 : 1;
      const uint32_t left = (d & 1) != 0 ? rowUp(imageBase) : imageBase;
      const uint32_t rowAddress = address + uint32_t(rowBytes * d);
      const uint32_t right = (d & 1) != 0 ? rowUp(rowAddress) : rowAddress;
      stripTile(left, n, a + b, lineWords - a);
      stripTile(right, n, b, a);
    }
    // With no bottom rows to load, tile 7 is still set back to TMEM 0.
    if (d <= 0)
    {
      state->rdp->setTile(7, 0, stripSiz(), uint16_t(lineWords), 0, 0, 0, 0, 0, 0, 0, 0);
    }
    else
    {
      stripTile(address, d, 0, lineWords);
    }
    const int64_t old = rowsLeft;
    rowsLeft -= rows;
    // Past the bottom, the walk continues from the top. With imageRows 100, old 3 and rows 5,
    // rowsLeft becomes 98 and address lands two rows below the top start.
    if (rowsLeft <= 0)
    {
      rowsLeft = imageRows + old - rows;
      address = imageBase + sBytes + uint32_t(rowBytes * (rows - old));
    }
    else
    {
      address += uint32_t(rows * rowBytes);
    }
  }
};

// w1 carries the segmented address of the background record.
void bgCopyCommand(State* state, DL** cursor)
{
  S2DEX::bgCopy(state, (*cursor)->w1);
}

void bg1CycCommand(State* state, DL** cursor)
{
  S2DEX::bg1Cyc(state, (*cursor)->w1);
}

void objRenderMode(State* state, DL** cursor)
{
  state->rsp->setObjRenderMode((*cursor)->w1);
}

// Runs the captured RDP texture-rectangle handler only when the following command is also in RDRAM
// and has half1 as its top byte. Otherwise the command is dropped.
template <uint8_t half1> void texRect(State* state, DL** cursor)
{
  DL* c = *cursor;
  if (state->inRDRAM(c, 2 * sizeof(DL)) && c[1].w0Bits(24, 8) == half1 && s_rdpTexRect != nullptr)
  {
    s_rdpTexRect(state, cursor);
  }
}

template <GBIFunction moveWord> void moveWordWithoutFog(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // Move-words with index 8 are dropped. The index sits in bits 0-7 of w0 in F3D's encoding and in
  // bits 16-23 in F3DEX2's.
  const uint32_t index = moveWord == &F3D::moveWord ? c->w0Bits(0, 8) : c->w0Bits(16, 8);
  if (index != 8)
  {
    moveWord(state, cursor);
  }
}

void reset(State* state, DL**)
{
  state->rsp->objRenderMode = 0;
}

// Unlike reset, also clears the object buffer and status words and sets objectLoadState to 0x80.
void reset2(State* state, DL**)
{
  RSP& rsp = *state->rsp;
  rsp.objRenderMode = 0;
  rsp.objectBuffer.fill(0);
  rsp.objectStatus.fill(0);
  rsp.objectLoadState = 0x80;
}

void installShared(GBI& gbi)
{
  F3D::setConstants(gbi);
  // Read before S2DEX::setup replaces slot 0xE4 with texRect, so the wrapper reaches the earlier
  // handler rather than itself.
  s_rdpTexRect = gbi.handlers[0xE4];
  auto& h = gbi.handlers;
  h[0xFD] = &F3D::setTextureImage;
  h[0xFE] = &F3D::setDepthImage;
  h[0xFF] = &F3D::setColorImage;
}
} // namespace

namespace S2DEX
{
void copyObjectTexture(State* state, DL** cursor)
{
  const DL* c = *cursor;
  // The count is the low byte of w0 plus one, wrapping: 0x17 gives 24 bytes, and 0xFF gives 0, so
  // the load uses the buffer as it stands. The address is rounded down to 8 bytes.
  const uint32_t count = (c->w0 + 1) & 0xFF;
  const uint32_t address = state->rsp->fromSegmentedMasked(c->w1) & 0xFFFFF8;
  if (!state->holdsRDRAM(address, count))
  {
    return;
  }
  std::memcpy(state->rsp->objectBuffer.data(), state->fromRDRAM(address), count);
  loadObjectTexture(state);
}

// Reads the object record from the buffer: type at 0, image at 4, TMEM at 8, size at 10, a load
// field at 12, status id at 14, flag at 16 and mask at 20.
void loadObjectTexture(State* state)
{
  RSP& rsp = *state->rsp;
  const uint8_t* o = rsp.objectBuffer.data();
  auto u16 = [o](uint32_t offset) { return uint32_t(readU16(o, offset)); };
  auto u32 = [o](uint32_t offset) { return readU32(o, offset); };
  const uint32_t type = u32(0);
  const uint32_t size = u16(10);
  const uint32_t flag = u32(16);
  const uint32_t mask = u32(20);
  // Only four status words exist; a status id past them loads without the already-loaded test.
  const uint32_t index = (u16(14) >> 2) & 63;
  if (index < rsp.objectStatus.size())
  {
    const uint32_t current = rsp.objectStatus[index];
    // The texture counts as loaded when the masked status equals flag; otherwise the masked bits
    // take flag's value. With flag 1, mask 3 and current 6, the test sees 2, not 1, and the status
    // becomes 1 | 4 = 5.
    if (flag == (mask & current))
    {
      return;
    }
    rsp.objectStatus[index] = (flag & mask) | (current & ~mask);
  }
  rsp.objectLoadState = 0x81;

  RDP& rdp = *state->rdp;
  rdp.setTextureImage(0, 2, uint16_t(size + 1), rsp.fromSegmented(u32(4)));
  const uint32_t t = u16(8) | ((type << 8) & 0xFF0000) | (((size + 1) & ((type >> 16) & 0xFF)) << 7);
  rdp.setTile(7, uint8_t(DL::bits(t, 21, 3)), uint8_t(DL::bits(t, 19, 2)), uint16_t(DL::bits(t, 9, 9)),
              uint16_t(DL::bits(t, 0, 9)), 0, 0, 0, 0, 0, 0, 0);
  // m holds size << 2 in bits 12-23 (size 63 gives 252) and the halfword at 12 in bits 0-11.
  const uint32_t m = ((size << 14) & 0xFFC000) | u16(12);
  // Other types set the image and tile but load nothing.
  switch (type & 0x3F)
  {
  case 0x30:
    rdp.loadTLUT(7, 0, 0, uint16_t(DL::bits(m, 12, 12)), 0);
    break;
  case 0x33:
    rdp.loadBlock(7, 0, 0, uint16_t(DL::bits(m, 12, 12)), uint16_t(DL::bits(m, 0, 12)));
    break;
  case 0x34:
    rdp.loadTile(7, 0, 0, uint16_t(DL::bits(m, 12, 12)), uint16_t(DL::bits(m, 0, 12)));
    break;
  default:
    break;
  }
}

void bgCopy(State* state, uint32_t address)
{
  Background b;
  if (!readBackground(state, address, b))
  {
    return;
  }
  RDP& rdp = *state->rdp;
  // The record's sizes are in quarter units (lrs = imageW - 4 is the last texel's coordinate), so
  // the width passed is imageW >> 2.
  state->rsp->setTextureImage(b.fmt, b.siz, uint16_t(b.imageW >> 2), b.imageAddress);
  // Gives the line length in 64-bit words from the quarter-unit width: imageW 1280 with siz 2
  // gives 1280 >> 4 = 80.
  const uint32_t line = uint32_t(b.imageW) >> (b.siz + 2 - (b.siz == 3 ? 1 : 0));
  rdp.setTile(7, b.fmt, b.siz, uint16_t(line), 0, uint8_t(b.palette), 0, 0, 0, 0, 0, 0);
  // Tile 7 loads and tile 0 draws, both with the same layout.
  rdp.setTile(0, b.fmt, b.siz, uint16_t(line), 0, uint8_t(b.palette), 0, 0, 0, 0, 0, 0);
  const int32_t lrs = int32_t(b.imageW) - 4;
  if (state->services.enhancementConfig->s2dex.framebufferFastPath)
  {
    const int32_t lrt = int32_t(b.imageH) - 4;
    uint64_t hash = 0;
    // One load of the whole image and one rectangle; tile 0 carries the hash for that rectangle
    // only.
    if (beginFastBackground(state, b, 0, 0, uint16_t(lrs), uint16_t(lrt), hash))
    {
      rdp.setTileOverride(0, hash);
      rdp.setTileSize(0, 0, 0, uint16_t(lrs), uint16_t(lrt));
      rdp.loadTile(7, 0, 0, uint16_t(lrs), uint16_t(lrt));
      rdp.texRect(b.frameX, b.frameY, b.frameX + b.frameW - 4, b.frameY + b.frameH - 4, 0, 0, 0, 4096, 1024, false);
      rdp.clearTileOverride(0);
      state->recorder.endDrawCallGroup();
      return;
    }
  }
  // Strip height in quarter rows comes from scaleY, halved for fmt 2, and a scaleY of 0 draws
  // nothing. imageH 1000 with rows 64 draws 15 strips, leaving the last 40 undrawn.
  const int32_t rows = b.fmt == 2 ? b.scaleY / 2 : b.scaleY;
  if (rows != 0)
  {
    const int32_t strips = b.imageH / rows;
    rdp.setTileSize(0, 0, 0, uint16_t(lrs), uint16_t(rows - 4));
    for (int32_t i = 0; i < strips; i++)
    {
      const int32_t y = rows * i;
      rdp.loadTile(7, 0, uint16_t(y), uint16_t(lrs), uint16_t(y + rows - 4));
      rdp.texRect(b.frameX, b.frameY + y, b.frameX + b.frameW - 4, b.frameY + y + rows - 4, 0, 0, 0, 4096, 1024, false);
    }
  }
  state->recorder.endDrawCallGroup();
}

void bg1Cyc(State* state, uint32_t address)
{
  Background b;
  // A zero width, or an imageH under 4 (less than one row), draws nothing.
  if (!readBackground(state, address, b) || b.imageW == 0 || (b.imageH >> 2) == 0)
  {
    return;
  }
  RSP& rsp = *state->rsp;
  RDP& rdp = *state->rdp;
  // A zero scale counts as 1, so the divisions below never divide by zero.
  const int64_t sx = b.scaleX == 0 ? 1 : b.scaleX;
  const int64_t sy = b.scaleY == 0 ? 1 : b.scaleY;
  const int64_t frameW = b.frameW;
  // The image's screen width at this scale is (imageW << 10) / sx - 1, rounded down to a multiple
  // of 4; frame width beyond it is excess. imageW 1280 with sx 1024 gives 1276, so frameW 1400 has
  // excessX 124. frameH is clamped the same way.
  const int64_t excessX = std::max<int64_t>(frameW - ((((int64_t(b.imageW) << 10) / sx) - 1) & ~int64_t(3)), 0);
  const int64_t frameH =
      b.frameH - std::max<int64_t>(b.frameH - ((((int64_t(b.imageH) << 10) / sy) - 1) & ~int64_t(3)), 0);

  // A flipped image sits at the right of the frame, shifted by the excess.
  const bool flipped = (b.flip & 1) != 0;
  const int64_t x0 = b.frameX + (flipped ? excessX : 0);
  const FixedRect& s = rdp.scissor();
  // Each side's overhang beyond the scissor, zero when inside; drawW and drawH are what remains.
  const int64_t clipL = std::max<int64_t>(int64_t(s.ulx) - x0, 0);
  const int64_t clipT = std::max<int64_t>(int64_t(s.uly) - b.frameY, 0);
  const int64_t clipR = std::max<int64_t>((frameW - excessX) + x0 - s.lrx, 0);
  const int64_t clipB = std::max<int64_t>(frameH + b.frameY - s.lry, 0);
  const int64_t drawW = frameW - excessX - clipL - clipR;
  const int64_t drawH = frameH - clipB - clipT;
  if (drawW < 1 || drawH < 1)
  {
    return;
  }

  const uint32_t filter = (rdp.otherMode.H >> 12) & 3;
  // One extra row per load when objRenderMode bit 3 is set and either the filter field is 2 or
  // fixBilerpMismatch is off.
  const uint32_t bilerp =
      ((rsp.objRenderMode & 8) != 0 && (filter == 2 || !state->services.enhancementConfig->s2dex.fixBilerpMismatch))
          ? 1
          : 0;

  // Image size in the units of s0 and t0, so they can be wrapped against it.
  const int64_t imageW8 = int64_t(b.imageW) * 8;
  const int64_t imageH8 = int64_t(b.imageH) * 8;
  // Clipping moves the image start by clip * scale >> 7; a flipped image takes its right clip from
  // the start.
  int64_t s0 = b.imageX + (((flipped ? clipR : clipL) * sx) >> 7);
  int64_t t0 = b.imageY + ((clipT * sy) >> 7);
  int64_t yOrig = b.yOrigin;
  // Each whole image width taken off s0 moves t0 and yOrig one row (32) down. Whole heights are
  // then taken off both alike, so t0 - yOrig, which sets the row phase below, never changes.
  const int64_t wrapsS = s0 / imageW8;
  s0 -= wrapsS * imageW8;
  t0 += 32 * wrapsS;
  yOrig += 32 * wrapsS;
  const int64_t wrapsT = t0 / imageH8;
  t0 -= wrapsT * imageH8;
  yOrig -= wrapsT * imageH8;

  const int64_t xStart = x0 + clipL;
  const int64_t xEnd = xStart + drawW;
  const int64_t yStart = b.frameY + clipT;
  // spanS offsets a flipped uls. span is the drawn width in s0 units, plus 32 with bilerp. wrap is
  // set when it reaches the image's right edge.
  const int64_t spanS = (uint32_t(drawW * sx) & 0x7FFFFF) >> 7;
  const uint32_t span = ((uint32_t(drawW * sx * 512) & 0xFFFF0000) + bilerp * 0x200000) >> 16;
  const uint32_t wrap = imageW8 <= int64_t(span) + s0 ? 1 : 0;

  // T is s0 units per 64-bit word (512 for siz 0, 128 for siz 2). lineWords rounds W up to words
  // and adds one. words is the TMEM room.
  const int64_t T = 512 >> b.siz;
  const int64_t W = b.siz == 3 ? 10240 : std::min<int64_t>(bilerp * 32 + ((frameW * sx) >> 7), imageW8);
  const int64_t words = b.siz == 3 ? 480 : (b.fmt == 2 ? 256 : 512);
  const int64_t lineWords = (W + T - 1) / T + 1;
  // For example, siz 2 with W 10240 gives lineWords 81, so 512 / 81 = 6 rows, or 5 with bilerp.
  // Fewer than one row draws nothing.
  const int64_t rowsPerLoad = words / lineWords - bilerp;
  if (rowsPerLoad < 1)
  {
    return;
  }
  // step is the screen rows one load covers, with 10 fraction bits: 5 rows at sy 1024 gives 5 <<
  // 10 = 5120.
  const int64_t step = rowsPerLoad * 0x100000 / sy;

  // d is the distance from the origin to t0 in step's units. k is the number of whole loads that
  // fit before it, and rem is what lies past them, keeping k * step's fraction bits. into turns
  // rem back into source rows, split into whole rows (rowsInto) and a 5-bit fraction (tFrac).
  const int64_t d = floorDiv((t0 - yOrig) * 32, sy) * 1024;
  const int64_t k = floorDiv(d, step);
  const int64_t rem = d - ((k * step) & ~int64_t(0x3FF));
  const int64_t into = (rem >> 10) * sy;
  const int64_t tFrac = (into >> 5) & 31;
  const int64_t rowsInto = into >> 10;
  const int64_t imageRows = b.imageH >> 2;
  int64_t firstRow = (yOrig >> 5) + k * rowsPerLoad + rowsInto;
  // Wraps into 0 to imageRows - 1 even when negative: -3 with 240 rows gives 237.
  firstRow = ((firstRow % imageRows) + imageRows) % imageRows;

  // Gives bytes per row: imageW 1280 with siz 2 gives 10240 / 128 = 80 words, or 640 bytes.
  const uint32_t rowBytes = uint32_t((imageW8 / T) << 3);
  const uint32_t sBytes = uint32_t((s0 / T) << 3);
  const uint32_t imageBase = rsp.fromSegmented(b.imageAddress);
  const uint32_t base = imageBase + sBytes;
  const int64_t ulsRaw = s0 & (T - 1);
  // A flipped image starts at the negated position, offset by spanS.
  const int16_t uls = int16_t(flipped ? -(spanS + ulsRaw) : ulsRaw);

  rdp.setTile(7, 0, b.siz == 3 ? 3 : 2, uint16_t(lineWords), 0, 0, 0, 0, 0, 0, 0, 0);
  // Tile 0 carries the image's own format, while tile 7 loads as 16- or 32-bit, as StripLoader
  // does.
  rdp.setTile(0, b.fmt, b.siz, uint16_t(lineWords), 0, uint8_t(b.palette), 1, 1, 15, 15, 0, 0);
  const uint32_t loadAddress = uint32_t(firstRow * rowBytes + base);
  // The fast path loads the whole image from the first row and draws one rectangle over drawW by
  // drawH at the scale.
  if (state->services.enhancementConfig->s2dex.framebufferFastPath)
  {
    const uint16_t ulsBits = uint16_t(uls);
    const uint16_t ult = uint16_t(tFrac);
    const uint16_t lrs = uint16_t(b.imageW + ulsBits);
    const uint16_t lrt = uint16_t(b.imageH + ult);
    rdp.setTextureImage(0, rdp.tiles[7].siz, uint16_t(rowBytes >> 1), loadAddress);
    rdp.setTileSize(0, ulsBits, ult, lrs, lrt);
    uint64_t hash = 0;
    if (beginFastBackground(state, b, ulsBits, ult, lrs, lrt, hash))
    {
      const int32_t top = int32_t(yStart) & ~3;
      rdp.setTileOverride(0, hash);
      rdp.loadTile(7, ulsBits, ult, lrs, lrt);
      rdp.texRect(int32_t(xStart), top, int32_t(xEnd), int32_t(drawH) + top, 0, uls, int16_t(tFrac), int16_t(sx),
                  int16_t(sy), false);
      rdp.clearTileOverride(0);
      state->recorder.endDrawCallGroup();
      return;
    }
  }
  rdp.setTileSize(0, 0, 0, 0, 0);
  const auto drawStrips = [&]()
  {
    StripLoader loader{state,  b.siz,       imageBase,           rowBytes,
                       sBytes, imageRows,   uint32_t(lineWords), bilerp,
                       wrap,   loadAddress, imageRows - firstRow};
    int64_t y = yStart >> 2;
    int64_t rowsToDraw = drawH >> 2;
    // drawH is in quarter rows, so under 4 draws nothing.
    if (drawH <= 3)
    {
      return;
    }
    // acc holds screen rows with 10 fraction bits. Each load adds step, draws acc >> 10 whole rows
    // and keeps the fraction. The first load is shorter by rowsInto.
    const int64_t a = ((k * step) & 0x3FF) + step;
    int64_t acc = a - rem;
    for (bool first = true; rowsToDraw > 0; first = false)
    {
      if (!first)
      {
        acc += step;
      }
      int64_t n = acc >> 10;
      const int64_t loadRows = first ? rowsPerLoad - rowsInto : rowsPerLoad;
      // A load that covers no whole screen row is skipped, but the source still advances past its
      // rows, wrapping at the bottom as loadRows does.
      if (n < 1)
      {
        loader.rowsLeft -= loadRows;
        if (loader.rowsLeft <= 0)
        {
          loader.address = base + uint32_t(-loader.rowsLeft * rowBytes);
          loader.rowsLeft += imageRows;
        }
        else
        {
          loader.address += uint32_t(loadRows * rowBytes);
        }
        continue;
      }
      const int64_t remaining = rowsToDraw - n;
      int64_t rows = loadRows;
      // The last load is trimmed to the rows the remaining screen rows need plus one, at most
      // rowsPerLoad, and draws exactly the rows left.
      if (remaining < 0)
      {
        rows = std::min(((remaining * sy) >> 10) + rows + 1, rowsPerLoad);
        n = rowsToDraw;
      }
      acc = (first ? a : acc) & 0x3FF;
      loader.loadRows(rows);
      // Only the first strip starts at the fractional t; later strips start at their load's first
      // row.
      rdp.texRect(int32_t(xStart), int32_t(y * 4), int32_t(xEnd), int32_t((y + n) * 4), 0, uls,
                  int16_t(first ? tFrac : 0), int16_t(sx), int16_t(sy), false);
      y += n;
      rowsToDraw = remaining;
    }
  };
  drawStrips();
  state->recorder.endDrawCallGroup();
}

// All of C1 to C4 load an object texture the same way, and microcode switches run no reset.
void setup(GBI& gbi)
{
  installShared(gbi);
  gbi.taskStartReset = &reset;
  gbi.microcodeSwitchReset = nullptr;
  auto& h = gbi.handlers;
  h[0x00] = &F3D::spNoOp;
  h[0x01] = &bg1CycCommand;
  h[0x02] = &bgCopyCommand;
  h[0xB1] = &objRenderMode;
  h[0xC1] = &copyObjectTexture;
  h[0xC2] = &copyObjectTexture;
  h[0xC3] = &copyObjectTexture;
  h[0xC4] = &copyObjectTexture;
  h[0x06] = &F3D::displayList;
  h[0xB8] = &F3D::endDisplayList;
  h[0xBC] = &moveWordWithoutFog<&F3D::moveWord>;
  h[0xBA] = &F3D::setOtherModeH;
  h[0xB9] = &F3D::setOtherModeL;
  h[0xE4] = &texRect<0xB4>;
  h[0xB4] = &F3D::rdpHalf1;
  h[0xB3] = &F3D::rdpHalf2;
  h[0xAF] = &F3DEX::loadMicrocode;
}
} // namespace S2DEX

namespace S2DEX2
{
// Installs S2DEX's handlers under S2DEX2's opcode numbers, plus a full other-mode command. reset2
// runs both at task start and on microcode switches.
void setup(GBI& gbi)
{
  installShared(gbi);
  gbi.taskStartReset = &reset2;
  gbi.microcodeSwitchReset = &reset2;
  auto& h = gbi.handlers;
  h[F3DEX2Op::NoOp] = &F3D::spNoOp;
  h[S2DEX2Op::Background1Cycle] = &bg1CycCommand;
  h[S2DEX2Op::BackgroundCopy] = &bgCopyCommand;
  h[S2DEX2Op::ObjectRenderMode] = &objRenderMode;
  h[S2DEX2Op::ObjectLoadTexture] = &S2DEX::copyObjectTexture;
  h[S2DEX2Op::ObjectLoadTextureSprite] = &S2DEX::copyObjectTexture;
  h[S2DEX2Op::ObjectLoadTextureRectangle] = &S2DEX::copyObjectTexture;
  h[S2DEX2Op::ObjectLoadTextureRectangleR] = &S2DEX::copyObjectTexture;
  h[F3DEX2Op::DisplayList] = &F3D::displayList;
  h[F3DEX2Op::EndDisplayList] = &F3D::endDisplayList;
  h[F3DEX2Op::MoveWord] = &moveWordWithoutFog<&F3DEX2::moveWord>;
  h[F3DEX2Op::SetOtherModeH] = &F3DEX2::setOtherModeH;
  h[F3DEX2Op::SetOtherModeL] = &F3DEX2::setOtherModeL;
  h[RDPOp::SetOtherMode] = &F3DEX2::setOtherMode;
  h[RDPOp::TextureRectangle] = &texRect<F3DEX2Op::RDPHalf1>;
  h[F3DEX2Op::RDPHalf1] = &F3D::rdpHalf1;
  h[F3DEX2Op::RDPHalf2] = &F3D::rdpHalf2;
  h[F3DEX2Op::LoadMicrocode] = &F3DEX::loadMicrocode;
}
} // namespace S2DEX2
} // namespace Kiln

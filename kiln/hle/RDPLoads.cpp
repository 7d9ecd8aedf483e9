/*
 * Emulates RDP texture loads into TMEM in two passes. When a load command arrives, loadTile,
 * loadBlock or loadTLUT store its coordinates in a tile descriptor. recordLoad then runs the
 * matching ...Data routine with recordOnly set, and that pass leaves TMEM alone: it flushes the
 * current framebuffer pair if the load reads its drawn area, re-registers TMEM ranges with the
 * framebuffer manager, may record a GPU tile copy, and appends the load to the workload. The TMEM
 * bytes are written later, when replayLoad runs the same routine with recordOnly clear, through
 * copyTileRows or the block loop. The background functions at the end size, check and hash the
 * RDRAM range a tile load would read.
 */
#include "kiln/frame/FramebufferManager.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/State.h"
#include "kiln/textures/TextureCache.h"

#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <cstdio>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// A tile of fmt 0 with siz 3 is loaded split: each word is divided between the two 2048-byte TMEM
// halves, as TMEMWriter does.
bool isSplit(const LoadTile& tile)
{
  return tile.fmt == 0 && tile.siz == 3;
}

// RDRAM bytes of one loaded row: a TMEM line of 8 bytes, or of 4 bytes in each TMEM half for a split tile.
uint32_t loadRowBytes(const LoadTile& tile)
{
  return uint32_t(tile.line) * (isSplit(tile) ? 16 : 8);
}

// A load's row of `rowBytes` RDRAM bytes in the framebuffer's pixels: the load reads the framebuffer's bytes, at
// whatever pixel size it loads them.
uint32_t framebufferPixels(const Framebuffer& fb, uint32_t rowBytes)
{
  const uint32_t pixelBytes = fb.widthToBytes(1);
  return pixelBytes != 0 ? rowBytes / pixelBytes : 0;
}

uint32_t rowBytesOf(const TextureImage& image)
{
  // siz selects 4, 8, 16 or 32 bits per texel, and width << siz >> 1 gives the bytes: width 320 is
  // 640 bytes at siz 2 and 160 bytes at siz 0.
  return (uint32_t(image.width) << (image.siz & 3)) >> 1;
}

uint32_t tileStart(const TextureImage& image, uint32_t uls, uint32_t ult)
{
  // Byte address of the texel at whole-texel (uls, ult): the rows above plus the texels to the
  // left in bytes. With 640-byte rows at siz 2, texel (8, 2) is at address + 1280 + 16.
  return image.address + ult * rowBytesOf(image) + ((uls << (image.siz & 3)) >> 1);
}

// The texel rectangle of a tile or TLUT load (10.2 coordinates taken to whole texels). An inverted rectangle is
// empty rather than a wrapped row count.
struct LoadRect
{
  bool empty;
  uint32_t start = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t rowBytes = 0;

  // Coordinates are 10.2 fixed point and are divided by 4. uls 4 and lrs 7 both fall on texel 1,
  // giving columns 0, which callers read as one texel. rows already counts the last row, so ult 0
  // and lrt 12 give 4 rows.
  LoadRect(const LoadTile& tile, const TextureImage& image)
      : empty(tile.lrs / 4 < tile.uls / 4 || tile.lrt / 4 < tile.ult / 4)
  {
    if (!empty)
    {
      start = tileStart(image, tile.uls / 4, tile.ult / 4);
      columns = uint32_t(tile.lrs / 4 - tile.uls / 4);
      rows = uint32_t(tile.lrt / 4 - tile.ult / 4) + 1;
      rowBytes = rowBytesOf(image);
    }
  }
};

// Writes one TMEM word from eight N64 bytes; split tiles keep red/green low and blue/alpha high.
struct TMEMWriter
{
  uint8_t* tmem;
  bool split;

  // b is the TMEM byte offset and odd is 0 or 4: on odd rows the XOR swaps the two 4-byte halves
  // of the word. A split word puts bytes 0, 1, 4, 5 at b in the low half and bytes 2, 3, 6, 7 at
  // the same offset plus 0x800 in the high half, so it takes 4 bytes of each half.
  void word(uint32_t b, uint32_t odd, const uint8_t* bytes) const
  {
    if (!split)
    {
      for (uint32_t k = 0; k < 8; k++)
      {
        tmem[(b + k) ^ odd] = bytes[k];
      }
      return;
    }
    static constexpr uint8_t s_low[4] = {0, 1, 4, 5};
    static constexpr uint8_t s_high[4] = {2, 3, 6, 7};
    for (uint32_t k = 0; k < 4; k++)
    {
      tmem[(b + k) ^ odd] = bytes[s_low[k]];
      tmem[((b + k) ^ odd) | 0x800] = bytes[s_high[k]];
    }
  }

  // The step is how far b advances per word. The mask wraps b within the whole TMEM, or within one
  // half for split tiles.
  uint32_t step() const { return split ? 4 : 8; }
  uint32_t mask() const { return split ? 0x7FF : 0xFFF; }
};
} // namespace

uint8_t RDP::rdramByte(uint32_t address) const
{
  // RDRAM words are stored in host order, so the N64 byte at address sits at address ^ 3.
  // Addresses at or past rdramSize read as 0.
  return address < state->rdramSize ? state->rdram[address ^ 3] : 0;
}

void RDP::addLoadWarning(const char* text)
{
  // The warning is tagged with the index the upcoming load will get, because recordLoad pushes the
  // operation only after its warnings.
  state->submitter.workload()->warnings.push_back(
      {0, text, uint32_t(state->submitter.workload()->drawData.loadOperations.size())});
}

LoadTile& RDP::storeLoadCoordinates(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  // Only the low 3 bits select one of the 8 descriptors. The coordinates are stored even when the
  // caller then records no load.
  LoadTile& t = tiles[tile & 7];
  t.uls = uls;
  t.ult = ult;
  t.lrs = lrs;
  t.lrt = lrt;
  return t;
}

void RDP::recordLoad(LoadType type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  const LoadTile& t = tiles[tile & 7];
  // TLUT loads skip this check because loadTLUT makes its own siz checks.
  if (type != LoadType::TLUT && state->services.userConfig->developerMode && t.siz != texture.siz)
  {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with siz %u. "
                  "Pixel size mismatch might not work correctly.",
                  unsigned(state->submitter.workload()->drawData.loadOperations.size()),
                  type == LoadType::Tile ? "loadTile" : "loadBlock", unsigned(texture.siz), unsigned(tile & 7),
                  unsigned(t.siz));
    addLoadWarning(text);
  }
  // This recordOnly pass writes no TMEM; replayLoad later runs the same routine to do the copy.
  switch (type)
  {
  case LoadType::Tile:
    loadTileData(t, texture, true);
    break;
  case LoadType::Block:
    loadBlockData(t, texture, true);
    break;
  case LoadType::TLUT:
    loadTLUTData(t, texture, true);
    break;
  }
  // The operation keeps the descriptor and texture image this load used, which replayLoad hands
  // back to the same routine.
  state->submitter.workload()->drawData.loadOperations.push_back(
      {type, t, texture, uint8_t(tile & 7), uls, ult, lrs, lrt});
  state->recorder.markChanged(Change::Texture);
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  storeLoadCoordinates(tile, uls, ult, lrs, lrt);
  // An inverted column range records nothing; an inverted row range is caught later by LoadRect.
  if (lrs >= uls)
  {
    recordLoad(LoadType::Tile, tile, uls, ult, lrs, lrt);
  }
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt)
{
  storeLoadCoordinates(tile, uls, ult, lrs, dxt);
  // lrs of 2048 or more is not loaded. The fifth argument is dxt, kept in the descriptor's lrt
  // field, where loadBlockData reads it.
  if (lrs >= uls && lrs < 2048)
  {
    recordLoad(LoadType::Block, tile, uls, ult, lrs, dxt);
  }
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  const LoadTile& t = storeLoadCoordinates(tile, uls, ult, lrs, lrt);
  if (state->services.userConfig->developerMode)
  {
    const unsigned index = unsigned(state->submitter.workload()->drawData.loadOperations.size());
    char text[256];
    // A TLUT is expected from a siz 2 image through a siz 0 tile. Either mismatch only warns, and
    // the load still goes ahead.
    if (texture.siz != 2)
    {
      std::snprintf(text, sizeof(text),
                    "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                    "that don't use 16-bit formats might not work correctly.",
                    index, unsigned(texture.siz));
      addLoadWarning(text);
    }
    if (t.siz != 0)
    {
      std::snprintf(text, sizeof(text),
                    "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                    "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                    index, unsigned(tile & 7), unsigned(t.siz));
      addLoadWarning(text);
    }
  }
  recordLoad(LoadType::TLUT, tile, uls, ult, lrs, lrt);
}

// Copies rows that lie rowBytes apart in RDRAM into TMEM, stride bytes apart. Each row is `words`
// 8-byte words, or for a TLUT 2-byte entries, each repeated four times to fill a word. Every write
// wraps with the writer's mask, so only the final contents matter, and data that would be
// overwritten is skipped.
void RDP::copyTileRows(uint32_t src, uint32_t rowBytes, uint32_t words, uint32_t rows, uint32_t stride, uint32_t tmem,
                       bool split, bool tlut)
{
  const TMEMWriter writer{TMEM.data(), split};
  const uint32_t region = split ? 2048 : 4096;
  // tmem counts 8-byte words, so tmem 0x100 starts at byte 0x800, aligned to 8 and wrapped into
  // the region.
  uint32_t b = (tmem * 8) & (writer.mask() & ~7u);
  uint32_t odd = 0;
  // Only the last rows of a load that wraps around TMEM survive: skip the others.
  if (stride != 0 && words * writer.step() <= stride)
  {
    const uint32_t visible = (region + stride - 1) / stride;
    if (rows > visible)
    {
      const uint32_t skipped = rows - visible;
      src += skipped * rowBytes;
      // Skipped rows still advance TMEM and the row parity, so odd is 4 after an odd number of
      // them, as the loop's own toggling would have left it.
      b = (b + skipped * stride) & (writer.mask() & ~7u);
      odd = (skipped & 1) * 4;
      rows = visible;
    }
  }
  else if (stride == 0 && rows > 1)
  {
    // Every row lands on the same TMEM words: the last one is what stays.
    const uint32_t skipped = rows - 1;
    src += skipped * rowBytes;
    odd = (skipped & 1) * 4;
    rows = 1;
  }
  // Within a row, words more than one region back are overwritten by the row itself.
  const uint32_t regionWords = region / writer.step();
  const uint32_t skippedWords = words > regionWords ? words - regionWords : 0;
  for (uint32_t row = 0; row < rows; row++)
  {
    const uint32_t rowStart = b;
    // Skipped TLUT entries are 2 RDRAM bytes each; other words are 8.
    uint32_t from = src + skippedWords * (tlut ? 2 : 8);
    b = (b + skippedWords * writer.step()) & writer.mask();
    for (uint32_t word = skippedWords; word < words; word++)
    {
      uint8_t bytes[8];
      if (tlut)
      {
        const uint8_t p = rdramByte(from);
        const uint8_t q = rdramByte(from + 1);
        for (uint32_t j = 0; j < 4; j++)
        {
          bytes[2 * j] = p;
          bytes[2 * j + 1] = q;
        }
        from += 2;
      }
      else
      {
        for (uint32_t k = 0; k < 8; k++)
        {
          bytes[k] = rdramByte(from + k);
        }
        from += 8;
      }
      writer.word(b, odd, bytes);
      b = (b + writer.step()) & writer.mask();
    }
    // The next row starts stride bytes after this row's start, however many words were written,
    // and the row's word halves swap.
    b = (rowStart + stride) & writer.mask();
    src += rowBytes;
    odd ^= 4;
  }
}

void RDP::loadTileData(const LoadTile& tile, const TextureImage& image, bool recordOnly)
{
  const LoadRect r(tile, image);
  if (r.empty)
  {
    return;
  }
  const uint32_t start = r.start;
  // One 8-byte word holds 16 >> siz texels. For 16-bit texels, columns 31 gives 31 >> 2 + 1 = 8
  // words.
  const uint32_t words = (r.columns >> (4 - (tile.siz & 3))) + 1;
  const uint32_t rows = r.rows;
  const uint32_t rowBytes = r.rowBytes;
  const bool split = isSplit(tile);
  const uint32_t stride = uint32_t(tile.line) * 8;
  if (recordOnly)
  {
    // RDRAM end of the last row's words, used for the overlap checks.
    const uint32_t end = start + (rows - 1) * rowBytes + words * 8;
    checkFramebufferOverlap(start, end);
    // count is the number of 8-byte TMEM words the load spans, including the stride gaps between
    // rows. Split words count half because each uses 4 bytes per half. The mask matches TMEM's 512
    // words, or 256 per half.
    const uint32_t count = ((words << (split ? 2 : 3)) + stride * (rows - 1)) >> 3;
    const uint32_t mask = split ? 0xFF : 0x1FF;
    state->framebufferManager->discardTMEMRange(tile.tmem, count, mask);
    recordTileCopy(tile.tmem, count, mask, start, end, loadRowBytes(tile), rows, split, true);
    return;
  }
  copyTileRows(start, rowBytes, words, rows, stride, tile.tmem, split, false);
}

void RDP::loadBlockData(const LoadTile& tile, const TextureImage& image, bool recordOnly)
{
  // Block coordinates are whole texels, not 10.2, so uls and ult reach tileStart unscaled.
  if (tile.lrs < tile.uls)
  {
    return;
  }
  const uint32_t start = tileStart(image, tile.uls, tile.ult);
  const uint32_t words = ((uint32_t(tile.lrs) - tile.uls) >> (4 - (tile.siz & 3))) + 1;
  if (recordOnly)
  {
    const bool split = isSplit(tile);
    checkFramebufferOverlap(start, start + words * 8);
    const uint32_t count = (words << (split ? 2 : 3)) >> 3;
    const uint32_t mask = split ? 0xFF : 0x1FF;
    state->framebufferManager->discardTMEMRange(tile.tmem, count, mask);
    // A block has no rows, so its copy is described by the byte range alone, with row bytes and
    // rows 0.
    recordTileCopy(tile.tmem, count, mask, start, start + words * 8, 0, 0, split, true);
    return;
  }
  const TMEMWriter writer{TMEM.data(), isSplit(tile)};
  // dxt, held in lrt, is added to counter after each word. Each time counter passes 0x7FF a TMEM
  // line ends: b jumps an extra line * 8 bytes and the word halves swap. With dxt 0x200 that
  // happens after every 4th word.
  const uint32_t dxt = tile.lrt;
  uint32_t b = (uint32_t(tile.tmem) * 8) & (writer.mask() & ~7u);
  uint32_t odd = 0;
  uint32_t counter = 0;
  uint32_t src = start;
  for (uint32_t word = 0; word < words; word++)
  {
    uint8_t bytes[8];
    for (uint32_t k = 0; k < 8; k++)
    {
      bytes[k] = rdramByte(src + k);
    }
    writer.word(b, odd, bytes);
    counter += dxt;
    while (counter > 0x7FF)
    {
      b += uint32_t(tile.line) * 8;
      counter -= 0x800;
      odd ^= 4;
    }
    src += 8;
    b = (b + writer.step()) & writer.mask();
  }
}

void RDP::loadTLUTData(const LoadTile& tile, const TextureImage& image, bool recordOnly)
{
  const LoadRect r(tile, image);
  if (r.empty)
  {
    return;
  }
  const uint32_t start = r.start;
  // columns is the last entry index, so 16 entries come from columns 15.
  const uint32_t entries = r.columns + 1;
  const uint32_t rows = r.rows;
  const uint32_t rowBytes = r.rowBytes;
  if (recordOnly)
  {
    const bool split = isSplit(tile);
    // Each TLUT entry takes 2 RDRAM bytes.
    const uint32_t end = start + (rows - 1) * rowBytes + entries * 2;
    checkFramebufferOverlap(start, end);
    const uint32_t count = ((entries << (split ? 0 : 1)) + uint32_t(tile.line) * 32 * (rows - 1)) >> 3;
    const uint32_t mask = split ? 0xFF : 0x1FF;
    state->framebufferManager->discardTMEMRange(tile.tmem, count, mask);
    // allowCopy is false: TLUT loads register their TMEM regions but never make a GPU tile copy.
    recordTileCopy(tile.tmem, count, mask, start, end, 0, 0, split, false);
    return;
  }
  copyTileRows(start, rowBytes, entries, rows, uint32_t(tile.line) * 32, tile.tmem, isSplit(tile), true);
}

void RDP::replayLoad(const LoadOperation& operation)
{
  // The load is remembered under its TMEM word address (tmem & 0x1FF) before it runs. With
  // recordOnly false, this is the pass that fills TMEM.
  loadHistory[operation.tile.tmem & 0x1FF] = operation;
  switch (operation.type)
  {
  case LoadType::Tile:
    loadTileData(operation.tile, operation.texture, false);
    break;
  case LoadType::Block:
    loadBlockData(operation.tile, operation.texture, false);
    break;
  case LoadType::TLUT:
    loadTLUTData(operation.tile, operation.texture, false);
    break;
  }
}

void RDP::checkFramebufferOverlap(uint32_t start, uint32_t end)
{
  FramebufferPair& pair = state->submitter.workload()->currentFramebufferPair();
  if (pair.drawColorRect.isEmpty())
  {
    return;
  }
  // The drawn rectangle is 10.2: the top row rounds down and the bottom row rounds up, so lry 959
  // ends before row 240. At 640 bytes per row, rows 0 to 239 span 153600 bytes. The 64-bit math
  // keeps the products from overflowing.
  const int64_t topRow = pair.drawColorRect.uly >> 2;
  const int64_t bottomRow = (int64_t(pair.drawColorRect.lry) + 3) >> 2;
  const int64_t rowBytes = (int64_t(pair.colorImage.width) << (pair.colorImage.siz & 3)) >> 1;
  const int64_t first = int64_t(pair.colorImage.address) + rowBytes * topRow;
  const int64_t length = (bottomRow - topRow) * rowBytes;
  // If the load reads color rows being drawn, the recorded work is flushed and the pair submitted
  // before the load; colorImage.changed marks this.
  if (first < int64_t(end) && first + length > int64_t(start))
  {
    colorImage.changed = true;
    state->recorder.flush();
    state->recorder.submitFramebufferPair(FlushReason::SamplesColor);
  }
  else if (pair.usesDepth() && !pair.drawDepthRect.isEmpty())
  {
    // Depth is checked only when color did not overlap, at 2 bytes per pixel over the same rows
    // and width.
    const int64_t depthRowBytes = int64_t(pair.colorImage.width) * 2;
    const int64_t depthFirst = int64_t(pair.depthAddress) + depthRowBytes * topRow;
    const int64_t depthLength = (bottomRow - topRow) * depthRowBytes;
    if (depthFirst < int64_t(end) && depthFirst + depthLength > int64_t(start))
    {
      depthImage.changed = true;
      state->recorder.flush();
      state->recorder.submitFramebufferPair(colorImage.changed ? FlushReason::SamplesColor : FlushReason::SamplesDepth);
    }
  }
}

void RDP::recordTileCopy(uint16_t tmem, uint32_t wordCount, uint32_t wordMask, uint32_t start, uint32_t end,
                         uint32_t rowBytes, uint32_t rows, bool split, bool allowCopy)
{
  FramebufferManager& manager = *state->framebufferManager;
  // Nothing is recorded unless some framebuffer holds [start, end) and GPU copies are enabled.
  Framebuffer* fb = manager.findMostRecentContaining(start, end);
  if (fb == nullptr || !state->services.emulatorConfig->framebuffer.copyWithGPU)
  {
    return;
  }
  TileCopyDescription description;
  const bool copied =
      allowCopy && manager.makeTileCopy(*fb, start, end, framebufferPixels(*fb, rowBytes), rows, description);
  const uint64_t framebufferEnd = uint64_t(fb->addressStart) + uint64_t(fb->widthToBytes(fb->width)) * fb->height;
  const bool overlap = start < framebufferEnd && fb->addressStart < end;
  // TMEM regions are capped at 512 words, the whole TMEM.
  const uint32_t words = std::min(wordCount, 512u);
  // When a copy was made, the scratch list is passed so the regions added here can receive the
  // copy's description and id below.
  manager.addTMEMRegions(fb->addressStart, tmem, words, wordMask, split, overlap,
                         copied ? &tmemRegionScratch : nullptr);
  if (!copied)
  {
    return;
  }
  // Ids are remembered for one frame and one drawing of the framebuffer.
  if (fb->tileCopyIdsFrame != manager.getFrameCounter() || fb->tileCopyIdsTimestamp != fb->modifiedTimestamp)
  {
    fb->tileCopyIds.clear();
    fb->tileCopyIdsFrame = manager.getFrameCounter();
    fb->tileCopyIdsTimestamp = fb->modifiedTimestamp;
  }
  // Identical descriptions share one id, and the copy operation is recorded only the first time.
  const uint64_t hash = hashTileCopyDescription(description);
  uint64_t id = 0;
  const auto found = fb->tileCopyIds.find(hash);
  if (found != fb->tileCopyIds.end())
  {
    id = found->second;
  }
  else
  {
    id = manager.getTileCopyId(description.right - description.left, description.bottom - description.top);
    state->recorder.addFramebufferOperation(FramebufferManager::makeTileCopyOperation(id, description));
    fb->tileCopyIds[hash] = id;
  }
  for (TMEMRegion* region : tmemRegionScratch)
  {
    region->description = description;
    region->tileCopyId = id;
  }
}

namespace
{
// The RDRAM range a tile load of the tile over these coordinates reads.
struct BackgroundRange
{
  uint32_t start = 0;
  uint32_t size = 0;
};

BackgroundRange backgroundRange(const LoadTile& tile, const TextureImage& image, uint16_t uls, uint16_t ult,
                                uint16_t lrs, uint16_t lrt)
{
  BackgroundRange range;
  range.start = tileStart(image, uls / 4u, ult / 4u);
  // Unlike LoadRect, rows and words here are spans without the final +1, and the trailing 8 covers
  // the last word. A 320-wide 16-bit image over lrs 1276, lrt 956 gives 640 * 239 + 79 * 8 + 8 =
  // 153600 bytes.
  const uint32_t rows = uint32_t(lrt / 4) - uint32_t(ult / 4);
  const uint32_t words = (uint32_t(lrs / 4) - uint32_t(uls / 4)) >> (4 - (tile.siz & 3));
  range.size = rowBytesOf(image) * rows + words * 8 + 8;
  return range;
}
} // namespace

bool RDP::checkFramebufferTileCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  if (lrs < uls || lrt < ult || !state->services.emulatorConfig->framebuffer.copyWithGPU)
  {
    return false;
  }
  const LoadTile& t = tiles[tile & 7];
  const BackgroundRange range = backgroundRange(t, texture, uls, ult, lrs, lrt);
  const uint32_t end = range.start + range.size;
  // The overlap check runs first and can flush the pair before the copy is tried.
  checkFramebufferOverlap(range.start, end);
  FramebufferManager& manager = *state->framebufferManager;
  const Framebuffer* fb = manager.findMostRecentContaining(range.start, end);
  if (fb == nullptr)
  {
    return false;
  }
  const uint32_t rows = uint32_t(lrt / 4) - uint32_t(ult / 4) + 1;
  TileCopyDescription description;
  // The description is discarded: the result only says whether a copy could be made for these
  // coordinates.
  return manager.makeTileCopy(*fb, range.start, end, framebufferPixels(*fb, loadRowBytes(t)), rows, description);
}

bool RDP::hashBackgroundLoad(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a, uint8_t b,
                             uint16_t c, uint16_t d, uint64_t& hash)
{
  if (lrs < uls || lrt < ult)
  {
    return false;
  }
  const BackgroundRange range = backgroundRange(tiles[tile & 7], texture, uls, ult, lrs, lrt);
  XXH3_state_t hasher;
  XXH3_64bits_reset(&hasher);
  // The bytes as they are stored; a range past RDRAM hashes only its part inside.
  if (range.start < state->rdramSize)
  {
    const uint32_t size = std::min(range.size, state->rdramSize - range.start);
    XXH3_64bits_update(&hasher, state->rdram + range.start, size);
  }
  // The four extra parameters are hashed in host byte order after the RDRAM bytes, so the same
  // bytes with different values hash differently.
  XXH3_64bits_update(&hasher, &a, 1);
  XXH3_64bits_update(&hasher, &b, 1);
  XXH3_64bits_update(&hasher, &c, 2);
  XXH3_64bits_update(&hasher, &d, 2);
  hash = XXH3_64bits_digest(&hasher);
  // hash is written whenever the coordinates are valid, even when the texture cache has no
  // replacement or does not exist.
  return state->services.textureCache != nullptr && state->services.textureCache->hasReplacement(hash);
}
} // namespace Kiln

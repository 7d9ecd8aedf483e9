/*
 * Maps framebuffer loads onto tile-copy descriptions and tracks which TMEM word ranges came from
 * framebuffers. makeTileCopy turns a load's byte range into a texel rectangle, getTileCopyId hands
 * out per-frame ids by 32-texel size class, and the make*Operation helpers pack the results into
 * FramebufferOperation records. addTMEMRegions, discardTMEMRange and findTMEMRegionFor share
 * tmemRegions: new ranges go in front, overwritten ones are cut out, and lookups take the first
 * region that holds a usable copy.
 */
#include "kiln/frame/FramebufferManager.h"

#include <algorithm>
#include <xxhash.h>

namespace Kiln
{
uint64_t hashTileCopyDescription(const TileCopyDescription& description)
{
  return XXH3_64bits(&description, sizeof(description));
}

bool FramebufferManager::makeTileCopy(const Framebuffer& fb, uint32_t loadStart, uint32_t loadEnd, uint32_t width,
                                      uint32_t rows, TileCopyDescription& description) const
{
  // P is one framebuffer row in bytes and B is bytes per texel: (1 << siz) / 2 gives 0, 1, 2 and 4
  // for siz 0 to 3, so siz 0 is rejected below.
  const uint32_t P = fb.widthToBytes(fb.width);
  const uint32_t S = fb.addressStart;
  const uint32_t E = fb.addressEnd;
  const uint32_t B = (1u << fb.siz) / 2;
  if (B == 0 || P == 0)
  {
    return false;
  }
  uint32_t a = loadStart;
  // A start before S moves forward by whole rows and keeps its offset within a row: S 1000, P 640
  // and loadStart 200 give 1480.
  if (a < S)
  {
    a += ((S - a + P - 1) / P) * P;
  }
  if (a >= E || loadEnd <= a)
  {
    return false;
  }
  const uint32_t firstRow = (a - S) / P;
  const uint32_t endRow = (std::min(E, loadEnd) - S + P - 1) / P;
  if ((a - S) % B != 0)
  {
    return false;
  }
  uint32_t top = (a - S) / P;
  const uint32_t byteInRow = (a - S) % P;
  const uint32_t left = byteInRow / B;
  uint32_t right = width != 0 ? left + width : P / B;
  uint32_t bottom = 0;
  if (rows != 0)
  {
    bottom = top + rows;
  }
  else
  {
    // Without rows, take the whole rows the load covers, at least one: 2560 bytes left with P 640
    // gives 4. A start in mid-row that covers several rows is rejected.
    const uint32_t n = P <= loadEnd - a ? (loadEnd - a) / P : 1;
    bottom = top + n;
    if (byteInRow != 0 && n > 1)
    {
      return false;
    }
  }
  // Clip to the framebuffer and to the rows the load reaches. Example: S 0, P 640, B 2, fb 320 by
  // 240, a load from 1280 to 3840, E beyond it, width and rows 0: rows 2 to 6, columns 0 to 320.
  top = std::max(top, firstRow);
  right = std::min(right, fb.width);
  bottom = std::min({bottom, fb.height, endRow});
  if (bottom <= top || right <= left)
  {
    return false;
  }
  // Resetting first leaves every unassigned field at its default, and hashTileCopyDescription
  // reads every byte.
  description = TileCopyDescription();
  description.address = S;
  description.siz = fb.siz;
  description.fmt = fb.fmt;
  description.left = left;
  description.top = top;
  description.right = right;
  description.bottom = bottom;
  description.lineWidth = width != 0 ? width : right - left;
  description.ditherPattern = fb.dominantDitherPattern();
  return true;
}

uint64_t FramebufferManager::getTileCopyId(uint32_t width, uint32_t height)
{
  // Each side rounds up to a multiple of 32: 320 by 240 falls in class 320 by 256.
  const uint32_t W = (width + 31) & ~31u;
  const uint32_t H = (height + 31) & ~31u;
  // Reuse compares native size classes, so a copy made at any resolution scale is found again next frame.
  for (auto& [id, record] : tileCopies)
  {
    // Records already used this frame are skipped, so an id serves at most one copy per frame.
    if (record.lastUsedFrame != frameCounter && record.sizeClassWidth == W && record.sizeClassHeight == H)
    {
      record.width = width;
      record.height = height;
      record.lastUsedFrame = frameCounter;
      return id;
    }
  }
  // New ids start at 1 and otherwise go one past the key at rbegin().
  const uint64_t id = tileCopies.empty() ? 1 : tileCopies.rbegin()->first + 1;
  TileCopy& record = tileCopies[id];
  record.id = id;
  record.width = width;
  record.height = height;
  record.sizeClassWidth = W;
  record.sizeClassHeight = H;
  record.lastUsedFrame = frameCounter;
  return id;
}

FramebufferOperation FramebufferManager::makeTileCopyOperation(uint64_t tileCopyId,
                                                               const TileCopyDescription& description)
{
  FramebufferOperation operation;
  operation.type = FramebufferOperationType::TileCopy;
  operation.address = description.address;
  operation.tileCopyId = tileCopyId;
  operation.description = description;
  return operation;
}

FramebufferOperation FramebufferManager::makeReinterpretOperation(uint64_t srcTileCopyId, uint8_t srcSiz,
                                                                  uint8_t srcFmt, uint64_t dstTileCopyId,
                                                                  uint8_t dstSiz, uint8_t dstFmt, uint8_t samplingFlag,
                                                                  const uint32_t texelShift[2],
                                                                  const uint32_t texelMask[2], uint64_t paletteHash,
                                                                  uint32_t paletteKind)
{
  FramebufferOperation operation;
  operation.type = FramebufferOperationType::Reinterpret;
  operation.srcTileCopyId = srcTileCopyId;
  operation.srcSiz = srcSiz;
  operation.srcFmt = srcFmt;
  operation.dstTileCopyId = dstTileCopyId;
  operation.dstSiz = dstSiz;
  operation.dstFmt = dstFmt;
  operation.samplingFlag = samplingFlag;
  operation.alwaysOne = 1;
  operation.texelShift[0] = texelShift[0];
  operation.texelShift[1] = texelShift[1];
  operation.texelMask[0] = texelMask[0];
  operation.texelMask[1] = texelMask[1];
  operation.paletteHash = paletteHash;
  operation.paletteKind = paletteKind;
  return operation;
}

void FramebufferManager::addTMEMRegions(uint32_t framebufferAddress, uint32_t tmemAddress, uint32_t words,
                                        uint32_t mask, bool upperHalf, bool fromFramebuffer,
                                        std::vector<TMEMRegion*>* newRegions)
{
  (void)framebufferAddress; // the description filled later names the framebuffer
  if (newRegions != nullptr)
  {
    newRegions->clear();
  }
  const uint32_t s = tmemAddress & mask;
  auto insert = [&](uint32_t start)
  {
    TMEMRegion region;
    region.start = start;
    region.end = start + words;
    region.fromFramebuffer = fromFramebuffer;
    // The newest regions sit in front, where findTMEMRegionFor looks first; callers fill id and
    // description through newRegions.
    tmemRegions.push_front(region);
    if (newRegions != nullptr)
    {
      newRegions->push_back(&tmemRegions.front());
    }
  };
  insert(s);
  if (upperHalf)
  {
    // The upper-half twin, 256 words higher, is what findTMEMRegionFor requires for rgba32 reads.
    insert(s + 256);
  }
}

void FramebufferManager::discardTMEMRange(uint32_t tmemAddress, uint32_t words, uint32_t mask)
{
  // A range crossing T is split: mask 511, address 500 and 20 words discard [500, 512) in the
  // recursive call, then [0, 8) here.
  const uint32_t T = mask + 1;
  uint32_t s = tmemAddress & mask;
  uint32_t e = s + words;
  if (e > T)
  {
    discardTMEMRange(s, T - s, mask);
    const uint32_t rest = words - (T - s);
    s = 0;
    e = std::min(rest, T);
    if (rest > T)
    {
      discardTMEMRange(0, T, mask);
      e = 0;
    }
  }
  if (e <= s)
  {
    return;
  }
  for (auto it = tmemRegions.begin(); it != tmemRegions.end();)
  {
    TMEMRegion& region = *it;
    if (!(region.start < e && region.end > s))
    {
      ++it;
      continue;
    }
    // Regions inside the range are erased; partly overlapped ones lose their description and keep
    // only what lies outside it.
    if (region.start >= s && region.end <= e)
    {
      it = tmemRegions.erase(it);
      continue;
    }
    region.description = TileCopyDescription();
    if (region.start > s)
    {
      region.start = e;
    }
    else if (region.end < e)
    {
      region.end = s;
    }
    else
    {
      // A region spanning the whole range splits: its part after e is appended at the back with
      // the same id and load mark, and the loop skips it later because it starts at e.
      if (region.end != e)
      {
        TMEMRegion tail;
        tail.start = e;
        tail.end = region.end;
        tail.tileCopyId = region.tileCopyId;
        tail.fromFramebuffer = region.fromFramebuffer;
        tmemRegions.push_back(tail);
      }
      region.end = s;
      if (region.end <= region.start)
      {
        it = tmemRegions.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void FramebufferManager::clearFramebufferLoadMarks()
{
  for (TMEMRegion& region : tmemRegions)
  {
    region.fromFramebuffer = false;
  }
}

TMEMLookup FramebufferManager::findTMEMRegionFor(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz,
                                                 uint8_t fmt, bool checkPalette, uint32_t palette) const
{
  TMEMLookup result;
  const bool rgba32 = siz == 3 && fmt == 0;
  for (const TMEMRegion& region : tmemRegions)
  {
    // Overlap is gathered only from regions visited before any return.
    const bool overlaps = region.start < tmemEnd && region.end > tmemStart;
    if (!result.framebufferOverlap && region.fromFramebuffer && overlaps)
    {
      result.framebufferOverlap = true;
    }
    const TileCopyDescription& d = region.description;
    if (!d.isValid() || region.start > tmemStart || region.end < tmemEnd)
    {
      continue;
    }
    // Differing formats need reinterpretation, except fmt 0 against fmt 5 when both siz are 2; a
    // siz 1 copy always needs it.
    bool needs = false;
    if (siz == 2 && d.siz == 2)
    {
      const bool depthAsColor = (fmt == 0 && d.fmt == 5) || (fmt == 5 && d.fmt == 0);
      needs = fmt != d.fmt && !depthAsColor;
    }
    else
    {
      needs = d.siz == 1 || fmt != d.fmt;
    }
    uint32_t texelWidth = d.right - d.left;
    uint32_t matchedLineWidth = lineWidth;
    // Line widths must agree once texel size is taken into account: a siz 2 copy with lineWidth
    // 40, read as siz 1 with lineWidth 80, matches and doubles texelWidth. Any other mismatch
    // returns with no copy id.
    if (d.lineWidth == lineWidth && d.siz == siz)
    {
    }
    else if (d.siz > siz && d.lineWidth < lineWidth && (d.lineWidth << (d.siz - siz)) == lineWidth)
    {
      texelWidth <<= (d.siz - siz);
      needs = true;
    }
    else if (d.siz < siz && d.lineWidth > lineWidth && (lineWidth << (siz - d.siz)) == d.lineWidth)
    {
      texelWidth >>= (siz - d.siz);
      matchedLineWidth = d.lineWidth >> (siz - d.siz);
      needs = true;
    }
    else
    {
      return result;
    }
    // rgba32 reads also need a region with the same id exactly 256 words higher.
    if (rgba32)
    {
      const bool upper = std::any_of(tmemRegions.begin(), tmemRegions.end(),
                                     [&](const TMEMRegion& other)
                                     {
                                       return &other != &region && other.tileCopyId == region.tileCopyId &&
                                              other.start == region.start + 256 && other.end == region.end + 256;
                                     });
      if (!upper)
      {
        return result;
      }
    }
    result.tileCopyId = region.tileCopyId;
    result.texelWidth = texelWidth;
    result.rowCount = d.bottom - d.top;
    result.lineWidth = matchedLineWidth;
    result.siz = d.siz;
    result.fmt = d.fmt;
    result.needsReinterpretation = needs;
    return result;
  }
  // Reached only when no candidate returned. The palette words checked are [256, 512) by default,
  // the read range plus 256 for rgba32, or one 16-word block per palette for siz 0, so palette 2
  // checks [288, 304).
  if (checkPalette && !result.framebufferOverlap)
  {
    uint32_t start = 256;
    uint32_t end = 512;
    if (rgba32)
    {
      start = tmemStart + 256;
      end = tmemEnd + 256;
    }
    else if (siz == 0)
    {
      start = 256 + 16 * palette;
      end = 272 + 16 * palette;
    }
    for (const TMEMRegion& region : tmemRegions)
    {
      if (region.fromFramebuffer && region.start < end && region.end > start)
      {
        result.framebufferOverlap = true;
        break;
      }
    }
  }
  return result;
}
} // namespace Kiln

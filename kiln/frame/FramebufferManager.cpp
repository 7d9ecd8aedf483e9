/*
 * Keeps one record per framebuffer, keyed by its RDRAM start address, and moves pixel rows between
 * RDRAM and GPU textures. On the way in, uploadChanges reverses each 32-bit word into the host
 * byte order and hands the rows to the record's change pool. On the way out, copyTextureToRAM
 * reverses the words back into RDRAM. The manager hashes each record's RAM with XXH3 to find rows
 * the CPU rewrote. uploadRAM turns those rows into CopyFromRAM operations, or into discards once a
 * record has been rewritten too much. resetFrameTracking and resetFrameState clear per-frame
 * heights, dither counts, scratch use and tile copies that sat idle.
 */
#include "kiln/frame/FramebufferManager.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/RAMRegionStore.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// Reverses the byte order inside each whole 32-bit word and leaves the bytes after the last whole
// word unwritten; for example, 6 bytes only touch bytes 0 to 3. Source and destination must be
// different buffers, because each word is written one byte at a time from a source that must still
// be intact.
void reverseWords(const uint8_t* source, uint8_t* destination, uint32_t bytes)
{
  for (uint32_t i = 0; i + 4 <= bytes; i += 4)
  {
    destination[i] = source[i + 3];
    destination[i + 1] = source[i + 2];
    destination[i + 2] = source[i + 1];
    destination[i + 3] = source[i];
  }
}
} // namespace

Framebuffer::Framebuffer() = default;
Framebuffer::~Framebuffer() = default;

void Framebuffer::clearModifiedRect()
{
  modifiedUsage = 0;
  modifiedRect.reset();
}

// Passes false for the left and top edges and true for the right and bottom edges, then clamps
// each edge at zero, so the result never starts before the origin.
easel::RenderRect Framebuffer::modifiedPixels() const
{
  return {std::max(modifiedRect.left(false), 0), std::max(modifiedRect.top(false), 0),
          std::max(modifiedRect.right(true), 0), std::max(modifiedRect.bottom(true), 0)};
}

bool Framebuffer::copyModifiedRectInto(RenderWorker* worker, const RenderTargetManager& targets, RenderTarget* target,
                                       const ShaderLibrary* shaderLibrary)
{
  // The target is looked up under the usage that last drew here, not the caller's, so the pixels
  // come from whichever target currently holds the newest content.
  RenderTarget* other = targets.find({addressStart, width, siz, modifiedUsage});
  if (other == nullptr || other->isEmpty())
  {
    return false;
  }
  const easel::RenderRect pixels = modifiedPixels();
  target->copyFromTarget(worker, other, uint32_t(pixels.left), uint32_t(pixels.top),
                         uint32_t(pixels.right - pixels.left), uint32_t(pixels.bottom - pixels.top), shaderLibrary);
  // Clearing stops a later call from copying the same rectangle again.
  clearModifiedRect();
  return true;
}

bool Framebuffer::dropModifiedRect(const RenderTargetManager& targets)
{
  const RenderTarget* other = targets.find({addressStart, width, siz, modifiedUsage});
  if (other == nullptr || other->isEmpty())
  {
    return false;
  }
  clearModifiedRect();
  return true;
}

bool Framebuffer::loadRemainingRows(RenderWorker* worker, const RAMRegionStore& ramRegions, ScratchTexturePool& pool,
                                    RenderTarget* target, uint32_t usage, uint8_t fmt, uint32_t regionId,
                                    const ShaderLibrary* shaderLibrary)
{
  // For example, height 240 with loadedRows 100 loads rows 100 to 239, which is 140 rows taken
  // from the captured RAM at row 100's address.
  if (loadedRows >= height)
  {
    return false;
  }
  const uint32_t first = loadedRows;
  ScratchTexture* scratch =
      copyRAMToNativeTexture(worker, ramRegions, pool, usage, fmt, regionId, first, height - first, shaderLibrary);
  if (scratch != nullptr)
  {
    target->copyFromTexture(worker, scratch, width, height - first, first, shaderLibrary);
  }
  // All rows count as loaded even when the capture was missing, so a missing region is not looked
  // up again for this record until get resets loadedRows.
  loadedRows = height;
  return scratch != nullptr;
}

void Framebuffer::clearChangeFlags()
{
  widthChanged = false;
  sizChanged = false;
  overwritten = false;
}

void Framebuffer::addDitherCounters(const uint32_t counts[4])
{
  for (int i = 0; i < 4; i++)
  {
    ditherPatternCounters[i] += counts[i];
  }
}

uint32_t Framebuffer::dominantDitherPattern() const
{
  // The strict comparison lets the lowest index win a tie; counts {5, 7, 7, 2} give pattern 1.
  uint32_t best = 0;
  for (uint32_t i = 1; i < 4; i++)
  {
    if (ditherPatternCounters[i] > ditherPatternCounters[best])
    {
      best = i;
    }
  }
  return best;
}

uint32_t Framebuffer::uploadChanges(RenderWorker* worker, ScratchTexture* scratch, const uint8_t* source,
                                    uint32_t rowStart, uint32_t rowCount, uint8_t uploadFmt, bool fullCopy,
                                    const ShaderLibrary* shaderLibrary)
{
  (void)rowStart; // the source already points at the first row
  // widthToBytes gives (width << siz) / 2; at siz 2, a width of 320 is 640 bytes per row.
  const uint32_t bytes = rowCount * widthToBytes(width);
  // The buffer only grows, so repeated uploads of the same size never reallocate.
  if (ramBuffer.size() < bytes)
  {
    ramBuffer.resize(bytes);
  }
  // Fewer than 4 bytes still come from one whole word (heldBytes), so byte i sits at i ^ 3; for 2
  // bytes, ramBuffer[0] = source[3] and ramBuffer[1] = source[2].
  if (bytes < 4)
  {
    // The rows are the first bytes of their word in N64 order.
    for (uint32_t i = 0; i < bytes; i++)
    {
      ramBuffer[i] = source[i ^ 3];
    }
  }
  else
  {
    reverseWords(source, ramBuffer.data(), bytes);
  }
  return changePool.upload(worker, scratch, width, rowCount, siz, uploadFmt, ramBuffer.data(), fullCopy, shaderLibrary);
}

ScratchTexture* Framebuffer::uploadRAMToScratch(RenderWorker* worker, ScratchTexturePool& pool, uint32_t usage,
                                                uint8_t uploadFmt, const uint8_t* source, uint32_t rowStart,
                                                uint32_t rowCount, const ShaderLibrary* shaderLibrary)
{
  // The pool's second argument is true only for usage 2. A zero count from uploadChanges turns
  // into a null result.
  ScratchTexture* scratch = pool.get(worker, usage == 2, width, rowCount, shaderLibrary->usesHDR);
  const uint32_t count = uploadChanges(worker, scratch, source, rowStart, rowCount, uploadFmt, true, shaderLibrary);
  return count != 0 ? scratch : nullptr;
}

ScratchTexture* Framebuffer::copyRAMToNativeTexture(RenderWorker* worker, const RAMRegionStore& ramRegions,
                                                    ScratchTexturePool& pool, uint32_t usage, uint8_t uploadFmt,
                                                    uint32_t regionId, uint32_t rowStart, uint32_t rowCount,
                                                    const ShaderLibrary* shaderLibrary)
{
  // The region is found by the byte address of rowStart; start 0x100000, width 320 at siz 2 and
  // rowStart 10 give 0x100000 + 6400.
  const RAMRegionStore::Region* region = ramRegions.find(regionId, addressStart + rowStart * widthToBytes(width));
  if (region == nullptr)
  {
    return nullptr;
  }
  // A region shorter than the rows asked for loads only the rows it holds.
  const uint32_t row = widthToBytes(width);
  // Rows are clipped to what the region holds. A 3200-byte region with 640-byte rows gives at most
  // 5 rows. A zero-byte row, such as width 1 at siz 0, gives no rows.
  uint32_t rows = row != 0 ? std::min(rowCount, region->size / row) : 0;
  // A single row shorter than a word needs the whole 4-byte word it lives in, so a 2-byte row
  // needs a region of at least 4 bytes.
  if (region->size < heldBytes(rows * row))
  {
    rows = 0;
  }
  if (rows == 0)
  {
    return nullptr;
  }
  return uploadRAMToScratch(worker, pool, usage, uploadFmt, ramRegions.dataOf(*region), rowStart, rows, shaderLibrary);
}

void Framebuffer::recordTargetReadback(RenderWorker* worker, RenderTarget* target, uint32_t readWidth,
                                       uint32_t rowStart, uint32_t rowEnd, uint8_t readFmt, uint32_t ditherRandomSeed,
                                       const ShaderLibrary* shaderLibrary)
{
  // The pattern most counted by addDitherCounters since the last resetFrameTracking picks the
  // dither used for the readback.
  changePool.recordReadback(worker, target, readWidth, rowStart, rowEnd, siz, readFmt, dominantDitherPattern(),
                            ditherRandomSeed, shaderLibrary);
}

void Framebuffer::copyTextureToRAM(uint8_t* destination, uint32_t readWidth, uint32_t rowStart, uint32_t rowEnd)
{
  const uint32_t row = widthToBytes(readWidth);
  const uint32_t offset = rowStart * row;
  const uint32_t bytes = rowEnd > rowStart ? (rowEnd - rowStart) * row : 0;
  // Each thread reuses this buffer; the rows are read at byte offset `offset` within it, matching
  // where they land in RDRAM.
  thread_local std::vector<uint8_t> rows;
  rows.resize(size_t(offset) + bytes);
  if (bytes == 0 || !changePool.readRows(rowStart, rowEnd, readWidth, siz, rows.data()))
  {
    return;
  }
  uint8_t* target = destination + offset;
  // Short output mirrors uploadChanges: byte i goes to position i ^ 3 of the word that holds it.
  if (bytes < 4)
  {
    for (uint32_t i = 0; i < bytes; i++)
    {
      target[i ^ 3] = rows[offset + i];
    }
    return;
  }
  // Whole words are reversed, and the 1 to 3 trailing bytes are copied as they are; 6 bytes give 4
  // reversed and 2 copied.
  const uint32_t whole = bytes & ~3u;
  reverseWords(rows.data() + offset, target, whole);
  std::memcpy(target + whole, rows.data() + offset + whole, bytes - whole);
}

TileCopy::TileCopy() = default;
TileCopy::~TileCopy() = default;

FramebufferManager::FramebufferManager()
{
  // A load factor of 1 and at least 8 buckets up front.
  framebuffers.max_load_factor(1.0f);
  framebuffers.rehash(8);
  reinterpretTileCopyIds.max_load_factor(1.0f);
  reinterpretTileCopyIds.rehash(8);
}

FramebufferManager::~FramebufferManager() = default;

// Creates the record on first use. A change of width or siz restarts maxHeight at this height and
// marks no rows loaded; otherwise the height grows to the largest asked for since
// resetFrameTracking. For example, 0x200000 at width 320 and siz 2, asked for with heights 200 and
// then 240, ends at 0x200000 + 640 * 240 = 0x225800.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height)
{
  std::unique_ptr<Framebuffer>& slot = framebuffers[address];
  if (slot == nullptr)
  {
    slot = std::make_unique<Framebuffer>();
  }
  Framebuffer& fb = *slot;
  fb.widthChanged = width != fb.width;
  fb.sizChanged = siz != fb.siz;
  if (fb.widthChanged || fb.sizChanged)
  {
    fb.maxHeight = height;
    fb.loadedRows = 0;
  }
  else
  {
    fb.maxHeight = std::max(fb.maxHeight, height);
  }
  fb.height = fb.maxHeight;
  fb.siz = siz;
  fb.width = width;
  fb.addressStart = address;
  fb.addressEnd = address + fb.widthToBytes(width) * fb.height;
  return fb;
}

Framebuffer* FramebufferManager::find(uint32_t address) const
{
  auto found = framebuffers.find(address);
  return found != framebuffers.end() ? found->second.get() : nullptr;
}

// Matches any overlap, not only containment. With equal timestamps the `>=` lets the later one in
// the map's unspecified iteration order win.
Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) const
{
  Framebuffer* best = nullptr;
  for (const auto& item : framebuffers)
  {
    Framebuffer* fb = item.second.get();
    if (fb->overlaps(start, end) && (best == nullptr || fb->modifiedTimestamp >= best->modifiedTimestamp))
    {
      best = fb;
    }
  }
  return best;
}

void FramebufferManager::markOverlapping(const Framebuffer& framebuffer, uint32_t start, uint32_t end)
{
  for (auto& item : framebuffers)
  {
    // The record passed in is skipped by identity, so only the others are flagged as overwritten.
    if (item.second.get() != &framebuffer && item.second->overlaps(start, end))
    {
      item.second->overwritten = true;
    }
  }
}

void FramebufferManager::discard(const std::vector<uint32_t>& addresses)
{
  for (uint32_t address : addresses)
  {
    framebuffers.erase(address);
  }
}

uint32_t FramebufferManager::bytesInRDRAM(uint32_t address, uint32_t bytes) const
{
  // With the default size of 0x800000, address 0x7FFF00 and 0x400 bytes give 0x100, and any
  // address at or past the end gives 0.
  if (address >= rdramSize)
  {
    return 0;
  }
  return std::min(bytes, rdramSize - address);
}

void FramebufferManager::captureRAMRegions(RAMRegionStore& ramRegions, const uint8_t* rdram, uint32_t id) const
{
  for (const auto& item : framebuffers)
  {
    const Framebuffer& fb = *item.second;
    ramRegions.add(id, fb.addressStart, rdram + fb.addressStart,
                   bytesInRDRAM(fb.addressStart, Framebuffer::heldBytes(fb.ramSize)));
  }
}

// With update false the stored hash stays as it was, so the same change is reported again on the
// next call.
void FramebufferManager::checkRAMChanges(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool update)
{
  changed.clear();
  for (auto& item : framebuffers)
  {
    Framebuffer& fb = *item.second;
    const uint64_t hash =
        XXH3_64bits(rdram + fb.addressStart, bytesInRDRAM(fb.addressStart, Framebuffer::heldBytes(fb.ramSize)));
    if (hash != fb.ramHash)
    {
      changed.push_back(&fb);
      if (update)
      {
        fb.ramHash = hash;
      }
    }
  }
}

void FramebufferManager::storeRAMHashes(const uint8_t* rdram)
{
  for (auto& item : framebuffers)
  {
    Framebuffer& fb = *item.second;
    // Records not asked for since resetFrameTracking (maxHeight 0) or with no RAM size keep their
    // old hash.
    if (fb.maxHeight != 0 && fb.ramSize != 0)
    {
      fb.ramHash =
          XXH3_64bits(rdram + fb.addressStart, bytesInRDRAM(fb.addressStart, Framebuffer::heldBytes(fb.ramSize)));
    }
  }
}

void FramebufferManager::uploadRAM(RenderWorker* worker, const std::vector<Framebuffer*>& changed,
                                   ScratchTexturePool& pool, const uint8_t* rdram, bool discardAllowed,
                                   FramebufferOperations& operations, std::vector<uint32_t>& discarded,
                                   const ShaderLibrary* shaderLibrary)
{
  operations.clear();
  for (Framebuffer* fb : changed)
  {
    const uint32_t row = fb->widthToBytes(fb->width);
    const uint32_t available = bytesInRDRAM(fb->addressStart, row * fb->height);
    // Rows are clipped to RDRAM; a zero-byte row yields no rows.
    uint32_t rows = row != 0 ? std::min(fb->height, available / row) : 0;
    const uint32_t held = Framebuffer::heldBytes(rows * row);
    // If the word that holds a short row runs past RDRAM, nothing is uploaded.
    if (bytesInRDRAM(fb->addressStart, held) < held)
    {
      rows = 0;
    }
    // A scratch texture is taken even for zero rows, because its id goes into the operation below.
    ScratchTexture* scratch = pool.get(worker, fb->fmt == 5, fb->width, rows, shaderLibrary->usesHDR);
    const uint32_t count =
        rows != 0 ? fb->uploadChanges(worker, scratch, rdram + fb->addressStart, 0, rows, fb->fmt, false, shaderLibrary)
                  : 0;
    // The changed pixel count is turned into bytes and adds up over calls; nothing here resets it.
    fb->cpuChangedBytes += fb->widthToBytes(count);
    // Once a quarter of the RAM size has changed (38400 of 153600 bytes, for example), the record
    // goes into `discarded` instead of getting a copy operation.
    if (discardAllowed && fb->cpuChangedBytes >= fb->ramSize / 4)
    {
      discarded.push_back(fb->addressStart);
      continue;
    }
    FramebufferOperation operation;
    operation.type = FramebufferOperationType::CopyFromRAM;
    operation.address = fb->addressStart;
    operation.scratchTextureId = scratch->id;
    operations.push_back(operation);
  }
}

void FramebufferManager::resetFrameTracking()
{
  for (auto& item : framebuffers)
  {
    // A zero maxHeight makes the next get take its height from this frame's requests alone, and it
    // also makes storeRAMHashes skip the record.
    item.second->maxHeight = 0;
    std::fill(std::begin(item.second->ditherPatternCounters), std::end(item.second->ditherPatternCounters), 0u);
  }
}

void FramebufferManager::resetFrameState()
{
  scratchTexturePool.markAllUnused();
  reinterpretTileCopyIds.clear();
  frameCounter++;
  // Copies nobody asked for in a while give their GPU memory back.
  for (auto it = tileCopies.begin(); it != tileCopies.end();)
  {
    // A copy last used in frame 10 is erased once frameCounter reaches 131, when the difference
    // first exceeds 120.
    if (frameCounter - it->second.lastUsedFrame > TileCopyMaxIdleFrames)
    {
      it = tileCopies.erase(it);
    }
    else
    {
      ++it;
    }
  }
}

void FramebufferManager::destroyTileCopies()
{
  tileCopies.clear();
}

size_t FramebufferManager::tileCopyTextureCount() const
{
  size_t count = 0;
  for (const auto& item : tileCopies)
  {
    count += item.second.texture != nullptr ? 1 : 0;
  }
  return count;
}

uint64_t FramebufferManager::tileCopyTexels() const
{
  uint64_t texels = 0;
  for (const auto& item : tileCopies)
  {
    if (item.second.texture != nullptr)
    {
      texels += uint64_t(item.second.textureWidth) * item.second.textureHeight;
    }
  }
  return texels;
}
} // namespace Kiln

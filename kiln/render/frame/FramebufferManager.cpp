/*
 * Keeps one Framebuffer record per RDRAM start address. get creates or refreshes a record for a
 * new draw, find looks one up without inserting, and resetFrameTracking zeroes the height each
 * record has grown to since the last reset.
 */
#include "kiln/render/frame/FramebufferManager.h"

#include <algorithm>

namespace Kiln
{
void Framebuffer::clearModifiedRect()
{
  modifiedUsage = 0;
  modifiedRect.reset();
}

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
  // A new width or siz restarts the height and the loaded rows. Otherwise the height only grows:
  // draws of 240 rows and then 120 rows keep 240.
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
  // A 16-bit buffer (siz 2) that is 320 pixels wide has (320 << 2) / 2 = 640 bytes per row, so 240
  // rows end 153600 bytes past the start.
  fb.addressEnd = address + fb.widthToBytes(width) * fb.height;
  return fb;
}

Framebuffer* FramebufferManager::find(uint32_t address) const
{
  auto found = framebuffers.find(address);
  return found != framebuffers.end() ? found->second.get() : nullptr;
}

void FramebufferManager::resetFrameTracking()
{
  for (auto& item : framebuffers)
  {
    item.second->maxHeight = 0;
  }
}
} // namespace Kiln

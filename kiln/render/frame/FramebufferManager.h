#pragma once

#include "kiln/render/records/FixedRect.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Kiln
{
// A framebuffer the display lists drew into, tracked by its RDRAM address.
struct Framebuffer
{
  uint32_t addressStart = 0;
  uint32_t addressEnd = 0;
  uint8_t siz = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxHeight = 0;
  uint32_t loadedRows = 0;
  FixedRect modifiedRect;
  uint8_t fmt = 0;
  uint32_t modifiedUsage = 0;
  uint64_t modifiedTimestamp = 0;
  bool widthChanged = false;
  bool sizChanged = false;
  bool presented = false;
  bool usedAsDepth = false;

  uint32_t widthToBytes(uint32_t n) const { return (n << siz) / 2; }
  void clearModifiedRect();
  // The last draw was made in another use than this one.
  bool isModifiedAs(uint32_t usage) const { return modifiedUsage != 0 && modifiedUsage != usage; }
};

// The framebuffer records of one thread's view of RDRAM.
class FramebufferManager
{
public:
  Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
  // Exact address match without inserting.
  Framebuffer* find(uint32_t address) const;
  void resetFrameTracking();
  void discard(uint32_t address) { framebuffers.erase(address); }
  uint64_t nextWriteTimestamp() { return ++writeTimestamp; }

  std::unordered_map<uint32_t, std::unique_ptr<Framebuffer>> framebuffers;
  uint64_t writeTimestamp = 0;
};
} // namespace Kiln

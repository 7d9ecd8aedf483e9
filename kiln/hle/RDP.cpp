/*
 * Tracks RDP state for the recorder: combine, color, primitive depth and scissor values kept as
 * small stacks, tile descriptors, the texture, color and depth images, and key, convert and
 * extended-draw settings. Each setter writes the top entry of its stack and tells state->recorder
 * which kind of state changed; pushes send no notice because the values seen do not change. Color
 * and depth image changes are only flagged, and checkImageChanges later turns them into a flush
 * and a new framebuffer pair. reset sets every stack to its single bottom entry.
 */
#include "kiln/hle/RDP.h"

#include "kiln/base/ColorPacking.h"
#include "kiln/hle/State.h"

#include <algorithm>

namespace Kiln
{
namespace
{
// Unpacks a word with its first channel in the top byte: 0xFF800000 gives (1, 128/255, 0, 0).
Float4 colorFromWord(uint32_t c)
{
  return {float(c >> 24) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
          float(c & 0xFF) / 255.0f};
}

// Copies the top entry up one level; a full stack ignores the push.
template <typename... Stacks> void pushStack(int32_t& size, Stacks&... stacks)
{
  // The top is at size - 1, so the copy makes the new top start equal to the old one.
  if (size <= int32_t(RDPStackSize) - 1)
  {
    ((stacks[size] = stacks[size - 1]), ...);
    size++;
  }
}

bool popStack(int32_t& size)
{
  // The bottom entry is never popped, and the result tells the caller whether to report a change.
  if (size >= 2)
  {
    size--;
    return true;
  }
  return false;
}
} // namespace

RDP::RDP(State* owner) : state(owner)
{
  scissorRectStack.fill(FixedRect());
  // Command words per id: 0x24 and 0x25 take two, ids 0x08 to 0x0F take 4 plus 8 for bit 2, 8 for
  // bit 1 and 2 for bit 0, so 0x0F takes 22 and 0x08 takes 4, and every other id takes one.
  for (uint32_t id = 0; id < 256; id++)
  {
    uint8_t words = 1;
    if (id == 0x24 || id == 0x25)
    {
      words = 2;
    }
    else if (id >= 0x08 && id <= 0x0F)
    {
      words = 4 + ((id & 4) ? 8 : 0) + ((id & 2) ? 8 : 0) + ((id & 1) ? 2 : 0);
    }
    commandWordCount[id] = words;
  }
}

void RDP::reset()
{
  // Only bottom entries are reset; higher levels are overwritten by the next push before they are
  // read.
  stackSize.fill(1);
  envColorStack[0] = Float4();
  primColorStack[0] = Float4();
  primLODStack[0] = Float4();
  primDepthStack[0] = Float4();
  blendColorStack[0] = Float4();
  fogColorStack[0] = Float4();
  fillColorStack[0] = 0;
  otherMode = OtherMode();
  combineStack[0] = {0, 0};
  convertK.fill(0);
  keyCenter = Float4();
  keyScale = Float4();
  scissorRectStack[0] = FixedRect(0, 0, 8192, 8192);
  scissorModeStack[0] = 0;
  pendingCommand.held = 0;
  pendingCommand.missing = 0;
  resetAlignment();
}

void RDP::resetAlignment()
{
  // 2048 is an origin alignX leaves unshifted, since it shifts only below 2048.
  scissorLeftOrigin[0] = 2048;
  scissorRightOrigin[0] = 2048;
  extendedDrawFlags = 0;
  rectAlign = ExtendedAlignment();
  scissorAlign = ExtendedAlignment();
  rectExtendedMode = 0;
}

uint32_t RDP::maskAddress(uint32_t address) const
{
  // Addresses with the top bit set keep 31 bits when extendedRDRAM is on, otherwise 24: 0x81123456
  // gives 0x01123456 or 0x123456.
  const uint32_t mask = ((address & 0x80000000u) != 0 && state->extendedRDRAM != 0) ? 0x7FFFFFFF : 0xFFFFFF;
  return address & mask;
}

int32_t RDP::alignX(int32_t x, uint16_t origin) const
{
  if (origin < 2048)
  {
    // origin counts 256ths of the color image width: origin 128 with width 320 adds 160.
    return x + int32_t((uint32_t(origin) * uint32_t(colorImage.width)) >> 8);
  }
  return x;
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address)
{
  address = maskAddress(address);
  // Setting the same image again flags nothing, so checkImageChanges starts no new framebuffer
  // pair for it.
  if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width && colorImage.address == address)
  {
    return;
  }
  colorImage.fmt = fmt;
  colorImage.siz = siz;
  colorImage.width = width;
  colorImage.address = address;
  colorImage.changed = true;
}

void RDP::setDepthImage(uint32_t address)
{
  address = maskAddress(address);
  if (depthImage.address != address)
  {
    depthImage.address = address;
    depthImage.changed = true;
  }
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address)
{
  texture = {maskAddress(address), fmt, siz, width};
  state->recorder.markChanged(Change::Texture);
}

void RDP::setCombine(uint64_t combine)
{
  // The low word of combine goes to index 0 and the high word to index 1; an unchanged value sends
  // no change notice.
  std::array<uint32_t, 2>& top = combineStack[this->top(CombineStack)];
  const std::array<uint32_t, 2> words = {uint32_t(combine), uint32_t(combine >> 32)};
  if (top == words)
  {
    return;
  }
  top = words;
  state->recorder.markChanged(Change::Combine);
}

void RDP::pushCombine()
{
  pushStack(stackSize[CombineStack], combineStack);
}

void RDP::popCombine()
{
  if (popStack(stackSize[CombineStack]))
  {
    state->recorder.markChanged(Change::Combine);
  }
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                  uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts)
{
  // tile & 7 keeps the index within the eight descriptors, and tmem keeps only its low nine bits.
  LoadTile& t = tiles[tile & 7];
  t.fmt = fmt;
  t.siz = siz;
  t.line = line;
  t.tmem = tmem & 0x1FF;
  t.palette = palette;
  t.cms = cms;
  t.cmt = cmt;
  t.masks = masks;
  t.maskt = maskt;
  t.shifts = shifts;
  t.shiftt = shiftt;
  state->recorder.markChanged(Change::Texture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt)
{
  LoadTile& t = tiles[tile & 7];
  t.uls = uls;
  t.ult = ult;
  t.lrs = lrs;
  t.lrt = lrt;
  state->recorder.markChanged(Change::Texture);
}

void RDP::setTileOverride(uint8_t tile, uint64_t hash)
{
  tileOverrides[tile & 7] = hash;
  state->recorder.markChanged(Change::Texture);
}

void RDP::clearTileOverride(uint8_t tile)
{
  setTileOverride(tile, 0);
}

void RDP::setEnvColor(uint32_t color)
{
  envColorStack[top(EnvStack)] = colorFromWord(color);
  state->recorder.markChanged(Change::EnvColor);
}

void RDP::pushEnvColor()
{
  pushStack(stackSize[EnvStack], envColorStack);
}

void RDP::popEnvColor()
{
  if (popStack(stackSize[EnvStack]))
  {
    state->recorder.markChanged(Change::EnvColor);
  }
}

void RDP::setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t color)
{
  // The LOD values share PrimStack with the color and are pushed and popped with it; lodFrac 128
  // gives 0.5 and minLevel 16 gives 0.5.
  Float4& lod = primLODStack[top(PrimStack)];
  lod.x = float(lodFrac) / 256.0f;
  lod.y = float(minLevel) / 32.0f;
  primColorStack[top(PrimStack)] = colorFromWord(color);
  state->recorder.markChanged(Change::PrimColor);
}

void RDP::pushPrimColor()
{
  pushStack(stackSize[PrimStack], primColorStack, primLODStack);
}

void RDP::popPrimColor()
{
  if (popStack(stackSize[PrimStack]))
  {
    state->recorder.markChanged(Change::PrimColor);
  }
}

void RDP::setBlendColor(uint32_t color)
{
  blendColorStack[top(BlendStack)] = colorFromWord(color);
  state->recorder.markChanged(Change::BlendColor);
}

void RDP::pushBlendColor()
{
  pushStack(stackSize[BlendStack], blendColorStack);
}

void RDP::popBlendColor()
{
  if (popStack(stackSize[BlendStack]))
  {
    state->recorder.markChanged(Change::BlendColor);
  }
}

void RDP::setFogColor(uint32_t color)
{
  fogColorStack[top(FogStack)] = colorFromWord(color);
  state->recorder.markChanged(Change::FogColor);
}

void RDP::pushFogColor()
{
  pushStack(stackSize[FogStack], fogColorStack);
}

void RDP::popFogColor()
{
  if (popStack(stackSize[FogStack]))
  {
    state->recorder.markChanged(Change::FogColor);
  }
}

void RDP::setFillColor(uint32_t color)
{
  fillColorStack[top(FillStack)] = color;
  state->recorder.markChanged(Change::FillColor);
}

void RDP::pushFillColor()
{
  pushStack(stackSize[FillStack], fillColorStack);
}

void RDP::popFillColor()
{
  if (popStack(stackSize[FillStack]))
  {
    state->recorder.markChanged(Change::FillColor);
  }
}

void RDP::setOtherMode(uint32_t high, uint32_t low)
{
  if (otherMode.H == high && otherMode.L == low)
  {
    return;
  }
  otherMode.H = high;
  otherMode.L = low;
  state->recorder.markChanged(Change::OtherMode);
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz)
{
  Float4& depth = primDepthStack[top(PrimDepthStack)];
  // The 15-bit z is z18 without its three fraction bits.
  depth.x = depthFromZ18(double((z & 0x7FFF) << 3));
  // dz 65535 gives 1.
  depth.y = float(dz) / 65535.0f;
  state->recorder.markChanged(Change::PrimDepth);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)
{
  setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                            const ExtendedAlignment& align)
{
  // The upper bound is checked first, so when lower exceeds upper the result is upper.
  auto bound = [](int32_t value, int32_t lower, int32_t upper)
  {
    if (value > upper)
    {
      return upper;
    }
    return value < lower ? lower : value;
  };
  // 64-bit sums: offsets come from display lists.
  auto add = [](int32_t a, int32_t b) { return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX)); };
  // Horizontal edges take their offset, are shifted by their origin through alignX, then clamped;
  // vertical edges take only the offset and the clamp.
  const int32_t left = bound(alignX(add(ulx, align.leftOffset), align.leftOrigin), align.leftBound, align.rightBound);
  const int32_t top = bound(add(uly, align.topOffset), align.topBound, align.bottomBound);
  const int32_t right =
      bound(alignX(add(lrx, align.rightOffset), align.rightOrigin), align.leftBound, align.rightBound);
  const int32_t bottom = bound(add(lry, align.bottomOffset), align.topBound, align.bottomBound);
  const int32_t i = this->top(ScissorStack);
  scissorRectStack[i] = FixedRect(left, top, right, bottom);
  scissorModeStack[i] = mode;
  // The origins are stored per level so they are pushed and popped with the rectangle they
  // produced.
  scissorLeftOrigin[i] = align.leftOrigin;
  scissorRightOrigin[i] = align.rightOrigin;
  state->recorder.markChanged(Change::Scissor);
}

void RDP::pushScissor()
{
  pushStack(stackSize[ScissorStack], scissorRectStack, scissorModeStack, scissorLeftOrigin, scissorRightOrigin);
}

void RDP::popScissor()
{
  if (popStack(stackSize[ScissorStack]))
  {
    state->recorder.markChanged(Change::Scissor);
  }
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5)
{
  convertK = {k0, k1, k2, k3, k4, k5};
  state->recorder.markChanged(Change::Convert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t)
{
  // The third argument is not used; center and scale of 255 give 1.
  keyCenter.x = float(center) / 255.0f;
  keyScale.x = float(scale) / 255.0f;
  state->recorder.markChanged(Change::Key);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB, uint32_t)
{
  keyCenter.y = float(centerG) / 255.0f;
  keyCenter.z = float(centerB) / 255.0f;
  keyScale.y = float(scaleG) / 255.0f;
  keyScale.z = float(scaleB) / 255.0f;
  state->recorder.markChanged(Change::Key);
}

void RDP::setExtendedDrawFlag(bool on)
{
  // Sets bit 0 only; setExtendedDrawFlagBits owns bits 1 and 2 and setExtendedDrawFlagBit3 bit 3,
  // so each setter leaves the others' bits alone.
  extendedDrawFlags = (extendedDrawFlags & ~1u) | (on ? 1u : 0u);
  state->recorder.markChanged(Change::ExtendedFlags);
}

void RDP::setExtendedDrawFlagBits(uint8_t value)
{
  // value 3 sets both bits 1 and 2; bits of value above bit 1 are dropped.
  extendedDrawFlags = (extendedDrawFlags & ~6u) | (uint32_t(value & 3) << 1);
  state->recorder.markChanged(Change::ExtendedFlags);
}

void RDP::setExtendedDrawFlagBit3(bool on)
{
  extendedDrawFlags = (extendedDrawFlags & ~8u) | (on ? 8u : 0u);
  state->recorder.markChanged(Change::ExtendedFlags);
}

void RDP::checkImageChanges()
{
  if (!colorImage.changed && !depthImage.changed)
  {
    return;
  }
  // Flushing first keeps the draws recorded so far with the previous framebuffer pair before the
  // new one is submitted.
  state->recorder.flush();
  // When both images changed, the color reason is reported.
  state->recorder.submitFramebufferPair(colorImage.changed ? FlushReason::ColorImageChanged
                                                           : FlushReason::DepthImageChanged);
  // The pair always carries both current images, even when only one of them changed.
  state->submitter.workload()->addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                                  depthImage.address);
  // Clearing the flags means the next call does nothing until a setter records a different image.
  colorImage.changed = false;
  depthImage.changed = false;
  state->recorder.markChanged(Change::FramebufferPair);
}
} // namespace Kiln

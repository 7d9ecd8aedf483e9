/*
 * Turns RDP rectangles and raw triangle commands into vertices in the current workload's draw
 * data, and records which screen areas each draw touches. fillRect and texRect pass the stored
 * rectangle alignment to their aligned forms, which adjust corners for the other-mode bits and
 * then meet in drawRect. drawTriangleCommand decodes edge and attribute coefficients into three
 * vertices for drawTriangle. Both paths bring the recorder's draw call up to date before appending
 * vertices and merge their bounds and the scissor into the current framebuffer pair. drawRect also
 * widens the texcoord range of the draw call's tiles through extendTileBounds.
 */
#include "kiln/base/ColorPacking.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <cmath>

namespace Kiln
{
namespace
{
// This is bit 21 of the other mode's high word, the upper bit of the two-bit field that
// texRectAligned compares with 2, so it is set for field values 2 and 3.
constexpr uint32_t CopyOrFillBit = 0x200000;
constexpr uint32_t DepthUpdateBit = 0x20;
constexpr uint32_t PerspectiveBit = 0x80000;

// These are the normalised corners of a rectangle's two triangles; vertices 4 and 5 repeat corners
// 1 and 2.
constexpr float s_corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};

int32_t addClamped(int32_t a, int32_t b)
{
  // The sum is taken in 64 bits so that a coordinate near the int32 limits clamps instead of
  // wrapping, e.g. INT32_MAX plus 5 stays INT32_MAX.
  return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// Float to int for coordinates decoded from commands: NaN reads as 0, infinities clamp.
int32_t toInt(double value)
{
  if (std::isnan(value))
  {
    return 0;
  }
  return int32_t(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

// Texture coordinate of a rectangle at an offset of `pixels` from its first edge.
float rectCoord(int16_t start, int32_t pixels, int16_t step)
{
  // Worked: start 64, pixels 8 and step 1024 give (8192 + 32768) >> 7 = 320, and 320 / 32 = 10.0.
  const int64_t value = (int64_t(start) * 128 + int64_t(pixels) * step * 4) >> 7;
  return float(int32_t(value)) / 32.0f;
}

uint32_t word32(const DisplayList* command, uint32_t index)
{
  // index counts 32-bit words: even indices are a record's w0 and odd ones its w1, so index 5 is
  // w1 of record 2.
  const DisplayList& record = command[index / 2];
  return (index & 1) != 0 ? record.w1 : record.w0;
}

uint16_t half16(const DisplayList& record, uint32_t index)
{
  // Index 0 and 1 are the high and low halves of w0, and 2 and 3 those of w1.
  const uint32_t word = index < 2 ? record.w0 : record.w1;
  return uint16_t((index & 1) != 0 ? word : word >> 16);
}

// One attribute block: value, DxDx, DxDe per component, as S15.16.
struct Coefficients
{
  double value[4];
  double dxdx[4];
  double dxde[4];

  Coefficients(const DisplayList* block)
  {
    for (uint32_t i = 0; i < 4; i++)
    {
      auto join = [&](uint32_t intRecord, uint32_t fracRecord)
      {
        // A component's integer half comes from one record and its fraction from another, e.g.
        // 0x0001 and 0x8000 give 0x18000 / 65536 = 1.5. Value pairs records 0 and 2, DxDx pairs 1
        // and 3, and DxDe pairs 4 and 6.
        const int32_t fixed = int32_t((uint32_t(half16(block[intRecord], i)) << 16) | half16(block[fracRecord], i));
        return double(fixed) / 65536.0;
      };
      value[i] = join(0, 2);
      dxdx[i] = join(1, 3);
      dxde[i] = join(4, 6);
    }
  }

  double at(uint32_t component, double dy, double dx) const
  {
    // The attribute changes linearly: by DxDe per row dy and by DxDx per column dx from the
    // block's reference point.
    return value[component] + dxde[component] * dy + dxdx[component] * dx;
  }
};
} // namespace

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)
{
  fillRectAligned(ulx, uly, lrx, lry, rectAlign);
}

void RDP::fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& align)
{
  // An inverted rectangle draws nothing.
  if (lrx < ulx || lry < uly)
  {
    return;
  }
  if ((otherMode.H & CopyOrFillBit) != 0)
  {
    // The lower-right corner gets its two low bits set, e.g. 1276 becomes 1279; in the same mode
    // drawRect clears those bits of the upper-left corner.
    lrx |= 3;
    lry |= 3;
  }
  drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, align);
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
                  int16_t dtdy, bool flip)
{
  texRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                         int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& align)
{
  DrawCall& call = state->recorder.drawCall;
  // The texture state is rewritten and marked changed only when it differs, so repeated rectangles
  // with the same tile leave it unmarked.
  if (call.textureOn != 1 || call.textureTile != (tile & 7) || call.textureLevels != 1)
  {
    call.textureOn = 1;
    call.textureTile = tile & 7;
    call.textureLevels = 1;
    state->recorder.markChanged(Change::Texture);
  }
  // When this other-mode field is 2, the lower-right corner gets its two low bits set and dsdx is
  // divided by 4 through a shift, e.g. 4096 becomes 1024.
  if (((otherMode.H >> 20) & 3) == 2)
  {
    lrx |= 3;
    lry |= 3;
    dsdx = int16_t(dsdx >> 2);
  }
  drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, align);
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip, const ExtendedAlignment& a)
{
  if ((otherMode.H & CopyOrFillBit) != 0)
  {
    // The upper-left corner is snapped down to a multiple of 4, e.g. 1282 becomes 1280.
    ulx &= ~3;
    uly &= ~3;
  }
  int32_t left = addClamped(ulx, a.leftOffset);
  const int32_t top = addClamped(uly, a.topOffset);
  int32_t right = addClamped(lrx, a.rightOffset);
  int32_t bottom = addClamped(lry, a.bottomOffset);
  const FixedRect& sc = scissor();
  // With fixRectLR on, a right or bottom edge within 4 of the scissor's lower-right edge is
  // snapped to it, but only if that stays past the opposite edge; e.g. right 1276 with scissor lrx
  // 1280 becomes 1280.
  if (state->services.enhancementConfig->rect.fixRectLR && !sc.isNull())
  {
    if (std::abs(int64_t(sc.lrx) - right) < 5 && sc.lrx > left)
    {
      right = sc.lrx;
    }
    if (std::abs(int64_t(sc.lry) - bottom) < 5 && sc.lry > top)
    {
      bottom = sc.lry;
    }
  }
  // Only the x edges are moved toward an origin; top and bottom receive only their offsets.
  left = alignX(left, a.leftOrigin);
  right = alignX(right, a.rightOrigin);
  const FixedRect rect(left, top, right, bottom);
  // An empty rect returns before any image check, flush or projection change.
  if (rect.isEmpty())
  {
    return;
  }

  checkImageChanges();
  // The recorder is flushed on every drawn rectangle, even when the pair's last projection is
  // already a rectangle; drawTriangle flushes only when it adds a projection.
  state->recorder.flush();
  Workload& workload = *state->submitter.workload();
  FramebufferPair& pair = workload.currentFramebufferPair();
  if (!pair.isLastProjection(0, ProjectionType::Rectangle))
  {
    pair.addProjection(0, ProjectionType::Rectangle);
  }
  // The whole rect counts as drawn. Only its part inside a non-null scissor counts for colour, and
  // it counts for depth only when the depth-update bit of the low other-mode word is set.
  pair.drawnRect.merge(rect);
  if (!sc.isNull())
  {
    pair.scissorRect.merge(sc);
    const FixedRect drawn = sc.intersection(rect);
    if (!drawn.isNull())
    {
      pair.drawColorRect.merge(drawn);
      if ((otherMode.L & DepthUpdateBit) != 0)
      {
        pair.drawDepthRect.merge(drawn);
      }
    }
  }

  // flushIfChanged runs before the rect fields are written, so those fields describe this
  // rectangle's draw call; attributes are recomputed only when it reports a change.
  const bool changed = state->recorder.flushIfChanged();
  DrawCall& call = state->recorder.drawCall;
  call.minWorldMatrix = 0;
  call.maxWorldMatrix = 0;
  call.rect = rect;
  call.rectDsdx = uint16_t(dsdx);
  call.rectDtdy = uint16_t(dtdy);
  call.rectLeftOrigin = a.leftOrigin;
  call.rectRightOrigin = a.rightOrigin;
  call.rectMode = rectExtendedMode;
  if (changed)
  {
    state->recorder.updateDrawCallAttributes();
  }

  const int32_t width = rect.right(true) - rect.left(true);
  const int32_t height = rect.bottom(true) - rect.top(true);
  // When top has nonzero low two bits, t is shifted by (dtdy >> 5) / 32, e.g. dtdy 1024 adds 1.0.
  const float bias = (top & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
  auto coords = [&](int32_t x, int32_t y)
  {
    // Under flip, s runs down the rows and t runs across, so the x and y offsets are swapped.
    const int32_t along = flip ? y : x;
    const int32_t down = flip ? x : y;
    return Float2{rectCoord(s, along, dsdx), rectCoord(t, down, dtdy) + bias};
  };
  const Float2 first{float(s) / 32.0f, float(t) / 32.0f + bias};
  const Float2 last = coords(width, height);
  // b and c are the upper-right and lower-left texcoords, swapped under flip; paired with
  // s_corners, corner (1, 1) gets b and corner (-1, -1) gets c.
  const Float2 b = flip ? Float2{first.x, last.y} : Float2{last.x, first.y};
  const Float2 c = flip ? Float2{last.x, first.y} : Float2{first.x, last.y};
  const Float2 texcoords[6] = {first, b, c, last, b, c};
  DrawData& data = workload.drawData;
  for (uint32_t i = 0; i < 6; i++)
  {
    data.rawPos.insert(data.rawPos.end(), {s_corners[i][0], s_corners[i][1], 0.0f, 1.0f});
    data.rawTc.insert(data.rawTc.end(), {texcoords[i].x, texcoords[i].y});
    // Positions are normalised corners and colours are zero; the rectangle itself travels in
    // call.rect.
    data.rawCol.insert(data.rawCol.end(), {0.0f, 0.0f, 0.0f, 0.0f});
  }
  call.triangleCount += 2;

  // Tile ranges take the whole rectangle's texcoords when no scissor clips it, otherwise only
  // those of its visible part, and nothing when no part is visible.
  if (sc.isNull() || sc.fullyContains(rect))
  {
    extendTileBounds(first.x, first.y);
    extendTileBounds(last.x, last.y);
    return;
  }
  const FixedRect visible = sc.intersection(rect);
  if (visible.isNull())
  {
    return;
  }
  const Float2 near = coords(visible.left(true) - rect.left(true), visible.top(true) - rect.top(true));
  const Float2 far = coords(visible.right(true) - rect.left(true), visible.bottom(true) - rect.top(true));
  extendTileBounds(near.x, near.y);
  extendTileBounds(far.x, far.y);
}

void RDP::extendTileBounds(float s, float t)
{
  const DrawCall& call = state->recorder.drawCall;
  std::vector<DrawCallTile>& tiles = state->submitter.workload()->drawData.textureTiles;
  // The draw call's tile range is clamped to the tile list's size.
  const size_t end = std::min<size_t>(size_t(call.tileIndex) + call.tileCount, tiles.size());
  for (size_t i = call.tileIndex; i < end; i++)
  {
    DrawCallTile& tile = tiles[i];
    // Minimums take the truncated coordinate and maximums the ceiled one, e.g. s 2.25 widens the
    // range to cover 2 through 3.
    tile.minTexcoord[0] = std::min(tile.minTexcoord[0], toInt(std::trunc(s)));
    tile.minTexcoord[1] = std::min(tile.minTexcoord[1], toInt(std::trunc(t)));
    tile.maxTexcoord[0] = std::max(tile.maxTexcoord[0], toInt(std::ceil(s)));
    tile.maxTexcoord[1] = std::max(tile.maxTexcoord[1], toInt(std::ceil(t)));
  }
}

void RDP::drawTriangle(uint32_t count, const Float4* positions, const Float2* texcoords, const Float4* colors,
                       uint8_t tile, uint8_t levels)
{
  DrawCall& call = state->recorder.drawCall;
  // Levels are stored counting from one, so a command value of 0 stores 1.
  if (call.textureOn != 1 || call.textureTile != (tile & 7) || call.textureLevels != levels + 1)
  {
    call.textureOn = 1;
    call.textureTile = tile & 7;
    call.textureLevels = uint8_t(levels + 1);
    state->recorder.markChanged(Change::Texture);
  }
  checkImageChanges();
  Workload& workload = *state->submitter.workload();
  FramebufferPair& pair = workload.currentFramebufferPair();
  if (!pair.isLastProjection(0, ProjectionType::Triangle))
  {
    // The flush happens only when the pair switches to the triangle projection, so consecutive
    // triangles skip it.
    state->recorder.flush();
    pair.addProjection(0, ProjectionType::Triangle);
  }
  const bool changed = state->recorder.flushIfChanged();
  call.minWorldMatrix = 0;
  call.maxWorldMatrix = 0;
  if (changed)
  {
    state->recorder.updateDrawCallAttributes();
  }

  DrawData& data = workload.drawData;
  FixedRect bounds;
  for (uint32_t i = 0; i < count * 3; i++)
  {
    const Float4& p = positions[i];
    data.rawPos.insert(data.rawPos.end(), {p.x, p.y, p.z, p.w});
    data.rawTc.insert(data.rawTc.end(), {texcoords[i].x, texcoords[i].y});
    data.rawCol.insert(data.rawCol.end(), {colors[i].x, colors[i].y, colors[i].z, colors[i].w});
    // Each vertex adds a box from its position times 4 to its ceiled position times 4, e.g. x 10.3
    // spans 41 to 44.
    bounds.merge(FixedRect(toInt(double(p.x) * 4.0), toInt(double(p.y) * 4.0), toInt(std::ceil(double(p.x)) * 4.0),
                           toInt(std::ceil(double(p.y)) * 4.0)));
  }
  call.triangleCount += count;

  const FixedRect& sc = scissor();
  pair.drawnRect.merge(bounds);
  if (!sc.isNull())
  {
    pair.scissorRect.merge(sc);
    // These are the same coverage rules as in drawRect, applied to the vertices' bounding box.
    const FixedRect drawn = bounds.intersection(sc);
    if (!drawn.isNull())
    {
      pair.drawColorRect.merge(drawn);
      if ((otherMode.L & DepthUpdateBit) != 0)
      {
        pair.drawDepthRect.merge(drawn);
      }
    }
  }
}

const DisplayList* RDP::drawTriangleCommand(const DisplayList* command, uint32_t wordCount)
{
  const uint32_t w0 = command->w0;
  // Bits 27 to 29 equal to 1 mean command bytes 0x08 to 0x0F; any other command is returned
  // unchanged and nothing is drawn.
  if (((w0 >> 27) & 7) != 1)
  {
    return command;
  }
  const bool shade = (w0 & (1u << 26)) != 0;
  const bool textured = (w0 & (1u << 25)) != 0;
  const bool depth = (w0 & (1u << 24)) != 0;
  // Length counts 64-bit records: 4 for the edges plus 8 for shade, 8 for texture and 2 for depth,
  // so 0x0F needs 22. A shorter wordCount returns the command itself.
  const uint32_t length = 4 + (shade ? 8 : 0) + (textured ? 8 : 0) + (depth ? 2 : 0);
  if (length > wordCount)
  {
    return command;
  }

  // yl is the low half of word 0, and ym and yh are the high and low halves of word 1; all three
  // are divided by 4.
  const double yl = double(int16_t(word32(command, 0))) / 4.0;
  const double ym = double(int16_t(word32(command, 1) >> 16)) / 4.0;
  const double yh = double(int16_t(word32(command, 1))) / 4.0;
  auto fixed = [&](uint32_t index) { return double(int32_t(word32(command, index))) / 65536.0; };
  // xl, xh and the major-edge slope dxhdy are s15.16 values in words 2, 4 and 5.
  const double xl = fixed(2);
  const double xh = fixed(4);
  const double dxhdy = fixed(5);
  const double y0 = std::floor(yh);
  // x0 is where the major edge would cross y = 0, so dxhdy * y + x0 gives its x at any y. The
  // first two vertices lie on that edge at yh and yl, and the third is xl at ym.
  const double x0 = xh - dxhdy * y0;
  const double xs[3] = {dxhdy * yh + x0, dxhdy * yl + x0, xl};
  const double ys[3] = {yh, yl, ym};
  // Attributes are measured from row y0 = floor(yh) on the major edge, so dx is zero for the two
  // major-edge vertices; e.g. yh 10.25 gives y0 10 and dy 0.25.
  const double dy[3] = {yh - y0, yl - y0, ym - y0};
  const double dx[3] = {0.0, 0.0, xl - (dxhdy * ym + x0)};

  const DisplayList* block = command + 4;
  Float4 colors[3];
  if (shade)
  {
    const Coefficients rgba(block);
    for (uint32_t k = 0; k < 3; k++)
    {
      // Shade is divided by 255, so 255 maps to 1.0.
      colors[k] = {float(rgba.at(0, dy[k], dx[k]) / 255.0), float(rgba.at(1, dy[k], dx[k]) / 255.0),
                   float(rgba.at(2, dy[k], dx[k]) / 255.0), float(rgba.at(3, dy[k], dx[k]) / 255.0)};
    }
    // Blocks follow in shade, texture, depth order, so each present block moves the next one 8
    // records on.
    block += 8;
  }
  Float2 texcoords[3];
  float ws[3] = {1.0f, 1.0f, 1.0f};
  if (textured)
  {
    const Coefficients stw(block);
    const bool perspective = (otherMode.H & PerspectiveBit) != 0;
    for (uint32_t k = 0; k < 3; k++)
    {
      const double s = stw.at(0, dy[k], dx[k]);
      const double t = stw.at(1, dy[k], dx[k]);
      if (perspective)
      {
        const double w = stw.at(2, dy[k], dx[k]);
        // With perspective on, s and t are divided by the third component w and scaled by 1024,
        // and the vertex w becomes 65536000 / w.
        ws[k] = float(65536000.0 / w);
        texcoords[k] = {float(s / w * 1024.0), float(t / w * 1024.0)};
      }
      else
      {
        // Without perspective the factor 1024 / 16384 divides by 16, e.g. s 320 gives 20.
        texcoords[k] = {float(s * 1024.0 / 16384.0), float(t * 1024.0 / 16384.0)};
      }
    }
    block += 8;
  }
  float zs[3] = {0.0f, 0.0f, 0.0f};
  if (depth)
  {
    // Z is s15.16; the RDP compares and stores it as z18, Z shifted right by 13.
    const double toZ18 = 1.0 / 8192.0;
    // In the depth block, z and DzDx are record 0's two words and DzDe is record 1's w0.
    const double z = double(int32_t(block[0].w0)) * toZ18;
    const double dzdx = double(int32_t(block[0].w1)) * toZ18;
    const double dzde = double(int32_t(block[1].w0)) * toZ18;
    for (uint32_t k = 0; k < 3; k++)
    {
      zs[k] = depthFromZ18(z + dzde * dy[k] + dzdx * dx[k]);
    }
  }
  Float4 positions[3];
  for (uint32_t k = 0; k < 3; k++)
  {
    positions[k] = {float(xs[k]), float(ys[k]), zs[k], ws[k]};
  }
  // The tile is w0 bits 16 to 18 and the levels are bits 19 to 21; drawTriangle stores levels + 1.
  drawTriangle(1, positions, texcoords, colors, uint8_t((w0 >> 16) & 7), uint8_t((w0 >> 19) & 7));
  // The returned address is the one just past every block that the flag bits declared.
  return command + length;
}
} // namespace Kiln

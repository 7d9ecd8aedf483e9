#pragma once

#include "easel/RenderTypes.h"
#include "kiln/base/records/FixedRect.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Placement of a game frame's drawing in a target wider than the game's aspect: whole-width or compressed toward
// an anchor (left edge, right edge or centre), with split-screen halves and black bands behind full-width fills.
namespace Kiln
{

struct FramebufferPair;
struct Projection;
struct Workload;

// Flags the host sets per graphics task and counters it reads at any time.
struct WideScreenShared
{
  std::atomic<bool> hostWidescreen{false};
  std::atomic<bool> hostHudPassActive{false};
  std::atomic<uint64_t> splitViewCount{0};
  std::atomic<uint64_t> splitFillCount{0};
  std::atomic<uint64_t> bandFillCount{0};
};
WideScreenShared& wideScreenShared();

// The pair's values the placement reads.
struct WideScreenParams
{
  uint32_t fbWidth = 0;
  float resolutionScale[2] = {1.0f, 1.0f};
  float nativeAspectRatio = 4.0f / 3.0f;
  float targetAspectRatio = 4.0f / 3.0f;
  float extendedAspectFactor = 0.0f;
  float horizontalMisalignment = 0.0f;
  uint32_t targetHeight = 0;
};

easel::RenderRect mapScissor(const FixedRect& rect, const float resolutionScale[2], uint32_t fbWidth, float aspectScale,
                             float t, int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin);
easel::RenderViewport mapViewport(const FixedRect& rect, const float resolutionScale[2], uint32_t fbWidth,
                                  float aspectScale, float t, float misalignment, uint16_t leftOrigin,
                                  uint16_t rightOrigin);

// The clip rectangle of a transformed projection from its RSP viewport and clip ratios.
FixedRect projectionClipRect(const Workload& workload, const Projection& projection);
// Whether rect's horizontal span is a left or right half of pairRect; with heightRule it must also be at least
// three quarters of the pair's height.
bool isHalf(const FixedRect& rect, const FixedRect& pairRect, bool heightRule);
// Bit 1: a left-half view, bit 2: a right-half view; 3 is a split-screen pair.
uint32_t classifySplitHalves(uint32_t projectionCount, const FramebufferPair& pair, const Workload& workload,
                             const FixedRect& pairRect, bool force);

// Values fixed once per pair.
struct PairPlacement
{
  FixedRect pairRect;
  float ratio = 0.0f;
  bool adjust = false;
  float K = 1.0f; // target / native aspect when adjusting
  float J = 1.0f; // compression that keeps the game's aspect
  float W = 0.0f;
  float H = 0.0f;
  float B = 0.0f; // half of the extra width, in target pixels
  int32_t margin = 0;
  uint32_t split = 0;
  bool bands = false;
};
PairPlacement placePair(const WideScreenParams& params, const FramebufferPair& pair, const Workload& workload,
                        const FixedRect& pairRect);

struct ProjectionPlacement
{
  FixedRect clipRect;
  FixedRect viewScissor;
  bool covers = false;
  bool horiz = false;
  bool wide = false;
  float aspect = 1.0f;
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {0.0f, 0.0f};
  easel::RenderViewport viewport;
};
// Decides a transformed projection and writes the diagnostic line when it is on.
ProjectionPlacement placeProjection(const WideScreenParams& params, const PairPlacement& pair, const Workload& workload,
                                    const Projection& projection, uint32_t projectionIndex);

struct FillPlacement
{
  easel::RenderRect clearRect;
  easel::RenderRect bandRect;
  bool bandFill = false;
};
// A fill's rectangles, clipped to the draw's scissor when it has one, as the RDP clips fills. With oddColumns, the
// fill's odd framebuffer columns inside the rectangle it colours (the band of a band fill) are appended to it.
FillPlacement placeFill(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& fill,
                        uint16_t leftOrigin, uint16_t rightOrigin, const FixedRect& scissor, uint16_t scissorLeftOrigin,
                        uint16_t scissorRightOrigin, bool hasColorTarget,
                        std::vector<easel::RenderRect>* oddColumns = nullptr);

struct DrawPlacement
{
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {0.0f, 0.0f};
  easel::RenderRect scissor;
};
// aspectMode: 0 automatic, 1 wide, 2 keep aspect.
DrawPlacement placeRectangle(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& rect,
                             uint16_t rectLeftOrigin, uint16_t rectRightOrigin, const FixedRect& scissor,
                             uint16_t scissorLeftOrigin, uint16_t scissorRightOrigin, uint8_t aspectMode,
                             bool fromFramebuffer);
DrawPlacement placeRawTriangles(const WideScreenParams& params, const PairPlacement& pair, const FixedRect& scissor,
                                uint16_t scissorLeftOrigin, uint16_t scissorRightOrigin);

} // namespace Kiln

/*
 * Checks the render-target and framebuffer bookkeeping that needs no GPU. It covers the
 * scaled-size arithmetic with its clamps and even-width adjustment, and the target manager's keyed
 * lookup with overrides layered over owned targets. It also covers description and key hashing,
 * and the framebuffer manager's per-address extent and modification tracking.
 */
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RenderTargetManager.h"

#include <gtest/gtest.h>

namespace Kiln
{
namespace
{
TEST(RenderTargetSizes, ScaledSizesAndMisalignment)
{
  // One table row: the source size, the per-axis scale, and the size and misalignment that
  // computeScaledSize must produce.
  struct Case
  {
    uint32_t width;
    uint32_t height;
    float scale[2];
    uint32_t outWidth;
    uint32_t outHeight;
    uint32_t misalignment;
  };
  // Edge rows: a zero size or a zero scale still yields 1 x 1. A width of 10000 at 2x is clamped
  // to 16384, while its height of 10 is doubled to 20. A width of 301 at 1.33 gives 400.33, which
  // the expected 400 shows is truncated.
  const Case cases[] = {
      {320, 240, {2.0f, 2.0f}, 640, 480, 0}, {320, 240, {3.0f, 2.0f}, 960, 480, 0},
      {320, 240, {2.5f, 2.0f}, 800, 480, 0}, {321, 240, {2.0f, 3.0f}, 642, 720, 2},
      {0, 0, {1.0f, 1.0f}, 1, 1, 0},         {10000, 10, {2.0f, 2.0f}, 16384, 20, 0},
      {320, 240, {1.5f, 1.5f}, 480, 360, 0}, {301, 240, {1.33f, 1.0f}, 400, 240, 0},
      {320, 240, {0.0f, 0.0f}, 1, 1, 0},     {320, 240, {1.0f, 1.0f}, 320, 240, 0},
  };
  for (const Case& c : cases)
  {
    uint32_t outWidth = 0;
    uint32_t outHeight = 0;
    // Seeded with 99 so that a call that never writes the misalignment fails every row, including
    // those that expect 0.
    uint32_t misalignment = 99;
    RenderTarget::computeScaledSize(c.width, c.height, c.scale, outWidth, outHeight, misalignment);
    EXPECT_EQ(outWidth, c.outWidth) << c.width << " x" << c.scale[0];
    EXPECT_EQ(outHeight, c.outHeight) << c.height << " x" << c.scale[1];
    EXPECT_EQ(misalignment, c.misalignment) << c.width << " x" << c.scale[0] << "," << c.scale[1];
  }
}

TEST(RenderTargetSizes, ScaledWidthsAreEven)
{
  float scale[2] = {1.0f, 1.0f};
  // For width 319, scale[0] becomes 320/319, so 319 times that scale is exactly 320. The vertical
  // scale is left untouched.
  RenderTarget::adjustScaleForEvenWidth(319, scale);
  EXPECT_FLOAT_EQ(scale[0], 320.0f / 319.0f);
  EXPECT_FLOAT_EQ(scale[1], 1.0f);
  for (uint32_t width : {1u, 3u, 301u, 320u, 641u})
  {
    // A fractional horizontal scale such as 1.37 would otherwise give odd widths like 301 * 1.37 =
    // 412.37. After adjustment, every listed width must scale to an even number.
    float s[2] = {1.37f, 2.0f};
    RenderTarget::adjustScaleForEvenWidth(width, s);
    uint32_t outWidth = 0;
    uint32_t outHeight = 0;
    uint32_t misalignment = 0;
    RenderTarget::computeScaledSize(width, 240, s, outWidth, outHeight, misalignment);
    EXPECT_EQ(outWidth % 2, 0u) << width;
  }
  float untouched[2] = {2.0f, 2.0f};
  RenderTarget::adjustScaleForEvenWidth(0, untouched);
  EXPECT_FLOAT_EQ(untouched[0], 2.0f) << "a zero width leaves the scale alone";
}

TEST(RenderTargetManager, KeysTargetsAndOverrides)
{
  // A key counts as null when its second or fourth field is zero. A zero first field, as on the
  // last line, does not make it null.
  EXPECT_TRUE((RenderTargetKey{0x100000, 0, 2, 1}).isNull());
  EXPECT_TRUE((RenderTargetKey{0x100000, 320, 2, 0}).isNull());
  EXPECT_FALSE((RenderTargetKey{0, 320, 2, 1}).isNull());

  RenderTargetManager manager;
  easel::RenderMultisampling four;
  four.sampleCount = 4;
  manager.setMultisampling(four);
  manager.setUsesHDR(true);
  const RenderTargetKey color = {0x100000, 320, 2, 1};
  const RenderTargetKey depth = {0x100000, 320, 2, 2};
  // get inserts a fresh, empty target on a miss. The target takes the manager's current
  // multisampling and HDR settings, which is why they are set first.
  RenderTarget* target = manager.get(color);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->isEmpty());
  EXPECT_EQ(target->address, 0x100000u);
  EXPECT_EQ(target->usage, 1u);
  EXPECT_EQ(target->multisampling.sampleCount, 4u);
  EXPECT_TRUE(target->usesHDR);
  EXPECT_EQ(manager.get(color), target);
  EXPECT_NE(manager.get(depth), target) << "keys that differ in use get their own targets";
  EXPECT_EQ(manager.find({0x200000, 320, 2, 1}), nullptr);
  EXPECT_EQ(manager.targets.size(), 2u) << "find never inserts";

  // An override is a target the manager does not own. It shadows the owned target for the same key
  // until removed, unless the caller passes true to reach the owned one.
  RenderTarget interpolated(0x100000, 1, easel::RenderMultisampling(), false);
  manager.setOverride(color, &interpolated);
  EXPECT_EQ(manager.get(color), &interpolated);
  EXPECT_EQ(manager.find(color), &interpolated);
  EXPECT_EQ(manager.get(color, true), target);
  EXPECT_EQ(manager.find(color, true), target);
  // destroyAll clears only owned targets. The override still shadows the key afterwards, so it
  // must be removed separately.
  manager.destroyAll();
  EXPECT_TRUE(manager.targets.empty());
  EXPECT_EQ(manager.overrides.size(), 1u) << "destroyAll leaves the overrides";
  manager.removeOverride(color);
  // Once the override is gone, get creates a new owned target because the old one was destroyed.
  RenderTarget* fresh = manager.get(color);
  EXPECT_NE(fresh, &interpolated);
  EXPECT_EQ(manager.get(color, true), fresh);
}

TEST(RenderFramebufferCache, DescriptionsHashAllTheirBytes)
{
  RenderFramebufferCache::Description a;
  a.colorKey = {0x100000, 320, 2, 1};
  RenderFramebufferCache::Description b = a;
  EXPECT_EQ(RenderFramebufferCache::hashDescription(a), RenderFramebufferCache::hashDescription(b));
  // The discriminator and the depth key both take part in the hash, so descriptions differing only
  // in either land in separate cache entries.
  b.discriminator = 1;
  EXPECT_NE(RenderFramebufferCache::hashDescription(a), RenderFramebufferCache::hashDescription(b));
  b = a;
  b.depthKey = {0x200000, 320, 2, 2};
  EXPECT_NE(RenderFramebufferCache::hashDescription(a), RenderFramebufferCache::hashDescription(b));
  EXPECT_NE((RenderTargetKey{1, 320, 2, 1}).hash(), (RenderTargetKey{1, 320, 2, 2}).hash());
}

TEST(FramebufferManager, TracksHeightAndExtent)
{
  FramebufferManager manager;
  // The first get for an address marks the width as changed. The extent is 320 x 2 bytes per row
  // times 100 rows, 64,000 bytes past the address.
  Framebuffer& fb = manager.get(0x100000, 2, 320, 100);
  EXPECT_TRUE(fb.widthChanged);
  EXPECT_EQ(fb.addressEnd, 0x100000u + 640u * 100u);
  // A smaller height with the same width keeps the larger height, because height only grows until
  // a width change or a frame reset.
  manager.get(0x100000, 2, 320, 80);
  EXPECT_FALSE(fb.widthChanged);
  EXPECT_EQ(fb.height, 100u) << "the lowest row drawn since the last change";
  fb.loadedRows = 50;
  // A width change resets the height to the new draw's rows and discards any loaded rows.
  manager.get(0x100000, 2, 640, 80);
  EXPECT_TRUE(fb.widthChanged);
  EXPECT_EQ(fb.height, 80u);
  EXPECT_EQ(fb.loadedRows, 0u);
  EXPECT_EQ(manager.find(0x100000), &fb);
  // Lookup is by exact start address. An address inside the framebuffer's range finds nothing.
  EXPECT_EQ(manager.find(0x100002), nullptr);
  EXPECT_EQ(manager.framebuffers.size(), 1u);
  manager.resetFrameTracking();
  manager.get(0x100000, 2, 640, 20);
  EXPECT_EQ(fb.height, 20u);

  // isModifiedAs is true only for a usage other than the one recorded. After clearModifiedRect, no
  // usage counts as modified.
  fb.modifiedUsage = 2;
  EXPECT_TRUE(fb.isModifiedAs(1));
  EXPECT_FALSE(fb.isModifiedAs(2));
  fb.clearModifiedRect();
  EXPECT_FALSE(fb.isModifiedAs(1));
}
} // namespace
} // namespace Kiln

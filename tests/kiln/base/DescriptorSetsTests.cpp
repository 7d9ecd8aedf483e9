/*
 * Checks what each descriptor set type lays out: its range types, binding numbers and counts, the
 * range indices kept in its fields, where immutable samplers land, and that the builder copies the
 * sampler arrays it is given. expectRuns expands a compact list of binding runs into the
 * one-descriptor ranges the sets are expected to hold.
 */
#include "kiln/base/RendererDescriptorSets.h"

#include <gtest/gtest.h>

namespace Kiln
{
namespace
{

using Range = easel::RenderDescriptorRangeType;

// A stand-in sampler: the sets only keep its address.
class FakeSampler final : public easel::RenderSampler
{
};

// Both SamplerSets are filled with separately allocated fakes, so every immutable sampler pointer
// compared below identifies one member of one group.
struct Samplers
{
  FakeSampler fakes[2][SamplerSet::Count];
  SamplerSet linear;
  SamplerSet nearest;

  Samplers()
  {
    for (uint32_t i = 0; i < SamplerSet::Count; i++)
    {
      linear.samplers[i] = std::make_unique<FakeSampler>();
      nearest.samplers[i] = std::make_unique<FakeSampler>();
    }
  }
};

// One run of consecutive bindings of a single type; expectRuns turns it into count ranges of one
// descriptor each.
struct RangeRun
{
  Range type;
  uint32_t firstBinding;
  uint32_t count;
};

// Checks that the set's ranges are exactly the runs of consecutive single-descriptor bindings listed.
void expectRuns(const DescriptorSetBuilder& set, std::initializer_list<RangeRun> runs)
{
  size_t index = 0;
  for (const RangeRun& run : runs)
  {
    for (uint32_t i = 0; i < run.count; i++, index++)
    {
      ASSERT_LT(index, set.ranges().size());
      const easel::RenderDescriptorRange& range = set.ranges()[index];
      EXPECT_EQ(range.type, run.type) << "range " << index;
      EXPECT_EQ(range.binding, run.firstBinding + i) << "range " << index;
      EXPECT_EQ(range.count, 1u) << "range " << index;
      // Only sampler ranges may carry an immutable sampler array; any other type must leave it
      // null.
      EXPECT_EQ(range.immutableSampler != nullptr, run.type == Range::SAMPLER) << "range " << index;
    }
  }
  EXPECT_EQ(index, set.ranges().size());
  // The description must point at the builder's own range storage, and get() must stay null for
  // these sets, all of which are made here with nullptr.
  EXPECT_EQ(set.desc().descriptorRangesCount, set.ranges().size());
  EXPECT_EQ(set.desc().descriptorRanges, set.ranges().data());
  EXPECT_EQ(set.get(), nullptr);
}

TEST(RendererDescriptorSets, CommonSetRangesWithAndWithoutRayTracing)
{
  Samplers samplers;
  for (bool raytracing : {false, true})
  {
    SCOPED_TRACE(raytracing);
    const CommonDescriptorSet set(samplers.linear, samplers.nearest, raytracing, nullptr);
    // Binding numbers are the same either way. Without ray tracing, binding 26 is just absent, so
    // later bindings keep their numbers while their range indices drop by one, which rt makes up.
    // That gives 67 ranges with ray tracing and 66 without.
    const uint32_t rt = raytracing ? 1 : 0;
    EXPECT_EQ(set.ranges().size(), 66u + rt);
    if (raytracing)
    {
      expectRuns(set, {{Range::CONSTANT_BUFFER, 1, 1},
                       {Range::STRUCTURED_BUFFER, 2, 5},
                       {Range::SAMPLER, 7, 18},
                       {Range::CONSTANT_BUFFER, 25, 1},
                       {Range::ACCELERATION_STRUCTURE, 26, 1},
                       {Range::BYTE_ADDRESS_BUFFER, 27, 9},
                       {Range::STRUCTURED_BUFFER, 36, 5},
                       {Range::READ_WRITE_FORMATTED_BUFFER, 41, 4},
                       {Range::READ_WRITE_TEXTURE, 45, 22},
                       {Range::TEXTURE, 67, 1}});
    }
    else
    {
      expectRuns(set, {{Range::CONSTANT_BUFFER, 1, 1},
                       {Range::STRUCTURED_BUFFER, 2, 5},
                       {Range::SAMPLER, 7, 18},
                       {Range::CONSTANT_BUFFER, 25, 1},
                       {Range::BYTE_ADDRESS_BUFFER, 27, 9},
                       {Range::STRUCTURED_BUFFER, 36, 5},
                       {Range::READ_WRITE_FORMATTED_BUFFER, 41, 4},
                       {Range::READ_WRITE_TEXTURE, 45, 22},
                       {Range::TEXTURE, 67, 1}});
    }
    // These fields hold positions in ranges(), not bindings: with ray tracing,
    // accelerationStructure 25 is binding 26 and texture 66 is binding 67; without it,
    // accelerationStructure reads 0.
    EXPECT_EQ(set.accelerationStructure, raytracing ? 25u : 0u);
    EXPECT_EQ(set.rtParams, 24u);
    EXPECT_EQ(set.byteAddressBuffers[0], 25u + rt);
    EXPECT_EQ(set.texture, 65u + rt);
    // Immutable samplers: the first nine of each group, in member order, each in the set's own array.
    for (uint32_t i = 0; i < CommonDescriptorSet::SamplerCount; i++)
    {
      EXPECT_EQ(set.ranges()[set.linearSamplers[i]].immutableSampler[0], samplers.linear[SamplerSet::Member(i)]);
      EXPECT_EQ(set.ranges()[set.nearestSamplers[i]].immutableSampler[0], samplers.nearest[SamplerSet::Member(i)]);
    }
    EXPECT_NE(set.ranges()[set.linearSamplers[0]].immutableSampler,
              set.ranges()[set.linearSamplers[1]].immutableSampler);
  }
}

TEST(RendererDescriptorSets, SmallSets)
{
  // A single range of 8192 textures at binding 0, marked as the boundless last range; both
  // gTextures and gTMEM index it.
  const TextureArrayDescriptorSet textures(nullptr, 0);
  ASSERT_EQ(textures.ranges().size(), 1u);
  EXPECT_EQ(textures.ranges()[0].type, Range::TEXTURE);
  EXPECT_EQ(textures.ranges()[0].count, 8192u);
  EXPECT_EQ(textures.ranges()[0].binding, 0u);
  EXPECT_TRUE(textures.desc().lastRangeIsBoundless);
  EXPECT_EQ(textures.desc().boundlessRangeSize, 0u);
  EXPECT_EQ(textures.gTextures, 0u);
  EXPECT_EQ(textures.gTMEM, 0u);

  const FramebufferPairDescriptorSet pair(nullptr);
  expectRuns(pair, {{Range::CONSTANT_BUFFER, 0, 1}, {Range::TEXTURE, 1, 2}});
  // Range index 2 is binding 2, the second of the two textures.
  EXPECT_EQ(pair.gBackgroundDepth, 2u);
  const VertexTestZDescriptorSet testZ(nullptr);
  expectRuns(testZ, {{Range::STRUCTURED_BUFFER, 1, 2}, {Range::READ_WRITE_STRUCTURED_BUFFER, 3, 1}});
  const SmoothNormalDescriptorSet smooth(nullptr);
  expectRuns(smooth, {{Range::STRUCTURED_BUFFER, 1, 3}, {Range::READ_WRITE_STRUCTURED_BUFFER, 4, 1}});
  // Range index 3 is binding 4, the one read-write buffer.
  EXPECT_EQ(smooth.dstWorldNorm, 3u);
}

TEST(RendererDescriptorSets, BuilderCopiesSamplerArrays)
{
  FakeSampler a;
  FakeSampler b;
  const easel::RenderSampler* samplers[] = {&a, &b};
  DescriptorSetBuilder builder;
  builder.begin();
  // Each add returns the number of descriptors added before it: 0, then 3 after the three
  // textures, then 5. The total reaches 7.
  EXPECT_EQ(builder.addRange(Range::TEXTURE, 0, 3), 0u);
  EXPECT_EQ(builder.addImmutableSamplers(1, samplers, 2), 3u);
  EXPECT_EQ(builder.addImmutableSamplers(2, samplers, 2), 5u);
  builder.end();
  // Overwriting the caller's array after end() must leave the builder's copies untouched.
  samplers[0] = nullptr;
  const easel::RenderDescriptorRange& first = builder.ranges()[1];
  const easel::RenderDescriptorRange& second = builder.ranges()[2];
  EXPECT_NE(first.immutableSampler, samplers);
  EXPECT_NE(first.immutableSampler, second.immutableSampler);
  EXPECT_EQ(first.immutableSampler[0], &a);
  EXPECT_EQ(second.immutableSampler[1], &b);
  EXPECT_EQ(builder.descriptorCount(), 7u);
}

} // namespace
} // namespace Kiln

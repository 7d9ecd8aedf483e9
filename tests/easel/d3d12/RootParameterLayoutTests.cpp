/*
 * Checks how a pipeline layout description becomes root parameters. DescriptorSetSlots maps each
 * binding index of a descriptor set to a position in the view heap or the sampler heap.
 * RootParameterLayout numbers push constants, per-set descriptor tables and root descriptors, and
 * fills the range lists those tables point into. SetOf builds set descriptions and ExpectSlots
 * compares slot lookups against expected heap and position pairs. Immutable samplers, boundless
 * last ranges, dropped heaps and rebuilds on one object are each exercised.
 */
#include "easel/RootParameterLayout.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{

using easel::DescriptorHeapKind;
using easel::RenderDescriptorRange;
using easel::RenderDescriptorRangeType;
using Type = RenderDescriptorRangeType;

// A non-null pointer that marks a range as immutable; the tests only compare it back, as the
// static sampler check does.
const easel::RenderSampler* const s_immutable[1] = {reinterpret_cast<const easel::RenderSampler*>(0x10)};

// The returned desc stores ranges.data(), so the vector must outlive every use of the desc.
easel::RenderDescriptorSetDesc SetOf(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                     uint32_t boundlessSize = 0)
{
  easel::RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges.data();
  desc.descriptorRangesCount = uint32_t(ranges.size());
  desc.lastRangeIsBoundless = boundless;
  desc.boundlessRangeSize = boundlessSize;
  return desc;
}

struct SlotCase
{
  uint32_t index;
  // nullopt means the index must have no slot; otherwise the pair gives the heap and the position
  // in it.
  std::optional<std::pair<DescriptorHeapKind, uint32_t>> expected;
};

void ExpectSlots(const easel::DescriptorSetSlots& slots, const std::vector<SlotCase>& cases)
{
  for (const SlotCase& c : cases)
  {
    // Names the index in any failure, so one call can check many indices.
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    const auto slot = slots.slot(c.index);
    // ASSERT returns from this helper on a mismatch, so the fields below are read only when both
    // sides agree a slot exists.
    ASSERT_EQ(slot.has_value(), c.expected.has_value());
    if (slot)
    {
      EXPECT_EQ(slot->heap, c.expected->first);
      EXPECT_EQ(slot->position, c.expected->second);
    }
  }
}

constexpr auto View = DescriptorHeapKind::VIEW;
constexpr auto Sampler = DescriptorHeapKind::SAMPLER;

// Bindings 0 to 4 map as follows. The constant buffer at 0 takes view 0 and the immutable sampler
// at 1 takes none. The textures at 2 and 3 take views 1 and 2 with no gap, and 4 lies past the
// set.
TEST(DescriptorSetSlots, ImmutableSamplersTakeNoSlotAndViewsStayPacked)
{
  const std::vector<RenderDescriptorRange> ranges = {
      {Type::CONSTANT_BUFFER, 1, 0, nullptr}, {Type::SAMPLER, 1, 1, s_immutable}, {Type::TEXTURE, 2, 2, nullptr}};
  easel::DescriptorSetSlots slots;
  slots.build(SetOf(ranges));
  EXPECT_EQ(slots.viewCount(), 3u);
  EXPECT_EQ(slots.samplerCount(), 0u);
  ExpectSlots(slots, {{0, {{View, 0}}}, {1, std::nullopt}, {2, {{View, 1}}}, {3, {{View, 2}}}, {4, std::nullopt}});
}

// Each heap counts from zero on its own. The texture at binding 0 is view 0 and the samplers at 1
// and 2 are sampler 0 and 1. The structured buffer at 3 is view 1, not 3.
TEST(DescriptorSetSlots, SamplersAndViewsCountSeparately)
{
  const std::vector<RenderDescriptorRange> ranges = {
      {Type::TEXTURE, 1, 0, nullptr}, {Type::SAMPLER, 2, 1, nullptr}, {Type::STRUCTURED_BUFFER, 1, 3, nullptr}};
  easel::DescriptorSetSlots slots;
  slots.build(SetOf(ranges));
  EXPECT_EQ(slots.viewCount(), 2u);
  EXPECT_EQ(slots.samplerCount(), 2u);
  ExpectSlots(slots, {{0, {{View, 0}}}, {1, {{Sampler, 0}}}, {2, {{Sampler, 1}}}, {3, {{View, 1}}}});
  // Past the last entry of a set without a boundless range nothing belongs to the set.
  ExpectSlots(slots, {{4, std::nullopt}, {0xFFFFFFFF, std::nullopt}});
}

// The boundless size replaces the last range's count: 1 constant buffer plus 8192 textures gives
// 8193 views, and binding i maps to view i up to 8192. entryCount still counts the two ranges.
TEST(DescriptorSetSlots, BoundlessLastRangeContinuesLinearlyUpToItsSize)
{
  const std::vector<RenderDescriptorRange> ranges = {{Type::CONSTANT_BUFFER, 1, 0, nullptr},
                                                     {Type::TEXTURE, 1, 1, nullptr}};
  easel::DescriptorSetSlots slots;
  slots.build(SetOf(ranges, true, 8192));
  EXPECT_EQ(slots.viewCount(), 8193u);
  EXPECT_EQ(slots.entryCount(), 2u);
  ExpectSlots(slots, {{1, {{View, 1}}}, {101, {{View, 101}}}, {8192, {{View, 8192}}}, {8193, std::nullopt}});

  const std::vector<RenderDescriptorRange> samplers = {{Type::SAMPLER, 64, 0, nullptr}};
  // Rebuilding on the same object resets it: the 64-sampler range is cut to its boundless size of
  // 16, and the views from the first build are gone.
  slots.build(SetOf(samplers, true, 16));
  EXPECT_EQ(slots.samplerCount(), 16u);
  EXPECT_EQ(slots.viewCount(), 0u);
  ExpectSlots(slots, {{15, {{Sampler, 15}}}, {16, std::nullopt}});
}

TEST(DescriptorSetSlots, ASetWithoutItsHeapRangeHasNoSlotThere)
{
  // A full heap: the set keeps its layout but must never write into descriptors that belong to other sets.
  const std::vector<RenderDescriptorRange> ranges = {{Type::TEXTURE, 2, 0, nullptr}, {Type::SAMPLER, 1, 2, nullptr}};
  easel::DescriptorSetSlots slots;
  slots.build(SetOf(ranges));
  // Dropping the view heap removes only the texture slots; the sampler at binding 2 keeps sampler
  // position 0 until its own heap is dropped.
  slots.dropHeap(View);
  ExpectSlots(slots, {{0, std::nullopt}, {1, std::nullopt}, {2, {{Sampler, 0}}}});
  slots.dropHeap(Sampler);
  ExpectSlots(slots, {{2, std::nullopt}});

  easel::DescriptorSetSlots empty;
  // A set with no ranges has no slot, even at index 0.
  empty.build(SetOf({}));
  ExpectSlots(empty, {{0, std::nullopt}});
}

TEST(RootParameterLayout, NumbersPushConstantsThenSetTablesThenRootDescriptors)
{
  // Push constant sizes are in bytes and become 32-bit value counts: 20 bytes gives 5 and 64 gives
  // 16. The second range's first two fields become register 1 and space 2.
  const easel::RenderPushConstantRange pushConstants[] = {{0, 0, 0, 20, 0}, {1, 2, 0, 64, 0}};
  const std::vector<RenderDescriptorRange> set0 = {{Type::TEXTURE, 4, 0, nullptr},
                                                   {Type::READ_WRITE_TEXTURE, 1, 4, nullptr}};
  // Set 1 holds only samplers, one of them immutable; set 2 mixes both kinds and ends in a
  // boundless texture range of 100.
  const std::vector<RenderDescriptorRange> set1 = {{Type::SAMPLER, 2, 0, nullptr}, {Type::SAMPLER, 1, 5, s_immutable}};
  const std::vector<RenderDescriptorRange> set2 = {
      {Type::CONSTANT_BUFFER, 1, 0, nullptr}, {Type::SAMPLER, 3, 1, nullptr}, {Type::TEXTURE, 1, 2, nullptr}};
  const easel::RenderDescriptorSetDesc sets[] = {SetOf(set0), SetOf(set1), SetOf(set2, true, 100)};
  const easel::RenderRootDescriptorDesc roots[] = {{7, 1, easel::RenderRootDescriptorType::UNORDERED_ACCESS}};
  easel::RenderPipelineLayoutDesc desc;
  desc.pushConstantRanges = pushConstants;
  desc.pushConstantRangesCount = 2;
  desc.descriptorSetDescs = sets;
  desc.descriptorSetDescsCount = 3;
  desc.rootDescriptorDescs = roots;
  desc.rootDescriptorDescsCount = 1;
  desc.allowInputLayout = true;

  easel::RootParameterLayout layout;
  // Parameters come in this order: push constants at 0 and 1, then each set's view table and
  // sampler table, skipping a kind the set lacks, then the root descriptor.
  layout.build(desc);

  ASSERT_EQ(layout.parameters.size(), 7u);
  EXPECT_EQ(layout.parameters[0].type, easel::RootParameterType::CONSTANTS_32BIT);
  EXPECT_EQ(layout.parameters[0].valueCount, 5u);
  EXPECT_EQ(layout.parameters[1].valueCount, 16u);
  EXPECT_EQ(layout.parameters[1].shaderRegister, 1u);
  EXPECT_EQ(layout.parameters[1].registerSpace, 2u);

  // Set 0 has views at 2, set 1 samplers at 3, and set 2 views at 4 and samplers at 5. A set
  // lacking a kind records the index the next table takes: 3 for both set 0's samplers and set 1's
  // views.
  EXPECT_EQ(layout.setViewTableIndex, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(layout.setSamplerTableIndex, (std::vector<uint32_t>{3, 3, 5}));
  EXPECT_FALSE(layout.parameters[2].samplerTable);
  EXPECT_TRUE(layout.parameters[3].samplerTable);
  EXPECT_FALSE(layout.parameters[4].samplerTable);
  EXPECT_TRUE(layout.parameters[5].samplerTable);
  // The root descriptor follows all tables at index 6 and keeps its register 7.
  ASSERT_EQ(layout.rootDescriptors.size(), 1u);
  EXPECT_EQ(layout.rootDescriptors[0].rootIndex, 6u);
  EXPECT_EQ(layout.parameters[6].type, easel::RootParameterType::UAV);
  EXPECT_EQ(layout.parameters[6].shaderRegister, 7u);
  // flags is compared as a raw value; allowInputLayout is the only option set here.
  EXPECT_EQ(layout.flags, 0x1u);

  // Tables point into the range lists; offsets restart per set and per heap, spaces are set indices.
  ASSERT_EQ(layout.viewRanges.size(), 4u);
  ASSERT_EQ(layout.samplerRanges.size(), 2u);
  // Set 2's view table starts at entry 2 of viewRanges, after set 0's two ranges, and covers its
  // constant buffer and its texture.
  EXPECT_EQ(layout.parameters[4].firstRange, 2u);
  EXPECT_EQ(layout.parameters[4].rangeCount, 2u);
  const easel::RootDescriptorRange& uav = layout.viewRanges[1];
  EXPECT_EQ(uav.type, easel::RootRangeType::UAV);
  // The READ_WRITE_TEXTURE at binding 4 follows four textures, so its offset is 4, and its space
  // is its set, 0.
  EXPECT_EQ(uav.offsetInTable, 4u);
  EXPECT_EQ(uav.registerSpace, 0u);
  const easel::RootDescriptorRange& boundless = layout.viewRanges[3];
  EXPECT_EQ(boundless.type, easel::RootRangeType::SRV);
  EXPECT_EQ(boundless.count, easel::RootRangeUnbounded);
  // The boundless texture has an unbounded count. It sits after set 2's one constant buffer at
  // offset 1 and uses space 2.
  EXPECT_EQ(boundless.offsetInTable, 1u);
  EXPECT_EQ(boundless.registerSpace, 2u);
  // Set 2's sampler range starts its own table at offset 0 even though set 1's ranges come before
  // it. Set 1's immutable sampler is absent from samplerRanges.
  EXPECT_EQ(layout.samplerRanges[1].count, 3u);
  EXPECT_EQ(layout.samplerRanges[1].offsetInTable, 0u);

  // The immutable range becomes a static sampler whose register is its binding, 5, and whose space
  // is its set, 1.
  ASSERT_EQ(layout.staticSamplers.size(), 1u);
  EXPECT_EQ(layout.staticSamplers[0].sampler, s_immutable[0]);
  EXPECT_EQ(layout.staticSamplers[0].shaderRegister, 5u);
  EXPECT_EQ(layout.staticSamplers[0].registerSpace, 1u);
}

TEST(RootParameterLayout, RangeTypesAndFlags)
{
  const std::pair<Type, easel::RootRangeType> types[] = {
      {Type::CONSTANT_BUFFER, easel::RootRangeType::CBV},
      {Type::FORMATTED_BUFFER, easel::RootRangeType::SRV},
      {Type::READ_WRITE_FORMATTED_BUFFER, easel::RootRangeType::UAV},
      {Type::TEXTURE, easel::RootRangeType::SRV},
      {Type::READ_WRITE_TEXTURE, easel::RootRangeType::UAV},
      {Type::STRUCTURED_BUFFER, easel::RootRangeType::SRV},
      {Type::READ_WRITE_STRUCTURED_BUFFER, easel::RootRangeType::UAV},
      {Type::BYTE_ADDRESS_BUFFER, easel::RootRangeType::SRV},
      {Type::READ_WRITE_BYTE_ADDRESS_BUFFER, easel::RootRangeType::UAV},
      {Type::ACCELERATION_STRUCTURE, easel::RootRangeType::SRV},
  };
  // Read-write types map to UAV and constant buffers to CBV. Every other type shown, acceleration
  // structures included, maps to SRV.
  for (const auto& [type, expected] : types)
  {
    EXPECT_EQ(easel::RootRangeTypeOf(type), expected) << uint32_t(type);
  }
  // Both flag inputs are checked against raw values as given.
  EXPECT_EQ(easel::RootSignatureFlags(false, false), 0x0u);
  EXPECT_EQ(easel::RootSignatureFlags(true, false), 0x80u);
  EXPECT_EQ(easel::RootSignatureFlags(true, true), 0x81u);

  // An empty description gives an empty signature; a rebuild forgets the previous one.
  easel::RootParameterLayout layout;
  const easel::RenderPushConstantRange pushConstant = {0, 0, 0, 4, 0};
  easel::RenderPipelineLayoutDesc desc;
  desc.pushConstantRanges = &pushConstant;
  desc.pushConstantRangesCount = 1;
  // The second build, with an empty description, must clear the parameter and table lists left by
  // this one.
  layout.build(desc);
  EXPECT_EQ(layout.parameters.size(), 1u);
  layout.build(easel::RenderPipelineLayoutDesc{});
  EXPECT_TRUE(layout.parameters.empty());
  EXPECT_TRUE(layout.setViewTableIndex.empty());
}

} // namespace

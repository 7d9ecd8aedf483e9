/*
 * Checks, without a device, how PipelineLayoutBuilder assembles a layout description from push
 * constants and descriptor sets. It also checks the binding table of each library descriptor set,
 * the embedded shader code, and the dynamic-library list. The builder is driven by begin, then its
 * add calls, then end, and is read through desc(). These tests show that desc() points at the
 * builder's own copies of each set's ranges and immutable-sampler arrays, with the sets' ranges
 * placed one after another.
 */
#include "kiln/shaders/DynamicLibraries.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/PipelineLayoutBuilder.h"
#include "kiln/shaders/ShaderCode.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <gtest/gtest.h>

namespace Kiln
{
namespace
{

using Range = easel::RenderDescriptorRangeType;

// Never called; it only gives each test sampler a distinct address to compare.
class FakeSampler final : public easel::RenderSampler
{
};

TEST(PipelineLayoutBuilder, SetsPointAtTheirOwnRangesAfterGrowth)
{
  // Built with a null device, these sets serve only for their range lists.
  const RSPProcessDescriptorSet process(nullptr);
  const RSPWorldDescriptorSet world(nullptr);
  PipelineLayoutBuilder builder;
  builder.begin(false, false);
  builder.addPushConstant(0, 0, 0, 16, easel::RenderShaderStageFlag::COMPUTE);
  // addDescriptorSet returns each set's index in the order the sets were added.
  EXPECT_EQ(builder.addDescriptorSet(process.desc()), 0u);
  EXPECT_EQ(builder.addDescriptorSet(world.desc()), 1u);
  builder.end();
  const easel::RenderPipelineLayoutDesc& desc = builder.desc();
  ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
  ASSERT_EQ(desc.pushConstantRangesCount, 1u);
  EXPECT_EQ(desc.pushConstantRanges[0].size, 16u);
  for (uint32_t s = 0; s < 2; s++)
  {
    // The static_cast gives both branches of the conditional the same type, since process and
    // world are different classes.
    const DescriptorSetBuilder& source = s == 0 ? static_cast<const DescriptorSetBuilder&>(process) : world;
    const easel::RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
    ASSERT_EQ(set.descriptorRangesCount, source.ranges().size());
    // The builder stores copies: the same bindings and types, but in other storage.
    EXPECT_NE(set.descriptorRanges, source.ranges().data());
    for (uint32_t r = 0; r < set.descriptorRangesCount; r++)
    {
      EXPECT_EQ(set.descriptorRanges[r].binding, source.ranges()[r].binding);
      EXPECT_EQ(set.descriptorRanges[r].type, source.ranges()[r].type);
    }
  }
  // process has 21 ranges, so world's ranges begin 21 entries after process's, in one array. This
  // still holds after the array grew to take the second set.
  EXPECT_EQ(desc.descriptorSetDescs[1].descriptorRanges, desc.descriptorSetDescs[0].descriptorRanges + 21);
}

TEST(PipelineLayoutBuilder, EmptyLayoutAndSamplerCopies)
{
  PipelineLayoutBuilder builder;
  builder.begin(false, false);
  builder.end();
  // An empty layout leaves both arrays null and both counts at 0.
  EXPECT_EQ(builder.desc().pushConstantRanges, nullptr);
  EXPECT_EQ(builder.desc().descriptorSetDescs, nullptr);
  EXPECT_EQ(builder.desc().pushConstantRangesCount + builder.desc().descriptorSetDescsCount, 0u);

  FakeSampler nearest;
  FakeSampler linear;
  const VideoInterfaceDescriptorSet nearestSet(&nearest, nullptr);
  const VideoInterfaceDescriptorSet linearSet(&linear, nullptr);
  // The same builder starts over with begin.
  builder.begin(false, false);
  EXPECT_EQ(builder.addDescriptorSet(nearestSet.desc()), 0u);
  builder.end();
  const easel::RenderDescriptorRange& range = builder.desc().descriptorSetDescs[0].descriptorRanges[1];
  EXPECT_EQ(range.type, Range::SAMPLER);
  EXPECT_EQ(range.immutableSampler[0], &nearest);
  // The sampler array is copied as well: it holds the same sampler at a different address.
  EXPECT_NE(range.immutableSampler, nearestSet.ranges()[1].immutableSampler);
  // The two video-interface layouts differ only in their sampler.
  EXPECT_EQ(linearSet.ranges()[1].immutableSampler[0], &linear);
  EXPECT_EQ(linearSet.ranges()[0].type, nearestSet.ranges()[0].type);
}

TEST(LibraryDescriptorSets, BindingTable)
{
  // Without set-up the library's samplers are null; the layouts still name their sampler ranges.
  const ShaderLibrary library(false, false);
  const struct
  {
    const char* name;
    std::vector<easel::RenderDescriptorRange> ranges;
  } cases[] = {
      {"decode", TextureDecodeDescriptorSet(nullptr).ranges()},
      {"change copy", FramebufferChangeCopyDescriptorSet(nullptr).ranges()},
      {"scratch", ScratchTextureDescriptorSet(nullptr).ranges()},
      {"world", RSPWorldDescriptorSet(nullptr).ranges()},
      {"bicubic", BicubicDescriptorSet(library, nullptr).ranges()},
      {"texture filter", TextureFilterDescriptorSet(library, nullptr).ranges()},
      {"compose", ComposeDescriptorSet(library, nullptr).ranges()},
      {"luminance histogram", LuminanceHistogramDescriptorSet(nullptr).ranges()},
      {"histogram average", HistogramAverageDescriptorSet(nullptr).ranges()},
      {"histogram clear", HistogramClearDescriptorSet(nullptr).ranges()},
      {"histogram set", HistogramSetDescriptorSet(nullptr).ranges()},
      {"post-process", PostProcessDescriptorSet(library, nullptr).ranges()},
  };
  // Rows follow the order of cases; each pair is a range's binding and type. Every range must also
  // have a count of 1.
  const std::vector<std::vector<std::pair<uint32_t, Range>>> expected = {
      {{1, Range::TEXTURE}, {2, Range::READ_WRITE_TEXTURE}},
      {{1, Range::FORMATTED_BUFFER}, {2, Range::FORMATTED_BUFFER}, {3, Range::READ_WRITE_STRUCTURED_BUFFER}},
      {{0, Range::READ_WRITE_TEXTURE}, {1, Range::READ_WRITE_TEXTURE}, {2, Range::READ_WRITE_TEXTURE}},
      {{1, Range::FORMATTED_BUFFER},
       {2, Range::FORMATTED_BUFFER},
       {3, Range::FORMATTED_BUFFER},
       {4, Range::FORMATTED_BUFFER},
       {5, Range::STRUCTURED_BUFFER},
       {6, Range::STRUCTURED_BUFFER},
       {7, Range::STRUCTURED_BUFFER},
       {8, Range::READ_WRITE_STRUCTURED_BUFFER},
       {9, Range::READ_WRITE_STRUCTURED_BUFFER},
       {10, Range::READ_WRITE_STRUCTURED_BUFFER}},
      {{1, Range::TEXTURE}, {2, Range::READ_WRITE_TEXTURE}, {3, Range::SAMPLER}},
      {{1, Range::TEXTURE}, {2, Range::READ_WRITE_TEXTURE}, {3, Range::SAMPLER}},
      {{0, Range::SAMPLER},
       {1, Range::TEXTURE},
       {2, Range::TEXTURE},
       {3, Range::TEXTURE},
       {4, Range::TEXTURE},
       {5, Range::TEXTURE},
       {6, Range::TEXTURE},
       {7, Range::TEXTURE}},
      {{1, Range::TEXTURE}, {2, Range::READ_WRITE_BYTE_ADDRESS_BUFFER}},
      {{1, Range::BYTE_ADDRESS_BUFFER}, {2, Range::READ_WRITE_TEXTURE}},
      {{0, Range::READ_WRITE_BYTE_ADDRESS_BUFFER}},
      {{1, Range::READ_WRITE_TEXTURE}},
      {{0, Range::CONSTANT_BUFFER}, {1, Range::TEXTURE}, {2, Range::TEXTURE}, {3, Range::TEXTURE}, {4, Range::SAMPLER}},
  };
  for (size_t c = 0; c < std::size(cases); c++)
  {
    SCOPED_TRACE(cases[c].name);
    ASSERT_EQ(cases[c].ranges.size(), expected[c].size());
    for (size_t r = 0; r < expected[c].size(); r++)
    {
      EXPECT_EQ(cases[c].ranges[r].binding, expected[c][r].first);
      EXPECT_EQ(cases[c].ranges[r].type, expected[c][r].second);
      EXPECT_EQ(cases[c].ranges[r].count, 1u);
    }
  }
  const RSPProcessDescriptorSet process(nullptr);
  // 21 is also the offset the first test relies on between the process ranges and the world
  // ranges.
  EXPECT_EQ(process.ranges().size(), 21u);
  EXPECT_EQ(process.dstCol, 20u);
  EXPECT_EQ(process.ranges()[12].type, Range::STRUCTURED_BUFFER);
  // With a null device, get() yields null.
  EXPECT_EQ(process.get(), nullptr);
}

TEST(ShaderCode, SpirvOnlyAndEntryPoints)
{
  for (uint32_t i = 0; i < uint32_t(ShaderId::Count); i++)
  {
    const ShaderCode spirv = shaderCode(ShaderId(i), easel::RenderShaderFormat::SPIRV);
    ASSERT_NE(spirv.data, nullptr);
    // 0x07230203 is the SPIR-V magic number, which every module begins with. SPIR-V is made of
    // 32-bit words, so sizes must be multiples of 4.
    EXPECT_EQ(static_cast<const uint32_t*>(spirv.data)[0], 0x07230203u);
    EXPECT_EQ(spirv.size % 4, 0u);
    // No shader has DXIL code, yet the entry point reported for DXIL matches the SPIR-V one.
    const ShaderCode dxil = shaderCode(ShaderId(i), easel::RenderShaderFormat::DXIL);
    EXPECT_EQ(dxil.data, nullptr);
    EXPECT_EQ(dxil.size, 0u);
    EXPECT_STREQ(dxil.entryPoint, spirv.entryPoint);
  }
  EXPECT_STREQ(shaderCode(ShaderId::FullScreenVS, easel::RenderShaderFormat::SPIRV).entryPoint, "VSMain");
  EXPECT_STREQ(shaderCode(ShaderId::IdleCS, easel::RenderShaderFormat::SPIRV).entryPoint, "CSMain");
  EXPECT_STREQ(shaderCode(ShaderId::TextureCopyPS, easel::RenderShaderFormat::SPIRV).entryPoint, "PSMain");
}

TEST(DynamicLibraries, NothingToLoadHere)
{
  // With nothing to load, loading reports success, and a second call does too.
  EXPECT_TRUE(dynamicLibraries.empty());
  EXPECT_TRUE(loadDynamicLibraries());
  EXPECT_TRUE(loadDynamicLibraries());
}

} // namespace
} // namespace Kiln

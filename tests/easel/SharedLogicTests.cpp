#include "easel/RenderCommon.h"
#include "easel/RenderDescriptorSet.h"
#include "easel/RenderInterface.h"
#include "easel/RenderRaytracing.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace easel
{
namespace
{

TEST(ShaderBindingTableLayoutTest, GroupsFollowEachOtherAndAbsentOnesAreZero)
{
  const RenderPipelineProgram programs[] = {{0}, {1}, {2}};
  struct Case
  {
    uint32_t rayGen, miss, hit, callable, stride;
    RenderShaderBindingGroupInfo expected[4];
    size_t tableSize;
  };
  const Case cases[] = {
      // Ray generation and hit groups only: the hit group sits right after the ray-generation record.
      {1, 0, 2, 0, 64, {{0, 64, 64, 0}, {0, 0, 0, 0}, {64, 128, 64, 0}, {0, 0, 0, 0}}, 256},
      {1, 2, 3, 1, 32, {{0, 32, 32, 0}, {32, 64, 32, 0}, {96, 96, 32, 0}, {192, 32, 32, 0}}, 256},
      {3, 3, 3, 0, 64, {{0, 192, 64, 0}, {192, 192, 64, 0}, {384, 192, 64, 0}, {0, 0, 0, 0}}, 768},
      {0, 0, 0, 0, 64, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0},
  };
  for (const Case& c : cases)
  {
    RenderShaderBindingGroups groups;
    groups.rayGen = {programs, c.rayGen};
    groups.miss = {programs, c.miss};
    groups.hitGroup = {programs, c.hit};
    groups.callable = {programs, c.callable};
    RenderShaderBindingTableInfo info;
    info.tableBufferData.assign(1000, 0xAB);
    LayoutRenderShaderBindingTable(info, groups, c.stride);
    const RenderShaderBindingGroupInfo* actual[] = {&info.groups.rayGen, &info.groups.miss, &info.groups.hitGroup,
                                                    &info.groups.callable};
    for (int g = 0; g < 4; g++)
    {
      EXPECT_EQ(actual[g]->offset, c.expected[g].offset) << "group " << g;
      EXPECT_EQ(actual[g]->size, c.expected[g].size) << "group " << g;
      EXPECT_EQ(actual[g]->stride, c.expected[g].stride) << "group " << g;
      EXPECT_EQ(actual[g]->startIndex, 0u);
      EXPECT_EQ(actual[g]->offset % c.stride, 0u);
    }
    EXPECT_EQ(info.tableBufferData.size(), c.tableSize);
    EXPECT_TRUE(std::all_of(info.tableBufferData.begin(), info.tableBufferData.end(), [](uint8_t b) { return b == 0; }))
        << "the table starts zero-filled";
  }
}

TEST(TopLevelInstanceTest, RecordPacksMasksFlagsAndAddress)
{
  RenderTopLevelASInstance instance;
  for (int i = 0; i < 12; i++)
  {
    instance.transform[i] = float(i) + 0.5f;
  }
  instance.instanceID = 0xABCDEF12;
  instance.instanceMask = 0x3C;
  instance.instanceContributionToHitGroupIndex = 0x01000005;
  instance.flags = 0x04;
  uint8_t record[64];
  WriteRenderTopLevelASInstance(record, instance, 0x1122334455667788ull);
  EXPECT_EQ(std::memcmp(record, instance.transform, 48), 0);
  uint32_t words[2];
  uint64_t address;
  std::memcpy(words, record + 48, 8);
  std::memcpy(&address, record + 56, 8);
  EXPECT_EQ(words[0], 0x3CCDEF12u);
  EXPECT_EQ(words[1], 0x04000005u);
  EXPECT_EQ(address, 0x1122334455667788ull);
  EXPECT_EQ(RenderASBuildFlags(true, true), 12u);
  EXPECT_EQ(RenderASBuildFlags(false, true), 4u);
}

TEST(BottomLevelMeshTest, PrimitiveCountFromIndicesOrVertices)
{
  RenderBottomLevelASMesh mesh;
  mesh.vertexCount = 7;
  mesh.indexCount = 12;
  EXPECT_EQ(RenderBottomLevelASPrimitiveCount(mesh), 2u);
  const RenderBuffer* anyBuffer = reinterpret_cast<const RenderBuffer*>(&mesh);
  mesh.indexBuffer = {anyBuffer, 0};
  EXPECT_EQ(RenderBottomLevelASPrimitiveCount(mesh), 4u);
}

TEST(TextureViewRangeTest, CountsBeyondTheTextureCoverWhatRemains)
{
  RenderTextureDesc texture;
  texture.mipLevels = 5;
  texture.arraySize = 12;
  struct Case
  {
    uint32_t mipSlice, mipLevels, arrayIndex, arraySize;
    RenderSubresourceRange expected;
  };
  const Case cases[] = {
      {0, 1, 0, 1, {0, 1, 0, 1}},
      {2, 100, 6, 100, {2, 3, 6, 6}},
      {4, 1, 11, 1, {4, 1, 11, 1}},
      {0, 5, 0, 6, {0, 5, 0, 6}},
  };
  for (const Case& c : cases)
  {
    RenderTextureViewDesc view;
    view.mipSlice = c.mipSlice;
    view.mipLevels = c.mipLevels;
    view.arrayIndex = c.arrayIndex;
    view.arraySize = c.arraySize;
    const RenderSubresourceRange range = RenderTextureViewRange(texture, view);
    EXPECT_EQ(range.baseMipLevel, c.expected.baseMipLevel);
    EXPECT_EQ(range.mipLevelCount, c.expected.mipLevelCount);
    EXPECT_EQ(range.baseArrayLayer, c.expected.baseArrayLayer);
    EXPECT_EQ(range.arrayLayerCount, c.expected.arrayLayerCount);
  }
}

TEST(InputSlotLookupTest, SlotsAreFoundAnywhereInTheList)
{
  // Binding one view at start slot 2 must find slot 2 although it is not among the first viewCount entries.
  const RenderInputSlot slots[] = {{0, 12}, {1, 20}, {2, 32}, {5, 8}};
  struct Case
  {
    uint32_t slot;
    int expectedStride; // -1: no such slot
  };
  const Case cases[] = {{0, 12}, {2, 32}, {5, 8}, {3, -1}};
  for (const Case& c : cases)
  {
    const RenderInputSlot* found = FindRenderInputSlot(slots, 4, c.slot);
    if (c.expectedStride < 0)
    {
      EXPECT_EQ(found, nullptr) << "slot " << c.slot;
    }
    else
    {
      ASSERT_NE(found, nullptr) << "slot " << c.slot;
      EXPECT_EQ(found->stride, uint32_t(c.expectedStride));
    }
  }
  EXPECT_EQ(FindRenderInputSlot(nullptr, 0, 0), nullptr);
}

TEST(IndexWideningTest, EveryByteBecomesAHalfword)
{
  const uint8_t source[] = {0, 1, 127, 128, 255};
  uint16_t destination[5] = {};
  WidenRenderIndices(source, destination, 5);
  const uint16_t expected[] = {0, 1, 127, 128, 255};
  EXPECT_EQ(std::memcmp(destination, expected, sizeof(expected)), 0);
}

TEST(GraphicsPipelineDescTest, FreshRecordHoldsTheDefaults)
{
  const RenderGraphicsPipelineDesc desc;
  EXPECT_EQ(desc.depthFunction, RenderComparisonFunction::NEVER);
  EXPECT_EQ(desc.stencilReadMask, 0xFFFFFFFFu);
  EXPECT_EQ(desc.stencilWriteMask, 0xFFFFFFFFu);
  EXPECT_EQ(desc.stencilFrontFace.compareFunction, RenderComparisonFunction::ALWAYS);
  EXPECT_EQ(desc.stencilBackFace.passOp, RenderStencilOp::KEEP);
  EXPECT_EQ(desc.multisampling.sampleCount, 1u);
  EXPECT_FALSE(desc.multisampling.sampleLocationsEnabled);
  EXPECT_EQ(desc.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
  EXPECT_EQ(desc.cullMode, RenderCullMode::NONE);
  EXPECT_EQ(desc.frontFace, RenderFrontFace::CLOCKWISE);
  EXPECT_EQ(desc.logicOp, RenderLogicOperation::NOOP);
  for (uint32_t i = 0; i < RenderGraphicsPipelineDesc::MaxRenderTargets; i++)
  {
    EXPECT_EQ(desc.renderTargetFormat[i], RenderFormat::UNKNOWN);
    EXPECT_FALSE(desc.renderTargetBlend[i].blendEnabled);
    EXPECT_EQ(desc.renderTargetBlend[i].srcBlend, RenderBlend::UNKNOWN);
    EXPECT_EQ(desc.renderTargetBlend[i].renderTargetWriteMask, RenderColorWriteEnable::ALL);
  }
}

} // namespace
} // namespace easel

namespace easel
{
namespace
{

// The Direct3D 12 back end has no input attachments: a set or layout with such a range is refused, never mapped.
TEST(InputAttachmentRangeTest, OnlyRangesOfThatTypeAreRefused)
{
  const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::TEXTURE, 2, 0},
                                          {RenderDescriptorRangeType::INPUT_ATTACHMENT, 1, 1}};
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges;
  desc.descriptorRangesCount = 1;
  EXPECT_TRUE(RenderDescriptorRangesWithoutInputAttachments(desc));
  desc.descriptorRangesCount = 2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RenderDescriptorRangesWithoutInputAttachments(desc));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to create descriptor set: input attachments are not supported by this device.\n");
}

TEST(EntryPointTest, Direct3D12IsNotAvailableHere)
{
#if !defined(_WIN32)
  EXPECT_EQ(CreateD3D12Interface(), nullptr);
#endif
}

} // namespace
} // namespace easel

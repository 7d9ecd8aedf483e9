#include "easel/vulkan/VulkanDescriptorSet.h"
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstdint>
#include <cstring>

namespace easel::test
{
namespace
{

class VulkanComputeTest : public VulkanTest
{
protected:
  struct FillProgram
  {
    std::unique_ptr<RenderShader> shader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
  };

  static RenderDescriptorRange storageRange()
  {
    RenderDescriptorRange range;
    range.type = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
    range.count = 1;
    range.binding = 0;
    return range;
  }

  // The fill shader writes element 0 of binding 0; the layout may give that binding more elements.
  FillProgram fillProgram(uint32_t multiplier, uint32_t bindingElements = 1)
  {
    FillProgram program;
    program.shader = shader(s_fill_comp);
    RenderDescriptorRange range = storageRange();
    range.count = bindingElements;
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &range;
    setDesc.descriptorRangesCount = 1;
    RenderPushConstantRange push;
    push.size = 4;
    push.stageFlags = RenderShaderStageFlag::COMPUTE;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    program.layout = device().createPipelineLayout(layoutDesc);
    const RenderSpecConstant constant = {0, multiplier};
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = program.layout.get();
    desc.computeShader = program.shader.get();
    desc.specConstants = &constant;
    desc.specConstantsCount = 1;
    program.pipeline = device().createComputePipeline(desc);
    return program;
  }

  std::unique_ptr<RenderDescriptorSet> storageSet(const RenderBuffer& target)
  {
    static const RenderDescriptorRange s_range = storageRange();
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &s_range;
    setDesc.descriptorRangesCount = 1;
    auto set = device().createDescriptorSet(setDesc);
    set->setBuffer(0, &target);
    return set;
  }
};

TEST_F(VulkanComputeTest, DispatchWritesStorageBufferWithConstantsAndPushConstants)
{
  constexpr uint32_t count = 256;
  FillProgram program = fillProgram(3);
  auto values =
      buffer(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
  auto readback = buffer(count * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  auto set = storageSet(*values);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderBufferBarrier toWrite = {values.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list.setPipeline(program.pipeline.get());
        list.setComputePipelineLayout(program.layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        const uint32_t base = 1000;
        list.setComputePushConstants(0, &base);
        list.dispatch(count / 64, 1, 1);
        const RenderBufferBarrier toCopy = {values.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBuffer(readback.get(), values.get());
      });
  const auto* result = static_cast<const uint32_t*>(readback->map());
  for (uint32_t i = 0; i < count; i++)
  {
    ASSERT_EQ(result[i], i * 3 + 1000) << "element " << i;
  }
  readback->unmap();
}

TEST_F(VulkanComputeTest, BufferUploadCopyAndReadBackRoundTrip)
{
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); i++)
  {
    bytes[i] = uint8_t(i * 7 + 3);
  }
  auto upload = buffer(bytes.size(), RenderHeapType::UPLOAD, RenderBufferFlag::NONE, bytes.data());
  auto local = buffer(bytes.size(), RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto readback = buffer(bytes.size(), RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderBufferBarrier toCopy = {local.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBufferRegion({local.get(), 0}, {upload.get(), 0}, bytes.size());
        list.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        // The second half lands shifted by 16 bytes.
        list.copyBufferRegion({readback.get(), 0}, {local.get(), 0}, 2048);
        list.copyBufferRegion({readback.get(), 2048 + 16}, {local.get(), 2048}, 2048 - 16);
      });
  const auto* result = static_cast<const uint8_t*>(readback->map());
  EXPECT_EQ(std::memcmp(result, bytes.data(), 2048), 0);
  EXPECT_EQ(std::memcmp(result + 2048 + 16, bytes.data() + 2048, 2048 - 16), 0);
}

TEST_F(VulkanComputeTest, BindlessTextureArrayIsIndexedPerInvocation)
{
  ASSERT_TRUE(device().getCapabilities().descriptorIndexing);
  constexpr uint32_t textureCount = 8;
  std::vector<std::unique_ptr<RenderTexture>> textures;
  std::vector<uint32_t> colors;
  for (uint32_t i = 0; i < textureCount; i++)
  {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 1;
    desc.height = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    textures.push_back(device().createTexture(desc));
    colors.push_back(0x01020304u * (i + 1) + 0x10u);
  }
  auto upload = buffer(256 * textureCount, RenderHeapType::UPLOAD, RenderBufferFlag::NONE);
  auto* mapped = static_cast<uint8_t*>(upload->map());
  for (uint32_t i = 0; i < textureCount; i++)
  {
    std::memcpy(mapped + 256 * i, &colors[i], 4);
  }
  upload->unmap();

  auto values =
      buffer(textureCount * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
  auto readback = buffer(textureCount * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);

  static const RenderDescriptorRange s_storage = storageRange();
  RenderDescriptorSetDesc storageDesc;
  storageDesc.descriptorRanges = &s_storage;
  storageDesc.descriptorRangesCount = 1;
  RenderDescriptorRange textureRange;
  textureRange.type = RenderDescriptorRangeType::TEXTURE;
  textureRange.count = 1024;
  textureRange.binding = 0;
  RenderDescriptorSetDesc texturesDesc;
  texturesDesc.descriptorRanges = &textureRange;
  texturesDesc.descriptorRangesCount = 1;
  texturesDesc.lastRangeIsBoundless = true;
  texturesDesc.boundlessRangeSize = textureCount;
  const RenderDescriptorSetDesc setDescs[] = {storageDesc, texturesDesc};
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.descriptorSetDescs = setDescs;
  layoutDesc.descriptorSetDescsCount = 2;
  auto layout = device().createPipelineLayout(layoutDesc);
  auto computeShader = shader(s_bindless_comp);
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = computeShader.get();
  auto pipeline = device().createComputePipeline(pipelineDesc);
  auto storageSet = device().createDescriptorSet(storageDesc);
  storageSet->setBuffer(0, values.get());
  auto textureSet = device().createDescriptorSet(texturesDesc);

  run(*m_queue,
      [&](RenderCommandList& list)
      {
        std::vector<RenderTextureBarrier> toCopy;
        for (auto& texture : textures)
        {
          toCopy.push_back({texture.get(), RenderTextureLayout::COPY_DEST});
        }
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy.data(), textureCount);
        for (uint32_t i = 0; i < textureCount; i++)
        {
          RenderTextureCopyLocation destination;
          destination.texture = textures[i].get();
          destination.type = RenderTextureCopyType::SUBRESOURCE;
          destination.subresource = {0, 0};
          RenderTextureCopyLocation source;
          source.buffer = upload.get();
          source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
          source.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 1, 256ull * i};
          list.copyTextureRegion(destination, source);
        }
        std::vector<RenderTextureBarrier> toRead;
        for (auto& texture : textures)
        {
          toRead.push_back({texture.get(), RenderTextureLayout::SHADER_READ});
        }
        const RenderBufferBarrier toWrite = {values.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, toRead.data(), textureCount);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(storageSet.get(), 0);
        list.setComputeDescriptorSet(textureSet.get(), 1);
        // Written after binding: the boundless set allows updates after bind. Reversed order tells indices apart.
        for (uint32_t i = 0; i < textureCount; i++)
        {
          textureSet->setTexture(i, textures[textureCount - 1 - i].get(), RenderTextureLayout::SHADER_READ);
        }
        list.dispatch(1, 1, 1);
        const RenderBufferBarrier toCopyBack = {values.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toCopyBack, 1, nullptr, 0);
        list.copyBuffer(readback.get(), values.get());
      });
  const auto* result = static_cast<const uint32_t*>(readback->map());
  for (uint32_t i = 0; i < textureCount; i++)
  {
    EXPECT_EQ(result[i], colors[textureCount - 1 - i]) << "texture slot " << i;
  }
}

TEST_F(VulkanComputeTest, TimestampsAroundWorkAreOrderedNanoseconds)
{
  auto queries = device().createQueryPool(2);
  ASSERT_EQ(queries->getCount(), 2u);
  EXPECT_EQ(queries->getResults()[0], 0u);
  EXPECT_EQ(queries->getResults()[1], 0u);
  FillProgram program = fillProgram(1);
  auto values = buffer(64 * 1024 * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto set = storageSet(*values);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        list.resetQueryPool(queries.get(), 0, 2);
        list.writeTimestamp(queries.get(), 0);
        const RenderBufferBarrier toWrite = {values.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list.setPipeline(program.pipeline.get());
        list.setComputePipelineLayout(program.layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        const uint32_t base = 0;
        list.setComputePushConstants(0, &base);
        list.dispatch(1024, 1, 1);
        list.writeTimestamp(queries.get(), 1);
      });
  queries->queryResults();
  const uint64_t* results = queries->getResults();
  EXPECT_GT(results[0], 0u);
  EXPECT_GE(results[1], results[0]);
}

// Writes a set cannot take are dropped: the buffer written at index 0 is still the one the dispatch fills.
TEST_F(VulkanComputeTest, FailedDescriptorSetIgnoresWrites)
{
  constexpr uint32_t count = 64;
  FillProgram program = fillProgram(1, 2);
  auto kept = buffer(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto stray = buffer(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  auto readback = buffer(count * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  RenderDescriptorRange range = storageRange();
  range.count = 2;
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = &range;
  desc.descriptorRangesCount = 1;
  auto set = device().createDescriptorSet(desc);
  auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
  set->setBuffer(0, kept.get());
  // An index past the set's descriptors is dropped instead of landing in some other binding or set.
  set->setBuffer(2, stray.get());
  set->setBuffer(1000, stray.get());
  // A set whose allocation failed holds no descriptors and is never written.
  const VkDescriptorSet allocated = vulkanSet->vk;
  vulkanSet->vk = VK_NULL_HANDLE;
  set->setBuffer(0, stray.get());
  vulkanSet->vk = allocated;
  set->setBuffer(1, stray.get());
  EXPECT_TRUE(validationMessages().empty());

  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderBufferBarrier toWrite = {kept.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list.setPipeline(program.pipeline.get());
        list.setComputePipelineLayout(program.layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        const uint32_t base = 7;
        list.setComputePushConstants(0, &base);
        list.dispatch(1, 1, 1);
        const RenderBufferBarrier toCopy = {kept.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBuffer(readback.get(), kept.get());
      });
  const auto* result = static_cast<const uint32_t*>(readback->map());
  for (uint32_t i = 0; i < count; i++)
  {
    ASSERT_EQ(result[i], i + 7) << "element " << i << " of the buffer written at index 0";
  }
  readback->unmap();
}

TEST_F(VulkanComputeTest, ImmutableSamplerRangesTakeIndicesButAreNeverWritten)
{
  const RenderTextureAddressMode modes[] = {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR_ONCE};
  std::vector<std::unique_ptr<RenderSampler>> samplers;
  for (RenderTextureAddressMode mode : modes)
  {
    RenderSamplerDesc desc;
    desc.addressU = mode;
    desc.addressV = mode;
    desc.addressW = mode;
    desc.comparisonEnabled = true;
    desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
    samplers.push_back(device().createSampler(desc));
  }
  const RenderSampler* fixed[] = {samplers[0].get()};
  const RenderDescriptorRange ranges[] = {
      {RenderDescriptorRangeType::SAMPLER, 1, 0, fixed},
      {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
      {RenderDescriptorRangeType::SAMPLER, 1, 2, nullptr},
  };
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges;
  desc.descriptorRangesCount = 3;
  auto set = device().createDescriptorSet(desc);
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.descriptorSetDescs = &desc;
  layoutDesc.descriptorSetDescsCount = 1;
  auto layout = device().createPipelineLayout(layoutDesc);
  RenderTextureDesc textureDesc;
  textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  textureDesc.width = 2;
  textureDesc.height = 2;
  textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
  auto texture = device().createTexture(textureDesc);
  // Index 0 is the fixed sampler, 1 and 2 the bindings after it.
  const VulkanDescriptorSetLayout& setLayout = *static_cast<VulkanDescriptorSet*>(set.get())->setLayout;
  for (uint32_t index = 0; index < 3; index++)
  {
    const VkDescriptorSetLayoutBinding& binding = setLayout.setBindings[setLayout.indexMap.bindingPositions[index]];
    EXPECT_EQ(binding.binding, index);
    EXPECT_EQ(binding.pImmutableSamplers != nullptr, index == 0) << "index " << index;
  }
  // A write to the fixed sampler is dropped: Vulkan forbids it and the validation layer reports one that is made.
  set->setSampler(0, samplers[1].get());
  set->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ);
  set->setSampler(2, samplers[1].get());
  // Null objects write nothing.
  set->setTexture(1, nullptr, RenderTextureLayout::SHADER_READ);
  set->setSampler(2, nullptr);
  set->setBuffer(1, nullptr);
  set->setAccelerationStructure(1, nullptr);
  EXPECT_TRUE(validationMessages().empty());
}

} // namespace
} // namespace easel::test

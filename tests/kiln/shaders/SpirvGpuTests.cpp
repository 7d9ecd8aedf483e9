/*
 * Checks on a Vulkan device that the optimiser's specialisation of a compute module behaves like
 * the driver's own specialisation. The fixture builds one storage-buffer layout and a descriptor
 * pool in createLayouts, which a test must call before dispatch, and TearDown destroys them. Each
 * dispatch builds a pipeline from the given words, fills a 256-word buffer with fixed inputs, runs
 * the shader over it and reads the buffer back. The test compares two read-backs: the original
 * module given specialisation info, and the optimiser's output given none.
 */
#include "easel/vulkan/VulkanCommandList.h"
#include "easel/vulkan/VulkanResources.h"
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/shaders/SpirvTools.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Kiln::test
{
namespace
{

// Words in the storage buffer; the dispatch runs ValueCount / 64 = 4 workgroups over them.
constexpr uint32_t ValueCount = 256;

// The compute fixture run on the device, once specialised by the driver through specialisation info and once
// specialised by the optimiser; both must write the same values.
class SpirvGpuTest : public easel::test::VulkanTest
{
protected:
  // Vulkan allows destroying VK_NULL_HANDLE, so this also holds when createLayouts was never
  // called or stopped early. Descriptor sets allocated by dispatch are released with the pool.
  void TearDown() override
  {
    VkDevice device = vulkanDevice().device;
    vkDestroyDescriptorPool(device, m_pool, nullptr);
    vkDestroyPipelineLayout(device, m_layout, nullptr);
    vkDestroyDescriptorSetLayout(device, m_setLayout, nullptr);
    VulkanTest::TearDown();
  }

  // Must run before dispatch, which uses all three handles. The set layout has one storage buffer
  // at binding 0 for the compute stage. The pool holds 64 sets, and each dispatch takes one and
  // frees none, so a test can dispatch at most 64 times.
  void createLayouts()
  {
    VkDevice device = vulkanDevice().device;
    VkDescriptorSetLayoutBinding binding = {};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo setInfo = {};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &m_setLayout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layoutInfo = {};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &m_setLayout;
    ASSERT_EQ(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &m_layout), VK_SUCCESS);
    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64};
    VkDescriptorPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 64;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    ASSERT_EQ(vkCreateDescriptorPool(device, &poolInfo, nullptr, &m_pool), VK_SUCCESS);
  }

  // Runs code over the input values, with the three constants as specialisation info when given.
  std::vector<uint32_t> dispatch(const std::vector<uint32_t>& code, const std::array<uint32_t, 3>* constants)
  {
    VkDevice device = vulkanDevice().device;
    VkShaderModuleCreateInfo moduleInfo = {};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = code.size() * 4;
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    // These are EXPECT rather than ASSERT checks because gtest's ASSERT macros need a void
    // function, and this one returns the values.
    EXPECT_EQ(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), VK_SUCCESS);

    VkSpecializationMapEntry entries[3];
    for (uint32_t i = 0; i < 3; i++)
    {
      // Constant id i reads 4 bytes at offset 4 * i of the three-word array, so constant 0 is
      // row[0], 1 is row[1] and 2 is row[2].
      entries[i] = {i, i * 4, 4};
    }
    VkSpecializationInfo specialization = {};
    if (constants != nullptr)
    {
      specialization.mapEntryCount = 3;
      specialization.pMapEntries = entries;
      specialization.dataSize = sizeof(*constants);
      specialization.pData = constants->data();
    }
    VkComputePipelineCreateInfo pipelineInfo = {};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    // Without constants the pipeline gets no specialisation info, so a module with spec constants
    // runs with the defaults declared in it.
    pipelineInfo.stage.pSpecializationInfo = constants != nullptr ? &specialization : nullptr;
    pipelineInfo.layout = m_layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline), VK_SUCCESS);

    std::vector<uint32_t> input(ValueCount);
    for (uint32_t i = 0; i < ValueCount; i++)
    {
      // The inputs straddle the signed range: i = 0 gives 0x7FFFFFF0, i = 1 gives 0x810100F1
      // (negative as int32), and i = 255 wraps to 0x7FFFFFEF.
      input[i] = i * 0x01010101u + 0x7FFFFFF0u;
    }
    auto values = buffer(ValueCount * 4, easel::RenderHeapType::UPLOAD,
                         easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::UNORDERED_ACCESS, input.data());
    VkDescriptorSetAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = m_pool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &m_setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateDescriptorSets(device, &allocateInfo, &set), VK_SUCCESS);
    VkDescriptorBufferInfo bufferInfo = {static_cast<easel::VulkanBuffer&>(*values).vk, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferInfo;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    run(*m_queue,
        [&](easel::RenderCommandList& list)
        {
          VkCommandBuffer commands = static_cast<easel::VulkanCommandList&>(list).vk;
          vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
          vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_layout, 0, 1, &set, 0, nullptr);
          vkCmdDispatch(commands, ValueCount / 64, 1, 1);
          // Makes the shader's writes visible to host reads before the buffer is mapped below.
          VkMemoryBarrier barrier = {};
          barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
          barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
          barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
          vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                               &barrier, 0, nullptr, 0, nullptr);
        });
    std::vector<uint32_t> result(ValueCount);
    std::memcpy(result.data(), values->map(), ValueCount * 4);
    values->unmap();
    // The pipeline and module are destroyed on every call; the descriptor set stays allocated
    // until TearDown destroys the pool.
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyShaderModule(device, module, nullptr);
    return result;
  }

  VkDescriptorSetLayout m_setLayout = VK_NULL_HANDLE;
  VkPipelineLayout m_layout = VK_NULL_HANDLE;
  VkDescriptorPool m_pool = VK_NULL_HANDLE;
};

TEST_F(SpirvGpuTest, SpecialisedComputeMatchesSpecialisationInfo)
{
  createLayouts();
  const std::vector<uint32_t> module = readSpirvFile(std::string(KILN_SPIRV_FIXTURES) + "/ConstantsCompute.comp.spv");
  SpirvShader shader;
  ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
  // Mode, shift, flags: every switch case, both sides of each flag and the signed division path.
  const std::array<uint32_t, 3> rows[] = {
      {0, 0, 0}, {1, 3, 1}, {2, 5, 2}, {2, 9, 3}, {7, 4, 7}, {3, 0xFFFFFFFF, 4}, {0, 2, 6},
  };
  for (const auto& row : rows)
  {
    const SpirvSpecConstant constants[] = {{0, {row[0]}}, {1, {row[1]}}, {2, {row[2]}}};
    std::vector<uint32_t> specialised;
    // Each row bakes the three constants into the module and optimises it; the result must pass
    // validation before it is run.
    ASSERT_TRUE(SpirvOptimizer::run(shader, constants, 3, specialised, true));
    ASSERT_TRUE(validateSpirv(specialised));
    // The original module with the row as specialisation info gives the reference values, and the
    // baked module runs with none. Equal buffers mean both specialisations compute the same result
    // for all 256 inputs.
    const std::vector<uint32_t> expected = dispatch(module, &row);
    const std::vector<uint32_t> actual = dispatch(specialised, nullptr);
    EXPECT_EQ(actual, expected) << "mode " << row[0] << " shift " << row[1] << " flags " << row[2];
  }
}

} // namespace
} // namespace Kiln::test

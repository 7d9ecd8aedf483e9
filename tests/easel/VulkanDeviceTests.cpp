/*
 * Checks the Vulkan backend's device layer on a software device of CPU type. It covers what the
 * device reports about itself, its sample counts, texture upload and readback, view creation, pool
 * placement and handling of a failed creation, plus one indexed draw made with and without two
 * device extensions. Each test works through the VulkanTest fixture's device(), m_interface and
 * m_queue, and its helpers buffer, run and readTexture; run is given the queue and a lambda that
 * records commands. VulkanIndexedDrawTest overrides interfaceOptions so a reduced device is built
 * for one parameter, and the same draw must give the same pixels on both.
 */
#include "easel/vulkan/VulkanResources.h"
#include "tests/easel/ColorTarget.h"
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstdint>
#include <cstring>

namespace easel::test
{
namespace
{

using VulkanDeviceTest = VulkanTest;

TEST_F(VulkanDeviceTest, DescribesTheDeviceItChose)
{
  const RenderDeviceDescription& description = device().getDescription();
  ASSERT_FALSE(m_interface->getDeviceNames().empty());
  // The device the fixture made is expected to be the first name the interface lists, so the
  // default choice is the front of that list.
  EXPECT_EQ(description.name, m_interface->getDeviceNames().front());
  EXPECT_EQ(description.type, RenderDeviceType::CPU);
  EXPECT_EQ(m_interface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
  const RenderDeviceCapabilities& capabilities = device().getCapabilities();
  EXPECT_TRUE(capabilities.resolveTextureRegion);
  EXPECT_FALSE(capabilities.raytracingStateUpdate);
  // preferHDR follows a strict greater-than against PreferHDRVideoMemory, so dedicated memory
  // exactly at that threshold gives false.
  EXPECT_EQ(capabilities.preferHDR, description.dedicatedVideoMemory > PreferHDRVideoMemory);
  // Not offered by the software device: the matching paths stay off.
  EXPECT_FALSE(capabilities.presentWait);
  EXPECT_FALSE(capabilities.sampleLocations);
}

TEST_F(VulkanDeviceTest, UnknownPreferredNameFallsBackToTheDefaultChoice)
{
  // A name that matches no listed device still yields a device rather than null, and it must be
  // the same one chosen with no preference.
  auto other = m_interface->createDevice("no such device");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->getDescription().name, device().getDescription().name);
}

TEST_F(VulkanDeviceTest, SampleCountsAreTheSameForEveryColourFormat)
{
  // The RGBA8 mask is the reference: each other colour format, 8-bit, 16-bit float and 32-bit
  // integer, must report the identical bit set.
  const uint32_t rgba = device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM);
  EXPECT_TRUE(rgba & RenderSampleCounts::COUNT_1);
  for (RenderFormat format : {RenderFormat::B8G8R8A8_UNORM, RenderFormat::R16G16B16A16_FLOAT, RenderFormat::R32_UINT})
  {
    EXPECT_EQ(device().getSampleCountsSupported(format), rgba);
  }
  // Depth only has to include single sampling; it is not compared with the colour mask.
  EXPECT_TRUE(device().getSampleCountsSupported(RenderFormat::D32_FLOAT) & RenderSampleCounts::COUNT_1);
}

TEST_F(VulkanDeviceTest, TextureUploadAndReadBackKeepEveryTexel)
{
  constexpr uint32_t width = 5;
  constexpr uint32_t height = 3;
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  auto texture = device().createTexture(desc);
  // Rows are laid out 8 texels wide in the upload buffer.
  std::vector<uint32_t> rows(8 * height, 0xDEADBEEF);
  for (uint32_t y = 0; y < height; y++)
  {
    for (uint32_t x = 0; x < width; x++)
    {
      // Each texel encodes its position, so texel (2, 1) is 0x10003, and the +1 keeps texel (0, 0)
      // from being zero; padding columns 5 to 7 keep 0xDEADBEEF, so reading rows with a stride of
      // 5 would pull that value in.
      rows[y * 8 + x] = 0x10000 * y + x + 1;
    }
  }
  // 24 entries of 4 bytes each give a 96-byte upload buffer.
  auto upload = buffer(rows.size() * 4, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, rows.data());
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        // The texture has to be in COPY_DEST before the copy writes it.
        const RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        RenderTextureCopyLocation destination;
        destination.texture = texture.get();
        destination.type = RenderTextureCopyType::SUBRESOURCE;
        destination.subresource = {0, 0};
        RenderTextureCopyLocation source;
        source.buffer = upload.get();
        source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        // The 8 here matches the 8-texel row stride of rows, while width and height limit the copy
        // to the 5 x 3 real texels.
        source.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, width, height, 1, 8, 0};
        list.copyTextureRegion(destination, source);
      });
  // Results are indexed with width, not 8, so the readback is taken as tightly packed rows.
  const std::vector<uint32_t> texels = readTexture(*m_queue, *texture, width, height);
  for (uint32_t y = 0; y < height; y++)
  {
    for (uint32_t x = 0; x < width; x++)
    {
      EXPECT_EQ(texels[y * width + x], 0x10000 * y + x + 1);
    }
  }
}

TEST_F(VulkanDeviceTest, TextureViewsCoverWhatRemainsAndKeepTheDepthAspect)
{
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = 16;
  desc.height = 16;
  desc.mipLevels = 3;
  desc.arraySize = 12;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  // CUBE with arraySize 12 gives two cubes of six faces each.
  desc.flags = RenderTextureFlag::CUBE;
  auto cube = device().createTexture(desc);
  RenderTextureViewDesc viewDesc;
  viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
  // The view starts at mip 1 and asks for 100 levels and 100 layers, far more than the 3 levels
  // and 12 layers that exist; a non-null handle shows the request is accepted rather than failing.
  viewDesc.mipSlice = 1;
  viewDesc.mipLevels = 100;
  viewDesc.arraySize = 100;
  auto view = cube->createTextureView(viewDesc);
  EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);

  RenderTextureDesc depthDesc;
  depthDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  depthDesc.width = 8;
  depthDesc.height = 8;
  depthDesc.format = RenderFormat::D32_FLOAT;
  depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
  auto depth = device().createTexture(depthDesc);
  // D32_FLOAT has no stencil, so its aspect must be the depth bit alone.
  EXPECT_EQ(static_cast<VulkanTexture*>(depth.get())->aspect(), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
  RenderTextureViewDesc depthView;
  depthView.format = RenderFormat::D32_FLOAT;
  depthView.dimension = RenderTextureViewDimension::TEXTURE_2D;
  EXPECT_NE(static_cast<VulkanTextureView*>(depth->createTextureView(depthView).get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanDeviceTest, PoolsPlaceBuffersInTheirOwnBlocksWithoutOverlap)
{
  // Both of the pool's placement algorithms, linear and default, must keep buffers apart.
  for (bool linear : {false, true})
  {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = linear;
    poolDesc.minBlockCount = 1;
    auto pool = device().createPool(poolDesc);
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (uint32_t i = 0; i < 8; i++)
    {
      RenderBufferDesc desc;
      // Sizes grow by 24 each time, from 1000 to 1168 bytes, so no two buffers have the same size.
      desc.size = 1000 + 24 * i;
      desc.heapType = RenderHeapType::UPLOAD;
      desc.flags = RenderBufferFlag::CONSTANT;
      buffers.push_back(pool->createBuffer(desc));
      // Each byte of buffer i is set to i + 1 as soon as it exists, so a later buffer placed over
      // it would change that value.
      std::memset(buffers.back()->map(), int(i + 1), desc.size);
    }
    // Every buffer is compared against the first one's device memory.
    VkDeviceMemory memory = static_cast<VulkanBuffer*>(buffers[0].get())->allocation.memory;
    for (uint32_t i = 0; i < buffers.size(); i++)
    {
      const auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffers[i].get());
      EXPECT_EQ(vulkanBuffer->allocation.memory, memory) << "pool buffers share the pool's block";
      const auto* bytes = static_cast<const uint8_t*>(buffers[i]->map());
      EXPECT_EQ(bytes[0], i + 1);
      // The first and last byte are read only after all eight buffers are written, catching an
      // overlap at either end.
      EXPECT_EQ(bytes[vulkanBuffer->desc.size - 1], i + 1) << "no later buffer overwrote this one";
    }
  }
}

TEST_F(VulkanDeviceTest, CreationFailuresStillGiveDestroyableObjects)
{
  // A buffer far beyond the device's memory fails to get memory; the object comes back without a handle.
  RenderBufferDesc desc;
  // 1 << 52 bytes is 4 PiB.
  desc.size = 1ull << 52;
  desc.heapType = RenderHeapType::DEFAULT;
  desc.flags = RenderBufferFlag::STORAGE;
  // The allocation failure is printed to stderr, so it is captured here and searched below.
  testing::internal::CaptureStderr();
  auto failed = device().createBuffer(desc);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(static_cast<VulkanBuffer*>(failed.get())->vk, VK_NULL_HANDLE);
  EXPECT_NE(printed.find("vmaCreateBuffer failed with error code 0x"), std::string::npos) << printed;
  // Destroying the object that has no handle is part of what this test checks.
  failed.reset();
  // The layer may rightly report the request made on purpose above.
  forgetValidationMessages();
}

// The same 8-bit indexed draw on the full device and on one without the 8-bit index extension and without
// null descriptors: the latter widens the indices to 16 bits and binds its placeholder vertex buffer.
class VulkanIndexedDrawTest : public VulkanTest, public testing::WithParamInterface<bool>
{
protected:
  // A parameter of true selects the reduced device.
  bool reduced() const { return GetParam(); }

  VulkanInterfaceOptions interfaceOptions() const override
  {
    VulkanInterfaceOptions options;
    if (reduced())
    {
      // Removing these two extensions takes away 8-bit indices and null descriptors together, so
      // one parameter covers both fallbacks.
      options.disabledDeviceExtensions = {VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
    }
    return options;
  }
};

TEST_P(VulkanIndexedDrawTest, EightBitIndicesAndEmptyVertexSlotsDraw)
{
  // The full device reports both features and has no placeholder buffer; the reduced device is the
  // reverse.
  EXPECT_EQ(vulkanDevice().indexTypeUint8Supported, !reduced());
  EXPECT_EQ(vulkanDevice().nullDescriptorSupported, !reduced());
  EXPECT_EQ(vulkanDevice().nullBuffer != nullptr, reduced());
  if (reduced())
  {
    // The placeholder vertex buffer on the reduced device is 16 bytes.
    EXPECT_EQ(static_cast<VulkanBuffer*>(vulkanDevice().nullBuffer.get())->desc.size, 16u);
  }

  auto vertexShader = shader(s_triangle_vert);
  auto pixelShader = shader(s_triangle_frag);
  RenderPushConstantRange push;
  push.size = 4;
  push.stageFlags = RenderShaderStageFlag::PIXEL;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &push;
  layoutDesc.pushConstantRangesCount = 1;
  auto layout = device().createPipelineLayout(layoutDesc);
  // Slot 0 with an 8-byte stride: two floats per vertex.
  const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
  const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
  // Specialisation constant 0 sets the colour 0xFF0000FF that every texel is checked against at
  // the end.
  const RenderSpecConstant color = {0, 0xFF0000FF};
  RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = layout.get();
  desc.vertexShader = vertexShader.get();
  desc.pixelShader = pixelShader.get();
  desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
  desc.renderTargetCount = 1;
  desc.inputSlots = &slot;
  desc.inputSlotsCount = 1;
  desc.inputElements = &element;
  desc.inputElementsCount = 1;
  desc.specConstants = &color;
  desc.specConstantsCount = 1;
  auto pipeline = device().createGraphicsPipeline(desc);

  const ColorTarget target = CreateColorTarget(device(), 4, 4);

  // Four corners of the target and two triangles over them, indexed with bytes.
  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  // 0xEE leads the buffer and must never be read, since only four corners exist.
  const uint8_t indices[] = {0xEE, 0, 1, 2, 2, 1, 3};
  auto vertices = buffer(sizeof(corners), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, corners);
  auto indexBuffer = buffer(sizeof(indices), RenderHeapType::UPLOAD, RenderBufferFlag::INDEX, indices);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier toColor = {target.texture.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(target.framebuffer.get());
        const RenderViewport viewport = {0, 0, 4, 4, 0, 1};
        const RenderRect scissor = {0, 0, 4, 4};
        list.setViewports(&viewport);
        list.setScissors(&scissor);
        // The clear is all zero, so any texel the draw missed would read 0 instead of the triangle
        // colour.
        list.clearColor(0, {0, 0, 0, 0});
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        const uint32_t noTint = 0;
        list.setGraphicsPushConstants(0, &noTint);
        // Slot 1 has no buffer: a null binding, or the placeholder where null descriptors are missing.
        const RenderVertexBufferView views[] = {{{vertices.get(), 0}, sizeof(corners)}, {}};
        list.setVertexBuffers(0, views, 2, &slot, 1);
        // The first byte is skipped through the view's offset.
        const RenderIndexBufferView indexView = {{indexBuffer.get(), 1}, 6, RenderFormat::R8_UINT};
        list.setIndexBuffer(&indexView);
        // Six indices make two triangles that cover the whole 4 x 4 target, so every texel must
        // take the specialised colour.
        list.drawIndexedInstanced(6, 1, 0, 0, 0);
      });
  for (uint32_t texel : readTexture(*m_queue, *target.texture, 4, 4))
  {
    EXPECT_EQ(texel, 0xFF0000FFu);
  }
}

// Runs the draw test once per device, naming the cases Full and Reduced.
INSTANTIATE_TEST_SUITE_P(Devices, VulkanIndexedDrawTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Reduced" : "Full"; });

} // namespace
} // namespace easel::test

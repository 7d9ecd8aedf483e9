/*
 * Checks the Vulkan framebuffer and texture-copy paths: how a framebuffer's size is chosen, depth
 * and combined depth-stencil attachments, destroying views and framebuffers after the resources
 * they were made on, and a whole-texture copy across every mip level. Textures and buffers come
 * from the fixture's texture and buffer helpers, commands are recorded through run on m_queue, and
 * results are read by casting to VulkanFramebuffer and VulkanTexture to inspect backend fields
 * such as vk, depthView and depthAttachmentReadOnly.
 */
#include "easel/vulkan/VulkanCommandList.h"
#include "easel/vulkan/VulkanFramebuffer.h"
#include "easel/vulkan/VulkanResources.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstdint>

namespace easel::test
{
namespace
{

class VulkanFramebufferTest : public VulkanTest
{
};

TEST_F(VulkanFramebufferTest, SizeComesFromTheFirstColourTargetOrTheDepthTarget)
{
  // Colour targets are 32 x 16 and depth is 8 x 4, so the reported size shows which attachment it
  // came from.
  auto color = texture(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 32, 16);
  auto second = texture(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 32, 16);
  auto depth = texture(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, 8, 4);

  // A view array with a null entry: that target uses its texture whole.
  RenderTextureViewDesc viewDesc;
  viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  auto secondView = second->createTextureView(viewDesc);
  const RenderTexture* colors[] = {color.get(), second.get()};
  const RenderTextureView* views[] = {nullptr, secondView.get()};
  RenderFramebufferDesc colorDesc;
  colorDesc.colorAttachments = colors;
  colorDesc.colorAttachmentViews = views;
  colorDesc.colorAttachmentsCount = 2;
  auto colorOnly = device().createFramebuffer(colorDesc);
  // Size 32 x 16 comes from the first colour target, which is bound with no view.
  EXPECT_EQ(colorOnly->getWidth(), 32u);
  EXPECT_EQ(colorOnly->getHeight(), 16u);
  const auto* vulkanColor = static_cast<const VulkanFramebuffer*>(colorOnly.get());
  // contains finds a texture attached through a view, and rejects the depth texture that was never
  // attached.
  EXPECT_TRUE(vulkanColor->contains(static_cast<VulkanTexture*>(second.get())));
  EXPECT_FALSE(vulkanColor->contains(static_cast<VulkanTexture*>(depth.get())));

  RenderFramebufferDesc depthDesc;
  depthDesc.depthAttachment = depth.get();
  // With no colour attachments, the size falls back to the depth texture's 8 x 4.
  auto depthOnly = device().createFramebuffer(depthDesc);
  EXPECT_EQ(depthOnly->getWidth(), 8u);
  EXPECT_EQ(depthOnly->getHeight(), 4u);
  EXPECT_NE(static_cast<const VulkanFramebuffer*>(depthOnly.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanFramebufferTest, DepthTargetsClearAndReadOnlyDepthBinds)
{
  auto depth = texture(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, 8, 8);
  RenderFramebufferDesc writeDesc;
  writeDesc.depthAttachment = depth.get();
  auto writable = device().createFramebuffer(writeDesc);
  RenderFramebufferDesc readDesc = writeDesc;
  // Copies the writable description and changes only the read-only flag.
  readDesc.depthAttachmentReadOnly = true;
  auto readOnly = device().createFramebuffer(readDesc);
  EXPECT_TRUE(static_cast<const VulkanFramebuffer*>(readOnly.get())->depthAttachmentReadOnly);

  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier toWrite = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list.setFramebuffer(writable.get());
        // Depth is cleared to 0.25 while the target is in DEPTH_WRITE through the writable
        // framebuffer.
        list.clearDepth(true, false, 0.25f, 0);
        const RenderTextureBarrier toRead = {depth.get(), RenderTextureLayout::DEPTH_READ};
        // The target moves to DEPTH_READ before the read-only framebuffer is bound.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        list.setFramebuffer(readOnly.get());
        // A framebuffer that only reads depth opens its pass for the draws that test against it.
        const RenderRect rect = {0, 0, 8, 8};
        const RenderViewport viewport = {0, 0, 8, 8, 0, 1};
        list.setViewports(&viewport);
        list.setScissors(&rect);
        // Binding null unbinds the framebuffer before recording ends.
        list.setFramebuffer(nullptr);
      });
}

TEST_F(VulkanFramebufferTest, CombinedDepthStencilTargetOwnsItsView)
{
  // D32_FLOAT_S8_UINT carries depth and stencil, and the framebuffer is expected to make its own
  // depthView for it.
  auto depthStencil = texture(RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET, 8, 8);
  RenderFramebufferDesc desc;
  desc.depthAttachment = depthStencil.get();
  auto framebuffer = device().createFramebuffer(desc);
  const auto* vulkanFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer.get());
  ASSERT_NE(vulkanFramebuffer->depthView, nullptr);
  EXPECT_NE(vulkanFramebuffer->vk, VK_NULL_HANDLE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier toWrite = {depthStencil.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list.setFramebuffer(framebuffer.get());
        // Clears depth to 1.0 and stencil to 7, the flag for stencil being set only for this
        // format.
        list.clearDepth(true, true, 1.0f, 7);
      });
}

// Vulkan lets a view or framebuffer be destroyed after the image or buffer it was made on (a framebuffer cache may drop
// a framebuffer after its target was resized). Destroying them must not read the freed resource: before, the views
// reached their device through it, a use after free under ASan.
TEST_F(VulkanFramebufferTest, ViewsAndFramebuffersMayBeDestroyedAfterTheirResources)
{
  // A depth-stencil attachment: the framebuffer makes a view of its own on it.
  auto depth = texture(RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET, 8, 8);
  auto color = texture(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 8, 8);
  RenderTextureViewDesc viewDesc;
  viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  auto colorView = color->createTextureView(viewDesc);
  RenderFramebufferDesc desc;
  desc.depthAttachment = depth.get();
  auto framebuffer = device().createFramebuffer(desc);
  ASSERT_NE(static_cast<const VulkanFramebuffer*>(framebuffer.get())->depthView, nullptr);
  // FORMATTED is set beside STORAGE so an R32_UINT formatted view can be made from the buffer.
  auto buffer = this->buffer(64, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
  auto bufferView = buffer->createBufferFormattedView(RenderFormat::R32_UINT);

  // The resources are destroyed first, then the framebuffer and views made from them; the
  // validation layer must report nothing for this order.
  depth.reset();
  color.reset();
  buffer.reset();
  framebuffer.reset();
  colorView.reset();
  bufferView.reset();
  EXPECT_TRUE(validationMessages().empty());
}

TEST_F(VulkanFramebufferTest, WholeTextureCopyCoversEveryMipLevel)
{
  // Both textures are 16 x 8 with three levels: 16 x 8, 8 x 4 and 4 x 2.
  auto source = texture(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE, 16, 8, 3);
  auto destination = texture(RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE, 16, 8, 3);
  // Level 2 (4 x 2) of the source gets known texels.
  const uint32_t texels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto upload = buffer(sizeof(texels), RenderHeapType::UPLOAD, RenderBufferFlag::NONE, texels);
  auto readback = buffer(sizeof(texels), RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier toFill[] = {{source.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toFill, 1);
        RenderTextureCopyLocation level2;
        level2.texture = source.get();
        level2.type = RenderTextureCopyType::SUBRESOURCE;
        level2.subresource = {2, 0};
        RenderTextureCopyLocation footprint;
        footprint.buffer = upload.get();
        footprint.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        // A 4 x 2 footprint with a 4-texel stride matches level 2 exactly: 8 texels, 32 bytes.
        footprint.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, 4, 2, 1, 4, 0};
        list.copyTextureRegion(level2, footprint);
        const RenderTextureBarrier toCopy[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                               {destination.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        // copyTexture is given no level, so finding the data at level 2 of the destination shows
        // that levels beyond the first were copied.
        list.copyTexture(destination.get(), source.get());
        const RenderTextureBarrier toRead = {destination.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        RenderTextureCopyLocation destinationLevel2 = level2;
        destinationLevel2.texture = destination.get();
        // The upload footprint is reused for readback, now pointing at the readback buffer.
        footprint.buffer = readback.get();
        // The arguments swap here: the buffer footprint is the destination and level 2 of the
        // copied texture is the source.
        list.copyTextureRegion(footprint, destinationLevel2);
      });
  const auto* result = static_cast<const uint32_t*>(readback->map());
  for (uint32_t i = 0; i < 8; i++)
  {
    // Each of the 8 read texels must equal the value uploaded into the source's level 2.
    EXPECT_EQ(result[i], texels[i]);
  }
}

} // namespace
} // namespace easel::test

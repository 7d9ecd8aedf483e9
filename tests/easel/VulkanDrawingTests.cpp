/*
 * Draws one triangle through the Vulkan backend and checks which pixels it covers, how long its
 * render pass stays open and a four-sample resolve. VulkanDrawingTest's trianglePipeline builds
 * the shaders, a pipeline layout with a 4-byte pixel push range and a pipeline with a specialised
 * colour, keeping the shaders and layout in members; drawTriangle then records the barrier,
 * framebuffer, viewport, clear, push constant, vertex binding and draw. trianglePipeline must run
 * before drawTriangle, since drawTriangle binds m_layout. TearDown frees those members before the
 * fixture's own TearDown.
 */
#include "easel/vulkan/VulkanCommandList.h"
#include "tests/easel/ColorTarget.h"
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <array>
#include <cstdint>

namespace easel::test
{
namespace
{

// Every target in this file is 8 x 8 pixels.
constexpr uint32_t s_size = 8;
constexpr uint32_t s_clear = 0xFF000000;    // opaque black, RGBA8 in memory order
constexpr uint32_t s_triangle = 0x00FF8040; // the specialised colour

// A triangle with corners at pixel (0, 0), (8.5, 0) and (0, 8.5): it covers exactly the pixels whose centres
// lie below x + y = 8.5, that is x + y <= 7.
const float s_vertices[] = {-1.0f, -1.0f, 1.125f, -1.0f, -1.0f, 1.125f};

class VulkanDrawingTest : public VulkanTest
{
protected:
  // Each call makes a new square target with the given sample count; pipeline and target sample
  // counts must match.
  ColorTarget target(uint32_t sampleCount) { return CreateColorTarget(device(), s_size, s_size, sampleCount); }

  // Each call replaces the member shaders and layout, so they always belong to the latest
  // pipeline.
  std::unique_ptr<RenderPipeline> trianglePipeline(uint32_t sampleCount)
  {
    m_vertexShader = shader(s_triangle_vert);
    m_pixelShader = shader(s_triangle_frag);
    RenderPushConstantRange push;
    push.size = 4;
    push.stageFlags = RenderShaderStageFlag::PIXEL;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.allowInputLayout = true;
    m_layout = device().createPipelineLayout(layoutDesc);

    // Vertices come from slot 1, so the binding of a start slot above 0 is exercised.
    static const RenderInputSlot s_slots[] = {{1, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};
    // The element reads two floats at offset 0 of slot 1, matching the slot's 8-byte stride.
    static const RenderInputElement s_elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 1, 0}};
    const RenderSpecConstant color = {0, s_triangle};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_layout.get();
    desc.vertexShader = m_vertexShader.get();
    desc.pixelShader = m_pixelShader.get();
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    desc.multisampling.sampleCount = sampleCount;
    desc.inputSlots = s_slots;
    desc.inputSlotsCount = 1;
    desc.inputElements = s_elements;
    desc.inputElementsCount = 1;
    desc.specConstants = &color;
    desc.specConstantsCount = 1;
    return device().createGraphicsPipeline(desc);
  }

  void drawTriangle(RenderCommandList& list, const ColorTarget& target, const RenderPipeline& pipeline,
                    const RenderBuffer& vertices)
  {
    const RenderTextureBarrier toColor = {target.texture.get(), RenderTextureLayout::COLOR_WRITE};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list.setFramebuffer(target.framebuffer.get());
    const RenderViewport viewport = {0.0f, 0.0f, float(s_size), float(s_size), 0.0f, 1.0f};
    const RenderRect scissor = {0, 0, int32_t(s_size), int32_t(s_size)};
    list.setViewports(&viewport);
    list.setScissors(&scissor);
    // Clears to opaque black, which reads back as s_clear.
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list.setPipeline(&pipeline);
    list.setGraphicsPipelineLayout(m_layout.get());
    const uint32_t noTint = 0;
    // The pixel stage's 4-byte push range is filled with 0 before drawing.
    list.setGraphicsPushConstants(0, &noTint);
    static const RenderInputSlot s_slots[] = {{1, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};
    const RenderVertexBufferView view = {{&vertices, 0}, sizeof(s_vertices)};
    // Binding begins at slot 1 with one view, matching the pipeline's only slot; slot 0 is left
    // unbound.
    list.setVertexBuffers(1, &view, 1, s_slots, 1);
    list.drawInstanced(3, 1, 0, 0);
  }

  // Members are released here so they are gone before the fixture's own teardown runs.
  void TearDown() override
  {
    m_vertexShader.reset();
    m_pixelShader.reset();
    m_layout.reset();
    VulkanTest::TearDown();
  }

  std::unique_ptr<RenderShader> m_vertexShader;
  std::unique_ptr<RenderShader> m_pixelShader;
  std::unique_ptr<RenderPipelineLayout> m_layout;
};

TEST_F(VulkanDrawingTest, SpecialisedTriangleCoversExactlyItsPixels)
{
  ColorTarget color = target(1);
  auto pipeline = trianglePipeline(1);
  auto vertices = buffer(sizeof(s_vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, s_vertices);
  run(*m_queue, [&](RenderCommandList& list) { drawTriangle(list, color, *pipeline, *vertices); });
  const std::vector<uint32_t> texels = readTexture(*m_queue, *color.texture, s_size, s_size);
  for (uint32_t y = 0; y < s_size; y++)
  {
    for (uint32_t x = 0; x < s_size; x++)
    {
      // Pixel (3, 4) has x + y = 7, centre sum 8 below 8.5, so it is covered; (4, 4) has centre
      // sum 9 and stays black.
      EXPECT_EQ(texels[y * s_size + x], x + y <= 7 ? s_triangle : s_clear) << "pixel " << x << ", " << y;
    }
  }
}

TEST_F(VulkanDrawingTest, DrawsShareOneRenderPassUntilABarrierEndsIt)
{
  ColorTarget color = target(1);
  auto pipeline = trianglePipeline(1);
  auto vertices = buffer(sizeof(s_vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, s_vertices);
  auto other = buffer(64, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        auto& vulkanList = static_cast<VulkanCommandList&>(list);
        drawTriangle(list, color, *pipeline, *vertices);
        // The first draw opens a render pass; its handle is kept to compare later.
        const VkRenderPass first = vulkanList.activeRenderPass;
        EXPECT_NE(first, VK_NULL_HANDLE);
        list.drawInstanced(3, 1, 0, 0);
        EXPECT_EQ(vulkanList.activeRenderPass, first);
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
        EXPECT_EQ(vulkanList.activeRenderPass, first) << "an empty barrier call keeps the pass open";
        const RenderBufferBarrier barrier = {other.get(), RenderBufferAccess::READ};
        // A barrier that names a buffer closes the pass, unlike the empty call just before.
        list.barriers(RenderBarrierStage::GRAPHICS, &barrier, 1, nullptr, 0);
        EXPECT_EQ(vulkanList.activeRenderPass, VK_NULL_HANDLE);
        list.drawInstanced(3, 1, 0, 0);
        // The next draw reopens a pass, and the same VkRenderPass handle comes back for the same
        // framebuffer.
        EXPECT_EQ(vulkanList.activeRenderPass, first);
      });
}

TEST_F(VulkanDrawingTest, FourSampleTargetResolvesToTheSameCoverage)
{
  // Without four-sample support for RGBA8 the test fails here instead of drawing.
  ASSERT_TRUE(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCounts::COUNT_4);
  ColorTarget multisampled = target(4);
  ColorTarget resolved = target(1);
  auto pipeline = trianglePipeline(4);
  auto vertices = buffer(sizeof(s_vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, s_vertices);
  run(*m_queue,
      [&](RenderCommandList& list)
      {
        drawTriangle(list, multisampled, *pipeline, *vertices);
        const RenderTextureBarrier toResolve[] = {{multisampled.texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.texture.get(), RenderTextureLayout::RESOLVE_DEST}};
        // Source and destination move to their resolve layouts in one barrier call before
        // resolveTexture.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(resolved.texture.get(), multisampled.texture.get());
      });
  const std::vector<uint32_t> texels = readTexture(*m_queue, *resolved.texture, s_size, s_size);
  bool sawPartial = false;
  for (uint32_t y = 0; y < s_size; y++)
  {
    for (uint32_t x = 0; x < s_size; x++)
    {
      const uint32_t texel = texels[y * s_size + x];
      // Pixels with x + y of 6 or less must be fully covered and those of 9 or more fully clear;
      // only sums 7 and 8 lie on the edge and may blend.
      if (x + y <= 6)
      {
        EXPECT_EQ(texel, s_triangle) << "pixel " << x << ", " << y;
      }
      else if (x + y >= 9)
      {
        EXPECT_EQ(texel, s_clear) << "pixel " << x << ", " << y;
      }
      else
      {
        // One edge pixel with a blended value is enough to set sawPartial.
        sawPartial |= texel != s_triangle && texel != s_clear;
      }
    }
  }
  EXPECT_TRUE(sawPartial) << "edge pixels blend covered and uncovered samples";
}

} // namespace
} // namespace easel::test

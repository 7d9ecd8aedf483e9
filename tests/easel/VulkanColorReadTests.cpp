#include "easel/vulkan/VulkanCommandList.h"
#include "tests/easel/TestShaders.h"
#include "tests/easel/VulkanTestFixture.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace easel::test
{
namespace
{

constexpr uint32_t s_size = 8;

// A triangle over the whole target, and one that covers exactly the pixels with x + y <= 7.
const float s_wholeTarget[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
const float s_corner[] = {-1.0f, -1.0f, 1.125f, -1.0f, -1.0f, 1.125f};

// A clear to add, a draw whose shader only writes add, or one that reads: dst * scale + add.
enum class Op
{
  Clear,
  Write,
  Read,
};

// One step over the whole target or the corner triangle (a clear of the corner clears its bounding square).
struct Step
{
  Op op;
  bool corner;
  float scale;
  float add;
};

bool covers(const Step& step, uint32_t x, uint32_t y)
{
  if (!step.corner)
  {
    return true;
  }
  return step.op == Op::Clear ? x < 4 && y < 4 : x + y <= 7;
}

// What the steps leave in a pixel, applied in order.
float expectedValue(const std::vector<Step>& steps, uint32_t x, uint32_t y)
{
  float value = 0.0f;
  for (const Step& step : steps)
  {
    if (covers(step, x, y))
    {
      value = step.op == Op::Read ? value * step.scale + step.add : step.add;
    }
  }
  return value;
}

// A framebuffer that reads its one colour target.
RenderFramebufferDesc readableFramebufferDesc(const RenderTexture* const* colors)
{
  RenderFramebufferDesc desc;
  desc.colorAttachments = colors;
  desc.colorAttachmentsCount = 1;
  desc.colorAttachmentRead = true;
  return desc;
}

class VulkanColorReadTest : public VulkanTest
{
protected:
  void SetUp() override
  {
    VulkanTest::SetUp();
    ASSERT_TRUE(device().getCapabilities().colorAttachmentRead) << "lavapipe offers rasterization-order access";
    m_texture = texture(RenderFormat::R32_FLOAT, RenderTextureFlag::RENDER_TARGET, s_size, s_size);
    const RenderTexture* colors[] = {m_texture.get()};
    m_framebuffer = device().createFramebuffer(readableFramebufferDesc(colors));
    ASSERT_NE(m_framebuffer, nullptr);

    m_inputRange = {RenderDescriptorRangeType::INPUT_ATTACHMENT, 1, 0};
    m_setDesc.descriptorRanges = &m_inputRange;
    m_setDesc.descriptorRangesCount = 1;
    m_set = device().createDescriptorSet(m_setDesc);
    m_set->setTexture(0, m_texture.get(), RenderTextureLayout::GENERAL);
    m_push.size = 8;
    m_push.stageFlags = RenderShaderStageFlag::PIXEL;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &m_push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &m_setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    layoutDesc.allowInputLayout = true;
    m_layout = device().createPipelineLayout(layoutDesc);

    m_vertexShader = shader(s_triangle_vert);
    m_readShader = shader(s_colorread_frag);
    m_writeShader = shader(s_colorwrite_frag);
    m_readPipeline = pipeline(*m_readShader);
    m_writePipeline = pipeline(*m_writeShader);
    ASSERT_NE(m_readPipeline, nullptr);
    ASSERT_NE(m_writePipeline, nullptr);
    m_wholeTarget = buffer(sizeof(s_wholeTarget), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, s_wholeTarget);
    m_corner = buffer(sizeof(s_corner), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, s_corner);
  }

  std::unique_ptr<RenderPipeline> pipeline(const RenderShader& pixelShader)
  {
    static const RenderInputSlot s_slots[] = {{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};
    static const RenderInputElement s_elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0}};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_layout.get();
    desc.vertexShader = m_vertexShader.get();
    desc.pixelShader = &pixelShader;
    desc.renderTargetFormat[0] = RenderFormat::R32_FLOAT;
    desc.renderTargetCount = 1;
    desc.inputSlots = s_slots;
    desc.inputSlotsCount = 1;
    desc.inputElements = s_elements;
    desc.inputElementsCount = 1;
    desc.colorAttachmentRead = true;
    return device().createGraphicsPipeline(desc);
  }

  // Records every step in one render pass, with no barrier between draws, and reads the target back.
  std::vector<float> draw(const std::vector<Step>& steps)
  {
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          const RenderTextureBarrier toGeneral = {m_texture.get(), RenderTextureLayout::GENERAL};
          list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toGeneral, 1);
          list.setFramebuffer(m_framebuffer.get());
          const RenderViewport viewport = {0.0f, 0.0f, float(s_size), float(s_size), 0.0f, 1.0f};
          const RenderRect scissor = {0, 0, int32_t(s_size), int32_t(s_size)};
          list.setViewports(&viewport);
          list.setScissors(&scissor);
          list.setGraphicsPipelineLayout(m_layout.get());
          list.setGraphicsDescriptorSet(m_set.get(), 0);
          VkRenderPass opened = VK_NULL_HANDLE;
          for (const Step& step : steps)
          {
            if (step.op == Op::Clear)
            {
              const RenderRect square = {0, 0, 4, 4};
              list.clearColor(0, {step.add, 0.0f, 0.0f, 1.0f}, step.corner ? &square : nullptr, step.corner ? 1 : 0);
              continue;
            }
            list.setPipeline(step.op == Op::Read ? m_readPipeline.get() : m_writePipeline.get());
            const float constants[] = {step.scale, step.add};
            list.setGraphicsPushConstants(0, constants);
            static const RenderInputSlot s_slots[] = {{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA}};
            const RenderVertexBufferView view = {{step.corner ? m_corner.get() : m_wholeTarget.get(), 0},
                                                 sizeof(s_corner)};
            list.setVertexBuffers(0, &view, 1, s_slots, 1);
            list.drawInstanced(3, 1, 0, 0);
            const VkRenderPass active = static_cast<VulkanCommandList&>(list).activeRenderPass;
            EXPECT_TRUE(opened == VK_NULL_HANDLE || opened == active) << "every draw is in the first pass";
            opened = active;
          }
        });
    std::vector<float> values;
    for (uint32_t texel : readTexture(*m_queue, *m_texture, s_size, s_size))
    {
      values.push_back(std::bit_cast<float>(texel));
    }
    return values;
  }

  void expectSteps(const std::vector<Step>& steps)
  {
    const std::vector<float> values = draw(steps);
    for (uint32_t y = 0; y < s_size; y++)
    {
      for (uint32_t x = 0; x < s_size; x++)
      {
        EXPECT_EQ(values[y * s_size + x], expectedValue(steps, x, y)) << "pixel " << x << ", " << y;
      }
    }
  }

  void TearDown() override
  {
    m_readPipeline.reset();
    m_writePipeline.reset();
    m_vertexShader.reset();
    m_readShader.reset();
    m_writeShader.reset();
    m_layout.reset();
    m_set.reset();
    m_framebuffer.reset();
    m_texture.reset();
    m_wholeTarget.reset();
    m_corner.reset();
    VulkanTest::TearDown();
  }

  std::unique_ptr<RenderTexture> m_texture;
  std::unique_ptr<RenderFramebuffer> m_framebuffer;
  RenderDescriptorRange m_inputRange;
  RenderDescriptorSetDesc m_setDesc;
  RenderPushConstantRange m_push;
  std::unique_ptr<RenderDescriptorSet> m_set;
  std::unique_ptr<RenderPipelineLayout> m_layout;
  std::unique_ptr<RenderShader> m_vertexShader;
  std::unique_ptr<RenderShader> m_readShader;
  std::unique_ptr<RenderShader> m_writeShader;
  std::unique_ptr<RenderPipeline> m_readPipeline;
  std::unique_ptr<RenderPipeline> m_writePipeline;
  std::unique_ptr<RenderBuffer> m_wholeTarget;
  std::unique_ptr<RenderBuffer> m_corner;
};

TEST_F(VulkanColorReadTest, OverlappingDrawsReadWhatEarlierDrawsWrote)
{
  // A writing draw first (it stands for the clear), then many reading draws over one another: adds, and scales
  // that make the order visible (x * 0.5 + 1 after + 0.25 differs from the other way round).
  std::vector<Step> steps = {{Op::Write, false, 0.0f, 2.0f}};
  for (int round = 0; round < 6; round++)
  {
    steps.push_back({Op::Read, false, 1.0f, 0.25f});
    steps.push_back({Op::Read, true, 0.5f, 1.0f});
    steps.push_back({Op::Read, round % 2 == 0, 2.0f, -0.5f});
  }
  expectSteps(steps);
}

TEST_F(VulkanColorReadTest, WritingDrawsAndClearsShareTheReadableFramebuffer)
{
  // A pipeline whose shader never reads the target, and clears, write between reading draws of the same pass.
  expectSteps({{Op::Clear, false, 0.0f, 1.0f},
               {Op::Read, false, 1.0f, 0.25f},
               {Op::Write, true, 0.0f, 8.0f},
               {Op::Read, false, 0.5f, 0.25f},
               {Op::Clear, true, 0.0f, 5.0f},
               {Op::Read, true, 1.0f, 0.25f},
               {Op::Write, false, 0.0f, -3.0f},
               {Op::Read, true, -2.0f, 0.5f}});
}

// A device whose rasterization-order extension is switched off refuses readable framebuffers and pipelines.
class VulkanColorReadRefusalTest : public VulkanTest
{
protected:
  VulkanInterfaceOptions interfaceOptions() const override
  {
    VulkanInterfaceOptions options;
    options.disabledDeviceExtensions = {VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME};
    return options;
  }
};

TEST_F(VulkanColorReadRefusalTest, WithoutTheCapabilityFramebuffersAndPipelinesAreRefused)
{
  EXPECT_FALSE(device().getCapabilities().colorAttachmentRead);
  auto target = texture(RenderFormat::R32_FLOAT, RenderTextureFlag::RENDER_TARGET, s_size, s_size);
  const RenderTexture* colors[] = {target.get()};
  RenderFramebufferDesc framebufferDesc = readableFramebufferDesc(colors);
  testing::internal::CaptureStderr();
  EXPECT_EQ(device().createFramebuffer(framebufferDesc), nullptr);
  const std::string framebufferError = testing::internal::GetCapturedStderr();
  EXPECT_NE(framebufferError.find("Unable to create framebuffer: the device cannot read a colour attachment"),
            std::string::npos)
      << framebufferError;

  auto vertexShader = shader(s_triangle_vert);
  auto pixelShader = shader(s_colorwrite_frag);
  RenderGraphicsPipelineDesc pipelineDesc;
  pipelineDesc.vertexShader = vertexShader.get();
  pipelineDesc.pixelShader = pixelShader.get();
  pipelineDesc.renderTargetFormat[0] = RenderFormat::R32_FLOAT;
  pipelineDesc.renderTargetCount = 1;
  pipelineDesc.colorAttachmentRead = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(device().createGraphicsPipeline(pipelineDesc), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to create graphics pipeline"), std::string::npos);

  // The same framebuffer without the flag is made as always.
  framebufferDesc.colorAttachmentRead = false;
  EXPECT_NE(device().createFramebuffer(framebufferDesc), nullptr);
}

TEST_F(VulkanColorReadTest, AFramebufferWithoutAColourTargetCannotReadOne)
{
  auto depth = texture(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, s_size, s_size);
  RenderFramebufferDesc desc;
  desc.depthAttachment = depth.get();
  desc.colorAttachmentRead = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(device().createFramebuffer(desc), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("colour attachment reads need a colour attachment"),
            std::string::npos);
}

} // namespace
} // namespace easel::test

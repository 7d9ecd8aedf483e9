// The ImGui draw path on the machine's Vulkan device: a translucent panel over black keeps its straight colour with
// and without the multisampled target (whose composite blends premultiplied colour), and text shows in its place.
#include "easel/imgui/ImGuiRenderer.h"
#include "easel/imgui/UiLock.h"
#include "tests/easel/VulkanTestFixture.h"

#include <imgui.h>

namespace
{

using namespace easel;

// The panel spans x 0 to 32, so columns 0, 16 and 31 lie inside it and column 48 outside. The text
// check's region, x < 30 and y < 18, also fits in this 64x32 target.
constexpr uint32_t s_width = 64;
constexpr uint32_t s_height = 32;

// Adds to the Vulkan fixture one render target texture and a framebuffer that uses it as its only
// colour attachment.
class ImGuiRendererVulkan : public test::VulkanTest
{
protected:
  void SetUp() override
  {
    VulkanTest::SetUp();
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = s_width;
    desc.height = s_height;
    // In each texel read back as a uint32, the checks treat the low three bytes as colour and the
    // top byte as alpha, which is why the outside test masks with 0xFFFFFF.
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    m_target = device().createTexture(desc);
    const RenderTexture* colors[] = {m_target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    m_framebuffer = device().createFramebuffer(framebufferDesc);
  }

  void TearDown() override
  {
    // The framebuffer goes before the texture it attaches, and both go before the base class tears
    // down the device they came from.
    m_framebuffer.reset();
    m_target.reset();
    VulkanTest::TearDown();
  }

  // Clears the target to opaque black, lets draw record the UI between start and end, reads the target back.
  template <typename Draw> std::vector<uint32_t> render(ImGuiRenderer& renderer, Draw draw)
  {
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          // Every call of render moves the target into COLOR_WRITE layout before clearing it, so
          // each renderer starts from the same opaque black.
          const RenderTextureBarrier barrier = {m_target.get(), RenderTextureLayout::COLOR_WRITE};
          list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
          list.setFramebuffer(m_framebuffer.get());
          list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
          // draw runs between start and end, so whatever it issues is recorded into this same
          // command list.
          renderer.start(&list, s_width, s_height);
          draw();
          renderer.end(&list, m_framebuffer.get());
        });
    return readTexture(*m_queue, *m_target, s_width, s_height);
  }

  std::unique_ptr<RenderTexture> m_target;
  std::unique_ptr<RenderFramebuffer> m_framebuffer;
};

// Returns byte index of the packed texel. For example, 0x00804020 gives 0x20 at index 0 and 0x80
// at index 2.
uint32_t channel(uint32_t texel, int index)
{
  return (texel >> (8 * index)) & 0xFF;
}

TEST_F(ImGuiRendererVulkan, HalfWhitePanelOverBlackIsHalfGreyWithAndWithoutMultisampling)
{
  for (const uint32_t samples : {1u, 4u})
  {
    // Each sample count gets a fresh renderer, so the two passes share only the target.
    ImGuiRenderer renderer(m_interface.get(), m_device.get(), samples);
    // A panel over the left half, white at alpha 128.
    const ImU32 color = IM_COL32(255, 255, 255, 128);
    // Every UV is (0,0), so the whole quad samples one texel of the WhiteHandle texture, and the
    // vertex colour sets the result.
    const ImDrawVert vertices[] = {
        {{0, 0}, {0, 0}, color}, {{32, 0}, {0, 0}, color}, {{32, 32}, {0, 0}, color}, {{0, 32}, {0, 0}, color}};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    const float translation[2] = {0.0f, 0.0f};
    // Alpha 128 over black blends to 255 * 128/255 + 0 = 128 in each colour channel. The tolerance
    // of 2 absorbs rounding.
    const std::vector<uint32_t> texels = render(
        renderer, [&] { renderer.drawGeometry(vertices, 4, indices, 6, ImGuiRenderer::WhiteHandle, translation); });
    for (const uint32_t y : {0u, 16u, 31u})
    {
      for (const uint32_t x : {0u, 16u, 31u})
      {
        const uint32_t texel = texels[y * s_width + x];
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(int(channel(texel, c)), 128, 2) << samples << " samples at " << x << "," << y;
      }
      const uint32_t outside = texels[y * s_width + 48];
      EXPECT_EQ(outside & 0xFFFFFF, 0u) << samples << " samples: the right half stays black";
    }
  }
  EXPECT_TRUE(validationMessages().empty());
}

TEST_F(ImGuiRendererVulkan, TextShowsWhereItIsDrawn)
{
  // A single-sample renderer draws the text.
  ImGuiRenderer renderer(m_interface.get(), m_device.get(), 1);
  ImGuiContext* context = nullptr;
  ImGuiDrawCopy copy;
  {
    // All ImGui context work, from creation to destruction, happens inside this scope. Only the
    // draw copy outlives it and reaches render.
    UiContextScope scope(nullptr);
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(s_width), float(s_height));
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The atlas pixels must be built before NewFrame and before uploading them as the font
    // texture.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    uint64_t font = 0;
    ASSERT_TRUE(renderer.generateTexture(font, pixels, uint32_t(width), uint32_t(height)));
    // The uploaded texture's handle becomes the atlas texture ID, so the text's draw commands
    // refer to it.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(font)));
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddText(ImVec2(2, 2), IM_COL32(255, 255, 255, 255), "MMM");
    ImGui::Render();
    // The copy owns the draw data, which must outlive the context destroyed on the next line.
    copy.assign(*ImGui::GetDrawData());
    ImGui::DestroyContext(context);
  }
  const std::vector<uint32_t> texels = render(renderer, [&] { renderer.draw(copy); });
  int lit = 0;
  for (uint32_t y = 0; y < s_height; ++y)
  {
    for (uint32_t x = 0; x < s_width; ++x)
    {
      // Green above 100 counts as lit, well clear of the black background.
      const bool bright = channel(texels[y * s_width + x], 1) > 100;
      // Inside the top-left region bright pixels are counted. Any bright pixel elsewhere fails the
      // test.
      if (y < 18 && x < 30)
        lit += bright ? 1 : 0;
      else
        EXPECT_FALSE(bright) << "no text at " << x << "," << y;
    }
  }
  EXPECT_GT(lit, 20) << "three letters M light pixels near the top left";
  EXPECT_TRUE(validationMessages().empty());
}

} // namespace

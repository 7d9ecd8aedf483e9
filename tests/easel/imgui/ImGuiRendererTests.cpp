// The ImGui draw path on the null device: texture handles, upload pitches, buffer growth and retirement, the
// multisample target's life and the named image table.
#include "easel/imgui/ImGuiRenderer.h"
#include "easel/null/NullDevice.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace
{

using namespace easel;

// Each test gets a null interface, a device, a direct queue and a list. Members initialise in
// declaration order, each from the one before, and are destroyed in reverse, so the list goes
// before the queue, device and interface.
class ImGuiRendererNull : public ::testing::Test
{
protected:
  std::unique_ptr<RenderInterface> m_interface = CreateNullInterface();
  std::unique_ptr<RenderDevice> m_device = m_interface->createDevice("");
  std::unique_ptr<RenderCommandQueue> m_queue = m_device->createCommandQueue(RenderCommandListType::DIRECT);
  std::unique_ptr<RenderCommandList> m_list = m_queue->createCommandList();

  // Reads the draw, copy and barrier counters kept by the list; the static_cast assumes the null
  // queue created a NullCommandList.
  const NullCommandCounts& counts() const { return static_cast<NullCommandList&>(*m_list).getCounts(); }

  // count vertices of a triangle list and as many indices.
  static void drawTriangles(ImGuiRenderer& renderer, uint32_t count, uint64_t handle)
  {
    // Every vertex shares one position and colour, so only the counts matter. Indices run from 0
    // to count-1 as 16-bit values, 2 bytes each.
    std::vector<ImDrawVert> vertices(count, ImDrawVert{{1.0f, 2.0f}, {0.0f, 0.0f}, 0xFFFFFFFF});
    std::vector<uint16_t> indices(count);
    for (uint32_t i = 0; i < count; ++i)
      indices[i] = uint16_t(i);
    const float translation[2] = {0.0f, 0.0f};
    renderer.drawGeometry(vertices.data(), count, indices.data(), count, handle, translation);
  }
};

// The white and transparent textures exist only once drawn with, and releasing either fixed handle
// leaves it in place.
TEST_F(ImGuiRendererNull, FixedHandlesAreMadeOnFirstDrawAndNeverReleased)
{
  ImGuiRenderer renderer(m_interface.get(), m_device.get());
  EXPECT_EQ(renderer.sampleCount(), 1u) << "the null device cannot multisample eight times";
  EXPECT_FALSE(renderer.hasTexture(ImGuiRenderer::WhiteHandle));
  m_list->begin();
  renderer.start(m_list.get(), 64, 32);
  drawTriangles(renderer, 3, ImGuiRenderer::WhiteHandle);
  // Measured after the first draw: the white texture's upload costs one barrier. The repeat draw,
  // the transparent draw and end add only one more, for two.
  const uint32_t barriersAfterFirst = counts().barriers;
  drawTriangles(renderer, 3, ImGuiRenderer::WhiteHandle);
  drawTriangles(renderer, 3, ImGuiRenderer::TransparentHandle);
  renderer.end(m_list.get(), nullptr);
  EXPECT_EQ(counts().draws, 3u);
  EXPECT_EQ(barriersAfterFirst, 1u) << "the white texture moves to the shader-read layout once";
  EXPECT_EQ(counts().barriers, 2u);
  renderer.releaseTexture(ImGuiRenderer::WhiteHandle);
  renderer.releaseTexture(ImGuiRenderer::TransparentHandle);
  EXPECT_TRUE(renderer.hasTexture(ImGuiRenderer::WhiteHandle));
  EXPECT_TRUE(renderer.hasTexture(ImGuiRenderer::TransparentHandle));
}

TEST_F(ImGuiRendererNull, GeneratedHandlesCountUpFromTwoAndEmptyImagesTakeNone)
{
  ImGuiRenderer renderer(m_interface.get(), m_device.get());
  const uint8_t pixel[4] = {1, 2, 3, 4};
  uint64_t handle = 99;
  // A zero-width image returns true but writes handle 0 and makes no texture; real images get
  // handles counting up from 2.
  EXPECT_TRUE(renderer.generateTexture(handle, pixel, 0, 5));
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(renderer.generateTexture(handle, pixel, 1, 1));
  EXPECT_EQ(handle, 2u);
  EXPECT_TRUE(renderer.generateTexture(handle, pixel, 1, 1));
  EXPECT_EQ(handle, 3u);
  // Released handles are not reused: after freeing 2, the next texture still gets 4.
  renderer.releaseTexture(2);
  EXPECT_FALSE(renderer.hasTexture(2));
  EXPECT_TRUE(renderer.generateTexture(handle, pixel, 1, 1));
  EXPECT_EQ(handle, 4u);
}

// Rows are width times 4 bytes, rounded up to 256. Width 64 is 256 bytes exactly, 65 is 260 and
// rounds to 512, and 1 is 4 and rounds to 256.
TEST_F(ImGuiRendererNull, UploadRowsStartAtMultiplesOf256Bytes)
{
  struct Case
  {
    uint32_t width;
    uint32_t pitch;
  };
  for (const Case c : {Case{64, 256}, Case{65, 512}, Case{1, 256}})
  {
    // A new renderer for each case, so the upload buffer holds only this case's two rows.
    ImGuiRenderer renderer(m_interface.get(), m_device.get());
    std::vector<uint8_t> pixels(size_t(c.width) * 4 * 2);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = uint8_t(i * 7 + 1);
    uint64_t handle = 0;
    ASSERT_TRUE(renderer.generateTexture(handle, pixels.data(), c.width, 2));
    EXPECT_EQ(ImGuiRenderer::uploadRowPitch(c.width), c.pitch);
    // dynamic_cast gives null for any other buffer type, which the next assertion reports.
    auto* upload = const_cast<NullBuffer*>(dynamic_cast<const NullBuffer*>(renderer.uploadBuffer()));
    ASSERT_NE(upload, nullptr);
    EXPECT_GE(upload->getDesc().size, uint64_t(c.pitch) * 2);
    const std::vector<uint8_t>& bytes = upload->bytes();
    const size_t row = size_t(c.width) * 4;
    // Row 0 sits at offset 0 and row 1 at offset pitch, with padding between them for widths 65
    // and 1.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + row, bytes.begin())) << c.width;
    EXPECT_TRUE(std::equal(pixels.begin() + row, pixels.end(), bytes.begin() + c.pitch)) << c.width;
  }
}

TEST_F(ImGuiRendererNull, VertexBufferGrowsByHalfAgainAndRetiresTheOldOneUntilTheNextFrame)
{
  ImGuiRenderer renderer(m_interface.get(), m_device.get());
  // 300 vertices of 20 bytes fit the first vertex buffer.
  ASSERT_EQ(renderer.vertexCapacity(), ImGuiRenderer::FirstVertexCapacity);
  m_list->begin();
  renderer.start(m_list.get(), 64, 32);
  drawTriangles(renderer, 300, ImGuiRenderer::WhiteHandle); // 6,000 bytes
  EXPECT_EQ(renderer.retiredBufferCount(), 0u);
  drawTriangles(renderer, 300, ImGuiRenderer::WhiteHandle); // 12,000 bytes needed
  // Growth is half again of what is needed, not of the old size: 12,000 needed gives 18,000. The
  // replaced buffer is kept as retired until the next start.
  EXPECT_EQ(renderer.vertexCapacity(), 12000u + 6000u);
  EXPECT_EQ(renderer.indexCapacity(), ImGuiRenderer::FirstIndexCapacity) << "1,200 index bytes fit";
  EXPECT_EQ(renderer.retiredBufferCount(), 1u);
  renderer.end(m_list.get(), nullptr);
  m_list->end();
  m_list->begin();
  renderer.start(m_list.get(), 64, 32);
  // Starting the next frame frees the retired buffer.
  EXPECT_EQ(renderer.retiredBufferCount(), 0u);
  renderer.end(m_list.get(), nullptr);
}

TEST_F(ImGuiRendererNull, MultisampleTargetIsRemadeOnlyWhenTheSizeChanges)
{
  // The explicit count of 4 replaces the default of 1 seen on the null device.
  ImGuiRenderer renderer(m_interface.get(), m_device.get(), 4);
  ASSERT_EQ(renderer.sampleCount(), 4u);
  m_list->begin();
  renderer.start(m_list.get(), 64, 32);
  const RenderTexture* first = renderer.multisampleTarget();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<const NullTexture*>(first)->getDesc().multisampling.sampleCount, 4u);
  renderer.end(m_list.get(), nullptr);
  // No ImGui geometry was drawn, so these counts come from end alone.
  EXPECT_EQ(counts().draws, 1u) << "the composite's triangle";
  EXPECT_EQ(counts().copies, 1u) << "the resolve";
  renderer.start(m_list.get(), 64, 32);
  // The same size keeps the same target object; only the width change from 64 to 80 makes a new
  // one, 80 wide.
  EXPECT_EQ(renderer.multisampleTarget(), first);
  renderer.end(m_list.get(), nullptr);
  renderer.start(m_list.get(), 80, 32);
  EXPECT_NE(renderer.multisampleTarget(), first);
  EXPECT_EQ(static_cast<const NullTexture*>(renderer.multisampleTarget())->getDesc().width, 80u);
  renderer.end(m_list.get(), nullptr);
}

TEST_F(ImGuiRendererNull, NamedImagesLoadFromTheQueueAndUnknownNamesGiveTheTransparentTexture)
{
  ImGuiRenderer renderer(m_interface.get(), m_device.get());
  uint64_t handle = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // An unknown name still succeeds and gives the transparent texture, sized 1 by 1.
  ASSERT_TRUE(renderer.loadTexture(handle, width, height, "thumb"));
  EXPECT_EQ(handle, ImGuiRenderer::TransparentHandle);
  EXPECT_EQ(width, 1u);
  EXPECT_EQ(height, 1u);

  // Pixels are width times height times 4 bytes, so 3 by 2 needs 24.
  renderer.queueImageRGBA("thumb", std::vector<uint8_t>(3 * 2 * 4, 200), 3, 2);
  renderer.queueImageRGBA("thumb", std::vector<uint8_t>(5 * 5 * 4, 100), 5, 5); // the first of a name stays
  ASSERT_TRUE(renderer.loadTexture(handle, width, height, "thumb"));
  EXPECT_EQ(handle, 2u);
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(height, 2u);
  // Loading does not consume the queued image, so a second load of the same name succeeds.
  ASSERT_TRUE(renderer.loadTexture(handle, width, height, "thumb"));
  EXPECT_EQ(handle, 3u) << "each load makes a new texture";

  // Pixels shorter than their size, and encoded bytes without a loader, make no texture.
  renderer.queueImageRGBA("short", std::vector<uint8_t>(4), 2, 2);
  // 2 by 2 needs 16 bytes, but only 4 are queued.
  EXPECT_FALSE(renderer.loadTexture(handle, width, height, "short"));
  renderer.queueImageBytes("file", {0x89, 'P', 'N', 'G'});
  EXPECT_FALSE(renderer.loadTexture(handle, width, height, "file"));
}

TEST_F(ImGuiRendererNull, EncodedImagesGoThroughTheLoaderOnTheCopyQueue)
{
  ImGuiRenderer renderer(m_interface.get(), m_device.get());
  size_t seen = 0;
  // The loader gets the device, the list, the bytes with their size, and an upload-buffer
  // out-parameter. It reports the size through width and height and returns the texture, or null
  // to fail.
  renderer.setImageLoader(
      [&](RenderDevice* device, RenderCommandList*, const uint8_t*, size_t size, std::unique_ptr<RenderBuffer>&,
          uint32_t& width, uint32_t& height) -> std::unique_ptr<RenderTexture>
      {
        seen = size;
        // Fewer than 4 bytes fails, which is how the "bad" entry below is rejected.
        if (size < 4)
          return nullptr;
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width = 7;
        desc.height = height = 9;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        return device->createTexture(desc);
      });
  renderer.queueImageBytes("good", {1, 2, 3, 4});
  renderer.queueImageBytes("bad", {1});
  uint64_t handle = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  ASSERT_TRUE(renderer.loadTexture(handle, width, height, "good"));
  EXPECT_EQ(seen, 4u);
  EXPECT_EQ(handle, 2u);
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 9u);
  // A failed load takes no handle: 2 stays the only texture made, and 3 is never created.
  EXPECT_FALSE(renderer.loadTexture(handle, width, height, "bad"));
  EXPECT_TRUE(renderer.hasTexture(2));
  EXPECT_FALSE(renderer.hasTexture(3));
}

} // namespace

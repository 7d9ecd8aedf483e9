/*
 * Exercises render targets, the framebuffer cache and workload buffers on a real Vulkan device.
 * The fixture builds a direct render worker and a shader library with the common shaders. Each
 * test records GPU work inside a RenderWorkerExecution scope and checks results only after the
 * scope ends. The tests cover grow-only resizing with texture revisions, multisample resolve,
 * downsampling, framebuffer cache invalidation when a target grows, colour-attachment reads, and
 * the dirty-range upload and capacity growth of workload buffers.
 */
#include "easel/vulkan/VulkanFramebuffer.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstring>
#include <memory>
#include <string>

namespace Kiln::test
{
namespace
{
class RenderTargetTest : public easel::test::VulkanTest
{
protected:
  // The library needs the interface and device from the base SetUp, so it is built after that
  // call.
  void SetUp() override
  {
    VulkanTest::SetUp();
    m_worker = std::make_unique<RenderWorker>(m_device.get(), "Test", easel::RenderCommandListType::DIRECT);
    m_library = std::make_unique<ShaderLibrary>(false, false);
    m_library->setupCommonShaders(m_interface.get(), m_device.get());
  }

  void TearDown() override
  {
    // The library and worker are released before the base TearDown destroys the device they were
    // created on.
    m_library.reset();
    m_worker.reset();
    VulkanTest::TearDown();
  }

  std::unique_ptr<RenderWorker> m_worker;
  std::unique_ptr<ShaderLibrary> m_library;
};

TEST_F(RenderTargetTest, TargetsOnlyGrow)
{
  RenderTarget target(0x00100000, 1, easel::RenderMultisampling(), false);
  EXPECT_TRUE(target.isEmpty());
  struct Step
  {
    uint32_t width;
    uint32_t height;
    bool grew;
    uint32_t resultWidth;
    uint32_t resultHeight;
  };
  // Each dimension grows independently to the maximum seen so far. For example, 200 x 300 after
  // 320 x 240 gives 320 x 300. Shrinking or equal requests report no growth.
  const Step steps[] = {
      {320, 240, true, 320, 240}, {200, 300, true, 320, 300}, {100, 100, false, 320, 300}, {320, 300, false, 320, 300}};
  uint64_t revision = 0;
  for (const Step& step : steps)
  {
    EXPECT_EQ(target.resize(m_worker.get(), step.width, step.height), step.grew);
    EXPECT_EQ(target.width, step.resultWidth);
    EXPECT_EQ(target.height, step.resultHeight);
    // textureRevision rises by one only when the texture is recreated by growth, which the cache
    // relies on to detect stale framebuffers.
    revision += step.grew ? 1 : 0;
    EXPECT_EQ(target.textureRevision, revision);
  }
  EXPECT_FALSE(target.hasResolvedTexture());
  // Without multisampling there is no separate resolved texture, so the main texture serves as the
  // resolved one.
  EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
  EXPECT_EQ(target.format, easel::RenderFormat::R8G8B8A8_UNORM);

  // A depth target takes D32_FLOAT in place of the colour format.
  RenderTarget depth(0, 2, easel::RenderMultisampling(), true);
  depth.resize(m_worker.get(), 64, 32);
  EXPECT_EQ(depth.format, easel::RenderFormat::D32_FLOAT);
  EXPECT_FALSE(depth.hasResolvedTexture());
  {
    RenderWorkerExecution execution(m_worker.get());
    // clearDepth records commands, so it must run inside an execution scope.
    depth.clearDepth(m_worker.get());
  }
  EXPECT_NE(depth.dummyTexture, nullptr) << "a depth target binds a dummy colour attachment";
}

TEST_F(RenderTargetTest, MultisampledTargetsResolveOncePerWrite)
{
  // The device's supported sample counts are checked first, so that devices without 4x skip the
  // test rather than fail it.
  if ((m_device->getSampleCountsSupported(easel::RenderFormat::R8G8B8A8_UNORM) & easel::RenderSampleCounts::COUNT_4) ==
      0)
  {
    GTEST_SKIP() << "no 4x multisampling";
  }
  easel::RenderMultisampling four;
  four.sampleCount = 4;
  // The multisampling shaders for this sample count must be set up before resolve can use them.
  m_library->setupMultisamplingShaders(m_interface.get(), m_device.get(), four);
  RenderTarget target(0x00200000, 1, four, false);
  target.resize(m_worker.get(), 64, 48);
  ASSERT_TRUE(target.hasResolvedTexture());
  EXPECT_EQ(target.getResolvedTexture(), target.resolvedTexture.get());
  {
    RenderWorkerExecution execution(m_worker.get());
    target.clearColor(m_worker.get());
    // Clearing is a write, so the multisampled texture now needs a resolve. Resolving clears the
    // flag and leaves a descriptor set behind.
    EXPECT_TRUE(target.resolvePending);
    target.resolve(m_worker.get(), m_library.get());
    EXPECT_FALSE(target.resolvePending);
    EXPECT_NE(target.resolveDescriptorSet, nullptr);
  }
  // The read happens after the execution scope closes, once the recorded clear and resolve have
  // been submitted.
  auto texels = readTexture(*m_worker->commandQueue, *target.resolvedTexture, 64, 48);
  EXPECT_EQ(texels.front(), 0xFF000000u) << "cleared to opaque black";
}

TEST_F(RenderTargetTest, DownsampleMakesTheReducedTexture)
{
  RenderTarget target(0x00300000, 1, easel::RenderMultisampling(), false);
  target.resize(m_worker.get(), 1280, 960);
  // The downsample multiplier is set after resize. The multiplier actually used is recorded in
  // downsampledTextureMultiplier.
  target.downsampleMultiplier = 4;
  {
    RenderWorkerExecution execution(m_worker.get());
    target.clearColor(m_worker.get());
    target.downsample(m_worker.get(), m_library.get());
  }
  ASSERT_NE(target.downsampledTexture, nullptr);
  EXPECT_EQ(target.downsampledTextureMultiplier, 4u);
  // A changed multiplier makes downsample replace the reduced texture rather than reuse it.
  target.downsampleMultiplier = 2;
  {
    RenderWorkerExecution execution(m_worker.get());
    target.downsample(m_worker.get(), m_library.get());
  }
  EXPECT_EQ(target.downsampledTextureMultiplier, 2u) << "a new multiplier makes a new texture";
}

TEST_F(RenderTargetTest, FramebufferCacheBuildsOnceAndForgetsGrownTargets)
{
  RenderTargetManager manager;
  RenderFramebufferCache cache(m_device.get());
  const RenderTargetKey colorKey = {0x00100000, 320, 2, 1};
  const RenderTargetKey depthKey = {0x00200000, 320, 2, 2};
  RenderTarget* color = manager.get(colorKey);
  RenderTarget* depth = manager.get(depthKey);
  // Only the colour target is given a texture, so its revision is 1 while the depth target's
  // revision stays 0.
  color->resize(m_worker.get(), 320, 240);

  RenderFramebufferCache::Description description;
  description.colorKey = colorKey;
  description.depthKey = depthKey;
  // A depth target without a texture yet: only the writable framebuffer.
  RenderFramebufferCache::Entry& first = cache.get(description, color, depth);
  EXPECT_NE(first.framebuffer, nullptr);
  EXPECT_EQ(first.readOnlyDepthFramebuffer, nullptr);
  EXPECT_EQ(first.colorTargetRevision, 1u);
  EXPECT_EQ(first.depthTargetRevision, 0u);
  // Lookup goes by description alone. Once an entry exists, the target pointers passed in are
  // ignored, even if null.
  EXPECT_EQ(&cache.get(description, nullptr, nullptr), &first) << "an existing entry is returned unchanged";

  // Growing the depth target raises its revision. removeTarget then drops every entry that uses
  // it, and the rebuild picks up the new texture and a read-only-depth framebuffer.
  depth->resize(m_worker.get(), 320, 240);
  cache.removeTarget(depth);
  EXPECT_TRUE(cache.entries.empty());
  RenderFramebufferCache::Entry& rebuilt = cache.get(description, color, depth);
  EXPECT_NE(rebuilt.readOnlyDepthFramebuffer, nullptr);
  EXPECT_EQ(rebuilt.depthTargetRevision, 1u);

  // A different discriminator makes a second entry for the same targets. Removing the colour
  // target drops both entries.
  description.discriminator = 1;
  cache.get(description, color, depth);
  EXPECT_EQ(cache.entries.size(), 2u);
  cache.removeTarget(color);
  EXPECT_TRUE(cache.entries.empty());
}

// The draw framebuffers read their colour target where the raster draws can (single-sampled on a device that can),
// and then keep it in GENERAL layout; elsewhere they are made as before.
TEST_F(RenderTargetTest, FramebufferCacheReadsSingleSampledColourTargets)
{
  // The cases below assume a device that can read colour attachments. On other devices they cannot
  // apply, so the assertion stops the test there.
  ASSERT_TRUE(m_device->getCapabilities().colorAttachmentRead);
  struct Case
  {
    uint32_t sampleCount;
    bool withColor;
    bool reads;
  };
  // Colour reads happen only when a colour target exists and is single-sampled. The no-colour case
  // still expects both framebuffers to be built.
  const Case cases[] = {{1, true, true}, {4, true, false}, {1, false, false}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(RasterShader::colorTargetRead(m_device.get(), c.sampleCount), c.sampleCount == 1);
    RenderTargetManager manager;
    easel::RenderMultisampling multisampling;
    multisampling.sampleCount = c.sampleCount;
    manager.setMultisampling(multisampling);
    RenderFramebufferCache cache(m_device.get());
    const RenderTargetKey colorKey = {0x00100000, 64, 2, 1};
    const RenderTargetKey depthKey = {0x00200000, 64, 2, 2};
    RenderTarget* color = c.withColor ? manager.get(colorKey) : nullptr;
    RenderTarget* depth = manager.get(depthKey);
    if (color != nullptr)
    {
      color->resize(m_worker.get(), 64, 32);
    }
    depth->resize(m_worker.get(), 64, 32);
    RenderFramebufferCache::Description description;
    description.colorKey = colorKey;
    description.depthKey = depthKey;
    const RenderFramebufferCache::Entry& entry = cache.get(description, color, depth);
    const std::string label =
        std::to_string(c.sampleCount) + (c.withColor ? " samples, colour" : " samples, no colour");
    ASSERT_NE(entry.framebuffer, nullptr) << label;
    ASSERT_NE(entry.readOnlyDepthFramebuffer, nullptr) << label;
    EXPECT_EQ(entry.colorLayout,
              c.reads ? easel::RenderTextureLayout::GENERAL : easel::RenderTextureLayout::COLOR_WRITE)
        << label;
    // Both the writable framebuffer and the read-only-depth framebuffer must agree on
    // colour-attachment reading.
    for (const easel::RenderFramebuffer* framebuffer : {entry.framebuffer.get(), entry.readOnlyDepthFramebuffer.get()})
    {
      EXPECT_EQ(static_cast<const easel::VulkanFramebuffer*>(framebuffer)->colorAttachmentRead, c.reads) << label;
    }
  }
}
} // namespace
} // namespace Kiln::test

namespace Kiln::test
{
namespace
{
using WorkloadBuffersTest = easel::test::VulkanTest;

TEST_F(WorkloadBuffersTest, DrawDataUploadsTheDirtyRangesAndOutputsGrowByHalf)
{
  RenderWorker worker(m_device.get(), "Test", easel::RenderCommandListType::DIRECT);
  BufferUploader uploader(m_device.get());
  Workload workload;
  // Each index adds one world index and three position floats, giving 100 indices and 300 floats.
  workload.begin(1);
  WorkloadBuffers buffers;

  for (uint16_t i = 0; i < 100; i++)
  {
    workload.drawData.srcWorldIndices.push_back(i);
    for (int c = 0; c < 3; c++)
    {
      workload.drawData.srcPos.push_back(float(i * 3 + c));
    }
  }
  // The counts are refreshed before upload, since the uploader and the reservation both size their
  // work from them.
  workload.updateDrawDataCounts();
  buffers.uploadDrawData(workload, &worker, &uploader);
  buffers.reserveVertexBuffers(workload, &worker);
  auto readback = buffer(300 * 4, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
  {
    RenderWorkerExecution execution(&worker);
    easel::RenderCommandList* list = worker.commandList.get();
    // The staged copies only land after the barriers and copies are recorded. The readback copy is
    // recorded after them so it sees the uploaded data.
    uploader.recordBarriersBefore(list);
    uploader.recordCopies(list);
    uploader.recordBarriersAfter(list);
    list->copyBufferRegion({readback.get(), 0}, {buffers.drawBuffers[WorkloadBuffers::SrcPos].gpuBuffer.get(), 0},
                           300 * 4);
    uploader.waitForIdle();
  }
  std::vector<float> positions(300);
  std::memcpy(positions.data(), readback->map(), 300 * 4);
  readback->unmap();
  EXPECT_EQ(positions[0], 0.0f);
  EXPECT_EQ(positions[299], 299.0f);
  EXPECT_EQ(buffers.drawBuffers[WorkloadBuffers::SrcPos].formattedViews.size(), 1u);
  // SrcPos gets one formatted view while SrcColNorm gets two, so the view count differs per array.
  EXPECT_EQ(buffers.drawBuffers[WorkloadBuffers::SrcColNorm].formattedViews.size(), 2u);
  EXPECT_NE(buffers.drawBuffers[WorkloadBuffers::RawCol].gpuBuffer, nullptr)
      << "an unchanged array still gets its GPU buffer";
  EXPECT_EQ(buffers.drawBuffers[WorkloadBuffers::GPUTiles].gpuBuffer, nullptr) << "uploaded by its own writer";

  OutputBuffer& screen = buffers.vertexOutputs[WorkloadBuffers::ScreenPositions];
  // 100 indices at 16 bytes give 1,600 bytes. Times 1.5 that is 2,400, rounded up to 2,560.
  // Texture coordinates use 8 bytes per index: 800 times 1.5 is 1,200, rounded up to 1,280.
  EXPECT_EQ(screen.capacity, 2560u) << "1,600 bytes x 1.5, rounded up to 256";
  EXPECT_EQ(buffers.vertexOutputs[WorkloadBuffers::TextureCoordinates].capacity, 1280u);
  EXPECT_EQ(buffers.vertexOutputs[WorkloadBuffers::TestZFaceIndices].buffer, nullptr) << "no need, no buffer";
  const easel::RenderBuffer* first = screen.buffer.get();
  // The offset is set to 640 to stand for output already written this frame, so the next
  // reservation must fit after it.
  screen.offset = 640;
  for (uint16_t i = 100; i < 110; i++)
  {
    workload.drawData.srcWorldIndices.push_back(i);
  }
  buffers.reserveVertexBuffers(workload, &worker);
  // 110 indices need 1,760 bytes, and 640 + 1,760 = 2,400 still fits in 2,560, so the buffer and
  // offset are kept.
  EXPECT_EQ(screen.buffer.get(), first) << "1,760 bytes fit";
  EXPECT_EQ(screen.offset, 640u);
  for (uint16_t i = 110; i < 200; i++)
  {
    workload.drawData.srcWorldIndices.push_back(i);
  }
  buffers.reserveVertexBuffers(workload, &worker);
  // 200 indices need 3,200 bytes, and 640 + 3,200 exceeds 2,560. The buffer is regrown to 3,200
  // times 1.5 = 4,800, rounded up to 4,864, and the offset restarts at zero.
  EXPECT_EQ(screen.capacity, 4864u);
  EXPECT_EQ(screen.offset, 0u);
}
} // namespace
} // namespace Kiln::test

#include "easel/RenderInterface.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferChangePool.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/ScratchTexturePool.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace Kiln::test
{
namespace
{
constexpr uint32_t Width = 8;

// A change pool on the null device, which aborts when a buffer goes before the views made on it.
class FramebufferChangePoolTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_device = m_interface->createDevice("");
    ASSERT_NE(m_device, nullptr);
    m_worker = std::make_unique<RenderWorker>(m_device.get(), "Change Pool", easel::RenderCommandListType::DIRECT);
    m_worker->commandList->begin();
  }

  // One 16-bit upload of rows RAM rows; every upload after the first of a frame compares.
  void upload(uint32_t rows)
  {
    const std::vector<uint8_t> ram(size_t(Width) * rows * 2, 0x5A);
    ScratchTexture* scratch = m_scratch.get(m_worker.get(), false, Width, rows, false);
    m_pool.upload(m_worker.get(), scratch, Width, rows, 2, 0, ram.data(), false, &m_library);
  }

  void readBack(uint32_t rows)
  {
    if (m_target == nullptr)
    {
      m_target = std::make_unique<RenderTarget>(0x1000, 0, easel::RenderMultisampling(), false);
    }
    m_target->resize(m_worker.get(), Width, rows);
    m_pool.recordReadback(m_worker.get(), m_target.get(), Width, 0, rows, 2, 0, 0, 0, &m_library);
  }

  void endFrame()
  {
    m_pool.reset();
    m_scratch.markAllUnused();
  }

  std::unique_ptr<easel::RenderInterface> m_interface = easel::CreateNullInterface();
  std::unique_ptr<easel::RenderDevice> m_device;
  std::unique_ptr<RenderWorker> m_worker;
  ShaderLibrary m_library{false, false};
  ScratchTexturePool m_scratch;
  std::unique_ptr<RenderTarget> m_target;
  FramebufferChangePool m_pool;
};

// A resource set reused for more rows than it holds gets a new buffer; the views of the old one go first, on the
// upload path and on the read-back path. Before, the buffer was replaced while its views were alive (a read of
// freed memory with the Vulkan back end, found under ASan in a run of the cartridge).
TEST_F(FramebufferChangePoolTest, GrowingASetReleasesItsViewsBeforeItsBuffer)
{
  // Frame 1 leaves a 4-row upload as the comparison base; frame 2's comparing upload makes a second 4-row set.
  upload(4);
  endFrame();
  upload(4);
  endFrame();
  // Frame 3 compares against the last upload, in the set of frame 1, which is too small for 16 rows.
  upload(16);
  endFrame();
  ASSERT_EQ(m_pool.resourceSets.size(), 2u);
  EXPECT_GE(m_pool.resourceSets[0]->size, 16 * Width * 2);

  // Read-backs: 32 rows outgrow the current set and move on to the other one, whose views are on a smaller buffer.
  readBack(4);
  endFrame();
  readBack(32);
  endFrame();
  readBack(64);
  endFrame();
  for (const auto& set : m_pool.resourceSets)
  {
    EXPECT_NE(set->buffer, nullptr);
  }
  EXPECT_GE(m_pool.resourceSets[0]->size, 64 * Width * 2);
}
} // namespace
} // namespace Kiln::test

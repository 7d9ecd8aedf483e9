/*
 * Runs BufferUploader on a real device and reads the uploaded GPU buffer back. The frame helper
 * follows the uploader's order: submit the requests, then inside one worker execution record the
 * barriers before, the copies and the barriers after, and only then copy the target buffer into a
 * readback buffer. The test drives one request through three frames: a first upload, a growth past
 * the capacity and a partial update.
 */
#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "tests/easel/VulkanTestFixture.h"

#include <cstring>
#include <numeric>

namespace Kiln
{
namespace
{

class UploaderTest : public easel::test::VulkanTest
{
protected:
  // One frame by the uploader's contract; returns the first count words of the GPU buffer.
  std::vector<uint32_t> frame(RenderWorker& worker, BufferUploader& uploader,
                              std::vector<BufferUploadRequest>& requests, uint32_t count)
  {
    uploader.submit(&worker, requests);
    UploadBufferPair& pair = *requests[0].target;
    // Sized in bytes for count 32-bit words.
    auto readback = buffer(count * 4, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
    {
      RenderWorkerExecution execution(&worker);
      easel::RenderCommandList* list = worker.commandList.get();
      uploader.recordBarriersBefore(list);
      uploader.recordCopies(list);
      uploader.recordBarriersAfter(list);
      // Recorded after the closing barriers so the readback sees the finished copies.
      list->copyBufferRegion({readback.get(), 0}, {pair.gpuBuffer.get(), 0}, count * 4);
      // Waiting inside the execution scope makes the readback complete before it is mapped.
      uploader.waitForIdle();
    }
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), readback->map(), count * 4);
    readback->unmap();
    return words;
  }
};

TEST_F(UploaderTest, FramesCopyTheRequestedRangesAndGrowingCopiesAll)
{
  RenderWorker worker(m_device.get(), "Test Graphics", easel::RenderCommandListType::DIRECT);
  BufferUploader uploader(m_device.get());
  std::vector<uint32_t> source(300);
  std::iota(source.begin(), source.end(), 1000u);
  UploadBufferPair pair;
  BufferUploadRequest request;
  request.data = source.data();
  request.end = 100;
  request.stride = 4;
  request.gpuBufferFlags = easel::RenderBufferFlag::FORMATTED;
  request.viewFormats = {easel::RenderFormat::R32_UINT};
  request.target = &pair;
  std::vector<BufferUploadRequest> requests = {request};

  std::vector<uint32_t> words = frame(worker, uploader, requests, 100);
  // 100 words of 4 bytes (400 bytes) give a capacity of 768; 300 words give 2048 below.
  EXPECT_EQ(pair.capacity, 768u);
  EXPECT_EQ(pair.formattedViews.size(), 1u);
  EXPECT_EQ(words, std::vector<uint32_t>(source.begin(), source.begin() + 100));

  // Growing past the capacity recreates the buffers and copies the whole array, not just [250, 300).
  requests[0].first = 250;
  requests[0].end = 300;
  words = frame(worker, uploader, requests, 300);
  EXPECT_EQ(pair.capacity, 2048u);
  EXPECT_EQ(words, source);

  // Within the capacity only the tail moves.
  std::vector<uint32_t> changed(300, 7u);
  requests[0].data = changed.data();
  requests[0].first = 290;
  words = frame(worker, uploader, requests, 300);
  EXPECT_EQ(words[289], source[289]);
  EXPECT_EQ(words[290], 7u);
  EXPECT_EQ(words[299], 7u);
}

} // namespace
} // namespace Kiln

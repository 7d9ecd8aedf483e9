// Game frames at 30 Hz shown at 60 Hz through both queues and the framebuffer renderer: the display frame between
// two game frames draws blended transforms, and the presents are captured and probed.
#include "kiln/base/MatrixHelpers.h"
#include "tests/kiln/frame/FixtureScene.h"
#include "tests/kiln/frame/WindowedVulkanTest.h"

#include <mutex>
#include <vector>

#undef None
#undef Success

namespace Kiln::test
{
namespace
{
constexpr uint32_t FrameWidth = 320;
constexpr uint32_t FrameHeight = 240;
constexpr uint32_t TaggedId = 5;
constexpr uint32_t NeverPaired = 0;
constexpr uint32_t RedY = 60;
constexpr uint32_t GreenY = 180;

// One game frame: the camera's x offset and the id of its group, the red object's and the green object's x, and how
// far the red square's own vertices lie right of its origin.
struct GameFrame
{
  float cameraX;
  uint32_t cameraId;
  float redX;
  float greenX;
  float redShift = 0.0f;
};

// Maps pixel coordinates (y down) straight to the frame, with w = 1.
glm::mat4 pixelProjection()
{
  glm::mat4 p(0.0f);
  p[0] = glm::vec4(2.0f / float(FrameWidth), 0.0f, 0.0f, 0.0f);
  p[1] = glm::vec4(0.0f, -2.0f / float(FrameHeight), 0.0f, 0.0f);
  p[3] = glm::vec4(-1.0f, 1.0f, 0.5f, 1.0f);
  return p;
}

// Paired by id, translation always blended, and vertex deltas written for vertices that move.
MatrixGroup group(uint32_t id)
{
  MatrixGroup g;
  g.id = id;
  g.order = 0;
  g.pos = 1;
  g.vert = 1;
  return g;
}

// A 24-pixel square around (shift, 0) of world transform worldIndex.
Call square(uint16_t worldIndex, const float color[4], int32_t shift = 0)
{
  Call c = shaded(pixels(shift - 12, -12, shift + 12, 12), color, color);
  c.type = ProjectionType::Perspective;
  c.worldIndex = worldIndex;
  return c;
}

// The red square under the tagged world transform 1, the green one under transform 2 whose group is never paired,
// over a blue fill; one camera (view-projection transform 1) in the given group.
void buildFrame(Workload& w, const GameFrame& frame)
{
  const float red[4] = {1, 0, 0, 1};
  const float green[4] = {0, 1, 0, 1};
  buildWorkload(w,
                {fill(pixels(0, 0, FrameWidth, FrameHeight), rgba5551(0, 0, 128, 1)),
                 square(1, red, int32_t(frame.redShift)), square(2, green)},
                {FrameWidth, FrameHeight});
  DrawData& d = w.drawData;
  glm::mat4 view(1.0f);
  view[3] = glm::vec4(frame.cameraX, 0.0f, 0.0f, 1.0f);
  d.viewTransforms.resize(1);
  d.projTransforms.resize(1);
  d.viewProjTransforms.resize(1);
  d.viewTransforms.push_back(view);
  d.projTransforms.push_back(pixelProjection());
  d.viewProjTransforms.push_back(multiply(view, pixelProjection()));
  d.matrixGroups.push_back(group(frame.cameraId));
  d.viewProjGroupIndices.push_back(uint32_t(d.matrixGroups.size() - 1));
  // Six vertices a square, in draw order.
  const uint32_t ids[2] = {TaggedId, NeverPaired};
  const float xs[2] = {frame.redX, frame.greenX};
  const float ys[2] = {float(RedY), float(GreenY)};
  for (uint32_t k = 0; k < 2; k++)
  {
    glm::mat4 world(1.0f);
    world[3] = glm::vec4(xs[k], ys[k], 0.0f, 1.0f);
    d.worldTransforms.push_back(world);
    d.matrixGroups.push_back(group(ids[k]));
    d.worldGroupIndices.push_back(uint32_t(d.matrixGroups.size() - 1));
    d.worldVertexStarts.push_back(6 * k);
  }
  w.updateDrawDataCounts();
}

class FrameInterpolationTest : public WindowedVulkanTest<FrameWidth, FrameHeight>
{
protected:
  // Every presented frame, as B8G8R8A8 words.
  void installCapture(PresentQueue& queue)
  {
    queue.captureWidth = FrameWidth;
    queue.captureHeight = FrameHeight;
    queue.captureInterval = 1;
    queue.setCaptureCallback(
        [this](const PresentQueue::Capture& capture)
        {
          std::vector<uint32_t> pixels = capturedPixels(capture);
          std::lock_guard lock(m_captureMutex);
          m_captures.push_back(std::move(pixels));
        });
  }

  // The frames presented since the last call.
  std::vector<std::vector<uint32_t>> takeCaptures()
  {
    std::lock_guard lock(m_captureMutex);
    return std::move(m_captures);
  }

  std::mutex m_captureMutex;
  std::vector<std::vector<uint32_t>> m_captures;
};

// Red, green or blue: the strongest channel of a pixel.
char colorAt(const std::vector<uint32_t>& frame, uint32_t x, uint32_t y)
{
  const uint32_t p = frame[size_t(y) * FrameWidth + x];
  const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return r > g && r > b ? 'r' : g > r && g > b ? 'g' : 'b';
}

// Where the squares are drawn in a presented frame: the column of each square's middle on its row (-1 when absent).
struct Placement
{
  int32_t red = -1;
  int32_t green = -1;
};

Placement placement(const std::vector<uint32_t>& frame)
{
  Placement result;
  for (auto [row, color, out] : {std::tuple{RedY, 'r', &result.red}, std::tuple{GreenY, 'g', &result.green}})
  {
    int32_t first = -1, last = -1;
    for (uint32_t x = 0; x < FrameWidth; x++)
    {
      if (colorAt(frame, x, row) == color)
      {
        first = first < 0 ? int32_t(x) : first;
        last = int32_t(x);
      }
    }
    *out = first < 0 ? -1 : (first + last + 1) / 2;
  }
  return result;
}

// A tagged object moving at 30 Hz is drawn halfway in the display frame between two game frames shown at 60 Hz; an
// object whose group is never paired and a camera cut (a new camera group) jump straight to their new places, while
// the camera moving within its group is blended, and so are vertices that move under an unchanged transform.
TEST_F(FrameInterpolationTest, InBetweenFramesBlendTaggedObjectsAndSmoothCameras)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  FixtureRenderer fixture(m_interface.get(), m_device.get());
  BufferUploader deltaUploader(m_device.get());
  harness.pairRenderer = fixture.renderer.get();
  harness.shaderCache = fixture.shaders.get();
  harness.textureCache = fixture.textures.get();
  harness.deltaUploader = &deltaUploader;
  harness.tileUploader = fixture.tileUploader.get();
  installCapture(*harness.presentQueue);
  // A frozen clock: no display frame is dropped for time, however slow the device.
  harness.workloadQueue->clock = [] { return int64_t(0); };
  harness.start();

  // What the interpreter's full sync does: the workload's draw data reaches its slot's GPU buffers, then the slot
  // is handed over with the present it follows.
  const auto submit = [&](const GameFrame& frame)
  {
    Workload& w = harness.workloadQueue->currentWorkload();
    WorkloadBuffers& buffers = harness.workloadQueue->currentWorkloadBuffers();
    buildFrame(w, frame);
    RenderWorker* worker = fixture.graphicsWorker.get();
    buffers.uploadDrawData(w, worker, fixture.drawUploader.get());
    buffers.reserveVertexBuffers(w, worker);
    buffers.uploadTransforms(w, worker, fixture.transformUploader.get());
    {
      RenderWorkerExecution execution(worker);
      for (BufferUploader* uploader : {fixture.drawUploader.get(), fixture.transformUploader.get()})
      {
        uploader->recordBarriersBefore(worker->commandList.get());
        uploader->recordCopies(worker->commandList.get());
        uploader->recordBarriersAfter(worker->commandList.get());
        uploader->waitForIdle();
      }
    }
    w.frameNumber = harness.workloadCount + 1;
    w.viResolution[0] = FrameWidth;
    w.viResolution[1] = FrameHeight;
    w.gameFrameRate = 30;
    w.debuggerLimits[3] = -1;
    w.debuggerLimits[1] = -1;
    w.workloadId = ++harness.workloadCount;
    w.presentId = harness.presentCount;
    w.paused = false;
    harness.workloadQueue->advanceWriteCursor();
    harness.submitPresent();
    harness.drain();
    return takeCaptures();
  };

  const std::vector<std::vector<uint32_t>> first = submit({0, 7, 80, 80});
  ASSERT_EQ(first.size(), 1u) << "nothing was shown before: the first game frame is not interpolated";
  EXPECT_EQ(placement(first[0]).red, 80);
  EXPECT_EQ(placement(first[0]).green, 80);
  EXPECT_EQ(colorAt(first[0], 4, 4), 'b') << "the fill around the squares";

  struct Case
  {
    const char* what;
    GameFrame frame;
    int32_t redBetween, greenBetween, redAfter, greenAfter;
  } cases[] = {
      {"objects move", {0, 7, 160, 160}, 120, 160, 160, 160},
      {"camera cut", {60, 8, 160, 160}, 220, 220, 220, 220},
      {"camera moves", {120, 8, 160, 160}, 250, 250, 280, 280},
      {"vertices move", {120, 8, 160, 160, -40}, 260, 280, 240, 280},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<std::vector<uint32_t>> shown = submit(c.frame);
    ASSERT_EQ(shown.size(), 2u) << "two display frames a game frame";
    const Placement between = placement(shown[0]);
    const Placement after = placement(shown[1]);
    EXPECT_EQ(between.red, c.redBetween);
    EXPECT_EQ(between.green, c.greenBetween);
    EXPECT_EQ(after.red, c.redAfter);
    EXPECT_EQ(after.green, c.greenAfter);
  }
}

// Which per-frame passes a display frame runs, seen in the uploaders handed to the renderer: none for a frame at the
// game's rate and aspect, the view-projection pass for a wider target aspect, and the world-transform pass as well
// once the frame before was paired.
TEST_F(FrameInterpolationTest, PassesRunOnlyForWhatTheFrameNeeds)
{
  using Config = UserConfiguration;
  struct Case
  {
    const char* what;
    Config::RefreshRate refreshRate;
    Config::AspectRatio aspectRatio;
    size_t uploaders;
  } cases[] = {
      {"game's rate and aspect", Config::RefreshRate::Original, Config::AspectRatio::Original, 0},
      {"wider target aspect", Config::RefreshRate::Original, Config::AspectRatio::Manual, 1},
      {"paired at 60 Hz", Config::RefreshRate::Manual, Config::AspectRatio::Original, 2},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    SharedQueueResources configuration;
    configuration.userConfig.resolution = Config::Resolution::Original;
    configuration.userConfig.refreshRate = c.refreshRate;
    configuration.userConfig.refreshRateTarget = 60;
    configuration.userConfig.aspectRatio = c.aspectRatio;
    configuration.userConfig.aspectTarget = 16.0 / 9.0;
    configuration.userConfig.idleWorkActive = false;
    QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
    harness.workloadQueue->clock = [] { return int64_t(0); };
    harness.start();
    for (int frame = 0; frame < 3; frame++)
    {
      harness.submitWorkload(30);
      harness.submitPresent();
      harness.drain();
    }
    EXPECT_EQ(harness.renderer.waitUploaders.size(), c.uploaders);
  }
}
} // namespace
} // namespace Kiln::test

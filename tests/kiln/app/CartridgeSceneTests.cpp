// The test cartridge's own frames, built by its MIPS code on the test CPU model, drawn by the application's
// framebuffer renderer on the machine's device and presented: pixel probes at the places the cartridge's sources
// describe (testcart/game/gfx.c).
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/presets/Presets.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/CartridgeSceneFixture.h"
#include "tests/kiln/frame/GoldenImage.h"
#include "tests/support/cartridge_frames.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

namespace
{
namespace fs = std::filesystem;
using Kiln::Application;
using Kiln::test::cartridgeBuildDir;
using Kiln::test::fixScaleAndFreezeClock;
using Kiln::test::pixelAt;
using Kiln::test::PresentCapture;
using Kiln::test::setupQuietly;
using vesk::test::cartridge_scene::Rgb;

class CartridgeSceneTest : public Kiln::test::CartridgeApplicationTest
{
protected:
  // One game frame of the cartridge run through the application and presented.
  void presentFrame(Application& app, vesk::test::CartridgeFrames& cart, uint32_t text, uint32_t data,
                    PresentCapture& capture, uint32_t frame)
  {
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    app.processTask({text, data, start}, nullptr);
    cart.copyFromHostWords(m_rdram.get());
    // The cartridge draws odd frames into its second framebuffer (testcart/include/cart.h).
    showFramebuffer((frame & 1) != 0 ? 0x540000 : 0x500000);
    ASSERT_TRUE(capture.nextPresent(app, std::chrono::seconds(60)).second) << "frame " << frame;
  }
};

// With KILN_SCENE_PNG set to a folder, writes the capture there as <name>.png for review.
void dumpCapture(PresentCapture& capture, const char* name)
{
  const char* folder = std::getenv("KILN_SCENE_PNG");
  if (folder == nullptr)
  {
    return;
  }
  std::lock_guard lock(capture.mutex);
  Kiln::test::Image image;
  image.width = 320;
  image.height = 240;
  for (uint32_t p : capture.pixels)
  {
    image.pixels.insert(image.pixels.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
  }
  Kiln::test::writePNG((fs::path(folder) / (std::string(name) + ".png")).string(), image);
}

// The cartridge's code started on the CPU model, and the addresses of its graphics microcode.
void startCartridge(vesk::test::CartridgeFrames& cart, uint32_t& text, uint32_t& data)
{
  std::string error;
  ASSERT_TRUE(cart.load(cartridgeBuildDir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(cart.start()) << cart.error;
  text = cart.symbol("gGfxUcodeText") & 0x7FFFFF;
  data = cart.symbol("gGfxUcodeData") & 0x7FFFFF;
}

// The probes of one presented frame of the given game frame.
void probeScene(const PresentCapture& capture, uint32_t frame)
{
  vesk::test::cartridge_scene::expect_scene([&](int x, int y) { return pixelAt(capture, x, y); },
                                            vesk::test::cartridge_scene::hud_x_of_frame(frame));
}

// Game frames through the application: each graphics task runs the cartridge's list, the full sync hands the frame
// to the workload thread and the VI tick presents the framebuffer the cartridge swapped to. The first frames draw
// with the ubershader only; once the specialised shaders the full syncs submitted exist, the next frames use them.
// Both show the scene where the cartridge's sources place it.
TEST_F(CartridgeSceneTest, TheCartridgesSceneIsDrawnWhereItsSourcesPlaceIt)
{
  vesk::test::CartridgeFrames cart;
  uint32_t text = 0, data = 0;
  ASSERT_NO_FATAL_FAILURE(startCartridge(cart, text, data));

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  PresentCapture capture(*app->getPresentQueue());

  auto presentFrame = [&](uint32_t frame)
  {
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    app->processTask({text, data, start}, nullptr);
    ASSERT_EQ(internals(*app).interpreter->lastStop(), Kiln::DisplayListStop::None);
    cart.copyFromHostWords(m_rdram.get());
    // The cartridge draws odd frames into its second framebuffer (testcart/include/cart.h).
    showFramebuffer((frame & 1) != 0 ? 0x540000 : 0x500000);
    const auto [lock, arrived] = capture.nextPresent(*app, std::chrono::seconds(60));
    ASSERT_TRUE(arrived) << "frame " << frame << " was not presented";
  };

  app->getWorkloadQueue()->ubershadersOnly = true;
  for (uint32_t frame = 0; frame < 3; frame++)
  {
    presentFrame(frame);
  }
  {
    SCOPED_TRACE("ubershader");
    std::lock_guard lock(capture.mutex);
    probeScene(capture, 2);
  }
  dumpCapture(capture, "ubershader");

  app->getWorkloadQueue()->ubershadersOnly = false;
  Kiln::ShaderCache& shaders = *app->getShaderCache();
  const auto submitted = [&]
  {
    std::lock_guard lock(shaders.submissionMutex);
    return shaders.submittedHashes.size();
  }();
  EXPECT_GE(submitted, 3u) << "ground, objects and HUD";
  for (int wait = 0; wait < 600 && shaders.shaderCount() < submitted; wait++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(shaders.shaderCount(), submitted) << "the specialised shaders were not made";
  for (uint32_t frame = 3; frame < 5; frame++)
  {
    presentFrame(frame);
  }
  {
    SCOPED_TRACE("specialised shaders");
    std::lock_guard lock(capture.mutex);
    probeScene(capture, 4);
  }
  dumpCapture(capture, "specialised");

  app->end();
}

// The cartridge clears its depth buffer by filling it as a colour image, then draws its scene with depth below the
// sky only. With render to RAM every row of the depth buffer reaches RDRAM in every frame, whatever RDRAM held: the
// clear's word in the sky's rows, depth words in the ground's. Junk written into the depth buffer before a frame, as
// a CPU would, shows any row the frame left unwritten.
TEST_F(CartridgeSceneTest, RenderToRAMWritesEveryRowOfTheDepthBuffer)
{
  vesk::test::CartridgeFrames cart;
  uint32_t text = 0, data = 0;
  ASSERT_NO_FATAL_FAILURE(startCartridge(cart, text, data));
  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });

  constexpr uint32_t DepthBuffer = 0x580000, Width = 320, Height = 240;
  constexpr uint16_t Clear = 0xFFFC, Junk = 0x5A5A;
  const auto depthAt = [&](uint32_t x, uint32_t y)
  {
    uint16_t value = 0;
    std::memcpy(&value, m_rdram.get() + ((DepthBuffer + (y * Width + x) * 2) ^ 2), 2);
    return value;
  };
  for (uint32_t frame = 0; frame < 5; frame++)
  {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    if (frame >= 2)
    {
      std::memset(m_rdram.get() + DepthBuffer, Junk & 0xFF, Width * Height * 2);
    }
    app->processTask({text, data, start}, nullptr);
    cart.copyFromHostWords(m_rdram.get());
    uint32_t junkRows = 0, clearRows = 0, groundRows = 0;
    for (uint32_t y = 0; y < Height; y++)
    {
      uint32_t junk = 0, clear = 0;
      for (uint32_t x = 0; x < Width; x++)
      {
        junk += depthAt(x, y) == Junk;
        clear += depthAt(x, y) == Clear;
      }
      junkRows += junk == Width;
      clearRows += clear == Width;
      groundRows += junk == 0 && clear == 0;
    }
    EXPECT_EQ(junkRows, 0u);
    EXPECT_GT(clearRows, 0u) << "the sky's rows hold the clear";
    EXPECT_GT(groundRows, 0u) << "the ground's rows hold depth";
  }
  app->end();
}

// The horizontal middle of the cartridge's sky marker on its row, from the columns brighter than the sky (red 24); -1
// when it is not there (testcart/game/gfx.c: a white 40-unit square around y = 70, x = 177 + 12.5 * (frame & 3)).
float markerMiddle(const std::vector<uint32_t>& pixels)
{
  int first = -1, last = -1;
  for (int x = 160; x < 240; x++)
  {
    if (((pixels[size_t(70) * 320 + size_t(x)] >> 16) & 0xFF) > 36)
    {
      first = first < 0 ? x : first;
      last = x;
    }
  }
  return first < 0 ? -1.0f : float(first + last + 1) / 2.0f;
}

// The cartridge's game running at 30 Hz (two VI retraces a game frame) on a 60 Hz refresh setting: once the renderer
// has measured the rate, every game frame is presented as two display frames, and the first of them shows the moving
// marker (tagged with its own matrix group) between its places in the game frames before and after.
TEST_F(CartridgeSceneTest, ThirtyHertzFramesArePresentedTwiceAtSixtyWithTheMarkerInBetween)
{
  vesk::test::CartridgeFrames cart;
  uint32_t text = 0, data = 0;
  ASSERT_NO_FATAL_FAILURE(startCartridge(cart, text, data));

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  // A frozen frame clock: no display frame is dropped for time, however slow the device. Set before the first
  // workload is handed over, which orders it before the workload thread reads it.
  app->getWorkloadQueue()->clock = [] { return int64_t(0); };
  app->changeUserConfig(
      [](Kiln::UserConfiguration& config)
      {
        config.refreshRate = Kiln::UserConfiguration::RefreshRate::Manual;
        config.refreshRateTarget = 60;
      },
      false);
  Kiln::PresentQueue& presents = *app->getPresentQueue();
  std::mutex captureMutex;
  std::vector<std::vector<uint32_t>> captures;
  presents.captureWidth = 320;
  presents.captureHeight = 240;
  presents.captureInterval = 1;
  presents.setCaptureCallback(
      [&](const Kiln::PresentQueue::Capture& capture)
      {
        std::vector<uint32_t> pixels(size_t(capture.width) * capture.height);
        for (uint32_t y = 0; y < capture.height; y++)
        {
          std::memcpy(&pixels[size_t(y) * capture.width], capture.pixels + size_t(y) * capture.rowPitch,
                      size_t(capture.width) * 4);
        }
        std::lock_guard lock(captureMutex);
        captures.push_back(std::move(pixels));
      });

  // Each game frame's display frames, in order.
  std::vector<std::vector<std::vector<uint32_t>>> shown;
  for (uint32_t frame = 0; frame < 12; frame++)
  {
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    app->processTask({text, data, start}, nullptr);
    ASSERT_EQ(internals(*app).interpreter->lastStop(), Kiln::DisplayListStop::None);
    cart.copyFromHostWords(m_rdram.get());
    showFramebuffer((frame & 1) != 0 ? 0x540000 : 0x500000);
    app->updateScreen();
    app->updateScreen();
    presents.waitForPresentId(app->getState()->screen.presentCounter());
    presents.waitForIdle();
    std::lock_guard lock(captureMutex);
    shown.push_back(std::move(captures));
    captures.clear();
  }

  for (uint32_t frame = 5; frame < shown.size(); frame++)
  {
    SCOPED_TRACE("game frame " + std::to_string(frame));
    ASSERT_EQ(shown[frame].size(), 2u) << "two display frames a game frame";
    ASSERT_EQ(shown[frame - 1].size(), 2u);
    const float before = markerMiddle(shown[frame - 1].back());
    const float between = markerMiddle(shown[frame][0]);
    const float after = markerMiddle(shown[frame][1]);
    EXPECT_NEAR(after - before, (frame & 3) != 0 ? 12.5f : -37.5f, 1.5f) << "the marker's step";
    if ((frame & 3) != 0)
    {
      EXPECT_NEAR(between, (before + after) / 2.0f, 1.5f) << before << " " << between << " " << after;
    }
    EXPECT_NE(shown[frame][0], shown[frame - 1].back()) << "the in-between frame differs from the frame before";
    EXPECT_NE(shown[frame][0], shown[frame][1]) << "the in-between frame differs from the frame after";
  }
  {
    std::lock_guard lock(captureMutex);
    PresentCapture probe(presents);
    probe.pixels = shown.back().back();
    SCOPED_TRACE("last presented frame");
    probeScene(probe, 11);
  }
  // The probe's capture installed itself; nothing is presented any more.
  presents.setCaptureCallback(nullptr);

  app->end();
}

// The cartridge's front-end frames (testcart/game/gfx.c) in the screen's top-right corner: the offscreen image the
// frame before drew, served by a tile copy; the HUD bar drawn by the second task's background microcode as a copied
// background and magnified twice as a scaled one, with the framebuffer fast path and without it; and the block the CPU
// wrote into the shown image after it reached RDRAM.
TEST_F(CartridgeSceneTest, FrontEndCornerFollowsFramebuffersAndBackgrounds)
{
  vesk::test::CartridgeFrames cart;
  std::string error;
  ASSERT_TRUE(cart.load(cartridgeBuildDir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(cart.call("Gfx_Init")) << cart.error;
  const uint32_t text = cart.symbol("gGfxUcodeText") & 0x7FFFFF;
  const uint32_t data = cart.symbol("gGfxUcodeData") & 0x7FFFFF;
  const uint32_t bgText = cart.symbol("gBgUcodeText") & 0x7FFFFF;
  const uint32_t bgData = cart.symbol("gBgUcodeData") & 0x7FFFFF;

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  fixScaleAndFreezeClock(*app, 2.0);
  app->getWorkloadQueue()->ubershadersOnly = true;
  // Each present shows the image the VI names, not the newest one that could stand in for it.
  app->changeEnhancementConfig(
      [](Kiln::EnhancementConfiguration& config)
      { config.presentation.mode = Kiln::EnhancementConfiguration::PresentationMode::Console; });
  PresentCapture capture(*app->getPresentQueue());

  const auto present = [&](uint32_t address)
  {
    showFramebuffer(address);
    return capture.nextPresent(*app, std::chrono::seconds(60)).second;
  };
  const auto frontEndFrame = [&](uint32_t frame)
  {
    ASSERT_TRUE(cart.frontEndFrame(frame)) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    for (const auto& [list, ucodeText, ucodeData] :
         {std::tuple{cart.frontEndList(), text, data}, std::tuple{cart.backgroundList(), bgText, bgData}})
    {
      app->processTask({ucodeText, ucodeData, list}, nullptr);
      ASSERT_EQ(internals(*app).interpreter->lastStop(), Kiln::DisplayListStop::None);
    }
    cart.copyFromHostWords(m_rdram.get());
    ASSERT_TRUE(present((frame & 1) != 0 ? 0x540000 : 0x500000)) << "frame " << frame << " was not presented";
  };

  for (bool fastPath : {true, false})
  {
    SCOPED_TRACE(fastPath ? "fast path" : "strips");
    app->changeEnhancementConfig([fastPath](Kiln::EnhancementConfiguration& config)
                                 { config.s2dex.framebufferFastPath = fastPath; });
    for (uint32_t frame = 0; frame < 4; frame++)
    {
      frontEndFrame(frame);
    }
    {
      std::lock_guard lock(capture.mutex);
      // Frame 2 drew the offscreen image red; frame 3 shows it.
      const Rgb corner = pixelAt(capture, 295, 20);
      EXPECT_GT(corner.r, 220) << corner;
      EXPECT_LT(corner.g, 40) << corner;
      // The HUD bar's middle row: green full, blue 16, red following the texel column.
      for (const auto& [x, y] : {std::pair{224u, 12u}, std::pair{240u, 40u}})
      {
        const Rgb bar = pixelAt(capture, x, y);
        EXPECT_GT(bar.g, 220) << bar << " at " << x << "," << y;
        EXPECT_NEAR(bar.b, 16, 12) << bar << " at " << x << "," << y;
        EXPECT_GT(bar.r, 60) << bar << " at " << x << "," << y;
      }
    }
    dumpCapture(capture, fastPath ? "front-end" : "front-end-strips");
    // Frame 3 wrote the CPU's block into frame 2's image, which is shown again.
    ASSERT_TRUE(present(0x500000));
    dumpCapture(capture, fastPath ? "front-end-before" : "front-end-strips-before");
    std::lock_guard lock(capture.mutex);
    const Rgb block = pixelAt(capture, 295, 47);
    EXPECT_LT(block.r, 40) << block;
    EXPECT_GT(block.b, 220) << block;
  }

  app->end();
}

// The filters of the textured calls of perspective projections (the pyramid's) in the workload slots.
std::vector<Kiln::DrawCallFilter> pyramidFilters(const Kiln::WorkloadQueue& queue)
{
  std::vector<Kiln::DrawCallFilter> found;
  for (const Kiln::Workload& workload : queue.workloads)
  {
    for (uint32_t p = 0; p < workload.fbPairCount; p++)
    {
      const Kiln::FramebufferPair& pair = workload.fbPairs[p];
      for (uint32_t j = 0; j < pair.projectionCount; j++)
      {
        const Kiln::Projection& projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.gameCallCount; k++)
        {
          const Kiln::DrawCall& call = projection.gameCalls[k].callDesc;
          if (projection.type == Kiln::ProjectionType::Perspective && call.tileCount > 0)
          {
            found.push_back(Kiln::DrawCallFilter::fromDrawCall(call, workload));
          }
        }
      }
    }
  }
  return found;
}

// Library files in the renderer's configuration folder are loaded at start: a draw-call preset made from the
// pyramid's call (every test selected, as the frame debugger makes it) names a disabled material preset, so the
// pyramid is not drawn and the ground shows where its red square was; with the draw-call preset disabled and the
// matches cleared, the next frame draws it again.
TEST_F(CartridgeSceneTest, APresetMatchingThePyramidHidesItUntilDisabled)
{
  vesk::test::CartridgeFrames cart;
  uint32_t text = 0, data = 0;
  ASSERT_NO_FATAL_FAILURE(startCartridge(cart, text, data));
  Kiln::MaterialPresetLibrary materials;
  materials.presets["hidden"].enabled = false;
  fs::create_directories(m_appConfig.dataFolder);
  ASSERT_TRUE(materials.save(m_appConfig.dataFolder / Kiln::PresetLibraryFiles::Materials));

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  EXPECT_EQ(app->getState()->submitter.materialLibrary.presets.count("hidden"), 1u) << "loaded at start";
  app->getWorkloadQueue()->ubershadersOnly = true;
  PresentCapture capture(*app->getPresentQueue());
  const auto presentFrame = [&](uint32_t frame)
  { CartridgeSceneTest::presentFrame(*app, cart, text, data, capture, frame); };
  const auto squareAt150 = [&]
  {
    std::lock_guard lock(capture.mutex);
    return pixelAt(capture, 150, 150);
  };

  for (uint32_t frame = 0; frame < 3; frame++)
  {
    presentFrame(frame);
  }
  const Rgb before = squareAt150();
  EXPECT_GT(before.r, before.g + 15) << "the red square: " << before;
  const std::vector<Kiln::DrawCallFilter> filters = pyramidFilters(*app->getWorkloadQueue());
  ASSERT_FALSE(filters.empty());
  Kiln::DrawCallPresetLibrary drawCalls;
  Kiln::PresetDrawCall& pyramid = drawCalls.presets["pyramid"];
  pyramid.filter = filters[0];
  pyramid.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};
  pyramid.materialPresetName = "hidden";
  ASSERT_TRUE(drawCalls.save(m_appConfig.dataFolder / Kiln::PresetLibraryFiles::DrawCalls));
  app->getState()->submitter.loadPresetLibraries(m_appConfig.dataFolder);

  presentFrame(3);
  const Rgb hidden = squareAt150();
  EXPECT_NEAR(hidden.r, hidden.g, 8) << "the ground, not the pyramid's red square: " << hidden;
  EXPECT_GE(hidden.r, 200) << hidden;
  dumpCapture(capture, "pyramid-hidden");

  app->getState()->submitter.drawCallLibrary.presets["pyramid"].enabled = false;
  app->getState()->submitter.drawCallLibrary.clearCache();
  presentFrame(4);
  const Rgb shown = squareAt150();
  EXPECT_GT(shown.r, shown.g + 15) << "the red square again: " << shown;
  dumpCapture(capture, "pyramid-shown");

  app->end();
}

// Lights presets loaded at start reach the frame: every perspective projection of the last presented workload (the
// pyramid's) lists the enabled lights of the enabled presets in name order, a preset's disabled light left out, once
// the interpolation matcher ran; a disabled preset's light is in none of them.
TEST_F(CartridgeSceneTest, EnabledLightsPresetsReachThePyramidsPerspectiveProjection)
{
  vesk::test::CartridgeFrames cart;
  uint32_t text = 0, data = 0;
  ASSERT_NO_FATAL_FAILURE(startCartridge(cart, text, data));
  const auto lightAt = [](float x)
  {
    Kiln::Light light;
    light.position[0] = x;
    return Kiln::PresetLights::LightEntry{light, true};
  };
  Kiln::LightsPresetLibrary lights;
  lights.presets["a-room"].lights = {{"lamp", lightAt(1.0f)}, {"spot", lightAt(2.0f)}, {"unlit", lightAt(3.0f)}};
  lights.presets["a-room"].lights.at("unlit").enabled = false;
  lights.presets["b-off"].lights = {{"lamp", lightAt(50.0f)}};
  lights.presets["b-off"].enabled = false;
  lights.presets["c-sky"].lights = {{"sun", lightAt(4.0f)}};
  fs::create_directories(m_appConfig.dataFolder);
  ASSERT_TRUE(lights.save(m_appConfig.dataFolder / Kiln::PresetLibraryFiles::Lights));

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  app->getWorkloadQueue()->ubershadersOnly = true;
  PresentCapture capture(*app->getPresentQueue());
  for (uint32_t frame = 0; frame < 3; frame++)
  {
    ASSERT_NO_FATAL_FAILURE(presentFrame(*app, cart, text, data, capture, frame));
  }

  const Kiln::Workload* last = nullptr;
  for (const Kiln::Workload& workload : app->getWorkloadQueue()->workloads)
  {
    if (workload.fbPairCount > 0 && (last == nullptr || workload.frameNumber > last->frameNumber))
    {
      last = &workload;
    }
  }
  ASSERT_NE(last, nullptr);
  uint32_t projections = 0;
  {
    const Kiln::Workload& workload = *last;
    for (uint32_t p = 0; p < workload.fbPairCount; p++)
    {
      const Kiln::FramebufferPair& pair = workload.fbPairs[p];
      for (uint32_t j = 0; j < pair.projectionCount; j++)
      {
        const Kiln::Projection& projection = pair.projections[j];
        if (projection.type != Kiln::ProjectionType::Perspective)
        {
          EXPECT_EQ(projection.lights.count, 0u) << "only perspective projections take scene lights";
          continue;
        }
        projections++;
        ASSERT_EQ(projection.lights.count, 3u);
        EXPECT_EQ(projection.lights.records[0].position[0], 1.0f);
        EXPECT_EQ(projection.lights.records[1].position[0], 2.0f);
        EXPECT_EQ(projection.lights.records[2].position[0], 4.0f);
      }
    }
  }
  EXPECT_GT(projections, 0u) << "the pyramid is drawn in a perspective projection";
  app->end();
}
} // namespace

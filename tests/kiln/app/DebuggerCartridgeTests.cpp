// The frame debugger on the test cartridge's frames in developer mode: paused, the game's next display lists are not
// interpreted while screen updates still draw the editor and present the held frame again; the Debugger tab's tree
// lists the held frame's pair, projections and calls with the counts the display list itself gives; the pyramid's
// call shows its two combiner cycles and its checker tile, and its shader text goes to a file.
#include "easel/imgui/UiLock.h"
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/CombinerText.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/shaders/ShaderDescription.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/kiln/inspector/DebuggerCapture.h"
#include "tests/support/cartridge_frames.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

// After gtest, which has a None of its own; Xlib defines None and Success.
#include "tests/kiln/frame/QueueHarness.h"
#undef Success
#undef None

namespace
{
namespace fs = std::filesystem;
using Kiln::Application;
using Kiln::test::PresentCapture;
using Kiln::test::setupQuietly;
using KilnTest::contains;

fs::path buildDir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(KILN_TESTCART_BUILD_DIR);
}

// What a display list draws, counted from its commands (F3DEX2: tri1, tri2, quad, texture and fill rectangles,
// calls and branches).
struct ListCounts
{
  uint32_t triangles = 0;
  uint32_t rectangles = 0;
};

uint32_t word(const uint8_t* rdram, uint32_t address)
{
  uint32_t value = 0;
  std::memcpy(&value, rdram + address, 4);
  return value; // host order, as the renderer keeps RDRAM
}

void countList(const uint8_t* rdram, uint32_t address, ListCounts& counts, int depth)
{
  for (uint32_t guard = 0; guard < 100000 && address + 8 <= Application::RDRAMReadableBytes; guard++, address += 8)
  {
    const uint32_t w0 = word(rdram, address);
    const uint32_t w1 = word(rdram, address + 4);
    switch (w0 >> 24)
    {
    case 0x05:
      counts.triangles += 1;
      break;
    case 0x06:
    case 0x07:
      counts.triangles += 2;
      break;
    case 0xE4:
      counts.rectangles++;
      address += 16; // the two half-word commands that follow
      break;
    case 0xF6:
      counts.rectangles++;
      break;
    case 0xDE:
      if (depth < 16)
      {
        countList(rdram, w1 & 0x7FFFFF, counts, depth + 1);
      }
      if (((w0 >> 16) & 0xFF) != 0)
      {
        return; // a branch does not come back
      }
      break;
    case 0xDF:
      return;
    default:
      break;
    }
  }
}

class DebuggerCartridgeTest : public testing::Test
{
protected:
  void SetUp() override
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_rdram.reset(static_cast<uint8_t*>(std::calloc(Application::RDRAMReadableBytes, 1)));
    ASSERT_NE(m_rdram, nullptr);
    m_core = Kiln::test::testCore(m_rdram.get(), m_miIntr, m_viRegisters);
    m_appConfig = Kiln::test::testAppConfiguration(m_folder / "data");
  }

  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  struct FreeDeleter
  {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  const vesk::test::TempFolder m_folder;
  std::unique_ptr<uint8_t, FreeDeleter> m_rdram;
  std::array<uint32_t, 14> m_viRegisters = {};
  uint32_t m_miIntr = 0;
  Application::Core m_core;
  Kiln::AppConfiguration m_appConfig;
};

std::string readFile(const fs::path& path)
{
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(DebuggerCartridgeTest, APausedFrameTakenApart)
{
  vesk::test::CartridgeFrames cart;
  std::string error;
  ASSERT_TRUE(cart.load(buildDir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(cart.start()) << cart.error;
  const uint32_t text = cart.symbol("gGfxUcodeText") & 0x7FFFFF;
  const uint32_t data = cart.symbol("gGfxUcodeData") & 0x7FFFFF;

  auto app = std::make_unique<Application>(m_core, m_appConfig);
  ASSERT_EQ(setupQuietly(*app), Kiln::SetupResult::Success);
  app->changeUserConfig([](Kiln::UserConfiguration& config) { config.developerMode = true; }, false);
  app->processHotkey(0);
  ASSERT_NE(internals(*app).openInspector(), nullptr);
  PresentCapture capture(*app->getPresentQueue());
  Kiln::State& state = *app->getState();

  ListCounts counts;
  auto runFrame = [&](uint32_t frame)
  {
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(m_rdram.get());
    counts = {};
    countList(m_rdram.get(), start, counts, 0);
    m_miIntr = 0;
    app->processTask({text, data, start}, nullptr);
    cart.copyFromHostWords(m_rdram.get());
    m_viRegisters = Kiln::test::QueueHarness::viRegistersOf((frame & 1) != 0 ? 0x540000 : 0x500000);
    const auto [lock, arrived] = capture.nextPresent(*app, std::chrono::seconds(120));
    ASSERT_TRUE(arrived) << "frame " << frame << " was not presented";
  };
  for (uint32_t frame = 0; frame < 3; frame++)
  {
    runFrame(frame);
  }
  const ListCounts held = counts;
  const uint32_t heldIndex = app->getWorkloadQueue()->lastWrittenIndex();

  // Paused: the next list is not interpreted, its task still completes, and the screen update presents the held
  // frame again.
  {
    // The inspector's frames read and write the debugger's settings while the state is free.
    const std::unique_lock noEditorFrames = app->holdState();
    state.debugger.paused = true;
  }
  runFrame(3);
  EXPECT_EQ(app->getWorkloadQueue()->lastWrittenIndex(), heldIndex) << "no new frame was submitted";
  EXPECT_EQ(m_miIntr & 0x21u, 0x21u) << "SP and DP interrupts";
  Kiln::Workload& workload = app->getWorkloadQueue()->workloads[app->getWorkloadQueue()->lastWrittenIndex()];
  EXPECT_EQ(state.submitter.editorWorkload(), &workload);
  EXPECT_TRUE(workload.paused);

  // The tree of the held frame, built headless with the editor's functions (no editor frame of the open inspector
  // meanwhile: they copy the state's debugger settings into the editor).
  {
    const std::unique_lock noEditorFrames = app->holdState();
    std::lock_guard ui(easel::uiLock());
    KilnTest::ImGuiFrames frames;
    uint32_t calls = 0;
    uint32_t triangles = 0;
    uint32_t rectangles = 0;
    Kiln::CallIndices pyramid{UINT32_MAX, 0, 0};
    Kiln::DebuggerSources sources;
    sources.textureCache = state.services.textureCache;
    for (uint32_t p = 0; p < workload.fbPairCount; p++)
    {
      const Kiln::FramebufferPair& pair = workload.fbPairs[p];
      for (uint32_t j = 0; j < pair.projectionCount; j++)
      {
        const Kiln::Projection& projection = pair.projections[j];
        Kiln::internals(*app).debuggerEditor->selectedCall = {p, j, 0};
        Kiln::internals(*app).debuggerEditor->revealSelectedCall = true;
        Kiln::CallIndices presetCall;
        const std::string tree =
            frames.frame([&] { Kiln::internals(*app).debuggerEditor->inspect(sources, workload, presetCall); });
        EXPECT_TRUE(contains(tree, Kiln::framebufferPairLabel(p)));
        EXPECT_TRUE(contains(tree, Kiln::projectionLabel(projection.type, j))) << j;
        for (uint32_t k = 0; k < projection.gameCallCount; k++)
        {
          const Kiln::DrawCall& call = projection.gameCalls[k].callDesc;
          EXPECT_TRUE(contains(tree, "Call #" + std::to_string(k))) << p << " " << j << " " << k;
          calls++;
          if (projection.usesTransforms())
          {
            triangles += call.triangleCount;
          }
          else
          {
            rectangles++;
          }
          if (projection.type == Kiln::ProjectionType::Perspective && call.tileCount > 0 &&
              pyramid.fbPairIndex == UINT32_MAX)
          {
            pyramid = {p, j, k};
          }
        }
        EXPECT_TRUE(
            contains(tree, "Triangle count: " + std::to_string(projection.gameCalls[0].callDesc.triangleCount)));
      }
    }
    std::printf("[ frame    ] pairs %u, calls %u, triangles %u, rectangles %u\n", workload.fbPairCount, calls,
                triangles, rectangles);
    EXPECT_EQ(calls, workload.gameCallCount);
    EXPECT_EQ(triangles, held.triangles);
    EXPECT_EQ(rectangles, held.rectangles);

    // The pyramid: two combiner cycles as text and its checker tile's hash.
    ASSERT_NE(pyramid.fbPairIndex, UINT32_MAX) << "no textured perspective call";
    const Kiln::FramebufferPair& pair = workload.fbPairs[pyramid.fbPairIndex];
    const Kiln::GameCall& call = pair.projections[pyramid.projectionIndex].gameCalls[pyramid.callIndex];
    const Kiln::DrawCall& d = call.callDesc;
    Kiln::internals(*app).debuggerEditor->selectedCall = pyramid;
    Kiln::internals(*app).debuggerEditor->revealSelectedCall = true;
    Kiln::CallIndices presetCall;
    const std::string details =
        frames.frame([&] { Kiln::internals(*app).debuggerEditor->inspect(sources, workload, presetCall); });
    for (bool second : {false, true})
    {
      EXPECT_TRUE(
          contains(details, "Color: " + Kiln::colorCombinerText(d.colorCombiner[0], d.colorCombiner[1], second)));
      EXPECT_TRUE(
          contains(details, "Alpha: " + Kiln::alphaCombinerText(d.colorCombiner[0], d.colorCombiner[1], second)));
    }
    EXPECT_TRUE(contains(details, "Cycle #1:"));
    const uint64_t checker = workload.drawData.textureTiles[d.tileIndex].textureReference;
    EXPECT_NE(checker, 0u);
    char hash[40];
    std::snprintf(hash, sizeof(hash), "Hash: 0x%016" PRIx64, checker);
    EXPECT_TRUE(contains(details, hash)) << hash;

    // The pixel shader button writes the call's generated shader text.
    KilnTest::ScriptedDialog dialog;
    dialog.answer = m_folder / "pyramid.ps.hlsl";
    KilnTest::pressLastButton(
        frames, [&] { Kiln::drawCallRenderState(pair, call); }, 1.0f);
    const Kiln::RasterShaderText shader = Kiln::RasterShaderText::build(
        {d.colorCombiner[1], d.colorCombiner[0], d.otherModeL, d.otherModeH, call.renderFlags});
    EXPECT_EQ(readFile(dialog.answer), shader.pixelText);
    EXPECT_NE(shader.pixelText.find("PSMain"), std::string::npos);
  }

  // Resumed: the next list is interpreted and the screen update takes its ordinary path.
  {
    const std::unique_lock noEditorFrames = app->holdState();
    state.debugger.paused = false;
  }
  const uint64_t repeated = state.submitter.workloadCounter();
  runFrame(4);
  EXPECT_EQ(state.submitter.workloadCounter(), repeated + 1);
  app->end();
}
} // namespace

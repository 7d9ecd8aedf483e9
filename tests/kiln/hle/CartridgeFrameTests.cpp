// The test cartridge's frames, built by the game's own MIPS code on the CPU model and interpreted by the
// display-list interpreter with the shipped microcode database, as the renderer will see them.
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/support/cartridge_frames.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{
namespace fs = std::filesystem;

fs::path buildDir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(KILN_TESTCART_BUILD_DIR);
}

uint32_t s_interrupts = 0;

void countInterrupt()
{
  s_interrupts++;
}

// Ten seconds of game frames at 60 per second: every frame's list runs to its end command, closes the
// frame with a full sync and records what the game drew: the lit ground in its matrix group under a pushed
// and popped matrix, the pyramid and items, and the HUD rectangles without alignment of their own. No list stops
// early, no command goes unhandled and, in developer mode, neither the loads nor the full sync warn.
TEST(CartridgeFrames, TenSecondsOfFramesInterpretWithoutADiagnostic)
{
  vesk::test::CartridgeFrames cart;
  std::string error;
  ASSERT_TRUE(cart.load(buildDir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(cart.start()) << cart.error;
  auto symbol = [&](const char* name)
  {
    const uint32_t value = cart.symbol(name);
    EXPECT_NE(value, 0u) << cart.error;
    return value;
  };

  std::vector<uint8_t> image(testcart::kRdramSize, 0);
  uint32_t miIntr = 0;
  Kiln::State state(image.data(), testcart::kRdramSize, &miIntr, &countInterrupt);
  Kiln::UserConfiguration developer;
  developer.developerMode = true;
  const Kiln::EmulatorConfiguration emulator;
  const Kiln::EnhancementConfiguration enhancement;
  state.setConfigurations(&developer, &emulator, &enhancement);
  Kiln::DisplayListInterpreter interpreter;
  interpreter.setState(&state);
  Kiln::Workload workload;
  state.submitter.setWorkload(&workload);
  const uint32_t text = symbol("gGfxUcodeText") & 0x7FFFFF;
  const uint32_t data = symbol("gGfxUcodeData") & 0x7FFFFF;
  const uint32_t frameCount = 600;
  s_interrupts = 0;

  for (uint32_t frame = 0; frame < frameCount; frame++)
  {
    const uint32_t start = cart.frame(frame);
    ASSERT_NE(start, 0u) << cart.error;
    cart.copyToHostWords(image.data());
    workload.begin(frame);
    state.rsp->reset();
    interpreter.loadUCodeGBI(text, data, true);
    ASSERT_NE(interpreter.currentGBI, nullptr) << "the cartridge's microcode is in the database";
    ASSERT_EQ(interpreter.currentGBI->family, Kiln::GBIFamily::F3DEX2);
    interpreter.processDisplayList(start, reinterpret_cast<Kiln::DisplayList*>(image.data() + start));

    ASSERT_EQ(interpreter.lastStop(), Kiln::DisplayListStop::None) << "frame " << frame;
    ASSERT_TRUE(workload.warnings.empty()) << "frame " << frame << ": " << workload.warnings[0].text;
    // The full sync closed the frame: the interrupt came and the last pair holds the 3D scene and the HUD.
    ASSERT_EQ(s_interrupts, frame + 1);
    ASSERT_GE(workload.fbPairCount, 2u) << "depth clear, then the colour image";
    const Kiln::FramebufferPair& scene = workload.fbPairs[workload.fbPairCount - 1];
    uint32_t transformed = 0, rectangles = 0, triangles = 0;
    for (uint32_t p = 0; p < scene.projectionCount; p++)
    {
      const Kiln::Projection& projection = scene.projections[p];
      for (uint32_t c = 0; c < projection.gameCallCount; c++)
      {
        (projection.usesTransforms() ? transformed : rectangles)++;
        if (projection.usesTransforms())
        {
          triangles += projection.gameCalls[c].callDesc.triangleCount;
        }
      }
    }
    ASSERT_GE(transformed, 2u) << "frame " << frame << ": ground and objects";
    ASSERT_GE(rectangles, 1u) << "frame " << frame << ": the HUD";
    ASSERT_EQ(scene.projections[scene.projectionCount - 1].type, Kiln::ProjectionType::Rectangle) << "HUD last";
    ASSERT_GE(triangles, 22u) << "frame " << frame << ": 18 ground and 4 pyramid triangles";
    ASSERT_EQ(workload.drawData.faceIndices.size() % 3, 0u);
    // The full sync placed every transformed call's indices one after another.
    uint32_t nextIndex = 0;
    for (uint32_t p = 0; p < scene.projectionCount; p++)
    {
      const Kiln::Projection& projection = scene.projections[p];
      for (uint32_t c = 0; c < projection.gameCallCount && projection.usesTransforms(); c++)
      {
        ASSERT_EQ(projection.gameCalls[c].firstIndex, nextIndex);
        nextIndex += 3 * projection.gameCalls[c].callDesc.triangleCount;
      }
    }
    ASSERT_EQ(nextIndex, workload.drawData.faceIndices.size());
    for (uint32_t index : workload.drawData.faceIndices)
    {
      ASSERT_LT(index, workload.drawData.srcWorldIndices.size());
    }
    const Kiln::DrawData& d = workload.drawData;
    ASSERT_GE(d.worldTransforms.size(), 3u) << "identity, ground and pyramid";
    ASSERT_EQ(d.viewProjTransforms.size(), 2u) << "identity and the frame's projection";
    // The ground's group and its light records: the directional light from above, then the ambient one.
    ASSERT_EQ(d.matrixGroups.size(), 4u) << "default, the ground's group, the marker's group, the popped default again";
    EXPECT_EQ(d.matrixGroups[1].id, 0x47524E44u);
    EXPECT_EQ(d.matrixGroups[2].id, 0x4D41524Bu);
    EXPECT_EQ(d.worldGroupIndices[1], 1u);
    ASSERT_EQ(d.rspLights.size(), 2u);
    EXPECT_EQ(d.rspLights[0].posDir[1], 127.0f);
    EXPECT_EQ(d.srcLightCounts[0], 2u);
    EXPECT_EQ(d.srcLightCounts.back(), 0u) << "the lights end with the ground";
    EXPECT_EQ(state.rsp->modelViewStackSize, 1) << "the ground's push was popped";
    const Kiln::Projection& hud = scene.projections[scene.projectionCount - 1];
    EXPECT_EQ(hud.gameCalls[hud.gameCallCount - 1].callDesc.rectLeftOrigin, Kiln::NoOrigin)
        << "the game aligns nothing itself: its HUD stays where the host's placement puts it";
    // The frame asked for render to RAM and the full sync turned the extended set off again.
    EXPECT_FALSE(state.renderToRAMPass.pairBatches().empty());
    EXPECT_EQ(interpreter.extendedOpcode, 0u);
  }
  EXPECT_EQ(state.displayList.displayListCounter(), frameCount);
  EXPECT_EQ(interpreter.stoppedLists, 0u);
  EXPECT_EQ(interpreter.unhandledCommands, 0u);
  EXPECT_EQ(state.submitter.frameCounter(), frameCount);
}

// Front-end frames: the first task samples the offscreen image that the frame before drew, which a tile copy serves
// from the second frame on, and draws the next one; the second task switches to the background microcode and draws
// the two backgrounds, each in a draw-call group of its own. No list stops early, no command goes unhandled and, in
// developer mode, nothing warns.
TEST(CartridgeFrames, FrontEndFramesInterpretWithoutADiagnostic)
{
  vesk::test::CartridgeFrames cart;
  std::string error;
  ASSERT_TRUE(cart.load(buildDir() / "testcart" / "vesk3-test.elf", error)) << error;
  ASSERT_TRUE(cart.call("Gfx_Init")) << cart.error;
  s_interrupts = 0;

  std::vector<uint8_t> image(testcart::kRdramSize, 0);
  uint32_t miIntr = 0;
  Kiln::State state(image.data(), testcart::kRdramSize, &miIntr, &countInterrupt);
  Kiln::UserConfiguration developer;
  developer.developerMode = true;
  const Kiln::EmulatorConfiguration emulator;
  const Kiln::EnhancementConfiguration enhancement;
  state.setConfigurations(&developer, &emulator, &enhancement);
  Kiln::DisplayListInterpreter interpreter;
  interpreter.setState(&state);
  Kiln::Workload workload;
  state.submitter.setWorkload(&workload);
  const uint32_t text = cart.symbol("gGfxUcodeText") & 0x7FFFFF;
  const uint32_t data = cart.symbol("gGfxUcodeData") & 0x7FFFFF;
  const uint32_t bgText = cart.symbol("gBgUcodeText") & 0x7FFFFF;
  const uint32_t bgData = cart.symbol("gBgUcodeData") & 0x7FFFFF;
  constexpr uint32_t Offscreen = 0x5B0000;

  for (uint32_t frame = 0; frame < 6; frame++)
  {
    ASSERT_TRUE(cart.frontEndFrame(frame)) << cart.error;
    cart.copyToHostWords(image.data());

    workload.begin(frame);
    state.rsp->reset();
    interpreter.loadUCodeGBI(text, data, true);
    ASSERT_EQ(interpreter.currentGBI->family, Kiln::GBIFamily::F3DEX2);
    interpreter.processDisplayList(cart.frontEndList(),
                                   reinterpret_cast<Kiln::DisplayList*>(image.data() + cart.frontEndList()));
    ASSERT_EQ(interpreter.lastStop(), Kiln::DisplayListStop::None) << "frame " << frame;
    ASSERT_TRUE(workload.warnings.empty()) << "frame " << frame << ": " << workload.warnings[0].text;
    // Depth clear, colour clear and corner, the offscreen image, then the colour image again with the HUD.
    bool offscreenDrawn = false;
    uint32_t copyOperations = 0, tilesFromCopies = 0;
    for (uint32_t p = 0; p < workload.fbPairCount; p++)
    {
      const Kiln::FramebufferPair& pair = workload.fbPairs[p];
      offscreenDrawn = offscreenDrawn || (pair.colorImage.address == Offscreen && pair.gameCallCount == 1);
      for (const Kiln::FramebufferOperation& operation : pair.operationsBefore)
      {
        copyOperations += operation.type == Kiln::FramebufferOperationType::TileCopy ? 1 : 0;
      }
    }
    for (const Kiln::DrawCallTile& tile : workload.drawData.textureTiles)
    {
      tilesFromCopies += tile.fromTileCopy;
    }
    EXPECT_TRUE(offscreenDrawn) << "frame " << frame;
    EXPECT_EQ(copyOperations, frame > 0 ? 1u : 0u) << "frame " << frame;
    EXPECT_EQ(tilesFromCopies, frame > 0 ? 1u : 0u) << "frame " << frame;

    workload.begin(frame);
    state.rsp->reset();
    interpreter.loadUCodeGBI(bgText, bgData, true);
    ASSERT_NE(interpreter.currentGBI, nullptr) << "the background microcode is in the database";
    ASSERT_EQ(interpreter.currentGBI->family, Kiln::GBIFamily::S2DEX2);
    interpreter.processDisplayList(cart.backgroundList(),
                                   reinterpret_cast<Kiln::DisplayList*>(image.data() + cart.backgroundList()));
    ASSERT_EQ(interpreter.lastStop(), Kiln::DisplayListStop::None) << "frame " << frame;
    ASSERT_TRUE(workload.warnings.empty()) << "frame " << frame << ": " << workload.warnings[0].text;
    ASSERT_EQ(workload.drawCallGroups.size(), 2u)
        << "frame " << frame << ": the copied and the scaled background " << workload.drawData.loadOperations.size()
        << " " << workload.gameCallCount << " " << interpreter.unhandledCommands;
    EXPECT_EQ(workload.drawCallGroups[0].callCount, 2u) << "two strips of 8 rows";
    EXPECT_GE(workload.drawCallGroups[1].callCount, 1u);
    EXPECT_NE(workload.drawCallGroups[0].key, workload.drawCallGroups[1].key);
  }
  EXPECT_EQ(interpreter.stoppedLists, 0u);
  EXPECT_EQ(interpreter.unhandledCommands, 0u);
  EXPECT_EQ(s_interrupts, 12u);
}
} // namespace

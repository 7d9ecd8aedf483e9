// The Debugger tab built headless from fixture workloads: its tree, panels, statistics and call colours, and the
// texts it spells the RDP state with.
#include "kiln/base/ColorPacking.h"
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/inspector/InspectorMath.h"
#include "kiln/shaders/ShaderDescription.h"
#include "tests/kiln/inspector/DebuggerCapture.h"
#include "tests/support/test_files.h"

#include <SDL_scancode.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

// Every collapsing header opens itself while a test asks for it (the test binary links ImGui's CollapsingHeader
// wrapped).
namespace
{
// File-scope switch read by the CollapsingHeader wrapper below. It is global to the whole test
// binary, so the one test that sets it clears it again at its end; every other test sees headers
// in their stored state.
bool s_openEveryHeader = false;
} // namespace

// With the linker's wrap option, calls to this mangled CollapsingHeader overload reach the __wrap_
// function, and this __real_ symbol still names the library's own implementation.
extern "C" bool __real__ZN5ImGui16CollapsingHeaderEPKci(const char* label, int flags);

// extern "C" keeps the symbol exactly as spelled, so the linker pairs it with the mangled name it
// rewrites.
extern "C" bool __wrap__ZN5ImGui16CollapsingHeaderEPKci(const char* label, int flags)
{
  if (s_openEveryHeader)
  {
    // SetNextItemOpen affects only the next item, which is the header that the real call draws.
    // Its default condition applies on every frame, so the header is open whatever ImGui has
    // stored for it.
    ImGui::SetNextItemOpen(true);
  }
  return __real__ZN5ImGui16CollapsingHeaderEPKci(label, flags);
}

namespace
{
using Kiln::CallIndices;
using Kiln::TextLine;
using KilnTest::contains;
using KilnTest::pressLastButton;

// Field values used by the fixture and the cases. TwoCycle and FillCycle put 1 and 3 in the
// cycle-type field at bit 20 of otherModeH, which print as G_CYC_2CYCLE and G_CYC_FILL. ForceBlend
// is bit 14 of otherModeL, which prints as "Force blender: 1".
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t FillCycle = 3u << 20;
constexpr uint32_t ForceBlend = 1u << 14;

// One pair: a perspective projection with a textured call of two triangles (the tile samples hash 0x1234), then a
// rectangle projection with a fill and a texture rectangle whose tile is a framebuffer tile copy.
Kiln::Workload fixtureWorkload()
{
  // The vector and its count are filled together. The same holds for projections and calls below.
  Kiln::Workload w;
  w.fbPairs.resize(1);
  w.fbPairCount = 1;
  Kiln::FramebufferPair& pair = w.fbPairs[0];
  // Fields in order are address, format, size and width. They print as "Address: 1048576 /
  // 0x100000", G_IM_FMT_RGBA (0), G_IM_SIZ_16b (2) and "Width: 320".
  pair.colorImage = {0x100000, 0, 2, 320};
  // StatisticsAndCallColours expects viewFramebufferAddress to switch to this address when
  // viewDepthBuffer is set.
  pair.depthAddress = 0x200000;
  pair.displayListAddress = 0x1234;
  pair.displayListCounter = 9;
  pair.flushReason = Kiln::FlushReason::ProcessDisplayListsEnd;
  // The one operation before the projections is listed as CreateTileCopy. Its tileCopyId 77
  // matches the copied tile's textureReference, which is also the only id that fixtureSources'
  // findTileCopy resolves.
  Kiln::FramebufferOperation copy;
  copy.type = Kiln::FramebufferOperationType::TileCopy;
  copy.address = 0x100000;
  copy.tileCopyId = 77;
  pair.operationsBefore = {copy};
  pair.projections.resize(2);
  pair.projectionCount = 2;

  Kiln::Projection& perspective = pair.projections[0];
  perspective.type = Kiln::ProjectionType::Perspective;
  // The tree prints this as "Scissor: 0 0 1280 960".
  perspective.scissor = Kiln::FixedRect(0, 0, 1280, 960);
  Kiln::GameCall pyramid;
  Kiln::DrawCall& d = pyramid.callDesc;
  // These two triangles plus texRect's two give "Triangles: 4". The fill call adds none.
  d.triangleCount = 2;
  // The index/count pairs select entries of drawData below: world matrix 0, tile 0 (the checker)
  // and load operation 0. revealWarning matches warning indices against these ranges.
  d.minWorldMatrix = 0;
  d.maxWorldMatrix = 0;
  d.tileIndex = 0;
  d.tileCount = 1;
  d.loadIndex = 0;
  d.loadCount = 1;
  // Cycle 0: texel 0 times shade; cycle 1: combined.
  d.colorCombiner[0] = (1u << 20) | (4u << 15) | (1u << 12) | (4u << 9) | (0u << 5) | 31u;
  // The second word fills the remaining fields with 15 and 7. These are the values the panel
  // prints as C_ZERO(15), C_ZERO(7) and A_ZERO(7) in the cycle-0 texts.
  d.colorCombiner[1] = (15u << 28) | (15u << 24) | (7u << 15) | (7u << 12) | (7u << 9) | (7u << 6);
  // A filtering field of 2 at bit 12 prints as G_TF_BILERP. OtherModeHighAndGeometryTexts shows
  // that 1 there prints as Unknown.
  d.otherModeH = TwoCycle | (2u << 12);
  // Under "Draw Attributes Changed" the tree is expected to list Unknown, Combine and Texture.
  // drawChangeName(3) gives "Unknown", as the Names test checks.
  d.drawStatusChanges = (1u << 7) | (1u << 8) | (1u << 3);
  perspective.gameCalls = {pyramid};
  perspective.gameCallCount = 1;

  Kiln::Projection& rectangles = pair.projections[1];
  // Calls in this projection stay unlisted unless the selected call lies here. It also gets no
  // viewport block.
  rectangles.type = Kiln::ProjectionType::Rectangle;
  Kiln::GameCall fill;
  // A fill call with no tile range. Under viewNativeSamplers it is coloured grey, and under
  // viewTransformGroups it gets no colour.
  fill.callDesc.otherModeH = FillCycle;
  fill.callDesc.rect = Kiln::FixedRect(0, 0, 1276, 956);
  fill.callDesc.fillColor = 0xF801F801;
  Kiln::GameCall texRect;
  // Rectangle edges are in quarter units. 40 and 104 print as 10.00 and 26.00 beside the raw
  // values.
  texRect.callDesc.rect = Kiln::FixedRect(40, 40, 104, 104);
  // uint16_t(-1024) is expected as "Dsdx: 4294966272 (-1.000000)". The 16-bit value shows
  // sign-extended to 32 bits, and -1024 / 1024 gives -1.0.
  texRect.callDesc.rectDsdx = uint16_t(-1024);
  // 1024 prints as "Dtdy: 1024 (1.000000)", one texel per unit.
  texRect.callDesc.rectDtdy = 1024;
  // Tile 1 is the copied tile, so this call shows the tile-copy panel instead of a hash.
  texRect.callDesc.tileIndex = 1;
  texRect.callDesc.tileCount = 1;
  texRect.callDesc.triangleCount = 2;
  // With firstVertex 0 the call's six raw vertices are rawPos[0..23]. Entry #5 is (10, 26, 0, 1),
  // the line RectangleCallsShowTheirRectangleAndTileCopies expects.
  texRect.firstVertex = 0;
  rectangles.gameCalls = {fill, texRect};
  rectangles.gameCallCount = 2;
  // Shown as "Draw calls: 3".
  w.gameCallCount = 3;

  Kiln::DrawData& data = w.drawData;
  // Four source vertices. faceIndices[4] is 3, so listed entry #4 shows INDEX 3 with srcPos[9..11]
  // = 10 10 0 and srcTc[6..7] = 32 32.
  data.srcPos = {0, 0, 0, 10, 0, 0, 0, 10, 0, 10, 10, 0};
  data.srcTc = {0, 0, 32, 0, 0, 32, 32, 32};
  data.srcColNorm = std::vector<uint8_t>(16, 255);
  // One zero per source vertex, so every vertex refers to the first viewport, world matrix, fog,
  // light and look-at entries.
  data.srcViewProjIndices = {0, 0, 0, 0};
  data.srcWorldIndices = {0, 0, 0, 0};
  data.srcFogIndices = {0, 0, 0, 0};
  data.srcLightIndices = {0, 0, 0, 0};
  data.srcLightCounts = {0, 0, 0, 0};
  data.srcLookAtIndices = {0, 0, 0, 0};
  data.cpuClipPos = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  data.cpuScreenPos = {{0, 0, 0.5f, 1}, {10, 0, 0.5f, 1}, {0, 10, 0.5f, 1}, {10, 10, 0.5f, 1}};
  data.faceIndices = {0, 1, 2, 1, 3, 2};
  // Scale (160, -120, 511), then translate (160, 120, 511). With the ratios below, the expected
  // "Viewport Rect: -640 -480 1920 1440" fits (translate + ratio × scale) × 4. For x: (160 -
  // 2×160)×4 = -640 and (160 + 2×160)×4 = 1920. For y the edges come out as 1440 and -480, and the
  // smaller one is printed first.
  data.rspViewports = {{{160, -120, 511}, {160, 120, 511}}};
  data.clipRatios = {{-2, -2, 2, 2}};
  data.viewProjGroupIndices = {0};
  // A default MatrixGroup prints the flag list "POS 2 ROT 2 ... EDIT 0" after the id. Its id also
  // seeds the transform-group colour in StatisticsAndCallColours.
  data.matrixGroups = {Kiln::MatrixGroup{}};
  data.matrixGroups[0].id = 0x50595241;
  data.viewTransforms = {glm::mat4(1.0f)};
  data.projTransforms = {glm::mat4(1.0f)};
  data.viewProjTransforms = {glm::mat4(1.0f)};
  // With min and max world matrix both 0, these single entries are the ones printed as the min
  // segmented and max physical addresses.
  data.worldSegmentedAddresses = {0x06000040};
  data.worldPhysicalAddresses = {0x00180040};
  data.worldGroupIndices = {0};
  data.worldTransforms = {glm::mat4(1.0f)};
  Kiln::LoadOperation load;
  load.type = Kiln::LoadType::Block;
  // Texture fields are address, format, size and width, as for colorImage.
  load.texture = {0x00190000, 0, 2, 32};
  load.lrs = 1023;
  // For this block load the tree prints lrt as "DXT 128".
  load.lrt = 128;
  data.loadOperations = {load};
  Kiln::DrawCallTile checker;
  // This reference is printed as the 16-digit "Hash: 0x0000000000001234", with the Replace and
  // Copy hash buttons beside it.
  checker.textureReference = 0x1234;
  checker.sampleWidth = 32;
  checker.sampleHeight = 32;
  checker.minTexcoord[0] = 0;
  checker.minTexcoord[1] = 0;
  // Printed as "Max Texcoord: 31 31". Addressing left at its default prints G_TX_WRAP.
  checker.maxTexcoord[0] = 31;
  checker.maxTexcoord[1] = 31;
  Kiln::DrawCallTile copied;
  // With fromTileCopy set, this reference is looked up as a tile-copy id through findTileCopy, not
  // shown as a hash.
  copied.textureReference = 77;
  copied.fromTileCopy = 1;
  data.textureTiles = {checker, copied};
  data.rdpTiles.resize(2);
  // Only tile 0 is native. Under viewNativeSamplers this turns the pyramid green and texRect,
  // whose tile is 1, red.
  data.rdpTiles[0].nativeSampler = 1;
  // Six vertices of four floats, two triangles for texRect: (10,10) (26,10) (10,26) and (26,10)
  // (26,26) (10,26).
  data.rawPos = {10, 10, 0, 1, 26, 10, 0, 1, 10, 26, 0, 1, 26, 10, 0, 1, 26, 26, 0, 1, 10, 26, 0, 1};
  // Two texture coordinates and four colour floats per raw vertex.
  data.rawTc = std::vector<float>(12, 0.0f);
  data.rawCol = std::vector<float>(24, 1.0f);
  return w;
}

Kiln::DebuggerSources fixtureSources()
{
  Kiln::DebuggerSources sources;
  // Fourteen VI registers. RecordLinesOfTheFramePanels expects the first to give "Type:
  // TYPE_32_BIT" and the second "Origin: 1048576 / 0x100000". The last two give X Scale 2 and Y
  // Scale 1, which fits 1024 divided by the register: 1024 / 0x200 = 2 and 1024 / 0x400 = 1.
  sources.vi = {0x3, 0x100000, 320, 2, 0, 0x3E52239, 525, 0xC15, 0xC150C15, 0x6C02EC, 0x2501FF, 0xE0204, 0x200, 0x400};
  // Any id other than 77 returns false, which the tests use for a tile copy that is no longer
  // held. For 77 the tree expects "Tile Copy ID 77", "Address 1048576 / 0x100000", "Left 8" and
  // "Height 24".
  sources.findTileCopy = [](uint64_t id, Kiln::DebuggerTileCopy& copy)
  {
    if (id != 77)
    {
      return false;
    }
    copy = {77, 0x100000, 8, 16, 32, 24};
    return true;
  };
  return sources;
}

// The tab with the call's path forced open.
std::string revealed(KilnTest::ImGuiFrames& frames, Kiln::DebuggerInspector& debugger, Kiln::Workload& workload,
                     const CallIndices& call)
{
  // Selecting the call and raising revealSelectedCall makes the next inspect open every tree node
  // on the call's path. inspect clears the flag, so only this one frame is forced open.
  const Kiln::DebuggerSources sources = fixtureSources();
  debugger.selectedCall = call;
  debugger.revealSelectedCall = true;
  // A fresh local that inspect may fill when the Create draw call mod button is pressed. These
  // tests do not read it.
  CallIndices presetCall;
  return frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
}

TEST(DebuggerTab, TheTreeOpensAlongTheSelectedCall)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  // Indices are pair, projection and call, so this is the textured perspective call.
  const std::string text = revealed(frames, debugger, workload, {0, 0, 0});
  // The revealing frame has consumed the request.
  EXPECT_FALSE(debugger.revealSelectedCall);
  for (const char* line : {"Draw calls: 3",
                           "Triangles: 4",
                           "Framebuffer Pairs: 1",
                           "RDRAM Synchronizations: 1",
                           "Framebuffers #0",
                           "Display List Address: 0x00001234",
                           "Display List Counter: 9",
                           "Flush Reason: All display lists were processed.",
                           "Address: 1048576 / 0x100000",
                           "Color format: G_IM_FMT_RGBA",
                           "Pixel size: G_IM_SIZ_16b",
                           "Width: 320",
                           "Framebuffer Operations(Start)",
                           "Perspective #0",
                           "Rectangle #1",
                           "Scissor: 0 0 1280 960",
                           "Viewport Scale: 160.000000 -120.000000 511.000000",
                           "Viewport Clip Ratios: -2 -2 2 2",
                           "Viewport Rect: -640 -480 1920 1440",
                           "0x50595241 (POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 "
                           "EDIT 0)",
                           "Merged projection (RSP):",
                           "Call #0",
                           "Create draw call mod",
                           "Draw Attributes Changed",
                           "Unknown",
                           "Combine",
                           "Texture",
                           "Triangle count: 2",
                           "Face Indices Start: 0",
                           "#4: INDEX 3 POS 10.00 10.00 0.00 TC 32.00 32.00 NORM/COL 255 255 255 255",
                           "Min/Max model matrix: 0/0",
                           "Min matrix segmented address: 0x06000040",
                           "Max matrix physical address: 0x00180040",
                           "Load operation #0:",
                           "Type: Block",
                           "DXT 128",
                           "Texture tile #0:",
                           "Addressing S G_TX_WRAP",
                           "Sample Width 32",
                           "Max Texcoord: 31 31",
                           "Hash: 0x0000000000001234",
                           "Replace",
                           "Copy hash",
                           "Dump TMEM",
                           "Cycle #0:",
                           "Color: (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)",
                           "Alpha: (A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)",
                           "Cycle type: G_CYC_2CYCLE",
                           "Texture filtering: G_TF_BILERP",
                           "Fill color:",
                           "Dump Pixel Shader",
                           "Dump Vertex Shader"})
  {
    // contains searches the frame's logged text, so each entry only has to occur somewhere in it.
    EXPECT_TRUE(contains(text, line)) << line;
  }
  // The rectangle projection stays closed: its calls are not listed.
  EXPECT_FALSE(contains(text, "Rect: 40"));
  // Tree nodes open themselves while ImGui logs, so the pair's operation shows too.
  EXPECT_TRUE(contains(text, "CreateTileCopy"));
}

TEST(DebuggerTab, RectangleCallsShowTheirRectangleAndTileCopies)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  // The texture rectangle, the second call of the rectangle projection.
  const std::string text = revealed(frames, debugger, workload, {0, 1, 1});
  for (const char* line :
       {"Call #0", "Call #1", "Rect: 40 40 104 104 (10.00 10.00 26.00 26.00)", "Dsdx: 4294966272 (-1.000000)",
        "Dtdy: 1024 (1.000000)", "Triangle contents", "#5: POS 10.000 26.000 0.000 1.000", "Tile Copy ID 77",
        "Address 1048576 / 0x100000", "Left 8", "Height 24", "Dump TMEM"})
  {
    EXPECT_TRUE(contains(text, line)) << line;
  }
  // A tile copy has no replacement panel; a type-3 projection shows no viewport block.
  EXPECT_FALSE(contains(text, "Hash: 0x"));
  EXPECT_FALSE(contains(text, "Viewport Scale"));
  // Its contents come from the raw arrays as "Triangle contents", not from the source vertex list.
  EXPECT_FALSE(contains(text, "Vertex contents"));

  // A tile copy the framebuffer manager no longer holds shows only the dump button.
  workload.drawData.textureTiles[1].textureReference = 78;
  // The same debugger is reused. revealed raises revealSelectedCall again, so the path opens once
  // more.
  const std::string missing = revealed(frames, debugger, workload, {0, 1, 1});
  EXPECT_FALSE(contains(missing, "Tile Copy ID"));
  EXPECT_FALSE(contains(missing, "Hash: 0x"));
  EXPECT_TRUE(contains(missing, "Dump TMEM"));
}

// A projection's "Lights" lists its valid lights, in order.
TEST(DebuggerTab, ProjectionLightLines)
{
  Kiln::LightList lights;
  for (float x : {1.0f, 4.0f, 9.0f})
  {
    Kiln::Light light;
    light.position[0] = x;
    light.groupBits = 5;
    lights.push(light);
  }
  // Three lights are pushed but count is set to 2, so only two lines come out. The printed lines
  // follow count, not the number of pushes.
  lights.count = 2;
  const std::vector<Kiln::TextLine> lines = Kiln::projectionLightLines(lights);
  ASSERT_EQ(lines.size(), 2u);
  // Diffuse 1 1 1 and radius 500 come from Light's defaults. groupBits prints as eight hex digits.
  EXPECT_EQ(lines[0].text,
            "Light #0: Position 1.000 0.000 0.000 Diffuse 1.000 1.000 1.000 Radius 500.000 Groups 00000005");
  // rfind at position 0 returning 0 is a starts-with check.
  EXPECT_EQ(lines[1].text.rfind("Light #1: Position 4.000 0.000 0.000", 0), 0u);
  EXPECT_TRUE(Kiln::projectionLightLines(Kiln::LightList()).empty());
}

// With every node and panel open, no line of the tab runs past the Game editor's first width at 640x480 and at
// 1280x720: long record lines (a projection's lights with their radius and groups, the combiner, vertices) wrap, and
// "View Depth Buffer" goes under its slider when it does not fit beside it, and the sliders' labels are not cut by the
// scrollbar.
TEST(DebuggerTab, EveryLineFitsTheEditorsWidth)
{
  // The additions make the longest lines the tab can draw: a light with large values and all group
  // bits, plus one entry in each of the fog, light, look-at, modify and warning lists.
  Kiln::Workload workload = fixtureWorkload();
  Kiln::Projection& perspective = workload.fbPairs[0].projections[0];
  Kiln::Light light;
  light.position[0] = -1234.5f;
  light.attenuationRadius = 12345.0f;
  light.groupBits = 0xFFFFFFFF;
  perspective.lights.push(light);
  perspective.lights.push(light);
  workload.drawData.rspFogs = {{2.0f, -1.0f}};
  workload.drawData.rspLights = {{{1, 2, 3}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, 8, 0, 2}};
  workload.drawData.rspLookAts = {{{1, 0, 0}, {0, 1, 0}}};
  workload.drawData.modifyPos = {7, 100, 4, 5};
  workload.warnings.push_back({2, "A blender warning", 0, 0, 0});
  const Kiln::DebuggerSources sources = fixtureSources();
  s_openEveryHeader = true;
  // Each width is one editor width. The height of 480 is shorter than the open tab, so the
  // vertical scrollbar takes part of the width.
  for (const float width : {440.0f, 537.6f})
  {
    SCOPED_TRACE(width);
    // Shorter than the tab: its scrollbar takes from the width.
    KilnTest::ImGuiFrames frames(width, 480.0f);
    Kiln::DebuggerInspector debugger;
    // Index 0 draws the framebuffer view controls, including the slider and "View Depth Buffer".
    debugger.viewFramebufferIndex = 0;
    CallIndices presetCall;
    const auto body = [&] { debugger.inspect(sources, workload, presetCall); };
    // The first frame opens the tree along call 0,0,0 and clears the request. The frame after it
    // draws the same open tree without forcing, and it is the one that is measured.
    revealed(frames, debugger, workload, {0, 0, 0});
    const std::string text = frames.frame(body);
    EXPECT_TRUE(contains(text, "Radius")) << "the projection's lights are drawn";
    EXPECT_TRUE(contains(text, "Color: (C_TEXEL0(1)")) << "the combiner is drawn";
    // The helper returns the windows whose content runs past their width. The expectation is none.
    EXPECT_EQ(KilnTest::overflowingWindows("Game editor"), std::vector<std::string>());
  }
  // Cleared so later tests see headers in their stored state again.
  s_openEveryHeader = false;
}

TEST(DebuggerTab, AnEmptyFrame)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  // There is no pair 2 in an empty workload, so inspect resets the index to -1, as checked at the
  // end.
  debugger.viewFramebufferIndex = 2;
  Kiln::Workload workload;
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  const std::string text = frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  // The statistics, the VI header and the camera toggle appear even with nothing recorded.
  for (const char* line : {"Draw calls: 0", "Triangles: 0", "Framebuffer Pairs: 0", "RDRAM Synchronizations: 0", "VI",
                           "Free Camera Enabled"})
  {
    EXPECT_TRUE(contains(text, line)) << line;
  }
  // Each of these panels appears only when its list has entries, and a framebuffer node appears
  // only per pair.
  for (const char* panel : {"Warnings", "S2D Commands", "Fog", "Lights", "LookAt", "Modify", "Framebuffers #"})
  {
    EXPECT_FALSE(contains(text, panel)) << panel;
  }
  EXPECT_EQ(debugger.viewFramebufferIndex, -1);
}

TEST(DebuggerTab, ListPanelsShowOnlyWithEntries)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  workload.warnings.push_back({2, "A blender warning", 0, 1, 1});
  workload.drawData.rspFogs = {{2.0f, -1.0f}};
  // Two values, and one group on the next line, are enough to make the Modify and S2D Commands
  // headers appear.
  workload.drawData.modifyPos = {7, 100};
  workload.drawCallGroups.push_back({0, 1, 0, 2, reinterpret_cast<const void*>(uintptr_t(0xABCD))});
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  const std::string text = frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  for (const char* panel : {"Warnings", "S2D Commands", "Fog", "Modify"})
  {
    EXPECT_TRUE(contains(text, panel)) << panel;
  }
  // rspLights and rspLookAts are left empty, so their headers are not drawn.
  EXPECT_FALSE(contains(text, "Lights"));
  EXPECT_FALSE(contains(text, "LookAt"));
}

TEST(DebuggerTab, RecordLinesOfTheFramePanels)
{
  // The list panels' entries are drawn only while their headers are open: open them through ImGui's state.
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  workload.drawData.rspFogs = {{2.0f, -1.0f}};
  workload.drawData.rspLights = {{{1, 2, 3}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, 8, 0, 2}};
  workload.drawData.rspLookAts = {{{1, 0, 0}, {0, 1, 0}}};
  workload.drawData.modifyPos = {7, 100, 4, 5};
  workload.drawCallGroups.push_back({0, 1, 0, 2, reinterpret_cast<const void*>(uintptr_t(0xABCD))});
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  // The list panels live in the child window whose name contains "##debugger". If several match,
  // the last one wins.
  ImGuiWindow* child = nullptr;
  for (ImGuiWindow* window : GImGui->Windows)
  {
    if (std::string(window->Name).find("##debugger") != std::string::npos)
    {
      child = window;
    }
  }
  ASSERT_NE(child, nullptr);
  for (const char* header : {"VI", "Fog", "Lights", "LookAt", "Modify", "S2D Commands"})
  {
    // A value of 1 under a header's ID in the window's state storage is how ImGui stores the
    // header as open. Header IDs are made from the child's ID stack, so they must be computed and
    // stored on the child.
    child->DC.StateStorage->SetInt(child->GetID(header), 1);
  }
  // This second frame reads the stored state and draws the headers' entries.
  const std::string text = frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  for (const char* line :
       {"Status:", "Type: TYPE_32_BIT", "Origin: 1048576 / 0x100000", "X Scale: 2.000000", "X Offset: 0.000000",
        "Y Scale: 1.000000", "Fog #0: Mul 2.000000 Offset -1.000000",
        "Light #0: DirPos 1.000000 2.000000 3.000000 COL 0.500000 0.500000 0.500000 COLC 1.000000 1.000000 1.000000 "
        "KC 8 KL 0 KQ 2",
        "LookAt #0: X 1.000000 0.000000 0.000000 Y 0.000000 1.000000 0.000000", "Modify Z #3: 100 (Raw value)",
        "Modify XY #2: 5 (Raw value)", "Command #0"})
  {
    EXPECT_TRUE(contains(text, line)) << line;
  }
}

TEST(DebuggerTab, ViLines)
{
  std::array<uint32_t, 14> vi = {};
  vi[0] = 0x302;  // 16-bit, anti-aliasing mode 3
  vi[12] = 0x200; // x scale 2, offset 0
  const std::vector<TextLine> lines = Kiln::viLines(vi);
  // A line matches only if both its depth and its text are equal.
  const auto has = [&](int depth, const std::string& text) {
    return std::find(lines.begin(), lines.end(), TextLine{depth, text}) != lines.end();
  };
  EXPECT_TRUE(has(1, "Type: 16_BIT"));
  // Mode 3 has no name and prints as Unknown.
  EXPECT_TRUE(has(1, "Anti-Aliasing Mode: Unknown"));
  EXPECT_TRUE(has(1, "X Scale: 2.000000"));
  EXPECT_TRUE(has(1, "X Offset: 0.000000"));
  // A zero scale field divides by zero as the register holds it.
  EXPECT_TRUE(has(1, "Y Scale: inf"));
  // The block starts with "Status:" at depth 0 and ends with the Y offset. Every field line sits
  // at depth 1.
  EXPECT_EQ(lines.front(), (TextLine{0, "Status:"}));
  EXPECT_EQ(lines.back(), (TextLine{1, "Y Offset: 0.000000"}));
}

TEST(DebuggerTab, StatisticsAndCallColours)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  // Reads highlightColor, which each inspect frame rewrites according to the active colouring
  // mode.
  auto colour = [&](uint32_t projection, uint32_t call)
  { return workload.fbPairs[0].projections[projection].gameCalls[call].highlightColor; };

  debugger.viewNativeSamplers = true;
  // All expected colours keep an alpha of 0.5.
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_EQ(colour(0, 0), Kiln::packRGBA8({0.25f, 0.75f, 0.25f, 0.5f})); // its one tile is native
  EXPECT_EQ(colour(1, 0), Kiln::packRGBA8({0.25f, 0.25f, 0.25f, 0.5f})); // no tile
  EXPECT_EQ(colour(1, 1), Kiln::packRGBA8({0.75f, 0.25f, 0.25f, 0.5f})); // no native tile

  // Transform groups colour perspective and orthographic calls only; the popup's hovered call keeps its colour.
  debugger.viewNativeSamplers = false;
  debugger.viewTransformGroups = true;
  debugger.hoveredCall = {0, 1, 1};
  debugger.hoveredCallActive = true;
  // Marks the hovered call. That call's magenta colour is expected to survive the transform-group
  // colouring.
  Kiln::highlightCall(workload, {0, 1, 1});
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  // The group colour is derived from the group's id through a seeded generator. Red is 0.25 + 0.75
  // × the second draw, green is 0.25 × the first, and blue is 0.
  Kiln::Random random{0x50595241};
  const float r1 = random.nextFloat();
  const float r2 = random.nextFloat();
  EXPECT_EQ(colour(0, 0), Kiln::packRGBA8({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f}));
  // The fill call is in a rectangle projection, so transform groups leave it uncoloured.
  EXPECT_EQ(colour(1, 0), 0u);
  EXPECT_EQ(colour(1, 1), Kiln::packRGBA8({1.0f, 0.0f, 1.0f, 0.5f}));

  // Both modes off: no call keeps a colour.
  debugger.viewTransformGroups = false;
  debugger.hoveredCall = {};
  debugger.hoveredCallActive = false;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_EQ(colour(0, 0) | colour(1, 0) | colour(1, 1), 0u);

  // The viewed pair's address follows the depth switch; the view indices are clamped to the frame.
  debugger.viewFramebufferIndex = 0;
  // 10 is past the frame. It is clamped to 3, which equals the workload's gameCallCount.
  debugger.viewDrawCallIndex = 10;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  // With the depth switch off, the viewed address is the pair's colour image address.
  EXPECT_EQ(debugger.viewFramebufferAddress, 0x100000u);
  EXPECT_EQ(debugger.viewDrawCallIndex, 3);
  debugger.viewDepthBuffer = true;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_EQ(debugger.viewFramebufferAddress, 0x200000u);
}

TEST(DebuggerTab, F4PressesTogglesThePauseOnceEachWhileTheTabIsDrawn)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload;
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  // One pending press, as if F4 had been pressed once before the frame.
  debugger.pausePresses = 1;
  const std::string text = frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_TRUE(debugger.paused);
  EXPECT_EQ(debugger.pausePresses, 0u) << "taken by the frame";
  const std::string paused = frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_TRUE(debugger.paused);
  // The frame that takes the press logs "Pause (F4)". The next frame logs "Resume (F4)".
  EXPECT_TRUE(contains(text, "Pause (F4)"));
  EXPECT_TRUE(contains(paused, "Resume (F4)"));
  // Each press toggles once. From paused, two presses end paused and three end unpaused.
  debugger.pausePresses = 2;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_TRUE(debugger.paused) << "two presses pause and resume";
  debugger.pausePresses = 3;
  frames.frame([&] { debugger.inspect(sources, workload, presetCall); });
  EXPECT_FALSE(debugger.paused);
}

TEST(DebuggerTab, WarningsRevealWhatTheyName)
{
  Kiln::Workload workload = fixtureWorkload();
  Kiln::DebuggerInspector debugger;
  // A load index inside no call's range reveals nothing.
  Kiln::revealWarning(debugger, workload, {0, "load", 5});
  EXPECT_FALSE(debugger.revealSelectedCall);
  Kiln::revealWarning(debugger, workload, {0, "load", 0});
  EXPECT_TRUE(debugger.revealSelectedCall);
  EXPECT_EQ(debugger.selectedLoadOperationIndex, 0);
  EXPECT_EQ(debugger.selectedCall, (CallIndices{0, 0, 0}));

  // Reset so that earlier selections do not carry over.
  debugger = {};
  // Tile 1 lies in texRect's tile range (index 1, count 1), so that call is selected.
  Kiln::revealWarning(debugger, workload, {1, "tile", 1});
  EXPECT_EQ(debugger.selectedTextureTileIndex, 1);
  EXPECT_EQ(debugger.selectedCall, (CallIndices{0, 1, 1}));

  debugger.selectedLoadOperationIndex = 4;
  // A call warning names pair, projection and call directly. It clears the load and tile
  // selections to -1.
  Kiln::revealWarning(debugger, workload, {2, "call", 0, 1, 0});
  EXPECT_EQ(debugger.selectedCall, (CallIndices{0, 1, 0}));
  EXPECT_EQ(debugger.selectedLoadOperationIndex, -1);
  EXPECT_EQ(debugger.selectedTextureTileIndex, -1);

  debugger = {};
  // A kind that names no load, tile or call leaves the tree untouched.
  Kiln::revealWarning(debugger, workload, {3, "other", 0});
  EXPECT_FALSE(debugger.revealSelectedCall);
}

TEST(DebuggerTab, Names)
{
  EXPECT_EQ(Kiln::imageFormatName(0), "G_IM_FMT_RGBA");
  // Unknown values are printed with their number. drawChangeName's unnamed value below prints
  // plain "Unknown".
  EXPECT_EQ(Kiln::imageFormatName(1), "Unknown (1)");
  EXPECT_EQ(Kiln::imageFormatName(4), "G_IM_FMT_I");
  EXPECT_EQ(Kiln::pixelSizeName(3), "G_IM_SIZ_32b");
  EXPECT_EQ(Kiln::pixelSizeName(4), "Unknown (4)");
  EXPECT_EQ(Kiln::tileAddressingName(3), "G_TX_MIRROR | G_TX_CLAMP");
  EXPECT_EQ(Kiln::tileAddressingName(9), "Unknown (9)");
  EXPECT_EQ(Kiln::drawChangeName(26), "Extended");
  EXPECT_EQ(Kiln::drawChangeName(3), "Unknown");
  // x0 above x1 still gives the rectangle from the smaller edge; negative ratios stay negative.
  const Kiln::FixedRect rect = Kiln::viewportRect({{-10, 10, 0}, {100, 50, 0}}, {1, -1, -1, 1});
  // The expected values fit (translate + ratio × scale) × 4. For x: (100 + 1×(-10))×4 = 360 and
  // (100 + (-1)×(-10))×4 = 440. For y: (50 - 10)×4 = 160 and (50 + 10)×4 = 240.
  EXPECT_EQ(rect, Kiln::FixedRect(360, 160, 440, 240));
}

// One input pair for otherModeLowLines and the lines expected from it, in order.
struct OtherModeCase
{
  uint32_t otherModeL;
  uint32_t otherModeH;
  std::vector<TextLine> expectedPart;
};

// The other-mode field texts: each case's lines appear in order, with the analysis of its blender.
TEST(DebuggerRenderState, OtherModeFieldTexts)
{
  // With all fields zero, P and M both select CC_OR_BLENDER, A selects CC_ALPHA and B selects
  // ONE_MINUS_A. Cycle #1 follows directly, with no passthrough, overflow or framebuffer lines
  // between.
  const std::vector<TextLine> cycleBlocksOfZero = {
      {0, "Cycle #0:"},        {1, "P: CC_OR_BLENDER"},
      {1, "M: CC_OR_BLENDER"}, {1, "A: CC_ALPHA"},
      {1, "B: ONE_MINUS_A"},   {1, "Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)"},
      {0, "Cycle #1:"},
  };
  // The second and third cases show the field layout. Alpha compare reads 3 as G_AC_DITHER and 2
  // as UNKNOWN. Coverage destination reads the two bits at 8, with 3 as CVG_DST_SAVE and 1 as
  // CVG_DST_WRAP. Z mode reads 3 at bit 10 as ZMODE_DEC.
  const OtherModeCase cases[] = {
      // 1CYCLE, nothing forced: no cycle computed, simple, no approximation line, no divisor on either cycle.
      {0,
       0,
       {{0, "Alpha compare: G_AC_NONE"},
        {0, "Coverage destination: CVG_DST_CLAMP"},
        {0, "Coverage multiply alpha: 0"},
        {0, "Alpha coverage select: 0"},
        {0, "Color on coverage: 0"},
        {0, "Anti-aliasing enabled: 0"},
        {0, "Z source: G_ZS_PIXEL"},
        {0, "Z compare: 0"},
        {0, "Z update: 0"},
        {0, "Z mode: ZMODE_OPA"},
        {0, "Force blender: 0"},
        {0, "Blender cycles used: 1"},
        {0, "Blender cycles computed: 0"},
        {0, "Blender simple emulation: 1"},
        {0, "Cycle #0:"}}},
      {0x3 | (3u << 8) | (1u << 12) | (1u << 13) | (1u << 7) | (1u << 3) | (1u << 2) | (1u << 4) | (1u << 5) |
           (3u << 10),
       0,
       {{0, "Alpha compare: G_AC_DITHER"},
        {0, "Coverage destination: CVG_DST_SAVE"},
        {0, "Coverage multiply alpha: 1"},
        {0, "Alpha coverage select: 1"},
        {0, "Color on coverage: 1"},
        {0, "Anti-aliasing enabled: 1"},
        {0, "Z source: G_ZS_PRIM"},
        {0, "Z compare: 1"},
        {0, "Z update: 1"},
        {0, "Z mode: ZMODE_DEC"}}},
      {2u | (1u << 8) | (2u << 10), 0, {{0, "Alpha compare: UNKNOWN"}, {0, "Coverage destination: CVG_DST_WRAP"}}},
      // 2CYCLE forced, M = 1 in both cycles, the rest 0: approximation 1, the divisor on cycle 1.
      {ForceBlend | (1u << 22) | (1u << 20),
       TwoCycle,
       {{0, "Force blender: 1"},
        {0, "Blender cycles used: 2"},
        {0, "Blender cycles computed: 2"},
        {0, "Blender simple emulation: 0"},
        {0, "Blender approximation: 1"},
        {0, "Cycle #0:"},
        {1, "P: CC_OR_BLENDER"},
        {1, "M: FRAMEBUFFER_COLOR"},
        {1, "A: CC_ALPHA"},
        {1, "B: ONE_MINUS_A"},
        {1, "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A)"},
        {1, "Passthrough: 0"},
        {1, "Numerator can overflow: 0"},
        {1, "Uses framebuffer color: 1"},
        {0, "Cycle #1:"},
        {1, "P: CC_OR_BLENDER"},
        {1, "M: FRAMEBUFFER_COLOR"},
        {1, "A: CC_ALPHA"},
        {1, "B: ONE_MINUS_A"},
        {1, "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A) / (CC_ALPHA + ONE_MINUS_A)"}}},
      // The same with P0 = 2: approximation 2.
      {ForceBlend | (2u << 30) | (1u << 22) | (1u << 20),
       TwoCycle,
       {{0, "Blender simple emulation: 0"}, {0, "Blender approximation: 2"}, {1, "P: BLEND_COLOR"}}},
      // 1CYCLE forced with fog and blend colours: one computed cycle whose numerator can overflow, without the
      // framebuffer, so still simple.
      {ForceBlend | (3u << 30) | (1u << 26) | (2u << 22) | (2u << 18),
       0,
       {{0, "Blender cycles computed: 1"},
        {0, "Blender simple emulation: 1"},
        {1, "P: FOG_COLOR"},
        {1, "M: BLEND_COLOR"},
        {1, "A: FOG_ALPHA"},
        {1, "B: ONE"},
        {1, "Color = (FOG_COLOR * FOG_ALPHA + BLEND_COLOR * ONE) / (FOG_ALPHA + ONE)"}}},
  };
  // Each expected line is searched for from the previous match onward. This checks the order while
  // allowing other lines between.
  for (const OtherModeCase& c : cases)
  {
    const std::vector<TextLine> lines = Kiln::otherModeLowLines(c.otherModeL, c.otherModeH);
    auto position = lines.begin();
    for (const TextLine& expected : c.expectedPart)
    {
      position = std::find(position, lines.end(), expected);
      EXPECT_NE(position, lines.end()) << std::hex << c.otherModeL << ": " << expected.text;
    }
  }
  // For all-zero input, no line carries a " / (" divisor, the zero cycle block appears unbroken,
  // and no approximation line is written.
  const std::vector<TextLine> zero = Kiln::otherModeLowLines(0, 0);
  EXPECT_EQ(std::count_if(zero.begin(), zero.end(),
                          [](const TextLine& l) { return l.text.find(" / (") != std::string::npos; }),
            0);
  EXPECT_EQ(std::search(zero.begin(), zero.end(), cycleBlocksOfZero.begin(), cycleBlocksOfZero.end()) != zero.end(),
            true);
  EXPECT_EQ(std::count_if(zero.begin(), zero.end(),
                          [](const TextLine& l) { return l.text.rfind("Blender approximation", 0) == 0; }),
            0);
}

TEST(DebuggerRenderState, OtherModeHighAndGeometryTexts)
{
  const std::vector<TextLine> high = Kiln::otherModeHighLines(
      (3u << 20) | (1u << 12) | (3u << 17) | (2u << 14) | (1u << 4) | (3u << 6) | (1u << 8) | (1u << 16) | (1u << 19));
  const std::vector<TextLine> expectedHigh = {
      {0, "Cycle type: G_CYC_FILL"},
      {0, "Texture filtering: Unknown"},
      {0, "Texture detail: G_TD_SHARPEN | G_TD_DETAIL"},
      {0, "Texture LUT: G_TT_RGBA16"},
      {0, "Alpha Dither: G_AD_NOTPATTERN"},
      {0, "RGB Dither: G_CD_DISABLE"},
      {0, "Combiner key: G_CK_KEY"},
      {0, "Texture LOD: G_TL_LOD"},
      {0, "Texture perspective: G_TP_PERSP"},
  };
  // Exact equality, so otherModeHighLines writes exactly these nine lines in this order. The
  // indices used for the zero input rely on that.
  EXPECT_EQ(high, expectedHigh);
  const std::vector<TextLine> low = Kiln::otherModeHighLines(0);
  EXPECT_EQ(low[0].text, "Cycle type: G_CYC_1CYCLE");
  EXPECT_EQ(low[6].text, "Combiner key: G_CK_NONE");
  EXPECT_EQ(low[8].text, "Texture perspective: G_TP_NONE");

  // The mode holds 0x600, which "Cull flags" prints in decimal as 1536.
  const std::vector<TextLine> geometry =
      Kiln::geometryModeLines((1u << 17) | (1u << 22) | (1u << 16) | (1u << 2) | 0x600, 0x600, 0x200000);
  const std::vector<TextLine> expectedGeometry = {
      {0, "Lighting: 1"}, {0, "Point lighting: 1"}, {0, "Texture gen: 0"}, {0, "Texture gen linear: 0"},
      {0, "Fog: 1"},      {0, "Cull flags: 1536"},  {0, "Shading: 1"},     {0, "Shading smooth: 0"},
  };
  EXPECT_EQ(geometry, expectedGeometry);
}

TEST(DebuggerRenderState, FillColourFollowsThePixelSize)
{
  Kiln::GameCall call;
  // Pixel size 2 reads the low half 0x0001: colour bits zero and the coverage bit set, so 0 0 0 1.
  // Pixel size 3 reads the whole word as four bytes FF FF 00 01, so 1 1 0 and 1/255 = 0.003922.
  call.callDesc.fillColor = 0xFFFF0001; // high half white, low half black with coverage
  const auto fillLine = [](const std::vector<TextLine>& lines)
  {
    for (const TextLine& line : lines)
    {
      if (line.text.rfind("Fill color:", 0) == 0)
      {
        return line.text;
      }
    }
    return std::string();
  };
  EXPECT_EQ(fillLine(Kiln::constantLines(call, 2)), "Fill color: 0.000000 0.000000 0.000000 1.000000");
  EXPECT_EQ(fillLine(Kiln::constantLines(call, 3)), "Fill color: 1.000000 1.000000 0.000000 0.003922");
}

TEST(DebuggerRenderState, ShaderButtonsWriteTheCallsShaderText)
{
  const vesk::test::TempFolder folder;
  KilnTest::ScriptedDialog dialog;
  KilnTest::ImGuiFrames frames;
  const Kiln::Workload workload = fixtureWorkload();
  const Kiln::FramebufferPair& pair = workload.fbPairs[0];
  const Kiln::GameCall& call = pair.projections[0].gameCalls[0];
  const Kiln::DrawCall& d = call.callDesc;
  // The expected texts are built from the call's combiner words in the order second then first,
  // its other modes, and 0.
  const Kiln::RasterShaderText expected =
      Kiln::RasterShaderText::build({d.colorCombiner[1], d.colorCombiner[0], d.otherModeL, d.otherModeH, 0});
  // Draws the render-state panel, whose last buttons are Dump Vertex Shader and Dump Pixel Shader.
  const auto body = [&] { Kiln::drawCallRenderState(pair, call); };
  const auto read = [](const std::filesystem::path& path)
  {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };

  // Cancelling the dialog writes nothing.
  pressLastButton(frames, body, 0.0f);
  // The dialog is shown once, offering only an HLSL filter.
  EXPECT_EQ(dialog.shownCount, 1);
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "HLSL");
  EXPECT_EQ(dialog.filters[0].pattern, "hlsl");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  dialog.answer = folder.path() / "call.vs.hlsl";
  pressLastButton(frames, body, 0.0f);
  EXPECT_EQ(read(dialog.answer), expected.vertexText);
  dialog.answer = folder.path() / "call.ps.hlsl";
  pressLastButton(frames, body, 1.0f);
  EXPECT_EQ(read(dialog.answer), expected.pixelText);

  // A file that cannot be written is reported.
  dialog.answer = folder.path() / "missing" / "call.ps.hlsl";
  testing::internal::CaptureStderr();
  pressLastButton(frames, body, 1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kiln] " + dialog.answer.string() + ": cannot be written\n");
}

TEST(TextureReplacementPanel, HashLineButtonsAndRelativePaths)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  // With a null first argument, only the hash line and its buttons are drawn, without any
  // "Replacement:" line.
  const std::string text = frames.frame([&] { debugger.inspectTextureReplacement(nullptr, 0x1234, 0); });
  EXPECT_TRUE(contains(text, "Hash: 0x0000000000001234"));
  EXPECT_TRUE(contains(text, "Replace"));
  EXPECT_TRUE(contains(text, "Copy hash"));
  EXPECT_FALSE(contains(text, "Replacement:"));
  // The last button is Copy hash. It puts the sixteen hex digits on the clipboard without the 0x
  // prefix.
  pressLastButton(
      frames, [&] { debugger.inspectTextureReplacement(nullptr, 0x1234, 0); }, 0.0f);
  EXPECT_STREQ(ImGui::GetClipboardText(), "0000000000001234");

  const vesk::test::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "pack" / "tex");
  // The result is relative to the pack folder and uses forward slashes.
  EXPECT_EQ(Kiln::packRelativePath(folder.path() / "pack", folder.path() / "pack" / "tex" / "a.png"), "tex/a.png");
  // A file outside the pack, or the pack folder itself, gives an empty path.
  EXPECT_EQ(Kiln::packRelativePath(folder.path() / "pack", folder.path() / "other.png"), "");
  EXPECT_EQ(Kiln::packRelativePath(folder.path() / "pack", folder.path() / "pack"), "");
}
} // namespace

namespace
{
TEST(DebuggerCallPanel, CreateDrawCallModAsksForAPresetOfTheOpenCall)
{
  KilnTest::ImGuiFrames frames;
  Kiln::DebuggerInspector debugger;
  Kiln::Workload workload = fixtureWorkload();
  const Kiln::DebuggerSources sources = fixtureSources();
  CallIndices presetCall;
  // Bundles the debugger, workload, sources and preset output that the call panel draws from and
  // writes to.
  Kiln::DebuggerFrame frame{debugger, workload, sources, presetCall};
  // The button is the first item of an open call: press it at its top-left corner.
  ImVec2 corner;
  // The first frame only records where drawCallDetails starts drawing, which is the button's
  // top-left corner.
  frames.frame(
      [&]
      {
        corner = ImGui::GetCursorScreenPos();
        Kiln::drawCallDetails(frame, {0, 1, 1});
      });
  EXPECT_FALSE(frame.createPreset);
  ImGuiIO& io = ImGui::GetIO();
  // Four pixels inside the corner, so the mouse is over the button.
  io.MousePos = ImVec2(corner.x + 4.0f, corner.y + 4.0f);
  const auto body = [&] { Kiln::drawCallDetails(frame, {0, 1, 1}); };
  // These are three frames: hover, press and release. An ImGui button reports a click when the
  // mouse is released over it.
  frames.frame(body);
  io.MouseDown[0] = true;
  frames.frame(body);
  io.MouseDown[0] = false;
  frames.frame(body);
  // The click sets createPreset and copies the open call's indices into presetCall.
  EXPECT_TRUE(frame.createPreset);
  EXPECT_EQ(presetCall, (CallIndices{0, 1, 1}));
}
} // namespace

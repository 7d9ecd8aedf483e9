#include "kiln/hle/State.h"
#include "kiln/presets/Presets.h"
#include "tests/kiln/hle/FamilyFixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <glm/mat4x4.hpp>

namespace KilnTest
{
namespace
{
using Kiln::DrawCallFilter;
using Kiln::MaterialProperties;

// Each enable bit sets its own words of the block and no others; bit 12 sets nothing.
TEST(Presets, MaterialPropertiesFollowTheirEnableBits)
{
  struct Case
  {
    uint32_t bit, word, count;
  } cases[] = {{17, 0, 1},  {0, 2, 1},   {1, 3, 1},   {7, 9, 3},   {8, 12, 1},  {11, 15, 1},
               {18, 16, 1}, {13, 17, 1}, {14, 18, 3}, {15, 21, 1}, {16, 22, 4}, {12, 0, 0}};
  for (const Case& c : cases)
  {
    uint32_t words[27];
    for (uint32_t i = 0; i < 27; i++)
    {
      words[i] = 100 + i;
    }
    words[26] = 1u << c.bit;
    MaterialProperties preset;
    std::memcpy(&preset, words, sizeof(words));
    MaterialProperties block;
    Kiln::applyMaterialProperties(preset, block);
    uint32_t result[27];
    std::memcpy(result, &block, sizeof(result));
    for (uint32_t i = 0; i < 27; i++)
    {
      const bool set = i >= c.word && i < c.word + c.count;
      EXPECT_EQ(result[i], set ? 100 + i : 0u) << "bit " << c.bit << " word " << i;
    }
  }
}

DrawCallFilter filterWith(std::initializer_list<uint64_t> hashes)
{
  DrawCallFilter filter;
  std::copy(hashes.begin(), hashes.end(), filter.tmemHashes);
  filter.combineL = 0x11111111;
  filter.combineH = 0x22222222;
  filter.otherModeL = 0x00000F30;
  filter.otherModeH = 0x00180000;
  filter.geometryMode = 0x00000405;
  return filter;
}

// A preset tests only what its attribute bits select: texture hashes both ways, either combiner half, the masked
// other-mode and geometry-mode bits.
TEST(Presets, DrawCallPresetsTestWhatTheirAttributesSelect)
{
  const DrawCallFilter call = filterWith({5, 7});
  struct Case
  {
    const char* what;
    uint64_t attribute;
    DrawCallFilter presetFilter;
    bool matches;
  };
  DrawCallFilter otherCombine = filterWith({5, 7});
  otherCombine.combineL = 0;
  DrawCallFilter noCombine = otherCombine;
  noCombine.combineH = 0;
  DrawCallFilter otherDepth = filterWith({5, 7});
  otherDepth.otherModeL ^= 0x10; // z compare
  DrawCallFilter otherCycle = filterWith({5, 7});
  otherCycle.otherModeH ^= 0x00100000;
  DrawCallFilter otherCulling = filterWith({5, 7});
  otherCulling.geometryMode ^= 0x400;
  const Case cases[] = {
      {"no test", 0, filterWith({9}), true},
      {"same textures in another order", 0x100, filterWith({7, 5}), true},
      {"a texture the call lacks", 0x100, filterWith({5, 7, 9}), false},
      {"the call has a texture more", 0x100, filterWith({5}), false},
      {"one combiner half", 0x80, otherCombine, true},
      {"neither combiner half", 0x80, noCombine, false},
      {"other mode outside the mask", 0x200, otherCycle, true},
      {"other mode inside the mask", 0x200, otherDepth, false},
      {"geometry mode inside the mask", 0x800, otherCulling, false},
      {"geometry mode untested", 0x200, otherCulling, true},
  };
  for (const Case& c : cases)
  {
    Kiln::PresetDrawCall preset;
    preset.filter = c.presetFilter;
    preset.mask = {0x10, 0x00300000 & ~0x00100000u, 0x400, c.attribute};
    EXPECT_EQ(preset.matches(call), c.matches) << c.what;
  }
}

// A call's filter: its combiner (second command word low), other mode, geometry mode and the hashes of its tiles
// in tile order, 0 for a tile without one and for a tile copy.
TEST(Presets, FilterOfADrawCall)
{
  Kiln::Workload w;
  for (uint64_t hash : {uint64_t(3), uint64_t(5), uint64_t(0), uint64_t(7), uint64_t(8)})
  {
    Kiln::DrawCallTile tile;
    tile.textureReference = hash;
    tile.fromTileCopy = hash == 8 ? 1 : 0;
    w.drawData.textureTiles.push_back(tile);
  }
  Kiln::DrawCall call;
  call.tileIndex = 1;
  call.tileCount = 4;
  call.colorCombiner[0] = 0xFC000000;
  call.colorCombiner[1] = 0x12345678;
  call.otherModeL = 3;
  call.otherModeH = 4;
  call.geometryMode = 5;
  const DrawCallFilter filter = DrawCallFilter::fromDrawCall(call, w);
  const uint64_t expected[8] = {5, 0, 7, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), filter.tmemHashes));
  EXPECT_EQ(filter.combineL, 0x12345678u);
  EXPECT_EQ(filter.combineH, 0xFC000000u);
  EXPECT_EQ(filter.otherModeL, 3u);
  EXPECT_EQ(filter.geometryMode, 5u);
  call.callIndex = 9; // outside the filter
  EXPECT_EQ(DrawCallFilter::fromDrawCall(call, w).hash(), filter.hash());
}

class PresetTest : public FamilyFixture
{
protected:
  // One textured rectangle, its call given a model matrix translated by (10, 20, 30) and a primitive colour.
  Kiln::GameCall& recordCall()
  {
    useFamily(Kiln::GBIFamily::F3DEX2);
    workload.begin(0);
    state->rdp->setColorImage(0, 2, 320, ColorImageAddress);
    state->rdp->setOtherMode(0, 0x30); // depth compare and update
    state->rdp->texRect(0, 0, 32, 32, 0, 0, 0, 1024, 1024, false);
    state->recorder.flush();
    glm::mat4 world(1.0f);
    world[3] = glm::vec4(10.0f, 20.0f, 30.0f, 1.0f);
    data().worldTransforms.push_back(world);
    Kiln::FramebufferPair& drawn = pair();
    Kiln::GameCall& call = drawn.projections[drawn.projectionCount - 1].gameCalls[0];
    call.callDesc.maxWorldMatrix = uint16_t(data().worldTransforms.size() - 1);
    const float prim[4] = {0.5f, 1.0f, 1.0f, 0.5f};
    std::copy(std::begin(prim), std::end(prim), call.callDesc.rdpParams.primColor);
    return call;
  }

  MaterialProperties materialOf(size_t call)
  {
    MaterialProperties block;
    std::memcpy(&block, data().extraParams[call].data(), sizeof(block));
    return block;
  }
};

TEST_F(PresetTest, WithoutPresetsCallsKeepTheirDefaultsAndTheFrameHasNoLights)
{
  recordCall();
  state->fullSync();
  ASSERT_EQ(data().extraParams.size(), 1u);
  EXPECT_EQ(materialOf(0).specularExponent, 5.0f);
  EXPECT_EQ(materialOf(0).lightGroupMaskBits, 0xFFFFFFFFu);
  EXPECT_TRUE(workload.sceneLights.empty());
}

// Enabled lights of enabled presets are the scene's; matching materials apply in name order (the later one's
// enabled properties and enabled byte win) and bring the lights of their lights preset, scaled, placed at the
// object and tinted by the primitive colour; a lights preset name that is missing brings none.
TEST_F(PresetTest, MatchingMaterialsOverrideInOrderAndAttachTheirLights)
{
  recordCall();
  Kiln::Light sun;
  sun.position[0] = 99.0f;
  Kiln::Light lamp;
  lamp.position[0] = 1.0f;
  lamp.position[1] = 2.0f;
  lamp.position[2] = 3.0f;
  lamp.attenuationRadius = 10.0f;
  state->submitter.lightsLibrary.presets["scene"].lights = {{"sun", {sun, true}}, {"unlit", {sun, false}}};
  state->submitter.lightsLibrary.presets["switched off"].enabled = false;
  state->submitter.lightsLibrary.presets["switched off"].lights = {{"sun", {sun, true}}};
  state->submitter.lightsLibrary.presets["object"].enabled = false; // attached lights do not depend on it
  state->submitter.lightsLibrary.presets["object"].lights = {{"lamp", {lamp, true}}};

  Kiln::PresetMaterial shiny;
  shiny.properties.specularExponent = 9.0f;
  shiny.properties.roughnessFactor = 0.25f;
  shiny.properties.enabledAttributes = (1u << 8) | (1u << 4);
  shiny.lightPresetName = "object";
  shiny.lightScale = 2.0f;
  shiny.lightPrimColorTint = 1.0f;
  shiny.lightPrimAlphaAttenuation = 1.0f;
  Kiln::PresetMaterial dull;
  dull.enabled = false;
  dull.properties.specularExponent = 3.0f;
  dull.properties.enabledAttributes = 1u << 8;
  dull.lightPresetName = "missing";
  state->submitter.materialLibrary.presets = {{"shiny", shiny}, {"dull", dull}};
  Kiln::PresetDrawCall everything;
  everything.materialPresetName = "shiny";
  Kiln::PresetDrawCall later = everything;
  later.materialPresetName = "dull";
  Kiln::PresetDrawCall unnamed = everything;
  unnamed.materialPresetName = "";
  state->submitter.drawCallLibrary.presets = {{"a", everything}, {"b", later}, {"c", unnamed}};

  state->fullSync();
  ASSERT_EQ(data().extraParams.size(), 1u);
  EXPECT_EQ(materialOf(0).specularExponent, 3.0f) << "the later material wins";
  EXPECT_EQ(materialOf(0).roughnessFactor, 0.25f);
  EXPECT_EQ(materialOf(0).reflectionFresnelFactor, 1.0f) << "not enabled: the default stays";
  const Kiln::FramebufferPair& drawn = workload.fbPairs[workload.fbPairCount - 1];
  EXPECT_EQ(drawn.projections[drawn.projectionCount - 1].gameCalls[0].enabled, 0) << "the later material's byte";

  ASSERT_EQ(workload.sceneLights.size(), 2u) << "the scene's enabled light, then the lamp";
  EXPECT_EQ(workload.sceneLights[0].position[0], 99.0f);
  const Kiln::Light& placed = workload.sceneLights[1];
  EXPECT_EQ(placed.position[0], 12.0f);
  EXPECT_EQ(placed.position[1], 24.0f);
  EXPECT_EQ(placed.position[2], 36.0f);
  EXPECT_EQ(placed.attenuationRadius, 10.0f) << "scaled by 2, then halved by the primitive alpha";
  EXPECT_EQ(placed.diffuseColor[0], 0.5f) << "tinted by the primitive red";
  EXPECT_EQ(placed.diffuseColor[1], 1.0f);
  EXPECT_EQ(placed.specularColor[0], 0.25f);
}
// A copy is taken once per material name and cache generation; updateMaterialCopy overwrites a copy that exists and
// ignores a name never copied, and clearCache starts a new generation.
TEST(Presets, MaterialCopiesFollowUpdatesAndClears)
{
  Kiln::MaterialPresetLibrary materials;
  materials.presets["M"].properties.specularExponent = 1.0f;
  Kiln::DrawCallPresetLibrary library;
  library.presets["all"].materialPresetName = "M";
  const Kiln::DrawCallFilter filter;
  const auto exponent = [&]
  {
    const std::vector<uint32_t>& matches = library.matchMaterial(filter, materials);
    return matches.empty() ? -1.0f : library.material(matches[0]).properties.specularExponent;
  };
  EXPECT_EQ(exponent(), 1.0f);
  materials.presets["M"].properties.specularExponent = 2.0f;
  EXPECT_EQ(exponent(), 1.0f) << "the copy of this generation";
  library.updateMaterialCopy("M", materials.presets["M"]);
  EXPECT_EQ(exponent(), 2.0f);
  library.updateMaterialCopy("never matched", materials.presets["M"]);
  library.presets["all"].materialPresetName = "gone";
  EXPECT_EQ(exponent(), 2.0f) << "resolved filters keep their answer";
  library.clearCache();
  EXPECT_EQ(exponent(), -1.0f);
}

// At start the state reads the library files of the configuration folder: a missing file is no error, a damaged one is
// reported and leaves its library empty while the others load.
TEST(Presets, TheStateLoadsTheLibraryFilesOfItsFolder)
{
  char pattern[] = "/tmp/kiln-preset-start-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  Kiln::MaterialPresetLibrary materials;
  materials.presets["M"];
  ASSERT_TRUE(materials.save(folder / Kiln::PresetLibraryFiles::Materials));
  Kiln::LightsPresetLibrary lights;
  lights.presets["room"].lights["lamp"];
  ASSERT_TRUE(lights.save(folder / Kiln::PresetLibraryFiles::Lights));
  {
    std::ofstream damaged(folder / Kiln::PresetLibraryFiles::DrawCalls);
    damaged << "{\"presets\": [{\"name\": \"x\", \"key\": 3}]}";
  }
  std::vector<uint8_t> rdram(0x1000);
  uint32_t miIntr = 0;
  Kiln::State state(rdram.data(), uint32_t(rdram.size()), &miIntr, nullptr);
  testing::internal::CaptureStderr();
  state.submitter.loadPresetLibraries(folder);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("drawcall-presets.json"), std::string::npos) << printed;
  EXPECT_TRUE(state.submitter.drawCallLibrary.presets.empty());
  EXPECT_EQ(state.submitter.materialLibrary.presets.count("M"), 1u);
  EXPECT_TRUE(state.submitter.sceneLibrary.presets.empty());
  EXPECT_EQ(state.submitter.lightsLibrary.presets.at("room").lights.count("lamp"), 1u);
  std::filesystem::remove_all(folder);
}
} // namespace
} // namespace KilnTest

/*
 * Checks the specialisable raster shader modules and the pipeline state derived from a draw's mode
 * words. The embedded modules are loaded into per-slot SpirvShader objects and specialised through
 * SpirvOptimizer with the five words (omL, omH, ccL, ccH, flags) as spec constants 0 to 4. The
 * results are then checked with validateSpirv and an opcode count. Separate table-driven cases
 * check RasterShader::readsTargetCoverage and RasterShader::pipelineSettings, which work from the
 * words alone.
 */
#include "kiln/shaders/RasterConstantModules.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"
#include "tests/kiln/shaders/RasterDescriptionTable.h"
#include "tests/kiln/shaders/SpirvTools.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace Kiln::test
{
namespace
{

TEST(SpecialisedRaster, EmbeddedModulesFillEightSlots)
{
  SpirvShader slots[SpecialisationSlotCount];
  ASSERT_TRUE(loadSpecialisableRasterModules(slots));
  for (uint32_t slot = 0; slot < SpecialisationSlotCount; slot++)
  {
    // Slots 6 and 7 are expected empty and every other slot filled with instructions.
    const bool used = slot <= 5 || slot >= 8;
    EXPECT_EQ(!slots[slot].instructions().empty(), used) << slot;
  }
  // The pixel stages declare all five words, the vertex stages at most 0, 1 and 4.
  for (const uint32_t slot : {2u, 3u, 4u, 5u, 8u, 9u})
  {
    // 0xFFFFFFFF marks a spec constant the module does not declare, so each of the five must point
    // at a real instruction.
    ASSERT_EQ(slots[slot].specConstantSlots().size(), 5u) << slot;
    for (const SpirvShader::SpecConstantSlot& constant : slots[slot].specConstantSlots())
    {
      EXPECT_NE(constant.instruction, 0xFFFFFFFFu) << slot;
    }
  }
  for (const uint32_t slot : {0u, 1u})
  {
    const auto& constants = slots[slot].specConstantSlots();
    for (const uint32_t specId : {2u, 3u})
    {
      // For the vertex slots, spec IDs 2 and 3 (ccL and ccH) must be past the end of the list or
      // marked absent.
      EXPECT_TRUE(specId >= constants.size() || constants[specId].instruction == 0xFFFFFFFFu) << slot;
    }
  }
}

TEST(SpecialisedRaster, EveryDescriptionSpecialisesToValidModules)
{
  SpirvShader slots[SpecialisationSlotCount];
  ASSERT_TRUE(loadSpecialisableRasterModules(slots));
  for (const ShaderDescription& description : specialisedRasterDescriptions())
  {
    // Spec IDs 0 to 4 take omL, omH, ccL, ccH and flags, the order used by every test here.
    const std::vector<SpirvSpecConstant> constants = {{0, {description.omL}},
                                                      {1, {description.omH}},
                                                      {2, {description.ccL}},
                                                      {3, {description.ccH}},
                                                      {4, {description.flags}}};
    // Flags bit 3 (value 8) selects the smooth-shaded module variant.
    const bool smooth = (description.flags & 8) != 0;
    // Single-sampled, multisampled, single-sampled reading the target.
    for (const auto& [multisampled, readsTarget] : {std::pair{false, false}, {true, false}, {false, true}})
    {
      for (const bool vertex : {true, false})
      {
        // specialisationSlot maps the stage and the three choices to an index into slots.
        const SpirvShader& module = slots[specialisationSlot(vertex, smooth, multisampled, readsTarget)];
        std::vector<uint32_t> words;
        // The specialised module is written into words; if the optimizer fails, this description
        // fails outright.
        ASSERT_TRUE(SpirvOptimizer::run(module, constants.data(), uint32_t(constants.size()), words, true));
        EXPECT_TRUE(validateSpirv(words)) << std::hex << description.ccL << " " << description.omL << " "
                                          << description.omH << " " << description.flags;
        if (!vertex)
        {
          // The choices made by the constants are gone.
          EXPECT_LT(words.size(), module.wordCount());
        }
      }
    }
  }
}

uint32_t countOpcode(const std::vector<uint32_t>& words, uint32_t opcode)
{
  uint32_t count = 0;
  // A SPIR-V module starts with a five-word header, and each instruction's first word holds its
  // word count in the high 16 bits and its opcode in the low 16, so i jumps by that count; a count
  // of 0 ends the walk, which would otherwise never advance.
  for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16)
  {
    count += (words[i] & 0xFFFFu) == opcode ? 1 : 0;
  }
  return count;
}

// Fields of the words fold like the words themselves: a draw that reads no texel keeps no texel fetch, and one
// whose only fetch is the decal depth test keeps exactly that one.
TEST(SpecialisedRaster, FieldsOfTheWordsFold)
{
  // 95 is OpImageFetch's opcode in the SPIR-V specification.
  constexpr uint32_t OpImageFetch = 95;
  struct Case
  {
    const char* what;
    ShaderDescription description;
    uint32_t fetches;
  };
  // Both descriptions set flags bit 3, matching the smooth pixel module chosen below.
  const Case cases[] = {
      {"shaded two-cycle draw with fog", {0xFFFE7838u, 0xFCFFFFFFu, 0xC8112078u, 0x00182CFFu, 0x2800000Cu}, 0},
      {"shaded one-cycle draw with decal depth", {0xFFFE7838u, 0xFCFFFFFFu, 0x00000C10u, 0x00000000u, 0x0000000Cu}, 1},
  };
  SpirvShader slots[SpecialisationSlotCount];
  ASSERT_TRUE(loadSpecialisableRasterModules(slots));
  for (const Case& c : cases)
  {
    const ShaderDescription& d = c.description;
    const std::vector<SpirvSpecConstant> constants = {
        {0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
    std::vector<uint32_t> words;
    // The pixel stage (vertex false), smooth, single-sampled.
    ASSERT_TRUE(SpirvOptimizer::run(slots[specialisationSlot(false, true, false)], constants.data(),
                                    uint32_t(constants.size()), words, true));
    EXPECT_EQ(countOpcode(words, OpImageFetch), c.fetches) << c.what;
  }
}

// Only a part of a pixel (coverage times alpha) over memory's coverage needs the target read: clamp, wrap and colour
// on coverage in one or two cycles; every other draw blends as before.
TEST(SpecialisedRaster, DrawsThatNeedMemoryCoverage)
{
  // Mode bits as they sit in omL; the cycle type occupies bits 20 and 21 of omH.
  constexpr uint32_t ColorOnCoverage = 0x80, Wrap = 0x100, Full = 0x200, Save = 0x300, TimesAlpha = 0x1000;
  constexpr uint32_t TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
  struct Case
  {
    uint32_t omL, omH;
    bool reads;
  };
  // Coverage times alpha is needed in each case that reads: with clamp (no destination bits) or
  // wrap it is enough, full and save need colour on coverage too, and the copy and fill cycle
  // types never read.
  const Case cases[] = {
      {0, 0, false},
      {Wrap, 0, false},
      {ColorOnCoverage, 0, false},
      {TimesAlpha, 0, true},
      {Wrap | TimesAlpha, TwoCycle, true},
      {Full | TimesAlpha, 0, false},
      {Save | TimesAlpha, 0, false},
      {Full | ColorOnCoverage | TimesAlpha, 0, true},
      {Save | ColorOnCoverage | TimesAlpha, TwoCycle, true},
      {Wrap | TimesAlpha, Copy, false},
      {Wrap | TimesAlpha, Fill, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(RasterShader::readsTargetCoverage(c.omL, c.omH), c.reads) << std::hex << c.omL << " " << c.omH;
  }
}

TEST(SpecialisedRaster, PipelineStateFromTheWords)
{
  struct Case
  {
    const char* what;
    ShaderDescription description;
    bool colorBlend, cullFront, depthTest, depthWrite, alphaAccumulate, depthClipOff, highColorFormat;
  };
  constexpr uint32_t Copy = 2u << 20;
  constexpr uint32_t TwoCycle = 1u << 20;
  // The third description word carries the bits the previous test passes as omL and the fourth the
  // omH cycle type; flags 0x4 culls in the z-compare case but is ignored in copy mode, and flags
  // bit 29 turns highColorFormat on.
  const Case cases[] = {
      {"copy mode ignores culling, depth, blending and the coverage destination",
       {0, 0, 0x0000FF30u | (1u << 8), Copy, 0x4u | 0x2u},
       false,
       false,
       false,
       false,
       false,
       true,
       false},
      {"two-cycle, first cycle P = 1 but A = 3 and M = 0",
       {0, 0, (1u << 30) | (3u << 26), TwoCycle, 0},
       false,
       false,
       false,
       false,
       false,
       false,
       false},
      {"one-cycle, force blend, M = 1 and B = 1",
       {0, 0, (1u << 14) | (1u << 22) | (1u << 18), 0, 0},
       true,
       false,
       false,
       false,
       false,
       false,
       false},
      {"one-cycle, no force blend, P = 1",
       {0, 0, 1u << 30, 0, 1u << 29},
       true,
       false,
       false,
       false,
       false,
       false,
       true},
      {"two-cycle, no force blend, second P = 1",
       {0, 0, 1u << 28, TwoCycle, 0},
       true,
       false,
       false,
       false,
       false,
       false,
       false},
      {"wrap adds the coverage to the target's", {0, 0, 1u << 8, 0, 0}, false, false, false, false, true, false, false},
      {"save keeps the target's", {0, 0, 3u << 8, 0, 0}, false, false, false, false, true, false, false},
      {"full writes 7 whatever coverage times alpha gives",
       {0, 0, (2u << 8) | (1u << 12), 0, 0},
       false,
       false,
       false,
       false,
       false,
       false,
       false},
      {"clamp with coverage times alpha adds, and colour on coverage keeps memory's colour by blending",
       {0, 0, (1u << 7) | (1u << 12), 0, 0},
       true,
       false,
       false,
       false,
       true,
       false,
       false},
      {"z compare, update and cull", {0, 0, 0x30, 0, 0x4}, false, true, true, true, false, false, false},
      {"decal z mode turns the depth test off",
       {0, 0, 0x30 | (3u << 10), 0, 0},
       false,
       false,
       false,
       true,
       false,
       false,
       false},
  };
  for (const Case& c : cases)
  {
    const RasterPipelineSettings settings = RasterShader::pipelineSettings(c.description);
    EXPECT_EQ(settings.colorBlend, c.colorBlend) << c.what;
    EXPECT_EQ(settings.cullFront, c.cullFront) << c.what;
    EXPECT_EQ(settings.depthTest, c.depthTest) << c.what;
    EXPECT_EQ(settings.depthWrite, c.depthWrite) << c.what;
    EXPECT_EQ(settings.alphaAccumulate, c.alphaAccumulate) << c.what;
    EXPECT_EQ(settings.depthClipOff, c.depthClipOff) << c.what;
    EXPECT_EQ(settings.highColorFormat, c.highColorFormat) << c.what;
    // None of these descriptions leaves spec constants for the render pipeline.
    EXPECT_TRUE(settings.renderSpecConstants.empty()) << c.what;
  }
}

} // namespace
} // namespace Kiln::test

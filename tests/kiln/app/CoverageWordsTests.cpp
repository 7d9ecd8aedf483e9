#include "kiln/app/Application.h"
#include "kiln/frame/DrawStateList.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/shaders/RasterShader.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/RDRAMFrameTest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::Application;
using Kiln::test::fixScaleAndFreezeClock;
using Kiln::test::RDPList;
using Kiln::test::rgba8;

constexpr uint32_t FramebufferAddress = Kiln::test::RDRAMFrameTest::FramebufferAddress;
// Other mode low bits.
constexpr uint32_t AlphaCompare = 0x1, ColorOnCoverage = 0x80, Wrap = 0x100, Full = 0x200, Save = 0x300,
                   CoverageTimesAlpha = 0x1000, CoverageSelect = 0x2000, ForceBlend = 0x4000;
// Blender: pixel times its alpha plus memory times one minus it. One cycle sets both cycles' fields; two cycles pass
// the pixel through the first and blend in the second.
constexpr uint32_t BlendMemory1 = 0x00500000, BlendMemory2 = 0x00100000;
// The primitive colour (198, 66, 255) and the grey (66, 66, 66) in memory, both exact in RGBA5551, alpha bit 0.
constexpr uint16_t Prim = 0xC23E, Grey = 0x4210;
constexpr uint32_t PrimRGB = 0xC642FF00, BlendAlpha = 0x80;

// One case: a rectangle, drawn once or twice, over a memory word with alpha bit 1 (memory coverage 7) and one with
// alpha bit 0 (coverage 0), and the words the RDP leaves there. A drawn pixel covers all eight samples (8) unless
// coverage times alpha scales it: (alpha x 8 + 4) >> 3 is then the blend alpha and its top three bits the coverage.
// Clamp writes min(memory + coverage, 7), wrap (memory + coverage) & 7, full 7, save memory's; bit 2 is the word's
// alpha bit. Colour on coverage writes the colour only where memory + coverage passes 7.
struct Case
{
  const char* name;
  uint32_t otherModeL;
  uint8_t alpha;
  uint16_t overOne, overZero; // 0: not checked
  uint32_t shownRGB = 0;      // the screen's blended colour, when it is not the word's
  uint32_t draws = 1;
};

const Case Cases[] = {
    {"clamp, alpha 0x20", 0, 0x20, Prim | 1, Prim | 1},
    {"clamp, alpha 0x03", 0, 0x03, Prim | 1, Prim | 1},
    {"full, alpha 0x20", Full, 0x20, Prim | 1, Prim | 1},
    // 7 + 8 and 0 + 8, modulo 8.
    {"wrap, alpha 0x24", Wrap, 0x24, Prim | 1, Prim},
    {"save, alpha 0xFC", Save, 0xFC, Prim | 1, Prim},
    // Coverage 3: 7 and 3.
    {"clamp, coverage times alpha 0x60", CoverageTimesAlpha, 0x60, Prim | 1, Prim},
    // Coverage 4: 7 and 4.
    {"clamp, coverage times alpha 0x80", CoverageTimesAlpha, 0x80, Prim | 1, Prim | 1},
    // Coverage 7: 14 & 7 = 6 and 7.
    {"wrap, coverage times alpha 0xFF", Wrap | CoverageTimesAlpha, 0xFF, Prim | 1, Prim | 1},
    {"save, coverage times alpha 0x80", Save | CoverageTimesAlpha, 0x80, Prim | 1, Prim},
    // A whole pixel's coverage wraps over any memory coverage.
    {"colour on coverage", ColorOnCoverage, 0x20, Prim | 1, Prim | 1},
    // 0 + 4 does not wrap: memory's colour with coverage 4.
    {"colour on coverage, coverage times alpha 0x80", ColorOnCoverage | CoverageTimesAlpha, 0x80, 0, Grey | 1},
    // Blend alpha 0x20: (198, 66, 255) x 32/255 + (66, 66, 66) x 223/255 = (82.6, 66, 89.7).
    {"force blend", ForceBlend, 0x20, 0x5217, 0x5217, 0x53425A00},
    // Coverage 8 selected: blend alpha 1, the pixel whole.
    {"coverage select, force blend", CoverageSelect | ForceBlend, 0x20, Prim | 1, Prim | 1},
    // Blend alpha 0xA0 = 160: (148.8, 66, 184.6); coverage 5.
    {"coverage select times alpha 0xA0, force blend", CoverageSelect | CoverageTimesAlpha | ForceBlend, 0xA0, 0x922F,
     0x922F, 0x9542B900},
    {"coverage select, no force blend", CoverageSelect, 0x20, Prim | 1, Prim | 1},
    // Against the blend colour's alpha 0x80: 0x20 fails, coverage 8 (alpha 1) and 0xA0 pass, 0x60 fails.
    {"alpha compare", AlphaCompare, 0x20, Grey | 1, Grey},
    {"alpha compare, coverage select", AlphaCompare | CoverageSelect, 0x20, Prim | 1, Prim | 1},
    {"alpha compare, coverage select times alpha 0x60", AlphaCompare | CoverageSelect | CoverageTimesAlpha, 0x60,
     Grey | 1, Grey},
    {"alpha compare, coverage select times alpha 0xA0", AlphaCompare | CoverageSelect | CoverageTimesAlpha, 0xA0,
     Prim | 1, Prim | 1},
};

// A part of a pixel over memory's coverage, which only a pixel stage that reads the target gets right: coverage 4
// (alpha 0x80) and 3 (alpha 0x60) added to memory's 7 and 0, once and twice.
const Case PartialCases[] = {
    // 7 + 4 = 3 and 0 + 4; twice 7 + 8 = 7 and 0 + 8 = 0.
    {"wrap, coverage times alpha 0x80", Wrap | CoverageTimesAlpha, 0x80, Prim, Prim | 1},
    {"wrap, coverage times alpha 0x80, twice", Wrap | CoverageTimesAlpha, 0x80, Prim | 1, Prim, 0, 2},
    // Twice 7 + 6 = 5 and 0 + 6 = 6.
    {"wrap, coverage times alpha 0x60, twice", Wrap | CoverageTimesAlpha, 0x60, Prim | 1, Prim | 1, 0, 2},
    // Twice 0 + 4 + 4 saturates at 7.
    {"clamp, coverage times alpha 0x80, twice", CoverageTimesAlpha, 0x80, Prim | 1, Prim | 1, 0, 2},
    // Twice 0 + 3 + 3 = 6.
    {"clamp, coverage times alpha 0x60, twice", CoverageTimesAlpha, 0x60, Prim | 1, Prim | 1, 0, 2},
    // 7 + 4 wraps: the colour, coverage 7; 0 + 4 does not: memory's colour, coverage 4.
    {"colour on coverage, coverage times alpha 0x80", ColorOnCoverage | CoverageTimesAlpha, 0x80, Prim | 1, Grey | 1},
    // The second draw's 4 + 4 wraps where the first did not.
    {"colour on coverage, coverage times alpha 0x80, twice", ColorOnCoverage | CoverageTimesAlpha, 0x80, Prim | 1,
     Prim | 1, 0, 2},
    // 7 + 4 wraps to 3: the colour with alpha bit 0; 0 + 4: memory's colour, coverage 4.
    {"colour on coverage, wrap, coverage times alpha 0x80", ColorOnCoverage | Wrap | CoverageTimesAlpha, 0x80, Prim,
     Grey | 1},
    // 7 + 3 wraps; 0 + 3 keeps memory's colour and its coverage 0.
    {"colour on coverage, save, coverage times alpha 0x60", ColorOnCoverage | Save | CoverageTimesAlpha, 0x60, Prim | 1,
     Grey},
    // Blend alpha 0x80 = 128: (132.3, 66, 160.9) over either, coverage 7 and 4.
    {"force blend, coverage times alpha 0x80", ForceBlend | CoverageTimesAlpha, 0x80, 0x8229, 0x8229, 0x8442A100},
};

// Case i's rows [y, y + 2): memory alpha bit 1 over pixels [8, 12), bit 0 over [12, 16).
uint32_t rowOf(size_t i)
{
  return 8 + uint32_t(i) * 4;
}

// The colour image filled black, each case's places filled grey, then each case drawn as a rectangle of primitive
// colour and alpha in the given cycle type (0 one-cycle, 1 two-cycle), dithering off, and the full sync.
std::vector<uint32_t> coverageFrame(uint32_t cycle, std::span<const Case> cases)
{
  RDPList list;
  list.cmd(0x3F000000 | (2u << 19) | 319, FramebufferAddress)
      .cmd(0x2F3000F0, 0) // fill cycle, no dither
      .cmd(0x37000000, 0x00010001)
      .cmd(0x36000000 | (319u << 14) | (239u << 2), 0);
  for (size_t i = 0; i < cases.size(); i++)
  {
    const uint32_t y0 = rowOf(i) << 2, y1 = (rowOf(i) + 1) << 2;
    list.cmd(0x37000000, uint32_t(Grey | 1) << 16 | (Grey | 1))
        .cmd(0x36000000 | (11u << 14) | y1, (8u << 14) | y0)
        .cmd(0x37000000, uint32_t(Grey) << 16 | Grey)
        .cmd(0x36000000 | (15u << 14) | y1, (12u << 14) | y0);
  }
  list.cmd(0x2D000000, (1280u << 12) | 960) // scissor 320x240
      .cmd(0x3CFFFFFF, 0xFFFDF6FB)          // colour and alpha: primitive, both cycles
      .cmd(0x39000000, BlendAlpha);         // blend colour: alpha compare threshold
  for (size_t i = 0; i < cases.size(); i++)
  {
    const Case& c = cases[i];
    const uint32_t blender = (c.otherModeL & ForceBlend) != 0 ? (cycle == 0 ? BlendMemory1 : BlendMemory2) : 0;
    list.cmd(0x3A000000, PrimRGB | c.alpha).cmd(0x2F0000F0 | cycle << 20, c.otherModeL | blender);
    for (uint32_t k = 0; k < c.draws; k++)
    {
      list.cmd(0x36000000 | (16u << 14) | ((rowOf(i) + 2) << 2), (8u << 14) | (rowOf(i) << 2));
    }
  }
  list.cmd(0x29000000, 0);
  return list.words;
}

class CoverageWords : public Kiln::test::RDRAMFrameTest
{
protected:
  // The cases' frame in 1- and 2-cycle mode, by the ubershader and by the specialised shaders.
  void checkCases(std::span<const Case> cases);
};

// Every case's pixels, in RDRAM and on the screen (within 2 of each channel), at native resolution: the count of
// wrong ones, the first of each case reported.
uint32_t countWrongPixels(std::span<const Case> cases, const std::vector<uint8_t>& rdram,
                          const std::vector<uint32_t>& shown)
{
  uint32_t wrong = 0;
  for (size_t i = 0; i < cases.size(); i++)
  {
    const Case& c = cases[i];
    bool reported = false;
    for (uint32_t y = rowOf(i); y < rowOf(i) + 2; y++)
    {
      for (uint32_t x = 8; x < 16; x++)
      {
        const uint16_t want = x < 12 ? c.overOne : c.overZero;
        if (want == 0)
        {
          continue;
        }
        uint16_t got = 0;
        std::memcpy(&got, &rdram[(FramebufferAddress + (y * 320 + x) * 2) ^ 2], 2);
        const uint32_t rgb = c.shownRGB != 0 ? c.shownRGB : rgba8(want);
        const uint32_t screen = shown[y * 320 + x];
        bool near = true;
        for (int k = 0; k < 3; k++)
        {
          near = near && std::abs(int((screen >> (8 * k)) & 0xFF) - int((rgb >> (8 * (k + 1))) & 0xFF)) <= 2;
        }
        if (got != want || !near)
        {
          wrong++;
          if (!reported)
          {
            ADD_FAILURE() << c.name << ", pixel " << x << ", " << y << std::hex << ": word " << got << " shown "
                          << screen << ", not " << want << " " << (rgb >> 8);
            reported = true;
          }
        }
      }
    }
  }
  return wrong;
}

void CoverageWords::checkCases(std::span<const Case> cases)
{
  Application& app = *m_app;
  Kiln::ShaderCache& shaders = *app.getShaderCache();
  for (const bool ubershadersOnly : {true, false})
  {
    app.getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
    for (uint32_t cycle : {0u, 1u})
    {
      SCOPED_TRACE(testing::Message() << (cycle + 1) << "-cycle, "
                                      << (ubershadersOnly ? "ubershader" : "specialised shaders"));
      if (!ubershadersOnly)
      {
        // This frame's full sync submits its shaders; the next frame draws with them.
        drawFrame(coverageFrame(cycle, cases));
        ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(shaders)) << "the specialised shaders were not made";
      }
      drawFrame(coverageFrame(cycle, cases));
      const auto [lock, arrived] = m_capture->nextPresent(app);
      ASSERT_TRUE(arrived) << "no present was captured";
      EXPECT_EQ(countWrongPixels(cases, m_rdram, m_capture->pixels), 0u);
    }
  }
}

// The alpha bit of each word written in 1- and 2-cycle mode, by the ubershader and by the specialised shaders, is
// bit 2 of the coverage the RDP leaves for the coverage destination, coverage times alpha and colour on coverage;
// coverage select gives the blender and the alpha compare the coverage as alpha. Before, the bit came from the
// combined alpha (an opaque rectangle of alpha 0x20 in clamp wrote C23E, not C23F) and coverage select was ignored.
TEST_F(CoverageWords, WordsCarryTheRDPsCoverageAndCoverageSelectBlendsAndCompares)
{
  startApplication();
  fixScaleAndFreezeClock(*m_app, 1.0);
  checkCases(Cases);
}

// Where the device lets the pixel stage read the target, a part of a pixel meets memory's coverage as the RDP adds
// it. Before, blending added coverage to the target's alpha, which saturated at 7 where wrap should turn over and
// turned over at 8 where clamp should saturate, and colour on coverage always kept memory's colour. The pipelines
// that read the target are kept in the draw-state list for a later start to prepare.
TEST_F(CoverageWords, PartialCoverageMeetsMemoryCoverage)
{
  startApplication();
  fixScaleAndFreezeClock(*m_app, 1.0);
  ASSERT_TRUE(Kiln::RasterShader::colorTargetRead(Kiln::ApplicationInternals(*m_app).device.get(), 1))
      << "this device cannot read its targets";
  checkCases(PartialCases);

  Kiln::DrawStateLog::flush();
  const std::vector<Kiln::DrawState> states = Kiln::readDrawStateList(m_folder / Kiln::DrawStateLog::ListFileName);
  const auto reading = [](const Kiln::DrawState& state)
  {
    return state.kind == Kiln::DrawStateKind::Specialised
               ? Kiln::RasterShader::readsTargetCoverage(state.description.omL, state.description.omH)
               : state.kind == Kiln::DrawStateKind::Ubershader && state.uberSlot >= 8;
  };
  for (const Kiln::DrawStateKind kind : {Kiln::DrawStateKind::Ubershader, Kiln::DrawStateKind::Specialised})
  {
    EXPECT_TRUE(std::any_of(states.begin(), states.end(),
                            [&](const Kiln::DrawState& state) { return state.kind == kind && reading(state); }))
        << "no reading " << (kind == Kiln::DrawStateKind::Ubershader ? "ubershader slot" : "specialised shader");
  }
}

} // namespace
} // namespace KilnTest

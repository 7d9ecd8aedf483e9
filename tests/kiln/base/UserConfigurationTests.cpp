/*
 * Checks that the user configuration reads and writes JSON, that validate repairs out-of-range
 * values, and that failed reads report an error and fall back to defaults. The read helper always
 * runs validate after readFile, even when the read fails, so each case sees validated values. The
 * write helper fails the test if writeFile reports an error.
 */
#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace
{
using Config = Kiln::UserConfiguration;

// A file with every value away from its default, in the exact form the writer produces.
const char* const s_customFile = R"({
    "configuration": {
        "antialiasing": "MSAA4X",
        "aspectRatio": "Manual",
        "aspectTarget": 2.3333333333333335,
        "developerMode": true,
        "displayBuffering": 1,
        "downsampleMultiplier": 4,
        "extAspectRatio": "Expand",
        "extAspectTarget": 1.25,
        "filtering": "Linear",
        "graphicsAPI": "Vulkan",
        "hardwareResolve": "Enabled",
        "idleWorkActive": false,
        "internalColorFormat": "High",
        "refreshRate": "Manual",
        "refreshRateTarget": 144,
        "resolution": "Manual",
        "resolutionMultiplier": 3.5,
        "threePointFiltering": false,
        "upscale2D": "All"
    }
}
)";

std::string write(const Config& config)
{
  std::ostringstream out;
  // writeFile must report success; the text is returned either way.
  EXPECT_TRUE(config.writeFile(out));
  return out.str();
}

Config read(const std::string& text, bool expectOk = true)
{
  Config config;
  std::istringstream in(text);
  EXPECT_EQ(config.readFile(in), expectOk);
  config.validate();
  return config;
}

TEST(UserConfiguration, JsonRoundTripIsByteForByte)
{
  // Every value differs from its default, so an exact round trip shows that each member is both
  // read and written.
  const Config custom = read(s_customFile);
  EXPECT_EQ(custom.antialiasing, Config::Antialiasing::MSAA4X);
  EXPECT_EQ(custom.msaaSampleCount(), 4u);
  EXPECT_EQ(custom.refreshRateTarget, 144);
  EXPECT_EQ(write(custom), s_customFile);

  const std::string defaults = write(Config());
  // The default aspect target is written with all the digits of its float value, and reading it
  // back must reproduce the same text.
  EXPECT_THAT(defaults, testing::HasSubstr("\"aspectTarget\": 1.7777777910232544,"));
  EXPECT_THAT(defaults, testing::HasSubstr("\"graphicsAPI\": \"Automatic\","));
  EXPECT_EQ(write(read(defaults)), defaults);
}

TEST(UserConfiguration, ReadingFillsGapsAndValidateClamps)
{
  struct Case
  {
    const char* member;
    void (*check)(const Config&);
  };
  // Each case is a single member, so every other value stays at its default: a refresh target of 5
  // rises to 10, the default target stays 60, an unknown API name gives Automatic, and the
  // downsample multiplier is held to 1..32, even for 1e30.
  const Case cases[] = {
      {R"("refreshRateTarget": 5)", [](const Config& c) { EXPECT_EQ(c.refreshRateTarget, 10); }},
      {R"("resolution": "Original")", [](const Config& c) { EXPECT_EQ(c.refreshRateTarget, 60); }},
      {R"("graphicsAPI": "Metal")", [](const Config& c) { EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::Automatic); }},
      {R"("graphicsAPI": "OpenGL")", [](const Config& c) { EXPECT_EQ(c.graphicsAPI, Config::GraphicsAPI::D3D12); }},
      {R"("downsampleMultiplier": 0)", [](const Config& c) { EXPECT_EQ(c.downsampleMultiplier, 1); }},
      {R"("downsampleMultiplier": 100)", [](const Config& c) { EXPECT_EQ(c.downsampleMultiplier, 32); }},
      {R"("downsampleMultiplier": 1e30)", [](const Config& c) { EXPECT_EQ(c.downsampleMultiplier, 32); }},
      {R"("aspectTarget": 0.05)", [](const Config& c) { EXPECT_EQ(c.aspectTarget, 0.10000000149011612); }},
      {R"("displayBuffering": 7)",
       [](const Config& c) { EXPECT_EQ(c.displayBuffering, Config::DisplayBuffering::Triple); }},
      {R"("displayBuffering": -2)",
       [](const Config& c) { EXPECT_EQ(c.displayBuffering, Config::DisplayBuffering::Double); }},
      {R"("antialiasing": "None")", [](const Config& c) { EXPECT_EQ(c.msaaSampleCount(), 1u); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.member);
    // Wraps the single member in a complete file.
    c.check(read(std::string(R"({"configuration": {)") + c.member + "}}"));
  }
}

TEST(UserConfiguration, MalformedFilesGiveTheMessageAndDefaults)
{
  // An empty file, a configuration that is no object, wrong value types and a file cut short each
  // make readFile fail.
  const char* const bad[] = {"", "{\"configuration\": 3}", R"({"configuration": {"developerMode": 1}})",
                             R"({"configuration": {"refreshRateTarget": "fast"}})", "{\"configuration\": {"};
  for (const char* text : bad)
  {
    SCOPED_TRACE(text);
    Config config;
    // Set off its default to show that a failed read restores the defaults.
    config.developerMode = true;
    std::istringstream in(text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.readFile(in));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("JSON parsing error: "));
    EXPECT_FALSE(config.developerMode);
  }
  // A second value after the first object is not read.
  EXPECT_EQ(read(R"({"configuration": {"refreshRateTarget": 90}} [1, 2)").refreshRateTarget, 90);
}

TEST(UserConfiguration, ApiResolutionAndSampleCounts)
{
  EXPECT_EQ(Kiln::resolveGraphicsAPI(Config::GraphicsAPI::D3D12), Config::GraphicsAPI::D3D12);
  // Automatic always resolves to a concrete API, whichever one the platform picks.
  EXPECT_NE(Kiln::resolveGraphicsAPI(Config::GraphicsAPI::Automatic), Config::GraphicsAPI::Automatic);
  EXPECT_EQ(Kiln::sampleCountFromAntialiasing(Config::Antialiasing::MSAA8X), 8u);
  // A value outside the enumeration counts as one sample.
  EXPECT_EQ(Kiln::sampleCountFromAntialiasing(Config::Antialiasing(9)), 1u);
}

TEST(RendererOptions, Defaults)
{
  const Kiln::EmulatorConfiguration emulator;
  EXPECT_TRUE(emulator.dither.postBlendNoise);
  EXPECT_FALSE(emulator.dither.postBlendNoiseNegative);
  EXPECT_TRUE(emulator.framebuffer.renderToRAM);
  EXPECT_TRUE(emulator.framebuffer.copyWithGPU);
  const Kiln::EnhancementConfiguration enhancement;
  EXPECT_TRUE(enhancement.framebuffer.reinterpretFixULS);
  EXPECT_EQ(enhancement.presentation.mode, Kiln::EnhancementConfiguration::PresentationMode::SkipBuffering);
  EXPECT_TRUE(enhancement.presentation.removeBlackBorders);
  EXPECT_TRUE(enhancement.rect.fixRectLR);
  EXPECT_FALSE(enhancement.f3dex.forceBranch);
  EXPECT_TRUE(enhancement.s2dex.fixBilerpMismatch);
  EXPECT_TRUE(enhancement.s2dex.framebufferFastPath);
  EXPECT_FALSE(enhancement.textures.scaleLOD);
}
} // namespace

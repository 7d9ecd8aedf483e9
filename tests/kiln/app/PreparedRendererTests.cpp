/*
 * Tests the path in which prepareRenderer builds a device, shader library and ubershader ahead of
 * any Application, takePreparedRenderer hands them out once, and Application set-up either takes
 * them over or drops them. Each fixture test starts SDL video and a test core over zeroed RDRAM,
 * and TearDown expects nothing prepared to remain, so every test must take or consume what it
 * prepares. The number of threads behind the ubershader's pipelines shows whether set-up took over
 * the prepared pipelines or made its own. A last test prepares each kind of draw-state line under
 * the validation layer.
 */
#include "kiln/app/Application.h"
#include "kiln/app/PreparedRenderer.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/public/DrawStates.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::Application;
using Kiln::SetupResult;
using Kiln::UserConfiguration;

// Threads that prepare with this count make the ubershader's pipelines on one thread, which tells their ubershader
// from one that set-up made (on a machine with more than three hardware threads).
constexpr uint32_t PreparingThreads = 3;

class PreparedRendererTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // The last argument 0 keeps any VK_INSTANCE_LAYERS already set in the environment, so the
    // validation layer is only added when nothing else was chosen.
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // One MiB (0x100000 bytes) of zeroed memory; the core gets its data pointer, so the vector
    // must outlive m_core.
    m_rdram.assign(0x100000, 0);
    m_core = Kiln::test::testCore(m_rdram.data(), m_miIntr, m_vi);
    m_folder = vesk::test::test_temp_path("kiln-prepared-test-");
    m_appConfig = Kiln::test::testAppConfiguration(m_folder);
    m_config.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
  }

  void TearDown() override
  {
    // Nothing prepared outlives a test.
    EXPECT_EQ(Kiln::takePreparedRenderer(), nullptr);
    std::filesystem::remove_all(m_folder);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  std::unique_ptr<Application> makeApplication(const UserConfiguration& config)
  {
    auto app = std::make_unique<Application>(m_core, m_appConfig);
    // Replaces the whole user configuration with the given one rather than editing single fields.
    app->changeUserConfig([&config](UserConfiguration& user) { user = config; }, false);
    return app;
  }

  static size_t ubershaderThreads(Application& app)
  {
    // Threads the current ubershader used for its pipelines: 1 when they came from preparation
    // with PreparingThreads, ownUbershaderThreads when set-up made them.
    return app.getShaderCache()->getUbershader()->pipelineThreads.size();
  }

  static size_t ownUbershaderThreads(Application& app)
  {
    // The count set-up would use itself, capped at MaxCreationThreads; when it comes out as 1, a
    // set-up ubershader cannot be told from a prepared one.
    return std::min(Kiln::ubershaderThreadCount(Kiln::internals(app).threadCount),
                    Kiln::RasterShaderUber::MaxCreationThreads);
  }

  std::vector<uint8_t> m_rdram;
  uint32_t m_miIntr = 0;
  std::array<uint32_t, 14> m_vi = {};
  Application::Core m_core;
  Kiln::AppConfiguration m_appConfig;
  std::filesystem::path m_folder;
  UserConfiguration m_config;
};

TEST_F(PreparedRendererTest, MakesTheDeviceAndFirstPipelinesOnceForTheFirstConfiguration)
{
  UserConfiguration high = m_config;
  high.internalColorFormat = UserConfiguration::InternalColorFormat::High;
  Kiln::prepareRenderer(high, PreparingThreads);
  // A second request while the first one's objects wait is no new work.
  Kiln::prepareRenderer(m_config, PreparingThreads);
  // Ownership moves to the test, and the pending slot is emptied, which the next check and
  // TearDown rely on.
  std::unique_ptr<Kiln::PreparedRenderer> prepared = Kiln::takePreparedRenderer();
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(Kiln::takePreparedRenderer(), nullptr) << "taken once";
  EXPECT_EQ(prepared->api, UserConfiguration::GraphicsAPI::Vulkan);
  ASSERT_NE(prepared->device, nullptr);
  ASSERT_NE(prepared->shaderLibrary, nullptr);
  ASSERT_NE(prepared->ubershader, nullptr);
  EXPECT_TRUE(prepared->highPrecisionColor);
  EXPECT_TRUE(prepared->shaderLibrary->usesHDR);
  EXPECT_NE(prepared->shaderLibrary->videoInterfaceLinear.pipeline, nullptr);
  EXPECT_NE(prepared->ubershader->getPipeline(false, false, false), nullptr);
  // Made on one thread, matching PreparingThreads, which marks these pipelines as prepared ones.
  EXPECT_EQ(prepared->ubershader->pipelineThreads.size(), 1u);

  const easel::RenderMultisampling samples = prepared->multisampling;
  // Fits only when colour precision, hardware resolve and multisampling all match what was
  // prepared; each of the next three checks changes just one of them.
  EXPECT_TRUE(prepared->pipelinesFit(true, prepared->hardwareResolve, samples));
  EXPECT_FALSE(prepared->pipelinesFit(false, prepared->hardwareResolve, samples));
  EXPECT_FALSE(prepared->pipelinesFit(true, !prepared->hardwareResolve, samples));
  easel::RenderMultisampling located = samples;
  located.sampleLocationsEnabled = true;
  // Turning on custom sample locations with a set location makes the multisampling differ from the
  // prepared one, so the pipelines no longer fit.
  located.sampleLocations[0] = {2, 2};
  EXPECT_FALSE(prepared->pipelinesFit(true, prepared->hardwareResolve, located));
}

TEST_F(PreparedRendererTest, SetupTakesOverWhatFitsAndMakesTheRest)
{
  UserConfiguration high = m_config;
  high.internalColorFormat = UserConfiguration::InternalColorFormat::High;
  UserConfiguration standard = m_config;
  standard.internalColorFormat = UserConfiguration::InternalColorFormat::Standard;
  struct Case
  {
    const char* name;
    UserConfiguration prepared;
    UserConfiguration configured;
    bool pipelinesTaken;
  };
  // With the same configuration device and pipelines are taken over; with another colour precision
  // only the device is, and the ubershader is made again on set-up's own thread count.
  const Case cases[] = {
      {"the same configuration", high, high, true},
      {"another colour precision: the device only", high, standard, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Kiln::prepareRenderer(c.prepared, PreparingThreads);
    auto app = makeApplication(c.configured);
    ASSERT_EQ(Kiln::test::setupQuietly(*app), SetupResult::Success);
    // Both cases consume the prepared objects, even when the pipelines are not used.
    EXPECT_EQ(Kiln::takePreparedRenderer(), nullptr) << "set-up took the prepared objects";
    const bool high = c.configured.internalColorFormat == UserConfiguration::InternalColorFormat::High;
    EXPECT_EQ(Kiln::internals(*app).shaderLibrary->usesHDR, high);
    // Skipped where set-up itself would use one thread, as both outcomes would then look the same.
    if (ownUbershaderThreads(*app) != 1)
    {
      EXPECT_EQ(ubershaderThreads(*app), c.pipelinesTaken ? 1u : ownUbershaderThreads(*app));
    }
    // Whichever ubershader set-up ended with must give a pipeline for this flag combination.
    EXPECT_NE(app->getShaderCache()->getUbershader()->getPipeline(true, true, false), nullptr);
    // Ended before the next case prepares again, so cases do not share a device.
    app->end();
  }
}

TEST_F(PreparedRendererTest, SetupOnAnotherPlatformOrAPIDropsThePreparedObjects)
{
  using API = UserConfiguration::GraphicsAPI;
  struct Case
  {
    const char* name;
    API configured;
    std::unique_ptr<easel::RenderInterface> (*createInterface)(API);
    SetupResult result;
  };
  // One platform makes no interface at all; the other asks for Direct3D 12 while the prepared
  // objects are Vulkan; both cases expect set-up to fail.
  const Case cases[] = {
      {"a platform of its own", API::Vulkan, [](API) -> std::unique_ptr<easel::RenderInterface> { return nullptr; },
       SetupResult::GraphicsAPINotInitialized},
      {"Direct3D 12 configured", API::D3D12, Application::defaultPlatform().createInterface,
       SetupResult::GraphicsAPINotInitialized},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Kiln::prepareRenderer(m_config, PreparingThreads);
    UserConfiguration configured = m_config;
    configured.graphicsAPI = c.configured;
    auto app = makeApplication(configured);
    // Swapped in before set-up so the case's factory decides whether an interface exists.
    Kiln::internals(*app).platform.createInterface = c.createInterface;
    // Set-up's error output is captured and thrown away to keep the test log quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Kiln::test::setupQuietly(*app), c.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Kiln::internals(*app).device, nullptr);
    // A failed set-up still clears the pending objects instead of leaving them for a later
    // application.
    EXPECT_EQ(Kiln::takePreparedRenderer(), nullptr) << "set-up dropped the prepared objects";
  }
}

// Each kind of draw-state line is made and drawn once on a device of its own; the validation layer reports nothing
// (the fixed pipelines are bound with sets of empty descriptors, the pipelines that read their colour target with it
// as input attachment). A reading pipeline beside multisampled targets, which the renderer never draws with, is
// skipped without error.
TEST(DrawStatePreparation, EveryKindOfLineIsPreparedWithoutValidationMessages)
{
  // Guards the last line's meaning: its two combiner words must read target coverage, so that line
  // really covers a pipeline with the colour target as input attachment.
  ASSERT_TRUE(Kiln::RasterShader::readsTargetCoverage(0x00501040, 0x00080cff));
  for (const char* line : {"library rgba16 1", "uber 0 rgba16 1", "uber 8 rgba16 1", "uber 11 rgba8 1",
                           "uber 9 rgba16 4", "shader 00000000 00000000 00000000 00280cff 208a000b rgba16 1",
                           // Partial coverage clamped over memory's coverage: a shader that reads the target.
                           "shader fffcf279 fcffffff 00501040 00080cff 288a000b rgba16 1"})
  {
    SCOPED_TRACE(line);
    std::string error;
    // Prepared with a default user configuration; on failure the error text is filled and streamed
    // into the failure message.
    EXPECT_TRUE(Kiln::DrawStates::prepare(UserConfiguration{}, line, error)) << error;
  }
}

} // namespace
} // namespace KilnTest

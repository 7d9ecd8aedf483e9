// Steady game frames allocate nothing: the test cartridge's frames drawn and presented by the application, with
// every heap allocation of every thread counted.
#include "kiln/app/Application.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/hle/State.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/support/allocation_counter.h"

#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

// After gtest: it brings Xlib, whose macros clash with gtest's names.
#include "tests/support/cartridge_scene.h"

namespace
{
namespace fs = std::filesystem;
using Kiln::Application;

fs::path buildDir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(KILN_TESTCART_BUILD_DIR);
}

// Presets that touch every call: a draw-call preset without tests names a material that enables some properties
// and attaches a lights preset; an enabled lights preset adds its lights to every frame.
void addPresets(Kiln::State& state)
{
  Kiln::PresetLights lights;
  lights.lights["lamp"].light.position[1] = 100.0f;
  lights.lights["spot"].light.spotMaxCosine = 0.5f;
  state.submitter.lightsLibrary.presets["room"] = lights;
  state.submitter.lightsLibrary.presets["object"] = lights;
  Kiln::PresetMaterial& material = state.submitter.materialLibrary.presets["shiny"];
  material.properties.specularExponent = 20.0f;
  material.properties.selfLight[0] = 0.5f;
  material.properties.enabledAttributes = (1u << 8) | (1u << 14);
  material.lightPresetName = "object";
  for (int i = 0; i < 100; i++)
  {
    Kiln::PresetDrawCall& preset = state.submitter.drawCallLibrary.presets["call" + std::to_string(i)];
    preset.materialPresetName = "shiny";
    preset.mask.attribute = i == 0 ? 0 : (1u << 7);
    preset.filter.combineL = uint32_t(i);
    preset.filter.combineH = uint32_t(i);
  }
  state.submitter.drawCallLibrary.clearCache();
}

// The cartridge's four first frames repeat: once every buffer, target, texture and shader they need exists, a
// frame allocates nothing on the display-list thread (this one), the workload and present threads or any other,
// with the ubershader only and with specialised shaders, without presets and with presets that match every call.
TEST(SteadyFrameAllocations, SteadyFramesOfTheCartridgesSceneAllocateNothing)
{
  // The validation layer allocates on every call it checks.
  unsetenv("VK_INSTANCE_LAYERS");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  vesk::test::CartridgeScene scene;
  std::string error;
  ASSERT_TRUE(scene.load(buildDir() / "testcart" / "vesk3-test.elf", 4, error)) << error;
  Kiln::AppConfiguration config;
  config.useLocalAppData = false;
  config.persistConfiguration = false;
  auto app = std::make_unique<Application>(scene.core(), config);
  ASSERT_EQ(Kiln::test::setupQuietly(*app), Kiln::SetupResult::Success);

  struct Case
  {
    bool ubershadersOnly;
    bool presets;
  };
  for (const auto [ubershadersOnly, presets] : {Case{true, false}, Case{false, false}, Case{false, true}})
  {
    SCOPED_TRACE(std::string(ubershadersOnly ? "ubershader only" : "specialised shaders") +
                 (presets ? ", presets" : ""));
    if (presets)
    {
      addPresets(*app->getState());
    }
    app->getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
    for (int frame = 0; frame < 8; frame++)
    {
      scene.showNextFrame(*app);
    }
    ASSERT_TRUE(Kiln::test::waitForSpecialisedShaders(*app->getShaderCache()))
        << "the specialised shaders were not made";
    for (int frame = 0; frame < 4; frame++)
    {
      scene.showNextFrame(*app);
    }

    vesk::test::start_counting_allocations();
    for (int frame = 0; frame < 8; frame++)
    {
      scene.showNextFrame(*app);
    }
    EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u) << "allocations in 8 steady frames";
  }

  testing::internal::CaptureStdout();
  app->end();
  testing::internal::GetCapturedStdout();
  app.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace

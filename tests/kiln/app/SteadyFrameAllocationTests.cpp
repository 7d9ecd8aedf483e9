// Steady game frames allocate nothing: the test cartridge's frames drawn and presented by the application, with
// every heap allocation of every thread counted by the allocation functions this binary replaces.
#include "kiln/app/Application.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/hle/State.h"
#include "tests/kiln/app/ApplicationTestSupport.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <new>

// After gtest: it brings Xlib, whose macros clash with gtest's names.
#include "tests/support/cartridge_scene.h"

namespace
{
std::atomic<bool> g_counting = false;
std::atomic<uint64_t> g_allocations = 0;

void* allocate(std::size_t size, std::size_t alignment = 0)
{
  if (g_counting.load(std::memory_order_relaxed))
  {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* pointer = alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}

void* allocateOrNull(std::size_t size) noexcept
{
  try
  {
    return allocate(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
} // namespace

void* operator new(std::size_t size)
{
  return allocate(size);
}
void* operator new[](std::size_t size)
{
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}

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

    g_allocations = 0;
    g_counting = true;
    for (int frame = 0; frame < 8; frame++)
    {
      scene.showNextFrame(*app);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0u) << "allocations in 8 steady frames";
  }

  testing::internal::CaptureStdout();
  app->end();
  testing::internal::GetCapturedStdout();
  app.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace

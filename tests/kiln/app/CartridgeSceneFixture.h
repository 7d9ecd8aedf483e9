// The test cartridge's frames through an application on the machine's device: the RDRAM, the core record and the
// application configuration of a run, the build folder that holds the cartridge and the probes' pixel reader.
#pragma once

#include "kiln/app/Application.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/support/cartridge_scene_probes.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// After gtest, which has a None of its own; Xlib defines None and Success.
#include "tests/kiln/frame/QueueHarness.h"
#undef Success
#undef None

namespace Kiln::test
{
inline std::filesystem::path cartridgeBuildDir()
{
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(KILN_TESTCART_BUILD_DIR);
}

// A pixel of the last 320x240 capture.
inline vesk::test::cartridge_scene::Rgb pixelAt(const PresentCapture& capture, int x, int y)
{
  const uint32_t p = capture.pixels[size_t(y) * 320 + size_t(x)];
  return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

class CartridgeApplicationTest : public testing::Test
{
protected:
  void SetUp() override
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The renderer takes the whole readable RDRAM window; untouched pages stay unmapped.
    m_rdram.reset(static_cast<uint8_t*>(std::calloc(Application::RDRAMReadableBytes, 1)));
    ASSERT_NE(m_rdram, nullptr);
    m_core = testCore(m_rdram.get(), m_miIntr, m_viRegisters);
    m_appConfig = testAppConfiguration(vesk::test::test_temp_path("kiln-scene-test-"));
  }

  void TearDown() override
  {
    std::filesystem::remove_all(m_appConfig.dataFolder);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Shows the 320x240 16-bit framebuffer at a physical address, as the cartridge's swap does.
  void showFramebuffer(uint32_t address) { m_viRegisters = QueueHarness::viRegistersOf(address); }

  struct FreeDeleter
  {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> m_rdram;
  std::array<uint32_t, 14> m_viRegisters = {};
  uint32_t m_miIntr = 0;
  Application::Core m_core;
  AppConfiguration m_appConfig;
};
} // namespace Kiln::test

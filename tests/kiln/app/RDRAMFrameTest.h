// A fixture for frames of raw RDP commands, or tasks of a stand-in F3DEX2 microcode, drawn by the application into a
// 320x240 16-bit colour image at FramebufferAddress, whose RDRAM words (written back by render to RAM) and screen the
// tests read.
#pragma once

#include "kiln/app/Application.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/kiln/hle/StandInMicrocode.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <vector>

// After gtest, which has a None of its own; Xlib defines None and Success.
#include "tests/kiln/frame/QueueHarness.h"
#undef Success

namespace Kiln::test
{

class RDRAMFrameTest : public testing::Test
{
public:
  static constexpr uint32_t ListAddress = 0x1000, FramebufferAddress = 0x80000;

protected:
  void SetUp() override
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_viRegisters = QueueHarness::viRegistersOf(FramebufferAddress);
  }

  void TearDown() override
  {
    if (m_app != nullptr)
    {
      m_app->end();
    }
    m_app.reset();
    m_capture.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Makes and sets up the application over this RDRAM with render to RAM on, and captures its presents.
  void startApplication()
  {
    m_app = std::make_unique<Application>(testCore(m_rdram.data(), m_miIntr, m_viRegisters),
                                          testAppConfiguration(m_folder.path()));
    ASSERT_EQ(m_app->setup(0), SetupResult::Success);
    m_app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
    m_capture = std::make_unique<PresentCapture>(*m_app->getPresentQueue());
  }

  // Processes one frame's command words, with the 320x240 16-bit images at the given addresses filled with 0x5A
  // first. A byte of its own at row 230 of the colour image (below every drawn place) makes each frame a new screen.
  void drawFrame(const std::vector<uint32_t>& words, std::initializer_list<uint32_t> images = {FramebufferAddress})
  {
    std::memcpy(m_rdram.data() + ListAddress, words.data(), words.size() * 4);
    fillImages(images);
    m_app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + uint32_t(words.size() * 4), false);
    markFrame();
  }

  // Processes a task of the stand-in F3DEX2 microcode whose display list starts at listAddress, with the images
  // filled and the frame marked as drawFrame does. The microcode is written again each time: drawFrame's lists lie
  // over its text.
  void drawTask(uint32_t listAddress, std::initializer_list<uint32_t> images = {FramebufferAddress})
  {
    const Kiln::GBIDatabase database = KilnTest::installStandInMicrocode(m_rdram);
    if (!m_standIn)
    {
      auto lock = m_app->holdState();
      Kiln::ApplicationInternals app(*m_app);
      app.interpreter = std::make_unique<Kiln::DisplayListInterpreter>(database);
      app.interpreter->setState(app.state.get());
      m_standIn = true;
    }
    fillImages(images);
    m_app->processTask({KilnTest::TextAddress, KilnTest::DataAddress, listAddress}, nullptr);
    markFrame();
  }

  uint16_t get16(uint32_t address) const
  {
    uint16_t value = 0;
    std::memcpy(&value, &m_rdram[address ^ 2], 2);
    return value;
  }

  vesk::test::TempFolder m_folder;
  std::vector<uint8_t> m_rdram = std::vector<uint8_t>(0x100000, 0);
  std::array<uint32_t, 14> m_viRegisters = {};
  uint32_t m_miIntr = 0;
  std::unique_ptr<Application> m_app;
  std::unique_ptr<PresentCapture> m_capture;

private:
  void fillImages(std::initializer_list<uint32_t> images)
  {
    for (uint32_t image : images)
    {
      std::fill(m_rdram.begin() + image, m_rdram.begin() + image + 320 * 240 * 2, 0x5A);
    }
  }

  void markFrame() { m_rdram[FramebufferAddress + 320 * 2 * 230] = ++m_marker; }

  uint8_t m_marker = 0;
  bool m_standIn = false;
};

// RGBA8 of an RGBA5551 word as the RDP expands it, alpha 0xFF.
inline uint32_t rgba8(uint16_t rgba5551)
{
  const auto expand = [](uint32_t c) { return (c << 3) | (c >> 2); };
  return expand(rgba5551 >> 11) << 24 | expand((rgba5551 >> 6) & 31) << 16 | expand((rgba5551 >> 1) & 31) << 8 | 0xFF;
}

} // namespace Kiln::test

// A fixture for frames of raw RDP commands drawn by the application into a 320x240 16-bit colour image at
// FramebufferAddress, whose RDRAM words (written back by render to RAM) and screen the tests read.
#pragma once

#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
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

  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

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
};

// RGBA8 of an RGBA5551 word as the RDP expands it, alpha 0xFF.
inline uint32_t rgba8(uint16_t rgba5551)
{
  const auto expand = [](uint32_t c) { return (c << 3) | (c >> 2); };
  return expand(rgba5551 >> 11) << 24 | expand((rgba5551 >> 6) & 31) << 16 | expand((rgba5551 >> 1) & 31) << 8 | 0xFF;
}

} // namespace Kiln::test

#pragma once

// The test cartridge's scene for a renderer application: its first game frames built by its own code (see
// cartridge_frames.h) and kept as host-order RDRAM images, then handed to the application one after the other
// the way the host does: the frame's list interpreted, the VI pointed at the framebuffer it drew, the screen
// updated.
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"
#include "tests/kiln/frame/QueueHarness.h"
#include "tests/support/cartridge_frames.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// QueueHarness.h brings Xlib, which defines these.
#undef Success
#undef None

namespace vesk::test
{
class CartridgeScene
{
public:
  // Builds the first frameCount game frames of the cartridge's ELF; false with the reason in error.
  bool load(const std::filesystem::path& elfPath, uint32_t frameCount, std::string& error)
  {
    CartridgeFrames cart;
    if (!cart.load(elfPath, error))
    {
      return false;
    }
    if (!cart.start())
    {
      error = cart.error;
      return false;
    }
    m_ucodeText = cart.symbol("gGfxUcodeText") & 0x7FFFFF;
    m_ucodeData = cart.symbol("gGfxUcodeData") & 0x7FFFFF;
    for (uint32_t n = 0; n < frameCount; n++)
    {
      const uint32_t start = cart.frame(n);
      if (start == 0)
      {
        error = cart.error;
        return false;
      }
      m_starts.push_back(start);
      m_images.emplace_back(cart.rdram.size());
      cart.copyToHostWords(m_images.back().data());
    }
    // The renderer takes the whole readable RDRAM window; untouched pages stay unmapped.
    m_rdram.reset(static_cast<uint8_t*>(std::calloc(Kiln::Application::RDRAMReadableBytes, 1)));
    if (m_rdram == nullptr)
    {
      error = "no memory for RDRAM";
      return false;
    }
    return true;
  }

  // The host's side of an application on the scene's RDRAM and VI registers.
  Kiln::Application::Core core()
  {
    Kiln::Application::Core result;
    result.RDRAM = m_rdram.get();
    result.MI_INTR_REG = &m_miIntr;
    result.checkInterrupts = &noInterruptCheck;
    for (size_t i = 0; i < m_viRegisters.size(); i++)
    {
      result.VI_REG[i] = &m_viRegisters[i];
    }
    return result;
  }

  // Puts the next frame's image in RDRAM (the frames repeat in a loop). The framebuffers and the depth buffer keep
  // what the renderer wrote back into them, as one memory would: the game's code never writes there.
  void loadNextFrame()
  {
    m_current = m_next++ % uint32_t(m_images.size());
    const std::vector<uint8_t>& image = m_images[m_current];
    constexpr size_t FramebuffersStart = 0x500000, FramebuffersEnd = 0x580000 + 320 * 240 * 2;
    std::memcpy(m_rdram.get(), image.data(), FramebuffersStart);
    std::memcpy(m_rdram.get() + FramebuffersEnd, image.data() + FramebuffersEnd, image.size() - FramebuffersEnd);
  }

  // Hands the loaded frame to the application: its list interpreted, the VI on its framebuffer, a screen update.
  void handOver(Kiln::Application& app)
  {
    app.processTask({m_ucodeText, m_ucodeData, m_starts[m_current]}, nullptr);
    // The cartridge draws odd frames into its second framebuffer (testcart/include/cart.h).
    m_viRegisters = Kiln::test::QueueHarness::viRegistersOf((m_current & 1) != 0 ? 0x540000 : 0x500000);
    app.updateScreen();
  }

  // Returns once everything handed to the application is rendered and presented.
  static void waitUntilShown(Kiln::Application& app)
  {
    app.getWorkloadQueue()->waitForWorkloadId(app.getState()->workloadCounter);
    app.getPresentQueue()->waitForPresentId(app.getState()->presentCounter);
  }

  void showNextFrame(Kiln::Application& app)
  {
    loadNextFrame();
    handOver(app);
    waitUntilShown(app);
  }

private:
  struct FreeDeleter
  {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  static void noInterruptCheck() {}

  std::vector<std::vector<uint8_t>> m_images;
  std::vector<uint32_t> m_starts;
  std::unique_ptr<uint8_t, FreeDeleter> m_rdram;
  std::array<uint32_t, 14> m_viRegisters = {};
  uint32_t m_miIntr = 0;
  uint32_t m_ucodeText = 0;
  uint32_t m_ucodeData = 0;
  uint32_t m_current = 0;
  uint32_t m_next = 0;
};
} // namespace vesk::test

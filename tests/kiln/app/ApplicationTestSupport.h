// The application tests' shared pieces: the core and configuration a test's application runs against, a setup that
// keeps the log off the test output, an end checked for validation messages, the capture of the presents of a
// 320x240 screen and lists of raw RDP commands.
#pragma once

#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Kiln::test
{

inline void noInterruptCheck() {}

// A core over a test's RDRAM, MI interrupt word and VI registers: the application keeps these pointers.
inline Application::Core testCore(uint8_t* rdram, uint32_t& miIntr, std::array<uint32_t, 14>& viRegisters,
                                  void (*checkInterrupts)() = &noInterruptCheck)
{
  Application::Core core;
  core.RDRAM = rdram;
  core.MI_INTR_REG = &miIntr;
  core.checkInterrupts = checkInterrupts;
  for (size_t i = 0; i < viRegisters.size(); i++)
  {
    core.VI_REG[i] = &viRegisters[i];
  }
  return core;
}

// A configuration that keeps the application's files in the test's folder and saves none on its own.
inline AppConfiguration testAppConfiguration(const std::filesystem::path& folder)
{
  AppConfiguration config;
  config.useLocalAppData = false;
  config.dataFolder = folder;
  config.persistConfiguration = false;
  return config;
}

// Sets the application up with its log kept off the test output.
inline SetupResult setupQuietly(Application& app)
{
  testing::internal::CaptureStdout();
  const SetupResult result = app.setup(0);
  testing::internal::GetCapturedStdout();
  return result;
}

// A fixed resolution scale and a frozen frame clock, so that no frame is dropped for time and the render targets keep
// their size between frames.
inline void fixScaleAndFreezeClock(Application& app, double multiplier)
{
  app.changeUserConfig(
      [multiplier](UserConfiguration& config)
      {
        config.resolution = UserConfiguration::Resolution::Manual;
        config.resolutionMultiplier = multiplier;
      },
      false);
  app.getWorkloadQueue()->clock = [] { return int64_t(0); };
}

// Every present of a 320x240 screen, captured as BGRA pixels.
struct PresentCapture
{
  explicit PresentCapture(PresentQueue& presents)
  {
    presents.captureWidth = 320;
    presents.captureHeight = 240;
    presents.captureInterval = 1;
    presents.setCaptureCallback(
        [this](const PresentQueue::Capture& capture)
        {
          std::lock_guard lock(mutex);
          pixels.resize(size_t(capture.width) * capture.height);
          for (uint32_t y = 0; y < capture.height; y++)
          {
            std::memcpy(&pixels[size_t(y) * capture.width], capture.pixels + size_t(y) * capture.rowPitch,
                        size_t(capture.width) * 4);
          }
          last = capture;
          captured.notify_all();
        });
  }

  // Forgets the last capture, updates the screen and waits up to the timeout for the capture of its present. The
  // returned lock keeps `pixels` for the caller; the flag tells whether a capture came.
  std::pair<std::unique_lock<std::mutex>, bool> nextPresent(Application& app,
                                                            std::chrono::seconds timeout = std::chrono::seconds(30))
  {
    {
      std::lock_guard lock(mutex);
      pixels.clear();
    }
    app.updateScreen();
    std::unique_lock lock(mutex);
    const bool arrived = captured.wait_for(lock, timeout, [&] { return !pixels.empty(); });
    return {std::move(lock), arrived};
  }

  std::mutex mutex;
  std::condition_variable captured;
  std::vector<uint32_t> pixels;
  PresentQueue::Capture last;
};

// Waits (up to a minute) until the cache has made every specialised shader the full syncs submitted.
inline bool waitForSpecialisedShaders(ShaderCache& shaders)
{
  const auto submitted = [&]
  {
    std::lock_guard lock(shaders.submissionMutex);
    return shaders.submittedHashes.size();
  };
  for (int wait = 0; wait < 600 && shaders.shaderCount() < submitted(); wait++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return shaders.shaderCount() == submitted();
}

// Raw RDP commands, in host-order words as they lie in RDRAM.
struct RDPList
{
  RDPList& cmd(uint32_t w0, uint32_t w1)
  {
    words.push_back(w0);
    words.push_back(w1);
    return *this;
  }
  // Texture image, or a tile of the given format: fmt, siz and width or line in 64-bit words.
  RDPList& textureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address)
  {
    return cmd(0x3D000000 | (fmt << 21) | (siz << 19) | (width - 1), address);
  }
  RDPList& tile(uint32_t tile, uint32_t fmt, uint32_t siz, uint32_t line)
  {
    return cmd(0x35000000 | (fmt << 21) | (siz << 19) | (line << 9), tile << 24);
  }
  // A tile load of texels (0, 0) to (s, t) into tile 7.
  RDPList& loadTile(uint32_t s, uint32_t t) { return cmd(0x34000000, 0x07000000 | (s << 14) | (t << 2)); }
  RDPList& tileSize(uint32_t tile, uint32_t s, uint32_t t)
  {
    return cmd(0x32000000, (tile << 24) | (s << 14) | (t << 2));
  }
  // A texture rectangle of tile 0 over pixels [x0, x1) x [y0, y1) from texel (0, 0), stepping dsdx (s5.10) a pixel.
  RDPList& textureRectangle(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t dsdx)
  {
    cmd(0x24000000 | (x1 << 14) | (y1 << 2), (x0 << 14) | (y0 << 2));
    return cmd(0, (dsdx << 16) | 1024);
  }
  std::vector<uint32_t> words;
};

} // namespace Kiln::test

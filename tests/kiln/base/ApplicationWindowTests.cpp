/*
 * Tests the window's refresh-rate and centring helpers, full-screen switches from two threads at
 * once, the choice of device workaround from the chosen API, vendor, device name, driver version,
 * resolve setting and HDR preference, and the wakeup of a thread waiting on the interpolation
 * slots. Each threaded test joins its threads before it checks any state.
 */
#include "kiln/app/Application.h"
#include "kiln/base/ApplicationWindow.h"
#include "kiln/frame/SharedQueueResources.h"

#include <gtest/gtest.h>
#include <thread>

namespace KilnTest
{
namespace
{
using Kiln::UserConfiguration;

TEST(ApplicationWindow, RefreshRateOfADisplayMode)
{
  struct Case
  {
    uint32_t frequency;
    bool interlaced;
    uint32_t rate;
  };
  // Near rates round to the common one (59 to 60, 119 to 120, 239 to 240), 143 stays as it is, an
  // interlaced 30 doubles to 60, and 0 gives 0.
  const Case cases[] = {{59, false, 60},   {60, false, 60}, {119, false, 120}, {143, false, 143},
                        {239, false, 240}, {30, true, 60},  {0, false, 0}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(Kiln::ApplicationWindow::refreshRateOfMode(c.frequency, c.interlaced), c.rate) << c.frequency;
  }
}

TEST(ApplicationWindow, DefaultClientAreaIsCentred)
{
  int32_t left = 0;
  int32_t top = 0;
  // The expected origins fit a 1280x720 area centred on the display: (1920 - 1280) / 2 = 320 and
  // (1080 - 720) / 2 = 180, and a smaller display gives negative ones, (1024 - 1280) / 2 = -128.
  Kiln::ApplicationWindow::centredOrigin(1920, 1080, left, top);
  EXPECT_EQ(left, 320);
  EXPECT_EQ(top, 180);
  Kiln::ApplicationWindow::centredOrigin(1024, 600, left, top);
  EXPECT_EQ(left, -128);
  EXPECT_EQ(top, -60);
}

// Alt+Enter switches full screen on the main thread, the menu's window mode on the Gfx Thread: one switch at a time
// (a ThreadSanitizer build reports two that overlap).
TEST(ApplicationWindow, FullScreenSwitchedFromTwoThreads)
{
  Kiln::ApplicationWindow window;
  constexpr int Switches = 1000;
  // On each iteration the two threads ask for opposite states, so their switches collide as often
  // as they can.
  std::thread menu(
      [&window]
      {
        for (int i = 0; i < Switches; i++)
        {
          window.setFullScreen(i % 2 == 0);
        }
      });
  for (int i = 0; i < Switches; i++)
  {
    window.setFullScreen(i % 2 != 0);
  }
  menu.join();
  // After the join only this thread switches, so each state set must read back exactly.
  window.setFullScreen(true);
  EXPECT_TRUE(window.isFullScreen());
  window.setFullScreen(false);
  EXPECT_FALSE(window.isFullScreen());
}

TEST(DeviceWorkaround, FallBackAndHardwareResolveByVendorAndDriver)
{
  struct Case
  {
    const char* name;
    UserConfiguration::GraphicsAPI configured;
    UserConfiguration::GraphicsAPI chosen;
    uint32_t vendor;
    const char* deviceName;
    uint64_t driver;
    UserConfiguration::HardwareResolve resolve;
    bool preferHDR;
    bool fallBack;
    bool hardwareResolve;
  };
  using API = UserConfiguration::GraphicsAPI;
  using Resolve = UserConfiguration::HardwareResolve;
  // The two versions differ only in their lowest bits, on either side of the cutoff in the first
  // two cases' names: only the older one falls back.
  const uint64_t amdOld = 0x001800142B080004ull;
  const uint64_t amdNew = 0x001800142B080005ull;
  const Case cases[] = {
      {"AMD driver below 24.20.11016.5, D3D12 configured", API::D3D12, API::D3D12, 0x1002, "AMD Radeon RX 580", amdOld,
       Resolve::Automatic, false, true, true},
      {"AMD driver 24.20.11016.5", API::D3D12, API::D3D12, 0x1002, "AMD Radeon RX 580", amdNew, Resolve::Automatic,
       false, false, true},
      {"RX 90 automatic, any driver", API::Automatic, API::D3D12, 0x1002, "AMD Radeon RX 9070", 0x00300000000000000ull,
       Resolve::Automatic, false, true, true},
      {"RX 90 configured with a new driver", API::D3D12, API::D3D12, 0x1002, "AMD Radeon RX 9070",
       0x00200000794103EDull, Resolve::Automatic, false, false, true},
      {"RX 7 automatic preferring HDR", API::Automatic, API::D3D12, 0x1002, "AMD Radeon RX 7900", amdNew,
       Resolve::Automatic, true, true, true},
      {"RX 7 automatic without HDR", API::Automatic, API::D3D12, 0x1002, "AMD Radeon RX 7900", amdNew,
       Resolve::Automatic, false, false, true},
      {"Intel old driver", API::D3D12, API::D3D12, 0x8086, "Intel Arc", 0x001F000000650843ull, Resolve::Automatic,
       false, true, true},
      {"NVIDIA 32.0.15.6590 turns hardware resolve off", API::D3D12, API::D3D12, 0x10DE, "NVIDIA",
       0x00200000000F19BEull, Resolve::Automatic, false, false, false},
      {"NVIDIA 32.0.15.6589 keeps it", API::D3D12, API::D3D12, 0x10DE, "NVIDIA", 0x00200000000F19BDull,
       Resolve::Automatic, false, false, true},
      {"NVIDIA enabled", API::D3D12, API::D3D12, 0x10DE, "NVIDIA", 0x00200000000F19BEull, Resolve::Enabled, false,
       false, true},
      {"NVIDIA automatic API, old driver", API::Automatic, API::D3D12, 0x10DE, "NVIDIA", 0x001E0000000E1D5Aull,
       Resolve::Automatic, false, true, true},
      {"Vulkan has no workarounds", API::Vulkan, API::Vulkan, 0x8086, "Intel", 0, Resolve::Disabled, false, false,
       false},
  };
  // Each case builds a fresh configuration, description and capabilities, so no field carries over
  // from the case before.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    UserConfiguration config;
    config.graphicsAPI = c.configured;
    config.hardwareResolve = c.resolve;
    easel::RenderDeviceDescription description;
    description.vendor = c.vendor;
    description.name = c.deviceName;
    description.driverVersion = c.driver;
    easel::RenderDeviceCapabilities capabilities;
    capabilities.preferHDR = c.preferHDR;
    // c.chosen is the API already picked, apart from c.configured: in the table, the RX 90 and the
    // HDR-preferring RX 7 fall back with an Automatic configuration, and the RX 90 does not when
    // D3D12 is configured with a new driver.
    const Kiln::DeviceWorkaround result = Kiln::chooseDeviceWorkaround(c.chosen, config, description, capabilities);
    EXPECT_EQ(result.fallBackToVulkan, c.fallBack);
    EXPECT_EQ(result.hardwareResolve, c.hardwareResolve);
  }
}

TEST(SharedQueueResources, FinishingTheInterpolationSlotsWakesTheirWaiter)
{
  Kiln::SharedQueueResources shared;
  std::thread waiter(
      [&shared]
      {
        // The predicate is tested under the mutex before any wait, so if finishInterpolationSlots
        // runs first the waiter returns at once instead of blocking the join.
        std::unique_lock lock(shared.interpolationMutex);
        shared.interpolationChanged.wait(
            lock, [&shared] { return shared.interpolationSlots[0].finished && shared.interpolationSlots[1].finished; });
      });
  shared.finishInterpolationSlots();
  waiter.join();
  EXPECT_TRUE(shared.interpolationSlots[0].finished);
  EXPECT_TRUE(shared.interpolationSlots[1].finished);
}
} // namespace
} // namespace KilnTest

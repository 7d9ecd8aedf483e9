#include "kiln/app/Application.h"
#include "kiln/frame/PairingStatistics.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/RenderToRAMResources.h"
#include "kiln/hle/State.h"
#include "kiln/public/Renderer.h"
#include "kiln/textures/TextureCache.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/ApplicationTestSupport.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <SDL.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <utility>

// After gtest, which has a None of its own; Xlib defines None and Success.
#include "tests/kiln/frame/QueueHarness.h"

#include <SDL_syswm.h>
#undef Success

namespace KilnTest
{
namespace
{
using Kiln::Application;
using Kiln::SetupResult;
using Kiln::UserConfiguration;
using Kiln::test::fixScaleAndFreezeClock;
using Kiln::test::PresentCapture;
using Kiln::test::RDPList;
using Kiln::test::setupQuietly;

// Threads of this process by name.
std::map<std::string, int> threadsByName()
{
  std::map<std::string, int> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names[name]++;
  }
  return names;
}

int threadCount()
{
  int count = 0;
  for (const auto& item : threadsByName())
  {
    count += item.second;
  }
  return count;
}

int namedThreadCount(const std::string& name)
{
  const std::map<std::string, int> names = threadsByName();
  const auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

// Threads name themselves once they run: waits until count threads carry the name.
int waitForNamedThreads(const std::string& name, int count)
{
  vesk::test::eventually([&] { return namedThreadCount(name) >= count; });
  return namedThreadCount(name);
}

int kilnThreadCount()
{
  int count = 0;
  for (const auto& item : threadsByName())
  {
    count += item.first.rfind("Kiln", 0) == 0 ? item.second : 0;
  }
  return count;
}

class NoDeviceInterface final : public easel::RenderInterface
{
public:
  std::unique_ptr<easel::RenderDevice> createDevice(const std::string&) override { return nullptr; }
  const std::vector<std::string>& getDeviceNames() const override { return m_names; }
  const easel::RenderInterfaceCapabilities& getCapabilities() const override { return m_capabilities; }

private:
  std::vector<std::string> m_names;
  easel::RenderInterfaceCapabilities m_capabilities;
};

class ApplicationTest : public testing::Test
{
protected:
  void SetUp() override
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_folder = vesk::test::test_temp_path("kiln-app-test-");
    std::filesystem::remove_all(m_folder);
    s_interruptChecks = 0;
    m_rdram.assign(0x100000, 0);
    // A 320x240 16-bit screen at FramebufferAddress.
    m_viRegisters = Kiln::test::QueueHarness::viRegistersOf(FramebufferAddress);
    m_core = Kiln::test::testCore(m_rdram.data(), m_miIntr, m_viRegisters, &countInterruptCheck);
    m_appConfig = Kiln::test::testAppConfiguration(m_folder);
  }

  void TearDown() override
  {
    std::filesystem::remove_all(m_folder);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  std::unique_ptr<Application> makeApplication() { return std::make_unique<Application>(m_core, m_appConfig); }

  // Fills the bytes of RDRAM from address with a 32-bit word, as the CPU writes it.
  void fillWords(uint32_t address, uint32_t bytes, uint32_t word)
  {
    for (uint32_t i = 0; i < bytes; i += 4)
    {
      std::memcpy(m_rdram.data() + address + i, &word, 4);
    }
  }

  static void countInterruptCheck() { s_interruptChecks++; }

  static constexpr uint32_t FramebufferAddress = 0x80000;
  static int s_interruptChecks;
  std::array<uint32_t, 14> m_viRegisters = {};
  std::filesystem::path m_folder;
  std::vector<uint8_t> m_rdram;
  uint32_t m_miIntr = 0;
  Application::Core m_core;
  Kiln::AppConfiguration m_appConfig;
};

int ApplicationTest::s_interruptChecks = 0;

TEST_F(ApplicationTest, SetsUpOnTheDeviceAndEndJoinsEveryThread)
{
  const int before = threadCount();
  ASSERT_EQ(kilnThreadCount(), 0);
  auto app = makeApplication();
  EXPECT_TRUE(std::filesystem::is_directory(m_folder));
  EXPECT_EQ(internals(*app).dataPaths.imguiPath, m_folder / "kiln-imgui.ini");

  testing::internal::CaptureStdout();
  const SetupResult result = app->setup(0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, SetupResult::Success) << out;
  EXPECT_EQ(app->getChosenGraphicsAPI(), UserConfiguration::GraphicsAPI::Vulkan);
  EXPECT_NE(out.find("Device Name: llvmpipe"), std::string::npos) << out;
  EXPECT_NE(out.find("\nDevice Vendor: 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("\nDriver Version: 0x"), std::string::npos) << out;

  // Six uploaders of the application, those of the two framebuffer renderers (the workload thread's and the
  // display-list thread's, which renders to RAM) and one per per-frame interpolation pass.
  EXPECT_EQ(waitForNamedThreads("Kiln Buffer", 12), 12);
  EXPECT_EQ(waitForNamedThreads("Kiln Texture", 1), 1);
  // A quarter of the hardware threads stream replacements, at least one.
  const int streams = int(Kiln::TextureCache::streamThreadCountFor(internals(*app).threadCount));
  EXPECT_EQ(waitForNamedThreads("Kiln Stream", streams), streams);
  EXPECT_EQ(waitForNamedThreads("Kiln Workload", 1), 1);
  EXPECT_EQ(waitForNamedThreads("Kiln Idle", 1), 1);
  EXPECT_EQ(waitForNamedThreads("Kiln Present", 1), 1);
  // Half the hardware threads compile shaders, at least one.
  const int compilers = int(std::max(internals(*app).threadCount / 2, 1u));
  EXPECT_EQ(waitForNamedThreads("Kiln Shader", compilers), compilers);
  EXPECT_EQ(int(app->getShaderCache()->compilerThreads.size()), compilers);
  EXPECT_EQ(app->getShaderCache()->uberThreadCount, std::max(internals(*app).threadCount, 3u) - 2);
  EXPECT_NE(app->getShaderCache()->getUbershader(), nullptr);
  EXPECT_EQ(app->getState()->submitter.workload(), &app->getWorkloadQueue()->currentWorkload())
      << "the State records into the ring";
  // An uploader serves one recording thread: the workload thread's never take the display-list thread's
  // requests (render to RAM records on that thread while the workload thread records the previous frame).
  const std::set<Kiln::BufferUploader*> displayListUploaders = {
      app->getState()->services.drawDataUploader, app->getState()->services.transformUploader,
      app->getState()->renderToRAMPass.resources()->tileUploader};
  EXPECT_EQ(displayListUploaders.count(app->getWorkloadQueue()->ext.tileUploader), 0u);
  EXPECT_EQ(displayListUploaders.count(app->getWorkloadQueue()->ext.deltaUploader), 0u);
  EXPECT_EQ(Kiln::TextureCache::streamThreadCountFor(16), 4u);
  EXPECT_EQ(Kiln::TextureCache::streamThreadCountFor(4), 1u);
  EXPECT_EQ(Kiln::TextureCache::streamThreadCountFor(3), 1u);
  const int running = threadCount();
  const int rendererThreads = 7 + streams + 3 + compilers;
  EXPECT_GE(running, before + rendererThreads);
  uint64_t used = 0;
  uint64_t cached = 0;
  uint64_t limit = 0;
  internals(*app).textureCache->getReplacementPoolStats(used, cached, limit);
  EXPECT_EQ(limit,
            std::max(internals(*app).device->getDescription().dedicatedVideoMemory * 2 / 3, uint64_t(512) << 20));

  // The published configuration and swap-chain size.
  {
    Kiln::SharedQueueResources& shared = *app->getSharedQueueResources();
    std::lock_guard lock(shared.mutex);
    // The swap chain has its size once its images exist (at its first resize).
    EXPECT_EQ(shared.swapChainWidth, internals(*app).swapChain->getWidth());
    EXPECT_EQ(shared.swapChainHeight, internals(*app).swapChain->getHeight());
    EXPECT_EQ(shared.swapChainSizeChanged, shared.swapChainWidth != 0);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_FALSE(shared.discardFramebuffersOnChange);
    EXPECT_EQ(shared.swapChainRate, internals(*app).appWindow->getRefreshRate());
  }

  app->end();
  EXPECT_EQ(kilnThreadCount(), 0);
  EXPECT_LE(threadCount(), running - rendererThreads);
  EXPECT_EQ(internals(*app).device, nullptr);
  EXPECT_EQ(internals(*app).renderInterface, nullptr);
  EXPECT_EQ(internals(*app).workloadQueue, nullptr);
  EXPECT_EQ(internals(*app).presentQueue, nullptr);
  EXPECT_EQ(internals(*app).shaderCache, nullptr);
  EXPECT_NE(internals(*app).appWindow, nullptr);
  EXPECT_NE(internals(*app).interpreter, nullptr);
}

// A data folder that cannot be made (a file, a FIFO, a link to a device, a place no one may write) is reported once
// and the application keeps nothing there; the local data folder under XDG_DATA_HOME is made the same way.
TEST_F(ApplicationTest, DataFolderInTheWayIsReportedAndLeftOut)
{
  std::filesystem::create_directories(m_folder);
  const std::filesystem::path file = m_folder / "file";
  std::ofstream(file) << "x";
  const std::filesystem::path fifo = m_folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path device = m_folder / "zero";
  std::filesystem::create_symlink("/dev/zero", device);
  struct Case
  {
    std::filesystem::path folder;
    bool local;
    std::filesystem::path reported;
  };
  const Case cases[] = {
      {file, false, file},
      {fifo, false, fifo},
      {device, false, device},
      {file / "kiln", false, file / "kiln"},
      {"/proc/nonexist/kiln", false, "/proc/nonexist/kiln"},
      {file, true, file / "kiln"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.folder.string());
    vesk::test::ScopedEnv local("LOCALAPPDATA", nullptr);
    vesk::test::ScopedEnv data("XDG_DATA_HOME", c.local ? c.folder.c_str() : nullptr);
    m_appConfig.useLocalAppData = c.local;
    m_appConfig.dataFolder = c.local ? std::filesystem::path() : c.folder;
    m_appConfig.appId = L"kiln";
    testing::internal::CaptureStderr();
    std::unique_ptr<Application> app;
    EXPECT_NO_THROW(app = makeApplication());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[kiln] the data folder " + c.reported.string() + " cannot be created (";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind("[kiln] the data folder")) << err;
    EXPECT_TRUE(internals(*app).dataPaths.dataFolder.empty());
    EXPECT_TRUE(internals(*app).dataPaths.userConfigurationPath.empty());
    EXPECT_TRUE(internals(*app).dataPaths.imguiPath.empty());
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(vesk::test::read_file(file), "x");
}

TEST_F(ApplicationTest, SetupFailuresGiveTheirResultAndMessage)
{
  using API = UserConfiguration::GraphicsAPI;
  struct Case
  {
    const char* name;
    API configured;
    bool (*loadLibraries)();
    std::unique_ptr<easel::RenderInterface> (*createInterface)(API);
    SetupResult result;
    const char* message;
  };
  auto noLibraries = []() { return false; };
  auto libraries = []() { return true; };
  auto noInterface = [](API) -> std::unique_ptr<easel::RenderInterface> { return nullptr; };
  auto noDevice = [](API) -> std::unique_ptr<easel::RenderInterface> { return std::make_unique<NoDeviceInterface>(); };
  auto vulkanWithoutDevice = [](API api) -> std::unique_ptr<easel::RenderInterface>
  { return api == API::Vulkan ? std::make_unique<NoDeviceInterface>() : nullptr; };
  const Case cases[] = {
      {"libraries missing", API::Vulkan, noLibraries, noInterface, SetupResult::LibrariesNotLoaded,
       "Failed to load dynamic libraries. Make sure the dependencies are next to the executable.\n"},
      {"Metal", API::Metal, libraries, noInterface, SetupResult::UnsupportedGraphicsAPI,
       "Metal is not supported on this platform. Please select a different Graphics API.\n"},
      {"unknown API value", API(7), libraries, noInterface, SetupResult::UnsupportedGraphicsAPI,
       "Unknown Graphics API specified in configuration.\n"},
      {"no interface", API::Vulkan, libraries, noInterface, SetupResult::GraphicsAPINotInitialized,
       "Unable to initialize graphics API.\n"},
      {"no device", API::Vulkan, libraries, noDevice, SetupResult::NoGraphicsDevice,
       "Unable to find compatible graphics device.\n"},
      {"configured Direct3D 12 on this platform", API::D3D12, libraries, Application::defaultPlatform().createInterface,
       SetupResult::GraphicsAPINotInitialized, "Unable to initialize graphics API.\n"},
      {"automatic: no Vulkan device, then no Direct3D 12", API::Automatic, libraries, vulkanWithoutDevice,
       SetupResult::GraphicsAPINotInitialized,
       "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to initialize graphics API.\n"},
  };
  const int before = threadCount();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto app = makeApplication();
    app->changeUserConfig([&c](UserConfiguration& config) { config.graphicsAPI = c.configured; }, false);
    internals(*app).platform.loadLibraries = c.loadLibraries;
    internals(*app).platform.createInterface = c.createInterface;
    testing::internal::CaptureStderr();
    const SetupResult result = app->setup(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Only the interface and the objects of the first steps may exist.
    EXPECT_EQ(internals(*app).device, nullptr);
    EXPECT_EQ(internals(*app).textureCache, nullptr);
    app.reset();
  }
  EXPECT_EQ(kilnThreadCount(), 0);
  EXPECT_LE(threadCount(), before);
}

TEST_F(ApplicationTest, DisplayListsRaiseTheSpInterruptAndConfigurationIsPublished)
{
  auto app = makeApplication();
  testing::internal::CaptureStdout();
  ASSERT_EQ(app->setup(0), SetupResult::Success);
  testing::internal::GetCapturedStdout();

  // No microcode is loaded: the list is refused, the task still ends with the SP interrupt.
  testing::internal::CaptureStderr();
  app->processDisplayLists(m_rdram.data(), 0x1000, 0, true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m_miIntr, 0x01u);
  EXPECT_EQ(s_interruptChecks, 1);
  m_miIntr = 0;
  app->processDisplayLists(m_rdram.data(), 0x1000, 0x1000, false);
  EXPECT_EQ(m_miIntr, 0u);

  app->changeUserConfig([](UserConfiguration& config) { config.resolutionMultiplier = 3.0; }, true);
  app->changeEnhancementConfig([](Kiln::EnhancementConfiguration& config) { config.rect.fixRectLR = false; });
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.dither.postBlendNoise = false; });
  {
    Kiln::SharedQueueResources& shared = *app->getSharedQueueResources();
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.userConfig.resolutionMultiplier, 3.0);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_TRUE(shared.discardFramebuffersOnChange);
    EXPECT_FALSE(shared.userConfigApplied);
    EXPECT_FALSE(shared.enhancementConfig.rect.fixRectLR);
    EXPECT_FALSE(shared.emulatorConfig.dither.postBlendNoise);
  }

  // lavapipe has no programmable sample locations: nothing changes.
  {
    const std::unique_lock held = app->holdState();
    internals(*app).configurations.user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    app->updateMultisampling();
  }
  EXPECT_EQ(internals(*app).multisampling.sampleCount, 1u);
  EXPECT_FALSE(app->getSharedQueueResources()->interpolationSlots[0].finished);
  app->end();
}

// Host hooks seen by the test: the device the init hook got, the draws, and whether the device still existed at
// deinit. The init hook runs on a thread of its own and holds until the test lets it finish.
// An overlay whose device-ready call waits until the test releases it.
struct HookLog final : Kiln::Overlay
{
  void deviceReady(easel::RenderInterface*, easel::RenderDevice* device) override
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return initReleased; });
    initDevice = device;
    deinitWithDevice = false;
    initDone = true;
    changed.notify_all();
  }
  bool handleEvent(const SDL_Event&) override { return false; }
  bool hasKeyboardFocus() const override { return false; }
  bool hasWindowAt(int32_t, int32_t) const override { return false; }
  // Drawn into each captured frame too.
  bool drawsOverCaptures() const override { return true; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override { draws++; }
  void deviceLost() override { deinitWithDevice = application != nullptr && internals(*application).device != nullptr; }

  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool initReleased = false;
  static inline bool initDone = false;
  static inline easel::RenderDevice* initDevice = nullptr;
  static inline std::atomic<int> draws = 0;
  static inline bool deinitWithDevice = false;
  static inline Application* application = nullptr;
};

// Raw RDP commands of one frame: a 16-bit colour image, fill mode and colour, a fill of the pixels from (x0, y0) to
// (x1, y1) inclusive (the whole screen by default) and the full sync.
void writeFillFrame(std::vector<uint8_t>& rdram, uint32_t listAddress, uint32_t colorImage,
                    uint32_t fillColor = 0xF801F801, uint32_t x0 = 0, uint32_t y0 = 0, uint32_t x1 = 319,
                    uint32_t y1 = 239)
{
  const uint32_t words[] = {
      0x3F000000 | (2u << 19) | 319,
      colorImage, // colour image, 16-bit, 320 wide
      0x2F300000,
      0, // other mode: fill cycle
      0x37000000,
      fillColor,
      0x36000000 | (x1 << 14) | (y1 << 2),
      (x0 << 14) | (y0 << 2),
      0x29000000,
      0, // full sync
  };
  std::memcpy(rdram.data() + listAddress, words, sizeof(words));
}

// Raw RDP commands of one frame that loads the 8x8 texels at the top left of a 320-wide 16-bit image with a tile
// load and copies them onto the 32x32 pixels at the top left of the colour image, then fully syncs. Returns the
// list's end.
uint32_t writeTileLoadFrame(std::vector<uint8_t>& rdram, uint32_t listAddress, uint32_t colorImage,
                            uint32_t imageAddress)
{
  const uint32_t words[] = {
      0x3F000000 | (2u << 19) | 319,
      colorImage, // colour image, 16-bit, 320 wide
      0x2F200000,
      0, // other mode: copy cycle
      0x3D000000 | (2u << 19) | 319,
      imageAddress, // texture image, RGBA16, 320 wide
      0x35000000 | (2u << 19) | (2u << 9),
      0x07000000, // load tile 7: two words a row at TMEM 0
      0x34000000,
      0x07000000 | (7u << 14) | (7u << 2), // load tile: texels 0,0 to 7,7
      0x35000000 | (2u << 19) | (2u << 9),
      (3u << 14) | (3u << 4), // render tile 0: two words a row, masks 8
      0x32000000,
      (7u << 14) | (7u << 2), // tile size 8x8
      0x24000000 | (31u << 14) | (31u << 2),
      0, // texture rectangle 0,0 to 31,31 (copy: inclusive)
      0,
      (4096u << 16) | 1024, // s, t 0; four texels a pixel across (copy)
      0x29000000,
      0, // full sync
  };
  std::memcpy(rdram.data() + listAddress, words, sizeof(words));
  return listAddress + uint32_t(sizeof(words));
}

// Raw RDP commands of one frame that copies an 8x8 16-bit texture at textureAddress onto the 32x32 pixels at the
// top left of the 320-wide colour image, then fully syncs. Returns the list's end.
uint32_t writeTexturedFrame(std::vector<uint8_t>& rdram, uint32_t listAddress, uint32_t colorImage,
                            uint32_t textureAddress)
{
  const uint32_t words[] = {
      0x3F000000 | (2u << 19) | 319,
      colorImage, // colour image, 16-bit, 320 wide
      0x2F200000,
      0, // other mode: copy cycle
      0x3D000000 | (2u << 19) | 7,
      textureAddress, // texture image, RGBA16, 8 wide
      0x35000000 | (2u << 19),
      0x07000000, // load tile 7 at TMEM 0
      0x33000000,
      0x07000000 | (63u << 12) | 1024, // load block: 64 texels, one row per two words
      0x35000000 | (2u << 19) | (2u << 9),
      (3u << 14) | (3u << 4), // render tile 0: two words a row, masks 8
      0x32000000,
      (7u << 14) | (7u << 2), // tile size 8x8
      0x24000000 | (31u << 14) | (31u << 2),
      0, // texture rectangle 0,0 to 31,31 (copy: inclusive)
      0,
      (4096u << 16) | 1024, // s, t 0; four texels a pixel across (copy)
      0x29000000,
      0, // full sync
  };
  std::memcpy(rdram.data() + listAddress, words, sizeof(words));
  return listAddress + uint32_t(sizeof(words));
}

// Raw RDP commands of one frame that loads a 256-entry RGBA16 palette at paletteAddress and the 8x8 texels at the top
// left of a 320-wide 16-bit image with a 16-bit tile load, then reads those texels through a CI8 render tile of the
// given palette number (16x8 indices, of which the 8x8 at the left are drawn) onto the 32x32 pixels at the top left of
// the colour image, and fully syncs. Returns the list's end.
uint32_t writeColorIndexLoadFrame(std::vector<uint8_t>& rdram, uint32_t listAddress, uint32_t colorImage,
                                  uint32_t imageAddress, uint32_t paletteAddress, uint32_t palette)
{
  const uint32_t words[] = {
      0x3F000000 | (2u << 19) | 319,
      colorImage, // colour image, 16-bit, 320 wide
      0x2F208000,
      0, // other mode: copy cycle, RGBA16 palette
      0x3D000000 | (2u << 19),
      paletteAddress, // texture image, RGBA16
      0x35000000 | (2u << 19) | 256,
      0x07000000, // load tile 7 at TMEM 256
      0x30000000,
      0x07000000 | (255u << 14), // load TLUT: 256 entries
      0x3D000000 | (2u << 19) | 319,
      imageAddress, // texture image, RGBA16, 320 wide
      0x35000000 | (2u << 19) | (2u << 9),
      0x07000000, // load tile 7: two words a row at TMEM 0
      0x34000000,
      0x07000000 | (7u << 14) | (7u << 2), // load tile: texels 0,0 to 7,7
      0x35000000 | (2u << 21) | (1u << 19) | (2u << 9),
      (palette << 20) | (3u << 14) | (3u << 4), // render tile 0: CI8, two words a row, masks 8
      0x32000000,
      (7u << 14) | (7u << 2), // tile size 8x8
      0x24000000 | (31u << 14) | (31u << 2),
      0, // texture rectangle 0,0 to 31,31 (copy: inclusive)
      0,
      (4096u << 16) | 1024, // s, t 0; four texels a pixel across (copy)
      0x29000000,
      0, // full sync
  };
  std::memcpy(rdram.data() + listAddress, words, sizeof(words));
  return listAddress + uint32_t(sizeof(words));
}

TEST_F(ApplicationTest, RawFrameIsRenderedAndPresentedThroughTheQueues)
{
  auto app = makeApplication();
  Kiln::test::ClearingPairRenderer renderer;
  internals(*app).framebufferRenderer = &renderer;
  HookLog::application = app.get();
  HookLog::initDevice = nullptr;
  app->addOverlay(std::make_shared<HookLog>());
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);

  PresentCapture capture(*app->getPresentQueue());
  std::mutex& mutex = capture.mutex;
  std::condition_variable& captured = capture.captured;
  std::vector<uint32_t>& pixels = capture.pixels;
  Kiln::PresentQueue::Capture& last = capture.last;

  constexpr uint32_t ListAddress = 0x1000;
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  EXPECT_EQ(m_miIntr & 0x20u, 0x20u) << "the full sync raises the DP interrupt";
  EXPECT_EQ(app->getState()->submitter.workloadCounter(), 1u);
  app->updateScreen();
  EXPECT_EQ(app->getState()->screen.presentCounter(), 1u);

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(captured.wait_for(lock, std::chrono::seconds(30), [&] { return !pixels.empty(); }))
        << "no present was captured";
    EXPECT_EQ(last.viAddress, FramebufferAddress);
    EXPECT_EQ(last.viWidth, 320u);
    // The workload's colour target, cleared by the pair renderer, is what the screen shows.
    const uint32_t rgba = Kiln::test::ClearingPairRenderer::colorOf(0);
    const uint32_t bgra = 0xFFu << 24 | (rgba >> 24) << 16 | ((rgba >> 16) & 0xFF) << 8 | ((rgba >> 8) & 0xFF);
    EXPECT_EQ(pixels[160 * 320 + 120], bgra);
  }
  EXPECT_EQ(renderer.frames, 1u);
  // Set-up returned and the frame was shown and captured while the overlay was still being made ready: it is drawn
  // only once it is (the settings menu's end-to-end tests see it drawn then).
  app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());
  EXPECT_EQ(HookLog::draws, 0);
  {
    std::unique_lock lock(HookLog::mutex);
    HookLog::initReleased = true;
    HookLog::changed.notify_all();
    HookLog::changed.wait(lock, [] { return HookLog::initDone; });
    EXPECT_EQ(HookLog::initDevice, internals(*app).device.get());
  }

  // end drains both queues before it destroys them; the overlay loses the device while it still exists.
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  app->updateScreen();
  app->end();
  EXPECT_TRUE(HookLog::deinitWithDevice);
  EXPECT_EQ(renderer.frames, 2u);
  EXPECT_EQ(kilnThreadCount(), 0);
}

// Without a renderer of the caller's, the application's framebuffer renderer draws the fill.
TEST_F(ApplicationTest, FramebufferRendererDrawsTheFrame)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  ASSERT_NE(internals(*app).framebufferRenderer, nullptr);
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000;
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  app->updateScreen();
  {
    std::unique_lock lock(capture.mutex);
    ASSERT_TRUE(capture.captured.wait_for(lock, std::chrono::seconds(30), [&] { return !capture.pixels.empty(); }))
        << "no present was captured";
    // Fill colour 0xF801 (RGBA5551): opaque red, as BGRA.
    EXPECT_EQ(capture.pixels[160 * 320 + 120], 0xFFFF0000u);
  }
  app->end();
}

// A hidden window (the host's --hidden) has no display to read a refresh rate from, and its swap chain waits for a
// size on every present: its presents print nothing on standard error. Before, each present printed
// "EnumDisplaySettings failed.".
TEST_F(ApplicationTest, HiddenWindowPresentsPrintNothing)
{
  SDL_Window* window = SDL_CreateWindow("hidden", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  m_core.window = easel::RenderWindow{info.info.x11.display, info.info.x11.window};

  testing::internal::CaptureStderr();
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  // As the host does for a window that is not shown.
  app->getPresentQueue()->presentToSwapChain = false;
  constexpr uint32_t ListAddress = 0x1000;
  for (uint32_t frame = 0; frame < 8; frame++)
  {
    // Two framebuffers in turn, as a game swaps them: every screen update is a new present.
    const uint32_t framebuffer = FramebufferAddress + (frame & 1) * 0x40000;
    writeFillFrame(m_rdram, ListAddress, framebuffer);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    m_viRegisters[1] = Kiln::test::QueueHarness::viOf(framebuffer).origin;
    app->updateScreen();
    app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());
  }
  EXPECT_GE(app->getState()->screen.presentCounter(), 8u);
  testing::internal::CaptureStdout();
  app->end();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  SDL_DestroyWindow(window);
}

// While no present shows or captures a frame (a hidden window without dumps), workloads render nothing, yet every id
// advances and render to RAM still writes what the game reads back; once read again, the next frame renders.
TEST_F(ApplicationTest, UnreadFramesRenderNothingButRenderToRAMStillWrites)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
  app->getPresentQueue()->presentToSwapChain = false;
  app->getWorkloadQueue()->framesUnread = true;
  constexpr uint32_t ListAddress = 0x1000;
  const auto frame = [&](uint32_t framebuffer, uint32_t fillColor)
  {
    std::fill(m_rdram.begin() + framebuffer, m_rdram.begin() + framebuffer + 320 * 240 * 2, 0x5A);
    writeFillFrame(m_rdram, ListAddress, framebuffer, fillColor);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    m_viRegisters[1] = Kiln::test::QueueHarness::viOf(framebuffer).origin;
  };
  const uint64_t renderedBefore = app->getWorkloadQueue()->statistics.renderedFrames;
  for (uint32_t i = 0; i < 4; i++)
  {
    const uint32_t framebuffer = FramebufferAddress + (i & 1) * 0x40000;
    frame(framebuffer, 0xF801F801);
    app->updateScreen();
    app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());
    uint32_t word = 0;
    std::memcpy(&word, m_rdram.data() + framebuffer + 120 * 640 + 160, 4);
    EXPECT_EQ(word, 0xF801F801u) << "frame " << i << ": " << std::hex << word;
  }
  EXPECT_EQ(app->getWorkloadQueue()->statistics.renderedFrames, renderedBefore);

  // Read again, without render to RAM: the capture shows the rendered green, not the RAM image's 0x5A bytes.
  app->getWorkloadQueue()->framesUnread = false;
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = false; });
  PresentCapture capture(*app->getPresentQueue());
  frame(FramebufferAddress, 0x07C107C1);
  {
    auto [lock, arrived] = capture.nextPresent(*app);
    ASSERT_TRUE(arrived) << "no present was captured";
    EXPECT_EQ(capture.pixels[120 * 320 + 160], 0xFF00FF00u) << std::hex << capture.pixels[120 * 320 + 160];
  }
  EXPECT_GT(app->getWorkloadQueue()->statistics.renderedFrames, renderedBefore);
  app->end();
}

// A window shown again shows the frame the game handed over last: that frame was not rendered while nobody read frames,
// and the framebuffer the VI turns to still holds what was drawn into it before the window was hidden.
TEST_F(ApplicationTest, AWindowShownAgainShowsTheLastFrameNotAnOlderOne)
{
  auto owned = makeApplication();
  Application* app = owned.get();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  Kiln::Renderer renderer(std::move(owned));
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
  constexpr uint32_t ListAddress = 0x1000;
  constexpr uint32_t Red = 0xF801F801;
  constexpr uint32_t Green = 0x07C107C1;
  const uint32_t second = FramebufferAddress + 0x40000;
  const auto frame = [&](uint32_t framebuffer, uint32_t fillColor)
  {
    writeFillFrame(m_rdram, ListAddress, framebuffer, fillColor);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    m_viRegisters[1] = Kiln::test::QueueHarness::viOf(framebuffer).origin;
  };

  // Shown: both framebuffers red.
  for (const uint32_t framebuffer : {FramebufferAddress, second})
  {
    frame(framebuffer, Red);
    app->updateScreen();
  }
  app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());

  // Hidden: the game draws the first framebuffer green; the VI turns to it with the window's next update.
  Kiln::PresentOptions options;
  options.toSwapChain = false;
  options.framesUnread = true;
  renderer.setPresentOptions(options);
  frame(FramebufferAddress, Green);
  app->getWorkloadQueue()->waitForWorkloadId(app->getState()->submitter.workloadCounter());

  PresentCapture capture(*app->getPresentQueue());
  options.toSwapChain = true;
  options.framesUnread = false;
  renderer.setPresentOptions(options);
  {
    auto [lock, arrived] = capture.nextPresent(*app);
    ASSERT_TRUE(arrived) << "no present was captured";
    EXPECT_EQ(capture.pixels[120 * 320 + 160], 0xFF00FF00u) << std::hex << capture.pixels[120 * 320 + 160];
  }
  app->end();
}

// With render to RAM the full sync draws the frame itself and writes its pixels into RDRAM before handing the frame
// over, so the game can read back what it drew; without it RDRAM keeps what the CPU left there.
TEST_F(ApplicationTest, RenderToRAMWritesTheFrameIntoRDRAM)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);

  constexpr uint32_t ListAddress = 0x1000;
  // Every word of the 320x240 frame: the fill includes its last column and row.
  struct Frame
  {
    std::vector<uint32_t> inside;
  };
  const auto frame = [&](uint32_t fillColor)
  {
    std::fill(m_rdram.begin() + FramebufferAddress, m_rdram.begin() + FramebufferAddress + 320 * 240 * 2, 0x5A);
    writeFillFrame(m_rdram, ListAddress, FramebufferAddress, fillColor);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    Frame result;
    for (uint32_t y = 0; y < 240; y++)
    {
      for (uint32_t x = 0; x < 320; x += 2)
      {
        uint32_t word = 0;
        std::memcpy(&word, m_rdram.data() + FramebufferAddress + (y * 320 + x) * 2, 4);
        result.inside.push_back(word);
      }
    }
    return result;
  };
  const auto count = [](const Frame& f, uint32_t word) { return std::count(f.inside.begin(), f.inside.end(), word); };

  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
  Frame red = frame(0xF801F801);
  EXPECT_EQ(count(red, 0xF801F801u), std::ptrdiff_t(red.inside.size())) << std::hex << red.inside[0];
  // A second frame over the same framebuffer writes its new colour.
  Frame green = frame(0x07C107C1);
  EXPECT_EQ(count(green, 0x07C107C1u), std::ptrdiff_t(green.inside.size())) << std::hex << green.inside[0];

  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = false; });
  Frame untouched = frame(0xF801F801);
  EXPECT_EQ(count(untouched, 0x5A5A5A5Au), std::ptrdiff_t(untouched.inside.size()));

  app->end();
}

// Raw RDP commands of one frame that fills the 320x240 16-bit colour image with fillColor, loads an 8x8 RGBA16
// texture at textureAddress by LoadBlock or LoadTile and copies it 1:1 onto the pixels from (x, y), starting at texel
// (s, t) of the tile (8x8 with masks, so it wraps), then fully syncs. Dithering is off. Returns the list's end.
uint32_t writeCopyFrame(std::vector<uint8_t>& rdram, uint32_t listAddress, uint32_t colorImage, uint32_t fillColor,
                        uint32_t textureAddress, bool loadBlock, uint32_t x, uint32_t y, uint32_t s, uint32_t t)
{
  const uint32_t load[2] = {loadBlock ? 0x33000000u : 0x34000000u,
                            loadBlock ? 0x07000000u | (63u << 12) | 1024 : 0x07000000u | (7u << 14) | (7u << 2)};
  const uint32_t words[] = {
      0x3F000000 | (2u << 19) | 319,
      colorImage, // colour image, 16-bit, 320 wide
      0x2F3000F0,
      0, // other mode: fill cycle, no dither
      0x37000000,
      fillColor,
      0x36000000 | (319u << 14) | (239u << 2),
      0, // fill the screen
      0x2F2000F0,
      0, // other mode: copy cycle, no dither
      0x3D000000 | (2u << 19) | 7,
      textureAddress, // texture image, RGBA16, 8 wide
      0x35000000 | (2u << 19) | (loadBlock ? 0 : 2u << 9),
      0x07000000, // load tile 7 at TMEM 0: two words a row for a tile load, none for a block load (as games set it)
      load[0],
      load[1], // load block of 64 texels (one row per two words) or load tile of texels 0,0 to 7,7
      0x35000000 | (2u << 19) | (2u << 9),
      (3u << 14) | (3u << 4), // render tile 0: two words a row, masks 8
      0x32000000,
      (7u << 14) | (7u << 2), // tile size 8x8
      0x24000000 | ((x + 7) << 14) | ((y + 7) << 2),
      (x << 14) | (y << 2), // texture rectangle of 8x8 pixels (copy: inclusive)
      (s << 21) | (t << 5),
      (4096u << 16) | 1024, // one texel a pixel (copy steps four per pixel in s)
      0x29000000,
      0, // full sync
  };
  std::memcpy(rdram.data() + listAddress, words, sizeof(words));
  return listAddress + uint32_t(sizeof(words));
}

// Copy mode steps exactly one texel per pixel: a 1:1 copy of an 8x8 RGBA16 texture whose every texel differs, loaded
// by LoadBlock and by LoadTile, drawn at an odd position and from a texel other than the first, reaches RDRAM texel
// for texel at native resolution and at twice it; every other pixel keeps the fill. Before, some rows and columns
// showed their neighbour's texels.
TEST_F(ApplicationTest, CopyModeRectanglesStepOneTexelPerPixel)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });

  constexpr uint32_t ListAddress = 0x1000, TextureAddress = 0x20000;
  constexpr uint16_t Background = 0x0001;
  const auto texel = [](uint32_t x, uint32_t y) { return uint16_t(((x * 4 + 1) << 11) | ((y * 4 + 2) << 6) | 1); };
  const auto put16 = [&](uint32_t address, uint16_t value) { std::memcpy(&m_rdram[address ^ 2], &value, 2); };
  const auto get16 = [&](uint32_t address)
  {
    uint16_t value = 0;
    std::memcpy(&value, &m_rdram[address ^ 2], 2);
    return value;
  };
  for (uint32_t y = 0; y < 8; y++)
  {
    for (uint32_t x = 0; x < 8; x++)
    {
      put16(TextureAddress + (y * 8 + x) * 2, texel(x, y));
    }
  }

  const struct
  {
    const char* name;
    bool loadBlock;
    uint32_t x, y, s, t;
  } cases[] = {
      {"load block", true, 13, 7, 0, 0},
      {"load tile", false, 13, 7, 0, 0},
      {"load block from texel 3,5", true, 40, 21, 3, 5},
      {"load tile from texel 3,5", false, 40, 21, 3, 5},
  };
  for (double scale : {1.0, 2.0})
  {
    fixScaleAndFreezeClock(*app, scale);
    // The scale reaches the renderer with the frame after it is set.
    writeFillFrame(m_rdram, ListAddress, FramebufferAddress, 0);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    for (const auto& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.name << " at x" << scale);
      const uint32_t end = writeCopyFrame(m_rdram, ListAddress, FramebufferAddress, Background << 16 | Background,
                                          TextureAddress, c.loadBlock, c.x, c.y, c.s, c.t);
      app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
      uint32_t wrong = 0;
      for (uint32_t y = 0; y < 240; y++)
      {
        for (uint32_t x = 0; x < 320; x++)
        {
          const bool inside = x >= c.x && x < c.x + 8 && y >= c.y && y < c.y + 8;
          const uint16_t want = inside ? texel((x - c.x + c.s) & 7, (y - c.y + c.t) & 7) : Background;
          const uint16_t got = get16(FramebufferAddress + (y * 320 + x) * 2);
          if (got != want && wrong++ < 8)
          {
            ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
  app->end();
}

// A pair that loads a texture from the framebuffer an earlier pair drew starts a new batch: the earlier pair is
// written back first, so the load sees what it drew and not what RDRAM held before.
TEST_F(ApplicationTest, RenderToRAMBatchesLetALaterPairSampleAnEarlierOne)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig(
      [](Kiln::EmulatorConfiguration& config)
      {
        config.framebuffer.renderToRAM = true;
        config.framebuffer.copyWithGPU = false;
      });

  constexpr uint32_t ListAddress = 0x1000, Offscreen = 0x40000;
  std::fill(m_rdram.begin() + Offscreen, m_rdram.begin() + Offscreen + 320 * 240 * 2, 0x5A);
  // Fill the offscreen image red, then copy 8x8 of it to the top left of the shown image.
  writeFillFrame(m_rdram, ListAddress, Offscreen);
  const uint32_t end = writeTexturedFrame(m_rdram, ListAddress + 4 * 8, FramebufferAddress, Offscreen);
  app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
  ASSERT_EQ(app->getState()->renderToRAMPass.pairBatches().size(), 2u);
  uint32_t word = 0;
  std::memcpy(&word, m_rdram.data() + Offscreen, 4);
  EXPECT_EQ(word, 0xF801F801u) << std::hex << word;
  for (uint32_t y : {0u, 30u})
  {
    std::memcpy(&word, m_rdram.data() + FramebufferAddress + y * 640 + 16, 4);
    EXPECT_EQ(word, 0xF801F801u) << "row " << y << ": " << std::hex << word;
  }

  app->end();
}

// A frame fills an offscreen image that RDRAM never receives (no render to RAM); the next frame loads a tile of it as a
// texture. With copies on the GPU the load becomes a tile copy of the drawn image and the screen shows its red;
// without them the load reads what RDRAM holds.
TEST_F(ApplicationTest, AFramebufferDrawnInOneFrameIsSampledTheNextThroughATileCopy)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = false; });
  // A fixed scale, and a frozen frame clock so that no frame is dropped for time: the first frame's image must be
  // drawn, and a target that grows between the frames would lose it.
  fixScaleAndFreezeClock(*app, 2.0);
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000, Offscreen = 0x40000;
  // RDRAM under the offscreen image: RGBA5551 0x003F, blue.
  fillWords(Offscreen, 320 * 240 * 2, 0x003F003F);
  uint8_t marker = 0;
  // The settings above reach the workload thread with the first frame it draws: a frame before the ones that count.
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  app->updateScreen();
  app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());
  const auto frames = [&](bool copyWithGPU)
  {
    app->changeEmulatorConfig([&](Kiln::EmulatorConfiguration& config)
                              { config.framebuffer.copyWithGPU = copyWithGPU; });
    writeFillFrame(m_rdram, ListAddress, Offscreen);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    const uint32_t end = writeTileLoadFrame(m_rdram, ListAddress, FramebufferAddress, Offscreen);
    app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
    m_rdram[FramebufferAddress + 320 * 2 * 200] = ++marker;
    const auto [lock, arrived] = capture.nextPresent(*app);
    EXPECT_TRUE(arrived);
    return capture.pixels.empty() ? 0u : capture.pixels[10 * 320 + 10];
  };

  EXPECT_EQ(frames(true), 0xFFFF0000u) << "the drawn red through a tile copy";
  const Kiln::Framebuffer* offscreen = app->getState()->framebufferManager->find(Offscreen);
  ASSERT_NE(offscreen, nullptr) << "the offscreen image is tracked";
  EXPECT_FALSE(app->getState()->framebufferManager->tileCopies.empty());
  EXPECT_EQ(frames(false), 0xFF0000FFu) << "RDRAM's blue without GPU copies";

  app->end();
}

// A frame fills an offscreen 16-bit image red (0xF801); the next frame reads it as 8-bit colour indices. The load
// becomes a reinterpretation of the tile copy: each pixel's high byte 0xF8 indexes green, its low byte 0x01 blue, and
// the screen shows those colours side by side as when the same bytes are read from RDRAM without GPU copies, not the
// drawn red. The tile's palette number means nothing to an 8-bit read.
TEST_F(ApplicationTest, A16BitFramebufferReadAsColorIndicesIsReinterpreted)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = false; });
  fixScaleAndFreezeClock(*app, 1.0);
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000, PaletteAddress = 0x3000, Offscreen = 0x40000;
  // RDRAM under the offscreen image holds the red the frames draw, for the reads without GPU copies.
  fillWords(Offscreen, 320 * 240 * 2, 0xF801F801);
  // RGBA5551 entries, two to a word: 0xF8 green, 0x01 blue, every other one white.
  const auto entry = [](uint32_t i) { return i == 0xF8 ? 0x07C1u : i == 0x01 ? 0x003Fu : 0xFFFFu; };
  for (uint32_t i = 0; i < 256; i += 2)
  {
    const uint32_t word = (entry(i) << 16) | entry(i + 1);
    std::memcpy(m_rdram.data() + PaletteAddress + i * 2, &word, 4);
  }
  uint8_t marker = 0;
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  app->updateScreen();
  app->getPresentQueue()->waitForPresentId(app->getState()->screen.presentCounter());

  struct Case
  {
    const char* name;
    bool copyWithGPU;
    uint32_t palette;
  };
  const Case cases[] = {
      {"tile copy", true, 0},
      {"tile copy, palette 8", true, 8},
      {"RDRAM", false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    app->changeEmulatorConfig([&](Kiln::EmulatorConfiguration& config)
                              { config.framebuffer.copyWithGPU = c.copyWithGPU; });
    writeFillFrame(m_rdram, ListAddress, Offscreen);
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    const uint32_t end =
        writeColorIndexLoadFrame(m_rdram, ListAddress, FramebufferAddress, Offscreen, PaletteAddress, c.palette);
    app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
    m_rdram[FramebufferAddress + 320 * 2 * 200] = ++marker;
    const auto [lock, arrived] = capture.nextPresent(*app);
    ASSERT_TRUE(arrived);
    // One texel a pixel: pixel 10 shows texel 2, a high byte (green), and pixel 11 texel 3, a low byte (blue).
    EXPECT_EQ(capture.pixels[10 * 320 + 10], 0xFF00FF00u) << std::hex << capture.pixels[10 * 320 + 10];
    EXPECT_EQ(capture.pixels[10 * 320 + 11], 0xFF0000FFu) << std::hex << capture.pixels[10 * 320 + 11];
  }

  app->end();
}

// A game renders into an 8x4 RGBA16 framebuffer B (a fill, a smaller fill and a copy-mode rectangle of a texture
// that stays in TMEM), then, in the same display list, loads B's memory as a texture three ways and draws each 1:1 on
// the screen with 1-cycle rectangles (colour TEXEL0, alpha 1, point sampled): a tile load as RGBA16; a tile load as
// I8; a block load as games load an 8-bit image (declared 16-bit, with a dxt) read as I8; a tile load read as 4-bit
// colour indices of an RGBA16 palette. The RDP reads bytes: the I8 texel s of a row is the high byte of pixel s / 2
// for even s and its low byte for odd s; the CI4 texel s the high or low nibble of byte s / 2. The words written back
// to RDRAM and the presented frame show those texels with GPU copies on and off, and the screen at twice the
// resolution (each byte over the whole of its texel). Before, the write-back was black with
// copies on and held the earlier texture's TMEM without them, and the screen stretched B's colours across the I8 tile.
TEST_F(ApplicationTest, AFramebufferLoadedAsATextureInTheSameListReachesRDRAMAndTheScreenByteForByte)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000, TextureAddress = 0x20000, PaletteAddress = 0x21000, B = 0x40000;
  constexpr uint32_t Fill = 0x4A53, Corner = 0xF0C3, Palette = 5;
  const auto put16 = [&](uint32_t address, uint16_t value) { std::memcpy(&m_rdram[address ^ 2], &value, 2); };
  const auto get16 = [&](uint32_t address)
  {
    uint16_t value = 0;
    std::memcpy(&value, &m_rdram[address ^ 2], 2);
    return value;
  };
  // A 4x2 texture whose texels all differ, some without alpha.
  const auto texel = [](uint32_t x, uint32_t y)
  { return uint16_t(((x * 7 + 3) << 11) | ((y * 9 + 5) << 6) | ((((x + y * 4) * 3 + 1) & 31) << 1) | ((x + y) & 1)); };
  for (uint32_t y = 0; y < 2; y++)
  {
    for (uint32_t x = 0; x < 4; x++)
    {
      put16(TextureAddress + (y * 4 + x) * 2, texel(x, y));
    }
  }
  const auto entry = [](uint32_t n) { return uint16_t((n * 2) << 11 | (31 - n * 2) << 6 | ((n * 5) & 31) << 1 | 1); };
  for (uint32_t n = 0; n < 16; n++)
  {
    put16(PaletteAddress + n * 2, entry(n));
  }
  // What B holds once drawn: the fill, the corner fill over x 4-7 of rows 0-1, the texture at x 0-3 of rows 2-3.
  const auto pixel = [&](uint32_t x, uint32_t y) -> uint16_t
  { return y < 2 ? (x >= 4 ? Corner : Fill) : (x < 4 ? texel(x, y - 2) : Fill); };
  // The RDP's 8-bit view of B: byte s of row y.
  const auto byteOf = [&](uint32_t s, uint32_t y)
  { return (s & 1) == 0 ? uint8_t(pixel(s / 2, y) >> 8) : uint8_t(pixel(s / 2, y)); };

  RDPList list;
  list.cmd(0x3F000000 | (2u << 19) | 7, B) // colour image B, RGBA16, 8 wide
      .cmd(0x2F3000F0, 0)                  // fill cycle, no dither
      .cmd(0x37000000, Fill << 16 | Fill)
      .cmd(0x36000000 | (7u << 14) | (3u << 2), 0)
      .cmd(0x37000000, Corner << 16 | Corner)
      .cmd(0x36000000 | (7u << 14) | (1u << 2), (4u << 14))
      .cmd(0x2F2000F0, 0) // copy cycle, no dither
      .textureImage(0, 2, 4, TextureAddress)
      .tile(7, 0, 2, 1)
      .loadTile(3, 1)
      .tile(0, 0, 2, 1)
      .tileSize(0, 3, 1)
      .cmd(0x24000000 | (3u << 14) | (3u << 2), 2u << 2) // copy: the lower right pixel included
      .cmd(0, (4096u << 16) | 1024)
      .cmd(0x3F000000 | (2u << 19) | 319, FramebufferAddress)
      .cmd(0x2F000CF0, 0)          // 1-cycle, point sampled, no dither, no blending
      .cmd(0x3CFFFFFF, 0xFFFCFC7E) // colour TEXEL0, alpha 1, both cycles
      .textureImage(0, 2, 8, B)    // B as RGBA16
      .tile(7, 0, 2, 2)
      .loadTile(7, 3)
      .tile(0, 0, 2, 2)
      .tileSize(0, 7, 3)
      .textureRectangle(16, 0, 24, 4, 1024)
      .textureImage(4, 1, 16, B) // B as I8, 16 wide
      .tile(7, 4, 1, 2)
      .loadTile(15, 3)
      .tile(0, 4, 1, 2)
      .tileSize(0, 15, 3)
      .textureRectangle(32, 0, 48, 4, 1024)
      .textureImage(4, 2, 1, B) // B as an 8-bit block: declared 16-bit, 32 texels, two words a row
      .tile(7, 4, 2, 0)
      .cmd(0x33000000, 0x07000000 | (31u << 12) | 1024)
      .tile(0, 4, 1, 2)
      .tileSize(0, 15, 3)
      .textureRectangle(64, 0, 80, 4, 1024)
      .cmd(0x2F008CF0, 0) // the same with an RGBA16 palette
      .textureImage(0, 2, 1, PaletteAddress)
      .tile(7, 0, 2, 0)
      .cmd(0x35000000 | (256u + 16 * Palette), 0x07000000) // palette 5's 16 entries
      .cmd(0x30000000, 0x07000000 | (15u << 14))
      .textureImage(2, 1, 16, B) // B as 4-bit colour indices, loaded as 8-bit ones
      .tile(7, 2, 1, 2)
      .loadTile(15, 3)
      .cmd(0x35000000 | (2u << 21) | (2u << 9), Palette << 20) // CI4 tile of palette 5
      .tileSize(0, 31, 3)
      .textureRectangle(96, 0, 128, 4, 1024)
      .cmd(0x29000000, 0); // full sync
  std::memcpy(m_rdram.data() + ListAddress, list.words.data(), list.words.size() * 4);
  const uint32_t end = ListAddress + uint32_t(list.words.size() * 4);

  const auto rgba16 = [](uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r << 11 | g << 6 | b << 1 | 1); };
  const auto expand5 = [](uint32_t c) { return (c << 3) | (c >> 2); };
  struct Rectangle
  {
    const char* name;
    uint32_t x;
    uint32_t width;
    uint32_t bits;
  };
  const Rectangle rectangles[] = {
      {"RGBA16 tile", 16, 8, 16}, {"I8 tile", 32, 16, 8}, {"I8 block", 64, 16, 8}, {"CI4 tile", 96, 32, 4}};
  uint8_t marker = 0;
  for (const auto& [scale, copyWithGPU] : {std::pair(1.0, true), std::pair(1.0, false), std::pair(2.0, true)})
  {
    SCOPED_TRACE(testing::Message() << (copyWithGPU ? "copies on the GPU" : "copies from RDRAM") << " at x" << scale);
    if (scale != app->userConfig().resolutionMultiplier || marker == 0)
    {
      // The scale reaches the workload thread with the first frame it draws.
      fixScaleAndFreezeClock(*app, scale);
      writeFillFrame(m_rdram, 0x3000, FramebufferAddress, 0);
      app->processDisplayLists(m_rdram.data(), 0x3000, 0x3000 + 5 * 8, false);
    }
    app->changeEmulatorConfig([&](Kiln::EmulatorConfiguration& config)
                              { config.framebuffer.copyWithGPU = copyWithGPU; });
    std::fill(m_rdram.begin() + B, m_rdram.begin() + B + 8 * 4 * 2, 0x5A);
    for (uint32_t y = 0; y < 4; y++)
    {
      std::fill(m_rdram.begin() + FramebufferAddress + y * 640, m_rdram.begin() + FramebufferAddress + y * 640 + 160,
                0);
    }
    app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
    // A byte of its own makes each frame a new screen.
    m_rdram[FramebufferAddress + 320 * 2 * 200] = ++marker;
    const auto [lock, arrived] = capture.nextPresent(*app);
    ASSERT_TRUE(arrived) << "no present was captured";
    uint32_t wrong = 0;
    const auto expect = [&wrong](uint32_t got, uint32_t want, const char* what, uint32_t x, uint32_t y)
    {
      if (got != want && wrong++ < 12)
      {
        ADD_FAILURE() << what << " " << x << ", " << y << ": " << std::hex << got << " not " << want;
      }
    };
    for (uint32_t y = 0; y < 4; y++)
    {
      for (uint32_t x = 0; x < 8; x++)
      {
        expect(get16(B + (y * 8 + x) * 2), pixel(x, y), "B's pixel", x, y);
      }
      for (const Rectangle& r : rectangles)
      {
        for (uint32_t s = 0; s < r.width; s++)
        {
          uint16_t word = 0;
          if (r.bits == 8)
          {
            const uint32_t i = byteOf(s, y) >> 3;
            word = rgba16(i, i, i);
          }
          else if (r.bits == 4)
          {
            const uint8_t b = byteOf(s / 2, y);
            word = entry((s & 1) == 0 ? b >> 4 : b & 15);
          }
          else
          {
            word = pixel(s, y) | 1;
          }
          // The screen shows the 8-bit colour; RDRAM its top five bits.
          uint32_t bgra =
              0xFF000000u | expand5(word >> 11) << 16 | expand5((word >> 6) & 31) << 8 | expand5((word >> 1) & 31);
          if (r.bits == 8)
          {
            const uint32_t i = byteOf(s, y);
            bgra = 0xFF000000u | i << 16 | i << 8 | i;
          }
          const std::string what = std::string(r.name) + " pixel";
          expect(get16(FramebufferAddress + (y * 320 + r.x + s) * 2), word, (what + " in RDRAM").c_str(), s, y);
          expect(capture.pixels[y * 320 + r.x + s], bgra, (what + " on screen").c_str(), s, y);
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  app->end();
}

// With render to RAM, bytes the CPU writes into a framebuffer after a frame reached RDRAM are found at the next
// display list and uploaded into its render target: the next frame, which draws a small fill over those rows, shows
// them and writes them back. A framebuffer the CPU overwrites as a whole is dropped and drawn again from RDRAM.
TEST_F(ApplicationTest, CPUWritesIntoAFramebufferRenderedToRAMReachTheScreen)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  app->changeEmulatorConfig([](Kiln::EmulatorConfiguration& config) { config.framebuffer.renderToRAM = true; });
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000;
  const auto present = [&]
  {
    const auto [lock, arrived] = capture.nextPresent(*app);
    EXPECT_TRUE(arrived);
    return capture.pixels;
  };
  const auto word = [&](uint32_t x, uint32_t y)
  {
    uint32_t value = 0;
    std::memcpy(&value, m_rdram.data() + FramebufferAddress + (y * 320 + x) * 2, 4);
    return value;
  };
  const auto cpuWrite = [&](uint32_t firstRow, uint32_t rows, uint32_t value)
  { fillWords(FramebufferAddress + firstRow * 640, rows * 320 * 2, value); };

  // Red everywhere, in RDRAM too.
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  ASSERT_EQ(word(100, 100), 0xF801F801u);
  present();

  // The CPU paints rows 100-103 blue; the next frame fills 8x16 pixels green over rows 96-111.
  cpuWrite(100, 4, 0x003F003F);
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress, 0x07C107C1, 0, 96, 7, 111);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  EXPECT_EQ(word(100, 101), 0x003F003Fu) << "the written-back row lost the CPU's blue";
  EXPECT_EQ(word(0, 101), 0x07C107C1u);
  EXPECT_EQ(word(100, 98), 0xF801F801u);
  std::vector<uint32_t> pixels = present();
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[101 * 320 + 100], 0xFF0000FFu) << "the CPU's blue";
  EXPECT_EQ(pixels[101 * 320 + 4], 0xFF00FF00u) << "the frame's green";
  EXPECT_EQ(pixels[50 * 320 + 100], 0xFFFF0000u) << "the first frame's red";

  // The CPU paints the whole image blue: the framebuffer is dropped and taken again from RDRAM.
  cpuWrite(0, 240, 0x003F003F);
  writeFillFrame(m_rdram, ListAddress, FramebufferAddress, 0x07C107C1, 0, 96, 7, 111);
  app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
  EXPECT_EQ(word(100, 101), 0x003F003Fu);
  pixels = present();
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[50 * 320 + 100], 0xFF0000FFu) << "the CPU's blue";
  EXPECT_EQ(pixels[101 * 320 + 4], 0xFF00FF00u) << "the frame's green";

  app->end();
}

// A texture left unused for long enough is evicted and forgotten by the full sync, and the next frame that uses it
// uploads it again: the frame shows it.
TEST_F(ApplicationTest, EvictedTexturesAreUploadedAgainWhenUsed)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  PresentCapture capture(*app->getPresentQueue());

  constexpr uint32_t ListAddress = 0x1000, Red = 0x60000, Green = 0x60100;
  for (uint32_t i = 0; i < 64; i++)
  {
    const uint32_t red = 0xF801F801, green = 0x07C107C1;
    std::memcpy(m_rdram.data() + Red + 4 * (i % 32), &red, 4);
    std::memcpy(m_rdram.data() + Green + 4 * (i % 32), &green, 4);
  }
  const std::set<uint64_t>& uploaded = app->getState()->submitter.textureUploadTracker.uploadedHashes;
  uint8_t marker = 0;
  auto frame = [&](uint32_t texture)
  {
    const uint32_t end = writeTexturedFrame(m_rdram, ListAddress, FramebufferAddress, texture);
    app->processDisplayLists(m_rdram.data(), ListAddress, end, false);
    // A changed byte of the shown image makes the tick present.
    m_rdram[FramebufferAddress + 320 * 2 * 200] = ++marker;
    const auto [lock, arrived] = capture.nextPresent(*app);
    EXPECT_TRUE(arrived);
    return capture.pixels.empty() ? 0u : capture.pixels[10 * 320 + 10];
  };

  EXPECT_EQ(frame(Red), 0xFFFF0000u);
  ASSERT_EQ(uploaded.size(), 1u);
  const uint64_t redHash = *uploaded.begin();
  // Green for twelve frames: red, idle for more than eight, goes.
  for (int i = 0; i < 12; i++)
  {
    EXPECT_EQ(frame(Green), 0xFF00FF00u) << "frame " << i + 1;
  }
  EXPECT_EQ(uploaded.count(redHash), 0u) << "the evicted texture was not forgotten";
  EXPECT_EQ(frame(Red), 0xFFFF0000u) << "the evicted texture was not uploaded again";
  EXPECT_EQ(uploaded.count(redHash), 1u);

  app->end();
}

// The sample count goes 1 -> 4 -> 1 between frames: each change rebuilds everything drawn with it, and the next
// frame is drawn and presented with the new count. An overlay is shown meanwhile (the menu the count is changed
// from), so the present thread shows the last present again every refresh, drawing from its render target while the
// targets go (a ThreadSanitizer build reports the targets changed beside it).
TEST_F(ApplicationTest, SampleCountChangesBetweenPresentedFrames)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  // lavapipe draws 4 samples but has no programmable sample locations; the device claims them here so that
  // the change is applied.
  const_cast<easel::RenderDeviceCapabilities&>(internals(*app).device->getCapabilities()).sampleLocations = true;
  PresentCapture capture(*app->getPresentQueue());
  auto menu = std::make_shared<Kiln::test::CountingOverlay>();
  app->addOverlay(menu);
  // Two more draws of the overlay: a present shown again began after the call and ended.
  auto shownAgain = [&] { return menu->waitForDraws(menu->draws + 2); };

  constexpr uint32_t ListAddress = 0x1000;
  // One fill frame of the colour (RGBA5551, twice) whose present must show the BGRA pixel; the byte written into
  // the displayed framebuffer makes the screen update present it.
  auto presentFrame = [&](uint32_t fillColor, uint32_t bgra, uint8_t marker)
  {
    writeFillFrame(m_rdram, ListAddress, FramebufferAddress, fillColor);
    m_rdram[FramebufferAddress] = marker;
    app->processDisplayLists(m_rdram.data(), ListAddress, ListAddress + 5 * 8, false);
    app->updateScreen();
    std::unique_lock lock(capture.mutex);
    return capture.captured.wait_for(lock, std::chrono::seconds(30),
                                     [&]
                                     { return !capture.pixels.empty() && capture.pixels[160 * 320 + 120] == bgra; });
  };
  auto sampleCounts = [&]
  {
    return std::array<uint32_t, 3>{internals(*app).multisampling.sampleCount,
                                   app->getShaderCache()->multisampling.sampleCount,
                                   app->getSharedQueueResources()->renderTargetManager.multisampling.sampleCount};
  };

  // Xlib's None hides the enumerator: the default setting is no antialiasing.
  const UserConfiguration::Antialiasing noAntialiasing = app->userConfig().antialiasing;
  EXPECT_TRUE(presentFrame(0xF801F801, 0xFFFF0000u, 1)) << "no red frame with 1 sample";
  {
    std::lock_guard lock(app->getSharedQueueResources()->framebufferStateMutex);
    EXPECT_FALSE(app->getSharedQueueResources()->renderTargetManager.targets.empty());
  }
  ASSERT_TRUE(shownAgain()) << "the red frame is not shown again under the overlay";

  {
    const std::unique_lock held = app->holdState();
    internals(*app).configurations.user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    app->updateMultisampling();
  }
  {
    std::lock_guard lock(app->getSharedQueueResources()->framebufferStateMutex);
    EXPECT_EQ(sampleCounts(), (std::array<uint32_t, 3>{4, 4, 4}));
    EXPECT_TRUE(app->getSharedQueueResources()->renderTargetManager.targets.empty()) << "targets of 1 sample remain";
  }
  {
    std::lock_guard lock(app->getSharedQueueResources()->interpolationMutex);
    EXPECT_TRUE(app->getSharedQueueResources()->interpolationSlots[0].finished);
    EXPECT_TRUE(app->getSharedQueueResources()->interpolationSlots[1].finished);
  }
  EXPECT_EQ(app->getShaderCache()->shaderCount(), 0u);
  ASSERT_TRUE(shownAgain()) << "nothing is shown again after the change";
  EXPECT_TRUE(presentFrame(0x07C107C1, 0xFF00FF00u, 2)) << "no green frame with 4 samples";
  ASSERT_TRUE(shownAgain()) << "the green frame is not shown again under the overlay";

  {
    const std::unique_lock held = app->holdState();
    internals(*app).configurations.user.antialiasing = noAntialiasing;
    app->updateMultisampling();
  }
  {
    std::lock_guard lock(app->getSharedQueueResources()->framebufferStateMutex);
    EXPECT_EQ(sampleCounts(), (std::array<uint32_t, 3>{1, 1, 1}));
  }
  ASSERT_TRUE(shownAgain()) << "nothing is shown again after the change";
  EXPECT_TRUE(presentFrame(0x003F003F, 0xFF0000FFu, 3)) << "no blue frame after going back to 1 sample";

  app->end();
  EXPECT_EQ(kilnThreadCount(), 0);
}

// A sample count the device cannot draw, chosen while the game runs, falls back to none as it does at set-up, on a
// device without programmable sample locations (drawn single-sampled either way) too: the inspector then shows what
// is drawn.
TEST_F(ApplicationTest, AnAntialiasingTheDeviceCannotDrawFallsBackToNoneAsAtSetUp)
{
  auto app = makeApplication();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  const uint32_t depthCounts = internals(*app).device->getSampleCountsSupported(easel::RenderFormat::D32_FLOAT);
  std::optional<UserConfiguration::Antialiasing> refused;
  for (const auto value : {UserConfiguration::Antialiasing::MSAA2X, UserConfiguration::Antialiasing::MSAA4X,
                           UserConfiguration::Antialiasing::MSAA8X})
  {
    if ((depthCounts & sampleCountFromAntialiasing(value)) == 0)
      refused = value;
  }
  if (!refused)
    GTEST_SKIP() << "this device draws every sample count";
  // Xlib's None hides the enumerator: the default setting is no antialiasing.
  const UserConfiguration::Antialiasing noAntialiasing = app->userConfig().antialiasing;
  {
    const std::unique_lock held = app->holdState();
    internals(*app).configurations.user.antialiasing = *refused;
    app->updateMultisampling();
  }
  EXPECT_EQ(app->userConfig().antialiasing, noAntialiasing);
  EXPECT_EQ(internals(*app).multisampling.sampleCount, 1u);
  app->end();
}

// The facade tells for each anti-aliasing setting the samples the renderer draws with once it is applied, on this
// device: one for a count the device cannot draw and on a device without programmable sample locations.
TEST_F(ApplicationTest, TheSamplesDrawnForEachAntialiasingAreThoseItIsDrawnWith)
{
  auto owned = makeApplication();
  Application* app = owned.get();
  ASSERT_EQ(setupQuietly(*app), SetupResult::Success);
  const Kiln::Renderer renderer(std::move(owned));
  for (uint32_t option = 0; option < uint32_t(UserConfiguration::Antialiasing::OptionCount); ++option)
  {
    const auto value = UserConfiguration::Antialiasing(option);
    {
      const std::unique_lock held = app->holdState();
      internals(*app).configurations.user.antialiasing = value;
      app->updateMultisampling();
    }
    EXPECT_EQ(renderer.samplesDrawn(sampleCountFromAntialiasing(value)), internals(*app).multisampling.sampleCount)
        << sampleCountFromAntialiasing(value) << " samples asked for";
  }
  app->end();
}

TEST_F(ApplicationTest, HotkeysAndTheEventRoute)
{
  auto app = makeApplication();
  testing::internal::CaptureStdout();
  ASSERT_EQ(app->setup(0), SetupResult::Success);
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  app->processHotkey(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Inspector is not available: developer mode is not enabled in the configuration.\n");

  // Without developer mode the route passes every key on; F1 only prints why the inspector does not open.
  SDL_Event f1 = {};
  f1.type = SDL_KEYDOWN;
  f1.key.keysym.scancode = SDL_SCANCODE_F1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app->handleEvent(f1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Inspector is not available: developer mode is not enabled in the configuration.\n");
  ASSERT_TRUE(internals(*app).textureCache->replacementsEnabled());
  SDL_Event f4 = {};
  f4.type = SDL_KEYDOWN;
  f4.key.keysym.scancode = SDL_SCANCODE_F4;
  EXPECT_FALSE(app->handleEvent(f4));
  EXPECT_TRUE(internals(*app).textureCache->replacementsEnabled()) << "F4 is a hotkey in developer mode only";

  app->changeUserConfig([](UserConfiguration& config) { config.developerMode = true; }, false);
  EXPECT_TRUE(app->handleEvent(f4));
  EXPECT_FALSE(internals(*app).textureCache->replacementsEnabled());
  EXPECT_TRUE(app->handleEvent(f4));
  EXPECT_TRUE(internals(*app).textureCache->replacementsEnabled());
  SDL_Event other = f4;
  other.key.keysym.scancode = SDL_SCANCODE_F5;
  EXPECT_FALSE(app->handleEvent(other));
  other.type = SDL_KEYUP;
  EXPECT_FALSE(app->handleEvent(other)) << "the game's key goes up in the game";
  other = f4;
  other.type = SDL_KEYUP;
  EXPECT_TRUE(app->handleEvent(other)) << "the hotkey's key goes up in the hotkey";
  EXPECT_TRUE(internals(*app).textureCache->replacementsEnabled()) << "a release is no hotkey";

  // F1 opens the inspector, an overlay from set-up on, and closes it again.
  EXPECT_EQ(app->getPresentQueue()->overlays().size(), 1u);
  EXPECT_TRUE(app->handleEvent(f1));
  ASSERT_NE(internals(*app).openInspector(), nullptr);
  EXPECT_EQ(app->getPresentQueue()->overlays().size(), 1u);
  EXPECT_TRUE(app->handleEvent(f1));
  EXPECT_EQ(internals(*app).openInspector(), nullptr);

  // Once the application ended, the hotkeys take nothing.
  app->end();
  EXPECT_FALSE(app->handleEvent(f4));
  SDL_EventFilter filter = nullptr;
  void* userdata = nullptr;
  EXPECT_EQ(SDL_GetEventFilter(&filter, &userdata), SDL_FALSE) << "no process-wide filter";
  app.reset();
}

// F2 flips the workload queue's developer flag (every call drawn with the ubershaders), F3 the present queue's (the
// RDRAM image shown, "Present Early" off while set); flips from two threads at once are never lost.
TEST_F(ApplicationTest, F2AndF3FlipTheQueuesDeveloperFlags)
{
  auto app = makeApplication();
  testing::internal::CaptureStdout();
  ASSERT_EQ(app->setup(0), SetupResult::Success);
  testing::internal::GetCapturedStdout();
  app->changeUserConfig([](UserConfiguration& config) { config.developerMode = true; }, false);
  app->changeEnhancementConfig(
      [](Kiln::EnhancementConfiguration& config)
      { config.presentation.mode = Kiln::EnhancementConfiguration::PresentationMode::PresentEarly; });
  std::atomic<bool>& workloadFlag = app->getWorkloadQueue()->ubershadersOnly;
  std::atomic<bool>& presentFlag = app->getPresentQueue()->showRamImage;
  ASSERT_FALSE(workloadFlag);
  ASSERT_FALSE(presentFlag);
  ASSERT_TRUE(app->getState()->screen.presentsEarly());

  SDL_Event f2 = {};
  f2.type = SDL_KEYDOWN;
  f2.key.keysym.scancode = SDL_SCANCODE_F2;
  EXPECT_TRUE(app->handleEvent(f2));
  EXPECT_TRUE(workloadFlag);
  EXPECT_FALSE(presentFlag);
  app->processHotkey(2);
  EXPECT_TRUE(presentFlag);
  EXPECT_FALSE(app->getState()->screen.presentsEarly()) << "F3 turns Present Early off";
  app->processHotkey(1);
  app->processHotkey(2);
  EXPECT_FALSE(workloadFlag);
  EXPECT_FALSE(presentFlag);
  EXPECT_TRUE(app->getState()->screen.presentsEarly());

  // An even number of flips from two threads leaves each flag as it was.
  constexpr int Flips = 2000;
  const auto flip = [&app]
  {
    for (int i = 0; i < Flips; i++)
    {
      app->processHotkey(1 + uint32_t(i & 1));
    }
  };
  std::thread other(flip);
  flip();
  other.join();
  EXPECT_FALSE(workloadFlag);
  EXPECT_FALSE(presentFlag);
  app->end();
}

TEST_F(ApplicationTest, ConfigurationFileIsWrittenWhenMissingAndKeptWhenMalformed)
{
  m_appConfig.persistConfiguration = true;
  auto noInterface = [](UserConfiguration::GraphicsAPI) -> std::unique_ptr<easel::RenderInterface> { return nullptr; };
  {
    auto app = makeApplication();
    internals(*app).platform.createInterface = noInterface;
    testing::internal::CaptureStderr();
    app->setup(0);
    testing::internal::GetCapturedStderr();
    std::ifstream written(m_folder / "kiln.json");
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find("\"configuration\""), std::string::npos);
  }
  {
    std::ofstream(m_folder / "kiln.json") << "{ \"configuration\": { \"developerMode\": ";
    auto app = makeApplication();
    internals(*app).platform.createInterface = noInterface;
    testing::internal::CaptureStderr();
    app->setup(0);
    testing::internal::GetCapturedStderr();
    std::ifstream kept(m_folder / "kiln.json");
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "{ \"configuration\": { \"developerMode\": ");
  }
}
} // namespace
} // namespace KilnTest

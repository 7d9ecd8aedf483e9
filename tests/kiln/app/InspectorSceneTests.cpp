// The inspector over the test cartridge's frames: the Textures tab's packs and dumps and a replacement assigned in the
// Debugger tab change what the next presented frame shows, and a right click on a paused frame lists the draw calls
// under the mouse.
#include "easel/imgui/UiLock.h"
#include "kiln/app/Application.h"
#include "kiln/base/FileDialog.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/VIRenderer.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/inspector/GameEditor.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/PresetEditors.h"
#include "kiln/inspector/RenderTab.h"
#include "kiln/inspector/TexturesTab.h"
#include "kiln/public/Renderer.h"
#include "kiln/textures/ReplacementDatabase.h"
#include "kiln/textures/TextureCache.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/app/CartridgeSceneFixture.h"
#include "tests/kiln/inspector/DebuggerCapture.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/cartridge_frames.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>

// The buttons and tabs of each editor frame, recorded as they are drawn (the test binary links ImGui's Button,
// SmallButton and BeginTabItem wrapped): label, rectangle, and the window they are drawn in.
namespace
{
struct DrawnItem
{
  std::string label;
  ImRect rect;
  ImRect window;
  ImRect rootWindow;
  bool windowScrolls = false;
  std::string rootName;
  // Tabs: whether it was the selected one.
  bool selected = false;
};
std::mutex s_drawnMutex;
std::vector<DrawnItem> s_buttons;
std::vector<DrawnItem> s_tabs;
std::vector<std::string> s_headers;
// Cleared while the test counts the editors' allocations: recording allocates.
std::atomic<bool> s_recordItems{true};

void recordItem(std::vector<DrawnItem>& items, const char* label, bool selected = false)
{
  if (!s_recordItems)
  {
    return;
  }
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiWindow* root = window->RootWindow;
  std::lock_guard lock(s_drawnMutex);
  items.push_back({label, GImGui->LastItemData.Rect, window->Rect(), root->Rect(),
                   window->ScrollbarY || window->ScrollMax.y > 0.0f, root->Name, selected});
}
} // namespace

extern "C" bool __real__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size);
extern "C" bool __real__ZN5ImGui11SmallButtonEPKc(const char* label);
extern "C" bool __real__ZN5ImGui12BeginTabItemEPKcPbi(const char* label, bool* open, int flags);

extern "C" bool __wrap__ZN5ImGui6ButtonEPKcRK6ImVec2(const char* label, const ImVec2& size)
{
  const bool pressed = __real__ZN5ImGui6ButtonEPKcRK6ImVec2(label, size);
  recordItem(s_buttons, label);
  return pressed;
}

extern "C" bool __wrap__ZN5ImGui11SmallButtonEPKc(const char* label)
{
  const bool pressed = __real__ZN5ImGui11SmallButtonEPKc(label);
  recordItem(s_buttons, label);
  return pressed;
}

extern "C" bool __wrap__ZN5ImGui12BeginTabItemEPKcPbi(const char* label, bool* open, int flags)
{
  const bool selected = __real__ZN5ImGui12BeginTabItemEPKcPbi(label, open, flags);
  recordItem(s_tabs, label, selected);
  return selected;
}

// While set, every collapsing header and tree node of the editors opens.
std::atomic<bool> s_openEveryNode{false};

extern "C" bool __real__ZN5ImGui16CollapsingHeaderEPKci(const char* label, int flags);

extern "C" bool __wrap__ZN5ImGui16CollapsingHeaderEPKci(const char* label, int flags)
{
  if (s_openEveryNode)
  {
    ImGui::SetNextItemOpen(true);
  }
  const bool open = __real__ZN5ImGui16CollapsingHeaderEPKci(label, flags);
  if (s_recordItems)
  {
    std::lock_guard lock(s_drawnMutex);
    s_headers.emplace_back(label);
  }
  return open;
}

extern "C" bool __real__ZN5ImGui8TreeNodeEPKc(const char* label);

extern "C" bool __wrap__ZN5ImGui8TreeNodeEPKc(const char* label)
{
  if (s_openEveryNode)
  {
    ImGui::SetNextItemOpen(true);
  }
  return __real__ZN5ImGui8TreeNodeEPKc(label);
}

extern "C" bool __wrap__ZN5ImGui8TreeNodeEPKcS1_z(const char* id, const char* format, ...)
{
  if (s_openEveryNode)
  {
    ImGui::SetNextItemOpen(true);
  }
  va_list arguments;
  va_start(arguments, format);
  const bool open = ImGui::TreeNodeV(id, format, arguments);
  va_end(arguments);
  return open;
}

namespace
{
namespace fs = std::filesystem;
using Kiln::Application;
using Kiln::test::pixelAt;
using Kiln::test::PresentCapture;
using Kiln::test::setupQuietly;
using vesk::test::cartridge_scene::Rgb;

// Answers each file dialog with the next path of its list; an empty list cancels.
class ScriptedDialogs final : public Kiln::FileDialog::Provider
{
public:
  ScriptedDialogs() { Kiln::FileDialog::setProvider(this); }
  ~ScriptedDialogs() override { Kiln::FileDialog::setProvider(nullptr); }

  std::optional<fs::path> show(Kiln::FileDialog::Kind kind, const std::vector<Kiln::FileDialog::Filter>& filters,
                               const std::atomic<bool>&) override
  {
    kinds.push_back(kind);
    if (!filters.empty())
    {
      lastFilter = filters[0].name + ":" + filters[0].pattern;
    }
    if (unavailable)
    {
      return std::nullopt;
    }
    if (answers.empty())
    {
      return fs::path();
    }
    fs::path answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<fs::path> answers;
  // No dialog program could run.
  bool unavailable = false;
  std::vector<Kiln::FileDialog::Kind> kinds;
  std::string lastFilter;
};

class InspectorSceneTest : public Kiln::test::CartridgeApplicationTest
{
protected:
  void SetUp() override
  {
    CartridgeApplicationTest::SetUp();
    m_folder = m_appConfig.dataFolder / "files";
    std::string error;
    ASSERT_TRUE(m_cart.load(Kiln::test::cartridgeBuildDir() / "testcart" / "vesk3-test.elf", error)) << error;
    ASSERT_TRUE(m_cart.start()) << m_cart.error;
    makeApplication();
    ASSERT_EQ(setupQuietly(*m_app), Kiln::SetupResult::Success);
    m_app->getWorkloadQueue()->ubershadersOnly = true;
    m_app->changeUserConfig([](Kiln::UserConfiguration& config) { config.developerMode = true; }, false);
    m_capture = std::make_unique<PresentCapture>(*m_app->getPresentQueue());
  }

  void TearDown() override
  {
    if (m_app != nullptr)
    {
      m_app->end();
      m_capture.reset();
      m_renderer.reset();
      m_app = nullptr;
    }
    CartridgeApplicationTest::TearDown();
  }

  void makeApplication()
  {
    auto app = std::make_unique<Application>(m_core, m_appConfig);
    m_app = app.get();
    m_renderer = std::make_unique<Kiln::Renderer>(std::move(app));
  }

  // One game frame of the cartridge through the application, then its present; false when none came.
  bool presentFrame()
  {
    const uint32_t frame = m_frame++;
    const uint32_t start = m_cart.frame(frame);
    if (start == 0)
    {
      ADD_FAILURE() << m_cart.error;
      return false;
    }
    m_cart.copyToHostWords(m_rdram.get());
    m_app->processTask({m_cart.symbol("gGfxUcodeText") & 0x7FFFFF, m_cart.symbol("gGfxUcodeData") & 0x7FFFFF, start},
                       nullptr);
    m_cart.copyFromHostWords(m_rdram.get());
    showFramebuffer((frame & 1) != 0 ? 0x540000 : 0x500000);
    const uint64_t built = internals(*m_app).inspector->builtFrames();
    if (!m_capture->nextPresent(*m_app, std::chrono::seconds(60)).second)
    {
      return false;
    }
    // The present draws the inspector after its capture: the editor frame over it is built by then.
    return internals(*m_app).openInspector() == nullptr || editorFrameAfter(built);
  }

  // The swap chain's size as the present thread, which alone drives the swap chain, published it.
  std::pair<uint32_t, uint32_t> swapChainSize()
  {
    Kiln::SharedQueueResources& shared = *m_app->getSharedQueueResources();
    std::lock_guard lock(shared.mutex);
    return {shared.swapChainWidth, shared.swapChainHeight};
  }

  // Resizes the window and presents game frames until the swap chain has followed (at most 300).
  void resizeWindow(SDL_Window* window, int width, int height)
  {
    SDL_SetWindowSize(window, width, height);
    for (int i = 0; i < 300 && swapChainSize() != std::pair{uint32_t(width), uint32_t(height)}; i++)
    {
      ASSERT_TRUE(presentFrame());
    }
  }

  // Waits for an editor frame built after the count given; false when none came within a minute.
  bool editorFrameAfter(uint64_t built)
  {
    if (!internals(*m_app).inspector->waitForFrameAfter(built, std::chrono::minutes(1)))
    {
      ADD_FAILURE() << "no editor frame was built";
      return false;
    }
    return true;
  }

  // The pyramid's red checker square (testcart/game/gfx.c) in the last present.
  Rgb checkerSquare()
  {
    std::lock_guard lock(m_capture->mutex);
    return pixelAt(*m_capture, 150, 150);
  }

  // Game frames until the checker square satisfies wanted (at most frames of them); its last colour. The texture
  // thread takes up a loaded pack's replacements between frames: on a busy machine that may be after the next one.
  template <typename Wanted> Rgb checkerSquareOnceIt(Wanted wanted, int frames = 60)
  {
    Rgb colour{};
    for (int i = 0; i < frames; i++)
    {
      if (!presentFrame())
        break;
      colour = checkerSquare();
      if (wanted(colour))
        break;
    }
    return colour;
  }

  // Runs f holding the state as the graphics thread does: the inspector's frames on the present thread wait meanwhile.
  template <typename F> void withState(F f)
  {
    std::lock_guard lock(internals(*m_app).stateMutex);
    f();
  }

  // The Textures and Render tabs drawn into one inspector frame, as the editor draws them when they are selected.
  void drawTabs()
  {
    std::lock_guard state(internals(*m_app).stateMutex);
    const std::shared_ptr<Kiln::Inspector> open = internals(*m_app).openInspector();
    Kiln::Inspector& inspector = *open;
    inspector.newFrame();
    ImGui::Begin("Tabs");
    Kiln::drawTexturesTab(*m_app->getState(), *internals(*m_app).textureCache);
    Kiln::drawRenderTab(internals(*m_app).editorServices(), *m_app->getState(), inspector.graphicsAPI());
    ImGui::End();
    inspector.endFrame();
  }

  // Pauses the running game and finds the held frame's pyramid: the first textured call of a perspective projection.
  void pauseOnThePyramid(Kiln::Workload*& workload, Kiln::CallIndices& pyramid)
  {
    ASSERT_TRUE(presentFrame());
    ASSERT_TRUE(presentFrame());
    withState([&] { m_app->getState()->debugger.paused = true; });
    ASSERT_TRUE(presentFrame());
    workload = m_app->getState()->submitter.editorWorkload();
    ASSERT_NE(workload, nullptr);
    ASSERT_TRUE(workload->paused);
    pyramid = {UINT32_MAX, 0, 0};
    for (uint32_t p = 0; p < workload->fbPairCount && pyramid.fbPairIndex == UINT32_MAX; p++)
    {
      const Kiln::FramebufferPair& pair = workload->fbPairs[p];
      for (uint32_t j = 0; j < pair.projectionCount && pyramid.fbPairIndex == UINT32_MAX; j++)
      {
        const Kiln::Projection& projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.gameCallCount; k++)
        {
          if (projection.type == Kiln::ProjectionType::Perspective && projection.gameCalls[k].callDesc.tileCount > 0)
          {
            pyramid = {p, j, k};
            break;
          }
        }
      }
    }
    ASSERT_NE(pyramid.fbPairIndex, UINT32_MAX) << "no textured perspective call";
  }

  // Where the pyramid's middle (160, 150) of the 320x240 image lies in the window.
  SDL_Point pyramidInWindow()
  {
    const float scale[2] = {1.0f, 1.0f};
    const auto [swapWidth, swapHeight] = swapChainSize();
    const float swapSize[2] = {float(swapWidth), float(swapHeight)};
    const Kiln::VIRenderer::Rects rects =
        Kiln::VIRenderer::computeRects(swapSize, m_app->getState()->screen.lastVI(), scale, 1, false);
    int windowWidth = int(swapWidth);
    int windowHeight = int(swapHeight);
    if (internals(*m_app).appWindow->sdlWindow != nullptr)
    {
      SDL_GetWindowSize(internals(*m_app).appWindow->sdlWindow, &windowWidth, &windowHeight);
    }
    const float toWindowX = float(windowWidth) / swapSize[0];
    const float toWindowY = float(windowHeight) / swapSize[1];
    return {int(std::lround((rects.viewport.x + rects.viewport.width * 160.0f / 320.0f) * toWindowX)),
            int(std::lround((rects.viewport.y + rects.viewport.height * 150.0f / 240.0f) * toWindowY))};
  }

  // The texture hash of the call's first tile: the pyramid's checker.
  static uint64_t checkerOf(const Kiln::Workload& workload, const Kiln::CallIndices& call)
  {
    const Kiln::DrawCall& desc =
        workload.fbPairs[call.fbPairIndex].projections[call.projectionIndex].gameCalls[call.callIndex].callDesc;
    return workload.drawData.textureTiles[desc.tileIndex].textureReference;
  }

  void openInspector()
  {
    testing::internal::CaptureStdout();
    m_app->processHotkey(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(internals(*m_app).openInspector(), nullptr);
  }

  // A key going down through the window's event route; whether the route took it.
  bool keyDown(SDL_Scancode scancode)
  {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    const bool taken = m_app->handleEvent(event);
    event.type = SDL_KEYUP;
    m_app->handleEvent(event);
    return taken;
  }

  // A screen update with no graphics task before it, as a paused game sends them; false when no present came.
  bool screenUpdate() { return m_capture->nextPresent(*m_app, std::chrono::seconds(60)).second; }

  // One event through the inspector, as the window's event route hands it over.
  void sendEvent(const SDL_Event& event) { internals(*m_app).openInspector()->handleSdlEvent(event); }

  void typeText(const std::string& text)
  {
    SDL_Event event = {};
    event.type = SDL_TEXTINPUT;
    for (size_t at = 0; at < text.size(); at += sizeof(event.text.text) - 1)
    {
      std::snprintf(event.text.text, sizeof(event.text.text), "%s",
                    text.substr(at, sizeof(event.text.text) - 1).c_str());
      sendEvent(event);
      ASSERT_TRUE(presentFrame());
    }
  }

  // A key held over one editor frame.
  void pressKey(SDL_Scancode scancode)
  {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    sendEvent(event);
    ASSERT_TRUE(presentFrame());
    event.type = SDL_KEYUP;
    sendEvent(event);
    ASSERT_TRUE(presentFrame());
  }

  // A left click at a point of the inspector's display, each step in an editor frame of its own.
  void click(ImVec2 point)
  {
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = int(point.x);
    event.motion.y = int(point.y);
    sendEvent(event);
    ASSERT_TRUE(presentFrame());
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = int(point.x);
    event.button.y = int(point.y);
    sendEvent(event);
    ASSERT_TRUE(presentFrame());
    event.type = SDL_MOUSEBUTTONUP;
    sendEvent(event);
    ASSERT_TRUE(presentFrame());
  }

  // Clicks the Game editor's Debugger tab open.
  void openDebuggerTab();

  bool pathEntryWaiting() { return internals(*m_app).openInspector()->pathEntry().waiting(); }

  // Frames until the path-entry popup shows, its field taking the keyboard.
  void showPathEntry()
  {
    for (int i = 0; i < 3; i++)
    {
      ASSERT_TRUE(presentFrame()) << "the popup appears and its field takes the keyboard";
    }
    ASSERT_TRUE(pathEntryWaiting());
  }

  // Starts texture dumping where no dialog program runs (the caller's ScriptedDialogs): the popup asks for the folder.
  void askForADumpFolder()
  {
    testing::internal::CaptureStderr();
    withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
    testing::internal::GetCapturedStderr();
    showPathEntry();
  }

  // Answers the path-entry popup the way a user does: the path typed into its field, then Enter.
  void answerPathEntry(const fs::path& path)
  {
    ASSERT_NO_FATAL_FAILURE(showPathEntry());
    typeText(path.string());
    pressKey(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(pathEntryWaiting()) << "Enter answers with a path that exists";
  }

  fs::path m_folder;
  vesk::test::CartridgeFrames m_cart;
  uint32_t m_frame = 0;
  // The application behind the renderer's front door, which owns it.
  std::unique_ptr<Kiln::Renderer> m_renderer;
  Application* m_app = nullptr;
  std::unique_ptr<PresentCapture> m_capture;
};

// The dumped textures of a folder: hash to the tile description written with it.
std::map<std::string, nlohmann::json> dumpedTiles(const fs::path& folder)
{
  std::map<std::string, nlohmann::json> tiles;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
  {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".v5.tile.json";
    if (name.size() == 16 + suffix.size() && name.ends_with(suffix))
    {
      std::ifstream file(entry.path());
      tiles[name.substr(0, 16)] = nlohmann::json::parse(file);
    }
  }
  return tiles;
}

// The hash of the checker, the 32x32 16-bit RGBA texture among the dumped ones; empty when none was dumped.
std::string checkerHash(const std::map<std::string, nlohmann::json>& tiles)
{
  std::string checker;
  for (const auto& [hash, tile] : tiles)
  {
    if (tile["width"] == 32 && tile["height"] == 32 && tile["tile"]["fmt"] == 0 && tile["tile"]["siz"] == 2)
    {
      checker = hash;
    }
  }
  return checker;
}

// A pack database that replaces one texture hash with "checker.png", loaded before the call returns.
std::string packDatabase(const std::string& hash)
{
  nlohmann::json database = {
      {"configuration", {{"configurationVersion", 3}, {"defaultOperation", "preload"}, {"hashVersion", 5}}},
      {"textures", {{{"path", "checker"}, {"hashes", {{"kiln", hash}}}}}}};
  return database.dump(4);
}

TEST_F(InspectorSceneTest, TexturePacksAndDumpsOfTheTexturesTabReachTheNextFrame)
{
  openInspector();
  ScriptedDialogs dialogs;

  // Dumping: every texture of the frames is written once, named by its hash.
  const fs::path dumps = m_folder / "dumps";
  fs::create_directories(dumps);
  dialogs.answers = {dumps};
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  const std::set<uint64_t> dumped = m_app->getState()->submitter.textureUploadTracker.dumpedHashes;
  const std::map<std::string, nlohmann::json> tiles = dumpedTiles(dumps);
  ASSERT_EQ(tiles.size(), dumped.size());
  for (uint64_t hash : dumped)
  {
    const std::string name = Kiln::ReplacementDatabase::hashToString(hash);
    EXPECT_TRUE(tiles.count(name) != 0) << name;
    EXPECT_EQ(fs::file_size(dumps / (name + ".v5.tmem")), 4096u) << name;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dumps))
  {
    fs::remove(entry.path());
  }
  ASSERT_TRUE(presentFrame());
  EXPECT_TRUE(fs::is_empty(dumps)) << "a texture is dumped once";
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  EXPECT_TRUE(m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder.empty()) << "stopped";
  ASSERT_EQ(dialogs.kinds.size(), 1u) << "stopping asks nothing";

  // The checker is the 32x32 16-bit RGBA texture of the dump.
  const std::string checker = checkerHash(tiles);
  ASSERT_FALSE(checker.empty()) << "no 32x32 RGBA16 texture was dumped";
  const Rgb original = checkerSquare();
  ASSERT_GT(original.r, original.g + 15) << original;

  // A folder pack and the same pack as a .ktz file each turn the red square green; unloading brings it back.
  const std::string green = KilnTest::makePng(32, 32, 0xFF00FF00u);
  const fs::path folderPack = m_folder / "pack";
  KilnTest::writePackFile(folderPack / "kiln.json", packDatabase(checker));
  KilnTest::writePackFile(folderPack / "checker.png", green);
  const fs::path zipPack = m_folder / "pack.ktz";
  KilnTest::writePackFile(zipPack,
                          vesk::test::make_zip({{"kiln.json", packDatabase(checker), 8}, {"checker.png", green, 0}}));
  for (const auto& [location, load] :
       {std::pair{folderPack, &Kiln::loadDirectoryFromDialog}, std::pair{zipPack, &Kiln::loadPackFromDialog}})
  {
    SCOPED_TRACE(location.filename().string());
    dialogs.answers = {location};
    load(*internals(*m_app).textureCache);
    const Kiln::ReplacementPackState packs = internals(*m_app).textureCache->replacementPackState();
    ASSERT_EQ(packs.directories.size(), 1u);
    EXPECT_EQ(packs.directories[0].path, location);
    EXPECT_EQ(packs.singleDirectory, location == folderPack);
    EXPECT_EQ(packs.defaultOperation, Kiln::ReplacementOperation::Preload);
    drawTabs();
    const Rgb replaced = checkerSquareOnceIt([](const Rgb& c) { return c.g > c.r + 15; });
    EXPECT_GT(replaced.g, replaced.r + 15) << replaced;

    internals(*m_app).textureCache->unloadReplacementTextures();
    EXPECT_TRUE(internals(*m_app).textureCache->replacementPackState().directories.empty());
    ASSERT_TRUE(presentFrame());
    const Rgb restored = checkerSquare();
    EXPECT_GT(restored.r, restored.g + 15) << restored;
  }
  EXPECT_EQ(dialogs.lastFilter, "KTZ Files:ktz");

  // "Load packs" asks until a dialog is cancelled and loads both at once: not a single folder any more.
  dialogs.answers = {zipPack, folderPack};
  withState([&] { Kiln::loadPacksFromDialogs(*internals(*m_app).textureCache); });
  const Kiln::ReplacementPackState both = internals(*m_app).textureCache->replacementPackState();
  ASSERT_EQ(both.directories.size(), 2u);
  EXPECT_EQ(both.directories[0].path, zipPack);
  EXPECT_FALSE(both.singleDirectory);
  drawTabs();
  const Rgb replaced = checkerSquareOnceIt([](const Rgb& c) { return c.g > c.r + 15; });
  EXPECT_GT(replaced.g, replaced.r + 15) << replaced;

  // A pack that cannot be opened leaves nothing listed as loaded; the tab's report names it.
  dialogs.answers = {m_folder / "missing.ktz"};
  testing::internal::CaptureStderr();
  withState([&] { Kiln::loadPackFromDialog(*internals(*m_app).textureCache); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to identify what type of filesystem the path is."),
            std::string::npos);
  const Kiln::ReplacementPackState failed = internals(*m_app).textureCache->replacementPackState();
  EXPECT_TRUE(failed.directories.empty());
  ASSERT_EQ(failed.loadErrors.size(), 1u);
  EXPECT_EQ(failed.loadErrors[0].pack, m_folder / "missing.ktz");
  // The tab lists the request that failed, with nothing to edit.
  std::lock_guard state(internals(*m_app).stateMutex);
  std::lock_guard ui(easel::uiLock());
  KilnTest::ImGuiFrames frames;
  const std::string tab =
      frames.frame([&] { Kiln::drawTexturesTab(*m_app->getState(), *internals(*m_app).textureCache); });
  EXPECT_TRUE(KilnTest::contains(tab, "Texture replacement path: " + (m_folder / "missing.ktz").string())) << tab;
  EXPECT_FALSE(KilnTest::contains(tab, "Default Shift")) << tab;
}

// A folder pack without replacements: the pyramid's checker, picked from the paused frame's open call, is assigned a
// green image through the replacement panel; the pack's database names the hash and the next frame shows green.
TEST_F(InspectorSceneTest, AReplacementAssignedInTheDebuggerReachesTheNextFrame)
{
  openInspector();
  const fs::path pack = m_folder / "pack";
  nlohmann::json empty = {
      {"configuration", {{"configurationVersion", 3}, {"defaultOperation", "preload"}, {"hashVersion", 5}}},
      {"textures", nlohmann::json::array()}};
  KilnTest::writePackFile(pack / "kiln.json", empty.dump(4));
  KilnTest::writePackFile(pack / "images" / "green.png", KilnTest::makePng(32, 32, 0xFF00FF00u));
  ScriptedDialogs dialogs;
  dialogs.answers = {pack};
  withState([&] { Kiln::loadDirectoryFromDialog(*internals(*m_app).textureCache); });
  ASSERT_TRUE(internals(*m_app).textureCache->replacementPackState().singleDirectory);
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  const Rgb original = checkerSquare();
  ASSERT_GT(original.r, original.g + 15) << original;

  // Paused, the held frame's pyramid is the first textured call of a perspective projection.
  Kiln::Workload* workload = nullptr;
  Kiln::CallIndices pyramid;
  ASSERT_NO_FATAL_FAILURE(pauseOnThePyramid(workload, pyramid));
  const uint64_t checker = checkerOf(*workload, pyramid);
  ASSERT_NE(checker, 0u);

  {
    // No editor frame of the open inspector meanwhile: they copy the state's debugger settings into the editor.
    std::lock_guard state(internals(*m_app).stateMutex);
    std::lock_guard ui(easel::uiLock());
    KilnTest::ImGuiFrames frames;
    Kiln::DebuggerSources sources;
    sources.textureCache = internals(*m_app).textureCache.get();
    internals(*m_app).debuggerEditor->selectedCall = pyramid;
    internals(*m_app).debuggerEditor->revealSelectedCall = true;
    Kiln::CallIndices presetCall;
    const std::string details =
        frames.frame([&] { internals(*m_app).debuggerEditor->inspect(sources, *workload, presetCall); });
    char hash[40];
    std::snprintf(hash, sizeof(hash), "Hash: 0x%016" PRIx64, checker);
    ASSERT_TRUE(KilnTest::contains(details, hash)) << hash;

    dialogs.answers = {pack / "images" / "green.png"};
    frames.frame([&] { internals(*m_app).debuggerEditor->replaceTexture(sources.textureCache, checker, 0); });
    EXPECT_TRUE(dialogs.answers.empty()) << "the image was asked for";
  }

  std::ifstream file(pack / "kiln.json");
  const nlohmann::json database = nlohmann::json::parse(file);
  ASSERT_EQ(database["textures"].size(), 1u) << database.dump();
  EXPECT_EQ(database["textures"][0]["path"], "images/green");
  EXPECT_EQ(database["textures"][0]["hashes"]["kiln"], Kiln::ReplacementDatabase::hashToString(checker));

  withState([&] { m_app->getState()->debugger.paused = false; });
  const Rgb replaced = checkerSquareOnceIt([](const Rgb& c) { return c.g > c.r + 15; });
  EXPECT_GT(replaced.g, replaced.r + 15) << replaced;
}

// Replace pressed in a frame of the inspector's, as the user does: the dialog is shown on a thread of its own and its
// answer, a file outside the pack, runs in the inspector's next frame before any window. The pack stays as it was and
// the panel that asked shows the refusal when drawn next.
TEST_F(InspectorSceneTest, AReplaceAnsweredAfterItsFrameRefusesAFileOutsideThePack)
{
  openInspector();
  const fs::path pack = m_folder / "pack";
  const std::string database = R"({"configuration": {"hashVersion": 5}, "textures": []})";
  KilnTest::writePackFile(pack / "kiln.json", database);
  KilnTest::writePackFile(m_folder / "outside.png", KilnTest::makePng(32, 32, 0xFF00FF00u));
  ScriptedDialogs dialogs;
  dialogs.answers = {pack};
  withState([&] { Kiln::loadDirectoryFromDialog(*internals(*m_app).textureCache); });
  ASSERT_TRUE(internals(*m_app).textureCache->replacementPackState().singleDirectory);
  ASSERT_TRUE(presentFrame());

  Kiln::DebuggerInspector& debugger = *internals(*m_app).debuggerEditor;
  Kiln::TextureCache* cache = internals(*m_app).textureCache.get();
  constexpr uint64_t Hash = 0x0123456789ABCDEF;
  dialogs.answers = {m_folder / "outside.png"};
  {
    std::lock_guard state(internals(*m_app).stateMutex);
    std::lock_guard ui(easel::uiLock());
    KilnTest::ImGuiFrames frames;
    Kiln::FileDialog::Deferred deferred;
    frames.frame([&] { debugger.replaceTexture(cache, Hash, 0); });
  }
  while (Kiln::FileDialog::isOpen.load())
  {
    std::this_thread::yield();
  }
  EXPECT_TRUE(dialogs.answers.empty()) << "the image was asked for";
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(KilnTest::readWholeFile(pack / "kiln.json"), database);
  EXPECT_FALSE(cache->hasReplacement(Hash));

  std::lock_guard state(internals(*m_app).stateMutex);
  std::lock_guard ui(easel::uiLock());
  KilnTest::ImGuiFrames frames;
  bool refused = false;
  frames.frame(
      [&]
      {
        debugger.inspectTextureReplacement(cache, Hash, 0);
        refused = ImGui::IsPopupOpen("Replace error");
      });
  EXPECT_TRUE(refused);
}

// A right click on the pyramid of a paused frame lists the calls under the mouse, front first, each once.
TEST_F(InspectorSceneTest, RightClickOnAPausedFrameListsThePyramidsCalls)
{
  // The editor's window starts collapsed in the top-left corner, away from the pyramid.
  fs::create_directories(m_appConfig.dataFolder);
  std::ofstream(m_appConfig.dataFolder / "kiln-imgui.ini")
      << "[Window][Game editor]\nPos=0,0\nSize=120,40\nCollapsed=1\n";
  openInspector();
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  withState([&] { m_app->getState()->debugger.paused = true; });
  m_miIntr = 0;
  m_app->processDisplayLists(m_rdram.get(), m_cart.frame(m_frame), 0, true);
  EXPECT_NE(m_miIntr, 0u) << "a paused frame still completes its task";

  const std::shared_ptr<Kiln::Inspector> inspector = internals(*m_app).openInspector();
  const SDL_Point pyramid = pyramidInWindow();
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = pyramid.x;
  motion.motion.y = pyramid.y;
  SDL_Event press = {};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_RIGHT;
  press.button.x = motion.motion.x;
  press.button.y = motion.motion.y;
  EXPECT_FALSE(inspector->handleSdlEvent(motion)) << "the mouse is over the game, not the editor";
  inspector->handleSdlEvent(press);
  ASSERT_TRUE(m_capture->nextPresent(*m_app, std::chrono::seconds(60)).second) << "the paused frame is shown again";
  // The move and the press take a frame each, and an editor frame begun before they were queued takes neither.
  bool listed = false;
  for (int frame = 0; frame < 4 && !listed; frame++)
  {
    ASSERT_TRUE(editorFrameAfter(internals(*m_app).inspector->builtFrames()));
    std::lock_guard noEditorFrames(internals(*m_app).stateMutex);
    listed = !internals(*m_app).debuggerEditor->popupCallIndices.empty();
  }
  std::lock_guard noEditorFrames(internals(*m_app).stateMutex);

  const std::vector<Kiln::CallIndices>& calls = internals(*m_app).debuggerEditor->popupCallIndices;
  ASSERT_FALSE(calls.empty()) << "the popup lists the calls under the mouse";
  EXPECT_EQ(std::set<Kiln::CallIndices>(calls.begin(), calls.end()).size(), calls.size()) << "each call once";
  const Kiln::Workload& workload = *m_app->getState()->submitter.editorWorkload();
  for (const Kiln::CallIndices& call : calls)
  {
    ASSERT_LT(call.fbPairIndex, workload.fbPairCount);
    ASSERT_LT(call.projectionIndex, workload.fbPairs[call.fbPairIndex].projectionCount);
  }
  // Rectangles rank by their place in the frame and triangles by their depth: the two 3D calls under the mouse are
  // the pyramid and, behind it, the ground it stands on, which the cartridge draws first (testcart/game/gfx.c).
  std::vector<Kiln::CallIndices> perspective;
  for (const Kiln::CallIndices& call : calls)
  {
    if (workload.fbPairs[call.fbPairIndex].projections[call.projectionIndex].type == Kiln::ProjectionType::Perspective)
    {
      perspective.push_back(call);
    }
  }
  ASSERT_EQ(perspective.size(), 2u);
  EXPECT_EQ(perspective[0].fbPairIndex, perspective[1].fbPairIndex);
  EXPECT_GT(perspective[0].callIndex, perspective[1].callIndex) << "the pyramid is listed before the ground";
  m_app->getState()->debugger.paused = false;
}
// A change of the Configuration tab's resolution rows reaches the next frame's resolution scale and, once the queues
// took it up, kiln.json.
TEST_F(InspectorSceneTest, ConfigurationChangesReachTheNextFrameAndKilnJson)
{
  m_app->end();
  m_capture.reset();
  m_renderer.reset();
  m_appConfig.persistConfiguration = true;
  makeApplication();
  ASSERT_EQ(setupQuietly(*m_app), Kiln::SetupResult::Success);
  m_capture = std::make_unique<PresentCapture>(*m_app->getPresentQueue());
  m_app->changeUserConfig([](Kiln::UserConfiguration& config) { config.developerMode = true; }, false);
  openInspector();
  ASSERT_TRUE(presentFrame());
  const fs::path kilnJson = m_appConfig.dataFolder / "kiln.json";
  ASSERT_TRUE(fs::exists(kilnJson));

  // What the "Resolution Mode" and "Resolution Multiplier" rows write, with the flags they raise, under the State lock
  // as an editor frame holds it.
  Kiln::UserConfiguration& user = internals(*m_app).configurations.user;
  const uint32_t samples = m_app->userConfig().msaaSampleCount();
  Kiln::EditorChanges changes;
  changes.framebuffers = true;
  withState(
      [&]
      {
        user.resolution = Kiln::UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = 3.0;
        Kiln::applyEditorChanges(internals(*m_app).editorServices(), *m_app->getState(), changes, samples);
      });
  EXPECT_TRUE(m_app->getState()->userConfigSavePending);
  ASSERT_TRUE(presentFrame());
  {
    std::lock_guard lock(m_app->getSharedQueueResources()->mutex);
    EXPECT_FLOAT_EQ(m_app->getSharedQueueResources()->frameScale[1], 3.0f)
        << "the frame was drawn three times as large";
  }
  // The first display list after the queues applied it writes the file.
  ASSERT_TRUE(presentFrame());
  EXPECT_FALSE(m_app->getState()->userConfigSavePending);
  std::ifstream file(kilnJson);
  const nlohmann::json saved = nlohmann::json::parse(file);
  const nlohmann::json& configuration = saved.contains("configuration") ? saved["configuration"] : saved;
  EXPECT_EQ(configuration["resolution"], "Manual") << saved.dump();
  EXPECT_EQ(configuration["resolutionMultiplier"], 3.0) << saved.dump();

  // Out-of-range values typed into the fields are clamped when the change is applied.
  withState(
      [&]
      {
        user.resolutionMultiplier = 100.0;
        Kiln::applyEditorChanges(internals(*m_app).editorServices(), *m_app->getState(), changes, samples);
      });
  EXPECT_EQ(m_app->userConfig().resolutionMultiplier, 32.0);
}

// No dialog program can run: the Textures tab asks in the inspector's path-entry popup, and a pack typed there is
// loaded and a dump folder typed there starts a dump.
TEST_F(InspectorSceneTest, WithoutADialogProgramThePathEntryPopupLoadsAPackAndStartsADump)
{
  openInspector();
  ScriptedDialogs dialogs;
  dialogs.unavailable = true;
  const fs::path zipPack = m_folder / "pack.ktz";
  KilnTest::writePackFile(zipPack, vesk::test::make_zip({{"kiln.json", packDatabase("0000000000000001"), 8}}));

  testing::internal::CaptureStderr();
  withState([&] { Kiln::loadPackFromDialog(*internals(*m_app).textureCache); });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(internals(*m_app).textureCache->replacementPackState().directories.empty()) << "answered later";
  EXPECT_TRUE(said.empty() || said.find("neither zenity nor kdialog") != std::string::npos) << said;
  answerPathEntry(zipPack);
  const Kiln::ReplacementPackState packs = internals(*m_app).textureCache->replacementPackState();
  ASSERT_EQ(packs.directories.size(), 1u);
  EXPECT_EQ(packs.directories[0].path, zipPack);

  const fs::path dumps = m_folder / "dumps";
  fs::create_directories(dumps);
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  answerPathEntry(dumps);
  EXPECT_EQ(m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder, dumps);
  ASSERT_TRUE(presentFrame());
  EXPECT_FALSE(fs::is_empty(dumps)) << "the dump started";

  // Escape cancels: nothing changes.
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(presentFrame());
  }
  pressKey(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(pathEntryWaiting());
  EXPECT_TRUE(m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder.empty());
}

// A pack whose database does not parse and whose image cannot be read: the Textures tab's state says so, with the
// image's name on standard error; F4's switch is part of it.
TEST_F(InspectorSceneTest, PackErrorsAndTheReplacementSwitchAreShown)
{
  openInspector();
  ScriptedDialogs dialogs;
  const fs::path broken = m_folder / "broken";
  KilnTest::writePackFile(broken / "kiln.json", "{ \"configuration\": ");
  dialogs.answers = {broken};
  testing::internal::CaptureStderr();
  withState([&] { Kiln::loadDirectoryFromDialog(*internals(*m_app).textureCache); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON parsing error"), std::string::npos);
  Kiln::ReplacementPackState packs = internals(*m_app).textureCache->replacementPackState();
  ASSERT_EQ(packs.loadErrors.size(), 1u);
  EXPECT_NE(packs.loadErrors[0].message.find("JSON parsing error"), std::string::npos);
  EXPECT_EQ(packs.loadErrors[0].pack, broken);

  // The dumped checker's hash, replaced by a file that is no image.
  const fs::path dumps = m_folder / "dumps";
  fs::create_directories(dumps);
  dialogs.answers = {dumps};
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  withState([&] { Kiln::toggleTextureDumping(*m_app->getState()); });
  const std::string checker = checkerHash(dumpedTiles(dumps));
  ASSERT_FALSE(checker.empty());
  const fs::path pack = m_folder / "pack";
  KilnTest::writePackFile(pack / "kiln.json", packDatabase(checker));
  KilnTest::writePackFile(pack / "checker.png", "not a png");
  dialogs.answers = {pack};
  testing::internal::CaptureStderr();
  withState([&] { Kiln::loadDirectoryFromDialog(*internals(*m_app).textureCache); });
  for (int i = 0; i < 60 && internals(*m_app).textureCache->replacementPackState().unreadableImages == 0; i++)
  {
    ASSERT_TRUE(presentFrame());
  }
  const std::string said = testing::internal::GetCapturedStderr();
  packs = internals(*m_app).textureCache->replacementPackState();
  EXPECT_TRUE(packs.loadErrors.empty()) << "a new load starts a new report";
  EXPECT_EQ(packs.unreadableImages, 1u);
  EXPECT_NE(said.find("Texture pack image could not be read: checker.png (not a PNG or DDS image)"), std::string::npos)
      << said;
  EXPECT_EQ(packs.imagesLoading, 0u);

  EXPECT_TRUE(packs.replacementsEnabled);
  m_app->processHotkey(3);
  EXPECT_FALSE(internals(*m_app).textureCache->replacementPackState().replacementsEnabled);
  m_app->processHotkey(3);
}

// The Configuration tab saves through the host's settings file when kiln.json is not kept: the store gets the
// applied configuration.
TEST_F(InspectorSceneTest, ConfigurationChangesGoToTheHostsSettingsStore)
{
  std::vector<Kiln::UserConfiguration> saved;
  m_app->setSettingsStore({"graphics.cfg",
                           {"resolution", "resolutionMultiplier"},
                           [&saved](const Kiln::UserConfiguration& config)
                           {
                             saved.push_back(config);
                             return std::vector<std::string>{"kept for the run"};
                           }});
  Kiln::UserConfiguration& user = internals(*m_app).configurations.user;
  const uint32_t samples = m_app->userConfig().msaaSampleCount();
  Kiln::EditorChanges changes;
  changes.framebuffers = true;
  Kiln::EditorServices services = internals(*m_app).editorServices();
  services.persistsConfiguration = false;
  withState(
      [&]
      {
        user.resolution = Kiln::UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = 100.0;
        Kiln::applyEditorChanges(services, *m_app->getState(), changes, samples);
      });
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].resolution, Kiln::UserConfiguration::Resolution::Manual);
  EXPECT_EQ(saved[0].resolutionMultiplier, 32.0) << "the store gets the validated configuration";

  // Only configuration changes reach it.
  changes = {};
  changes.enhancement = true;
  withState([&] { Kiln::applyEditorChanges(services, *m_app->getState(), changes, samples); });
  EXPECT_EQ(saved.size(), 1u);
}

// The items of the next editor frame.
std::pair<std::vector<DrawnItem>, std::vector<DrawnItem>> itemsOfAFrame(const std::function<bool()>& frame)
{
  {
    std::lock_guard lock(s_drawnMutex);
    s_buttons.clear();
    s_tabs.clear();
  }
  EXPECT_TRUE(frame());
  std::lock_guard lock(s_drawnMutex);
  return {s_buttons, s_tabs};
}

void InspectorSceneTest::openDebuggerTab()
{
  ASSERT_TRUE(presentFrame());
  const auto tabs = itemsOfAFrame([this] { return presentFrame(); }).second;
  const auto debuggerTab =
      std::find_if(tabs.begin(), tabs.end(), [](const DrawnItem& tab) { return tab.label == "Debugger"; });
  ASSERT_NE(debuggerTab, tabs.end());
  click(debuggerTab->rect.GetCenter());
  const auto buttons = itemsOfAFrame([this] { return presentFrame(); }).first;
  ASSERT_TRUE(
      std::any_of(buttons.begin(), buttons.end(), [](const DrawnItem& button) { return button.label == "Pause (F4)"; }))
      << "the Debugger tab opened";
}

bool inside(const ImRect& inner, const ImRect& outer)
{
  constexpr float Slack = 1.0f;
  return inner.Min.x >= outer.Min.x - Slack && inner.Min.y >= outer.Min.y - Slack &&
         inner.Max.x <= outer.Max.x + Slack && inner.Max.y <= outer.Max.y + Slack;
}

// At 1280x720 and 800x600 the Game editor fits the window, its tabs come in the order Configuration, Textures,
// Debugger, Render, Presets, and every button of every tab (and of the Presets tab's own tabs) is inside the window: on
// screen, or in a region that scrolls to it.
TEST_F(InspectorSceneTest, EveryButtonOfEveryTabIsInsideTheWindow)
{
  openInspector();
  ScriptedDialogs dialogs;
  // A loaded folder pack shows the Textures tab's every button.
  const fs::path pack = m_folder / "pack";
  KilnTest::writePackFile(pack / "kiln.json", packDatabase("0000000000000001"));
  dialogs.answers = {pack};
  withState([&] { Kiln::loadDirectoryFromDialog(*internals(*m_app).textureCache); });
  SDL_Window* window = internals(*m_app).appWindow->sdlWindow;
  ASSERT_NE(window, nullptr);
  const auto frame = [this] { return presentFrame(); };

  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{800, 600}})
  {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_NO_FATAL_FAILURE(resizeWindow(window, width, height));
    ASSERT_EQ(swapChainSize().first, uint32_t(width)) << "the swap chain follows the window";
    const ImRect display(0.0f, 0.0f, float(width), float(height));

    std::vector<std::string> tabLabels;
    for (const DrawnItem& tab : itemsOfAFrame(frame).second)
    {
      if (tab.rootName == "Game editor")
      {
        tabLabels.push_back(tab.label);
      }
    }
    ASSERT_GE(tabLabels.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(tabLabels.begin(), tabLabels.begin() + 5),
              (std::vector<std::string>{"Configuration", "Textures", "Debugger", "Render", "Presets"}));

    for (const std::string path : {"Configuration", "Textures", "Debugger", "Render", "Presets", "Presets/Materials",
                                   "Presets/Scenes", "Presets/Lights"})
    {
      SCOPED_TRACE(path);
      const std::string label = path.substr(path.find('/') + 1);
      const auto tabs = itemsOfAFrame(frame).second;
      const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const DrawnItem& t) { return t.label == label; });
      ASSERT_NE(tab, tabs.end());
      ASSERT_TRUE(inside(tab->rect, display)) << "the tab can be clicked";
      click(tab->rect.GetCenter());
      // The footers measure themselves in the first frame.
      ASSERT_TRUE(presentFrame());
      const auto [buttons, shownTabs] = itemsOfAFrame(frame);
      int checked = 0;
      for (const DrawnItem& button : buttons)
      {
        if (button.rootName != "Game editor" || button.rect.GetWidth() <= 0.0f)
        {
          continue;
        }
        checked++;
        EXPECT_TRUE(inside(button.rootWindow, display)) << button.label << ": the editor leaves the window";
        const bool reachable = button.windowScrolls
                                   ? button.rect.Min.x >= display.Min.x && button.rect.Max.x <= display.Max.x + 1.0f
                                   : inside(button.rect, button.window) && inside(button.rect, display);
        EXPECT_TRUE(reachable) << button.label << " at " << button.rect.Min.x << "," << button.rect.Min.y << " - "
                               << button.rect.Max.x << "," << button.rect.Max.y << " in " << button.window.Min.x << ","
                               << button.window.Min.y << " - " << button.window.Max.x << "," << button.window.Max.y;
      }
      if (path == "Textures")
      {
        EXPECT_GE(checked, 8) << "Load pack .. Unload textures, Load packs, Load directories";
      }
    }
    for (const DrawnItem& button : itemsOfAFrame(frame).first)
    {
      EXPECT_TRUE(inside(button.rootWindow, display)) << button.rootName << " leaves the window";
    }
  }
}

#ifdef KILN_TEST_COUNTS_ALLOCATIONS
thread_local bool t_countAllocations = false;

bool countedThread()
{
  return t_countAllocations;
}

// The frames of every tab of the Game editor, as the host shows it (its settings file keeping some rows), allocate
// nothing once the tab has been shown: the present thread builds them whenever the graphics thread built none since
// the last present.
TEST_F(InspectorSceneTest, EditorFramesOfEveryTabAllocateNothing)
{
  m_app->setSettingsStore({"graphics.cfg",
                           {"resolution", "resolutionMultiplier", "antialiasing", "aspectRatio", "refreshRate"},
                           [](const Kiln::UserConfiguration&) { return std::vector<std::string>{}; }});
  openInspector();
  const auto frame = [this] { return presentFrame(); };
  ASSERT_TRUE(presentFrame());
  // The Presets tab's own tabs after it.
  for (const std::string label :
       {"Configuration", "Textures", "Debugger", "Render", "Presets", "Materials", "Scenes", "Lights"})
  {
    SCOPED_TRACE(label);
    const auto tabs = itemsOfAFrame(frame).second;
    const auto tab = std::find_if(tabs.begin(), tabs.end(),
                                  [&](const DrawnItem& t) { return t.label == label && t.rootName == "Game editor"; });
    ASSERT_NE(tab, tabs.end());
    click(tab->rect.GetCenter());
    ASSERT_TRUE(presentFrame());
    Kiln::InspectorOverlay& overlay = *internals(*m_app).inspector;
    uint64_t allocations = 0;
    s_recordItems = false;
    withState(
        [&]
        {
          t_countAllocations = true;
          vesk::test::start_counting_allocations(countedThread);
          for (int i = 0; i < 4; i++)
          {
            overlay.stateHeld(true);
          }
          allocations = vesk::test::stop_counting_allocations();
          t_countAllocations = false;
        });
    s_recordItems = true;
    EXPECT_EQ(allocations, 0u) << "allocations in 4 editor frames";
  }
}
#endif

// Holds the graphics task before its list is read until released, as the host's test stall does.
class HoldingObserver final : public Kiln::TaskObserver
{
public:
  void beforeInterpretation(Kiln::TaskView&, const Kiln::GraphicsTask&) override
  {
    std::unique_lock lock(m_mutex);
    m_held = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released; });
  }
  void onCommand(Kiln::TaskView&, uint32_t, uint32_t, uint32_t) override {}
  void afterInterpretation(Kiln::TaskView&) override {}

  bool waitUntilHeld()
  {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held; });
  }
  void release()
  {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

// While the graphics task is held no game frame and no screen update comes; the last image is shown again with the
// inspector over it, and a click on the Debugger tab opens it.
TEST_F(InspectorSceneTest, TheInspectorAnswersWhileTheGraphicsTaskIsHeld)
{
  openInspector();
  ASSERT_TRUE(presentFrame());
  const auto tabs = itemsOfAFrame([this] { return presentFrame(); }).second;
  const auto debuggerTab =
      std::find_if(tabs.begin(), tabs.end(), [](const DrawnItem& tab) { return tab.label == "Debugger"; });
  ASSERT_NE(debuggerTab, tabs.end());

  HoldingObserver held;
  const uint32_t start = m_cart.frame(m_frame++);
  ASSERT_NE(start, 0u) << m_cart.error;
  m_cart.copyToHostWords(m_rdram.get());
  std::thread graphics(
      [&]
      {
        m_app->processTask(
            {m_cart.symbol("gGfxUcodeText") & 0x7FFFFF, m_cart.symbol("gGfxUcodeData") & 0x7FFFFF, start}, &held);
      });
  struct Release
  {
    HoldingObserver& held;
    std::thread& graphics;
    ~Release()
    {
      held.release();
      graphics.join();
    }
  } release{held, graphics};
  ASSERT_TRUE(held.waitUntilHeld());

  // Each step in an editor frame of its own, all built while the task is held.
  const ImVec2 point = debuggerTab->rect.GetCenter();
  const auto step = [&](SDL_Event event)
  {
    const uint64_t built = internals(*m_app).inspector->builtFrames();
    sendEvent(event);
    return editorFrameAfter(built + 1);
  };
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = int(point.x);
  event.motion.y = int(point.y);
  ASSERT_TRUE(step(event));
  event = {};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = int(point.x);
  event.button.y = int(point.y);
  ASSERT_TRUE(step(event));
  event.type = SDL_MOUSEBUTTONUP;
  ASSERT_TRUE(step(event));
  const auto buttons = itemsOfAFrame(
                           [this]
                           {
                             const uint64_t built = internals(*m_app).inspector->builtFrames();
                             return editorFrameAfter(built + 1);
                           })
                           .first;
  EXPECT_TRUE(
      std::any_of(buttons.begin(), buttons.end(), [](const DrawnItem& button) { return button.label == "Pause (F4)"; }))
      << "the Debugger tab opened";
  EXPECT_GT(m_app->getPresentQueue()->repeatedPresentCount.load(), 0u) << "the last image was shown again";
}

// The graphics thread runs the game's frames back to back and takes the state again as soon as it let it go: the
// inspector's frames still come, about one a game frame.
TEST_F(InspectorSceneTest, TheInspectorKeepsBuildingFramesWhileTheGameRunsFlatOut)
{
  openInspector();
  ASSERT_TRUE(presentFrame());
  const uint64_t built = internals(*m_app).inspector->builtFrames();
  constexpr uint64_t Frames = 24;
  for (uint64_t i = 0; i < Frames; i++)
  {
    const uint32_t frame = m_frame++;
    const uint32_t start = m_cart.frame(frame);
    ASSERT_NE(start, 0u) << m_cart.error;
    m_cart.copyToHostWords(m_rdram.get());
    m_app->processTask({m_cart.symbol("gGfxUcodeText") & 0x7FFFFF, m_cart.symbol("gGfxUcodeData") & 0x7FFFFF, start},
                       nullptr);
    m_cart.copyFromHostWords(m_rdram.get());
    showFramebuffer((frame & 1) != 0 ? 0x540000 : 0x500000);
    m_app->updateScreen();
  }
  EXPECT_GE(internals(*m_app).inspector->builtFrames() - built, Frames / 4);
}

// While the game runs (not paused) the Debugger tree shows the lights of a perspective projection: the editor reads a
// frame once the workload thread matched it and filled its projections' light lists.
TEST_F(InspectorSceneTest, TheDebuggerTreeShowsAProjectionsLightsWhileTheGameRuns)
{
  openInspector();
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  {
    std::lock_guard state(internals(*m_app).stateMutex);
    const Kiln::Workload& workload = *m_app->getState()->submitter.editorWorkload();
    Kiln::CallIndices perspective{UINT32_MAX, 0, 0};
    for (uint32_t p = 0; p < workload.fbPairCount && perspective.fbPairIndex == UINT32_MAX; p++)
    {
      for (uint32_t j = 0; j < workload.fbPairs[p].projectionCount; j++)
      {
        const Kiln::Projection& projection = workload.fbPairs[p].projections[j];
        if (projection.type == Kiln::ProjectionType::Perspective && projection.gameCallCount > 0)
        {
          perspective = {p, j, 0};
          break;
        }
      }
    }
    ASSERT_NE(perspective.fbPairIndex, UINT32_MAX) << "no perspective projection";
    // Selected and revealed: the next editor frame shows the Debugger tab with the projection open.
    m_app->getState()->debugger.selectedCall = perspective;
    internals(*m_app).debuggerEditor->revealSelectedCall = true;
  }
  ASSERT_TRUE(presentFrame());
  {
    std::lock_guard lock(s_drawnMutex);
    s_headers.clear();
  }
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(presentFrame());
  }
  EXPECT_FALSE(m_app->getState()->debugger.paused);
  std::lock_guard lock(s_drawnMutex);
  EXPECT_NE(std::find(s_headers.begin(), s_headers.end(), "Lights"), s_headers.end());
}

// F4 taps and holds that reach the window between two editor frames with the Debugger tab open: each key-down (a
// held key's repeats included) flips the replacement switch and pauses or resumes once, so both keep in step.
TEST_F(InspectorSceneTest, F4KeyDownsFlipPauseAndReplacementsAlike)
{
  openInspector();
  openDebuggerTab();
  struct Case
  {
    int taps;
    // Window-system repeats of each tap's press while it is held.
    int repeats;
  };
  const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 3}, {2, 2}};
  for (const Case& test : cases)
  {
    const bool replacements = internals(*m_app).textureCache->replacementsEnabled();
    bool paused = false;
    withState([&] { paused = m_app->getState()->debugger.paused; });
    SDL_Event event = {};
    event.key.keysym.scancode = SDL_SCANCODE_F4;
    for (int tap = 0; tap < test.taps; tap++)
    {
      event.type = SDL_KEYDOWN;
      for (int press = 0; press <= test.repeats; press++)
      {
        event.key.repeat = press > 0 ? 1 : 0;
        EXPECT_TRUE(m_app->handleEvent(event)) << "a developer's hotkey";
      }
      event.type = SDL_KEYUP;
      event.key.repeat = 0;
      m_app->handleEvent(event);
    }
    for (int i = 0; i < 3; i++)
    {
      ASSERT_TRUE(presentFrame());
    }
    const bool flipped = (test.taps * (test.repeats + 1)) % 2 != 0;
    EXPECT_EQ(internals(*m_app).textureCache->replacementsEnabled(), replacements != flipped)
        << test.taps << " taps, " << test.repeats << " repeats";
    withState([&] { EXPECT_EQ(m_app->getState()->debugger.paused, paused != flipped) << test.taps << " taps"; });
  }
}

// F4 typed into the path-entry popup's field is the field's: neither the switch nor the pause moves. Closing the
// inspector on a paused game resumes it, as nothing would show the pause any more.
TEST_F(InspectorSceneTest, F4InATextFieldDoesNothingAndClosingResumes)
{
  openInspector();
  openDebuggerTab();
  ScriptedDialogs dialogs;
  dialogs.unavailable = true;
  ASSERT_NO_FATAL_FAILURE(askForADumpFolder());
  ASSERT_TRUE(internals(*m_app).openInspector()->hasKeyboardFocus());
  const bool replacements = internals(*m_app).textureCache->replacementsEnabled();
  SDL_Event event = {};
  event.key.keysym.scancode = SDL_SCANCODE_F4;
  event.type = SDL_KEYDOWN;
  EXPECT_TRUE(m_app->handleEvent(event)) << "the field takes the key";
  event.type = SDL_KEYUP;
  m_app->handleEvent(event);
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(presentFrame());
  }
  EXPECT_EQ(internals(*m_app).textureCache->replacementsEnabled(), replacements);
  withState([&] { EXPECT_FALSE(m_app->getState()->debugger.paused); });

  pressKey(SDL_SCANCODE_ESCAPE);
  ASSERT_FALSE(pathEntryWaiting());
  event.type = SDL_KEYDOWN;
  EXPECT_TRUE(m_app->handleEvent(event));
  ASSERT_TRUE(presentFrame());
  withState([&] { ASSERT_TRUE(m_app->getState()->debugger.paused); });

  // The paused game sends no graphics task, only screen updates: the first one after F1 closed the inspector resumes.
  EXPECT_TRUE(keyDown(SDL_SCANCODE_F1));
  ASSERT_EQ(internals(*m_app).openInspector(), nullptr);
  ASSERT_TRUE(screenUpdate());
  withState([&] { EXPECT_FALSE(m_app->getState()->debugger.paused) << "the closed inspector's pause ended"; });

  // Reopened, on the Configuration tab: F4 shows or hides replacements, and the game it left running keeps running.
  EXPECT_TRUE(keyDown(SDL_SCANCODE_F1));
  ASSERT_NE(internals(*m_app).openInspector(), nullptr);
  ASSERT_TRUE(presentFrame());
  const bool shown = internals(*m_app).textureCache->replacementsEnabled();
  EXPECT_TRUE(keyDown(SDL_SCANCODE_F4));
  EXPECT_NE(internals(*m_app).textureCache->replacementsEnabled(), shown);
  ASSERT_TRUE(presentFrame());
  withState([&] { EXPECT_FALSE(m_app->getState()->debugger.paused); });
  EXPECT_TRUE(keyDown(SDL_SCANCODE_F4));
  EXPECT_EQ(internals(*m_app).textureCache->replacementsEnabled(), shown);
}

// F1 opens and closes the inspector while the settings menu is open and takes every key: the menu never sees F1, and a
// held F1 opens it once.
TEST_F(InspectorSceneTest, F1OpensAndClosesTheInspectorOverTheOpenMenu)
{
  class KeyMenu final : public Kiln::Overlay
  {
  public:
    void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
    bool handleEvent(const SDL_Event& event) override
    {
      f1 += event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_F1 ? 1 : 0;
      return true;
    }
    bool hasKeyboardFocus() const override { return true; }
    bool hasWindowAt(int32_t, int32_t) const override { return true; }
    bool drawsOverCaptures() const override { return true; }
    void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
    void deviceLost() override {}

    std::atomic<int> f1 = 0;
  };
  auto menu = std::make_shared<KeyMenu>();
  m_app->addOverlay(menu);
  for (int i = 0; i < 2; i++)
  {
    EXPECT_TRUE(keyDown(SDL_SCANCODE_F1));
    ASSERT_NE(internals(*m_app).openInspector(), nullptr);
    ASSERT_TRUE(presentFrame());
    EXPECT_TRUE(keyDown(SDL_SCANCODE_F1));
    ASSERT_EQ(internals(*m_app).openInspector(), nullptr);
    ASSERT_TRUE(presentFrame());
  }
  // Held: the window's key repeats between the key-down and the key-up leave it open, and stay away from the menu.
  SDL_Event event = {};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = SDL_SCANCODE_F1;
  EXPECT_TRUE(m_app->handleEvent(event));
  event.key.repeat = 1;
  for (int i = 0; i < 3; i++)
  {
    EXPECT_TRUE(m_app->handleEvent(event));
    EXPECT_NE(internals(*m_app).openInspector(), nullptr) << "after repeat " << i;
    ASSERT_TRUE(presentFrame());
  }
  event.type = SDL_KEYUP;
  event.key.repeat = 0;
  m_app->handleEvent(event);
  EXPECT_NE(internals(*m_app).openInspector(), nullptr);
  EXPECT_TRUE(keyDown(SDL_SCANCODE_F1));
  ASSERT_EQ(internals(*m_app).openInspector(), nullptr);
  EXPECT_EQ(menu->f1, 0);
  EXPECT_FALSE(keyDown(SDL_SCANCODE_F5) && menu->f1 != 0) << "other keys still reach the menu";
  m_app->removeOverlay(menu.get());
}

// Graphics settings (the host applies the settings its menu and Alt+Enter post on the Gfx thread; a new sample count
// and values the validation clamps among them), the front door's changes from other threads and the channel's
// framebuffer switches change the configurations while the inspector builds its frames on the Gfx thread and the
// present thread and the main thread's hotkeys read the developer mode; scripts/queues-tsan.sh runs this under
// ThreadSanitizer. The last change of each reaches the render queues and the state's reader.
TEST_F(InspectorSceneTest, ConfigurationChangesFromOtherThreadsWhileTheInspectorBuildsFrames)
{
  using Config = Kiln::UserConfiguration;
  openInspector();
  ASSERT_TRUE(presentFrame());
  const auto settingsChange = [](int i)
  {
    return [i](Config& config)
    {
      config.resolution = Config::Resolution::Manual;
      config.resolutionMultiplier = 1.0 + i % 2;
      config.downsampleMultiplier = i % 7 == 0 ? 0 : 1;
      config.antialiasing = i % 3 == 0 ? Config::Antialiasing::MSAA4X : Config::Antialiasing::None;
      config.aspectRatio = i % 2 == 0 ? Config::AspectRatio::Expand : Config::AspectRatio::Original;
      config.developerMode = true;
    };
  };
  std::atomic<bool> done = false;
  // Each thread makes a few changes an editor frame, so that they overlap the frames being built.
  const auto eachEditorFrame = [&](const std::function<void(int)>& change)
  {
    for (int i = 0; !done; i++)
    {
      const uint64_t built = internals(*m_app).inspector->builtFrames();
      for (int j = 0; j < 4; j++)
      {
        change(i * 4 + j);
      }
      internals(*m_app).inspector->waitForFrameAfter(built, std::chrono::minutes(1));
    }
  };
  std::thread menu(eachEditorFrame, [&](int i) { m_renderer->changeUserConfig(settingsChange(i), i % 5 == 0); });
  std::thread channel(eachEditorFrame,
                      [&](int i)
                      {
                        m_renderer->changeFramebufferSwitches({i % 2 == 0, i % 3 != 0});
                        static_cast<void>(m_renderer->changeFramebufferSwitches({std::nullopt, i % 2 != 0}));
                        static_cast<void>(m_renderer->userConfig());
                      });
  // F1's repeats: taken, and nothing but the developer mode is read for them.
  std::thread events(eachEditorFrame,
                     [&](int)
                     {
                       SDL_Event repeat = {};
                       repeat.type = SDL_KEYDOWN;
                       repeat.key.keysym.scancode = SDL_SCANCODE_F1;
                       repeat.key.repeat = 1;
                       EXPECT_TRUE(m_app->handleEvent(repeat));
                     });
  for (int i = 0; i < 24; i++)
  {
    m_renderer->changeUserConfig(settingsChange(i), i % 4 == 0);
    ASSERT_TRUE(presentFrame());
  }
  done = true;
  menu.join();
  channel.join();
  events.join();
  EXPECT_NE(internals(*m_app).openInspector(), nullptr) << "the repeats left the inspector open";

  m_renderer->changeUserConfig(
      [](Config& config)
      {
        config.resolutionMultiplier = 2.0;
        config.antialiasing = Config::Antialiasing::None;
      },
      true);
  m_renderer->changeFramebufferSwitches({false, true});
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(presentFrame());
  {
    std::lock_guard lock(m_app->getSharedQueueResources()->mutex);
    EXPECT_FLOAT_EQ(m_app->getSharedQueueResources()->frameScale[1], 2.0f);
    EXPECT_FALSE(m_app->getSharedQueueResources()->emulatorConfig.framebuffer.renderToRAM);
  }
  withState([&] { EXPECT_FALSE(m_app->getState()->services.emulatorConfig->framebuffer.renderToRAM); });
  EXPECT_FALSE(m_renderer->changeFramebufferSwitches({}).renderToRAM);
  EXPECT_EQ(m_renderer->userConfig().antialiasing, Config::Antialiasing::None);
  EXPECT_EQ(m_renderer->userConfig().downsampleMultiplier, 1) << "validated";
}

// The window resized while F4 holds the game in the Debugger tab: the present thread resizes the swap chain and shows
// the paused frame again for the inspector, while the graphics thread builds editor frames at each task's start and
// repeats the paused frame, and the main thread's event route asks the inspector whether the pointer is over its
// windows. Each frame after a resize is built at the new size. Under ThreadSanitizer (scripts/queues-tsan.sh) a read
// of the swap chain's size from another thread, or a paused frame's repeat rewriting the present slot the present
// thread reads, fails it.
TEST_F(InspectorSceneTest, ResizesWhilePausedInTheDebuggerReachTheInspector)
{
  SDL_Window* window = internals(*m_app).appWindow->sdlWindow;
  ASSERT_NE(window, nullptr);
  openInspector();
  ASSERT_NO_FATAL_FAILURE(openDebuggerTab());
  keyDown(SDL_SCANCODE_F4);
  ASSERT_TRUE(presentFrame());
  withState([&] { ASSERT_TRUE(m_app->getState()->debugger.paused) << "F4 paused the game"; });

  std::atomic<bool> done = false;
  // The pointer moves over the game once an editor frame.
  std::thread events(
      [&]
      {
        for (int i = 0; !done; i++)
        {
          const uint64_t built = internals(*m_app).inspector->builtFrames();
          SDL_Event motion = {};
          motion.type = SDL_MOUSEMOTION;
          motion.motion.x = 300 + i % 200;
          motion.motion.y = 300;
          m_app->handleEvent(motion);
          internals(*m_app).inspector->waitForFrameAfter(built, std::chrono::minutes(1));
        }
      });
  const auto resizes = [&]
  {
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{640, 480}, std::pair{1280, 720}})
    {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      ASSERT_NO_FATAL_FAILURE(resizeWindow(window, width, height));
      ASSERT_EQ(swapChainSize(), std::pair(uint32_t(width), uint32_t(height))) << "the swap chain follows the window";
      ASSERT_TRUE(presentFrame());
      withState(
          [&]
          {
            easel::UiContextScope scope(internals(*m_app).openInspector()->context());
            EXPECT_EQ(ImGui::GetIO().DisplaySize.x, float(width));
            EXPECT_EQ(ImGui::GetIO().DisplaySize.y, float(height));
          });
    }
  };
  resizes();
  done = true;
  events.join();
  withState([&] { EXPECT_TRUE(m_app->getState()->debugger.paused) << "the game stayed paused"; });
}

// A 90-character path typed between two editor frames, as fast as a person types (repeated letters, slashes, dots,
// spaces), then Enter: one game frame takes it all, and the popup answers with the whole path.
TEST_F(InspectorSceneTest, APathTypedBetweenTwoFramesReachesThePopupWhole)
{
  openInspector();
  ScriptedDialogs dialogs;
  dialogs.unavailable = true;
  const fs::path dumps = m_folder / "a folder with a long name" / "for the texture dumps of the pack" / "aa.bb--cc";
  ASSERT_GE(dumps.string().size(), 90u);
  fs::create_directories(dumps);
  ASSERT_NO_FATAL_FAILURE(askForADumpFolder());
  SDL_Event event = {};
  for (const char c : dumps.string())
  {
    // The key of each character; the text carries the character itself.
    const std::map<char, SDL_Scancode> keys = {
        {'/', SDL_SCANCODE_SLASH}, {'.', SDL_SCANCODE_PERIOD}, {' ', SDL_SCANCODE_SPACE}, {'-', SDL_SCANCODE_MINUS}};
    event.key.keysym.scancode = keys.contains(c) ? keys.at(c) : SDL_SCANCODE_A;
    event.type = SDL_KEYDOWN;
    m_app->handleEvent(event);
    event.type = SDL_TEXTINPUT;
    event.text.text[0] = c;
    event.text.text[1] = 0;
    EXPECT_TRUE(m_app->handleEvent(event)) << "text the field takes stays away from the game";
    event.type = SDL_KEYUP;
    m_app->handleEvent(event);
  }
  event = {};
  event.key.keysym.scancode = SDL_SCANCODE_RETURN;
  event.type = SDL_KEYDOWN;
  m_app->handleEvent(event);
  event.type = SDL_KEYUP;
  m_app->handleEvent(event);
  ASSERT_TRUE(presentFrame());
  EXPECT_FALSE(pathEntryWaiting()) << "one game frame took the path and Enter";
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder, dumps);
}

// While the settings menu is open under it, a click on the inspector's Debugger tab, its move and press reaching the
// window between two editor frames, opens the tab: the mouse goes first to the inspector, the topmost overlay with a
// window there, and the press comes a frame after the move.
TEST_F(InspectorSceneTest, AClickOnTheInspectorOverTheOpenMenuOpensItsTab)
{
  // Takes every mouse event over the whole window, as the open menu does.
  class OpenMenu final : public Kiln::Overlay
  {
  public:
    void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
    bool handleEvent(const SDL_Event& event) override
    {
      presses += event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
      return event.type != SDL_KEYDOWN && event.type != SDL_KEYUP;
    }
    bool hasKeyboardFocus() const override { return true; }
    bool hasWindowAt(int32_t, int32_t) const override { return true; }
    bool drawsOverCaptures() const override { return false; }
    void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
    void deviceLost() override {}

    std::atomic<int> presses = 0;
  };
  auto menu = std::make_shared<OpenMenu>();
  m_app->addOverlay(menu);
  openInspector();
  ASSERT_TRUE(presentFrame());
  const auto tabs = itemsOfAFrame([this] { return presentFrame(); }).second;
  const auto debuggerTab =
      std::find_if(tabs.begin(), tabs.end(), [](const DrawnItem& tab) { return tab.label == "Debugger"; });
  ASSERT_NE(debuggerTab, tabs.end());
  const ImVec2 point = debuggerTab->rect.GetCenter();
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = int(point.x);
  event.motion.y = int(point.y);
  EXPECT_TRUE(m_app->handleEvent(event));
  event = {};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = int(point.x);
  event.button.y = int(point.y);
  EXPECT_TRUE(m_app->handleEvent(event));
  event.type = SDL_MOUSEBUTTONUP;
  EXPECT_TRUE(m_app->handleEvent(event));
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(presentFrame());
  }
  const auto buttons = itemsOfAFrame([this] { return presentFrame(); }).first;
  EXPECT_TRUE(
      std::any_of(buttons.begin(), buttons.end(), [](const DrawnItem& button) { return button.label == "Pause (F4)"; }))
      << "the Debugger tab opened";
  EXPECT_EQ(menu->presses, 0) << "the menu under the inspector saw the press";
  m_app->removeOverlay(menu.get());
}

// Keys typed into the path-entry popup over the open settings menu are the popup's: Escape closes the popup, a typed
// folder and Return answer it. The open menu holds the keyboard too, but the inspector is drawn over it.
TEST_F(InspectorSceneTest, KeysInThePathEntryPopupOverTheOpenMenuAreThePopups)
{
  // Takes every key, as the open settings menu does.
  class EscapeMenu final : public Kiln::Overlay
  {
  public:
    void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
    bool handleEvent(const SDL_Event& event) override
    {
      const bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
      // A key-up after the popup closed reaches the menu, as it should: only presses and text count.
      keys += event.type == SDL_KEYDOWN || event.type == SDL_TEXTINPUT ? 1 : 0;
      return key;
    }
    bool hasKeyboardFocus() const override { return true; }
    bool hasWindowAt(int32_t, int32_t) const override { return false; }
    bool drawsOverCaptures() const override { return false; }
    void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
    void deviceLost() override {}

    int keys = 0;
  };
  auto menu = std::make_shared<EscapeMenu>();
  m_app->addOverlay(menu);
  openInspector();
  ScriptedDialogs dialogs;
  dialogs.unavailable = true;
  ASSERT_NO_FATAL_FAILURE(askForADumpFolder());
  ASSERT_TRUE(internals(*m_app).openInspector()->hasKeyboardFocus());

  // Through the window's event route, each event in an editor frame of its own.
  const auto route = [&](const SDL_Event& event)
  {
    EXPECT_TRUE(m_app->handleEvent(event));
    ASSERT_TRUE(presentFrame());
  };
  const auto press = [&](SDL_Scancode scancode)
  {
    SDL_Event event = {};
    event.key.keysym.scancode = scancode;
    event.type = SDL_KEYDOWN;
    route(event);
    event.type = SDL_KEYUP;
    route(event);
  };
  press(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(presentFrame());
  EXPECT_FALSE(pathEntryWaiting()) << "Escape cancelled the popup";

  ASSERT_NO_FATAL_FAILURE(askForADumpFolder());
  SDL_Event text = {};
  text.type = SDL_TEXTINPUT;
  const fs::path dumps = m_folder / "Typed Dumps";
  fs::create_directories(dumps);
  const std::string path = dumps.string();
  for (size_t at = 0; at < path.size(); at += sizeof(text.text.text) - 1)
  {
    std::snprintf(text.text.text, sizeof(text.text.text), "%s", path.substr(at, sizeof(text.text.text) - 1).c_str());
    route(text);
  }
  press(SDL_SCANCODE_RETURN);
  EXPECT_FALSE(pathEntryWaiting()) << "the typed folder and Return did not reach the popup";
  EXPECT_EQ(m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder, dumps);

  EXPECT_EQ(menu->keys, 0) << "the menu saw a key";
  m_app->removeOverlay(menu.get());
}

// As the settings menu takes events: Escape going down opens and closes it; open, it holds the keyboard, covers the
// window and takes every key, text and mouse event.
class SettingsMenuStandIn final : public Kiln::Overlay
{
public:
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event& event) override
  {
    if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
    {
      if (event.key.repeat == 0)
      {
        opened += open ? 0 : 1;
        open = !open;
      }
      return true;
    }
    return open && event.type != SDL_WINDOWEVENT;
  }
  bool hasKeyboardFocus() const override { return open; }
  bool hasWindowAt(int32_t, int32_t) const override { return open; }
  bool drawsOverCaptures() const override { return open; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
  void deviceLost() override {}

  std::atomic<bool> open = false;
  std::atomic<int> opened = 0;
};

// A right click on the game lists the calls under it (the one popup that is not modal); Escape pressed and released
// over the list through the window's event route, an editor frame after each, as a keyboard sends them, closes the
// list and goes nowhere else: the settings menu under the inspector stays shut, three times over. The path popup
// opened after it stays open for longer than Escape's repeat delay, until a new Escape closes it.
TEST_F(InspectorSceneTest, EscapeOverThePickedCallsClosesThemAndNothingElse)
{
  // The editor's window starts collapsed in the top-left corner, away from the pyramid.
  fs::create_directories(m_appConfig.dataFolder);
  std::ofstream(m_appConfig.dataFolder / "kiln-imgui.ini")
      << "[Window][Game editor]\nPos=0,0\nSize=120,40\nCollapsed=1\n";
  auto menu = std::make_shared<SettingsMenuStandIn>();
  m_app->addOverlay(menu);
  openInspector();
  ASSERT_TRUE(presentFrame());
  // An event through the window's event route, then an editor frame; whether the route took it.
  const auto route = [&](const SDL_Event& event)
  {
    const bool taken = m_app->handleEvent(event);
    EXPECT_TRUE(presentFrame());
    return taken;
  };
  const auto key = [&](uint32_t type, SDL_Scancode scancode)
  {
    SDL_Event event = {};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return route(event);
  };
  // Escape pressed and released, then an editor frame to close what it cancelled.
  const auto escape = [&]
  {
    EXPECT_TRUE(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(key(SDL_KEYUP, SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(presentFrame());
  };
  const auto listShown = [&]
  {
    std::lock_guard noEditorFrames(internals(*m_app).stateMutex);
    return !internals(*m_app).debuggerEditor->popupCallIndices.empty();
  };
  for (int round = 0; round < 3; round++)
  {
    SCOPED_TRACE("round " + std::to_string(round));
    const SDL_Point pyramid = pyramidInWindow();
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = pyramid.x;
    event.motion.y = pyramid.y;
    EXPECT_FALSE(route(event)) << "the pointer is over the game";
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_RIGHT;
    event.button.state = SDL_PRESSED;
    event.button.x = pyramid.x;
    event.button.y = pyramid.y;
    route(event);
    event.type = SDL_MOUSEBUTTONUP;
    event.button.state = SDL_RELEASED;
    route(event);
    ASSERT_TRUE(presentFrame());
    ASSERT_TRUE(listShown()) << "the right click listed the calls under it";

    escape();
    EXPECT_FALSE(listShown()) << "Escape closed the list";
    EXPECT_EQ(menu->opened, 0) << "Escape opened the settings menu";
    menu->open = false;
  }

  ScriptedDialogs dialogs;
  dialogs.unavailable = true;
  ASSERT_NO_FATAL_FAILURE(askForADumpFolder());
  // The inspector's clock, and when a key held since the popup showed would have repeated a few times.
  const auto clock = [&]
  {
    easel::UiContextScope scope(internals(*m_app).openInspector()->context());
    const ImGuiIO& io = ImGui::GetIO();
    return std::pair(ImGui::GetTime(), ImGui::GetTime() + io.KeyRepeatDelay + 4.0f * io.KeyRepeatRate);
  };
  for (const double repeated = clock().second; clock().first < repeated;)
  {
    ASSERT_TRUE(presentFrame());
    ASSERT_TRUE(pathEntryWaiting()) << "the path popup closed by itself";
  }
  escape();
  EXPECT_FALSE(pathEntryWaiting()) << "Escape cancelled the path popup";
  EXPECT_EQ(menu->opened, 0);
  m_app->removeOverlay(menu.get());
}

// A right click on the game and Escape pressed and released before any editor frame took the click (on a slow
// machine the list's first frame comes many game frames after it): the list of the calls under the pointer holds the
// keyboard from the click on, so the Escape closes it and goes nowhere else. The settings menu stays shut and no list
// is left open; a click there without Escape lists the calls.
TEST_F(InspectorSceneTest, EscapeBeforeThePickedCallsFirstFrameClosesThemAndNothingElse)
{
  // The editor's window starts collapsed in the top-left corner, away from the pyramid.
  fs::create_directories(m_appConfig.dataFolder);
  std::ofstream(m_appConfig.dataFolder / "kiln-imgui.ini")
      << "[Window][Game editor]\nPos=0,0\nSize=120,40\nCollapsed=1\n";
  auto menu = std::make_shared<SettingsMenuStandIn>();
  m_app->addOverlay(menu);
  openInspector();
  ASSERT_TRUE(presentFrame());
  const SDL_Point pyramid = pyramidInWindow();
  std::vector<SDL_Event> click(3);
  click[0].type = SDL_MOUSEMOTION;
  click[0].motion.x = pyramid.x;
  click[0].motion.y = pyramid.y;
  for (const uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
  {
    SDL_Event& button = click[type == SDL_MOUSEBUTTONDOWN ? 1 : 2];
    button.type = type;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    button.button.x = pyramid.x;
    button.button.y = pyramid.y;
  }
  std::vector<SDL_Event> escape(2);
  for (const uint32_t type : {SDL_KEYDOWN, SDL_KEYUP})
  {
    SDL_Event& key = escape[type == SDL_KEYDOWN ? 0 : 1];
    key.type = type;
    key.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    key.key.keysym.sym = SDLK_ESCAPE;
  }
  const auto listShown = [&]
  {
    std::lock_guard noEditorFrames(internals(*m_app).stateMutex);
    return !internals(*m_app).debuggerEditor->popupCallIndices.empty();
  };
  // Enough editor frames for every event sent: the move, the press, the release and each key take one at most.
  const auto takeEvents = [&]
  {
    for (int frame = 0; frame < 6; frame++)
    {
      ASSERT_TRUE(presentFrame());
    }
  };

  // No editor frame is built while the test holds the state.
  withState(
      [&]
      {
        for (const SDL_Event& event : click)
        {
          m_app->handleEvent(event);
        }
        for (const SDL_Event& event : escape)
        {
          EXPECT_TRUE(m_app->handleEvent(event)) << "the game saw Escape";
        }
      });
  ASSERT_NO_FATAL_FAILURE(takeEvents());
  EXPECT_EQ(menu->opened, 0) << "Escape opened the settings menu";
  EXPECT_FALSE(listShown()) << "the list opened after the Escape";
  EXPECT_FALSE(internals(*m_app).openInspector()->hasKeyboardFocus());

  for (const SDL_Event& event : click)
  {
    m_app->handleEvent(event);
  }
  ASSERT_NO_FATAL_FAILURE(takeEvents());
  EXPECT_TRUE(listShown()) << "the right click listed no calls";
  for (const SDL_Event& event : escape)
  {
    m_app->handleEvent(event);
  }
  ASSERT_NO_FATAL_FAILURE(takeEvents());
  EXPECT_FALSE(listShown());
  EXPECT_EQ(menu->opened, 0);
  m_app->removeOverlay(menu.get());
}

// At 640x480 the wheel over the Configuration or Render tab scrolls the tab's body under the tab bar, which stays in
// place, as the Debugger tab's does: a click where a tab was then opens that tab and changes no setting (it toggled
// "Reinterpretation Fix ULS" when the whole editor scrolled).
TEST_F(InspectorSceneTest, ScrollingATabKeepsTheTabBarInPlace)
{
  openInspector();
  SDL_Window* window = internals(*m_app).appWindow->sdlWindow;
  ASSERT_NE(window, nullptr);
  ASSERT_NO_FATAL_FAILURE(resizeWindow(window, 640, 480));
  {
    Kiln::PresetMaterial material;
    material.properties.enabledAttributes = 0xFFFFFFFFu;
    withState([&] { m_app->getState()->submitter.materialLibrary.presets["shiny"] = material; });
    internals(*m_app).editorServices().presetEditors.materials.selectedName = "shiny";
  }
  const auto frame = [this] { return presentFrame(); };
  const auto editorTabs = [&]
  {
    std::map<std::string, DrawnItem> tabs;
    for (const DrawnItem& tab : itemsOfAFrame(frame).second)
    {
      if (tab.rootName == "Game editor")
      {
        tabs[tab.label] = tab;
      }
    }
    return tabs;
  };
  // The most any window of the Game editor (the editor or a region of it) is scrolled down.
  const auto scrolled = [&]
  {
    easel::UiContextScope scope(internals(*m_app).openInspector()->context());
    float most = 0.0f;
    for (const ImGuiWindow* editorWindow : GImGui->Windows)
    {
      if (editorWindow->Active && std::string(editorWindow->RootWindow->Name) == "Game editor")
      {
        most = std::max(most, editorWindow->Scroll.y);
      }
    }
    return most;
  };
  for (const auto& [scrolledTab, nextTab] : {std::pair{"Configuration", "Render"}, std::pair{"Render", "Presets"},
                                             std::pair{"Presets", "Debugger"}, std::pair{"Debugger", "Configuration"}})
  {
    SCOPED_TRACE(scrolledTab);
    std::map<std::string, DrawnItem> tabs = editorTabs();
    ASSERT_TRUE(tabs.contains(scrolledTab) && tabs.contains(nextTab));
    click(tabs.at(scrolledTab).rect.GetCenter());
    ASSERT_TRUE(presentFrame());
    tabs = editorTabs();
    ASSERT_TRUE(tabs.at(scrolledTab).selected);
    // The wheel over the middle of the tab's body, through the window's event route.
    const ImRect& editor = tabs.at(scrolledTab).rootWindow;
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = int(editor.GetCenter().x);
    event.motion.y = int(editor.GetCenter().y);
    EXPECT_TRUE(m_app->handleEvent(event));
    ASSERT_TRUE(presentFrame());
    for (int i = 0; i < 30; i++)
    {
      event = {};
      event.type = SDL_MOUSEWHEEL;
      event.wheel.y = -1;
      event.wheel.mouseX = int(editor.GetCenter().x);
      event.wheel.mouseY = int(editor.GetCenter().y);
      EXPECT_TRUE(m_app->handleEvent(event));
      ASSERT_TRUE(presentFrame());
    }
    EXPECT_GT(scrolled(), 0.0f) << "the wheel scrolled nothing";
    const std::map<std::string, DrawnItem> after = editorTabs();
    for (const auto& [label, tab] : tabs)
    {
      ASSERT_TRUE(after.contains(label)) << label << " scrolled out of view";
      EXPECT_EQ(after.at(label).rect.Min.y, tab.rect.Min.y) << label << " moved";
    }
    const auto reinterpretation = [&]
    {
      bool fix = false;
      withState([&] { fix = m_app->getState()->services.enhancementConfig->framebuffer.reinterpretFixULS; });
      return fix;
    };
    const bool before = reinterpretation();
    click(tabs.at(nextTab).rect.GetCenter());
    ASSERT_TRUE(presentFrame());
    EXPECT_TRUE(editorTabs().at(nextTab).selected) << "the click opened " << nextTab;
    EXPECT_EQ(reinterpretation(), before);
  }
}

// F3's switch (the RDRAM image shown in place of the rendered frame) is shown in the Render tab and follows the key.
TEST_F(InspectorSceneTest, TheRenderTabShowsF3sSwitch)
{
  const Kiln::EditorServices services = internals(*m_app).editorServices();
  std::lock_guard ui(easel::uiLock());
  KilnTest::ImGuiFrames frames;
  const auto renderTab = [&] { return frames.frame([&] { Kiln::drawRenderTab(services, *m_app->getState(), 1); }); };
  EXPECT_TRUE(KilnTest::contains(renderTab(), "[ ] RDRAM Image (F3)"));
  m_app->processHotkey(2);
  EXPECT_TRUE(KilnTest::contains(renderTab(), "[x] RDRAM Image (F3)"));
  m_app->processHotkey(2);
  EXPECT_TRUE(KilnTest::contains(renderTab(), "[ ] RDRAM Image (F3)"));
}

// Answers once the test releases it, as a person who takes a while to choose in a dialog program; gives up after a
// minute so that a dialog shown on the thread that builds the frames cannot hang the test.
class HeldDialog final : public Kiln::FileDialog::Provider
{
public:
  HeldDialog() { Kiln::FileDialog::setProvider(this); }
  ~HeldDialog() override
  {
    release({});
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_open; });
    Kiln::FileDialog::setProvider(nullptr);
  }

  std::optional<fs::path> show(Kiln::FileDialog::Kind, const std::vector<Kiln::FileDialog::Filter>&,
                               const std::atomic<bool>&) override
  {
    std::unique_lock lock(m_mutex);
    m_open = true;
    m_shown = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_released; });
    m_open = false;
    m_changed.notify_all();
    return m_answer;
  }

  bool waitUntilShown()
  {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_shown; });
  }
  bool open()
  {
    std::lock_guard lock(m_mutex);
    return m_open;
  }
  void release(const fs::path& answer)
  {
    std::lock_guard lock(m_mutex);
    if (!m_released)
    {
      m_answer = answer;
      m_released = true;
    }
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_shown = false;
  bool m_open = false;
  bool m_released = false;
  fs::path m_answer;
};

// Selects the Textures tab and clicks its "Start dumping textures"; false when either is not drawn.
bool clickStartDumping(const std::function<bool()>& frame, const std::function<void(ImVec2)>& click)
{
  const auto tabs = itemsOfAFrame(frame).second;
  const auto texturesTab =
      std::find_if(tabs.begin(), tabs.end(), [](const DrawnItem& tab) { return tab.label == "Textures"; });
  if (texturesTab == tabs.end())
  {
    return false;
  }
  click(texturesTab->rect.GetCenter());
  if (!frame())
  {
    return false;
  }
  const auto buttons = itemsOfAFrame(frame).first;
  const auto dump = std::find_if(buttons.begin(), buttons.end(),
                                 [](const DrawnItem& button) { return button.label == "Start dumping textures"; });
  if (dump == buttons.end())
  {
    return false;
  }
  click(dump->rect.GetCenter());
  return true;
}

// "Start dumping textures" clicked in the Textures tab opens a dialog program: the game's frames and the inspector's
// go on while it is shown, and the folder chosen in it reaches the frame after it closed.
TEST_F(InspectorSceneTest, AFileDialogHoldsNeitherTheGameNorTheInspector)
{
  HeldDialog dialog;
  openInspector();
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(clickStartDumping([this] { return presentFrame(); }, [this](ImVec2 point) { click(point); }));
  ASSERT_TRUE(dialog.waitUntilShown());

  const uint64_t built = internals(*m_app).inspector->builtFrames();
  for (int i = 0; i < 3; i++)
  {
    ASSERT_TRUE(presentFrame()) << "the game's frames go on while the dialog is shown";
  }
  EXPECT_TRUE(dialog.open());
  EXPECT_GE(internals(*m_app).inspector->builtFrames(), built + 3) << "and so do the inspector's";

  const fs::path dumps = m_folder / "dumps";
  fs::create_directories(dumps);
  dialog.release(dumps);
  fs::path chosen;
  for (int i = 0; i < 60 && chosen.empty(); i++)
  {
    ASSERT_TRUE(presentFrame());
    std::lock_guard state(internals(*m_app).stateMutex);
    chosen = m_app->getState()->submitter.textureUploadTracker.dumpSource.dumpFolder;
  }
  EXPECT_EQ(chosen, dumps);
}

// A dialog program still shown when the renderer ends goes with it: the game's quit leaves no dialog behind.
TEST_F(InspectorSceneTest, TheRenderersEndEndsTheDialogProgramShown)
{
  const fs::path programs = m_folder / "programs";
  fs::create_directories(programs);
  ASSERT_EQ(::mkfifo((programs / "zenity.started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((programs / "zenity.hold").c_str(), 0600), 0);
  // Says its process id, then waits for a writer that never comes.
  vesk::test::write_file(programs / "zenity",
                         "#!/bin/sh\necho $$ > \"$0.started\"\nread line < \"$0.hold\"\necho /never\n");
  fs::permissions(programs / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  vesk::test::ScopedEnv searched("PATH", (programs.string() + ":" + (path != nullptr ? path : "")).c_str());
  vesk::test::ScopedEnv display("DISPLAY", ":97");

  openInspector();
  ASSERT_TRUE(presentFrame());
  ASSERT_TRUE(clickStartDumping([this] { return presentFrame(); }, [this](ImVec2 point) { click(point); }));
  pid_t shown = 0;
  std::ifstream(programs / "zenity.started") >> shown;
  ASSERT_GT(shown, 0);
  ASSERT_TRUE(presentFrame()) << "the game goes on while the dialog is shown";

  m_app->end();
  m_capture.reset();
  m_renderer.reset();
  m_app = nullptr;
  errno = 0;
  EXPECT_EQ(::kill(shown, 0), -1) << "the dialog program outlived the renderer";
  EXPECT_EQ(errno, ESRCH);
  if (::kill(shown, 0) == 0)
  {
    ::kill(shown, SIGKILL);
  }
}
} // namespace

namespace
{
// At 640x480 and 1280x720 no text or field of any tab of the Game editor, with every panel open, nor of the draw-call
// library, runs past its window's edge: long lines wrap (the last load's error naming its pack, the note on packs
// loaded as several locations, the Render tab's legend, a long preset name), fields that do not fit beside their label
// go under it, and a texture tile's replacement keeps room for the labels of its fields.
TEST_F(InspectorSceneTest, EveryTextOfEveryTabIsInsideItsWindowOrWrapped)
{
  openInspector();
  // The paused frame's pyramid: its checker has a replacement in the pack below.
  Kiln::Workload* workload = nullptr;
  Kiln::CallIndices pyramid;
  ASSERT_NO_FATAL_FAILURE(pauseOnThePyramid(workload, pyramid));
  const uint64_t checker = checkerOf(*workload, pyramid);
  ScriptedDialogs dialogs;
  // Two locations, one with a database that does not parse: the single-folder note and a long error.
  const fs::path broken = m_folder / "a pack folder with a rather long name" / "whose database does not parse";
  KilnTest::writePackFile(broken / "kiln.json", "{ \"configuration\": ");
  const fs::path pack = m_folder / "pack";
  KilnTest::writePackFile(pack / "kiln.json", packDatabase(Kiln::ReplacementDatabase::hashToString(checker)));
  KilnTest::writePackFile(pack / "checker.png", KilnTest::makePng(32, 32, 0xFF00FF00u));
  dialogs.answers = {broken, pack};
  testing::internal::CaptureStderr();
  withState([&] { Kiln::loadDirectoriesFromDialogs(*internals(*m_app).textureCache); });
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(internals(*m_app).textureCache->replacementPackState().loadErrors.size(), 1u);
  ASSERT_TRUE(internals(*m_app).textureCache->lookUpReplacement(checker).found);

  // A preset of each kind, selected, with every material property set and a light.
  Kiln::State& state = *m_app->getState();
  Kiln::PresetEditors& editors = internals(*m_app).editorServices().presetEditors;
  Kiln::PresetMaterial material;
  material.properties.enabledAttributes = 0xFFFFFFFFu;
  material.lightPresetName = "room";
  state.submitter.materialLibrary.presets["shiny"] = material;
  editors.materials.selectedName = "shiny";
  state.submitter.sceneLibrary.presets["evening"];
  editors.scenes.selectedName = "evening";
  state.submitter.lightsLibrary.presets["room"].lights["lamp"];
  editors.lights.selectedName = "room";
  editors.lights.selectedLight = "lamp";
  Kiln::PresetDrawCall drawCall;
  drawCall.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};
  state.submitter.drawCallLibrary.presets["pyramid"] = drawCall;
  state.submitter.drawCallLibrary.presets["the pyramid's checker on the second pass of the start gate, as the N64 drew "
                                          "it before the course's lights come on at dusk, kept for the night run"] =
      drawCall;
  editors.drawCalls.selectedName = "pyramid";
  s_openEveryNode = true;
  struct Close
  {
    ~Close() { s_openEveryNode = false; }
  } close;
  ASSERT_TRUE(presentFrame());
  {
    easel::UiContextScope scope(internals(*m_app).openInspector()->context());
    ImGui::SetWindowCollapsed(Kiln::DrawCallPresetEditor::WindowTitle, false);
  }

  SDL_Window* window = internals(*m_app).appWindow->sdlWindow;
  ASSERT_NE(window, nullptr);
  const auto frame = [this] { return presentFrame(); };
  for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 720}})
  {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_NO_FATAL_FAILURE(resizeWindow(window, width, height));
    for (const std::string path : {"Configuration", "Textures", "Debugger", "Render", "Presets", "Presets/Materials",
                                   "Presets/Scenes", "Presets/Lights"})
    {
      SCOPED_TRACE(path);
      const std::string label = path.substr(path.find('/') + 1);
      const auto tabs = itemsOfAFrame(frame).second;
      const auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const DrawnItem& t) { return t.label == label; });
      ASSERT_NE(tab, tabs.end());
      click(tab->rect.GetCenter());
      ASSERT_TRUE(presentFrame());
      ASSERT_TRUE(presentFrame());
      easel::UiContextScope scope(internals(*m_app).openInspector()->context());
      ASSERT_NE(ImGui::FindWindowByName("Game editor"), nullptr);
      EXPECT_EQ(KilnTest::overflowingWindows("Game editor"), std::vector<std::string>());
      EXPECT_EQ(KilnTest::overflowingWindows(Kiln::DrawCallPresetEditor::WindowTitle), std::vector<std::string>());
    }
  }
}
} // namespace

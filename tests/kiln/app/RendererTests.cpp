// The renderer facade over an application that was not set up, with the stand-in microcode's interpreter: the task
// observer around and inside each task, the task view's changes, statistics and the pairing report.
#include "kiln/app/Application.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "kiln/public/Renderer.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/kiln/hle/DisplayListBuilder.h"
#include "tests/kiln/hle/HleFixture.h"

#include <SDL.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace KilnTest
{
namespace
{

// Records the observer's calls, and sets the game's rate before the task as a host pass does.
class RecordingObserver final : public Kiln::TaskObserver
{
public:
  void beforeInterpretation(Kiln::TaskView& view, const Kiln::GraphicsTask& task) override
  {
    calls.push_back("before " + std::to_string(task.displayList));
    view.setRefreshRate(30);
  }
  void onCommand(Kiln::TaskView&, uint32_t address, uint32_t w0, uint32_t) override
  {
    calls.push_back("command " + std::to_string(address) + " " + std::to_string(w0 >> 24));
  }
  void afterInterpretation(Kiln::TaskView&) override { calls.push_back("after"); }

  std::vector<std::string> calls;
};

// Writes its name into a shared log for every event it is offered; takes the events of one type, or those a function
// picks; holds the keyboard when told to, and has a window over the columns left of windowRight.
class LoggingOverlay final : public Kiln::Overlay
{
public:
  using Takes = std::function<bool(const SDL_Event&)>;
  LoggingOverlay(std::string name, uint32_t takes, std::vector<std::string>& log)
      : LoggingOverlay(
            std::move(name), [takes](const SDL_Event& event) { return event.type == takes; }, log)
  {
  }
  LoggingOverlay(std::string name, Takes takes, std::vector<std::string>& log)
      : m_name(std::move(name)), m_takes(std::move(takes)), m_log(log)
  {
  }
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event& event) override
  {
    m_log.push_back(m_name);
    return m_takes(event);
  }
  bool hasKeyboardFocus() const override { return focus; }
  bool hasWindowAt(int32_t x, int32_t) const override { return x < windowRight; }
  bool drawsOverCaptures() const override { return false; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
  void deviceLost() override {}

  bool focus = false;
  int32_t windowRight = 0;

private:
  std::string m_name;
  Takes m_takes;
  std::vector<std::string>& m_log;
};

// As an ImGui layer with a slider: a window over columns [left, right) holding a slider whose value is the column a
// left-button drag started on it last moved to; it takes the mouse over its window and during a drag.
class SliderOverlay final : public Kiln::Overlay
{
public:
  SliderOverlay(int32_t left, int32_t right) : m_left(left), m_right(right) {}
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event& event) override
  {
    const int32_t x = event.type == SDL_MOUSEMOTION ? event.motion.x : event.button.x;
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT && hasWindowAt(x, 0))
    {
      m_dragging = true;
    }
    else if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT)
    {
      m_dragging = false;
    }
    if (m_dragging)
    {
      value = x;
    }
    return m_dragging || hasWindowAt(x, 0);
  }
  bool hasKeyboardFocus() const override { return false; }
  bool hasWindowAt(int32_t x, int32_t) const override { return x >= m_left && x < m_right; }
  bool drawsOverCaptures() const override { return false; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
  void deviceLost() override {}

  int32_t value = -1;

private:
  int32_t m_left;
  int32_t m_right;
  bool m_dragging = false;
};

class RendererTest : public HleFixture
{
protected:
  void SetUp() override
  {
    HleFixture::SetUp();
    Kiln::AppConfiguration config;
    config.useLocalAppData = false;
    config.persistConfiguration = false;
    Kiln::RendererCore core;
    core.RDRAM = rdram.data();
    auto app = std::make_unique<Kiln::Application>(core, config);
    internals(*app).state = std::move(state);
    internals(*app).interpreter = std::move(interpreter);
    application = app.get();
    renderer = std::make_unique<Kiln::Renderer>(std::move(app));
  }

  Kiln::Application* application = nullptr;
  std::unique_ptr<Kiln::Renderer> renderer;
};

TEST_F(RendererTest, TheObserverRunsAroundTheTaskAndBeforeEachCommand)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::SetEnvColor, 0).cmd(Cmd::EndDisplayList, 0);
  // KSEG0 bits on the list address are dropped.
  const Kiln::GraphicsTask task{TextAddress, DataAddress, 0x80000000u | ListAddress, 16};

  RecordingObserver observer;
  renderer->setTaskObserver(&observer);
  renderer->submitTask(task);
  const std::string list = std::to_string(ListAddress);
  EXPECT_EQ(observer.calls,
            (std::vector<std::string>{"before " + std::to_string(task.displayList), "command " + list + " 251",
                                      "command " + std::to_string(ListAddress + 8) + " 223", "after"}));
  EXPECT_EQ(application->getState()->refreshRate, 30);

  // Without an observer the task runs alone.
  renderer->setTaskObserver(nullptr);
  observer.calls.clear();
  renderer->submitTask(task);
  EXPECT_TRUE(observer.calls.empty());
  EXPECT_EQ(internals(*application).interpreter->traceHook, nullptr);
}

TEST_F(RendererTest, TheTaskSplitIsTheLastTasksOwn)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::SetEnvColor, 0).cmd(Cmd::EndDisplayList, 0);
  // What an earlier task left is not carried into the next one's split.
  application->getState()->taskWaits = {1, 2, 3, 4};
  renderer->submitTask({TextAddress, DataAddress, ListAddress, 16});
  const Kiln::TaskWaits waits = renderer->lastTaskWaits();
  EXPECT_GT(waits.interpretation, 0);
  EXPECT_EQ(waits.upload, 0);
  EXPECT_EQ(waits.renderToRAM, 0);
  EXPECT_EQ(waits.fence, 0);
}

TEST_F(RendererTest, StatisticsAndThePairingReport)
{
  // No workload queue yet: zero counters and no report.
  EXPECT_EQ(renderer->statistics().processedWorkloads, 0u);
  std::vector<uint64_t> entries{9};
  EXPECT_FALSE(renderer->pairingReport(entries, std::chrono::milliseconds(0)));

  internals(*application).workloadQueue = std::make_unique<Kiln::WorkloadQueue>();
  Kiln::WorkloadQueue& queue = *application->getWorkloadQueue();
  queue.statistics.processedWorkloads = 5;
  queue.statistics.maxRenderMicroseconds = 700;
  const Kiln::RendererStatistics snapshot = renderer->statistics();
  queue.statistics.processedWorkloads = 6;
  EXPECT_EQ(snapshot.processedWorkloads, 5u);
  EXPECT_EQ(snapshot.maxRenderMicroseconds, 700u);
  EXPECT_EQ(renderer->takeMaxRenderMicroseconds(), 700u);
  EXPECT_EQ(renderer->statistics().maxRenderMicroseconds, 0u);

  // Unanswered: the list an older answer left is not handed out.
  queue.pairingReport.entries = {1, 2};
  EXPECT_FALSE(renderer->pairingReport(entries, std::chrono::milliseconds(20)));
  EXPECT_EQ(entries, std::vector<uint64_t>{9});

  // The workload thread's answer to the next request.
  queue.pairingReport.requested = false;
  std::thread workload(
      [&queue]
      {
        while (!queue.pairingReport.requested.load())
          std::this_thread::yield();
        {
          std::lock_guard lock(queue.pairingReport.mutex);
          queue.pairingReport.entries = {4 * 0x1000 + 1};
        }
        queue.pairingReport.requested = false;
      });
  EXPECT_TRUE(renderer->pairingReport(entries, std::chrono::minutes(5)));
  workload.join();
  EXPECT_EQ(entries, std::vector<uint64_t>{4 * 0x1000 + 1});
}

// The front door's user configuration change takes the editors' route: before set-up it stays as it is (set-up takes
// it); once the queues are there it is validated, pushed, and a new sample count is asked of the graphics thread.
TEST_F(RendererTest, UserConfigurationChangesAreValidatedOnceTheQueuesAreThere)
{
  using Config = Kiln::UserConfiguration;
  const auto outOfRange = [](Config& config)
  {
    config.resolutionMultiplier = 100.0;
    config.refreshRateTarget = 5;
    config.antialiasing = Config::Antialiasing(9);
  };
  renderer->changeUserConfig(outOfRange, false);
  EXPECT_EQ(renderer->userConfig().resolutionMultiplier, 100.0);

  Kiln::ApplicationInternals parts = internals(*application);
  parts.sharedQueueResources = std::make_unique<Kiln::SharedQueueResources>();
  parts.configurations.setQueues(parts.sharedQueueResources.get());
  renderer->changeUserConfig([](Config& config) { config.antialiasing = Config::Antialiasing::None; }, false);
  static_cast<void>(parts.configurations.takeMultisamplingRequest());
  renderer->changeUserConfig(outOfRange, true);
  const Config config = renderer->userConfig();
  EXPECT_EQ(config.resolutionMultiplier, 32.0);
  EXPECT_EQ(config.refreshRateTarget, 10);
  EXPECT_EQ(config.antialiasing, Config::Antialiasing::MSAA8X);
  EXPECT_TRUE(parts.configurations.takeMultisamplingRequest());
  Kiln::SharedQueueResources& shared = *parts.sharedQueueResources;
  std::lock_guard lock(shared.mutex);
  EXPECT_EQ(shared.userConfig.resolutionMultiplier, 32.0) << "the queues take the validated configuration";
  EXPECT_TRUE(shared.userConfigChanged);
  EXPECT_TRUE(shared.discardFramebuffersOnChange);
}

// Two changes before the workload thread takes the next workload (a resolution from the menu, then the filtering):
// the first one's discard of the framebuffers is not lost to the second's.
TEST_F(RendererTest, ChangesBeforeTheNextWorkloadKeepTheirDiscard)
{
  Kiln::SharedQueueResources shared;
  internals(*application).configurations.setQueues(&shared);
  renderer->changeUserConfig([](Kiln::UserConfiguration& config) { config.resolutionMultiplier = 3.0; }, true);
  renderer->changeUserConfig(
      [](Kiln::UserConfiguration& config) { config.filtering = Kiln::UserConfiguration::Filtering::Nearest; }, false);
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_TRUE(shared.discardFramebuffersOnChange) << "the first change's discard was overwritten";
    EXPECT_EQ(shared.userConfig.resolutionMultiplier, 3.0);
    EXPECT_EQ(shared.userConfig.filtering, Kiln::UserConfiguration::Filtering::Nearest);
    // The workload thread took them with a workload.
    shared.userConfigChanged = false;
    shared.discardFramebuffersOnChange = false;
  }
  renderer->changeUserConfig([](Kiln::UserConfiguration& config) { config.resolutionMultiplier = 2.0; }, false);
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_FALSE(shared.discardFramebuffersOnChange) << "a discard is asked for again after it was taken";
  }
  internals(*application).configurations.setQueues(nullptr);
}

// The event route offers each event to the overlays in the order added (the menu first, then the inspector), key
// events first to one that holds the keyboard; the one that takes it is the last to see it, and a removed overlay
// sees nothing more.
TEST_F(RendererTest, OverlaysReceiveEventsInOrder)
{
  std::vector<std::string> log;
  auto menu = std::make_shared<LoggingOverlay>("menu", SDL_KEYDOWN, log);
  auto inspector = std::make_shared<LoggingOverlay>("inspector", SDL_MOUSEBUTTONDOWN, log);
  renderer->addOverlay(menu);
  renderer->addOverlay(inspector);
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(renderer->handleEvent(event)) << "nobody took it: the game sees it";
  event.type = SDL_MOUSEBUTTONDOWN;
  EXPECT_TRUE(renderer->handleEvent(event));
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = SDL_SCANCODE_DOWN;
  EXPECT_TRUE(renderer->handleEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"menu", "inspector", "menu", "inspector", "menu"}));

  // A text field or popup of the inspector holds the keyboard: key events go to it first, then to the others in
  // order; other events keep the order.
  log.clear();
  inspector->focus = true;
  event.type = SDL_KEYDOWN;
  EXPECT_TRUE(renderer->handleEvent(event));
  // The release goes where the press went, and is the menu's, which took the press.
  event.type = SDL_KEYUP;
  EXPECT_TRUE(renderer->handleEvent(event));
  event.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(renderer->handleEvent(event));
  EXPECT_EQ(log, (std::vector<std::string>{"inspector", "menu", "inspector", "menu", "menu", "inspector"}));
  inspector->focus = false;

  log.clear();
  renderer->removeOverlay(menu.get());
  event.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(renderer->handleEvent(event));
  EXPECT_EQ(log, std::vector<std::string>{"inspector"});
}

// A held key has one owner, the layer that took its press, whoever holds the keyboard by the time it repeats or goes
// up: its repeats go to the owner alone, and its release to the overlays that were offered its press (each hears it,
// so that none holds the key on) and counts as the owner's.
TEST_F(RendererTest, AHeldKeyBelongsToTheLayerThatTookItsPress)
{
  std::vector<std::string> log;
  // As the settings menu: Escape going down opens and closes it; open, it holds the keyboard and takes every key.
  LoggingOverlay* menuOverlay = nullptr;
  auto menu = std::make_shared<LoggingOverlay>(
      "menu",
      [&](const SDL_Event& event)
      {
        if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE && event.key.repeat == 0)
        {
          menuOverlay->focus = !menuOverlay->focus;
          return true;
        }
        return menuOverlay->focus;
      },
      log);
  menuOverlay = menu.get();
  // An inspector whose popup holds the keyboard but takes no key; Escape closes the popup.
  LoggingOverlay* inspectorOverlay = nullptr;
  auto inspector = std::make_shared<LoggingOverlay>(
      "inspector",
      [&](const SDL_Event& event)
      {
        if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
        {
          inspectorOverlay->focus = false;
        }
        return false;
      },
      log);
  inspectorOverlay = inspector.get();
  renderer->addOverlay(menu);
  renderer->addOverlay(inspector);
  // A key event through the route: whether it was taken, and who heard it.
  const auto send = [&](uint32_t type, SDL_Scancode scancode, uint8_t repeat = 0)
  {
    log.clear();
    SDL_Event event = {};
    event.type = type;
    event.key.keysym.scancode = scancode;
    event.key.repeat = repeat;
    const bool taken = renderer->handleEvent(event);
    return std::pair(taken, log);
  };
  using Heard = std::pair<bool, std::vector<std::string>>;

  // Escape over the popup opens the menu, which then holds the keyboard: the release still reaches the inspector.
  inspector->focus = true;
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), Heard(true, {"inspector", "menu"}));
  ASSERT_TRUE(menu->focus);
  EXPECT_EQ(send(SDL_KEYUP, SDL_SCANCODE_ESCAPE), Heard(true, {"inspector", "menu"}));

  // A key the open menu took stays the menu's after it closed and a popup of the inspector holds the keyboard.
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_RIGHT), Heard(true, {"menu"}));
  menu->focus = false;
  inspector->focus = true;
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, 1), Heard(true, {"menu"}));
  EXPECT_EQ(send(SDL_KEYUP, SDL_SCANCODE_RIGHT), Heard(true, {"menu"}));
  inspector->focus = false;

  // A key the game took stays the game's while the menu opens over it: its repeats reach no overlay.
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_SPACE), Heard(false, {"menu", "inspector"}));
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), Heard(true, {"menu"}));
  EXPECT_EQ(send(SDL_KEYUP, SDL_SCANCODE_ESCAPE), Heard(true, {"menu"}));
  ASSERT_TRUE(menu->focus);
  EXPECT_EQ(send(SDL_KEYDOWN, SDL_SCANCODE_SPACE, 1), Heard(false, {}));
  EXPECT_EQ(send(SDL_KEYUP, SDL_SCANCODE_SPACE), Heard(false, {"menu", "inspector"}));

  // A release whose press the route never saw (the window's Alt+Enter took it) is offered as any event is.
  EXPECT_EQ(send(SDL_KEYUP, SDL_SCANCODE_RETURN), Heard(true, {"menu"}));
  renderer->removeOverlay(inspector.get());
  renderer->removeOverlay(menu.get());
}

// A held mouse button has one owner too, the layer that took its press, whatever lies under the pointer by the time
// it goes up: its release goes to the overlays that were offered its press and counts as the owner's. A press on the
// inspector released over the open menu leaves no button of the inspector held.
TEST_F(RendererTest, AHeldMouseButtonBelongsToTheLayerThatTookItsPress)
{
  std::vector<std::string> log;
  // As the settings menu: open, it covers the window and takes every mouse event.
  bool menuOpen = true;
  auto menu = std::make_shared<LoggingOverlay>(
      "menu", [&](const SDL_Event& event) { return menuOpen && event.type != SDL_KEYDOWN && event.type != SDL_KEYUP; },
      log);
  const auto openMenu = [&](bool open)
  {
    menuOpen = open;
    menu->windowRight = open ? INT32_MAX : 0;
  };
  openMenu(true);
  // The inspector over it, with a window on the left; it takes the mouse over its window.
  auto inspector = std::make_shared<LoggingOverlay>(
      "inspector", [](const SDL_Event& event) { return event.button.x < 100; }, log);
  inspector->windowRight = 100;
  renderer->addOverlay(menu);
  renderer->addOverlay(inspector);
  // A button event at a column through the route: whether it was taken, and who heard it.
  const auto send = [&](uint32_t type, uint8_t button, int32_t x)
  {
    log.clear();
    SDL_Event event = {};
    event.type = type;
    event.button.button = button;
    event.button.x = x;
    const bool taken = renderer->handleEvent(event);
    return std::pair(taken, log);
  };
  using Heard = std::pair<bool, std::vector<std::string>>;

  // Pressed on the inspector's window, released over the menu.
  EXPECT_EQ(send(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 50), Heard(true, {"inspector"}));
  EXPECT_EQ(send(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 500), Heard(true, {"inspector"}));
  // Pressed on the menu, released over the inspector's window; another button held on the inspector meanwhile keeps
  // its own owner.
  EXPECT_EQ(send(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 500), Heard(true, {"menu"}));
  EXPECT_EQ(send(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 50), Heard(true, {"inspector"}));
  EXPECT_EQ(send(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 50), Heard(true, {"menu"}));
  EXPECT_EQ(send(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 500), Heard(true, {"inspector"}));

  // Pressed on the game while the menu is shut, released once it covers the window: the release is the game's.
  openMenu(false);
  EXPECT_EQ(send(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 500), Heard(false, {"menu", "inspector"}));
  openMenu(true);
  EXPECT_EQ(send(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 500), Heard(false, {"menu", "inspector"}));
  renderer->removeOverlay(menu.get());
  renderer->removeOverlay(inspector.get());
}

// The motion while a button is held goes to the layer that took the press, as the release does: a slider dragged in
// the open menu (which covers the window) follows the pointer across the inspector's window over it, and one dragged
// in the inspector follows it out over the menu. The other layer hears none of the drag.
TEST_F(RendererTest, AHeldMouseButtonTakesItsDragAcrossTheOtherLayer)
{
  auto menu = std::make_shared<SliderOverlay>(INT32_MIN, INT32_MAX);
  auto inspector = std::make_shared<SliderOverlay>(300, 500);
  renderer->addOverlay(menu);
  renderer->addOverlay(inspector);
  const auto send = [&](uint32_t type, int32_t x)
  {
    SDL_Event event = {};
    event.type = type;
    if (type == SDL_MOUSEMOTION)
    {
      event.motion.x = x;
      event.motion.state = SDL_BUTTON_LMASK;
    }
    else
    {
      event.button.button = SDL_BUTTON_LEFT;
      event.button.x = x;
    }
    return renderer->handleEvent(event);
  };
  // Pressed on a column and dragged over others: the values of the menu's slider and the inspector's after each step.
  const auto drag = [&](int32_t from, std::vector<int32_t> over)
  {
    std::vector<std::pair<int32_t, int32_t>> values;
    EXPECT_TRUE(send(SDL_MOUSEBUTTONDOWN, from));
    for (const int32_t x : over)
    {
      EXPECT_TRUE(send(SDL_MOUSEMOTION, x));
      values.emplace_back(menu->value, inspector->value);
    }
    EXPECT_TRUE(send(SDL_MOUSEBUTTONUP, over.back()));
    return values;
  };
  using Values = std::vector<std::pair<int32_t, int32_t>>;

  EXPECT_EQ(drag(200, {350, 450, 700, 250}), (Values{{350, -1}, {450, -1}, {700, -1}, {250, -1}}));
  EXPECT_EQ(drag(400, {600, 100, 480}), (Values{{250, 600}, {250, 100}, {250, 480}}));
  renderer->removeOverlay(menu.get());
  renderer->removeOverlay(inspector.get());
}

} // namespace
} // namespace KilnTest

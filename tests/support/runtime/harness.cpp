#include "tests/support/runtime/harness.h"

#include "common/platform.h"
#include "ultraos/events.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"
#include "xrt/games.h"
#include "xrt/overlays.h"
#include "xrt/rdram.h"
#include "xrt/rdram_reservation.h"
#include "xrt/start.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

namespace runtime_test
{

namespace
{

// Every wait below is bounded, so a stuck runtime fails the test's assertions with whatever was
// logged instead of hanging the run.
constexpr auto wait_limit = std::chrono::seconds(10);

std::atomic<std::uint64_t> s_vi_ticks{0};
std::mutex s_vi_mutex;
std::condition_variable s_vi_changed;
std::vector<std::uint64_t> s_vi_tick_times;
std::atomic<int> s_vi_thread_priority{-1};

// Runs on the VI Thread once per tick; time, priority and count change under one lock so a
// waiter's predicate never sees the count ahead of the times.
void count_vi_tick()
{
  {
    std::lock_guard lock(s_vi_mutex);
    // Stored as time since the origin; a tick woken by vi_tick() after a start at zero records
    // 16666667.
    s_vi_tick_times.push_back(FakeClock::instance().now_ns() - FakeClock::origin);
    s_vi_thread_priority.store(ultraos::native_thread_priority());
    s_vi_ticks.fetch_add(1);
  }
  s_vi_changed.notify_all();
}

// Reads the setup result and API when constructed, so a test must set them in RendererLog before
// start_events creates the context.
class RecordingContext final : public ultraos::renderer::RendererContext
{
public:
  RecordingContext()
  {
    m_setup_result = RendererLog::instance().setup_result;
    m_chosen_api = RendererLog::instance().api;
  }

  bool valid() override { return m_setup_result == ultraos::renderer::SetupResult::Success; }

  // Only the new configuration is recorded; the previous one is ignored.
  bool update_config(const ultraos::renderer::GraphicsConfig&, const ultraos::renderer::GraphicsConfig& config) override
  {
    RendererRecord record{RendererRecord::Kind::Config};
    record.config = config;
    RendererLog::instance().append(record);
    return true;
  }

  void push_present_settings() override {}

  void send_dl(const ultraos::OSTask& task) override
  {
    RendererRecord record{RendererRecord::Kind::DisplayList};
    record.task = task;
    RendererLog::instance().append(record);
  }

  void send_dummy_workload(std::uint32_t framebuffer) override
  {
    RendererRecord record{RendererRecord::Kind::Dummy};
    record.framebuffer = framebuffer;
    RendererLog::instance().append(record);
  }

  void update_screen() override
  {
    RendererRecord record{RendererRecord::Kind::Screen};
    record.registers = ultraos::renderer::get_vi_regs();
    RendererLog::instance().append(record);
  }

  void shutdown() override {}
  std::uint32_t get_display_framerate() const override { return 60; }
  float get_resolution_scale() const override { return 1.0f; }
};

std::atomic<int> s_thread_entries{0};

void count_thread_entry(std::uint8_t*, xrt_context* ctx)
{
  // Runs before the entry function, on a context that holds the stack pointer and the argument.
  if (ctx->r29 != 0)
  {
    s_thread_entries.fetch_add(1);
  }
}

} // namespace

FakeClock& FakeClock::instance()
{
  // Allocated and never deleted, so it outlives static destruction and threads still running at
  // exit can use it.
  static FakeClock* s_clock = new FakeClock;
  return *s_clock;
}

std::uint64_t FakeClock::now_ns()
{
  std::lock_guard lock(m_mutex);
  return m_now;
}

void FakeClock::sleep_until(std::uint64_t deadline_ns)
{
  std::unique_lock lock(m_mutex);
  // Returns once fake time reaches the deadline or release() was called, whichever comes first.
  m_changed.wait(lock, [&] { return m_now >= deadline_ns || m_released; });
}

// Has no blocking of its own: it polls attempt with 0, gives up if fake time has reached the
// deadline, then calls attempt again with 200, repeating until one attempt succeeds.
bool FakeClock::wait_until(std::uint64_t deadline, const std::function<bool(std::int64_t)>& attempt)
{
  for (;;)
  {
    if (attempt(0))
    {
      return true;
    }
    if (now_ns() >= deadline)
    {
      return false;
    }
    if (attempt(200))
    {
      return true;
    }
  }
}

// Sets an absolute time rather than adding: advance_to(16666667) makes now_ns() return 1016666667.
void FakeClock::advance_to(std::uint64_t elapsed_ns)
{
  {
    std::lock_guard lock(m_mutex);
    m_now = origin + elapsed_ns;
  }
  m_changed.notify_all();
}

void FakeClock::reset()
{
  {
    std::lock_guard lock(m_mutex);
    m_now = origin;
    // Clearing the release flag makes sleeps block again for the next test.
    m_released = false;
  }
  m_changed.notify_all();
}

void FakeClock::release()
{
  {
    std::lock_guard lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

GameLog& GameLog::instance()
{
  static GameLog* s_log = new GameLog;
  return *s_log;
}

void GameLog::append(std::uint32_t value)
{
  {
    std::lock_guard lock(m_mutex);
    m_values.push_back(value);
  }
  m_changed.notify_all();
}

void GameLog::append_name(std::string name)
{
  std::lock_guard lock(m_mutex);
  m_names.push_back(std::move(name));
}

std::vector<std::uint32_t> GameLog::wait_for(std::size_t count)
{
  std::unique_lock lock(m_mutex);
  // On timeout it returns what it has, which may hold fewer than count values.
  m_changed.wait_for(lock, wait_limit, [&] { return m_values.size() >= count; });
  return m_values;
}

void GameLog::clear()
{
  std::lock_guard lock(m_mutex);
  m_values.clear();
  m_names.clear();
}

std::vector<std::uint32_t> GameLog::values()
{
  std::lock_guard lock(m_mutex);
  return m_values;
}

std::vector<std::string> GameLog::names()
{
  std::lock_guard lock(m_mutex);
  return m_names;
}

RendererLog& RendererLog::instance()
{
  static RendererLog* s_log = new RendererLog;
  return *s_log;
}

void RendererLog::append(const RendererRecord& record)
{
  {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
  }
  m_changed.notify_all();
}

void RendererLog::clear()
{
  std::lock_guard lock(m_mutex);
  m_records.clear();
  // Restores the defaults so a failure setup from one test does not reach the next context.
  setup_result = ultraos::renderer::SetupResult::Success;
  api = ultraos::renderer::GraphicsApi::Vulkan;
}

std::vector<RendererRecord> RendererLog::wait_for(std::size_t count)
{
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, wait_limit, [&] { return m_records.size() >= count; });
  return m_records;
}

std::unique_ptr<ultraos::renderer::RendererContext> create_recording_context(std::uint8_t*, ultraos::WindowHandle, bool)
{
  return std::make_unique<RecordingContext>();
}

std::uint8_t* test_rdram()
{
  // Reserved once per process and reused by every test; the process aborts if the reservation
  // fails.
  static xrt::RdramReservation* s_rdram = []
  {
    auto* reservation = new xrt::RdramReservation;
    if (!reservation->reserve())
    {
      std::abort();
    }
    return reservation;
  }();
  return s_rdram->base();
}

void reset_everything()
{
  // One reset for the runtime (xrt and ultraos), then the stand-ins' own records and game memory.
  xrt::reset_runtime();
  FakeClock::instance().reset();
  GameLog::instance().clear();
  RendererLog::instance().clear();
  {
    std::lock_guard lock(s_vi_mutex);
    s_vi_ticks.store(0);
    s_vi_tick_times.clear();
    s_vi_thread_priority.store(-1);
  }
  s_thread_entries.store(0);
  // Only this prefix is zeroed; memory above it keeps earlier tests' contents.
  std::memset(test_rdram(), 0, test_rdram_cleared);
}

namespace
{

// Every test of a binary that links the harness starts from a fresh runtime, so the cases pass in one
// process as well as one process each.
class FreshRuntimeForEachTest final : public ::testing::EmptyTestEventListener
{
  void OnTestStart(const ::testing::TestInfo&) override { reset_everything(); }
};

// Runs during static initialization, so linking the harness is enough to register the listener;
// gtest owns the listener once appended.
const bool s_fresh_runtime_registered = []
{
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRuntimeForEachTest);
  return true;
}();

} // namespace

GameHarness::GameHarness() : m_rdram(test_rdram())
{
  // The clock goes in first, before any runtime thread can sleep on it.
  ultraos::set_clock(&FakeClock::instance());
  for (unsigned i = 0; i < test_game_function_count; ++i)
  {
    // Lets the runtime's function lookup resolve each TG_ address to the test game's hand-written
    // function.
    xrt::overlays::register_function_override(test_game_functions[i].vram, test_game_functions[i].func);
  }
  {
    xrt::GameTable& table = xrt::game_table();
    std::lock_guard lock(table.mutex);
    xrt::GameRegistration game;
    game.game_id = "test";
    game.display_name = "Test game";
    // The callback is how thread_entries() counts entry starts.
    game.thread_create_callback = count_thread_entry;
    table.games.emplace(game.game_id, game);
    table.current_game_id = game.game_id;
  }
  ultraos::set_thread_entry_runner(&xrt::run_thread_entry);
  ultraos::set_is_game_thread(true);
  ultraos::start_thread_cleaner();
}

GameHarness::~GameHarness()
{
  // Every thread of the run ends here: the next test's reset clears what they use.
  ultraos::runtime_status().exiting.store(true);
  // Only when start_events ran: the semaphore signal and the clock release wake event threads
  // blocked in waits or sleeps so they can see the exiting flag.
  if (m_events)
  {
    ultraos::main_loop_semaphore().signal();
    FakeClock::instance().release();
    ultraos::join_event_threads();
  }
  ultraos::stop_game_threads();
  ultraos::join_thread_cleaner();
}

void GameHarness::boot(std::uint32_t main_vram)
{
  xrt_context ctx{};
  ctx.f_odd = &ctx.f0.u32l + 1;
  test_game_boot(m_rdram, &ctx, main_vram);
}

void GameHarness::start_events()
{
  // Callbacks are installed before init_events, which starts the threads that use them.
  ultraos::renderer::set_callbacks({create_recording_context, nullptr});
  ultraos::set_events_callbacks({count_vi_tick, nullptr});
  ultraos::init_events(m_rdram, ultraos::WindowHandle{});
  m_events = true;
  // The first tick comes at once.
  std::unique_lock lock(s_vi_mutex);
  // Waits without advancing the clock, because the first tick needs no time to pass.
  s_vi_changed.wait_for(lock, wait_limit, [] { return s_vi_ticks.load() >= 1; });
}

void GameHarness::vi_tick(int periods)
{
  // The count is read before the clock moves so a tick caused by this advance cannot be missed;
  // with periods 2 from zero, the clock goes to origin plus 33333334.
  const std::uint64_t before = s_vi_ticks.load();
  m_elapsed_ns += vi_period_ns * periods;
  FakeClock::instance().advance_to(m_elapsed_ns);
  std::unique_lock lock(s_vi_mutex);
  s_vi_changed.wait_for(lock, wait_limit, [&] { return s_vi_ticks.load() > before; });
}

std::vector<std::uint64_t> GameHarness::vi_tick_times(std::size_t count)
{
  std::unique_lock lock(s_vi_mutex);
  s_vi_changed.wait_for(lock, wait_limit, [&] { return s_vi_tick_times.size() >= count; });
  return s_vi_tick_times;
}

int GameHarness::vi_thread_priority()
{
  return s_vi_thread_priority.load();
}

int GameHarness::thread_entries()
{
  return s_thread_entries.load();
}

std::uint64_t GameHarness::vi_ticks() const
{
  return s_vi_ticks.load();
}

} // namespace runtime_test

// C entry points the test game calls to report to GameLog.
extern "C" void test_log(uint32_t value)
{
  runtime_test::GameLog::instance().append(value);
}

extern "C" void test_log_thread_name(void)
{
  // Records the host thread name with its native priority, such as "<name> level 3".
  runtime_test::GameLog::instance().append_name(vesk::platform::current_thread_name() + " level " +
                                                std::to_string(ultraos::native_thread_priority()));
}

// Test stand-ins for the runtime's seams: a clock the test moves, a recording renderer context, and a
// harness that boots the test game on the runtime's threads.
#pragma once

#include "tests/support/runtime/game/test_game.h"
#include "ultraos/renderer_context.h"
#include "ultraos/time.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace runtime_test
{

// Time moves only when the test says so. Lives for the whole process (detached threads read it).
class FakeClock final : public ultraos::Clock
{
public:
  static FakeClock& instance();

  std::uint64_t now_ns() override;
  void sleep_until(std::uint64_t deadline_ns) override;
  bool wait_until(std::uint64_t deadline_ns, const std::function<bool(std::int64_t)>& attempt) override;

  // Nanoseconds since the time base started.
  void advance_to(std::uint64_t elapsed_ns);
  // Every sleep returns at once from now on (shutdown).
  void release();
  // Back to the origin, sleeping again (a new test).
  void reset();

  static constexpr std::uint64_t origin = 1000000000ull;

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_now = origin;
  bool m_released = false;
};

// Values the test game reports through test_log, and the host thread names it reports.
class GameLog
{
public:
  static GameLog& instance();

  void append(std::uint32_t value);
  void append_name(std::string name);
  // Waits (up to ten seconds) until the log holds at least `count` values; returns a copy.
  std::vector<std::uint32_t> wait_for(std::size_t count);
  std::vector<std::uint32_t> values();
  void clear();
  std::vector<std::string> names();

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint32_t> m_values;
  std::vector<std::string> m_names;
};

struct RendererRecord
{
  enum class Kind
  {
    DisplayList,
    Dummy,
    Screen,
    Config,
  };
  Kind kind;
  std::uint32_t framebuffer = 0;
  ultraos::OSTask task{};
  ultraos::renderer::ViRegisters registers{};
  // A configuration update's new configuration.
  ultraos::renderer::GraphicsConfig config{};
};

// What the recording renderer context saw, in order.
class RendererLog
{
public:
  static RendererLog& instance();

  void append(const RendererRecord& record);
  std::vector<RendererRecord> wait_for(std::size_t count);
  // Empty again, with the default setup result and API.
  void clear();

  // Setup result and API the next context reports.
  ultraos::renderer::SetupResult setup_result = ultraos::renderer::SetupResult::Success;
  ultraos::renderer::GraphicsApi api = ultraos::renderer::GraphicsApi::Vulkan;

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<RendererRecord> m_records;
};

std::unique_ptr<ultraos::renderer::RendererContext>
create_recording_context(std::uint8_t* rdram, ultraos::WindowHandle window, bool developer_mode);

// Boots the test game on the runtime's threads; the calling thread plays the Game Start Thread. Each test
// starts from a fresh runtime (reset_everything runs before every test of a binary that links this), so
// the cases also pass in one process.
class GameHarness
{
public:
  GameHarness();
  ~GameHarness();

  std::uint8_t* rdram() const { return m_rdram; }
  void boot(std::uint32_t main_vram);
  // Starts the Gfx, SP Task and VI Threads on the fake clock with the recording renderer.
  void start_events();
  // Advances the fake clock by VI periods and waits for the VI Thread's next tick.
  void vi_tick(int periods = 1);
  // Clock time (since the start) of each VI tick, once at least `count` ticks ran.
  std::vector<std::uint64_t> vi_tick_times(std::size_t count);
  std::uint64_t vi_ticks() const;
  // The host priority level the VI Thread asked for.
  static int vi_thread_priority();
  // Game threads whose entry function was started (counted by the thread-create callback).
  static int thread_entries();

  static constexpr std::uint64_t vi_period_ns = 16666667;

private:
  std::uint8_t* m_rdram = nullptr;
  bool m_events = false;
  std::uint64_t m_elapsed_ns = 0;
};

std::uint8_t* test_rdram();

// Game memory that each test starts with zeroed (the test game keeps its records below 32 MiB).
constexpr std::size_t test_rdram_cleared = 32u << 20;

// The runtime and every stand-in back to their start state: xrt::reset_runtime, the stand-ins' logs, the
// clock and the first test_rdram_cleared bytes of game memory.
void reset_everything();

} // namespace runtime_test

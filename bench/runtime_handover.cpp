// Hand-over between game threads beside a plain semaphore ping-pong between two host threads.
//
// One iteration of each is a round trip: the low-priority game thread sends a message that wakes a
// higher-priority thread (which takes the CPU at once), and that thread blocks again and hands the
// CPU back; the ping-pong signals the other host thread and waits for its answer.
#include "ultraos/mesgqueue.h"
#include "ultraos/threads.h"
#include "xrt/games.h"
#include "xrt/overlays.h"
#include "xrt/rdram.h"
#include "xrt/rdram_reservation.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

namespace
{

constexpr std::uint32_t idle_entry = 0x80001000;
constexpr std::uint32_t low_entry = 0x80001100;
constexpr std::uint32_t high_entry = 0x80001200;
constexpr std::uint32_t pair_entry = 0x80001300;

// Each benchmark run boots a fresh set of game threads in its own slice of RDRAM.
struct Run
{
  benchmark::State* state = nullptr;
  std::uint32_t base = 0;
  moodycamel::LightweightSemaphore done{0, 10000};
};

Run* s_run = nullptr;

std::uint32_t thread_at(std::uint32_t base, int n)
{
  return base + 0x200 * n;
}

std::uint32_t queue_at(std::uint32_t base)
{
  return base + 0x1000;
}

std::uint8_t* rdram()
{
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

void idle(std::uint8_t* rdram, xrt_context*)
{
  pause_self(rdram);
}

void high(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t queue = static_cast<std::uint32_t>(ctx->r4);
  for (;;)
  {
    ultraos::recv_mesg(rdram, queue, 0, ultraos::mesg_block);
  }
}

void start_idle(std::uint8_t* rdram, std::uint32_t base)
{
  ultraos::create_thread(rdram, thread_at(base, 0), 0, idle_entry, 0, base + 0x10000, 1);
  ultraos::start_thread(rdram, thread_at(base, 0));
}

void finish(std::uint8_t* rdram)
{
  s_run->done.signal();
  ultraos::stop_thread(rdram, 0);
}

void low(std::uint8_t* rdram, xrt_context*)
{
  const std::uint32_t base = s_run->base;
  const std::uint32_t queue = queue_at(base);
  start_idle(rdram, base);
  ultraos::create_mesg_queue(rdram, queue, queue + 0x20, 1);
  ultraos::create_thread(rdram, thread_at(base, 2), 2, high_entry, queue, base + 0x20000, 20);
  ultraos::start_thread(rdram, thread_at(base, 2)); // runs until it blocks on the queue
  for (auto _ : *s_run->state)
  {
    ultraos::send_mesg(rdram, queue, 1, ultraos::mesg_block);
  }
  finish(rdram);
}

void send_receive_pair(std::uint8_t* rdram, xrt_context*)
{
  const std::uint32_t base = s_run->base;
  const std::uint32_t queue = queue_at(base);
  start_idle(rdram, base);
  ultraos::create_mesg_queue(rdram, queue, queue + 0x20, 1);
  for (auto _ : *s_run->state)
  {
    ultraos::send_mesg(rdram, queue, 1, 0);
    ultraos::recv_mesg(rdram, queue, 0, 0);
  }
  finish(rdram);
}

void prepare()
{
  static bool s_ready = false;
  if (s_ready)
  {
    return;
  }
  s_ready = true;
  // Game threads start through the runtime's entry runner, as xrt::start sets it.
  ultraos::set_thread_entry_runner(&xrt::run_thread_entry);
  xrt::overlays::register_function_override(idle_entry, idle);
  xrt::overlays::register_function_override(low_entry, low);
  xrt::overlays::register_function_override(high_entry, high);
  xrt::overlays::register_function_override(pair_entry, send_receive_pair);
  xrt::GameTable& table = xrt::game_table();
  std::lock_guard lock(table.mutex);
  xrt::GameRegistration game;
  game.game_id = "bench";
  game.display_name = "Benchmark";
  table.games.emplace(game.game_id, game);
  table.current_game_id = game.game_id;
}

// Runs the benchmark loop on a game thread with the given entry; the caller waits for it.
void run_on_game_thread(benchmark::State& state, std::uint32_t entry)
{
  static std::uint32_t s_next_base = 0x80100000;
  prepare();
  Run run;
  run.state = &state;
  run.base = s_next_base;
  s_next_base += 0x40000;
  s_run = &run;
  ultraos::create_thread(rdram(), thread_at(run.base, 1), 1, entry, 0, run.base + 0x30000, 10);
  ultraos::start_thread(rdram(), thread_at(run.base, 1));
  run.done.wait();
}

void BM_GameThreadHandover(benchmark::State& state)
{
  run_on_game_thread(state, low_entry);
}
BENCHMARK(BM_GameThreadHandover)->UseRealTime();

void BM_SendReceiveWithoutBlocking(benchmark::State& state)
{
  run_on_game_thread(state, pair_entry);
}
BENCHMARK(BM_SendReceiveWithoutBlocking)->UseRealTime();

void BM_SemaphorePingPong(benchmark::State& state)
{
  moodycamel::LightweightSemaphore ping{0, 10000};
  moodycamel::LightweightSemaphore pong{0, 10000};
  std::atomic<bool> stop{false};
  std::thread partner(
      [&]
      {
        for (;;)
        {
          ping.wait();
          if (stop.load(std::memory_order_relaxed))
          {
            return;
          }
          pong.signal();
        }
      });
  for (auto _ : state)
  {
    ping.signal();
    pong.wait();
  }
  stop.store(true);
  ping.signal();
  partner.join();
}
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

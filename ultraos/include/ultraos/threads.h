// Game threads: one host thread per game thread, exactly one of them holding the CPU at a time.
// Thread records and queues live in RDRAM; hand-over is a semaphore signal followed by a wait.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

// lightweightsemaphore.h relies on concurrentqueue.h for its macros.
#include <cassert>
#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

namespace ultraos
{

// Fields of the game's OSThread record (game-view offsets).
namespace os_thread
{
constexpr std::uint32_t next = 0x00;     // u32: next thread in the same queue, 0 at the end
constexpr std::uint32_t priority = 0x04; // s32: higher is more urgent
constexpr std::uint32_t queue = 0x08;    // u32: run_queue, a queue-head address, or 0
constexpr std::uint32_t state = 0x10;    // u16: 0 until first made runnable, then 1
constexpr std::uint32_t id = 0x14;       // s32
constexpr std::uint32_t context = 0x20;  // host pointer to the UltraThreadContext, host byte order
constexpr std::uint32_t stack = 0x28;    // u32: initial stack pointer
} // namespace os_thread

// Queue value that names the run queue (whose head is a host variable).
constexpr std::uint32_t run_queue = 0xFFFFFFFFu;

// Host side of one game thread.
struct UltraThreadContext
{
  std::thread host_thread;
  moodycamel::LightweightSemaphore running{0, 10000};
  moodycamel::LightweightSemaphore initialized{0, 10000};
};

// Thrown to unwind a game thread's host thread out of translated code.
class thread_terminated : public std::exception
{
public:
  const char* what() const noexcept override { return "game thread terminated"; }
};

struct ThreadCallbacks
{
  // Name of the host thread that runs the game thread at `thread`; null keeps "Game Thread <id>".
  std::string (*get_game_thread_name)(std::uint8_t* rdram, std::uint32_t thread) = nullptr;
  // On the game thread parked in an idle loop (pause_self), each time it wakes and holds the CPU: no other game
  // thread runs meanwhile.
  void (*idle)(std::uint8_t* rdram) = nullptr;
};

void set_thread_callbacks(const ThreadCallbacks& callbacks);
// Calls the idle callback, when one is set.
void run_idle_callback(std::uint8_t* rdram);

// Per host thread: the OSThread it runs (0 elsewhere) and whether message sends are delivered directly.
std::uint32_t current_game_thread();
// Runs a game thread's entry function (the runtime's function lookup and thread-create callback live in
// xrt, which passes this in at start; tests pass their own).
using ThreadEntryRunner = void (*)(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t sp, std::uint32_t arg);
void set_thread_entry_runner(ThreadEntryRunner runner);

bool is_game_thread();
void set_is_game_thread(bool on);

void create_thread(std::uint8_t* rdram, std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t stack_top, std::int32_t priority);
void start_thread(std::uint8_t* rdram, std::uint32_t t);
void stop_thread(std::uint8_t* rdram, std::uint32_t t);
void destroy_thread(std::uint8_t* rdram, std::uint32_t t);
void set_thread_priority(std::uint8_t* rdram, std::uint32_t t, std::int32_t priority);
std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t t);
std::int32_t get_thread_id(std::uint8_t* rdram, std::uint32_t t);

void yield_self(std::uint8_t* rdram);
void run_next_thread(std::uint8_t* rdram);
void swap_to_thread(std::uint8_t* rdram, std::uint32_t t);
void resume_thread(std::uint8_t* rdram, std::uint32_t t);
void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context);
void schedule_thread(std::uint8_t* rdram, std::uint32_t t);
void swap_to_queue_head(std::uint8_t* rdram, std::uint32_t head);
void check_running_queue(std::uint8_t* rdram);

void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t t);
std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue);
void thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t t);
bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue);
std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue);

std::string thread_name(std::uint8_t* rdram, std::uint32_t t);
void set_native_thread_name(const std::string& name);
// Checks the level (0 to 4) and records it for the calling host thread; the host thread's own
// priority is left unchanged.
void set_native_thread_priority(int level);
// The level the calling host thread asked for, -1 when it asked for none.
int native_thread_priority();

void start_thread_cleaner();
// Joins the cleaner's thread (the exit flag ends it) and the threads handed to it after its last round.
void join_thread_cleaner();

// Ends every game thread and joins their host threads, for the end of a run that is followed by a reset:
// a parked thread ends where it waits, the one holding the CPU at its next wait. No game thread runs
// again until reset_runtime.
void stop_game_threads();
// Throws thread_terminated once stop_game_threads has begun.
void end_if_stopping();

} // namespace ultraos

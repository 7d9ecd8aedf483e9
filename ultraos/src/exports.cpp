// libultra entry points of the game library: arguments from the context, results into v0 (and v1).
#include "ultraos/exports.h"

#include "common/console.h"
#include "ultraos/controllers.h"
#include "ultraos/events.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/threads.h"
#include "ultraos/time.h"
#include "xrt/arguments.h"

#include <atomic>
#include <cstdio>
#include <limits>

using namespace xrt;

namespace
{

// Joins a0 and a1 into one 64-bit argument carried as two 32-bit register halves.
std::uint64_t a0a1(xrt_context* ctx)
{
  return pair_u64(ctx->r4, ctx->r5);
}

std::uint64_t a2a3(xrt_context* ctx)
{
  return pair_u64(ctx->r6, ctx->r7);
}

// Division never traps: like the console's divider, a zero divisor gives a quotient of -1 (1 for a
// negative dividend; all ones unsigned) and leaves the dividend as the remainder, and the most
// negative value divided by -1 wraps to itself.
std::int64_t signed_divide(std::int64_t a, std::int64_t b)
{
  // Ordinary quotients truncate toward zero, as C++ does: -7 / 2 gives -3.
  if (b == 0)
  {
    return a >= 0 ? -1 : 1;
  }
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min())
  {
    return a;
  }
  return a / b;
}

std::uint64_t unsigned_divide(std::uint64_t a, std::uint64_t b)
{
  return b == 0 ? std::numeric_limits<std::uint64_t>::max() : a / b;
}

std::uint64_t unsigned_remainder(std::uint64_t a, std::uint64_t b)
{
  return b == 0 ? a : a % b;
}

// The libultra functions that the runtime does not implement, with the value they return.
#define ULTRAOS_STUBS(X)                                                                                               \
  X(__osCheckPackId, 1)                                                                                                \
  X(__osContRamRead, 1)                                                                                                \
  X(__osContRamWrite, 1)                                                                                               \
  X(__osPfsRWInode, 1)                                                                                                 \
  X(__osPfsSelectBank, 1)                                                                                              \
  X(__osRepairPackId, 1)                                                                                               \
  X(__osContAddressCrc, 0)                                                                                             \
  X(__osEnqueueThread, 0)                                                                                              \
  X(__osPopThread, 0)                                                                                                  \
  X(__osTimerInterrupt, 0)                                                                                             \
  X(__osViSwapContext, 0)                                                                                              \
  X(__osPiCreateAccessQueue, 0)                                                                                        \
  X(__osSiCreateAccessQueue, 0)

// Each listed name becomes an enumerator in list order, and Count is the number of stubs, which
// sizes the call counters.
enum class Stub : std::size_t
{
#define ULTRAOS_STUB_NAME(name, result) name,
  ULTRAOS_STUBS(ULTRAOS_STUB_NAME)
#undef ULTRAOS_STUB_NAME
      Count
};

// The module's state: how often each stub was called.
struct ExportsState
{
  // One counter per stub, indexed by Stub; atomic because several game threads can call stubs.
  std::atomic<int> stub_calls[static_cast<std::size_t>(Stub::Count)] = {};
};

ExportsState s_state;

// Logs the first three calls of a libultra function that the runtime does not implement.
void stub(Stub which, const char* name, xrt_context* ctx, std::uint32_t result)
{
  // fetch_add returns the old count, so calls 0, 1 and 2 print and later ones stay silent; the
  // return value is set on every call.
  if (s_state.stub_calls[static_cast<std::size_t>(which)].fetch_add(1) < 3)
  {
    vesk::print_error_flush("[vesk] stub %s called\n", name);
  }
  set_return_u32(ctx, result);
}

// The four OSContStatus records lie back to back, os_cont_status::size bytes apart, starting at
// array.
void read_cont_statuses(std::uint8_t* rdram, std::uint32_t array, ultraos::ContStatus statuses[4])
{
  for (std::uint32_t port = 0; port < 4; ++port)
  {
    const std::uint32_t record = array + port * ultraos::os_cont_status::size;
    statuses[port] = {load_u16(rdram, record + ultraos::os_cont_status::type),
                      load_u8(rdram, record + ultraos::os_cont_status::status),
                      load_u8(rdram, record + ultraos::os_cont_status::errno_)};
  }
}

void write_cont_statuses(std::uint8_t* rdram, std::uint32_t array, const ultraos::ContStatus statuses[4])
{
  for (std::uint32_t port = 0; port < 4; ++port)
  {
    const std::uint32_t record = array + port * ultraos::os_cont_status::size;
    store_u16(rdram, record + ultraos::os_cont_status::type, statuses[port].type);
    store_u8(rdram, record + ultraos::os_cont_status::status, statuses[port].status);
    store_u8(rdram, record + ultraos::os_cont_status::errno_, statuses[port].errno_);
  }
}

} // namespace

namespace ultraos
{
void reset_exports()
{
  // Zeroed so each stub logs its first three calls again after a reset.
  for (std::atomic<int>& calls : s_state.stub_calls)
    calls.store(0);
}
} // namespace ultraos

extern "C"
{

  void __ll_div_xrt(uint8_t*, xrt_context* ctx)
  {
    // The 64-bit quotient goes back through set_return_u64, split over the return registers.
    set_return_u64(ctx, static_cast<std::uint64_t>(
                            signed_divide(static_cast<std::int64_t>(a0a1(ctx)), static_cast<std::int64_t>(a2a3(ctx)))));
  }

  void __ll_mul_xrt(uint8_t*, xrt_context* ctx)
  {
    // An unsigned multiply keeps the low 64 bits, which are the same bits a signed multiply gives,
    // with no signed overflow.
    set_return_u64(ctx, a0a1(ctx) * a2a3(ctx));
  }

  void __ull_div_xrt(uint8_t*, xrt_context* ctx)
  {
    set_return_u64(ctx, unsigned_divide(a0a1(ctx), a2a3(ctx)));
  }

  void __ull_rem_xrt(uint8_t*, xrt_context* ctx)
  {
    set_return_u64(ctx, unsigned_remainder(a0a1(ctx), a2a3(ctx)));
  }

  void osCreateThread_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // Stack top and priority are the fifth and sixth arguments, read as the first two stack words;
    // id and priority keep their sign through the casts.
    ultraos::create_thread(rdram, first_argument_u32(rdram, ctx),
                           static_cast<std::int32_t>(second_argument_u32(rdram, ctx)), third_argument_u32(rdram, ctx),
                           fourth_argument_u32(rdram, ctx), stack_argument_u32(rdram, ctx, 0),
                           static_cast<std::int32_t>(stack_argument_u32(rdram, ctx, 1)));
  }

  void osStartThread_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::start_thread(rdram, first_argument_u32(rdram, ctx));
  }

  void osStopThread_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::stop_thread(rdram, first_argument_u32(rdram, ctx));
  }

  void osDestroyThread_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::destroy_thread(rdram, first_argument_u32(rdram, ctx));
  }

  void osSetThreadPri_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::set_thread_priority(rdram, first_argument_u32(rdram, ctx),
                                 static_cast<std::int32_t>(second_argument_u32(rdram, ctx)));
  }

  void osGetThreadPri_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // The cast keeps a negative priority's bit pattern in v0.
    set_return_u32(ctx,
                   static_cast<std::uint32_t>(ultraos::get_thread_priority(rdram, first_argument_u32(rdram, ctx))));
  }

  void osGetThreadId_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::get_thread_id(rdram, first_argument_u32(rdram, ctx))));
  }

  void osCreateMesgQueue_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::create_mesg_queue(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                               static_cast<std::int32_t>(third_argument_u32(rdram, ctx)));
  }

  void osSendMesg_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // The third argument is the blocking flag, passed as signed; the result's sign is kept through
    // the cast.
    set_return_u32(ctx, static_cast<std::uint32_t>(
                            ultraos::send_mesg(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                                               static_cast<std::int32_t>(third_argument_u32(rdram, ctx)))));
  }

  void osJamMesg_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    set_return_u32(ctx, static_cast<std::uint32_t>(
                            ultraos::jam_mesg(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                                              static_cast<std::int32_t>(third_argument_u32(rdram, ctx)))));
  }

  void osRecvMesg_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    set_return_u32(ctx, static_cast<std::uint32_t>(
                            ultraos::recv_mesg(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                                               static_cast<std::int32_t>(third_argument_u32(rdram, ctx)))));
  }

  void osSetEventMesg_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::set_event_mesg(first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                            third_argument_u32(rdram, ctx));
  }

  void osViSetEvent_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::set_vi_event(first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                          third_argument_u32(rdram, ctx));
  }

  void osGetCount_xrt(uint8_t*, xrt_context* ctx)
  {
    // Only the low 32 bits are returned, so the count wraps; at 46.875 MHz that is about every
    // 91.6 s. The value is zero-extended into the return register.
    set_return_u32_zero_extended(ctx, static_cast<std::uint32_t>(ultraos::get_count()));
  }

  void osGetTime_xrt(uint8_t*, xrt_context* ctx)
  {
    // The full 64-bit time, unlike osGetCount.
    set_return_u64(ctx, ultraos::get_time());
  }

  void osSetTimer_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // The interval is built from the first two stack words, the first one forming the high half.
    const std::uint64_t interval =
        (static_cast<std::uint64_t>(stack_argument_u32(rdram, ctx, 0)) << 32) | stack_argument_u32(rdram, ctx, 1);
    // The countdown is the 64-bit pair in a2 and a3, and a1 is not read; mq and msg are the third
    // and fourth stack words.
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::set_timer(rdram, first_argument_u32(rdram, ctx), a2a3(ctx),
                                                                      interval, stack_argument_u32(rdram, ctx, 2),
                                                                      stack_argument_u32(rdram, ctx, 3))));
  }

  void osViSetMode_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::vi_set_mode(rdram, first_argument_u32(rdram, ctx));
  }

  void osViSwapBuffer_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::vi_swap_buffer(first_argument_u32(rdram, ctx));
  }

  void osViBlack_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // Only the low byte decides, so 0x100 turns black off.
    ultraos::vi_black((first_argument_u32(rdram, ctx) & 0xFF) != 0);
  }

  void osViSetSpecialFeatures_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::vi_set_special_features(first_argument_u32(rdram, ctx));
  }

  void osViGetCurrentFramebuffer_xrt(uint8_t*, xrt_context* ctx)
  {
    // The framebuffer of the record now on screen, not the one queued for the next tick.
    set_return_u32(ctx, ultraos::get_current_framebuffer());
  }

  // The scale in f12 is ignored: the renderer scales the picture itself.
  void osViSetXScale_xrt(uint8_t*, xrt_context*) {}
  void osViSetYScale_xrt(uint8_t*, xrt_context*) {}

  void osCreateViManager_xrt(uint8_t*, xrt_context*) {}

  void osSpTaskStartGo_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::submit_rsp_task(rdram, first_argument_u32(rdram, ctx));
  }

  // Tasks are taken whole at StartGo and never yielded.
  void osSpTaskLoad_xrt(uint8_t*, xrt_context*) {}

  void osSpTaskYield_xrt(uint8_t*, xrt_context*) {}

  void osSpTaskYielded_xrt(uint8_t*, xrt_context* ctx)
  {
    // No task is ever yielded, so this always returns 0.
    set_return_u32(ctx, 0);
  }

  void osContInit_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // a0 is not read; a1 points at the bit-pattern byte and a2 at the array of four status
    // records.
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::init_controllers(rdram, second_argument_u32(rdram, ctx),
                                                                             third_argument_u32(rdram, ctx))));
  }

  void osContStartQuery_xrt(uint8_t*, xrt_context* ctx)
  {
    // Returns 0 at once; the SI event is already posted by then.
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::start_controller_query()));
  }

  void osContStartReadData_xrt(uint8_t*, xrt_context* ctx)
  {
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::start_controller_read()));
  }

  void osContGetReadData_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::ContPad pads[4];
    // Pads that do not answer keep whatever their RDRAM record held, errno_ included; only
    // answering pads are written, each with errno_ 0.
    ultraos::get_controller_read_data(pads);
    const std::uint32_t array = first_argument_u32(rdram, ctx);
    for (std::uint32_t port = 0; port < 4; ++port)
    {
      if (pads[port].errno_ != 0)
      {
        continue;
      }
      const std::uint32_t record = array + port * ultraos::os_cont_pad::size;
      store_u16(rdram, record + ultraos::os_cont_pad::button, pads[port].button);
      store_u8(rdram, record + ultraos::os_cont_pad::stick_x, static_cast<std::uint8_t>(pads[port].stick_x));
      store_u8(rdram, record + ultraos::os_cont_pad::stick_y, static_cast<std::uint8_t>(pads[port].stick_y));
      store_u8(rdram, record + ultraos::os_cont_pad::errno_, 0);
    }
  }

  void osContGetQuery_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    const std::uint32_t array = first_argument_u32(rdram, ctx);
    ultraos::ContStatus statuses[4];
    // The current values are read first, so ports that do not answer keep their type and status;
    // the bit pattern is computed but not returned to the game.
    read_cont_statuses(rdram, array, statuses);
    std::uint8_t bit_pattern = 0;
    ultraos::get_controller_status(bit_pattern, statuses);
    write_cont_statuses(rdram, array, statuses);
  }

  void osMotorInit_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // a0 is the queue, a1 the OSPfs record and a2 the channel; the RumbleResult value is the
    // return value.
    set_return_u32(ctx, static_cast<std::uint32_t>(
                            ultraos::motor_init(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx),
                                                static_cast<std::int32_t>(third_argument_u32(rdram, ctx)))));
  }

  void osMotorStart_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // Returns NotInitialized unless motor_init succeeded on this record; osMotorStop below behaves
    // the same way.
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::set_rumble(rdram, first_argument_u32(rdram, ctx), true)));
  }

  void osMotorStop_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    set_return_u32(ctx, static_cast<std::uint32_t>(ultraos::set_rumble(rdram, first_argument_u32(rdram, ctx), false)));
  }

  void osAiSetFrequency_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    const std::uint32_t hz = first_argument_u32(rdram, ctx);
    ultraos::set_audio_frequency(hz);
    // Returns the requested rate exactly as given, whatever the host callback did with it.
    set_return_u32_zero_extended(ctx, hz);
  }

  void osAiSetNextBuffer_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    ultraos::queue_audio_buffer(rdram, first_argument_u32(rdram, ctx), second_argument_u32(rdram, ctx));
    // Always reports success, even when the buffer was too short to be passed to the host.
    set_return_u32(ctx, 0);
  }

  void osAiGetLength_xrt(uint8_t*, xrt_context* ctx)
  {
    // Bytes still queued minus about one video frame of audio, and 0 when fewer remain.
    set_return_u32_zero_extended(ctx, ultraos::get_remaining_audio_bytes());
  }

  void osVirtualToPhysical_xrt(uint8_t* rdram, xrt_context* ctx)
  {
    // The game's address is mapped by physical_address and zero-extended.
    set_return_u32_zero_extended(ctx, physical_address(first_argument_u32(rdram, ctx)));
  }

  // No caches or interrupts to manage.
  void osInitialize_xrt(uint8_t*, xrt_context*) {}
  void osInvalDCache_xrt(uint8_t*, xrt_context*) {}
  void osInvalICache_xrt(uint8_t*, xrt_context*) {}
  void osWritebackDCache_xrt(uint8_t*, xrt_context*) {}
  void osWritebackDCacheAll_xrt(uint8_t*, xrt_context*) {}
  void osSetIntMask_xrt(uint8_t*, xrt_context*) {}
  void __osDisableInt_xrt(uint8_t*, xrt_context*) {}
  void __osRestoreInt_xrt(uint8_t*, xrt_context*) {}

  void __osSetFpcCsr_xrt(uint8_t*, xrt_context* ctx)
  {
    // Returns 0 and leaves the host's floating-point state untouched.
    set_return_u32(ctx, 0);
  }

// Defines one entry point per stub, which passes its enumerator, its name as text and its fixed
// result to stub.
#define ULTRAOS_STUB(name, result)                                                                                     \
  void name##_xrt(uint8_t*, xrt_context* ctx)                                                                          \
  {                                                                                                                    \
    stub(Stub::name, #name, ctx, result);                                                                              \
  }
  // Expands the list, so every name in ULTRAOS_STUBS gets its own _xrt function.
  ULTRAOS_STUBS(ULTRAOS_STUB)
#undef ULTRAOS_STUB

} // extern "C"

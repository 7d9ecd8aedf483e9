// Asserts for programming errors, in two tiers:
// - VESK_ASSERT: always on, also in release builds, for invariants whose breach would corrupt state
//   (an allocator's books, a queue's links); a breach prints the condition and its place and aborts.
// - VESK_DEBUG_ASSERT: compiled out of release builds (NDEBUG) unless VESK_DEBUG_ASSERTS is defined, for
//   thread-ownership checks and checks on hot paths; the condition is not evaluated when it is off.
// Never on outside input: ROM bytes, mod packages, settings files, the game's memory and display lists
// get their own error results, not an assert.
#pragma once

namespace vesk::detail
{
[[noreturn]] void assert_failed(const char* condition, const char* file, int line, const char* function);
} // namespace vesk::detail

#define VESK_ASSERT(condition)                                                                                         \
  ((condition) ? static_cast<void>(0) : ::vesk::detail::assert_failed(#condition, __FILE__, __LINE__, __func__))

#if !defined(NDEBUG) || defined(VESK_DEBUG_ASSERTS)
#define VESK_DEBUG_ASSERTS_ON 1
#define VESK_DEBUG_ASSERT(condition) VESK_ASSERT(condition)
#else
#define VESK_DEBUG_ASSERTS_ON 0
#define VESK_DEBUG_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

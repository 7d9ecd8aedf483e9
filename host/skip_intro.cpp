/*
 * Skips the game's intro through hooks the game code calls and through port 0's input.
 * vesk_skip_intro_notice marks the Expansion Pak notice as showing when its text is drawn;
 * vesk_skip_intro_update watches the intro object's state to see the notice end and pushes the
 * legal screen's timer forward; press_b presses B while the notice shows, and an intro overlay
 * load also ends it. All of the state lives in one shared set of atomics, which reset() clears.
 */
#include "host/skip_intro.h"

#include "host/core/general_settings.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/bridge.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vesk
{
namespace
{

// The timer value the legal screen is pushed to; any lower timer is raised to it.
constexpr float s_legal_timer_target = 9.4f;

struct SkipIntroState
{
  std::atomic<bool> notice_showing{false};
  // The intro's state word at the first update after the notice showed; -1 until that update. The notice
  // is gone once the intro moves to another state, whether or not an overlay load follows it.
  std::atomic<std::int64_t> notice_intro_state{-1};
  std::atomic<bool> legal_skipped{false};
  std::atomic<std::int32_t> b_press_count{0};
  std::atomic<bool> b_press_logged{false};
};

SkipIntroState s_state;

// Assumes a game address at or above 0x80000000; the offset from that base indexes rdram.
std::uint8_t* word_at(std::uint8_t* rdram, std::uint32_t address)
{
  return rdram + (address - 0x80000000u);
}

} // namespace

void skip_intro::on_overlay_load(std::string_view overlay_name)
{
  if (overlay_name == "q2_intro")
    s_state.notice_showing.store(false);
}

void skip_intro::press_b(std::uint16_t* buttons)
{
  if (!general_settings::skip_intro() || !s_state.notice_showing.load())
    return;
  const std::int32_t n = s_state.b_press_count.fetch_add(1);
  // Pressed on two polls of every four, so the game sees a press and then a release: counts 0 and
  // 1 press, 2 and 3 do not, 4 and 5 press again.
  if (n % 4 == 0 || n % 4 == 1)
    *buttons |= 0x4000;
  // exchange returns the earlier value, so only the first press is logged.
  if (!s_state.b_press_logged.exchange(true))
  {
    std::printf("[vesk] skip intro: pressing B on the Expansion Pak notice (frame %llu)\n",
                static_cast<unsigned long long>(g_run_counters.game_frames.load()));
    std::fflush(stdout);
  }
}

void skip_intro::reset()
{
  s_state.notice_showing.store(false);
  s_state.notice_intro_state.store(-1);
  s_state.legal_skipped.store(false);
  s_state.b_press_count.store(0);
  s_state.b_press_logged.store(false);
}

} // namespace vesk

extern "C" void vesk_skip_intro_notice(std::uint8_t*, xrt_context* ctx)
{
  using namespace vesk;
  // The text pointer the hook receives in r5; only the notice's two texts mark it as showing.
  const std::uint32_t text = static_cast<std::uint32_t>(ctx->r5);
  if (text == symbol_value(GameSymbol::gTextExpansionFound) || text == symbol_value(GameSymbol::gTextExpansionNotFound))
  {
    // Cleared first, so the next update records the intro state while the notice shows.
    s_state.notice_intro_state.store(-1);
    s_state.notice_showing.store(true);
  }
}

extern "C" void vesk_skip_intro_update(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk;
  const std::uint32_t object = static_cast<std::uint32_t>(ctx->r4);
  std::uint32_t state = 0;
  std::memcpy(&state, word_at(rdram, object + symbol_value(GameSymbol::Intro_State)), sizeof(state));
  // The notice's end is followed with the setting off too: turned on later, it must not press B during play.
  if (s_state.notice_showing.load())
  {
    std::int64_t notice_state = -1;
    // With -1 stored, the exchange records this state and the notice stays; otherwise notice_state
    // gets the stored value. Example: state 3 recorded, an update with state 4 ends the notice,
    // one with state 3 leaves it.
    if (!s_state.notice_intro_state.compare_exchange_strong(notice_state, state) && notice_state != state)
      s_state.notice_showing.store(false);
  }
  // The timer is changed only with the setting on and the intro in state 0.
  if (!general_settings::skip_intro() || state != 0)
    return;
  std::uint8_t* timer_word = word_at(rdram, object + symbol_value(GameSymbol::Intro_Timer));
  float timer = 0.0f;
  std::memcpy(&timer, timer_word, sizeof(timer));
  // Written as a negation, so a NaN timer is left alone as well.
  if (!(timer < s_legal_timer_target))
    return;
  std::memcpy(timer_word, &s_legal_timer_target, sizeof(timer));
  if (!s_state.legal_skipped.exchange(true))
  {
    std::printf("[vesk] skip intro: legal screen skipped (frame %llu)\n",
                static_cast<unsigned long long>(g_run_counters.game_frames.load()));
    std::fflush(stdout);
  }
}

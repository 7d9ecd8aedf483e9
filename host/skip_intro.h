// Intro skip: dismisses the Expansion Pak notice with B presses and pushes the legal screen's timer.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <string_view>

namespace vesk::skip_intro
{

void on_overlay_load(std::string_view overlay_name);
void press_b(std::uint16_t* buttons);
// Back to the process-start state, for tests.
void reset();

} // namespace vesk::skip_intro

extern "C" void vesk_skip_intro_notice(std::uint8_t* rdram, xrt_context* ctx);
extern "C" void vesk_skip_intro_update(std::uint8_t* rdram, xrt_context* ctx);

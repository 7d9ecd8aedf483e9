// What translated RSP microcode sees: its data memory, renamed to vesk_game_dmem by the build.
#pragma once

#include <stdint.h>

extern uint8_t* dmem;

extern "C" int aspMain(uint8_t* rdram, uint32_t ucode_address);

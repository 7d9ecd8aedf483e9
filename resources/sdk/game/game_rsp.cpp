// The audio microcode's entry: points the translated microcode at the host's RSP data memory.
#include "vesk/game_glue.h"
#include "vesk/rsp.h"

uint8_t* dmem = nullptr;

extern "C" int vesk_game_audio_entry(uint8_t* rdram, uint32_t ucode_address, uint8_t* host_dmem)
{
  dmem = host_dmem;
  return aspMain(rdram, ucode_address);
}

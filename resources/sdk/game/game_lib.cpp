// The game library's entry point: takes the host function table and describes the translated code.
// The order matters: each piece uses the ones before it.
// clang-format off
#include "vesk/game_glue.h"
#include "funcs.h"
#include "host_calls.inc"
#include "vesk_sections.inc"
// clang-format on

extern "C"
{
  // The runtime's table of current section load addresses, stored here by the host before the game boots.
  int32_t* section_addresses = nullptr;
}

namespace
{

#if VESK_HAS_OVERLAYS
const vesk_glue::OverlayEntry s_overlays[] = {
#include "vesk_overlay_table.inc"
};
constexpr uint64_t kOverlayCount = sizeof(s_overlays) / sizeof(s_overlays[0]);
#else
const vesk_glue::OverlayEntry* const s_overlays = nullptr;
constexpr uint64_t kOverlayCount = 0;
#endif

const vesk_glue::Descriptor s_descriptor = {
    vesk_glue::kAbiVersion,
    sizeof(vesk_glue::Descriptor),
    VESK_CODE_CLASS,
    vesk_sections,
    sizeof(vesk_sections) / sizeof(vesk_sections[0]),
    vesk_section_index_table,
    sizeof(vesk_section_index_table) / sizeof(vesk_section_index_table[0]),
    VESK_BOOT_ENTRY,
    vesk_game_audio_entry,
    &section_addresses,
    s_overlays,
    kOverlayCount,
};

} // namespace

// The one exported symbol: a DLL with an explicit export exports nothing else.
#ifdef _WIN32
#define VESK_GAME_EXPORT __declspec(dllexport)
#else
#define VESK_GAME_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VESK_GAME_EXPORT const vesk_glue::Descriptor* vesk_game_init(const vesk_glue::HostInfo* info)
{
  // A table shorter than ours would make calls land outside it.
  if (!info || info->abi_version != vesk_glue::kAbiVersion || info->function_count < vesk_glue::kHostFunctionCount)
  {
    return nullptr;
  }
  s_host = info->functions;
  return &s_descriptor;
}

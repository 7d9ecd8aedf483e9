// A stand-in game library; compile definitions make the variants the loader must refuse.
#include "host/firstrun/game_library.h"

#include <cstdint>

#ifndef FAKE_ABI
// Each default gives the accepted variant; defining one of these macros at compile time changes
// only that field of the descriptor.
#define FAKE_ABI 7
#endif
#ifndef FAKE_SIZE
#define FAKE_SIZE 88
#endif
#ifndef FAKE_CLASS
#define FAKE_CLASS "us"
#endif

namespace
{
const vesk::OverlayTableEntry s_overlays[] = {
    {"q2_intro", 0x1000, 0x200, 0x20, 0x80C00000},
    {"menu", 0x2000, 0x100, 0x220, 0x80C80000},
};
[[maybe_unused]] vesk::GameLibraryDescriptor s_descriptor = {
    FAKE_ABI,   FAKE_SIZE, FAKE_CLASS, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
#if FAKE_OVERLAYS
    s_overlays, 2,
#else
    nullptr,  0,
#endif
};
} // namespace

uint32_t g_seen_count = 0;

#ifndef FAKE_NO_INIT
extern "C" __attribute__((visibility("default"))) const vesk::GameLibraryDescriptor*
vesk_game_init(const vesk::HostInfo* info)
{
  // Stored before the FAKE_NULL and version checks, so the host's function count is recorded even
  // when init returns null.
  g_seen_count = info->function_count;
#if FAKE_NULL
  return nullptr;
#else
  // Hands out the descriptor only when the host reports ABI version 7 and 106 functions; otherwise
  // returns null.
  return info->abi_version == 7 && info->function_count == 106 ? &s_descriptor : nullptr;
#endif
}
#endif

// Where the test cartridge keeps its parts, in ROM and in RAM. The same numbers are in
// testcart/include/cart.h and testcart/cart.ld; the port's version record expects them.
#pragma once

#include <cstdint>

namespace vesk::romtool
{

constexpr uint32_t kRomSize = 0x1000000;
constexpr uint32_t kEntry = 0x80000400;
constexpr uint32_t kBootRom = 0x1000;
constexpr uint32_t kBootRam = 0x80000400;
constexpr uint32_t kMainRom = 0x13B70;
constexpr uint32_t kChunkTableRom = 0x13B74;
constexpr uint32_t kMainRam = 0x80016B20;
constexpr uint32_t kMainSize = 0xEBC30;
constexpr uint32_t kBootSize = kMainRom - kBootRom;
constexpr uint32_t kChunkSpan = 0x10000;
constexpr uint32_t kOverlayDirectoryRom = 0x1FF000;
constexpr uint32_t kOverlayRom = 0x200000;
constexpr uint32_t kOverlayDirectoryEntryBytes = 32;

constexpr const char* kHeaderName = "VESK3";
constexpr const char* kGameCode = "N9QE";
constexpr uint8_t kRevision = 0;
constexpr const char* kIntroOverlayName = "q2_intro";
constexpr const char* kIntroEntry = "Intro_Entry";
constexpr const char* kIntroUpdate = "Intro_Update";

} // namespace vesk::romtool

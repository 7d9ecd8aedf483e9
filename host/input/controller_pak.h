// Controller Pak images: one 32 KiB raw pak image per channel (0 and 1), kept in memory and saved to
// "vesk3_pak<N>.mpk" in the save folder after every change. The libultra file-system calls of the game
// library land here.
#pragma once

#include "xrt/recomp.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::pak
{

constexpr std::size_t image_size = 32768;
constexpr std::size_t page_size = 256;
constexpr int note_count = 16;
constexpr int first_data_page = 5;
constexpr int page_count = 128;

// libultra's Controller Pak error codes.
enum Result : std::int32_t
{
  ok = 0,
  no_pack = 1,
  contr_fail = 4, // the image could not be saved
  invalid = 5,
  data_full = 7,
  dir_full = 8,
  exists = 9,
};

using Image = std::array<std::uint8_t, image_size>;

struct Slot
{
  Image image{};
  bool loaded = false;
  bool unavailable = false; // the file exists but could not be loaded or moved aside: no pak
  std::filesystem::path path;
};

// A note's identity; names are raw pak-charset bytes.
struct NoteId
{
  std::uint16_t company = 0;
  std::uint32_t game = 0;
  std::array<std::uint8_t, 16> game_name{};
  std::array<std::uint8_t, 4> ext_name{};
};

bool pak_present(int channel);
void write_fresh_format(Image& image);
// Loads the slot's file, or formats and saves a fresh pak when there is none. A file that cannot be
// loaded is moved to a name no save uses (then a fresh pak), or left alone and the slot has no pak.
void load_or_format(Slot& slot, int channel);
// Writes the image through "<path>.tmp", keeps the old file as "<path>.bak", then replaces the file.
// False when the new file did not reach its place (save_problem tells the player; standard error names the file and
// the reason, once while the same problem stands).
bool save(const Slot& slot);
// What the player is told of the last save when it failed ("The game could not be saved (vesk3_pak1.mpk: No space
// left on device); the last save is kept", without "; the last save is kept" while no pak file is there); empty once a
// save succeeds again.
std::string save_problem();
// Saves that failed since the start: each failure, even one with the same text, counts once.
std::uint64_t save_failures();
int find_note(const Image& image, const NoteId& id);
// The slot of a channel, loaded on first use; null when the channel has no pak.
Slot* image_for(int channel);
std::filesystem::path pak_path(int channel);

// Copies count bytes of game memory (0 address: zeros).
void read_guest_bytes(std::uint8_t* rdram, std::uint32_t address, std::uint8_t* out, std::size_t count);
std::int32_t pfs_channel(std::uint8_t* rdram, std::uint32_t pfs);

// Forgets both slots (tests).
void reset();

} // namespace vesk::pak

extern "C"
{
  void osPfsInitPak_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsNumFiles_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsFreeBlocks_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsFindFile_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsAllocateFile_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsDeleteFile_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsReadWriteFile_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsFileState_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void osPfsIsPlug_xrt(std::uint8_t* rdram, xrt_context* ctx);
  void vesk_cont_get_query(std::uint8_t* rdram, xrt_context* ctx);
}

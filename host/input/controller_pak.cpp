/*
 * Emulates a controller pak for channels 0 and 1 as one in-memory image per slot, backed by a .mpk
 * file in the save folder, and answers the game's osPfs calls from it. Each osPfs entry takes the
 * pak mutex, reads its arguments from the guest registers and memory, gets the slot through
 * image_for (which loads or formats it on first use), works on the image's index page, note table
 * and data pages, and returns a status code. Calls that change the image copy it first and commit
 * it; when the file write fails the copy is put back, so memory keeps matching disk. Save failures
 * are kept under a separate lock for the window to show.
 */
#include "host/input/controller_pak.h"

#include "common/byte_order.h"
#include "common/console.h"
#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/host_state.h"
#include "host/core/settings_file.h"
#include "host/input/input.h"
#include "ultraos/exports.h"
#include "xrt/arguments.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vesk::pak
{
namespace
{

namespace fs = std::filesystem;

// Image offsets.
constexpr std::size_t id_block = 0x20;
constexpr std::size_t index_page = 0x100;
constexpr std::size_t index_copy = 0x200;
// note_count entries of note_size bytes each; note n starts at 0x300 + 32 * n.
constexpr std::size_t note_table = 0x300;
constexpr std::size_t note_size = 32;

// OSPfs record offsets.
namespace pfs_field
{
constexpr std::uint32_t status = 0;
constexpr std::uint32_t queue = 4;
constexpr std::uint32_t channel = 8;
constexpr std::uint32_t id = 12;
constexpr std::uint32_t label = 44;
constexpr std::uint32_t version = 76;
constexpr std::uint32_t dir_size = 80;
constexpr std::uint32_t inode_table = 84;
constexpr std::uint32_t minode_table = 88;
constexpr std::uint32_t dir_table = 92;
constexpr std::uint32_t inode_start_page = 96;
constexpr std::uint32_t banks = 100;
constexpr std::uint32_t activebank = 101;
} // namespace pfs_field

// OSPfsState record offsets.
namespace state_field
{
constexpr std::uint32_t file_size = 0;
constexpr std::uint32_t game_code = 4;
constexpr std::uint32_t company_code = 8;
constexpr std::uint32_t ext_name = 10;
constexpr std::uint32_t game_name = 14;
} // namespace state_field

// Copied to the four id-block offsets by write_fresh_format; osPfsInitPak hands the copy at
// id_block to the game.
constexpr std::uint8_t fresh_id_block[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0,    0,   0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,
                                             0,    0,    0x00, 0x01, 0x01, 0x00, 0x65, 0x2C, 0x9A, 0xC6};

// mutex guards both slots and is held by every osPfs call for its whole run.
struct PakState
{
  std::mutex mutex;
  Slot slots[2];
  // The last save's failure for the player, empty once a save succeeds: its own lock, as the window reads it each
  // frame and a save holds the pak's lock for its whole write.
  std::mutex problem_mutex;
  std::string save_problem;
  std::uint64_t save_failures = 0;
};

PakState s_state;

void log(const char* format, ...)
{
  // Prints only with the verbose option.
  if (!g_host_options.verbose)
  {
    return;
  }
  std::va_list args;
  va_start(args, format);
  std::fputs("[vesk] pak: ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  va_end(args);
}

std::uint8_t* note_at(Image& image, int note)
{
  return image.data() + note_table + static_cast<std::size_t>(note) * note_size;
}

const std::uint8_t* note_at(const Image& image, int note)
{
  return image.data() + note_table + static_cast<std::size_t>(note) * note_size;
}

bool note_in_use(const Image& image, int note)
{
  const std::uint8_t* n = note_at(image, note);
  // A note counts as used when its game code or company code is nonzero; an all-zero entry is
  // free, which is what delete leaves.
  return rom::read_be32(n, 0) != 0 || rom::read_be16(n, 4) != 0;
}

bool page_free(const Image& image, int page)
{
  // Two bytes per page in the index page; 0x00, 0x03 marks a free page, as format and delete write
  // it.
  const std::size_t entry = index_page + 2 * static_cast<std::size_t>(page);
  return image[entry] == 0x00 && image[entry + 1] == 0x03;
}

void set_entry(Image& image, int page, std::uint8_t next)
{
  const std::size_t entry = index_page + 2 * static_cast<std::size_t>(page);
  image[entry] = 0;
  image[entry + 1] = next;
}

void update_index_checksum(Image& image)
{
  // Byte sum of index-page bytes 0x0A through 0xFF, stored in byte 1 with byte 0 zeroed, then the
  // whole page is copied to the index copy so both match; every change to the index entries calls
  // this before committing.
  std::uint8_t sum = 0;
  for (std::size_t i = 0x0A; i < 0x100; ++i)
  {
    sum = static_cast<std::uint8_t>(sum + image[index_page + i]);
  }
  image[index_page] = 0;
  image[index_page + 1] = sum;
  std::copy_n(image.begin() + index_page, page_size, image.begin() + index_copy);
}

// The pages of a note, at most 128, stopping at any page number outside the data pages.
std::vector<int> page_chain(const Image& image, int note)
{
  std::vector<int> chain;
  // Byte 7 of the note holds the first page, read signed, so a byte above 127 ends the chain at
  // once.
  int page = static_cast<std::int8_t>(note_at(image, note)[7]);
  // Stops at a page below the data pages or after page_count entries, which keeps a looping chain
  // from running forever.
  while (page >= first_data_page && chain.size() < static_cast<std::size_t>(page_count))
  {
    chain.push_back(page);
    const std::size_t entry = index_page + 2 * static_cast<std::size_t>(page);
    const std::uint8_t bank = image[entry];
    const std::uint8_t next = image[entry + 1];
    // End of the chain: next 1 is the marker allocation writes on the last page, and 3 is a free
    // page.
    if (bank == 0 && (next == 1 || next == 3))
    {
      break;
    }
    page = static_cast<std::int8_t>(next);
  }
  return chain;
}

int free_page_count(const Image& image)
{
  int count = 0;
  for (int page = first_data_page; page < page_count; ++page)
  {
    count += page_free(image, page) ? 1 : 0;
  }
  return count;
}

NoteId read_note_id(std::uint8_t* rdram, xrt_context* ctx)
{
  NoteId id;
  // Company from the low 16 bits of the second argument, game code from the third, game name
  // through the fourth argument's pointer and extension through the first stack argument; null
  // pointers give zero bytes.
  id.company = static_cast<std::uint16_t>(xrt::second_argument_u32(rdram, ctx));
  id.game = xrt::third_argument_u32(rdram, ctx);
  read_guest_bytes(rdram, xrt::fourth_argument_u32(rdram, ctx), id.game_name.data(), id.game_name.size());
  read_guest_bytes(rdram, xrt::stack_argument_u32(rdram, ctx, 0), id.ext_name.data(), id.ext_name.size());
  return id;
}

void store_s32_if(std::uint8_t* rdram, std::uint32_t address, std::int32_t value)
{
  // Null guest pointers are skipped, so the game may pass 0 for results it does not want.
  if (address != 0)
  {
    xrt::store_u32(rdram, address, static_cast<std::uint32_t>(value));
  }
}

void set_result(xrt_context* ctx, std::int32_t result)
{
  xrt::set_return_u32(ctx, static_cast<std::uint32_t>(result));
}

// Writes the slot's image over its file and tells the player how the save went (save_problem).
ReplaceResult write_image(const Slot& slot)
{
  std::error_code ec;
  fs::create_directories(slot.path.parent_path(), ec);
  // One rename replaces the file: a reader (or a killed writer) leaves the old or the new image, never a mix.
  FileReplace how;
  how.backup = true;
  how.remove_temporary_on_failure = false;
  const ReplaceResult result = replace_file(slot.path, slot.image.data(), slot.image.size(), how);
  // The temporary is removed when the write itself failed; with remove_temporary_on_failure false,
  // other failures leave it in place.
  if (result.failure == ReplaceFailure::Write)
    fs::remove(result.temporary, ec);
  std::string problem;
  if (!result)
  {
    problem =
        "The game could not be saved (" + platform::path_to_utf8(slot.path.filename()) + ": " + result.message + ")";
    // Only a file that is there keeps a save.
    if (check_regular_file(slot.path) == FileCheck::Regular)
      problem += "; the last save is kept";
  }
  // An empty problem after a success clears the message; each failure adds one to save_failures.
  std::lock_guard lock(s_state.problem_mutex);
  s_state.save_problem = std::move(problem);
  if (!result)
    ++s_state.save_failures;
  return result;
}

// Saves a changed image; when the save fails the image goes back to what the file still holds and
// the game gets an error instead of a change that was not kept.
bool commit(Slot& slot, const Image& before)
{
  if (save(slot))
  {
    return true;
  }
  // Restores the image to its state before the change so memory matches the file that is still on
  // disk.
  slot.image = before;
  return false;
}

} // namespace

bool pak_present(int channel)
{
  // The no_pak and rumble_pak options remove both paks; only channels 0 and 1 exist.
  if (g_host_options.no_pak || g_host_options.rumble_pak || channel < 0 || channel > 1)
  {
    return false;
  }
  // Channel 0 always has a pak; channel 1 only while a controller is present on it.
  return channel == 0 || input::controller_present(channel);
}

void write_fresh_format(Image& image)
{
  // The label area gets byte 0 set and bytes 1 to 31 counting up; osPfsInitPak hands these 32
  // bytes to the game as the label.
  image.fill(0);
  image[0] = 0x81;
  for (std::uint8_t i = 1; i < 32; ++i)
  {
    image[i] = i;
  }
  for (const std::size_t offset : {std::size_t{0x20}, std::size_t{0x60}, std::size_t{0x80}, std::size_t{0xC0}})
  {
    std::copy(std::begin(fresh_id_block), std::end(fresh_id_block), image.begin() + offset);
  }
  // Every page, the system pages below first_data_page included, is marked free; free_page_count
  // and allocation look only at the data pages.
  for (int page = 0; page < page_count; ++page)
  {
    set_entry(image, page, 0x03);
  }
  update_index_checksum(image);
}

namespace
{

fs::path pak_path_in(const fs::path& folder, int channel)
{
  // Channel 0 gives vesk3_pak1.mpk, channel 1 gives vesk3_pak2.mpk.
  return folder / ("vesk3_pak" + std::to_string(channel + 1) + ".mpk");
}

const OwnFiles s_own_files(
    [](const OwnFolders& folders) {
      return std::vector<fs::path>{pak_path_in(folders.saves, 0), pak_path_in(folders.saves, 1)};
    });

} // namespace

fs::path pak_path(int channel)
{
  return pak_path_in(g_host_options.save_dir, channel);
}

void load_or_format(Slot& slot, int channel)
{
  if (slot.loaded)
  {
    return;
  }
  // Set before any file work, so a failed load or format is not tried again on every call.
  slot.loaded = true;
  slot.path = pak_path(channel);
  const std::string shown = platform::path_to_utf8(slot.path);
  std::error_code ec;
  // symlink_status makes a dangling link or any other entry count as present, so it is moved aside
  // or left alone rather than formatted over.
  const bool exists = fs::symlink_status(slot.path, ec).type() != fs::file_type::not_found;
  if (exists)
  {
    bool loaded = false;
    if (std::FILE* file = open_regular_file(slot.path, "rb"))
    {
      // A file shorter than the image counts as not loaded.
      loaded = std::fread(slot.image.data(), 1, slot.image.size(), file) == slot.image.size();
      std::fclose(file);
    }
    if (loaded)
    {
      vesk::print_flush("[vesk] pak %d: loaded %s\n", channel + 1, shown.c_str());
      return;
    }
    // Keep the player's file where no later save (nor its .bak copy) overwrites it.
    const fs::path aside = unused_bad_name(slot.path);
    fs::rename(slot.path, aside, ec);
    // When the file cannot be moved aside, the slot becomes unavailable: image_for returns null,
    // the channel reports no pak and the file is not touched.
    if (aside.empty() || ec)
    {
      vesk::print_error_flush("[vesk] pak %d: %s could not be loaded and is left as it is; channel %d has no pak\n",
                              channel + 1, shown.c_str(), channel + 1);
      slot.unavailable = true;
      return;
    }
    vesk::print_error_flush("[vesk] pak %d: %s could not be loaded; kept as %s\n", channel + 1, shown.c_str(),
                            platform::path_to_utf8(aside).c_str());
  }
  // The formatted image is used in memory even when writing it fails.
  write_fresh_format(slot.image);
  const ReplaceResult written = write_image(slot);
  if (written)
    vesk::print_flush("[vesk] pak %d: new formatted pak %s\n", channel + 1, shown.c_str());
  else
    vesk::print_error_flush("[vesk] pak %d: the new formatted pak %s could not be written (%s)\n", channel + 1,
                            shown.c_str(), written.message.c_str());
}

bool save(const Slot& slot)
{
  // A failure is said once: not again while the same problem stands (the new pak's own line said it first).
  const std::string said = save_problem();
  const ReplaceResult result = write_image(slot);
  // The stderr line appears only when write_image changed save_problem; e.g. two saves failing
  // with the same message print once.
  if (result || save_problem() == said)
    return result.ok();
  std::fprintf(stderr, "[vesk] pak: %s %s failed: %s\n",
               result.failure == ReplaceFailure::Write ? "write" : "rename to",
               platform::path_to_utf8(slot.path).c_str(), result.message.c_str());
  return false;
}

int find_note(const Image& image, const NoteId& id)
{
  for (int note = 0; note < note_count; ++note)
  {
    const std::uint8_t* n = note_at(image, note);
    // All four must match: company, game code, the 4-byte extension at byte 12 and the 16-byte
    // game name at byte 16.
    if (rom::read_be16(n, 4) == id.company && rom::read_be32(n, 0) == id.game &&
        std::equal(id.ext_name.begin(), id.ext_name.end(), n + 12) &&
        std::equal(id.game_name.begin(), id.game_name.end(), n + 16))
    {
      return note;
    }
  }
  return -1;
}

Slot* image_for(int channel)
{
  // The caller holds s_state.mutex; a channel without a pak gets null before any file is loaded.
  if (!pak_present(channel))
  {
    return nullptr;
  }
  Slot& slot = s_state.slots[channel];
  load_or_format(slot, channel);
  return slot.unavailable ? nullptr : &slot;
}

void read_guest_bytes(std::uint8_t* rdram, std::uint32_t address, std::uint8_t* out, std::size_t count)
{
  for (std::size_t i = 0; i < count; ++i)
  {
    // A null address reads as zeros instead of touching guest memory.
    out[i] = address == 0 ? 0 : xrt::load_u8(rdram, address + static_cast<std::uint32_t>(i));
  }
}

std::int32_t pfs_channel(std::uint8_t* rdram, std::uint32_t pfs)
{
  return xrt::load_s32(rdram, pfs + pfs_field::channel);
}

std::string save_problem()
{
  std::lock_guard lock(s_state.problem_mutex);
  return s_state.save_problem;
}

std::uint64_t save_failures()
{
  std::lock_guard lock(s_state.problem_mutex);
  return s_state.save_failures;
}

void reset()
{
  // Takes mutex before problem_mutex, the same order write_image uses when a save runs under the
  // pak lock.
  std::lock_guard lock(s_state.mutex);
  for (Slot& slot : s_state.slots)
  {
    slot = Slot{};
  }
  std::lock_guard problem_lock(s_state.problem_mutex);
  s_state.save_problem.clear();
  s_state.save_failures = 0;
}

} // namespace vesk::pak

using namespace vesk::pak;

extern "C" void osPfsInitPak_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const std::uint32_t queue = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t pfs = xrt::second_argument_u32(rdram, ctx);
  const std::int32_t channel = static_cast<std::int32_t>(xrt::third_argument_u32(rdram, ctx));
  // Queue and channel are stored before the slot check, so later calls that read the channel from
  // this record find it even after no_pack.
  xrt::store_u32(rdram, pfs + pfs_field::queue, queue);
  xrt::store_u32(rdram, pfs + pfs_field::channel, static_cast<std::uint32_t>(channel));
  const Slot* slot = image_for(channel);
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  xrt::store_u32(rdram, pfs + pfs_field::status, 1);
  // Hands the game the id block and the first 32 image bytes as the label.
  for (std::uint32_t i = 0; i < 32; ++i)
  {
    xrt::store_u8(rdram, pfs + pfs_field::id + i, slot->image[id_block + i]);
    xrt::store_u8(rdram, pfs + pfs_field::label + i, slot->image[i]);
  }
  xrt::store_u32(rdram, pfs + pfs_field::version, 0);
  xrt::store_u32(rdram, pfs + pfs_field::dir_size, note_count);
  xrt::store_u32(rdram, pfs + pfs_field::inode_table, 8);
  xrt::store_u32(rdram, pfs + pfs_field::minode_table, 16);
  xrt::store_u32(rdram, pfs + pfs_field::dir_table, 24);
  xrt::store_u32(rdram, pfs + pfs_field::inode_start_page, first_data_page);
  xrt::store_u8(rdram, pfs + pfs_field::banks, 1);
  xrt::store_u8(rdram, pfs + pfs_field::activebank, 0);
  log("InitPak channel %d", channel);
  set_result(ctx, ok);
}

extern "C" void osPfsNumFiles_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const Slot* slot = image_for(pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx)));
  int used = 0;
  if (slot)
  {
    for (int note = 0; note < note_count; ++note)
    {
      used += note_in_use(slot->image, note) ? 1 : 0;
    }
  }
  // The directory size goes to the second pointer (0 when there is no pak) and the used count to
  // the third.
  store_s32_if(rdram, xrt::second_argument_u32(rdram, ctx), slot ? note_count : 0);
  store_s32_if(rdram, xrt::third_argument_u32(rdram, ctx), used);
  log("NumFiles -> %d used", used);
  set_result(ctx, slot ? ok : no_pack);
}

extern "C" void osPfsFreeBlocks_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const Slot* slot = image_for(pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx)));
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  // Free space in bytes: free data pages times page_size.
  const int bytes = free_page_count(slot->image) * static_cast<int>(page_size);
  store_s32_if(rdram, xrt::second_argument_u32(rdram, ctx), bytes);
  log("FreeBlocks -> %d bytes", bytes);
  set_result(ctx, ok);
}

extern "C" void osPfsFindFile_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const Slot* slot = image_for(pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx)));
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  const int note = find_note(slot->image, read_note_id(rdram, ctx));
  store_s32_if(rdram, xrt::stack_argument_u32(rdram, ctx, 1), note);
  log("FindFile -> %d", note);
  // Not found stores -1 and returns invalid.
  set_result(ctx, note >= 0 ? ok : invalid);
}

extern "C" void osPfsAllocateFile_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const std::int32_t channel = pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx));
  Slot* slot = image_for(channel);
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  const NoteId id = read_note_id(rdram, ctx);
  // The requested size comes from the second stack argument; the first holds the extension
  // pointer.
  const std::int32_t size = static_cast<std::int32_t>(xrt::stack_argument_u32(rdram, ctx, 1));
  if (id.company == 0 || id.game == 0 || size <= 0)
  {
    set_result(ctx, invalid);
    return;
  }
  Image& image = slot->image;
  if (find_note(image, id) >= 0)
  {
    set_result(ctx, exists);
    return;
  }
  int note = 0;
  while (note < note_count && note_in_use(image, note))
  {
    ++note;
  }
  if (note == note_count)
  {
    set_result(ctx, dir_full);
    return;
  }
  // Rounds up to whole pages: a size of page_size + 1 needs 2 pages.
  const std::size_t pages = (static_cast<std::size_t>(size) + page_size - 1) / page_size;
  if (static_cast<std::size_t>(free_page_count(image)) < pages)
  {
    set_result(ctx, data_full);
    return;
  }
  const Image before = image;
  std::vector<int> taken;
  // Takes the lowest-numbered free data pages in order.
  for (int page = first_data_page; page < page_count && taken.size() < pages; ++page)
  {
    if (page_free(image, page))
    {
      taken.push_back(page);
    }
  }
  for (std::size_t i = 0; i < taken.size(); ++i)
  {
    // Each taken page points to the next one and the last gets 1, the end marker page_chain stops
    // on; each page's data, at page * page_size in the image, is zeroed.
    set_entry(image, taken[i], i + 1 < taken.size() ? static_cast<std::uint8_t>(taken[i + 1]) : 0x01);
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(taken[i]) * page_size, page_size, 0);
  }
  update_index_checksum(image);
  std::uint8_t* n = note_at(image, note);
  std::fill_n(n + 7, note_size - 7, 0);
  vesk::rom::write_be32(n, 0, id.game);
  vesk::rom::write_be16(n, 4, id.company);
  n[6] = 0;
  // The first page goes in byte 7, where page_chain starts reading.
  n[7] = static_cast<std::uint8_t>(taken.front());
  n[8] = 2;
  std::copy(id.ext_name.begin(), id.ext_name.end(), n + 12);
  std::copy(id.game_name.begin(), id.game_name.end(), n + 16);
  // A failed save restores the image and the game gets contr_fail, not a note that was never
  // stored.
  if (!commit(*slot, before))
  {
    set_result(ctx, contr_fail);
    return;
  }
  // The new note number goes through the third stack argument's pointer, written only after the
  // save succeeded.
  store_s32_if(rdram, xrt::stack_argument_u32(rdram, ctx, 2), note);
  vesk::print_flush("[vesk] pak %d: allocated note %d (%zu pages)\n", channel + 1, note, pages);
  set_result(ctx, ok);
}

extern "C" void osPfsDeleteFile_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const std::int32_t channel = pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx));
  Slot* slot = image_for(channel);
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  Image& image = slot->image;
  const int note = find_note(image, read_note_id(rdram, ctx));
  if (note < 0)
  {
    set_result(ctx, invalid);
    return;
  }
  const Image before = image;
  // Every page of the note's chain is marked free again before the note entry is zeroed.
  for (const int page : page_chain(image, note))
  {
    set_entry(image, page, 0x03);
  }
  update_index_checksum(image);
  std::fill_n(note_at(image, note), note_size, 0);
  if (!commit(*slot, before))
  {
    set_result(ctx, contr_fail);
    return;
  }
  vesk::print_flush("[vesk] pak %d: deleted note %d\n", channel + 1, note);
  set_result(ctx, ok);
}

extern "C" void osPfsReadWriteFile_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  const std::int32_t channel = pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx));
  Slot* slot = image_for(channel);
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  const std::uint32_t file_no = xrt::second_argument_u32(rdram, ctx);
  const bool write = static_cast<std::uint8_t>(xrt::third_argument_u32(rdram, ctx)) == 1;
  const std::int32_t offset = static_cast<std::int32_t>(xrt::fourth_argument_u32(rdram, ctx));
  const std::int32_t size = static_cast<std::int32_t>(xrt::stack_argument_u32(rdram, ctx, 0));
  const std::uint32_t buffer = xrt::stack_argument_u32(rdram, ctx, 1);
  log("ReadWriteFile %s note %d offset %d size %d", write ? "write" : "read", static_cast<std::int32_t>(file_no),
      offset, size);
  Image& image = slot->image;
  if (file_no >= note_count || !note_in_use(image, static_cast<int>(file_no)) || offset < 0 || size < 0 ||
      offset % 32 != 0 || size % 32 != 0)
  {
    set_result(ctx, invalid);
    return;
  }
  const std::vector<int> chain = page_chain(image, static_cast<int>(file_no));
  // Computed in 64 bits so offset + size cannot overflow; a note of two pages accepts offset +
  // size up to 2 * page_size.
  if (static_cast<std::int64_t>(chain.size()) * static_cast<std::int64_t>(page_size) <
      static_cast<std::int64_t>(offset) + size)
  {
    set_result(ctx, invalid);
    return;
  }
  const Image before = image;
  for (std::int32_t k = 0; k < size; ++k)
  {
    const std::size_t at = static_cast<std::size_t>(offset + k);
    // Byte at offset k is at chain page at / page_size, position at % page_size, so data runs
    // across pages that need not be next to each other.
    std::uint8_t& byte = image[static_cast<std::size_t>(chain[at / page_size]) * page_size + at % page_size];
    const std::uint32_t address = buffer + static_cast<std::uint32_t>(k);
    if (write)
    {
      byte = xrt::load_u8(rdram, address);
    }
    else
    {
      xrt::store_u8(rdram, address, byte);
    }
  }
  // Only writes are saved; a read changes nothing.
  if (write && !commit(*slot, before))
  {
    set_result(ctx, contr_fail);
    return;
  }
  vesk::print_flush("[vesk] pak %d: %s %d bytes at %d of note %d\n", channel + 1, write ? "wrote" : "read", size,
                    offset, static_cast<std::int32_t>(file_no));
  set_result(ctx, ok);
}

extern "C" void osPfsFileState_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  std::lock_guard lock(s_state.mutex);
  Slot* slot = image_for(pfs_channel(rdram, xrt::first_argument_u32(rdram, ctx)));
  if (!slot)
  {
    set_result(ctx, no_pack);
    return;
  }
  const std::int32_t file_no = static_cast<std::int32_t>(xrt::second_argument_u32(rdram, ctx));
  const std::uint32_t state = xrt::third_argument_u32(rdram, ctx);
  const Image& image = slot->image;
  // The unsigned compare also rejects negative file numbers.
  const bool in_use = static_cast<std::uint32_t>(file_no) < note_count && note_in_use(image, file_no);
  log("FileState %d -> %d", file_no, in_use ? 0 : -1);
  if (!in_use)
  {
    set_result(ctx, invalid);
    return;
  }
  if (state != 0)
  {
    const std::uint8_t* n = note_at(image, file_no);
    xrt::store_u32(rdram, state + state_field::file_size,
                   static_cast<std::uint32_t>(page_chain(image, file_no).size() * page_size));
    xrt::store_u32(rdram, state + state_field::game_code, vesk::rom::read_be32(n, 0));
    xrt::store_u16(rdram, state + state_field::company_code, vesk::rom::read_be16(n, 4));
    for (std::uint32_t i = 0; i < 4; ++i)
    {
      xrt::store_u8(rdram, state + state_field::ext_name + i, n[12 + i]);
    }
    for (std::uint32_t i = 0; i < 16; ++i)
    {
      xrt::store_u8(rdram, state + state_field::game_name + i, n[16 + i]);
    }
  }
  set_result(ctx, ok);
}

extern "C" void osPfsIsPlug_xrt(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t pattern_address = xrt::second_argument_u32(rdram, ctx);
  // Bit 0 for channel 0, bit 1 for channel 1.
  const std::uint8_t pattern = static_cast<std::uint8_t>((pak_present(0) ? 1 : 0) | (pak_present(1) ? 2 : 0));
  if (pattern_address != 0)
  {
    xrt::store_u8(rdram, pattern_address, pattern);
  }
  log("IsPlug -> 0x%x", pattern);
  set_result(ctx, ok);
}

extern "C" void vesk_cont_get_query(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t statuses = xrt::first_argument_u32(rdram, ctx);
  osContGetQuery_xrt(rdram, ctx);
  for (int channel = 0; channel < 2; ++channel)
  {
    const std::uint32_t record = statuses + 4 * static_cast<std::uint32_t>(channel);
    // After the original query, for each channel with a pak whose record has byte 3 zero, bit 0 of
    // byte 2 of its 4-byte status record is set.
    if (pak_present(channel) && xrt::load_u8(rdram, record + 3) == 0)
    {
      xrt::store_u8(rdram, record + 2, static_cast<std::uint8_t>(xrt::load_u8(rdram, record + 2) | 1));
    }
  }
}

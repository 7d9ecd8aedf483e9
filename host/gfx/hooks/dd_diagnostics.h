// Draw-distance diagnostics: the command channel's "dd" command and its statistics line, the digest of
// the draw-distance decisions of a run (VESK_DD_DIGEST), and the heap test view (VESK_DD_HEAP_FREE), a
// free list given in the environment that stands in for the game's heap when the pools are planned.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dd
{

// The command channel's "dd": false when word is not "dd", else it replies and returns true.
bool handle_ctl(const std::string& word, std::istream& args);
std::string stats_line();

// 64-bit FNV-1a over 64-bit values, each fed as its eight little-endian bytes.
class DigestHash
{
public:
  static constexpr std::uint64_t start = 0x14650FB0739D0383ull;

  DigestHash& add(std::uint64_t value);
  DigestHash& add_float(float value);
  // One value per byte.
  DigestHash& add_text(std::string_view text);
  std::uint64_t value() const { return m_value; }

private:
  std::uint64_t m_value = start;
};

// Level from VESK_DD_DIGEST, read once: 0 unset, empty or "0"; 2 "items"; 1 anything else.
int digest_level();
bool digest_enabled();
bool digest_items();
void digest_record(char kind, std::uint32_t view, std::uint64_t hash, std::string_view text);
void digest_note(std::string_view text);
// "records=N hash=H", or (nothing written, the file as it was) "err off (WHY)" when the run records no digest and
// "err cannot write PATH (REASON)".
std::string write_digest(const std::string& path);

// VESK_DD_HEAP_FREE is set (read once).
bool heap_test_enabled();
// The view's free list from the environment again (course set-up).
void reload_heap_view();
// Block sizes of the heap's free list in list order, or a copy of the view's list.
std::vector<std::uint32_t> read_free_list(std::uint8_t* rdram, std::uint32_t heap);
// The heap's failed-request word, or 0xFFFFFFFF (no limit) with the view on.
std::uint32_t heap_limit(std::uint8_t* rdram, std::uint32_t heap);
// Takes size from the view's first block that holds it; false (reported) when none does.
bool reserve_in_heap_view(std::uint32_t size, const char* label);
std::uint32_t heap_view_misses();

// Digest, heap view and their switches back to the start state (tests).
void reset_diagnostics();

} // namespace vesk::dd

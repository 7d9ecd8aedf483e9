// The version table (one supported cartridge), code classes, activation and the game symbol table.
#pragma once

#include "xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xrt::overlays
{
struct SectionEntry;
}

namespace vesk
{

struct OverlayTableEntry;

struct VersionInfo
{
  const char* short_id;
  const char* version_id;
  const char* display_name;
  const char* header_name;
  const char* dump_name;
  char game_code[5];
  std::uint8_t revision;
  const char* sha1_text;
  const char* digest_text;
  std::uint64_t rom_hash;
  std::uint64_t rom_size;
  const char* code_class;
  std::uint32_t tv_type;
  std::uint32_t no_payload;
  const char* extra_text;
  std::uint32_t entry_address;
  std::uint32_t main_ram;
  std::uint32_t main_size;
  std::uint32_t main_rom;
  std::uint32_t chunk_table_rom;
  std::uint32_t game_entry;

  bool has_payload() const;
  // Makes the version's code class the active one; ends the process with 2 when that is refused.
  void activate() const;
};

// The loaded game library's code class, filled by the game-library loader.
struct CodeClassRecord
{
  const char* name = nullptr;
  const xrt::overlays::SectionEntry* sections = nullptr;
  std::size_t section_count = 0;
  const std::uint32_t* section_index_table = nullptr;
  std::size_t section_index_count = 0;
  xrt_func* entry = nullptr;
  const OverlayTableEntry* overlays = nullptr;
  std::size_t overlay_count = 0;
  void* reserved0 = nullptr;
  void* reserved1 = nullptr;
};

// Slots of a code class's address table: game addresses, or for the last six a byte offset inside a
// game record.
enum class GameSymbol : std::uint32_t
{
  Boot_Entry,
  Boot_Main,
  Boot_PioCopy,
  Erz_Unpack,
  Erz_UnpackMethod2,
  Erz_UnpackMethod1,
  vesk_osSetEventMesg,
  vesk_osPiRawStartDma,
  vesk_osAiGetStatus,
  vesk_osContGetQuery,
  Cop2_GteLoad,
  Pi_DmaThread,
  GameEntry,
  View_SetFrustum,
  View_ComputeCullPlanes,
  MsgBox_SetText,
  Level_IsSelectable,
  Cheat_IsOn,
  World_DrawItems,
  SceneObjects_Draw,
  Mem_Alloc,
  World_SetVisibilityInBox,
  World_FindItem,
  Gfx_SetupCourse,
  Mesh_PassBegin,
  Mesh_PassEnd,
  Mesh_QueueEmit,
  World_DrawDeferredItems,
  Music_LoadSong,
  Trig_SkipCommand,
  gTextExpansionFound,
  gTextExpansionNotFound,
  gSControl,
  gSkater,
  gTimeScale,
  gRunActive,
  gFarPlane,
  gModelDistanceScale,
  gWorldFarCache,
  gDlBufSize,
  gDlBufs,
  gDlHead,
  gDlFrame,
  gMtxPools,
  gMtxCap,
  gVtxPools,
  gVtxCap,
  gWorldItems,
  gRenderer,
  gDeferredItemCount,
  gMusNumChannels,
  gMusChannels,
  gTrgNodes,
  gTrgNodeCount,
  View_Frustum,
  Skater_ControlPtr,
  Skater_PhysState,
  Skater_RailBalance,
  Intro_Timer,
  Intro_State,
  Count
};

struct GameSymbolEntry
{
  const char* name;
  std::uint32_t slot_offset;
};

inline constexpr std::size_t s_game_symbol_count = static_cast<std::size_t>(GameSymbol::Count);
static_assert(s_game_symbol_count == 60);

extern const GameSymbolEntry GameSymbolTable[s_game_symbol_count];

// The address table of code class "us".
extern const std::uint32_t s_us_symbol_addresses[s_game_symbol_count];

const VersionInfo* find_version(const char* id, std::size_t length);
const VersionInfo* find_version(std::string_view id);
std::string list_runnable_versions();
// True in a build whose version identity is the test cartridge's (this tree's default), not a dump of the game's.
bool plays_test_cartridge();

void add_code_class(const CodeClassRecord* record);
const CodeClassRecord* find_code_class(std::string_view name);

const VersionInfo* active_version();
const VersionInfo* active_version_info();
const std::uint32_t* active_symbol_addresses();
// The active table's value for a symbol; 0 before activation.
std::uint32_t symbol_value(GameSymbol symbol);
// Whether the game's run-active word (gRunActive) is set; false before the RDRAM and the table exist.
bool is_run_active();

void set_tv_override(int tv_type);
int tv_override();
std::uint32_t tv_type();

// The version table (one record).
const VersionInfo* version_table_begin();
const VersionInfo* version_table_end();

// What the payload check and activation need from the host parts above the version table; start-up
// passes them in (connect_host_parts, host/startup.h). Without them no version has a payload and
// activation registers no game functions for crash reports.
struct VersionHooks
{
  // A complete recipe for the version ships in the resources folder.
  bool (*has_recipe)(const VersionInfo& version) = nullptr;
  // The crash reporter's table of translated functions.
  void (*add_game_function)(const void* host_function, std::uint32_t game_address) = nullptr;
  void (*sort_game_functions)() = nullptr;
};
void set_version_hooks(const VersionHooks& hooks);

// Back to the start state (no active version, no override, empty registry), for tests. The hooks stay.
void reset_versions();

} // namespace vesk

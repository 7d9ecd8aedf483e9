/*
 * Holds the single supported version record, the symbol name and address tables, and the
 * process-wide activation state. Game-library loaders register code-class records with
 * add_code_class. activate() then looks up the version's class, gives each translated function to
 * the crash-report hooks, registers the overlay sections with the runtime and publishes the
 * address table. After that, symbol_value and is_run_active read game addresses from that table.
 * Hooks installed by set_version_hooks decide whether a version counts as runnable and whether
 * functions are registered for crash reports.
 */
#include "host/core/version.h"

#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/version_identity.h"
#include "xrt/overlays.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vesk
{

// The slot_offset of each entry is four times its position, which is the byte position of the same
// slot in a table of 32-bit words such as s_us_symbol_addresses.
const GameSymbolEntry GameSymbolTable[s_game_symbol_count] = {
    {"Boot_Entry", 0x00},
    {"Boot_Main", 0x04},
    {"Boot_PioCopy", 0x08},
    {"Erz_Unpack", 0x0C},
    {"Erz_UnpackMethod2", 0x10},
    {"Erz_UnpackMethod1", 0x14},
    {"vesk_osSetEventMesg", 0x18},
    {"vesk_osPiRawStartDma", 0x1C},
    {"vesk_osAiGetStatus", 0x20},
    {"vesk_osContGetQuery", 0x24},
    {"Cop2_GteLoad", 0x28},
    {"Pi_DmaThread", 0x2C},
    {"GameEntry", 0x30},
    {"View_SetFrustum", 0x34},
    {"View_ComputeCullPlanes", 0x38},
    {"MsgBox_SetText", 0x3C},
    {"Level_IsSelectable", 0x40},
    {"Cheat_IsOn", 0x44},
    {"World_DrawItems", 0x48},
    {"SceneObjects_Draw", 0x4C},
    {"Mem_Alloc", 0x50},
    {"World_SetVisibilityInBox", 0x54},
    {"World_FindItem", 0x58},
    {"Gfx_SetupCourse", 0x5C},
    {"Mesh_PassBegin", 0x60},
    {"Mesh_PassEnd", 0x64},
    {"Mesh_QueueEmit", 0x68},
    {"World_DrawDeferredItems", 0x6C},
    {"Music_LoadSong", 0x70},
    {"Trig_SkipCommand", 0x74},
    {"gTextExpansionFound", 0x78},
    {"gTextExpansionNotFound", 0x7C},
    {"gSControl", 0x80},
    {"gSkater", 0x84},
    {"gTimeScale", 0x88},
    {"gRunActive", 0x8C},
    {"gFarPlane", 0x90},
    {"gModelDistanceScale", 0x94},
    {"gWorldFarCache", 0x98},
    {"gDlBufSize", 0x9C},
    {"gDlBufs", 0xA0},
    {"gDlHead", 0xA4},
    {"gDlFrame", 0xA8},
    {"gMtxPools", 0xAC},
    {"gMtxCap", 0xB0},
    {"gVtxPools", 0xB4},
    {"gVtxCap", 0xB8},
    {"gWorldItems", 0xBC},
    {"gRenderer", 0xC0},
    {"gDeferredItemCount", 0xC4},
    {"gMusNumChannels", 0xC8},
    {"gMusChannels", 0xCC},
    {"gTrgNodes", 0xD0},
    {"gTrgNodeCount", 0xD4},
    {"View_Frustum", 0xD8},
    {"Skater_ControlPtr", 0xDC},
    {"Skater_PhysState", 0xE0},
    {"Skater_RailBalance", 0xE4},
    {"Intro_Timer", 0xE8},
    {"Intro_State", 0xEC},
};

// Indexed by GameSymbol. The first successful activate() publishes it, and symbol_value reads it.
const std::uint32_t s_us_symbol_addresses[s_game_symbol_count] = {
    0x80000400, 0x80000870, 0x80000AB4, 0x80000B1C, 0x80000C50, 0x80001340, 0x80002F20, 0x80004890, 0x80011A40,
    0x800075B4, 0x80045B00, 0x800D3F04, 0x800BACB8, 0x800C557C, 0x800C6078, 0x800C4624, 0x80058114, 0x8005900C,
    0x80041F2C, 0x80031D44, 0x800B811C, 0x80032C88, 0x800436F0, 0x800BD270, 0x800C98F0, 0x800C9910, 0x800CAA20,
    0x800424B8, 0x800D6B44, 0x800A5CDC, 0x8001EDC8, 0x8001EDE0, 0x800EF794, 0x800EF3AC, 0x800ED870, 0x800E0D20,
    0x800E9D20, 0x800FEE84, 0x800E0AF8, 0x80105C14, 0x80105C30, 0x800FCB84, 0x800FC798, 0x80105C38, 0x80105C44,
    0x80105C50, 0x80105C60, 0x800E23D4, 0x800FEDD8, 0x800EA4AC, 0x80105E00, 0x80105E08, 0x800F7964, 0x800F7968,
    0x160,      0x1780,     0x1B88,     0x19B8,     0x290,      0x2A0,
};

namespace
{

// Fields follow the declaration order of VersionInfo. Its code_class "us" is the only class
// activate() accepts, and no_payload 0 leaves has_payload() to the recipe hook.
const VersionInfo s_versions[] = {
    {
        "vesk3",
        "vesk3.n64.us",
        "Vesk Curbline 3 (USA)",
        "VESK3",
        "Vesk Curbline 3 (U)",
        {'N', '9', 'Q', 'E', '\0'},
        0,
        identity::s_rom_sha1,
        identity::s_rom_digest,
        identity::s_rom_xxh3,
        0x1000000,
        "us",
        1,
        0,
        "",
        0x80000400,
        0x80016B20,
        0xEBC30,
        0x13B70,
        0x13B74,
        0x800BACB8,
    },
};

// Process-wide activation state. active and addresses are atomics that any thread reads through
// active_version and symbol_value, while registry is a plain vector filled by add_code_class.
struct ActivationState
{
  std::vector<const CodeClassRecord*> registry;
  std::atomic<const VersionInfo*> active{nullptr};
  std::atomic<const std::uint32_t*> addresses{nullptr};
  // -1 means no override, and tv_type() then falls back to the version's own value.
  std::atomic<int> tv_override{-1};
};

ActivationState s_state;
VersionHooks s_hooks;

} // namespace

bool VersionInfo::has_payload() const
{
  // False whenever the record sets no_payload or no recipe hook is installed; otherwise the hook
  // decides.
  return no_payload == 0 && s_hooks.has_recipe && s_hooks.has_recipe(*this);
}

void VersionInfo::activate() const
{
  const CodeClassRecord* record = find_code_class(code_class);
  // Each refusal below prints its reason to stderr and ends the process with code 2 before any
  // activation state changes.
  if (!record)
  {
    std::fprintf(stderr, "[vesk] no payload for code class %s linked into this build (tools/gen.py V64Orevad %s)\n",
                 code_class, code_class);
    platform::exit_now(2);
  }
  // Only the "us" address table exists, so any other class is refused even when its payload is
  // linked in.
  if (std::strcmp(code_class, "us") != 0)
  {
    std::fprintf(stderr, "[vesk] no symbol table for code class %s\n", code_class);
    platform::exit_now(2);
  }
  const VersionInfo* active = s_state.active.load();
  // A later activation is accepted for this record or for another record of the same class. It
  // skips the registration below and only repoints active.
  if (active && active != this && std::strcmp(active->code_class, code_class) != 0)
  {
    std::fprintf(stderr, "[vesk] activate(%s): code class %s is already active; one class per process\n", short_id,
                 active->code_class);
    platform::exit_now(2);
  }
  // Registration runs once per process, on the first activation. Each function of each section
  // goes to the crash reporter at the section's ram_addr plus its offset, so ram_addr 0x80100000
  // with offset 0x40 gives 0x80100040. The list is then sorted once.
  if (!active)
  {
    if (s_hooks.add_game_function)
    {
      for (std::size_t i = 0; i < record->section_count; ++i)
      {
        const xrt::overlays::SectionEntry& section = record->sections[i];
        for (std::uint64_t f = 0; f < section.num_funcs; ++f)
          s_hooks.add_game_function(reinterpret_cast<const void*>(section.funcs[f].func),
                                    section.ram_addr + section.funcs[f].offset);
      }
    }
    if (s_hooks.sort_game_functions)
      s_hooks.sort_game_functions();
    // The runtime keeps the game library's records as they are (its init_overlays sorts them in place).
    xrt::overlays::SectionEntry* sections = const_cast<xrt::overlays::SectionEntry*>(record->sections);
    xrt::overlays::register_overlays({sections, record->section_count, record->section_count},
                                     {record->section_index_table, record->section_index_count});
    // The address table is stored before active, so a reader that sees an active version also
    // finds the table set.
    s_state.addresses.store(s_us_symbol_addresses);
  }
  s_state.active.store(this);
}

const VersionInfo* find_version(const char* id, std::size_t length)
{
  return find_version(std::string_view(id, length));
}

const VersionInfo* find_version(std::string_view id)
{
  for (const VersionInfo& version : s_versions)
  {
    // Matches either the long version_id or the short_id, so "vesk3" and "vesk3.n64.us" both find
    // the one record; any other text gives nullptr.
    if (id == version.version_id || id == version.short_id)
      return &version;
  }
  return nullptr;
}

bool plays_test_cartridge()
{
  return identity::s_test_cartridge;
}

std::string list_runnable_versions()
{
  // Each runnable version adds a line that begins with a newline and two spaces. With no recipe
  // hook installed the result is empty.
  std::string text;
  for (const VersionInfo& version : s_versions)
  {
    if (version.has_payload())
      text += std::string("\n  ") + version.display_name + ", SHA-1 " + version.sha1_text;
  }
  return text;
}

void add_code_class(const CodeClassRecord* record)
{
  // Duplicates are kept, and find_code_class returns the earliest matching record.
  s_state.registry.push_back(record);
}

const CodeClassRecord* find_code_class(std::string_view name)
{
  for (const CodeClassRecord* record : s_state.registry)
  {
    // Null records and records without a name are skipped rather than compared.
    if (record && record->name && name == record->name)
      return record;
  }
  return nullptr;
}

const VersionInfo* active_version()
{
  return s_state.active.load();
}

const VersionInfo* active_version_info()
{
  return active_version();
}

const std::uint32_t* active_symbol_addresses()
{
  return s_state.addresses.load();
}

std::uint32_t symbol_value(GameSymbol symbol)
{
  const std::uint32_t* table = active_symbol_addresses();
  // Before activation the table is null, so every symbol reads as 0.
  return table ? table[static_cast<std::size_t>(symbol)] : 0;
}

bool is_run_active()
{
  std::uint8_t* rdram = g_host_state.rdram.load();
  if (!rdram)
    return false;
  const std::uint32_t address = symbol_value(GameSymbol::gRunActive);
  // The word must be 4-byte aligned and inside the 8 MiB window that starts at 0x80000000, which
  // maps to rdram offset 0. For example, 0x80001000 reads the word at offset 0x1000. An unset
  // symbol (0) fails the range test.
  if (address % 4 != 0 || address < 0x80000000u || address >= 0x80800000u)
    return false;
  std::uint32_t word = 0;
  // memcpy reads the word in host byte order; only zero versus non-zero matters.
  std::memcpy(&word, rdram + (address - 0x80000000u), sizeof(word));
  return word != 0;
}

void set_tv_override(int tv_type)
{
  s_state.tv_override.store(tv_type);
}

int tv_override()
{
  return s_state.tv_override.load();
}

std::uint32_t tv_type()
{
  const int override_value = s_state.tv_override.load();
  // A non-negative override wins. For example, set_tv_override(0) forces 0 until another call or
  // reset_versions.
  if (override_value >= 0)
    return static_cast<std::uint32_t>(override_value);
  const VersionInfo* active = active_version();
  // Without an active version, the first record of the table supplies the value.
  return active ? active->tv_type : s_versions[0].tv_type;
}

const VersionInfo* version_table_begin()
{
  return std::begin(s_versions);
}

const VersionInfo* version_table_end()
{
  return std::end(s_versions);
}

void set_version_hooks(const VersionHooks& hooks)
{
  s_hooks = hooks;
}

void reset_versions()
{
  // Registry entries are dropped, but the records they point to are left as they are.
  s_state.registry.clear();
  s_state.active.store(nullptr);
  s_state.addresses.store(nullptr);
  s_state.tv_override.store(-1);
}

} // namespace vesk

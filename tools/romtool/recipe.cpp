/*
 * Generates the text of five recipe files from the cartridge ELF, the overlay ELF and a built
 * RomImage, then writes them to a folder. make_recipe must run after build_rom, because it reads
 * the overlay placement and ROM bytes from the image. It fills overlays.txt with the overlay
 * location, fingerprint and functions; blob.txt with the code blob hash; the symbols TOML with the
 * boot and main sections and their functions; the host TOML with entry addresses, bound OS
 * functions and hooks; and the audio microcode TOML. write_recipe stores each string under a fixed
 * file name.
 */
#include "tools/romtool/recipe.h"

#include "common/platform.h"
#include "tools/romtool/cart_layout.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <xxhash.h>

namespace vesk::romtool
{

namespace
{

// Entry points of the port's host function table that stand for the console OS library: a game
// function of one of these names is bound to the host's function of the same name + "_xrt".
const char* const s_bound_names[] = {"__ll_div",
                                     "__ll_mul",
                                     "__osCheckPackId",
                                     "__osContAddressCrc",
                                     "__osContRamRead",
                                     "__osContRamWrite",
                                     "__osDisableInt",
                                     "__osEnqueueThread",
                                     "__osPfsRWInode",
                                     "__osPfsSelectBank",
                                     "__osPiCreateAccessQueue",
                                     "__osPopThread",
                                     "__osRepairPackId",
                                     "__osRestoreInt",
                                     "__osSetFpcCsr",
                                     "__osSiCreateAccessQueue",
                                     "__osTimerInterrupt",
                                     "__osViSwapContext",
                                     "__ull_div",
                                     "__ull_rem",
                                     "osAiGetLength",
                                     "osAiSetFrequency",
                                     "osAiSetNextBuffer",
                                     "osCartRomInit",
                                     "osContGetReadData",
                                     "osContInit",
                                     "osContStartQuery",
                                     "osContStartReadData",
                                     "osCreateMesgQueue",
                                     "osCreateThread",
                                     "osCreateViManager",
                                     "osDestroyThread",
                                     "osGetCount",
                                     "osGetThreadId",
                                     "osInitialize",
                                     "osInvalDCache",
                                     "osJamMesg",
                                     "osMotorInit",
                                     "osMotorStart",
                                     "osMotorStop",
                                     "osPfsAllocateFile",
                                     "osPfsDeleteFile",
                                     "osPfsFileState",
                                     "osPfsFindFile",
                                     "osPfsFreeBlocks",
                                     "osPfsInitPak",
                                     "osPfsIsPlug",
                                     "osPfsNumFiles",
                                     "osPfsReadWriteFile",
                                     "osRecvMesg",
                                     "osSendMesg",
                                     "osSetIntMask",
                                     "osSetThreadPri",
                                     "osSetTimer",
                                     "osSpTaskLoad",
                                     "osSpTaskStartGo",
                                     "osSpTaskYield",
                                     "osSpTaskYielded",
                                     "osStartThread",
                                     "osStopThread",
                                     "osViBlack",
                                     "osViGetCurrentFramebuffer",
                                     "osViSetEvent",
                                     "osViSetMode",
                                     "osViSetSpecialFeatures",
                                     "osViSetXScale",
                                     "osViSetYScale",
                                     "osViSwapBuffer",
                                     "osVirtualToPhysical",
                                     "osWritebackDCacheAll",
                                     "osWritebackDCache",
                                     "osCreatePiManager",
                                     "osEPiRawStartDma",
                                     "osGetThreadPri",
                                     "osGetTime",
                                     "osInvalICache"};

// One row of a generated [[hook]] table: the game function, the host entry it calls and the hook
// kind; argument is written only when it is not 0.
struct Hook
{
  const char* function;
  const char* host;
  const char* kind;
  int argument; // passed in a2 when not 0
};

// observe: the hook runs, then the game function. decline: the hook returns whether it did the
// work; the game function runs when it did not. replace: only the hook runs; it sets v0 itself.
// answer: a non-zero hook result becomes the function's v0 = 1; on 0 the game function runs.
const Hook s_hooks[] = {
    {"Boot_PioCopy", "vesk_boot_pio_copy", "decline", 0},
    {"Erz_UnpackMethod1", "vesk_erz_unpack", "replace", 1},
    {"Erz_UnpackMethod2", "vesk_erz_unpack", "replace", 2},
    {"memset", "vesk_memset", "decline", 0},
    {"memcpy", "vesk_memcpy", "decline", 0},
    {"vesk_osSetEventMesg", "vesk_set_event_mesg", "replace", 0},
    {"vesk_osPiRawStartDma", "vesk_pi_raw_start_dma", "replace", 0},
    {"vesk_osAiGetStatus", "vesk_ai_get_status", "replace", 0},
    {"vesk_osContGetQuery", "vesk_cont_get_query", "replace", 0},
    {"GameEntry", "vesk_on_game_entry", "observe", 0},
    {"Music_LoadSong", "vesk_music_load_song", "observe", 0},
    {"MsgBox_SetText", "vesk_skip_intro_notice", "observe", 0},
    {"Intro_Update", "vesk_skip_intro_update", "observe", 0},
    {"View_SetFrustum", "vesk_view_set_frustum", "decline", 0},
    {"View_ComputeCullPlanes", "vesk_widen_cull_planes", "decline", 0},
    {"Level_IsSelectable", "vesk_unlock_level", "answer", 0},
    {"Cheat_IsOn", "vesk_cheat_is_on", "answer", 0},
    {"World_DrawItems", "vesk_world_draw_items", "decline", 0},
    {"SceneObjects_Draw", "vesk_scene_objects_draw", "decline", 0},
    {"Mem_Alloc", "vesk_mem_alloc", "decline", 0},
    {"Gfx_SetupCourse", "vesk_gfx_setup_course", "decline", 0},
    {"World_SetVisibilityInBox", "vesk_world_set_visibility_in_box", "decline", 0},
    {"World_FindItem", "vesk_world_find_item", "decline", 0},
    {"Mesh_QueueEmit", "vesk_mesh_queue_emit", "observe", 0},
    {"World_DrawDeferredItems", "vesk_world_draw_deferred", "observe", 0},
};

// Output longer than 511 characters is cut off by vsnprintf, which always ends the buffer with a
// terminator.
std::string format(const char* fmt, ...)
{
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

// Replaces every character other than an ASCII letter, digit or underscore with '_', so "a.b$c"
// becomes "a_b_c".
std::string identifier(const std::string& name)
{
  std::string out = name;
  for (char& c : out)
  {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      c = '_';
  }
  return out;
}

// Emits one [[section]] table with an empty relocs list and an inline table for each function, in
// the order given.
void append_section(std::string& toml, const char* name, uint32_t rom, uint32_t vram, uint32_t size,
                    const std::vector<RecipeFunction>& functions)
{
  toml += format("\n[[section]]\nname = \"%s\"\nrom = 0x%X\nvram = 0x%08X\nsize = 0x%X\n", name, rom, vram, size);
  toml += "relocs = [\n]\nfunctions = [\n";
  for (const RecipeFunction& f : functions)
    toml += format("    { name = \"%s\", vram = 0x%08X, size = 0x%X },\n", f.name.c_str(), f.vram, f.size);
  toml += "]\n";
}

// Copies the named symbol's value, or fails with a message that names the missing symbol.
bool symbol_value(const ElfFile& elf, const char* name, uint32_t& value, std::string& error)
{
  const ElfSymbol* s = elf.find_symbol(name);
  if (s == nullptr)
  {
    error = std::string("the cartridge has no symbol ") + name;
    return false;
  }
  value = s->value;
  return true;
}

} // namespace

// Keeps defined function symbols with a nonzero size whose value lies in [start, end).
std::vector<RecipeFunction> collect_functions(const ElfFile& elf, uint32_t start, uint32_t end)
{
  std::vector<RecipeFunction> functions;
  for (const ElfSymbol& s : elf.symbols())
  {
    if (s.type != kSttFunc || s.section == kShnUndef || s.size == 0 || s.value < start || s.value >= end)
      continue;
    functions.push_back({identifier(s.name), s.value, s.size});
  }
  // Sorting by address and then by name makes unique keep the alphabetically first name among
  // aliases at one address.
  std::sort(functions.begin(), functions.end(),
            [](const RecipeFunction& a, const RecipeFunction& b)
            { return a.vram != b.vram ? a.vram < b.vram : a.name < b.name; });
  functions.erase(std::unique(functions.begin(), functions.end(),
                              [](const RecipeFunction& a, const RecipeFunction& b) { return a.vram == b.vram; }),
                  functions.end());
  // Static functions of different files may share a name: such names get their address appended,
  // wherever the other one lies.
  std::multiset<std::string> names;
  // Counts names over every defined, sized function symbol of the ELF, not just those in range.
  // Two "init" functions at 0x80001000 and 0x80002000 therefore become init_80001000 and
  // init_80002000 even when only one is collected. Names that differ only in characters
  // identifier() replaces also count as duplicates.
  for (const ElfSymbol& s : elf.symbols())
  {
    if (s.type == kSttFunc && s.section != kShnUndef && s.size != 0)
      names.insert(identifier(s.name));
  }
  for (RecipeFunction& f : functions)
  {
    if (names.count(f.name) > 1)
      f.name += format("_%08X", f.vram);
  }
  return functions;
}

// Hashes the first kMainRom bytes of the ROM and then the unpacked main image, which matches the
// blob's layout with the main code in unpacked form.
uint64_t code_blob_hash(const RomImage& rom)
{
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, rom.bytes.data(), kMainRom);
  XXH3_64bits_update(state, rom.main.data(), rom.main.size());
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

// Covers from the lower start to the higher end of the overlay code and its relocation stream,
// including any alignment gap between them.
uint64_t front_end_fingerprint(const RomImage& rom)
{
  const OverlayPlacement& p = rom.intro;
  const uint32_t low = std::min(p.code_rom, p.reloc_rom);
  const uint32_t high = std::max(p.code_rom + p.code_size, p.reloc_rom + p.reloc_size);
  return XXH3_64bits(rom.bytes.data() + low, high - low);
}

bool make_recipe(const ElfFile& main, const ElfFile& overlay, const RomImage& rom, RecipeFiles& out, std::string& error)
{
  out = {};
  const OverlayPlacement& p = rom.intro;

  out.overlays_txt = "# Front-end overlays of code class \"us\": made from the test cartridge.\n";
  out.overlays_txt += "vbase 0x80C00000\nstride 0x80000\n";
  out.overlays_txt += format("rom_xxh3 0x%016llX\n", (unsigned long long)front_end_fingerprint(rom));
  out.overlays_txt +=
      format("o %s 0x%X 0x%X 0x%X 0x%X\n", kIntroOverlayName, p.code_rom, p.code_size, p.reloc_rom, p.reloc_size);
  // The overlay is linked at 0, so its functions are those whose addresses lie in [0, code_size).
  for (const RecipeFunction& f : collect_functions(overlay, 0, p.code_size))
    out.overlays_txt += format("f 0x%X 0x%X %s\n", f.vram, f.size, f.name.c_str());

  out.blob_txt = "# Code blob of each version this recipe builds (XXH3-64, 16 lower-case hex digits).\n";
  // Lower-case %016llx matches the format the comment above states; rom_xxh3 in overlays.txt uses
  // upper case.
  out.blob_txt += format("xxh3.vesk3 = %016llx\n", (unsigned long long)code_blob_hash(rom));
  out.blob_txt += "versions = Vesk Curbline 3 (USA)\n";

  out.host_syms_toml = "# Code sections of code class \"us\": the boot code and the main code, as they lie in the\n"
                       "# code blob (rom = offset in codeblob.bin). The build appends the front-end overlays.\n";
  append_section(out.host_syms_toml, ".boot", kBootRom, kBootRam, kBootSize,
                 collect_functions(main, kBootRam, kBootRam + kBootSize));
  append_section(out.host_syms_toml, ".main", kMainRom, kMainRam, kMainSize,
                 collect_functions(main, kMainRam, kMainRam + kMainSize));

  std::string& host = out.host_toml;
  host = "# V64Orevad: how to translate the game code of code class \"us\". Paths are relative to this\n"
         "# file's folder (the build's work folder).\n"
         "#\n"
         "# [input]      code_blob: the ROM image with the main code unpacked and the front-end overlays\n"
         "#              appended; symbols: the sections and functions ([[section]] tables with name, rom,\n"
         "#              vram, size, relocs and functions); overlay_table: the library's overlay table.\n"
         "# [output]     folder: where funcs.h and the funcs_*.c files go.\n"
         "# [game]       entry: game address of the boot entry; game_entry: of GameEntry.\n"
         "# [bind]       functions: game functions that are not translated; a call to one goes to the\n"
         "#              host function of the same name followed by _xrt.\n"
         "# [[hook]]     function: a game function by name (in any section); host: the host function\n"
         "#              table entry called for it; kind: observe (the hook runs, then the function),\n"
         "#              decline (the hook returns whether it did the work, the function runs when it\n"
         "#              did not), replace (only the hook runs; it sets v0), answer (a non-zero hook\n"
         "#              result makes the function return 1, else the function runs); argument: when\n"
         "#              present, a value the call passes to the hook in a2.\n"
         "\n[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"vesk3.host.syms.toml\"\n"
         "overlay_table = \"vesk_overlay_table.inc\"\n"
         "\n[output]\nfolder = \"TranslatedFuncs\"\n";
  uint32_t game_entry = 0;
  if (!symbol_value(main, "GameEntry", game_entry, error))
    return false;
  host += format("\n[game]\nentry = 0x%08X\ngame_entry = 0x%08X\n", kEntry, game_entry);

  // Records every function name defined in the main ELF, sized or not; only bound names found here
  // are written to [bind].
  std::set<std::string> defined;
  for (const ElfSymbol& s : main.symbols())
  {
    if (s.type == kSttFunc && s.section != kShnUndef)
      defined.insert(s.name);
  }
  host += "\n[bind]\nfunctions = [\n";
  for (const char* name : s_bound_names)
  {
    if (defined.count(name) != 0)
      host += format("    \"%s\",\n", name);
  }
  host += "]\n";
  for (const Hook& h : s_hooks)
  {
    // A hooked function may lie in either ELF; only the name is looked up, not its type.
    const bool in_overlay = overlay.find_symbol(h.function) != nullptr;
    if (!in_overlay && main.find_symbol(h.function) == nullptr)
    {
      error = std::string("the hooked function ") + h.function + " is not in the cartridge";
      return false;
    }
    host += format("\n[[hook]]\nfunction = \"%s\"\nhost = \"%s\"\nkind = \"%s\"\n", h.function, h.host, h.kind);
    if (h.argument != 0)
      host += format("argument = %d\n", h.argument);
  }

  uint32_t text = 0, text_end = 0, data = 0, data_end = 0;
  // The four symbols are main-code addresses, and each one becomes a code blob offset through
  // kMainRom + (address - kMainRam). An address 0x2000 above kMainRam lands 0x2000 above kMainRom,
  // and each size is the end symbol minus the start symbol.
  if (!symbol_value(main, "gAspMainText", text, error) || !symbol_value(main, "gAspMainTextEnd", text_end, error) ||
      !symbol_value(main, "gAspMainData", data, error) || !symbol_value(main, "gAspMainDataEnd", data_end, error))
    return false;
  out.asp_main_toml = "# RIRErezad: the audio microcode of code class \"us\", a scalar RSP program. Offsets are\n"
                      "# in the code blob; text runs from IMEM address text_address, data loads at DMEM 0.\n";
  out.asp_main_toml += "\n[input]\nfile = \"codeblob.bin\"\n";
  out.asp_main_toml += format("text_offset = 0x%X\ntext_size = 0x%X\ntext_address = 0x04001080\n",
                              kMainRom + (text - kMainRam), text_end - text);
  out.asp_main_toml += format("data_offset = 0x%X\ndata_size = 0x%X\ndata_address = 0x04000000\n",
                              kMainRom + (data - kMainRam), data_end - data);
  out.asp_main_toml += "\n[output]\nfile = \"n_aspMain.cpp\"\nfunction = \"aspMain\"\n";
  return true;
}

// create_directories reports through ec instead of throwing, so a folder that cannot be made shows
// up as the first failed write. Files are opened binary and truncated, so the text is written byte
// for byte. The loop stops at the first failure and leaves the files written before it.
bool write_recipe(const RecipeFiles& files, const std::filesystem::path& folder, std::string& error)
{
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::pair<const char*, const std::string*> entries[] = {{"overlays.txt", &files.overlays_txt},
                                                                {"blob.txt", &files.blob_txt},
                                                                {"vesk3.host.toml", &files.host_toml},
                                                                {"vesk3.host.syms.toml", &files.host_syms_toml},
                                                                {"vesk3.aspMain.toml", &files.asp_main_toml}};
  for (const auto& [name, text] : entries)
  {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush())
    {
      error = "cannot write " + vesk::platform::path_to_utf8(folder / name);
      return false;
    }
  }
  return true;
}

} // namespace vesk::romtool

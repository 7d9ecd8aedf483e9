/*
 * Loads the built game library, checks it against the engine, and decides whether a library on
 * disk is still current. Host function names and traps are generated from xrt/host_functions.inc
 * in its fixed order. Until set_host_functions publishes a table, host_functions() hands out the
 * traps, which abort with the name of the function the game called. load calls vesk_game_init with
 * a HostInfo over the current table and keeps the checked descriptor in s_loaded. check_manifest
 * compares a library's .stamp with manifest_inputs, which include hash_resources, and with the
 * library's own hash and size.
 */
#include "host/firstrun/game_library.h"

#include "common/console.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/library_handle.h"
#include "host/firstrun/recipes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>
#include <xxhash.h>

namespace vesk
{

namespace
{

// Services become plain entries, so they get names, traps and table slots like functions; the
// macro stays defined for every include of the list below.
#define VESK_HOST_SERVICE(name) VESK_HOST_FN(name)
// Built in the list's order, so s_names[kHost_x] is the name of x; the static_assert keeps the
// count equal to HostIndex's.
constexpr const char* s_names[] = {
#define VESK_HOST_FN(name) #name,
#include "xrt/host_functions.inc"
#undef VESK_HOST_FN
};
static_assert(std::size(s_names) == kHostFunctionCount);

[[noreturn]] void missing_function(HostIndex which)
{
  print_error_flush("[vesk] the game called %s, which this build does not provide\n", s_names[which]);
  std::abort();
}

// One trap per entry, so the message names the function the game wanted.
#define VESK_HOST_FN(name)                                                                                             \
  void trap_##name()                                                                                                   \
  {                                                                                                                    \
    missing_function(kHost_##name);                                                                                    \
  }
#include "xrt/host_functions.inc"
#undef VESK_HOST_FN

// Slots are filled in the same order as HostIndex, so slot kHost_x holds trap_x and count ends as
// kHostFunctionCount.
HostFunctionTable make_trap_table()
{
  HostFunctionTable table{};
  uint32_t index = 0;
#define VESK_HOST_FN(name) table.functions[index++] = &trap_##name;
#include "xrt/host_functions.inc"
#undef VESK_HOST_FN
  table.count = index;
  return table;
}

// Only the pointer is stored, so a table passed to set_host_functions must outlive every call that
// reads it.
std::atomic<const HostFunctionTable*> s_host_functions{nullptr};

game_library::LoadedLibrary s_loaded;

uint64_t hash_bytes(const std::vector<uint8_t>& bytes)
{
  return XXH3_64bits(bytes.data(), bytes.size());
}

} // namespace

const char* const* host_function_names()
{
  return s_names;
}

namespace game_library
{

const LoadedLibrary& loaded()
{
  return s_loaded;
}

void set_host_functions(const HostFunctionTable& table)
{
  s_host_functions.store(&table);
}

const HostFunctionTable& host_functions()
{
  const HostFunctionTable* table = s_host_functions.load();
  // With no table published, every entry the game calls is a trap.
  return table ? *table : trap_functions();
}

const HostFunctionTable& trap_functions()
{
  // Built on the first call and shared after that.
  static const HostFunctionTable s_traps = make_trap_table();
  return s_traps;
}

std::filesystem::path folder(const std::filesystem::path& settings_folder)
{
  return settings_folder / "game";
}

std::string file_name(std::string_view code_class)
{
  // With a code class of ntsc and a library extension of so, this gives vesk3_game_ntsc.so.
  return "vesk3_game_" + std::string(code_class) + "." + platform::library_extension();
}

bool load(const std::filesystem::path& path, std::string_view expected_class, std::string& error)
{
  const std::string p = platform::path_to_utf8(path);
  std::string load_error;
  void* handle = firstrun::open_game_library(path, load_error);
  if (!handle)
  {
    error = "cannot load " + p + ": " + load_error;
    return false;
  }
  // A library that fails a check is closed again, so a rebuild at the same path can be loaded.
  firstrun::LibraryGuard guard(handle);
  using InitFn = const GameLibraryDescriptor* (*)(const HostInfo*);
  auto init = reinterpret_cast<InitFn>(platform::get_symbol(handle, "vesk_game_init"));
  if (!init)
  {
    error = p + " has no vesk_game_init";
    return false;
  }
  // Static, so the pointer handed to init stays valid after load returns; each load rewrites it
  // with the current table.
  static HostInfo s_info;
  s_info = HostInfo{static_cast<uint32_t>(firstrun::kEngineAbi), kHostFunctionCount, host_functions().functions};
  const GameLibraryDescriptor* descriptor = init(&s_info);
  // A null descriptor, another ABI and a descriptor of another size are all reported as an ABI
  // mismatch.
  if (!descriptor || descriptor->abi_version != static_cast<uint32_t>(firstrun::kEngineAbi) ||
      descriptor->size != sizeof(GameLibraryDescriptor))
  {
    error = p + " was built for another engine (ABI mismatch)";
    return false;
  }
  // A null code class compares as empty and so fails unless the expected class is empty too.
  const std::string_view library_class = descriptor->code_class ? descriptor->code_class : "";
  if (library_class != expected_class)
  {
    error = p + " is for code class " + std::string(library_class) + ", not " + std::string(expected_class);
    return false;
  }
  s_loaded.descriptor = descriptor;
  // Cleared first, so a library without overlays keeps none from an earlier load.
  s_loaded.overlays.clear();
  if (descriptor->overlays)
  {
    s_loaded.overlays.assign(descriptor->overlays, descriptor->overlays + descriptor->overlay_count);
  }
  // The handle leaves the guard only once every check has passed.
  s_loaded.handle = guard.release();
  firstrun::register_loaded_class(s_loaded);
  return true;
}

// With the ABI of 7 this gives the line "abi=7 class=… res=… rom=…" followed by a newline; any
// change to the ABI, class, resources or ROM changes it.
std::string manifest_inputs(std::string_view code_class, uint64_t rom_hash)
{
  return "abi=" + std::to_string(firstrun::kEngineAbi) + " class=" + std::string(code_class) +
         " res=" + hex64(firstrun::hash_resources()) + " rom=" + hex64(rom_hash) + "\n";
}

// What a library's name gains to name its manifest.
constexpr const char* s_manifest_ending = ".stamp";

std::filesystem::path manifest_path(const std::filesystem::path& library)
{
  // Appended to the UTF-8 text, so game/vesk3_game_ntsc.so gets game/vesk3_game_ntsc.so.stamp.
  return platform::path_from_utf8(platform::path_to_utf8(library) + s_manifest_ending);
}

// The manifests of the libraries built in the game folder.
const OwnFiles s_own_files([](const OwnFolders& folders)
                           { return std::vector<std::filesystem::path>{folder(folders.settings) / s_manifest_ending}; },
                           OwnFiles::Names::Ending);

// Answers empty when the library is current, else the first reason found. Cheap checks run first;
// reading and hashing the whole library comes last.
std::string check_manifest(const std::filesystem::path& library, const std::string& expected_inputs)
{
  std::error_code ec;
  const auto status = std::filesystem::status(library, ec);
  if (ec || !std::filesystem::exists(status))
  {
    return "no game library yet";
  }
  const std::string manifest = firstrun::read_text_file(manifest_path(library));
  if (manifest.empty())
  {
    return "no manifest next to the game library";
  }
  // The manifest must begin with exactly the expected inputs line.
  if (manifest.size() < expected_inputs.size() || manifest.compare(0, expected_inputs.size(), expected_inputs) != 0)
  {
    return "the game library was built from other inputs (app update, other ROM or recipe)";
  }
  std::vector<uint8_t> bytes;
  if (!read_file(library, bytes))
  {
    return "the game library cannot be read";
  }
  const std::string library_line = "lib=" + hex64(hash_bytes(bytes)) + " size=" + std::to_string(bytes.size()) + "\n";
  // What follows the inputs must be exactly the lib line, so extra or missing text also fails.
  if (manifest.substr(expected_inputs.size()) != library_line)
  {
    return "the game library does not match its manifest (damaged or incomplete)";
  }
  return {};
}

} // namespace game_library

namespace firstrun
{

// Hashes the resources under classes, sdk and tools. Paths are taken relative to the root and
// sorted, so the order of the directory walk does not matter. Each file's hash goes into a
// "name:hash" line, and the text of all lines is hashed.
uint64_t hash_resources()
{
  const std::filesystem::path& root = resources_root();
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"classes", "sdk", "tools"})
  {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root / folder, ec);
    const std::filesystem::recursive_directory_iterator end;
    // Every step takes an error code: a dangling link or an entry whose status cannot be read is listed
    // (and hashed as unreadable) instead of ending the walk with an exception.
    while (!ec && it != end)
    {
      std::error_code entry_ec;
      const bool directory = it->is_directory(entry_ec);
      const std::string name = platform::path_to_utf8(it->path().filename());
      // Only files are skipped for a leading dot; a dot folder is still walked, and its files are
      // listed.
      if (!directory && !(name.size() > 0 && name[0] == '.'))
      {
        files.push_back(it->path().lexically_relative(root));
      }
      // An error ends the walk of this folder and keeps the files listed so far; a missing folder
      // sets ec at construction and adds nothing.
      it.increment(ec);
    }
  }
  std::sort(files.begin(), files.end());
  std::string text;
  const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), &XXH3_freeState);
  for (const std::filesystem::path& file : files)
  {
    // Hashed as it is read: the tools are megabytes. A file that cannot be read hashes as empty.
    XXH3_64bits_reset(state.get());
    const bool read = read_file_pieces(root / file, [&state](const uint8_t* data, size_t size)
                                       { XXH3_64bits_update(state.get(), data, size); });
    // An unreadable file gets the same hash as an empty one.
    const uint64_t hash = read ? XXH3_64bits_digest(state.get()) : XXH3_64bits(nullptr, 0);
    // Named with '/' on every system, so a stamp written on one system holds on another.
    const std::u8string name = file.generic_u8string();
    text += std::string(name.begin(), name.end()) + ":" + hex64(hash) + "\n";
  }
  return XXH3_64bits(text.data(), text.size());
}

} // namespace firstrun

} // namespace vesk

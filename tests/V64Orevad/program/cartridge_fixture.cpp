/*
 * Prepares the inputs for the cartridge program tests and builds a game library from recompiled
 * code. On first use it unpacks the built test ROM's code blob and writes the overlay files, the
 * merged symbol file and the recipe TOMLs into a per-process temporary folder, which is removed at
 * process exit. build_game_library compiles the funcs_*.c files and the SDK glue with the bundled
 * clang, links them into a shared library, loads it and hands it a host function table. Rdram is
 * an anonymous mapping addressed from 0x80000000, and run_command runs a tool through the shell
 * and returns its combined output.
 */
#include "tests/V64Orevad/program/cartridge_fixture.h"

#include "host/core/version.h"
#include "host/firstrun/overlay_files.h"
#include "host/firstrun/recipes.h"
#include "host/rom/code_blob.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

fs::path build_dir()
{
  // VESK_BUILD_DIR, when set, overrides the build folder compiled into the test.
  const char* dir = std::getenv("VESK_BUILD_DIR");
  return dir ? fs::path(dir) : fs::path(VESK_PROGRAMS_BUILD_DIR);
}

std::string quote(const std::string& text)
{
  // Quotes the text for the shell by turning each ' into '\'' (close, escaped quote, reopen), so
  // it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<uint8_t> read_bytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_bytes(const fs::path& path, const void* data, size_t size)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // flush returns the stream, which tests false if opening or any write failed.
  return static_cast<bool>(out.flush());
}

CartridgeInputs prepare()
{
  CartridgeInputs in;
  const fs::path rom_path = build_dir() / "testcart" / "vesk3-test.z64";
  const fs::path recipe = resources_folder() / "classes" / "us";
  if (!fs::exists(rom_path) || !fs::exists(recipe / "overlays.txt"))
    return in;
  // available is set as soon as the ROM and recipe exist. Later failures leave it set and report
  // through in.error instead.
  in.available = true;
  // The pid suffix keeps concurrent test processes apart. remove_all clears anything left by an
  // earlier process that had the same pid.
  in.work = fs::temp_directory_path() / ("vesk-programs-" + std::to_string(::getpid()));
  fs::remove_all(in.work);
  fs::create_directories(in.work);
  in.rom = read_bytes(rom_path);

  std::vector<uint8_t> blob;
  if (!rom::unpack_code_blob(*version_table_begin(), in.rom, blob, in.error))
    return in;
  firstrun::OverlayRecipe overlays;
  if (!firstrun::parse_overlay_recipe(firstrun::read_text_file(recipe / "overlays.txt"), overlays, in.error))
    return in;
  firstrun::OverlayFiles files;
  if (!firstrun::write_overlay_files(overlays, in.rom, blob, files, in.error))
    return in;
  in.blob = files.blob;
  const std::string syms =
      firstrun::merge_overlay_sections(firstrun::read_text_file(recipe / "vesk3.host.syms.toml"), files);
  if (!write_bytes(in.work / "vesk3.host.syms.toml", syms.data(), syms.size()) ||
      !write_bytes(in.work / "vesk_overlay_table.inc", files.table.data(), files.table.size()) ||
      !write_bytes(in.work / "codeblob.bin", in.blob.data(), in.blob.size()))
  {
    in.error = "cannot write the work folder";
    return in;
  }
  // copy_file throws if the target exists; the folder was emptied above, so the copy starts clean.
  fs::copy_file(recipe / "vesk3.host.toml", in.work / "vesk3.host.toml");
  fs::copy_file(recipe / "vesk3.aspMain.toml", in.work / "vesk3.aspMain.toml");
  return in;
}

} // namespace

fs::path resources_folder()
{
  return build_dir() / "resources";
}

fs::path tools_folder()
{
  return resources_folder() / "tools";
}

ToolRun run_command(const std::vector<std::string>& command)
{
  std::string line;
  for (const std::string& part : command)
    line += quote(part) + " ";
  // stderr is merged into the pipe, so output holds both streams.
  line += "2>&1";
  ToolRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t got;
  // Reads to end of file before pclose waits, so the child never blocks on a full pipe.
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  // A child killed by a signal reports -1. If popen fails, the ToolRun is returned as
  // default-constructed.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const CartridgeInputs& cartridge_inputs()
{
  // The work folder goes with the process.
  static const struct Holder
  {
    CartridgeInputs inputs = prepare();
    ~Holder()
    {
      std::error_code ec;
      if (!inputs.work.empty())
        fs::remove_all(inputs.work, ec);
    }
  } s_holder;
  return s_holder.inputs;
}

uint32_t symbol_address(const std::string& name)
{
  std::ifstream in(cartridge_inputs().work / "vesk3.host.syms.toml");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Matches entries of the form { name = "main", vram = 0x80001000 } and parses the 8 characters
  // after 0x as hex. The closing quote in the key prevents prefix matches. A missing name or file
  // gives 0.
  const std::string key = "{ name = \"" + name + "\", vram = 0x";
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(at + key.size(), 8), nullptr, 16));
}

GameLibrary build_game_library(const fs::path& funcs, const fs::path& library, const vesk_glue::HostFunction* table)
{
  GameLibrary result;
  const fs::path work = cartridge_inputs().work;
  const fs::path sdk = resources_folder() / "sdk";
  const std::string clang = (resources_folder() / "toolchain" / "bin" / "clang").string();
  const std::string clangxx = (resources_folder() / "toolchain" / "bin" / "clang++").string();
  const std::vector<std::string> includes = {"-I" + (sdk / "include").string(), "-I" + (sdk / "src").string(),
                                             "-I" + funcs.string()};
  // The builder's flags at -O1, with warnings on: the generated code must compile without ones that matter.
  const std::vector<std::string> c_flags = {
      "-std=gnu11",          "-O1",   "-DNDEBUG", "-fno-strict-aliasing", "-fPIC",
      "-fvisibility=hidden", "-Wall", "-Werror",  "-Wno-unused-variable", "-Wno-unused-but-set-variable",
      "-Wno-unused-label"};
  const std::vector<std::string> cxx_flags = {"-std=c++20",          "-O1",   "-DNDEBUG", "-fPIC",
                                              "-fvisibility=hidden", "-Wall", "-Werror"};
  // Objects go into "<library stem>-obj" beside the library.
  const fs::path objects = library.parent_path() / (library.stem().string() + "-obj");
  fs::create_directories(objects);

  std::vector<std::vector<std::string>> jobs;
  std::vector<std::string> object_list;
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(funcs))
  {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("funcs_") && entry.path().extension() == ".c")
      sources.push_back(entry.path());
  }
  // Sorting fixes the order of the compile jobs and of the objects on the link line.
  std::sort(sources.begin(), sources.end());
  for (const fs::path& source : sources)
  {
    std::vector<std::string> job = {clang};
    job.insert(job.end(), c_flags.begin(), c_flags.end());
    job.insert(job.end(), includes.begin(), includes.end());
    const std::string object = (objects / (source.stem().string() + ".o")).string();
    job.insert(job.end(), {"-c", source.string(), "-o", object});
    jobs.push_back(job);
    object_list.push_back(object);
  }
  // Three C++ glue sources, each with its own extra flags; the third comes from the work folder
  // rather than the SDK.
  const struct
  {
    fs::path source;
    std::vector<std::string> extra;
  } glue[] = {
      {sdk / "game" / "game_lib.cpp", {"-DVESK_CODE_CLASS=\"us\"", "-DVESK_HAS_OVERLAYS=1", "-I" + work.string()}},
      {sdk / "game" / "game_rsp.cpp", {"-Ddmem=vesk_game_dmem", "-msse4.1"}},
      {work / "n_aspMain.cpp", {"-Ddmem=vesk_game_dmem", "-msse4.1"}}};
  for (const auto& [source, extra] : glue)
  {
    std::vector<std::string> job = {clangxx};
    job.insert(job.end(), cxx_flags.begin(), cxx_flags.end());
    job.insert(job.end(), includes.begin(), includes.end());
    job.insert(job.end(), extra.begin(), extra.end());
    const std::string object = (objects / (source.stem().string() + ".o")).string();
    job.insert(job.end(), {"-c", source.string(), "-o", object});
    jobs.push_back(job);
    object_list.push_back(object);
  }

  // Two compile jobs at a time, as on a two-core machine.
  std::atomic<size_t> next{0};
  std::vector<ToolRun> runs(jobs.size());
  std::vector<std::thread> workers;
  // Each worker takes the next index from the shared counter, and each run writes only its own
  // slot, so no lock is needed. The joins finish all writes before the results are read.
  for (int w = 0; w < 2; w++)
  {
    workers.emplace_back(
        [&]
        {
          for (size_t i = next++; i < jobs.size(); i = next++)
            runs[i] = run_command(jobs[i]);
        });
  }
  for (std::thread& worker : workers)
    worker.join();
  for (size_t i = 0; i < jobs.size(); i++)
  {
    // Any output counts as a failure, even with exit code 0. Each job ends with "-c source -o
    // object", so size - 3 is the source path.
    if (runs[i].exit_code != 0 || !runs[i].output.empty())
    {
      result.error = "compiling " + jobs[i][jobs[i].size() - 3] + ":\n" + runs[i].output;
      return result;
    }
  }
  std::vector<std::string> link = {clangxx, "-shared", "-o", library.string()};
  link.insert(link.end(), object_list.begin(), object_list.end());
  const ToolRun linked = run_command(link);
  if (linked.exit_code != 0)
  {
    result.error = "linking:\n" + linked.output;
    return result;
  }
  // RTLD_NOW resolves every symbol while loading, so a missing one fails here rather than on first
  // call. RTLD_LOCAL keeps the library's symbols out of the global scope.
  result.handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!result.handle)
  {
    result.error = ::dlerror();
    return result;
  }
  using Init = const vesk_glue::Descriptor* (*)(const vesk_glue::HostInfo*);
  const auto init = reinterpret_cast<Init>(::dlsym(result.handle, "vesk_game_init"));
  if (!init)
  {
    result.error = "no vesk_game_init";
    return result;
  }
  // Passes the host's ABI version, the function count and the table. A null descriptor means the
  // library rejected them.
  const vesk_glue::HostInfo info{vesk_glue::kAbiVersion, vesk_glue::kHostFunctionCount, table};
  result.descriptor = init(&info);
  if (!result.descriptor)
    result.error = "vesk_game_init refused the host table";
  return result;
}

Rdram::Rdram()
{
  // MAP_NORESERVE reserves no swap; pages are only backed once touched. base stays null if mapping
  // fails.
  void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

Rdram::~Rdram()
{
  if (base)
    ::munmap(base, kSize);
}

uint32_t Rdram::word(uint32_t address) const
{
  uint32_t w;
  // Address 0x80000000 is offset 0, so 0x80000010 reads bytes 16–19. memcpy permits unaligned
  // addresses and keeps the stored byte order unchanged.
  std::memcpy(&w, base + (address - 0x80000000u), 4);
  return w;
}

void Rdram::set_word(uint32_t address, uint32_t value)
{
  std::memcpy(base + (address - 0x80000000u), &value, 4);
}

void Rdram::write_bytes(uint32_t address, const uint8_t* bytes, size_t size)
{
  // Writes the bytes to consecutive addresses one at a time through set_byte.
  for (size_t i = 0; i < size; i++)
    set_byte(address + static_cast<uint32_t>(i), bytes[i]);
}

} // namespace vesk::programs_test

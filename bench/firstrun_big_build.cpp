// The first-run build at a whole game's size: the benchmark cartridge (bench/bigcart, about 2,000 generated
// functions filling the 0xEBC30-byte main image) built by build_game_library with the shipped V64Orevad,
// RIRErezad and toolchain wrappers, on VESK_BUILD_JOBS = the argument. Pin the process with taskset to as many
// CPUs (scripts/bench-firstrun.sh does). Beside each build the same run times an anchor: one plain clang -O2
// compile of a fixed generated C file per job, all at once, before and after the build; build_per_anchor is the
// figure to compare between runs on a shared machine. load1 is the system's one-minute load at the start.
#include "bench/firstrun_timings.h"
#include "host/core/version.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/library_builder.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/firstrun/tool_runs.h"
#include "host/rom/code_blob.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

const fs::path s_build = VESK_BENCH_BUILD_DIR;
const fs::path s_bigcart = VESK_BENCH_BIGCART_DIR;

double now_seconds()
{
  return static_cast<double>(vesk::firstrun::steady_now_ns()) / 1e9;
}

double children_cpu_seconds()
{
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double load_average()
{
  double load = 0.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

int allowed_cpus()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// A resources folder with the shipped sdk, tools and toolchain and the benchmark cartridge's recipe.
fs::path resources()
{
  static const fs::path root = []
  {
    const fs::path folder = fs::temp_directory_path() / ("vesk-bench-bigbuild-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path res = folder / "resources";
    fs::create_directories(res);
    for (const char* name : {"sdk", "toolchain", "tools"})
      fs::copy(s_build / "resources" / name, res / name, fs::copy_options::recursive);
    fs::create_directories(res / "classes");
    fs::copy(s_bigcart / "classes", res / "classes", fs::copy_options::recursive);
    return folder;
  }();
  static const struct Cleanup
  {
    ~Cleanup() { fs::remove_all(root); }
  } s_cleanup;
  return root;
}

// J compiles of one fixed file at once, as plain clang -O2 runs with the generated C's flags.
double anchor_seconds(int jobs)
{
  const fs::path folder = resources() / "anchor";
  fs::create_directories(folder);
  std::vector<vesk::firstrun::CommandLine> commands;
  for (int i = 0; i < jobs; ++i)
  {
    commands.push_back({(resources() / "resources" / "toolchain" / "bin" / "clang").string(), "-std=gnu11", "-O2", "-w",
                        "-fno-strict-aliasing", "-fPIC", "-c", (s_bigcart / "src" / "bulk_0.c").string(), "-o",
                        (folder / ("anchor" + std::to_string(i) + ".o")).string()});
  }
  std::string error;
  const double start = now_seconds();
  if (!vesk::firstrun::run_jobs_parallel(commands, folder, "anchor", error))
    return -1.0;
  return now_seconds() - start;
}

struct BuildRun
{
  bool built = false;
  std::string error;
  std::string output;
  double seconds = 0.0;
};

// One build in a fresh game folder; standard output (the builder's step lines) goes to a file.
BuildRun build_once(const vesk::firstrun::GameVersion& version)
{
  using namespace vesk::firstrun;
  const fs::path game = resources() / "settings" / "game";
  fs::remove_all(game);
  fs::create_directories(game);
  const fs::path captured = resources() / "build-output.txt";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  BuildRun run;
  const double start = now_seconds();
  run.built =
      build_game_library(version, s_bigcart / "bigcart.z64", game, game / vesk::game_library::file_name("us"),
                         vesk::game_library::manifest_inputs(version.code_class, version.rom_hash), false, run.error);
  run.seconds = now_seconds() - start;
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  run.output = read_text_file(captured);
  return run;
}

std::string split_of(const std::string& output)
{
  const std::string key = "[first-run] compile generated C: ";
  const std::size_t at = output.find(key);
  const std::size_t end = at == std::string::npos ? at : output.find(" ...", at);
  return end == std::string::npos ? std::string{} : output.substr(at + key.size(), end - at - key.size());
}

void BM_BigFirstRunBuild(benchmark::State& state)
{
  using namespace vesk::firstrun;
  const int jobs = static_cast<int>(state.range(0));
  if (!fs::exists(s_bigcart / "bigcart.z64") || !fs::exists(s_build / "resources" / "tools" / "V64Orevad"))
  {
    state.SkipWithError("the benchmark cartridge is not built (ninja bigcart)");
    return;
  }
  ::setenv("VESK_BUILD_JOBS", std::to_string(jobs).c_str(), 1);
  set_resources_root(resources() / "resources", false);
  const vesk::VersionInfo& record = *vesk::version_table_begin();
  const GameVersion version = describe_version(record);
  services().unpack_code_blob =
      [](const GameVersion& v, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& blob, std::string& error)
  { return vesk::rom::unpack_code_blob(*v.record, bytes, blob, error); };

  std::map<std::string, double> sums;
  double anchor = 0.0, cpu = 0.0, load = 0.0, build = 0.0;
  std::string split;
  for (auto _ : state)
  {
    load += load_average();
    const double before = anchor_seconds(jobs);
    const double cpu_start = children_cpu_seconds();
    const BuildRun run = build_once(version);
    cpu += children_cpu_seconds() - cpu_start;
    const double after = anchor_seconds(jobs);
    state.SetIterationTime(run.seconds);
    if (!run.built || before < 0.0 || after < 0.0)
    {
      state.SkipWithError(("build failed: " + run.error + "\n" + run.output).c_str());
      break;
    }
    anchor += (before + after) / 2.0;
    build += run.seconds;
    for (const auto& [name, seconds] : vesk::bench::parse_timings(run.output))
      sums[name] += seconds;
    split = split_of(run.output);
  }
  const auto average = [&](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
  state.counters["anchor_s"] = average(anchor);
  state.counters["build_per_anchor"] = benchmark::Counter(anchor > 0.0 ? build / anchor : 0.0);
  state.counters["child_cpu_s"] = average(cpu);
  state.counters["load1"] = average(load);
  state.counters["translate_s"] =
      average(sums["translate MIPS to C (V64Orevad)"] + sums["translate audio microcode (RIRErezad)"]);
  state.counters["compile_gen_s"] = average(sums["compile generated C"]);
  state.counters["compile_glue_s"] = average(sums["compile library glue + audio microcode"]);
  state.counters["link_s"] = average(sums["link library"]);
  state.SetLabel(std::to_string(allowed_cpus()) + " CPUs allowed; generated C: " + split);
  services() = Services{};
}

BENCHMARK(BM_BigFirstRunBuild)
    ->ArgName("jobs")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

// The whole first-run build of the test cartridge's game library, as `vesk3 --build-game` runs it in a
// fresh settings folder, with 1, 2 and all build jobs (VESK_BUILD_JOBS). The time is the process's wall
// time; the counters are the builder's own phase seconds from its timings line.
#include "bench/firstrun_timings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Result of one child run of the builder. The timing and split fields stay empty when the output
// has no matching line.
struct BuildRun
{
  // This stays -1 when popen fails or when the child did not exit normally, for example when it
  // was killed by a signal.
  int exit_code = -1;
  std::string output;
  std::map<std::string, double> phases;
  std::string split; // "N files on M threads"
};

// Wraps text in single quotes for the shell. Each embedded quote closes the quoted run, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The VESK_BUILD_DIR environment variable, when set, overrides the build directory compiled into
// the benchmark.
fs::path build_dir()
{
  const char* env = std::getenv("VESK_BUILD_DIR");
  return env ? fs::path(env) : fs::path(VESK_BENCH_BUILD_DIR);
}

// Returns the text between the key and the next " ...", or an empty string when either is missing.
// "[first-run] compile generated C: 12 files on 4 threads ..." gives "12 files on 4 threads".
std::string parse_split(const std::string& output)
{
  const std::string key = "[first-run] compile generated C: ";
  const std::size_t at = output.find(key);
  if (at == std::string::npos)
    return {};
  const std::size_t begin = at + key.size();
  const std::size_t end = output.find(" ...", begin);
  return end == std::string::npos ? std::string{} : output.substr(begin, end - begin);
}

BuildRun build_once(int jobs, int round)
{
  const fs::path build = build_dir();
  // Each round gets its own folder, named by process id and round number, and any leftover folder
  // is removed first. This makes every build a true first run.
  const fs::path folder =
      fs::temp_directory_path() / ("vesk-bench-build-" + std::to_string(::getpid()) + "-" + std::to_string(round));
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  // env -i clears the environment, so only HOME, PATH, VESK_UI and VESK_BUILD_JOBS reach the
  // builder. 2>&1 puts stderr in the captured output too, so both parsers see the builder's log
  // lines.
  const std::string command = "env -i HOME=" + quote((folder / "home").string()) +
                              " PATH=/usr/bin:/bin VESK_UI=0 VESK_BUILD_JOBS=" + std::to_string(jobs) + " " +
                              quote((build / "vesk3").string()) + " --config " + quote((folder / "config").string()) +
                              " --rom " + quote((build / "testcart" / "vesk3-test.z64").string()) +
                              " --build-game 2>&1";
  BuildRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r"))
  {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      run.output.append(buffer, got);
    // pclose waits for the child to finish; the wait status is then decoded into an exit code.
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The output is already in memory, so the folder can go before it is parsed.
  fs::remove_all(folder);
  run.phases = vesk::bench::parse_timings(run.output);
  run.split = parse_split(run.output);
  return run;
}

void BM_FirstRunBuild(benchmark::State& state)
{
  const int jobs = static_cast<int>(state.range(0));
  if (!fs::exists(build_dir() / "vesk3") || !fs::exists(build_dir() / "testcart" / "vesk3-test.z64"))
  {
    state.SkipWithError("vesk3 or the test cartridge is not built");
    return;
  }
  std::map<std::string, double> sums;
  std::string split;
  int round = 0;
  for (auto _ : state)
  {
    // The clock covers folder setup, the build and cleanup. With UseManualTime this is the time
    // the benchmark reports.
    const auto start = std::chrono::steady_clock::now();
    const BuildRun run = build_once(jobs, round++);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A run with no timings line counts as failed even when it exits with 0, because otherwise the
    // phase counters would silently read zero.
    if (run.exit_code != 0 || run.phases.empty())
    {
      state.SkipWithError(("build failed:\n" + run.output).c_str());
      return;
    }
    // Seconds are summed over iterations. kAvgIterations divides by the iteration count, so three
    // compile times of 4.0, 4.2 and 3.8 report 4.0.
    for (const auto& [name, seconds] : run.phases)
      sums[name] += seconds;
    // The label shows the split of the last successful run only.
    split = run.split;
  }
  // Adds up the named phases. A name that no run reported is inserted into sums as 0 and adds
  // nothing.
  const auto phase = [&](std::initializer_list<const char*> names)
  {
    double total = 0.0;
    for (const char* name : names)
      total += sums[name];
    return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  };
  state.counters["translate_s"] = phase({"translate MIPS to C (V64Orevad)", "translate audio microcode (RIRErezad)"});
  state.counters["compile_gen_s"] = phase({"compile generated C"});
  state.counters["compile_glue_s"] = phase({"compile library glue + audio microcode"});
  state.counters["link_s"] = phase({"link library"});
  state.counters["rom_s"] = phase({"find compiler", "read ROM, inflate main image"});
  state.SetLabel("generated C: " + split);
}

void job_counts(benchmark::internal::Benchmark* bench)
{
  // hardware_concurrency may return 0, so it is raised to at least 1. The set drops duplicates, so
  // a two-core machine runs 1 and 2 only.
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int jobs : std::set<int>{1, 2, all})
    bench->Arg(jobs);
}

BENCHMARK(BM_FirstRunBuild)
    ->ArgName("jobs")
    ->Apply(job_counts)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

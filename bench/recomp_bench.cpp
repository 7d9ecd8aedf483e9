// Recompiler benchmarks in one report:
//  - translation speed: MIPS instructions translated per second, over the differential test programs, to C and
//    by the live generator to machine code;
//  - run speed of CPU-bound kernels as translated C (clang -O2) and as live-generated code, beside the same C
//    compiled natively (with and without vectorisation) and beside qemu-mips running the MIPS binary. A summary
//    of the ratios follows.
#include "V64Orevad/live/live_generator.h"
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/translate.h"
#include "tests/V64Orevad/diff_runtime.h"
#include "tests/V64Orevad/mips_elf.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Kernel programs translated to C. The first is built as the game library is; the strict one
// differs only in aliasing.
extern "C" const DiffProgram diff_program_kernels;
extern "C" const DiffProgram diff_program_kernels_strict; // compiled without -fno-strict-aliasing

// Declares, for a prefix, the init function and the five kernels. It is instantiated for the
// native build and for the scalar build of the same C.
#define NATIVE_KERNELS(prefix)                                                                                         \
  extern "C" void prefix##_kernel_init(void);                                                                          \
  extern "C" unsigned prefix##_kernel_checksum(void);                                                                  \
  extern "C" unsigned prefix##_kernel_sort(void);                                                                      \
  extern "C" unsigned prefix##_kernel_matmul_int(void);                                                                \
  extern "C" unsigned prefix##_kernel_matmul_float(void);                                                              \
  extern "C" unsigned prefix##_kernel_matmul_double(void);
NATIVE_KERNELS(native)
NATIVE_KERNELS(scalar)

namespace
{

struct Kernel
{
  const char* name;
  unsigned (*native)();
  unsigned (*scalar)();
  bool floating;
};

// A kernel's position in this table is the number passed to the qemu binary and to the BM_
// functions, so the order must stay fixed.
const Kernel s_kernels[] = {
    {"checksum", native_kernel_checksum, scalar_kernel_checksum, false},
    {"sort", native_kernel_sort, scalar_kernel_sort, false},
    {"matmul_int", native_kernel_matmul_int, scalar_kernel_matmul_int, false},
    {"matmul_float", native_kernel_matmul_float, scalar_kernel_matmul_float, true},
    {"matmul_double", native_kernel_matmul_double, scalar_kernel_matmul_double, true},
};

std::string program_path(const std::string& name, const char* suffix)
{
  return std::string(RECOMP_BENCH_PROGRAM_DIR) + "/" + name + suffix;
}

// The names in RECOMP_BENCH_PROGRAMS are separated by whitespace. The instruction words of every
// function are added to the caller's count. If any program fails to load, the result is empty and
// the callers skip.
std::vector<MipsProgram> load_bench_programs(size_t& instructions)
{
  std::vector<MipsProgram> programs;
  std::istringstream names(RECOMP_BENCH_PROGRAMS);
  for (std::string name; names >> name;)
  {
    std::optional<MipsProgram> p = load_mips_program(program_path(name, ".elf"), name);
    if (!p)
      return {};
    for (const auto& f : p->context.functions)
      instructions += f.words.size();
    programs.push_back(std::move(*p));
  }
  return programs;
}

// Each iteration translates every function of every program. out is reset for each function, while
// statics keeps growing across iterations.
void BM_TranslateToC(benchmark::State& state)
{
  V64Orevad::configure_disassembler();
  size_t instructions = 0;
  const std::vector<MipsProgram> programs = load_bench_programs(instructions);
  if (programs.empty())
  {
    state.SkipWithError("cannot load the programs");
    return;
  }
  std::ostringstream out;
  std::vector<std::vector<uint32_t>> statics;
  for (auto _ : state)
  {
    for (const MipsProgram& p : programs)
      for (size_t i = 0; i < p.context.functions.size(); i++)
      {
        out.str({});
        if (!V64Orevad::translate_function_to_c(p.context, i, out, statics, false))
          state.SkipWithError("translation failed");
      }
    benchmark::DoNotOptimize(out);
  }
  state.counters["instructions"] = static_cast<double>(instructions);
  // An iteration-invariant rate multiplies the count by the number of iterations and divides by
  // the elapsed time, which gives instructions per second.
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TranslateToC)->Unit(benchmark::kMillisecond);

// Gives the live generator the runtime callbacks from the differential test runtime.
V64Orevad::LiveGeneratorInputs live_inputs()
{
  V64Orevad::LiveGeneratorInputs inputs;
  inputs.cop0_status_write = cop0_status_write;
  inputs.cop0_status_read = cop0_status_read;
  inputs.switch_error = switch_error;
  inputs.do_break = do_break;
  inputs.get_function = get_function;
  inputs.pause_self = pause_self;
  return inputs;
}

// Every function of the context through one live generator; an output that is not good on failure.
V64Orevad::LiveGeneratorOutput translate_live(const V64Orevad::RecompilerContext& context, std::ostringstream& out)
{
  // One generator is sized to the context's function count. finish is reached only after every
  // function has translated.
  V64Orevad::LiveGenerator generator(context.functions.size(), live_inputs());
  for (size_t i = 0; i < context.functions.size(); i++)
  {
    out.str({});
    if (!V64Orevad::translate_function_live(generator, context, i, out, {}, false))
      return {};
  }
  return generator.finish();
}

void BM_TranslateLive(benchmark::State& state)
{
  V64Orevad::configure_disassembler();
  size_t instructions = 0;
  const std::vector<MipsProgram> programs = load_bench_programs(instructions);
  if (programs.empty())
  {
    state.SkipWithError("cannot load the programs");
    return;
  }
  std::ostringstream out;
  for (auto _ : state)
  {
    for (const MipsProgram& p : programs)
    {
      // Each program gets a new generator on every iteration, so generator construction and finish
      // are timed along with translation.
      V64Orevad::LiveGeneratorOutput output = translate_live(p.context, out);
      if (!output.good)
        state.SkipWithError("translation failed");
      benchmark::DoNotOptimize(output.code_size);
    }
  }
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TranslateLive)->Unit(benchmark::kMillisecond);

// The kernels program with its functions made by the live generator; null when translation failed.
const DiffProgram* live_kernels()
{
  // output is kept beside the function table and program record because they share one lifetime. A
  // failed translation is not cached, so the next call tries again.
  struct Live
  {
    V64Orevad::LiveGeneratorOutput output;
    std::vector<DiffFunction> functions;
    DiffProgram program{};
  };
  static std::unique_ptr<Live> s_live;
  if (s_live)
    return &s_live->program;
  std::optional<MipsProgram> mips = load_mips_program(program_path("kernels", ".elf"), "kernels");
  if (!mips)
    return nullptr;
  V64Orevad::configure_disassembler();
  auto live = std::make_unique<Live>();
  std::ostringstream out;
  live->output = translate_live(mips->context, out);
  if (!live->output.good)
    return nullptr;
  for (size_t i = 0; i < mips->context.functions.size(); i++)
    live->functions.push_back({mips->context.functions[i].vram, live->output.functions[i]});
  // Copies every field of the kernels record and then points it at the live-generated function
  // table.
  live->program = diff_program_kernels;
  live->program.functions = live->functions.data();
  live->program.function_count = live->functions.size();
  s_live = std::move(live);
  return &s_live->program;
}

// The translated kernels on a zeroed RDRAM and context.
class TranslatedKernels
{
public:
  // The image is copied to base minus 0x80000000 within a 16 MiB RDRAM, with each byte index XORed
  // with 3. That reverses the bytes of each 32-bit word, so image byte 0 lands at index 3.
  explicit TranslatedKernels(const DiffProgram& p) : m_program_record(p), m_rdram(16 * 1024 * 1024, 0)
  {
    for (size_t i = 0; i < p.image_size; i++)
      m_rdram[(p.base - 0x80000000u + i) ^ 3] = p.image[i];
    std::memset(&m_ctx, 0, sizeof m_ctx);
    // f_odd points at the second 32-bit half of f0's 64-bit storage.
    m_ctx.f_odd = reinterpret_cast<uint32_t*>(&m_ctx.f0.u64) + 1;
    m_program = load_mips_program(program_path("kernels", ".elf"), "kernels");
    // The program must be selected before kernel_init is looked up, because get_function resolves
    // against the selected program.
    diff_set_program(&p);
    call("kernel_init");
  }

  // The program is selected again on every lookup, because instances for other programs may have
  // selected theirs since this one was built.
  xrt_func* function(const std::string& name) const
  {
    diff_set_program(&m_program_record);
    return get_function(static_cast<int32_t>(m_program->symbols.at(name)));
  }

  unsigned call(xrt_func* f)
  {
    // The stack pointer is reset before every call, and the kernel's return value is read from r2.
    m_ctx.r29 = 0xFFFFFFFF807FFF00ull;
    f(m_rdram.data(), &m_ctx);
    return static_cast<unsigned>(m_ctx.r2);
  }
  unsigned call(const std::string& name) { return call(function(name)); }

private:
  const DiffProgram& m_program_record;
  std::vector<uint8_t> m_rdram;
  xrt_context m_ctx;
  std::optional<MipsProgram> m_program;
};

void BM_Translated(benchmark::State& state, int kernel, const DiffProgram* program)
{
  // There is one instance per program, reused by every kernel of that program, so kernel_init runs
  // only once per program.
  static std::map<const DiffProgram*, std::unique_ptr<TranslatedKernels>> s_instances;
  auto& instance = s_instances[program];
  if (!instance)
    instance = std::make_unique<TranslatedKernels>(*program);
  TranslatedKernels& s_translated = *instance;
  xrt_func* f = s_translated.function(std::string("kernel_") + s_kernels[kernel].name);
  // The comma operator runs native_kernel_init before the native kernel, whose result becomes the
  // expected value.
  const unsigned expected = (native_kernel_init(), s_kernels[kernel].native());
  unsigned result = 0;
  for (auto _ : state)
    result = s_translated.call(f);
  // Only the result of the last iteration is compared against the expected value.
  if (result != expected)
    state.SkipWithError("translated result differs from the native one");
}

void BM_Live(benchmark::State& state, int kernel)
{
  const DiffProgram* program = live_kernels();
  if (!program)
  {
    state.SkipWithError("live translation of the kernels failed");
    return;
  }
  BM_Translated(state, kernel, program);
}

void BM_Native(benchmark::State& state, int kernel)
{
  native_kernel_init();
  for (auto _ : state)
    benchmark::DoNotOptimize(s_kernels[kernel].native());
}

void BM_NativeScalar(benchmark::State& state, int kernel)
{
  scalar_kernel_init();
  for (auto _ : state)
    benchmark::DoNotOptimize(s_kernels[kernel].scalar());
}

// Runs the MIPS binary with the kernel index and repeat count, reads its output until end of file,
// and returns the wall time including process start. It returns -1 when popen fails.
double run_qemu(int kernel, int repeats)
{
  const std::string command = std::string(RECOMP_QEMU_MIPS) + " " + program_path("kernels", ".qemu.elf") + " " +
                              std::to_string(kernel) + " " + std::to_string(repeats);
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return -1;
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, pipe) > 0)
  {
  }
  pclose(pipe);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One qemu run per iteration, repeating the kernel for about half a second; its start-up (a run with no
// repeats) is taken off, leaving the time of one call.
void BM_Qemu(benchmark::State& state, int kernel)
{
  // Start-up is the fastest of three runs with no repeats.
  double startup = run_qemu(kernel, 0);
  for (int i = 0; i < 2; i++)
    startup = std::min(startup, run_qemu(kernel, 0));
  // The lower bound keeps the division finite. For example, a run of 1000 repeats taking 2.0 s
  // with a 0.5 s start-up gives 1.5 ms per call; 0.5 / 0.0015 is about 333, which the clamp raises
  // to 1000.
  const double estimate = std::max(1e-7, (run_qemu(kernel, 1000) - startup) / 1000);
  const int repeats = static_cast<int>(std::clamp(0.5 / estimate, 1000.0, 1e5));
  for (auto _ : state)
    state.SetIterationTime(std::max(0.0, run_qemu(kernel, repeats) - startup) / repeats);
  state.counters["repeats"] = repeats;
}

// Benchmark names take the form group/kernel, which is the key format summary looks up.
void register_kernels()
{
  for (int k = 0; k < static_cast<int>(std::size(s_kernels)); k++)
  {
    const std::string name = s_kernels[k].name;
    benchmark::RegisterBenchmark(("Translated/" + name).c_str(), BM_Translated, k, &diff_program_kernels)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("TranslatedStrict/" + name).c_str(), BM_Translated, k, &diff_program_kernels_strict)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Live/" + name).c_str(), BM_Live, k)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Native/" + name).c_str(), BM_Native, k)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("NativeScalar/" + name).c_str(), BM_NativeScalar, k)->Unit(benchmark::kMicrosecond);
    // Three manually timed iterations per kernel, because each one runs a whole qemu process.
    benchmark::RegisterBenchmark(("Qemu/" + name).c_str(), BM_Qemu, k)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMicrosecond);
  }
}

// Console output plus a record of each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
  // Keeps each successful run's real time in its reported unit, microseconds for every kernel
  // registration, keyed by the registered name.
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs)
      if (!run.error_occurred)
        m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void summary() const
  {
    std::printf("\nTranslated C and live-generated code against native x86-64 (same C, clang -O2) and qemu-mips, "
                "per kernel call:\n");
    std::printf("(translated: clang -O2 -fno-strict-aliasing as the game library is built; strict: the same with "
                "strict aliasing;\n live: the live generator's machine code; scalar: native without "
                "vectorisation)\n");
    std::printf("%-14s %11s %11s %11s %11s %11s %11s %13s %13s %13s %11s %11s\n", "kernel", "translated", "strict",
                "live", "native", "scalar", "qemu", "transl/native", "transl/scalar", "strict/scalar", "live/transl",
                "qemu/live");
    for (const Kernel& k : s_kernels)
    {
      const auto time = [&](const char* group)
      {
        auto it = m_times.find(std::string(group) + "/" + k.name);
        return it == m_times.end() ? 0.0 : it->second;
      };
      const double t = time("Translated"), r = time("TranslatedStrict"), l = time("Live"), n = time("Native"),
                   s = time("NativeScalar"), q = time("Qemu");
      // A kernel is printed only when translated, strict and live all have times. A missing
      // native, scalar or qemu time shows as 0.
      if (t <= 0 || r <= 0 || l <= 0)
        continue;
      // Percentages are native time over translated time, so native 5 us against translated 10 us
      // prints 50%. The last two columns are ratios.
      std::printf("%-14s %9.1fus %9.1fus %9.1fus %9.1fus %9.1fus %9.1fus %12.0f%% %12.0f%% %12.0f%% %10.2fx %10.1fx\n",
                  k.name, t, r, l, n, s, q, 100.0 * n / t, 100.0 * s / t, 100.0 * s / r, l / t, q / l);
    }
  }

private:
  std::map<std::string, double> m_times;
};

} // namespace

// The kernels are registered before Initialize so its command-line filter applies to them, and the
// summary is printed after all runs.
int main(int argc, char** argv)
{
  register_kernels();
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}

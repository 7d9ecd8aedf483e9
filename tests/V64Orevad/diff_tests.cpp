// Differential suite: every MIPS test program runs under qemu-user and as translated C on a zeroed RDRAM and
// context, and the result areas must be equal; the same program translated by the live generator must then leave
// the same registers and the same RDRAM as the translated C.
#include "V64Orevad/live/live_generator.h"
#include "common/byte_order.h"
#include "tests/V64Orevad/diff_runtime.h"
#include "tests/V64Orevad/mips_elf.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Declares every program listed in diff_programs.inc; the list is expanded again below into
// s_cases.
#define DIFF_PROGRAM(name, abi) extern "C" const DiffProgram diff_program_##name;
#include "diff_programs.inc"
#undef DIFF_PROGRAM

namespace
{

// RDRAM size and the result-area length match the qemu-side test, as does the starting stack
// pointer below.
constexpr size_t kRdramSize = 16 * 1024 * 1024;
constexpr size_t kResultWords = 256;
constexpr uint32_t kStackTop = 0x807FFF00;

struct ProgramCase
{
  const DiffProgram* program;
  const char* abi;
};

const ProgramCase s_cases[] = {
#define DIFF_PROGRAM(name, abi) {&diff_program_##name, abi},
#include "diff_programs.inc"
#undef DIFF_PROGRAM
};

void PrintTo(const ProgramCase& c, std::ostream* os)
{
  *os << c.program->name << " (" << c.abi << ")";
}

// Maps a KSEG0 address to an RDRAM index by subtracting 0x80000000, with no range check.
uint32_t host_offset(uint32_t vram)
{
  return vram - 0x80000000u;
}

// One run on a fresh zeroed RDRAM and context. The live test makes two of these, one per program
// table, and compares their final state.
class TranslatedRun
{
public:
  explicit TranslatedRun(const DiffProgram& program) : m_program(program), m_rdram(kRdramSize, 0)
  {
    // Byte index XOR 3 swaps each big-endian word into host order on a little-endian host, so
    // word() needs no byte swap.
    for (size_t i = 0; i < program.image_size; i++)
      m_rdram[(host_offset(program.base) + i) ^ 3] = program.image[i];
    std::memset(&m_ctx, 0, sizeof m_ctx);
    m_ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(kStackTop)));
    if (program.fr)
    {
      m_ctx.status = XRT_STATUS_FR;
      m_ctx.fr_mode = 1;
      m_ctx.f_odd = &m_ctx.f1.u32l;
    }
    else
      m_ctx.f_odd = reinterpret_cast<uint32_t*>(&m_ctx.f0.u64) + 1;
  }

  void run()
  {
    // Each run installs its own program first. The C run and the live run then resolve
    // get_function through different tables: generated C functions in one, live code in the other.
    diff_set_program(&m_program);
    xrt_func* entry = get_function(static_cast<int32_t>(m_program.entry));
    entry(m_rdram.data(), &m_ctx);
  }

  uint32_t word(uint32_t vram) const
  {
    uint32_t value;
    std::memcpy(&value, m_rdram.data() + host_offset(vram), 4);
    return value;
  }

  // Expose the whole final RDRAM and register state so the live test can compare all of it, not
  // just the result area.
  const std::vector<uint8_t>& rdram() const { return m_rdram; }
  const xrt_context& context() const { return m_ctx; }

private:
  const DiffProgram& m_program;
  std::vector<uint8_t> m_rdram;
  xrt_context m_ctx;
};

// Returns an empty vector if qemu could not be started or wrote fewer than 256 words.
std::vector<uint32_t> run_qemu(const ProgramCase& c)
{
  const std::string command = std::string(std::strcmp(c.abi, "n32") == 0 ? QEMU_MIPSN32 " -cpu R4000" : QEMU_MIPS) +
                              " " RECOMP_PROGRAM_DIR "/" + c.program->name + ".qemu.elf";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<uint32_t> words;
  if (!pipe)
    return words;
  std::array<uint8_t, kResultWords * 4> bytes{};
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe.get());
  if (got != bytes.size())
    return words;
  for (size_t i = 0; i < kResultWords; i++)
    words.push_back(vesk::rom::read_be32(bytes.data(), i * 4));
  return words;
}

class DiffProgramTest : public testing::TestWithParam<ProgramCase>
{
};

TEST_P(DiffProgramTest, TranslatedMatchesQemu)
{
  const ProgramCase& c = GetParam();
  const std::vector<uint32_t> expected = run_qemu(c);
  ASSERT_EQ(expected.size(), kResultWords) << "qemu run of " << c.program->name << " failed";
  ASSERT_NE(expected.back(), 0u) << "the program stored nothing (the last word holds the hash of every value)";

  TranslatedRun run(*c.program);
  run.run();
  for (size_t i = 0; i < kResultWords; i++)
    EXPECT_EQ(run.word(c.program->results + static_cast<uint32_t>(i * 4)), expected[i])
        << c.program->name << " result word " << i;
}

INSTANTIATE_TEST_SUITE_P(Programs, DiffProgramTest, testing::ValuesIn(s_cases),
                         [](const testing::TestParamInfo<ProgramCase>& info)
                         { return std::string(info.param.program->name); });

// The program's functions translated by the live generator, with the runtime calls of the test runtime.
struct LiveProgram
{
  // The generator's finished output; the entries of functions below point at its code.
  V64Orevad::LiveGeneratorOutput output;
  // vram-to-code table that program.functions points into. It must not grow after that pointer is
  // taken, or the pointer would dangle.
  std::vector<DiffFunction> functions;
  // A copy of the C program's description with only its function table replaced.
  DiffProgram program{};
};

// Loads the plain .elf (not the .qemu.elf) and translates every function into one generator, in
// context order. Returns null if loading, any single translation or the final output fails.
std::unique_ptr<LiveProgram> translate_live(const DiffProgram& c_program)
{
  std::optional<MipsProgram> mips =
      load_mips_program(std::string(RECOMP_PROGRAM_DIR "/") + c_program.name + ".elf", c_program.name);
  if (!mips)
    return nullptr;
  // The disassembler is configured before any translation, as diff_translate does.
  V64Orevad::configure_disassembler();
  V64Orevad::LiveGeneratorInputs inputs;
  // Gives the live code the same runtime calls as the translated C, so lookups and fatal exits
  // behave alike on both sides.
  inputs.cop0_status_write = cop0_status_write;
  inputs.cop0_status_read = cop0_status_read;
  inputs.switch_error = switch_error;
  inputs.do_break = do_break;
  inputs.get_function = get_function;
  inputs.pause_self = pause_self;
  const V64Orevad::RecompilerContext& context = mips->context;
  // Function i of the context becomes slot i of the output, which the table-building loop relies
  // on.
  V64Orevad::LiveGenerator generator(context.functions.size(), inputs);
  for (size_t i = 0; i < context.functions.size(); i++)
  {
    std::ostringstream messages;
    // Translation messages are collected and discarded; only the success flag counts.
    if (!V64Orevad::translate_function_live(generator, context, i, messages, {}, false))
      return nullptr;
  }
  auto live = std::make_unique<LiveProgram>();
  live->output = generator.finish();
  if (!live->output.good)
    return nullptr;
  // Pairs each function's vram with the live code at the same index.
  for (size_t i = 0; i < context.functions.size(); i++)
    live->functions.push_back({context.functions[i].vram, live->output.functions[i]});
  // Image, base, entry, results and fr come unchanged from the C program.
  live->program = c_program;
  live->program.functions = live->functions.data();
  live->program.function_count = live->functions.size();
  return live;
}

TEST_P(DiffProgramTest, LiveGeneratorMatchesTranslatedC)
{
  const ProgramCase& c = GetParam();
  const std::unique_ptr<LiveProgram> live = translate_live(*c.program);
  ASSERT_TRUE(live) << "live translation of " << c.program->name << " failed";

  // The C run goes first and the live run second; each sets its own program, so neither sees the
  // other's function table.
  TranslatedRun c_run(*c.program);
  c_run.run();
  TranslatedRun live_run(live->program);
  live_run.run();

  // Reads r0 through r31 as 32 consecutive gpr fields starting at r0, and likewise f0 through f31
  // below.
  const gpr* c_gprs = &c_run.context().r0;
  const gpr* live_gprs = &live_run.context().r0;
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(live_gprs[i], c_gprs[i]) << c.program->name << " r" << i;
  const fpr* c_fprs = &c_run.context().f0;
  const fpr* live_fprs = &live_run.context().f0;
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(live_fprs[i].u64, c_fprs[i].u64) << c.program->name << " f" << i;
  const std::vector<uint8_t>& c_memory = c_run.rdram();
  const std::vector<uint8_t>& live_memory = live_run.rdram();
  size_t differences = 0;
  // Compares all 16 MiB word by word but stops after 8 differing words to keep failure output
  // short.
  for (size_t i = 0; i < c_memory.size() && differences < 8; i += 4)
  {
    if (std::memcmp(c_memory.data() + i, live_memory.data() + i, 4) != 0)
    {
      differences++;
      // Prints the address as KSEG0 and the two values as host-order words, as word() reads them.
      ADD_FAILURE() << c.program->name << " RDRAM word at 0x" << std::hex << (0x80000000u + i) << ": live "
                    << live_run.word(0x80000000u + static_cast<uint32_t>(i)) << ", C "
                    << c_run.word(0x80000000u + static_cast<uint32_t>(i));
    }
  }
}

// Results qemu does not model: the VR4300's division by zero, and the integer-indefinite value of a
// float-to-integer conversion of NaN, infinity or an out-of-range value.
TEST(DiffDefinedResults, DivisionByZeroAndInvalidConversions)
{
  // Checks results that qemu does not produce, reading them from the program's special area.
  TranslatedRun run(diff_program_defined_results);
  run.run();
  const uint32_t expected[] = {// div 7/0: lo -1, hi 7; divu 7/0: lo all ones, hi 7
                               0xFFFFFFFF, 7, 0xFFFFFFFF, 7,
                               // div -7/0: lo 1 (negative dividend), hi -7; divu: lo all ones, hi -7
                               1, 0xFFFFFFF9, 0xFFFFFFFF, 0xFFFFFFF9,
                               // 0/0
                               0xFFFFFFFF, 0, 0xFFFFFFFF, 0,
                               // trunc.w.s of NaN, infinity, 3e9
                               0x80000000, 0x80000000, 0x80000000};
  const uint32_t special = diff_program_defined_results.special;
  // A program without a "special" symbol would have 0 here.
  ASSERT_NE(special, 0u);
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(run.word(special + static_cast<uint32_t>(i * 4)), expected[i]) << "special word " << i;
}

} // namespace

// Differential suite: every MIPS test program runs under qemu-user and as translated C on a zeroed RDRAM and
// context; the result areas must be equal.
#include "common/byte_order.h"
#include "tests/V64Orevad/diff_runtime.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Each DIFF_PROGRAM entry of diff_programs.inc declares the DiffProgram that a generated C file
// defines. The same list is expanded again below into the case table.
#define DIFF_PROGRAM(name, abi) extern "C" const DiffProgram diff_program_##name;
#include "diff_programs.inc"
#undef DIFF_PROGRAM

namespace
{

// 16 MiB of RDRAM, indexed from address 0x80000000.
constexpr size_t kRdramSize = 16 * 1024 * 1024;
// Both sides compare 256 words, which is 1024 bytes read from qemu's output.
constexpr size_t kResultWords = 256;
// Initial stack pointer, at index 0x7FFF00 of RDRAM.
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

// Lets gtest print a case by program name and ABI instead of as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os)
{
  *os << c.program->name << " (" << c.abi << ")";
}

// Turns an address into an RDRAM index with no range check; 0x80001000 becomes 0x1000. An address
// below 0x80000000 wraps to a huge index.
uint32_t host_offset(uint32_t vram)
{
  return vram - 0x80000000u;
}

// One run of translated code on its own zeroed 16 MiB RDRAM and zeroed context, with the program
// image loaded at its base.
class TranslatedRun
{
public:
  explicit TranslatedRun(const DiffProgram& program) : m_program(program), m_rdram(kRdramSize, 0)
  {
    // Stores the big-endian image with each byte's index XOR 3, so bytes 12 34 56 78 of an aligned
    // word land as 78 56 34 12. On a little-endian host, word() then reads 0x12345678 with a plain
    // memcpy.
    for (size_t i = 0; i < program.image_size; i++)
      m_rdram[(host_offset(program.base) + i) ^ 3] = program.image[i];
    std::memset(&m_ctx, 0, sizeof m_ctx);
    // r29, the stack pointer, starts sign-extended because registers hold 64-bit values.
    m_ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(kStackTop)));
    // n32 programs start with Status.FR set, and fr_mode and f_odd are set to match, as
    // cop0_status_write would set them for that bit.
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
    // get_function reads the table set here, so this must come before the entry lookup and before
    // any call the translated code makes; an entry point missing from the table aborts.
    diff_set_program(&m_program);
    xrt_func* entry = get_function(static_cast<int32_t>(m_program.entry));
    entry(m_rdram.data(), &m_ctx);
  }

  uint32_t word(uint32_t vram) const
  {
    uint32_t value;
    // Reads the host-order word at an aligned address inside RDRAM.
    std::memcpy(&value, m_rdram.data() + host_offset(vram), 4);
    return value;
  }

private:
  const DiffProgram& m_program;
  std::vector<uint8_t> m_rdram;
  xrt_context m_ctx;
};

// Runs the qemu build of the program and reads 256 big-endian words from its standard output. An
// empty vector means popen failed or fewer than 1024 bytes arrived.
std::vector<uint32_t> run_qemu(const ProgramCase& c)
{
  // n32 programs use the n32 qemu with an R4000 CPU; any other ABI uses the plain qemu.
  const std::string command = std::string(std::strcmp(c.abi, "n32") == 0 ? QEMU_MIPSN32 " -cpu R4000" : QEMU_MIPS) +
                              " " RECOMP_PROGRAM_DIR "/" + c.program->name + ".qemu.elf";
  // pclose, as the deleter, closes the pipe and waits for qemu when the pointer goes out of scope.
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
  // A zero last word means the program stored nothing, so there is nothing to compare.
  ASSERT_NE(expected.back(), 0u) << "the program stored nothing (the last word holds the hash of every value)";

  TranslatedRun run(*c.program);
  run.run();
  for (size_t i = 0; i < kResultWords; i++)
    EXPECT_EQ(run.word(c.program->results + static_cast<uint32_t>(i * 4)), expected[i])
        << c.program->name << " result word " << i;
}

// Each test is named after its program, so program names must be unique and valid gtest names.
INSTANTIATE_TEST_SUITE_P(Programs, DiffProgramTest, testing::ValuesIn(s_cases),
                         [](const testing::TestParamInfo<ProgramCase>& info)
                         { return std::string(info.param.program->name); });

// Results qemu does not model: the VR4300's division by zero, and the integer-indefinite value of a
// float-to-integer conversion of NaN, infinity or an out-of-range value.
TEST(DiffDefinedResults, DivisionByZeroAndInvalidConversions)
{
  // Runs only the translated code; qemu's results for these cases are not used.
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
  // special is 0 when the translator found no "special" symbol in the program.
  ASSERT_NE(special, 0u);
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(run.word(special + static_cast<uint32_t>(i * 4)), expected[i]) << "special word " << i;
}

} // namespace

// The decoder against mips-linux-gnu-objdump over an assembled corpus, plus its pseudo forms and flags.
#include "V64Orevad/mips_decoder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace
{

using V64Orevad::decode;
using V64Orevad::disassemble;
using V64Orevad::InstrId;

// objdump -M no-aliases text in the decoder's spelling: pseudo forms, bare hex targets, symbol suffixes.
std::string expected_text(const V64Orevad::Instruction& instr, std::string name, std::string operands)
{
  if (const size_t sym = operands.find(" <"); sym != std::string::npos)
    operands.erase(sym);
  if (instr.is_branch() || instr.id == InstrId::j || instr.id == InstrId::jal)
  {
    const size_t comma = operands.rfind(',');
    operands.insert(comma == std::string::npos ? 0 : comma + 1, "0x");
  }
  if (name == "sll" && operands == "zero,zero,0x0")
    return "nop";
  if (name == "beq" && operands.rfind("zero,zero,", 0) == 0)
    return "b\t" + operands.substr(10);
  if (name == "subu")
  {
    const size_t first = operands.find(',');
    if (operands.compare(first + 1, 5, "zero,") == 0)
      return "negu\t" + operands.substr(0, first) + "," + operands.substr(first + 6);
  }
  if (name == "c.sf.d")
    name = "c.df.d";
  return operands.empty() ? name : name + "\t" + operands;
}

TEST(MipsDecoder, AgreesWithObjdumpOnTheCorpus)
{
  V64Orevad::configure_disassembler();
  std::ifstream dump(RECOMP_DECODER_DUMP);
  ASSERT_TRUE(dump) << RECOMP_DECODER_DUMP;
  const std::regex line_re(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t([^\t]+)(?:\t(.*))?$)");
  std::set<std::string> known = {"c.sf.d"};
  for (size_t i = 1; i < static_cast<size_t>(InstrId::Count); i++)
    known.emplace(V64Orevad::instruction_name(static_cast<InstrId>(i)));
  std::string line;
  size_t checked = 0;
  while (std::getline(dump, line))
  {
    std::smatch m;
    if (!std::regex_match(line, m, line_re))
      continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    const uint32_t word = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    const V64Orevad::Instruction instr = decode(word, address);
    const std::string name = m[3];
    if (name == "dli") // objdump's spelling of some ori words even without aliases
      continue;
    if (!known.contains(name))
    {
      // Refused by objdump (.word) or outside MIPS III (jalx, generic coprocessor operations). pref (MIPS IV)
      // keeps an id so that the recompiler can name it when it refuses it.
      EXPECT_TRUE(!instr.valid() || instr.id == InstrId::pref) << line << " decoded as " << disassemble(instr);
      continue;
    }
    EXPECT_TRUE(instr.valid()) << line;
    EXPECT_EQ(disassemble(instr), expected_text(instr, m[3], m[4])) << line;
    checked++;
  }
  EXPECT_GT(checked, 3000u);
}

TEST(MipsDecoder, PseudoFormsAndFlags)
{
  V64Orevad::configure_disassembler();
  struct Case
  {
    uint32_t word;
    InstrId id;
    bool branch, jump, writes_rd, writes_rt;
  };
  const Case cases[] = {
      {0x00000000, InstrId::nop, false, false, false, false},
      {0x00000040, InstrId::sll, false, false, true, false},    // ssnop is plain sll here
      {0x10000001, InstrId::b, true, false, false, false},      // beq $zero, $zero
      {0x10800001, InstrId::beq, true, false, false, false},    // beqz stays beq
      {0x04110001, InstrId::bgezal, true, false, false, false}, // bal stays bgezal
      {0x00031023, InstrId::negu, false, false, true, false},   // subu v0, zero, v1
      {0x00601025, InstrId::or_, false, false, true, false},    // move stays or
      {0x0c000400, InstrId::jal, false, true, false, false},
      {0x0320f809, InstrId::jalr, false, true, true, false},
      {0x03e00008, InstrId::jr, false, true, false, false},
      {0x8fa4fffc, InstrId::lw, false, false, false, true},
      {0x45010001, InstrId::bc1t, true, false, false, false},
      {0x46241038, InstrId::c_df_d, false, false, false, false},
  };
  for (const Case& c : cases)
  {
    const auto instr = decode(c.word, 0x80000000);
    EXPECT_EQ(instr.id, c.id) << std::hex << c.word;
    EXPECT_EQ(instr.is_branch(), c.branch) << std::hex << c.word;
    EXPECT_EQ(instr.is_jump(), c.jump) << std::hex << c.word;
    EXPECT_EQ(instr.writes_rd(), c.writes_rd) << std::hex << c.word;
    EXPECT_EQ(instr.writes_rt(), c.writes_rt) << std::hex << c.word;
  }
  EXPECT_EQ(decode(0x0320f809, 0).name(), "jalr");
  EXPECT_EQ(decode(0x46241038, 0).name(), "c.df.d");
}

TEST(MipsDecoder, ReservedFieldsAndUnknownEncodingsAreInvalid)
{
  const uint32_t words[] = {
      0x00a62061,             // addu with a non-zero shift field
      0x00250080,             // sll with a non-zero rs
      0x4484f801,             // mtc1 with low bits set
      0x7c000000,             // opcode 0x1f
      0x46000030 | (1u << 8), // c.f.s with a condition-code field
      0x00000001,             // SPECIAL function 1 (movci is not MIPS III)
  };
  for (uint32_t word : words)
    EXPECT_FALSE(decode(word, 0).valid()) << std::hex << word;
}

TEST(MipsDecoder, TargetsAndLabelDisassembly)
{
  const auto branch = decode(0x1000ffff, 0x80001000); // b to itself
  EXPECT_EQ(branch.branch_target(), 0x80001000u);
  EXPECT_EQ(disassemble(branch, true), "b\tL_80001000");
  const auto jump = decode(0x08000400, 0x8FFFFFFC); // the delay slot's region decides
  EXPECT_EQ(jump.jump_target(), 0x90001000u);
  EXPECT_EQ(disassemble(decode(0x0c000400, 0x80000000), true), "jal\t0x80001000");
  EXPECT_EQ(disassemble(decode(0x08000400, 0x80000000), true), "j\tL_80001000");
}

} // namespace

/*
 * Tests SpirvOptimizer::run, which bakes specialisation constants into a parsed module and, when
 * asked, folds the code those constants decide. Modules come from assembled text or fixture files.
 * specialise parses one, runs the optimiser while capturing stderr, and returns the words, the
 * result and any message. Checks then read the disassembly through countOf and switchCases and run
 * the validator. Besides folding, the tests cover errors, ids the module lacks, a malformed
 * decoration, division the CPU must not fold, threads sharing one parsed module, and reuse after a
 * failure.
 */
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"
#include "tests/kiln/shaders/SpirvTools.h"

#include <atomic>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Kiln::test
{
namespace
{

// One optimiser run: its return value, its output words and whatever it printed to stderr.
struct Specialised
{
  bool ok = false;
  std::vector<uint32_t> words;
  std::string message;
};

Specialised specialise(const std::vector<uint32_t>& module, const std::vector<SpirvSpecConstant>& constants,
                       bool optimize)
{
  SpirvShader shader;
  EXPECT_TRUE(shader.parse(module.data(), module.size() * 4));
  Specialised result;
  // Errors are reported on stderr, so capturing them lets tests compare the exact message; an
  // empty message means the run printed nothing.
  testing::internal::CaptureStderr();
  result.ok = SpirvOptimizer::run(shader, constants.data(), uint32_t(constants.size()), result.words, optimize);
  result.message = testing::internal::GetCapturedStderr();
  return result;
}

size_t countOf(const std::string& text, const std::string& what)
{
  size_t count = 0;
  // Restarting one character after each hit counts overlapping matches. The count is of
  // substrings, so "%uint_1" also matches "%uint_10".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
  {
    count++;
  }
  return count;
}

// The number of cases of all OpSwitch instructions of a disassembly.
size_t switchCases(const std::string& text)
{
  size_t cases = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (!tokens.empty() && tokens[0] == "OpSwitch")
    {
      // A line reads OpSwitch, the selector, the default, then literal and label pairs. "OpSwitch
      // %mode %default 1 %case1 2 %case2" has 7 tokens, giving (7 - 3) / 2 = 2 cases, and a switch
      // left with only its default gives 0. Lines with a result id start with that id, so no other
      // instruction is counted.
      cases += (tokens.size() - 3) / 2;
    }
  }
  return cases;
}

// A fragment shader that writes a value chosen by branches on specialisation constant 0 (and a switch on constant 1).
const char* s_branchModule = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpName %main "main"
OpName %out "out"
OpName %sel "sel"
OpMemberName %block 0 "value"
OpDecorate %out Location 0
OpDecorate %sel SpecId 0
OpDecorate %mode SpecId 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%block = OpTypeStruct %uint
%ptr = OpTypePointer Output %uint
%out = OpVariable %ptr Output
%u1 = OpConstant %uint 1
%u10 = OpConstant %uint 10
%u20 = OpConstant %uint 20
%u30 = OpConstant %uint 30
%u40 = OpConstant %uint 40
%sel = OpSpecConstant %uint 0
%mode = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%entry = OpLabel
%masked = OpBitwiseAnd %uint %sel %u1
%cond = OpIEqual %bool %masked %u1
OpSelectionMerge %merge None
OpBranchConditional %cond %then %else
%then = OpLabel
%t = OpIAdd %uint %sel %u10
OpBranch %merge
%else = OpLabel
%e = OpIMul %uint %sel %u20
OpBranch %merge
%merge = OpLabel
%phi = OpPhi %uint %t %then %e %else
%again = OpUGreaterThan %bool %phi %u30
OpSelectionMerge %after None
OpBranchConditional %again %big %after
%big = OpLabel
OpStore %out %u40
OpBranch %after
%after = OpLabel
OpSelectionMerge %end None
OpSwitch %mode %default 1 %case1 2 %case2
%case1 = OpLabel
OpStore %out %u10
OpBranch %end
%case2 = OpLabel
OpStore %out %u20
OpBranch %end
%default = OpLabel
OpStore %out %phi
OpBranch %end
%end = OpLabel
OpReturn
OpFunctionEnd
)";

TEST(SpirvOptimizer, BranchesOnConstantsFold)
{
  const std::vector<uint32_t> module = assembleSpirv(s_branchModule);
  ASSERT_FALSE(module.empty());

  // sel 1: the then block is taken (1 + 10 = 11), the phi keeps one pair, so the branch on it (11 > 30) folds
  // too and the phi goes with its last use. Names are stripped, so the output variable is %2.
  const Specialised odd = specialise(module, {{0, {1}}, {1, {2}}}, true);
  ASSERT_TRUE(odd.ok) << odd.message;
  EXPECT_EQ(odd.message, "");
  EXPECT_TRUE(validateSpirv(odd.words));
  const std::string oddText = disassembleSpirv(odd.words);
  EXPECT_EQ(countOf(oddText, "OpBranchConditional"), 0u) << oddText;
  EXPECT_EQ(countOf(oddText, "OpIMul"), 0u) << oddText;
  EXPECT_EQ(countOf(oddText, "OpPhi"), 0u) << oddText;
  // The switch takes case 2 as its only target, selected by the first integer constant.
  EXPECT_EQ(countOf(oddText, "OpSwitch %uint_1 %"), 1u) << oddText;
  // Only the case 2 store of 20 is left. The store of 40 went with the folded 11 > 30 branch, and
  // the default's store of the phi went with the switch's untaken targets.
  EXPECT_EQ(countOf(oddText, "OpStore"), 1u) << oddText;
  EXPECT_EQ(countOf(oddText, "OpStore %2 %uint_20"), 1u) << oddText;
  // Specialisation also drops the SpecId decorations and, when optimising, the debug names.
  EXPECT_EQ(countOf(oddText, "SpecId"), 0u) << oddText;
  EXPECT_EQ(countOf(oddText, "OpName"), 0u) << oddText;
  EXPECT_EQ(countOf(oddText, "OpMemberName"), 0u) << oddText;

  // sel 8: the else block is taken (8 * 20 = 160 > 30), so the store of 40 stays; no case matches mode 7, so the
  // default stores the phi.
  const Specialised even = specialise(module, {{0, {8}}, {1, {7}}}, true);
  ASSERT_TRUE(even.ok) << even.message;
  EXPECT_TRUE(validateSpirv(even.words));
  const std::string evenText = disassembleSpirv(even.words);
  EXPECT_EQ(countOf(evenText, "OpBranchConditional"), 0u) << evenText;
  EXPECT_EQ(countOf(evenText, "OpIAdd"), 0u) << evenText;
  EXPECT_EQ(countOf(evenText, "OpPhi %uint %"), 1u) << evenText;
  EXPECT_EQ(countOf(evenText, "OpStore"), 2u) << evenText;
  EXPECT_EQ(countOf(evenText, "OpStore %2 %uint_40"), 1u) << evenText;
  // The substring also covers %uint_10 and %uint_160, so this rules out the case 1 store and a
  // store of the phi folded to 160: the default stores the phi itself.
  EXPECT_EQ(countOf(evenText, "OpStore %2 %uint_1"), 0u) << evenText;
}

TEST(SpirvOptimizer, WithoutOptimizingOnlyConstantsAreBaked)
{
  const std::vector<uint32_t> module = assembleSpirv(s_branchModule);
  // Only constant 0 is given, so constant 1 stays a spec constant with its decoration.
  const Specialised baked = specialise(module, {{0, {5}}}, false);
  ASSERT_TRUE(baked.ok) << baked.message;
  EXPECT_TRUE(validateSpirv(baked.words));
  std::string expected = disassembleSpirv(module);
  const std::string decoration = "OpDecorate %sel SpecId 0\n";
  // The decoration's line is cut from the newline before it, so its indentation goes too. Without
  // optimising, names and every other instruction must come out unchanged.
  const size_t line = expected.rfind('\n', expected.find(decoration)) + 1;
  expected.erase(line, expected.find(decoration) + decoration.size() - line);
  const std::string constant = "%sel = OpSpecConstant %uint 0\n";
  // The baked constant keeps its id and takes the given value 5.
  expected.replace(expected.find(constant), constant.size(), "%sel = OpConstant %uint 5\n");
  EXPECT_EQ(disassembleSpirv(baked.words), expected);
}

TEST(SpirvOptimizer, ConstantErrorsAndUndeclaredIds)
{
  const std::vector<uint32_t> module = assembleSpirv(s_branchModule);
  // Ids the module does not declare are passed over silently.
  const Specialised skipped = specialise(module, {{2, {1}}, {3, {1}}, {1000000, {1}}}, true);
  EXPECT_TRUE(skipped.ok);
  EXPECT_EQ(skipped.message, "");
  EXPECT_TRUE(validateSpirv(skipped.words));

  // A 32-bit constant takes one word, so two values fail with this message.
  const Specialised twoValues = specialise(module, {{1, {1, 2}}}, true);
  EXPECT_FALSE(twoValues.ok);
  EXPECT_EQ(twoValues.message,
            "Optimization error. Value count for specialization constant 1 differs from the expected size.\n");

  // A constant given twice finds an OpConstant the second time.
  const Specialised twice = specialise(module, {{0, {1}}, {0, {2}}}, true);
  EXPECT_FALSE(twice.ok);
  // The message names opcode 43, which is OpConstant in SPIR-V.
  EXPECT_EQ(twice.message, "Optimization error. Can't patch opCode 43.\n");
}

TEST(SpirvOptimizer, DecorationWithoutTargetIsKept)
{
  // A one-word OpDecorate passes the parser (it names no id), so the decoration pass must not read past it.
  const std::vector<uint32_t> module = {0x07230203u, 0x10000u, 0, 1, 0, (1u << 16) | 71};
  const Specialised result = specialise(module, {}, true);
  EXPECT_TRUE(result.ok);
  // With no constants and nothing to fold, the output must match the input word for word.
  EXPECT_EQ(result.words, module);
}

TEST(SpirvOptimizer, DivisionByConstantZeroStaysForTheGpu)
{
  const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %d SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%bool = OpTypeBool
%ptr = OpTypePointer Output %uint
%out = OpVariable %ptr Output
%u7 = OpConstant %uint 7
%min = OpConstant %int -2147483648
%d = OpSpecConstant %uint 1
%main = OpFunction %void None %fn
%entry = OpLabel
%q = OpUDiv %uint %u7 %d
%di = OpBitcast %int %d
%sq = OpSDiv %int %min %di
%squ = OpBitcast %uint %sq
%c = OpIEqual %bool %q %squ
OpSelectionMerge %m None
OpBranchConditional %c %a %m
%a = OpLabel
OpStore %out %u7
OpBranch %m
%m = OpLabel
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> module = assembleSpirv(text);
  ASSERT_FALSE(module.empty());
  // Divisor 0 makes the unsigned division divide by zero. 0xFFFFFFFF, bitcast to int -1, makes the
  // signed division of -2147483648 overflow. Both must be left unfolded.
  for (const uint32_t divisor : {0u, 0xFFFFFFFFu})
  {
    const Specialised result = specialise(module, {{0, {divisor}}}, true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(validateSpirv(result.words));
    // The comparison is not known, so the branch stays.
    EXPECT_EQ(countOf(disassembleSpirv(result.words), "OpBranchConditional"), 1u) << divisor;
  }
}

TEST(SpirvOptimizer, SwitchKeepsItsSelectorWhenTheFirstIntegerConstantIsGone)
{
  // %u5, the first integer constant, is used only in a block that the first branch removes; the switch, resolved
  // after it (its selector is computed in more steps), must not name the removed constant.
  const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %flag SpecId 0
OpDecorate %mode SpecId 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%ptr = OpTypePointer Output %uint
%out = OpVariable %ptr Output
%u5 = OpConstant %uint 5
%flag = OpSpecConstant %uint 0
%mode = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%entry = OpLabel
%on = OpINotEqual %bool %flag %mode
OpSelectionMerge %next None
OpBranchConditional %on %use %next
%use = OpLabel
OpStore %out %u5
OpBranch %next
%next = OpLabel
%a = OpBitwiseAnd %uint %mode %mode
%b = OpBitwiseOr %uint %a %a
%c = OpBitwiseAnd %uint %b %b
%d = OpBitwiseOr %uint %c %c
OpSelectionMerge %end None
OpSwitch %d %other 3 %three
%three = OpLabel
OpStore %out %mode
OpBranch %end
%other = OpLabel
OpStore %out %flag
OpBranch %end
%end = OpLabel
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> module = assembleSpirv(text);
  ASSERT_FALSE(module.empty());
  // Both constants are 3, so %on is 3 != 3, which is false, removing %use with its store of %u5.
  // The bitwise chain gives %d = 3, so the switch goes straight to %three.
  const Specialised result = specialise(module, {{0, {3}}, {1, {3}}}, true);
  ASSERT_TRUE(result.ok) << result.message;
  const std::string disassembly = disassembleSpirv(result.words);
  EXPECT_EQ(countOf(disassembly, "OpConstant %uint 5"), 0u) << disassembly;
  // No OpSwitch with a case may remain.
  EXPECT_EQ(switchCases(disassembly), 0u) << disassembly;
  EXPECT_TRUE(validateSpirv(result.words)) << disassembly;
}

// Constant rows for the fixtures: each word drives different branches and switch cases.
const std::vector<std::vector<uint32_t>> s_constantRows = {
    {0, 0, 0, 0, 0},
    {1, 3, 1, 0x11, 0x20008},
    {2, 9, 7, 0x2, 0xFFFFFFFF},
    {3, 0xFFFFFFFF, 2, 0x300010, 0x100008},
    {0x13, 1, 5, 0x15, 0x20000000},
    {0x10, 0x100000, 0xA, 0x6, 0x8},
};

TEST(SpirvOptimizer, FixturesSpecialiseToValidModules)
{
  struct Fixture
  {
    const char* name;
    // Branches on values only known on the GPU (the pixel stage's alpha test).
    size_t runtimeBranches;
  };
  for (const Fixture& fixture : {Fixture{"ConstantsCompute.comp.spv", 0}, Fixture{"ConstantsRaster.vert.spv", 0},
                                 Fixture{"ConstantsRaster.frag.spv", 1}})
  {
    const char* name = fixture.name;
    const std::vector<uint32_t> module = readSpirvFile(std::string(KILN_SPIRV_FIXTURES) + "/" + name);
    ASSERT_FALSE(module.empty()) << name;
    for (const std::vector<uint32_t>& row : s_constantRows)
    {
      std::vector<SpirvSpecConstant> constants;
      // Each row gives spec ids 0 to 4 one word each.
      for (uint32_t specId = 0; specId < row.size(); specId++)
      {
        constants.push_back({specId, {row[specId]}});
      }
      for (const bool optimize : {true, false})
      {
        const Specialised result = specialise(module, constants, optimize);
        ASSERT_TRUE(result.ok) << name << ": " << result.message;
        EXPECT_EQ(result.message, "");
        EXPECT_TRUE(validateSpirv(result.words)) << name << " row " << row[0] << " optimize " << optimize;
        const std::string text = disassembleSpirv(result.words);
        // Even without optimising, no spec constant may survive. The substring also matches
        // OpSpecConstantTrue, OpSpecConstantFalse, OpSpecConstantComposite and OpSpecConstantOp.
        EXPECT_EQ(countOf(text, "OpSpecConstant"), 0u) << name;
        if (optimize)
        {
          // Every branch on the constants is gone.
          EXPECT_LT(result.words.size(), module.size()) << name;
          EXPECT_LE(countOf(text, "OpBranchConditional"), fixture.runtimeBranches) << name << "\n" << text;
          // Every switch must be resolved to its taken target.
          EXPECT_EQ(switchCases(text), 0u) << name << "\n" << text;
        }
      }
    }
  }
}

TEST(SpirvOptimizer, ThreadsSpecialiseOneModuleAtOnce)
{
  const std::vector<uint32_t> module = readSpirvFile(std::string(KILN_SPIRV_FIXTURES) + "/ConstantsRaster.frag.spv");
  SpirvShader shader;
  ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
  const auto constantsOf = [](const std::vector<uint32_t>& row)
  {
    std::vector<SpirvSpecConstant> constants;
    for (uint32_t specId = 0; specId < row.size(); specId++)
    {
      constants.push_back({specId, {row[specId]}});
    }
    return constants;
  };
  // Reference outputs are made on this thread first, one per row.
  std::vector<std::vector<uint32_t>> expected(s_constantRows.size());
  for (size_t row = 0; row < s_constantRows.size(); row++)
  {
    const auto constants = constantsOf(s_constantRows[row]);
    ASSERT_TRUE(SpirvOptimizer::run(shader, constants.data(), uint32_t(constants.size()), expected[row], true));
  }
  // Threads count failures here rather than calling EXPECT themselves; the total is checked once,
  // after all threads are joined.
  std::atomic<uint32_t> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [&, t]
        {
          // Each thread reuses one output vector, so a run that appended to old words instead of
          // replacing them would also count as a mismatch.
          std::vector<uint32_t> output;
          for (size_t round = 0; round < 50; round++)
          {
            // Offsetting by the thread index puts the four threads on different rows in the same
            // round, all sharing one parsed shader.
            const size_t row = (t + round) % s_constantRows.size();
            const auto constants = constantsOf(s_constantRows[row]);
            if (!SpirvOptimizer::run(shader, constants.data(), uint32_t(constants.size()), output, true) ||
                output != expected[row])
            {
              mismatches++;
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0u);
}

TEST(SpirvOptimizer, RunsAgainAfterAFailureAndOnOtherModules)
{
  // Thread-local working state sized for one module must not leak into the next run.
  const std::vector<uint32_t> big = readSpirvFile(std::string(KILN_SPIRV_FIXTURES) + "/ConstantsRaster.frag.spv");
  const std::vector<uint32_t> small = assembleSpirv(s_branchModule);
  // A failing run on the small module comes first; later the small module runs between two
  // identical runs on the big one.
  EXPECT_FALSE(specialise(small, {{0, {1, 2}}}, true).ok);
  const Specialised first = specialise(big, {{4, {8}}}, true);
  const Specialised second = specialise(small, {{0, {1}}, {1, {1}}}, true);
  const Specialised third = specialise(big, {{4, {8}}}, true);
  ASSERT_TRUE(first.ok && second.ok && third.ok);
  // Equal words show that neither the failure nor the other module changed the second run on the
  // big module.
  EXPECT_EQ(first.words, third.words);
  EXPECT_TRUE(validateSpirv(second.words));
}

} // namespace
} // namespace Kiln::test

/*
 * Exercises SpirvShader::parse on the embedded library programs, on fixture files, on hand-built
 * word streams and on text assembled with spirv-as. Each case goes through parseMessage, which
 * checks the success flag and returns the exact text written to standard error, so a test pins
 * both the outcome and the wording of every refusal. After a successful parse the tests inspect
 * the tables the shader exposes: instructions with their first word, the evaluation order,
 * dependency and dependent counts, the dependent list and the specialisation-constant slots. An
 * instruction's opcode is read back from the input as the low 16 bits of its first word.
 */
#include "kiln/shaders/ShaderCode.h"
#include "kiln/shaders/SpirvShader.h"
#include "tests/kiln/shaders/SpirvTools.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Kiln::test
{
namespace
{

// Sentinel the parser's tables use for an absent instruction index, an unset slot field and the
// end of a dependents list; tests compare against it rather than against any real index.
constexpr uint32_t None = 0xFFFFFFFFu;

// Parses words and returns what the parser wrote to standard error.
std::string parseMessage(SpirvShader& shader, const std::vector<uint32_t>& words, bool expected)
{
  // Capture starts right before parse and ends right after, so only this call's messages are
  // returned; a wrong flag is reported by EXPECT_EQ while the message is still returned for
  // comparison.
  testing::internal::CaptureStderr();
  // parse takes a length in bytes, hence four bytes per word.
  EXPECT_EQ(shader.parse(words.data(), words.size() * 4), expected);
  return testing::internal::GetCapturedStderr();
}

// A fragment module around body, declaring uint, bool and a main function.
std::string fragmentModule(const std::string& decorations, const std::string& globals, const std::string& body)
{
  // Decorations come before the type declarations and globals after them, so globals can use %uint
  // and %bool; body must bring its own OpLabel and terminator because only OpFunction and
  // OpFunctionEnd wrap it.
  return "OpCapability Shader\n"
         "OpMemoryModel Logical GLSL450\n"
         "OpEntryPoint Fragment %main \"main\"\n"
         "OpExecutionMode %main OriginUpperLeft\n" +
         decorations +
         "%void = OpTypeVoid\n"
         "%fn = OpTypeFunction %void\n"
         "%uint = OpTypeInt 32 0\n"
         "%bool = OpTypeBool\n" +
         globals + "%main = OpFunction %void None %fn\n" + body + "OpFunctionEnd\n";
}

TEST(SpirvShader, EmbeddedLibraryModulesParseUnlessOutsideTheSubset)
{
  // Library programs are not specialised; those outside the parser's subset (loops whose header phis close a
  // cycle, atomics, barriers, image size queries) are refused with a message naming what they hold.
  uint32_t parsedCount = 0;
  // Suffix shared by every "not supported" message; stripping it leaves the opcode name, e.g.
  // "OpNop is not supported yet.\n" leaves "OpNop".
  const std::string unsupported = " is not supported yet.\n";
  for (uint32_t id = 0; id < uint32_t(ShaderId::Count); id++)
  {
    const ShaderCode code = shaderCode(ShaderId(id), easel::RenderShaderFormat::SPIRV);
    ASSERT_NE(code.data, nullptr);
    SpirvShader shader;
    testing::internal::CaptureStderr();
    const bool parsed = shader.parse(code.data, code.size);
    const std::string message = testing::internal::GetCapturedStderr();
    if (parsed)
    {
      parsedCount++;
      EXPECT_EQ(message, "");
      // A successful parse must put exactly as many entries in the evaluation order as there are
      // instructions.
      EXPECT_EQ(shader.evaluationOrder().size(), shader.instructions().size());
      continue;
    }
    const auto* first = static_cast<const uint32_t*>(code.data);
    // The disassembly is only needed to check a refusal against the module's own text.
    const std::string text = disassembleSpirv(std::vector<uint32_t>(first, first + code.size / 4));
    // The length check stops a bare suffix from yielding an empty opcode that would match any
    // text.
    if (message.size() > unsupported.size() && message.ends_with(unsupported))
    {
      const std::string opcode = message.substr(0, message.size() - unsupported.size());
      // Spaces on both sides require a whole opcode token, so a name cannot match inside a longer
      // one.
      EXPECT_NE(text.find(" " + opcode + " "), std::string::npos) << "library program " << id << ": " << message;
    }
    else
    {
      // Any other refusal must be the sort failure at the very start of the message, and the
      // module must then hold a loop.
      EXPECT_EQ(message.find("Sorting shader failed"), 0u) << "library program " << id << ": " << message;
      EXPECT_NE(text.find("OpLoopMerge"), std::string::npos) << "library program " << id;
    }
  }
  // Guards against a parser that refuses everything, which would otherwise pass every check in the
  // loop.
  EXPECT_GE(parsedCount, 10u);
}

TEST(SpirvShader, FixtureModulesParseWithTheirConstants)
{
  struct Fixture
  {
    const char* name;
    std::vector<uint32_t> specIds;
  };
  // Spec ids each fixture declares; they may leave gaps, as 0, 1, 4 does.
  const Fixture fixtures[] = {
      {"ConstantsCompute.comp.spv", {0, 1, 2}},
      {"ConstantsRaster.vert.spv", {0, 1, 4}},
      {"ConstantsRaster.frag.spv", {0, 1, 2, 3, 4}},
  };
  for (const Fixture& fixture : fixtures)
  {
    const std::vector<uint32_t> words = readSpirvFile(std::string(KILN_SPIRV_FIXTURES) + "/" + fixture.name);
    SpirvShader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4)) << fixture.name;
    uint32_t declared = 0;
    for (const SpirvShader::SpecConstantSlot& slot : shader.specConstantSlots())
    {
      // Counts only slots that received an instruction, so ids in a gap are not counted.
      declared += slot.instruction != None;
    }
    EXPECT_EQ(declared, fixture.specIds.size()) << fixture.name;
    for (const uint32_t specId : fixture.specIds)
    {
      // at throws when the slot table is shorter than specId + 1, failing the test instead of
      // reading past the end.
      const SpirvShader::SpecConstantSlot& slot = shader.specConstantSlots().at(specId);
      // Both the constant and its decoration must carry the opcode the test expects for them,
      // taken from the low 16 bits of their first word.
      EXPECT_EQ(words[shader.instructions()[slot.instruction].firstWord] & 0xFFFF, 50u) << fixture.name;
      EXPECT_EQ(words[shader.instructions()[slot.decoration].firstWord] & 0xFFFF, 71u) << fixture.name;
    }
  }
}

TEST(SpirvShader, HeaderChecks)
{
  SpirvShader shader;
  // Five words with an ID bound of 1 and no instructions form a valid module that leaves every
  // table empty.
  const std::vector<uint32_t> header = {0x07230203u, 0x10000u, 0, 1, 0};
  // Four words are one short of a header.
  EXPECT_EQ(parseMessage(shader, {0x07230203u, 0x10000u, 0, 1}, false), "Not enough words in SPIR-V.\n");
  EXPECT_EQ(parseMessage(shader, header, true), "");
  EXPECT_TRUE(shader.instructions().empty());
  EXPECT_TRUE(shader.evaluationOrder().empty());
  // The byte-swapped magic word is refused with the magic-number message rather than read in the
  // other byte order.
  EXPECT_EQ(parseMessage(shader, {0x03022307u, 0x10000u, 0, 1, 0}, false), "Invalid SPIR-V Magic Number on header.\n");
  // Version 0x10600 is accepted; the next check shows one past it is refused.
  EXPECT_EQ(parseMessage(shader, {0x07230203u, 0x10600u, 0, 1, 0}, true), "");
  EXPECT_EQ(parseMessage(shader, {0x07230203u, 0x10601u, 0, 1, 0}, false),
            "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n");
  EXPECT_EQ(parseMessage(shader, {0x07230203u, 0x10000u, 0, 0xFFFFFFFFu, 0}, false),
            "SPIR-V Parsing error. Invalid ID bound: 4294967295.\n");
}

TEST(SpirvShader, MalformedInstructionsFail)
{
  // With a bound of 8, ids up to 7 are valid; each case's instructions start at word 5, right
  // after the five header words, which is the position the word-count messages name.
  const std::vector<uint32_t> header = {0x07230203u, 0x10000u, 0, 8, 0};
  struct Case
  {
    const char* what;
    std::vector<uint32_t> instructions;
    const char* message;
  };
  // Each instruction's first word holds its word count in the high 16 bits and its opcode in the
  // low 16; e.g. (3u << 16) | 21 claims three words while only two remain, so count 3 is refused
  // at word 5.
  const Case cases[] = {
      {"zero word count", {0}, "SPIR-V Parsing error. Invalid word count 0 at word 5.\n"},
      {"past the end", {(3u << 16) | 21, 1}, "SPIR-V Parsing error. Invalid word count 3 at word 5.\n"},
      {"result id missing", {(1u << 16) | 21}, "SPIR-V Parsing error. Invalid word count 1 at word 5.\n"},
      {"result id beyond the bound", {(4u << 16) | 21, 9, 32, 0}, "SPIR-V Parsing error. Invalid Result ID: 9.\n"},
      {"undefined type", {(4u << 16) | 43, 2, 3, 7}, "SPIR-V Parsing error. Result 2 is not valid.\n"},
      {"type beyond the bound", {(4u << 16) | 43, 20, 3, 7}, "SPIR-V Parsing error. Invalid Type ID: 20.\n"},
      {"operand beyond the bound",
       {(2u << 16) | 20, 1, (4u << 16) | 23, 2, 30, 4},
       "SPIR-V Parsing error. Invalid Operand ID: 30.\n"},
      {"unsupported opcode", {(1u << 16) | 0}, "OpNop is not supported yet.\n"},
      {"unnamed opcode", {(1u << 16) | 999}, "Unknown is not supported yet.\n"},
      {"label of a branch undefined", {(2u << 16) | 249, 5}, "SPIR-V Parsing error. Invalid Operand ID: 5.\n"},
      {"huge SpecId",
       {(4u << 16) | 21, 1, 32, 0, (4u << 16) | 71, 1, 1, 0xFFFFFFFFu},
       "SPIR-V Parsing error. Invalid SpecId: 4294967295.\n"},
  };
  for (const Case& c : cases)
  {
    // Each case is appended to a fresh copy of the header and parsed by a new shader.
    std::vector<uint32_t> words = header;
    words.insert(words.end(), c.instructions.begin(), c.instructions.end());
    SpirvShader shader;
    EXPECT_EQ(parseMessage(shader, words, false), c.message) << c.what;
  }
}

TEST(SpirvShader, RefusedConstructs)
{
  struct Case
  {
    const char* what;
    std::string text;
    const char* message;
  };
  // The switch module declares only a spec constant and no plain integer constant, which the
  // message says the parser needs to replace switch selectors; in the loop module the header phi
  // reads %next, itself computed from the phi, closing the cycle that makes sorting fail.
  const Case cases[] = {
      {"specialisation constant operation",
       fragmentModule("", "%a = OpSpecConstant %uint 1\n%b = OpSpecConstantOp %uint IAdd %a %a\n",
                      "%l = OpLabel\nOpReturn\n"),
       "OpSpecConstantOp is not supported yet.\n"},
      {"switch on specialisation constants only",
       fragmentModule("", "%a = OpSpecConstant %uint 1\n",
                      "%l = OpLabel\nOpSelectionMerge %m None\nOpSwitch %a %m 1 %c\n%c = OpLabel\nOpBranch %m\n"
                      "%m = OpLabel\nOpReturn\n"),
       "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically "
       "is not supported yet.\n"},
      {"loop exit computed from a header phi",
       fragmentModule("", "%u0 = OpConstant %uint 0\n%u1 = OpConstant %uint 1\n%u4 = OpConstant %uint 4\n",
                      "%entry = OpLabel\nOpBranch %header\n"
                      "%header = OpLabel\n%i = OpPhi %uint %u0 %entry %next %body\n"
                      "%more = OpULessThan %bool %i %u4\nOpLoopMerge %exit %body None\n"
                      "OpBranchConditional %more %body %exit\n"
                      "%body = OpLabel\n%next = OpIAdd %uint %i %u1\nOpBranch %header\n"
                      "%exit = OpLabel\nOpReturn\n"),
       "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
       "operations).\n"},
  };
  for (const Case& c : cases)
  {
    const std::vector<uint32_t> words = assembleSpirv(c.text);
    // Empty words mean spirv-as failed, which would otherwise show up as a misleading parse
    // message.
    ASSERT_FALSE(words.empty()) << c.what;
    SpirvShader shader;
    EXPECT_EQ(parseMessage(shader, words, false), c.message) << c.what;
  }
}

TEST(SpirvShader, EntryPointNamesAreSkipped)
{
  // Names of 4, 6 and 8 characters pack, with their terminating zero, into 2, 2 and 3 words, so
  // the parser must skip a literal of varying length to reach %in after it.
  for (const char* name : {"abcd", "abcdef", "abcdefgh"})
  {
    const std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                             "OpEntryPoint Fragment %main \"" +
                             std::string(name) +
                             "\" %in\nOpExecutionMode %main OriginUpperLeft\nOpDecorate %in Location 0\n"
                             "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
                             "%ptr = OpTypePointer Input %float\n%in = OpVariable %ptr Input\n"
                             "%main = OpFunction %void None %fn\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n";
    const std::vector<uint32_t> words = assembleSpirv(text);
    ASSERT_FALSE(words.empty());
    SpirvShader shader;
    EXPECT_EQ(parseMessage(shader, words, true), "") << name;
    // The interface variable is used by the entry point and its decoration, nothing else.
    const uint32_t entryPoint = 2;
    uint32_t variable = None;
    // Finds the instruction whose opcode the test takes as the variable; the module holds only
    // one.
    for (uint32_t index = 0; index < shader.instructions().size(); index++)
    {
      if ((words[shader.instructions()[index].firstWord] & 0xFFFF) == 59)
      {
        variable = index;
      }
    }
    ASSERT_NE(variable, None);
    // Exactly two instructions depend on the variable: a misread name length would lose or
    // misplace the entry point's reference to %in.
    EXPECT_EQ(shader.dependentCounts()[variable], 2u) << name;
    EXPECT_EQ(words[shader.instructions()[entryPoint].firstWord] & 0xFFFF, 15u);
    // More than one dependency shows the entry point reads an id after its name as well as %main.
    EXPECT_GT(shader.dependencyCounts()[entryPoint], 1u) << name;
  }
}

TEST(SpirvShader, SpecConstantSlotsAndOrder)
{
  const std::string text = fragmentModule("OpDecorate %a SpecId 0\nOpDecorate %b SpecId 4\n",
                                          "%a = OpSpecConstant %uint 1\n%b = OpSpecConstant %uint 2\n",
                                          "%l = OpLabel\n%s = OpIAdd %uint %a %b\nOpReturn\n");
  const std::vector<uint32_t> words = assembleSpirv(text);
  SpirvShader shader;
  ASSERT_EQ(parseMessage(shader, words, true), "");
  // The slot table is sized by the largest SpecId plus one: 4 + 1 = 5.
  ASSERT_EQ(shader.specConstantSlots().size(), 5u);
  for (uint32_t specId : {1u, 2u, 3u})
  {
    EXPECT_EQ(shader.specConstantSlots()[specId].instruction, None);
    EXPECT_EQ(shader.specConstantSlots()[specId].decoration, None);
  }
  EXPECT_EQ(shader.decorationInstructions().size(), 2u);
  // The module has no OpSwitch, so no selector constant is chosen.
  EXPECT_EQ(shader.switchSelectorConstant(), None);

  // Every instruction comes after all it depends on.
  std::vector<uint32_t> position(shader.instructions().size());
  for (uint32_t i = 0; i < shader.evaluationOrder().size(); i++)
  {
    position[shader.evaluationOrder()[i]] = i;
  }
  for (uint32_t index = 0; index < shader.instructions().size(); index++)
  {
    // Walks each instruction's dependents as a singly linked list through dependentNodes, from
    // dependentsHead until None.
    for (uint32_t node = shader.instructions()[index].dependentsHead; node != None;
         node = shader.dependentNodes()[node].next)
    {
      EXPECT_LT(position[index], position[shader.dependentNodes()[node].instruction]);
    }
  }
}

} // namespace
} // namespace Kiln::test

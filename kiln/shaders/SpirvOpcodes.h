#pragma once

#include <cstdint>

// Opcode facts shared by the SPIR-V parser and the specialisation optimiser: which words of an instruction hold
// ids and block labels, and which opcodes are supported.
namespace Kiln::Spirv
{

constexpr uint32_t None = 0xFFFFFFFFu;

enum Opcode : uint32_t
{
  OpSource = 3,
  OpName = 5,
  OpMemberName = 6,
  OpEntryPoint = 15,
  OpTypeInt = 21,
  OpConstantTrue = 41,
  OpConstantFalse = 42,
  OpConstant = 43,
  OpSpecConstant = 50,
  OpDecorate = 71,
  OpMemberDecorate = 72,
  OpLogicalNot = 168,
  OpSelect = 169,
  OpPhi = 245,
  OpLoopMerge = 246,
  OpSelectionMerge = 247,
  OpLabel = 248,
  OpBranch = 249,
  OpBranchConditional = 250,
  OpSwitch = 251,
  OpUnreachable = 255,
};

constexpr uint32_t DecorationSpecId = 1;

inline uint32_t opcodeOf(uint32_t word)
{
  return word & 0xFFFFu;
}

inline uint32_t wordCountOf(uint32_t word)
{
  return word >> 16;
}

inline bool isBlockTerminator(uint32_t opcode)
{
  return opcode >= OpBranch && opcode <= OpUnreachable;
}

// Whether the opcode has a result id and a result type, after the SPIR-V grammar.
void resultAndType(uint32_t opcode, bool& hasResult, bool& hasResultType);

// The opcode's name as SPIR-V spells it, or "Unknown".
const char* opcodeName(uint32_t opcode);

bool isSupportedOpcode(uint32_t opcode);

// Which words of an instruction hold ids (besides its result type).
struct IdOperandRule
{
  static constexpr uint8_t All = 0xFF;
  static constexpr uint8_t NoSkip = 0xFF;
  uint8_t firstWord = 0; // 0: no id operands
  uint8_t count = 0;     // All: every remaining word
  uint8_t skip = NoSkip; // operand number, counted from firstWord, that is a literal (a string for OpEntryPoint)
  bool everySecond = false;
};

IdOperandRule idOperandRule(uint32_t opcode);

// Calls visit(wordIndex) for each id operand of the instruction at words[0], within its word count.
template <typename Visit> void forEachIdOperand(const uint32_t* words, Visit&& visit)
{
  const uint32_t opcode = opcodeOf(words[0]);
  const uint32_t wordCount = wordCountOf(words[0]);
  const IdOperandRule rule = idOperandRule(opcode);
  if (rule.firstWord == 0)
  {
    return;
  }
  uint32_t word = rule.firstWord;
  for (uint32_t operand = 0; word < wordCount && (rule.count == IdOperandRule::All || operand < rule.count); operand++)
  {
    if (operand == rule.skip)
    {
      if (opcode == OpEntryPoint)
      {
        // A nul-terminated string packed four bytes to a word.
        uint32_t length = 0;
        const uint32_t maxLength = (wordCount - word) * 4;
        const char* text = reinterpret_cast<const char*>(words + word);
        while (length < maxLength && text[length] != '\0')
        {
          length++;
        }
        word += (length + 4) / 4;
      }
      else
      {
        word++;
      }
      continue;
    }
    visit(word);
    word += rule.everySecond ? 2 : 1;
  }
}

// Calls visit(wordIndex) for each block label named by a branch or merge instruction, within its word count.
template <typename Visit> void forEachLabelOperand(const uint32_t* words, Visit&& visit)
{
  const uint32_t wordCount = wordCountOf(words[0]);
  auto at = [&](uint32_t word)
  {
    if (word < wordCount)
    {
      visit(word);
    }
  };
  switch (opcodeOf(words[0]))
  {
  case OpLoopMerge:
    at(1);
    at(2);
    break;
  case OpSelectionMerge:
  case OpBranch:
    at(1);
    break;
  case OpBranchConditional:
    at(2);
    at(3);
    break;
  case OpSwitch:
    at(2);
    for (uint32_t word = 4; word < wordCount; word += 2)
    {
      visit(word);
    }
    break;
  default:
    break;
  }
}

} // namespace Kiln::Spirv

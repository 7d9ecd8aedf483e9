/*
 * Specialises a parsed SPIR-V module into a new word vector. Specialisation constants are
 * overwritten as plain constants. When optimising, 32-bit integer values are also folded through
 * the module, so branches on known conditions collapse and the blocks and values they no longer
 * reach are removed. During the passes no words shift: an erased instruction has every word set to
 * None, so instruction indices from the SpirvShader keep pointing at the same output words until
 * packWords compacts them. Use counts copied from the shader drive the cleanup: a value that loses
 * its last use is erased and its operands lose a use in turn, and a block that loses its last
 * incoming branch is erased along with what it reaches.
 */
#include "kiln/shaders/SpirvOptimizer.h"

#include "kiln/shaders/SpirvOpcodes.h"
#include "kiln/shaders/SpirvShader.h"

#include <algorithm>
#include <cstdio>

namespace Kiln
{

using namespace Spirv;

namespace
{

// Kept per thread between runs, so specialising allocates only when a module is larger than the last.
struct WorkingState
{
  // One state per id, indexed by id; propagation fills these as Constant or Variable in evaluation
  // order.
  std::vector<SpirvValueState> values;
  // Per instruction: for a block's label, how many branches still lead to it; when this reaches
  // zero the block is erased.
  std::vector<uint32_t> dependencyCounts;
  // Per instruction: how many uses its result still has; releaseIds erases the instruction once
  // this reaches zero.
  std::vector<uint32_t> dependentCounts;
  // Ids that just lost a use, waiting for releaseIds.
  std::vector<uint32_t> idStack;
  // Labels of blocks that just lost an incoming branch, waiting inside eraseUnreachableBlock.
  std::vector<uint32_t> labelStack;
  // Phi values dropped by prunePhi, collected before they go onto idStack.
  std::vector<uint32_t> droppedValues;
};

// Each thread has its own copy, so runs on different threads never share these vectors.
thread_local WorkingState s_working;

// Packs an instruction's first word: word count in the high 16 bits, opcode in the low 16. For
// example, OpBranch with 2 words gives 0x000200F9.
constexpr uint32_t instructionWord(uint32_t opcode, uint32_t wordCount)
{
  return (wordCount << 16) | opcode;
}

// One specialisation run: instruction indices refer to the shader's instruction list, while words
// are read from and written to the output copy.
class Specialisation
{
public:
  Specialisation(const SpirvShader& shader, std::vector<uint32_t>& output)
      : m_shader(shader), m_output(output), m_work(s_working)
  {
  }

  void copyModule();
  bool applySpecConstants(const SpirvSpecConstant* specConstants, uint32_t specConstantCount);
  bool propagateConstants();
  void dropDeadDecorations();
  bool prunePhis();
  void packWords(bool optimize);

private:
  uint32_t firstWord(uint32_t instruction) const { return m_shader.instructions()[instruction].firstWord; }
  // An instruction counts as erased when its first output word is None; eraseInstruction sets
  // every word of it to None.
  bool erased(uint32_t instruction) const { return m_output[firstWord(instruction)] == None; }
  uint32_t definition(uint32_t id) const
  {
    // Returns None for an id outside the definition table instead of indexing past it.
    return id < m_shader.definitions().size() ? m_shader.definitions()[id] : None;
  }

  void eraseInstruction(uint32_t instruction);
  bool prunePhi(uint32_t instruction);
  bool parentBranchesTo(uint32_t parentLabel, uint32_t block) const;
  void foldInstruction(uint32_t instruction, uint32_t resultId);
  void foldBranch(uint32_t instruction);
  void releaseIds();
  void eraseUnreachableBlock(uint32_t label);

  const SpirvShader& m_shader;
  std::vector<uint32_t>& m_output;
  WorkingState& m_work;
};

// Must run first, because every later pass indexes the output and the working vectors that this
// sizes and fills from the shader.
void Specialisation::copyModule()
{
  m_work.values.assign(m_shader.definitions().size(), SpirvValueState());
  m_work.dependencyCounts = m_shader.dependencyCounts();
  m_work.dependentCounts = m_shader.dependentCounts();
  m_output.assign(m_shader.words(), m_shader.words() + m_shader.wordCount());
}

bool Specialisation::applySpecConstants(const SpirvSpecConstant* specConstants, uint32_t specConstantCount)
{
  const auto& slots = m_shader.specConstantSlots();
  for (uint32_t i = 0; i < specConstantCount; i++)
  {
    const SpirvSpecConstant& constant = specConstants[i];
    // Spec ids with no slot, or whose slot has no instruction, are skipped without error.
    if (constant.specId >= slots.size() || slots[constant.specId].instruction == None)
    {
      continue;
    }
    const SpirvShader::SpecConstantSlot& slot = slots[constant.specId];
    uint32_t* words = m_output.data() + firstWord(slot.instruction);
    const uint32_t opcode = opcodeOf(words[0]);
    // Only OpSpecConstant can be patched; any other instruction at the slot fails the whole run.
    if (opcode != OpSpecConstant)
    {
      std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
      return false;
    }
    const uint32_t wordCount = wordCountOf(words[0]);
    if (wordCount < 4)
    {
      std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
      return false;
    }
    // The words after opcode, result type and result id are the value. A 4-word constant takes
    // exactly one value; a 5-word one takes two.
    if (constant.values.size() != wordCount - 3)
    {
      std::fprintf(stderr,
                   "Optimization error. Value count for specialization constant %u differs from the expected size.\n",
                   constant.specId);
      return false;
    }
    // Only the opcode changes and the word count stays, so the instruction keeps its place and
    // every index into the output stays valid.
    words[0] = instructionWord(OpConstant, wordCount);
    std::copy(constant.values.begin(), constant.values.end(), words + 3);
    // The slot's SpecId decoration is erased together with the specialisation.
    eraseInstruction(slot.decoration);
  }
  return true;
}

// Walks the shader's evaluation order once. A non-phi instruction that meets an operand which has
// not been valued yet stops the run with an error.
bool Specialisation::propagateConstants()
{
  for (const uint32_t instruction : m_shader.evaluationOrder())
  {
    if (erased(instruction))
    {
      continue;
    }
    const uint32_t* words = m_output.data() + firstWord(instruction);
    const uint32_t opcode = opcodeOf(words[0]);
    bool hasResult = false;
    bool hasResultType = false;
    resultAndType(opcode, hasResult, hasResultType);
    if (hasResult)
    {
      // A phi first loses the pairs whose parent no longer branches to its block, so only live
      // incoming values decide its state.
      if (opcode == OpPhi && !prunePhi(instruction))
      {
        return false;
      }
      // Instructions with a result type hold the result id in word 2; others hold it in word 1.
      const uint32_t resultId = words[hasResultType ? 2 : 1];
      bool variable = false;
      uint32_t unsolved = None;
      forEachIdOperand(words,
                       [&](uint32_t word)
                       {
                         // The first variable or unsolved operand settles the outcome, so later
                         // operands are not examined.
                         if (variable || unsolved != None)
                         {
                           return;
                         }
                         const SpirvValueState& state = m_work.values[words[word]];
                         if (state.kind == SpirvValueState::Variable)
                         {
                           variable = true;
                         }
                         else if (state.kind == SpirvValueState::Unknown && opcode != OpPhi)
                         {
                           unsolved = words[word];
                         }
                       });
      // Phi operands are exempt from this check, because a phi may name values that come later in
      // evaluation order.
      if (unsolved != None)
      {
        std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", unsolved);
        return false;
      }
      // Any variable operand makes the result variable without folding, e.g. an integer add of a
      // constant and a loaded value.
      if (variable)
      {
        m_work.values[resultId] = {SpirvValueState::Variable, 0};
      }
      else
      {
        foldInstruction(instruction, resultId);
      }
    }
    else if ((opcode == OpBranchConditional && wordCountOf(words[0]) >= 4) ||
             (opcode == OpSwitch && wordCountOf(words[0]) >= 3))
    {
      // Only a constant condition or selector collapses the branch; a variable one leaves the
      // branch untouched.
      if (m_work.values[words[1]].kind == SpirvValueState::Constant)
      {
        foldBranch(instruction);
      }
    }
  }
  return true;
}

void Specialisation::foldInstruction(uint32_t instruction, uint32_t resultId)
{
  const uint32_t* words = m_output.data() + firstWord(instruction);
  const uint32_t opcode = opcodeOf(words[0]);
  const uint32_t wordCount = wordCountOf(words[0]);
  const auto& values = m_work.values;
  // Words 3 and 4 are ids only for the operations folded below; literals are never looked up.
  const bool foldable = opcode == 124 || opcode == OpLogicalNot || opcode == 200 || opcode == OpSelect ||
                        (opcode >= 128 && opcode <= 135) || (opcode >= 164 && opcode <= 179) ||
                        (opcode >= 194 && opcode <= 199);
  // A missing operand word reads as 0 rather than indexing past the instruction.
  const auto operand = [&](uint32_t word) { return foldable && word < wordCount ? values[words[word]].value : 0; };
  const uint32_t a = operand(3);
  const uint32_t b = operand(4);
  const auto sa = static_cast<int32_t>(a);
  const auto sb = static_cast<int32_t>(b);
  // Operations with two operands need both words; OpSelect needs three.
  const bool binary = wordCount >= 5;

  SpirvValueState result{SpirvValueState::Constant, 0};
  switch (opcode)
  {
  case OpConstantTrue:
    result.value = 1;
    break;
  case OpConstantFalse:
    result.value = 0;
    break;
  case OpConstant:
  {
    // Only a 32-bit OpTypeInt (width in the type's word 2) keeps the value; any other type, such
    // as a float or a 64-bit integer, makes the constant variable.
    const uint32_t type = definition(words[1]);
    const uint32_t* typeWords = type == None ? nullptr : m_output.data() + firstWord(type);
    if (wordCount >= 4 && typeWords != nullptr && opcodeOf(typeWords[0]) == OpTypeInt &&
        wordCountOf(typeWords[0]) >= 3 && typeWords[2] == 32)
    {
      result.value = words[3];
    }
    else
    {
      result.kind = SpirvValueState::Variable;
    }
    break;
  }
  case 124: // OpBitcast
    result.kind = wordCount >= 4 ? SpirvValueState::Constant : SpirvValueState::Variable;
    result.value = a;
    break;
  case OpSelect:
    if (wordCount >= 6)
    {
      // The chosen operand's state is copied whole, so selecting a variable yields a variable. For
      // example, a true condition (a = 1) picks word 4.
      result = values[words[a != 0 ? 4 : 5]];
    }
    else
    {
      result.kind = SpirvValueState::Variable;
    }
    break;
  case OpPhi:
    // A phi with a single incoming pair (3 + 2 words) takes that value; with two or more pairs it
    // is variable, even when they agree.
    if (wordCount == 5)
    {
      result = values[words[3]];
    }
    else
    {
      result.kind = SpirvValueState::Variable;
    }
    break;
  case OpLogicalNot:
    result.kind = wordCount >= 4 ? SpirvValueState::Constant : SpirvValueState::Variable;
    result.value = a == 0;
    break;
  case 200: // OpNot
    result.kind = wordCount >= 4 ? SpirvValueState::Constant : SpirvValueState::Variable;
    result.value = ~a;
    break;
  default:
    if (!binary)
    {
      result.kind = SpirvValueState::Variable;
      break;
    }
    switch (opcode)
    {
    case 128: // OpIAdd
      result.value = a + b;
      break;
    case 130: // OpISub
      result.value = a - b;
      break;
    case 132: // OpIMul
      result.value = a * b;
      break;
    case 134: // OpUDiv
      // A zero divisor (or the one signed quotient that overflows) is left to the GPU.
      result.kind = b != 0 ? SpirvValueState::Constant : SpirvValueState::Variable;
      result.value = b != 0 ? a / b : 0;
      break;
    case 135: // OpSDiv
      if (b == 0 || (sa == INT32_MIN && sb == -1))
      {
        result.kind = SpirvValueState::Variable;
      }
      else
      {
        result.value = static_cast<uint32_t>(sa / sb);
      }
      break;
    case 164: // OpLogicalEqual
      result.value = (a != 0) == (b != 0);
      break;
    case 165: // OpLogicalNotEqual
      result.value = (a != 0) != (b != 0);
      break;
    case 166: // OpLogicalOr
      result.value = (a | b) != 0;
      break;
    case 167: // OpLogicalAnd
      result.value = a != 0 && b != 0;
      break;
    case 170: // OpIEqual
      result.value = a == b;
      break;
    case 171: // OpINotEqual
      result.value = a != b;
      break;
    case 172: // OpUGreaterThan
      result.value = a > b;
      break;
    case 173: // OpSGreaterThan
      result.value = sa > sb;
      break;
    case 174: // OpUGreaterThanEqual
      result.value = a >= b;
      break;
    case 175: // OpSGreaterThanEqual
      result.value = sa >= sb;
      break;
    case 176: // OpULessThan
      result.value = a < b;
      break;
    case 177: // OpSLessThan
      result.value = sa < sb;
      break;
    case 178: // OpULessThanEqual
      result.value = a <= b;
      break;
    case 179: // OpSLessThanEqual
      result.value = sa <= sb;
      break;
    case 194: // OpShiftRightLogical
      // The shift count is taken modulo 32, e.g. a shift by 33 shifts by 1, which also keeps the
      // C++ shift defined.
      result.value = a >> (b & 31);
      break;
    case 195: // OpShiftRightArithmetic
      result.value = static_cast<uint32_t>(sa >> (b & 31));
      break;
    case 196: // OpShiftLeftLogical
      result.value = a << (b & 31);
      break;
    case 197: // OpBitwiseOr
      result.value = a | b;
      break;
    case 198: // OpBitwiseXor
      result.value = a ^ b;
      break;
    case 199: // OpBitwiseAnd
      result.value = a & b;
      break;
    default:
      result.kind = SpirvValueState::Variable;
      break;
    }
    break;
  }
  // The state is stored even when Variable, so later users of this result see it as decided rather
  // than unsolved.
  m_work.values[resultId] = result;
}

// Rewrites a branch whose condition is constant into an unconditional one and erases the blocks it
// no longer reaches; the condition then loses this use.
void Specialisation::foldBranch(uint32_t instruction)
{
  const uint32_t j = firstWord(instruction);
  uint32_t* words = m_output.data() + j;
  const uint32_t opcode = opcodeOf(words[0]);
  const uint32_t wordCount = wordCountOf(words[0]);
  const uint32_t condition = words[1];
  const uint32_t value = m_work.values[condition].value;
  bool releaseCondition = true;

  if (opcode == OpBranchConditional)
  {
    const uint32_t taken = value != 0 ? words[2] : words[3];
    eraseUnreachableBlock(value != 0 ? words[3] : words[2]);
    uint32_t start = j;
    // A 3-word OpSelectionMerge directly before the branch is folded too: its merge block loses a
    // reference, and both instructions become one OpBranch starting at the merge's first word.
    if (instruction > 0 && firstWord(instruction - 1) + 3 == j &&
        m_output[j - 3] == instructionWord(OpSelectionMerge, 3))
    {
      eraseUnreachableBlock(m_output[j - 2]);
      start = j - 3;
    }
    // A block that branches to itself may have been removed with the other label.
    if (m_output[j] == None || m_output[start] == None)
    {
      return;
    }
    // Example: merge (3 words) plus conditional branch (4 words) gives 7 words set to None; then
    // the first two hold OpBranch and its target. The branch's own first word stays None, so it
    // counts as erased.
    std::fill(m_output.begin() + start, m_output.begin() + j + wordCount, None);
    m_output[start] = instructionWord(OpBranch, 2);
    m_output[start + 1] = taken;
  }
  else
  {
    uint32_t taken = None;
    // Case pairs start at word 3 as literal then label. Each case label that does not match loses
    // one incoming branch; a matching one becomes the target.
    for (uint32_t word = 3; word + 1 < wordCount; word += 2)
    {
      if (words[word] != value)
      {
        eraseUnreachableBlock(words[word + 1]);
      }
      else
      {
        taken = words[word + 1];
      }
    }
    // With a matching case the default becomes unreachable; with no match the default is the
    // target.
    if (taken != None)
    {
      eraseUnreachableBlock(words[2]);
    }
    else
    {
      taken = words[2];
    }
    if (m_output[j] == None)
    {
      return;
    }
    // The selector becomes the module's first integer constant, unless that one is gone already; the old
    // selector then stays.
    uint32_t selector = m_shader.switchSelectorConstant();
    const uint32_t selectorInstruction = definition(selector);
    if (selectorInstruction == None || erased(selectorInstruction))
    {
      selector = condition;
      releaseCondition = false;
    }
    else
    {
      // The new selector gains a use, which keeps releaseIds from erasing its definition.
      m_work.dependentCounts[selectorInstruction]++;
    }
    std::fill(m_output.begin() + j, m_output.begin() + j + wordCount, None);
    m_output[j] = instructionWord(OpSwitch, 3);
    m_output[j + 1] = selector;
    m_output[j + 2] = taken;
  }
  // Releasing the condition can erase its definition and, in turn, values that only it used. This
  // is skipped when the switch kept the old selector.
  if (releaseCondition)
  {
    m_work.idStack.push_back(condition);
    releaseIds();
  }
}

// Drops one use per stacked id. For example, if a branch condition comes from a compare, the
// compare is erased, then an add feeding it if that was the add's last use.
void Specialisation::releaseIds()
{
  while (!m_work.idStack.empty())
  {
    const uint32_t id = m_work.idStack.back();
    m_work.idStack.pop_back();
    const uint32_t instruction = definition(id);
    // Ids with no definition, already erased, or already at zero uses are ignored, so an extra
    // release cannot underflow the count.
    if (instruction == None || erased(instruction) || m_work.dependentCounts[instruction] == 0)
    {
      continue;
    }
    if (--m_work.dependentCounts[instruction] == 0)
    {
      const uint32_t* words = m_output.data() + firstWord(instruction);
      forEachIdOperand(words, [&](uint32_t word) { m_work.idStack.push_back(words[word]); });
      eraseInstruction(instruction);
    }
  }
}

// Removes one incoming branch from the labelled block. A block left with none is erased from its
// label through its terminator, and its successors and operands each lose a use.
void Specialisation::eraseUnreachableBlock(uint32_t label)
{
  const uint32_t instructionCount = static_cast<uint32_t>(m_shader.instructions().size());
  // Ids of removed instructions are released after the whole walk, so the stack holds them meanwhile.
  const size_t idBase = m_work.idStack.size();
  m_work.labelStack.push_back(label);
  while (!m_work.labelStack.empty())
  {
    const uint32_t blockLabel = m_work.labelStack.back();
    m_work.labelStack.pop_back();
    const uint32_t start = definition(blockLabel);
    if (start == None || erased(start) || m_work.dependencyCounts[start] == 0)
    {
      continue;
    }
    // A block still reached from elsewhere, e.g. a merge block that the taken branch also leads
    // to, is kept.
    if (--m_work.dependencyCounts[start] != 0)
    {
      continue;
    }
    // A block's instructions run contiguously from its label; erased ones are skipped, and the
    // walk stops after the first live terminator.
    for (uint32_t instruction = start; instruction < instructionCount; instruction++)
    {
      if (erased(instruction))
      {
        continue;
      }
      const uint32_t* words = m_output.data() + firstWord(instruction);
      const uint32_t opcode = opcodeOf(words[0]);
      forEachLabelOperand(words, [&](uint32_t word) { m_work.labelStack.push_back(words[word]); });
      forEachIdOperand(words, [&](uint32_t word) { m_work.idStack.push_back(words[word]); });
      eraseInstruction(instruction);
      if (isBlockTerminator(opcode))
      {
        break;
      }
    }
  }
  if (m_work.idStack.size() > idBase)
  {
    releaseIds();
  }
}

// Finds the parent block's first live terminator and reports whether it names the block; returns
// and other non-branch terminators count as not branching.
bool Specialisation::parentBranchesTo(uint32_t parentLabel, uint32_t block) const
{
  const uint32_t start = definition(parentLabel);
  if (start == None || erased(start))
  {
    return false;
  }
  const uint32_t instructionCount = static_cast<uint32_t>(m_shader.instructions().size());
  for (uint32_t instruction = start; instruction < instructionCount; instruction++)
  {
    if (erased(instruction))
    {
      continue;
    }
    const uint32_t* words = m_output.data() + firstWord(instruction);
    const uint32_t opcode = opcodeOf(words[0]);
    if (!isBlockTerminator(opcode))
    {
      continue;
    }
    if (opcode != OpBranch && opcode != OpBranchConditional && opcode != OpSwitch)
    {
      return false;
    }
    bool found = false;
    forEachLabelOperand(words, [&](uint32_t word) { found = found || words[word] == block; });
    return found;
  }
  return false;
}

// Keeps only the (value, parent) pairs whose parent still branches to the phi's block and moves
// them to the front; dropped values lose a use.
bool Specialisation::prunePhi(uint32_t instruction)
{
  uint32_t label = None;
  // The nearest preceding OpLabel is looked up in the shader's original words, so a label erased
  // since is still found and then rejected below.
  for (uint32_t candidate = instruction; candidate >= 1; candidate--)
  {
    if (opcodeOf(m_shader.words()[firstWord(candidate)]) == OpLabel)
    {
      label = candidate;
      break;
    }
  }
  if (label == None || erased(label))
  {
    std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
    return false;
  }
  const uint32_t block = m_output[firstWord(label) + 1];
  const uint32_t j = firstWord(instruction);
  const uint32_t wordCount = wordCountOf(m_output[j]);
  uint32_t kept = 0;
  // Pairs start at word 3. For example, a 9-word phi with three pairs whose second parent no
  // longer branches here keeps two pairs and shrinks to 7 words, with the last two words set to
  // None.
  for (uint32_t word = 3; word + 1 < wordCount; word += 2)
  {
    const uint32_t value = m_output[j + word];
    const uint32_t parent = m_output[j + word + 1];
    if (parentBranchesTo(parent, block))
    {
      m_output[j + 3 + kept * 2] = value;
      m_output[j + 4 + kept * 2] = parent;
      kept++;
    }
    else
    {
      m_work.droppedValues.push_back(value);
    }
  }
  const uint32_t keptCount = 3 + kept * 2;
  std::fill(m_output.begin() + j + keptCount, m_output.begin() + j + wordCount, None);
  m_output[j] = instructionWord(OpPhi, keptCount);
  m_work.idStack.insert(m_work.idStack.end(), m_work.droppedValues.begin(), m_work.droppedValues.end());
  m_work.droppedValues.clear();
  releaseIds();
  return true;
}

// Erases each decoration whose target id has lost its defining instruction, so no decoration names
// a removed id.
void Specialisation::dropDeadDecorations()
{
  for (const uint32_t decoration : m_shader.decorationInstructions())
  {
    const uint32_t j = firstWord(decoration);
    if (erased(decoration) || wordCountOf(m_output[j]) < 2)
    {
      continue;
    }
    const uint32_t target = m_output[j + 1];
    if (target == None)
    {
      continue;
    }
    const uint32_t instruction = definition(target);
    if (instruction == None || erased(instruction))
    {
      eraseInstruction(decoration);
    }
  }
}

bool Specialisation::prunePhis()
{
  for (const uint32_t phi : m_shader.phiInstructions())
  {
    if (!erased(phi) && !prunePhi(phi))
    {
      return false;
    }
  }
  return true;
}

// Compacts the output in place, instruction by instruction, moving live words toward the front.
// When optimising it also drops the debug instructions OpSource, OpName and OpMemberName.
void Specialisation::packWords(bool optimize)
{
  // The first five words, the SPIR-V module header, stay where they are.
  uint32_t kept = 5;
  const uint32_t instructionCount = static_cast<uint32_t>(m_shader.instructions().size());
  for (uint32_t instruction = 0; instruction < instructionCount; instruction++)
  {
    const uint32_t j = firstWord(instruction);
    const uint32_t word = m_output[j];
    const uint32_t opcode = opcodeOf(word);
    const uint32_t wordCount = wordCountOf(word);
    if (word == None || wordCount == 0 ||
        (optimize && (opcode == OpSource || opcode == OpName || opcode == OpMemberName)))
    {
      continue;
    }
    std::copy(m_output.begin() + j, m_output.begin() + j + wordCount, m_output.begin() + kept);
    kept += wordCount;
  }
  m_output.resize(kept);
}

// Sets every word of the instruction to None; an already erased or zero-length instruction is left
// alone, so repeated erasure has no further effect.
void Specialisation::eraseInstruction(uint32_t instruction)
{
  const uint32_t j = firstWord(instruction);
  const uint32_t word = m_output[j];
  if (word == None || wordCountOf(word) == 0)
  {
    return;
  }
  std::fill(m_output.begin() + j, m_output.begin() + j + wordCountOf(word), None);
}

} // namespace

// Writes the specialised module into output; when this returns false, output may hold a partly
// processed copy.
bool SpirvOptimizer::run(const SpirvShader& shader, const SpirvSpecConstant* specConstants, uint32_t specConstantCount,
                         std::vector<uint32_t>& output, bool optimize)
{
  Specialisation specialisation(shader, output);
  specialisation.copyModule();
  if (!specialisation.applySpecConstants(specConstants, specConstantCount))
  {
    return false;
  }
  // Without optimize, nothing is folded and no blocks are removed; only spec constants are patched
  // and phis pruned.
  if (optimize)
  {
    if (!specialisation.propagateConstants())
    {
      return false;
    }
    specialisation.dropDeadDecorations();
  }
  // Runs in both modes, after branch folding has erased blocks, so each phi keeps only parents
  // that still branch to it.
  if (!specialisation.prunePhis())
  {
    return false;
  }
  specialisation.packWords(optimize);
  return true;
}

} // namespace Kiln

/*
 * Parses a SPIR-V word stream in three passes, which parse runs in order. readInstructions checks
 * the header and records where each instruction starts and which instruction defines each result
 * id. buildGraph links every instruction to the instructions it uses and collects SpecId
 * decorations. sortInstructions orders the graph so that each instruction follows everything it
 * depends on. Each dependency is an edge prepended to a singly linked list in m_dependentNodes,
 * whose head is kept in the source instruction; each pass reads tables filled by the one before
 * it, so a failure stops the chain and leaves the object partly filled.
 */
#include "kiln/shaders/SpirvShader.h"

#include "kiln/shaders/SpirvOpcodes.h"

#include <algorithm>
#include <cstdio>

namespace Kiln
{

using namespace Spirv;

namespace
{

// Compared against the first header word as read in host byte order, so a byte-swapped module
// fails this check.
constexpr uint32_t MagicNumber = 0x07230203u;
constexpr uint32_t MaxVersion = 0x10600u;
// The SPIR-V header is five words (magic, version, generator, id bound, schema); the first
// instruction starts after them.
constexpr uint32_t HeaderWords = 5;

} // namespace

bool SpirvShader::parse(const void* data, size_t size)
{
  // Resetting first keeps a second parse on the same object from inheriting tables from the
  // previous module, and && stops at the first pass that fails.
  reset();
  return readInstructions(data, size) && buildGraph() && sortInstructions();
}

void SpirvShader::reset()
{
  m_words = nullptr;
  m_wordCount = 0;
  m_instructions.clear();
  m_dependencyCounts.clear();
  m_dependentCounts.clear();
  m_evaluationOrder.clear();
  m_definitions.clear();
  m_specConstantSlots.clear();
  m_decorationInstructions.clear();
  m_phiInstructions.clear();
  m_dependentNodes.clear();
  m_switchSelectorConstant = None;
}

bool SpirvShader::readInstructions(const void* data, size_t size)
{
  // m_words points into the caller's buffer, and because the word count is size / 4, a trailing
  // partial word is never read.
  m_words = static_cast<const uint32_t*>(data);
  if (size < HeaderWords * 4)
  {
    std::fprintf(stderr, "Not enough words in SPIR-V.\n");
    return false;
  }
  // Keeps the word count within uint32_t, which every index and word offset below uses.
  if (size / 4 > UINT32_MAX)
  {
    std::fprintf(stderr, "SPIR-V module is too large.\n");
    return false;
  }
  m_wordCount = static_cast<uint32_t>(size / 4);
  if (m_words[0] != MagicNumber)
  {
    std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
    return false;
  }
  if (m_words[1] > MaxVersion)
  {
    std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                 MaxVersion);
    return false;
  }
  // Every result id must be below the bound, so it sizes m_definitions directly.
  const uint32_t bound = m_words[3];
  if (bound > MaxIdBound)
  {
    std::fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
    return false;
  }
  // Every instruction takes at least one word, so the module's size caps the reservations too.
  const uint32_t reserved = std::min(bound, m_wordCount);
  m_instructions.reserve(reserved);
  m_dependentNodes.reserve(reserved);
  // Every id starts undefined; an id that no instruction defines stays None and is reported later
  // by definitionOf.
  m_definitions.assign(bound, None);

  for (uint32_t word = HeaderWords; word < m_wordCount;)
  {
    const uint32_t opcode = opcodeOf(m_words[word]);
    const uint32_t count = wordCountOf(m_words[word]);
    // Subtracting instead of adding keeps word + count from overflowing: with 10 words and word 8,
    // only counts 1 and 2 pass.
    if (count == 0 || count > m_wordCount - word)
    {
      std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %u.\n", count, word);
      return false;
    }
    bool hasResult = false;
    bool hasResultType = false;
    resultAndType(opcode, hasResult, hasResultType);
    const uint32_t index = static_cast<uint32_t>(m_instructions.size());
    if (hasResult)
    {
      // With a result type the layout is opcode, type, result; for OpConstant, word 2 is the
      // result id and word 3 the value.
      const uint32_t resultWord = hasResultType ? 2 : 1;
      // An instruction too short to hold its result word is refused, so the id is never read past
      // its end.
      if (resultWord >= count)
      {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %u.\n", count, word);
        return false;
      }
      const uint32_t id = m_words[word + resultWord];
      if (id >= bound)
      {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
        return false;
      }
      // A later definition of the same id overwrites the earlier one.
      m_definitions[id] = index;
    }
    if (opcode == OpDecorate || opcode == OpMemberDecorate)
    {
      // Decoration and phi indices are kept so later code can visit them without scanning the
      // whole module.
      m_decorationInstructions.push_back(index);
    }
    else if (opcode == OpPhi)
    {
      m_phiInstructions.push_back(index);
    }
    // dependentsHead starts empty; buildGraph fills it only after every definition is known, so
    // forward references resolve.
    m_instructions.push_back({word, None});
    word += count;
  }
  return true;
}

uint32_t SpirvShader::definitionOf(uint32_t id, const char* invalidMessage) const
{
  // An id past the bound gets the caller's message, while an in-range id that nothing defines gets
  // the generic one; both return None.
  if (id >= m_definitions.size())
  {
    std::fprintf(stderr, invalidMessage, id);
    return None;
  }
  if (m_definitions[id] == None)
  {
    std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
  }
  return m_definitions[id];
}

void SpirvShader::addEdge(uint32_t from, uint32_t to)
{
  // Prepends the node, so walking from dependentsHead visits an instruction's dependents newest
  // first; from must already index m_instructions.
  m_dependentNodes.push_back({to, m_instructions[from].dependentsHead});
  m_instructions[from].dependentsHead = static_cast<uint32_t>(m_dependentNodes.size() - 1);
}

bool SpirvShader::buildGraph()
{
  bool hasSwitch = false;
  const uint32_t instructionCount = static_cast<uint32_t>(m_instructions.size());
  for (uint32_t index = 0; index < instructionCount; index++)
  {
    // Edges run from what is used to what uses it: a type and each id operand point to the
    // instruction using them, a branch points to each label it targets, and a phi's parent labels
    // point to the phi.
    const uint32_t j = m_instructions[index].firstWord;
    const uint32_t* instruction = m_words + j;
    const uint32_t opcode = opcodeOf(instruction[0]);
    const uint32_t count = wordCountOf(instruction[0]);
    if (!isSupportedOpcode(opcode))
    {
      std::fprintf(stderr, "%s is not supported yet.\n", opcodeName(opcode));
      return false;
    }

    bool hasResult = false;
    bool hasResultType = false;
    resultAndType(opcode, hasResult, hasResultType);
    if (hasResultType)
    {
      const uint32_t type = definitionOf(instruction[1], "SPIR-V Parsing error. Invalid Type ID: %u.\n");
      if (type == None)
      {
        return false;
      }
      addEdge(type, index);
      // Remembers the result id of the first OpConstant whose type is an OpTypeInt; it is required
      // only when the module has an OpSwitch, which is checked after the loop.
      if (opcode == OpConstant && m_switchSelectorConstant == None &&
          opcodeOf(m_words[m_instructions[type].firstWord]) == OpTypeInt)
      {
        m_switchSelectorConstant = instruction[2];
      }
    }

    bool valid = true;
    forEachIdOperand(instruction,
                     [&](uint32_t word)
                     {
                       // The visitors cannot stop early, so after the first bad operand the rest
                       // are skipped through valid.
                       if (!valid)
                       {
                         return;
                       }
                       const uint32_t operand =
                           definitionOf(instruction[word], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
                       if (operand == None)
                       {
                         valid = false;
                         return;
                       }
                       addEdge(operand, index);
                     });
    forEachLabelOperand(instruction,
                        [&](uint32_t word)
                        {
                          if (!valid)
                          {
                            return;
                          }
                          const uint32_t label = instruction[word];
                          if (label >= m_definitions.size() || m_definitions[label] == None)
                          {
                            std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", label);
                            valid = false;
                            return;
                          }
                          // The target label's instruction is ordered after the branch that
                          // reaches it.
                          addEdge(index, m_definitions[label]);
                        });
    if (!valid)
    {
      return false;
    }

    if (opcode == OpDecorate && count >= 4 && instruction[2] == DecorationSpecId)
    {
      const uint32_t target = instruction[1];
      const uint32_t specId = instruction[3];
      // Capping the SpecId bounds the resize below, which would otherwise allocate a table as
      // large as any SpecId given.
      if (specId > MaxIdBound)
      {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid SpecId: %u.\n", specId);
        return false;
      }
      if (m_specConstantSlots.size() <= specId)
      {
        // Unused SpecIds keep {None, None}; a repeated SpecId overwrites the earlier slot.
        m_specConstantSlots.resize(specId + 1, {None, None});
      }
      // The target was checked as an id operand above.
      m_specConstantSlots[specId] = {m_definitions[target], index};
    }
    else if (opcode == OpSwitch)
    {
      hasSwitch = true;
    }
    else if (opcode == OpPhi)
    {
      // OpPhi words are opcode, type, result, then value and parent pairs, so parents sit at words
      // 4, 6, 8 and so on.
      for (uint32_t word = 4; word < count; word += 2)
      {
        const uint32_t parent = instruction[word];
        if (parent >= m_definitions.size() || m_definitions[parent] == None)
        {
          std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
          return false;
        }
        addEdge(m_definitions[parent], index);
      }
    }
  }
  if (hasSwitch && m_switchSelectorConstant == None)
  {
    std::fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                         "instruction automatically is not supported yet.\n");
    return false;
  }
  return true;
}

bool SpirvShader::sortInstructions()
{
  const size_t instructionCount = m_instructions.size();
  // dependentCounts counts each instruction's outgoing edges and dependencyCounts its incoming
  // ones.
  m_dependencyCounts.assign(instructionCount, 0);
  m_dependentCounts.assign(instructionCount, 0);
  for (size_t index = 0; index < instructionCount; index++)
  {
    // An operand used twice gives two edges and is counted twice, which the decrements below match
    // one for one.
    for (uint32_t node = m_instructions[index].dependentsHead; node != None; node = m_dependentNodes[node].next)
    {
      m_dependentCounts[index]++;
      m_dependencyCounts[m_dependentNodes[node].instruction]++;
    }
  }

  // A working copy, so dependencyCounts keeps the full in-degree after the sort.
  std::vector<uint32_t> remaining = m_dependencyCounts;
  std::vector<uint32_t> stack;
  std::vector<uint32_t> order;
  order.reserve(instructionCount);
  for (size_t index = 0; index < instructionCount; index++)
  {
    if (remaining[index] == 0)
    {
      stack.push_back(static_cast<uint32_t>(index));
    }
  }
  // Pops an instruction with no unplaced dependencies and releases each dependent whose last
  // dependency it was.
  while (!stack.empty())
  {
    const uint32_t current = stack.back();
    stack.pop_back();
    order.push_back(current);
    for (uint32_t node = m_instructions[current].dependentsHead; node != None; node = m_dependentNodes[node].next)
    {
      const uint32_t dependent = m_dependentNodes[node].instruction;
      if (--remaining[dependent] == 0)
      {
        stack.push_back(dependent);
      }
    }
  }
  // Instructions on a cycle never reach zero and are never pushed, so a short order means a cycle,
  // for example a loop whose branch and phi edges close a ring.
  if (order.size() < instructionCount)
  {
    std::fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                         "(possibly from loop operations).\n");
    return false;
  }

  // A level is the longest path from an instruction without dependencies: a type is at 0, a
  // constant of that type at 1, and an instruction using two such constants at 2.
  std::vector<uint32_t> levels(instructionCount, 0);
  for (const uint32_t current : order)
  {
    for (uint32_t node = m_instructions[current].dependentsHead; node != None; node = m_dependentNodes[node].next)
    {
      uint32_t& level = levels[m_dependentNodes[node].instruction];
      level = std::max(level, levels[current] + 1);
    }
  }
  m_evaluationOrder.resize(instructionCount);
  for (size_t index = 0; index < instructionCount; index++)
  {
    m_evaluationOrder[index] = static_cast<uint32_t>(index);
  }
  // Ordering by level keeps every instruction after its dependencies, and stable_sort keeps module
  // order within a level.
  std::stable_sort(m_evaluationOrder.begin(), m_evaluationOrder.end(),
                   [&levels](uint32_t a, uint32_t b) { return levels[a] < levels[b]; });
  return true;
}

} // namespace Kiln

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kiln
{

// A SPIR-V module read once into a graph of instructions, so that it can be specialised many times without
// parsing again. The module's words are not copied: they must outlive the object. After parse the object is
// only read, by any number of threads.
class SpirvShader
{
public:
  struct Instruction
  {
    uint32_t firstWord;
    uint32_t dependentsHead;
  };

  struct ListNode
  {
    uint32_t instruction;
    uint32_t next;
  };

  struct SpecConstantSlot
  {
    uint32_t instruction;
    uint32_t decoration;
  };

  // Ids beyond SPIR-V's universal id limit are refused.
  static constexpr uint32_t MaxIdBound = 0x3FFFFF;

  // True when the module was read; on false the object is partly filled and must not be specialised.
  bool parse(const void* data, size_t size);
  void reset();

  const uint32_t* words() const { return m_words; }
  uint32_t wordCount() const { return m_wordCount; }
  const std::vector<Instruction>& instructions() const { return m_instructions; }
  const std::vector<uint32_t>& dependencyCounts() const { return m_dependencyCounts; }
  const std::vector<uint32_t>& dependentCounts() const { return m_dependentCounts; }
  const std::vector<uint32_t>& evaluationOrder() const { return m_evaluationOrder; }
  const std::vector<uint32_t>& definitions() const { return m_definitions; }
  const std::vector<SpecConstantSlot>& specConstantSlots() const { return m_specConstantSlots; }
  const std::vector<uint32_t>& decorationInstructions() const { return m_decorationInstructions; }
  const std::vector<uint32_t>& phiInstructions() const { return m_phiInstructions; }
  const std::vector<ListNode>& dependentNodes() const { return m_dependentNodes; }
  uint32_t switchSelectorConstant() const { return m_switchSelectorConstant; }

private:
  bool readInstructions(const void* data, size_t size);
  bool buildGraph();
  bool sortInstructions();
  void addEdge(uint32_t from, uint32_t to);
  // The instruction that defines id, or None after writing the message for an unknown or out-of-range id.
  uint32_t definitionOf(uint32_t id, const char* invalidMessage) const;

  const uint32_t* m_words = nullptr;
  uint32_t m_wordCount = 0;
  std::vector<Instruction> m_instructions;
  std::vector<uint32_t> m_dependencyCounts;
  std::vector<uint32_t> m_dependentCounts;
  std::vector<uint32_t> m_evaluationOrder;
  std::vector<uint32_t> m_definitions;
  std::vector<SpecConstantSlot> m_specConstantSlots;
  std::vector<uint32_t> m_decorationInstructions;
  std::vector<uint32_t> m_phiInstructions;
  std::vector<ListNode> m_dependentNodes;
  uint32_t m_switchSelectorConstant = 0xFFFFFFFFu;
};

} // namespace Kiln

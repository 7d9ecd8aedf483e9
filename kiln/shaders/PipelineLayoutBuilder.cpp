/*
 * Builds a pipeline-layout description in steps: begin resets all state, addPushConstant and
 * addDescriptorSet append, and end sets the pointers the description carries. Every set's ranges
 * are gathered into one growing array. Their immutable samplers are copied into a list whose
 * elements never move, so the description no longer depends on the callers' set descriptions.
 */
#include "kiln/shaders/PipelineLayoutBuilder.h"

namespace Kiln
{

void PipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout)
{
  // The whole description is cleared, so counts and pointers from an earlier build never carry
  // over.
  m_layoutDesc = {};
  m_layoutDesc.isLocal = isLocal;
  m_layoutDesc.allowInputLayout = allowInputLayout;
  m_pushConstantRanges.clear();
  m_descriptorRanges.clear();
  m_descriptorSetDescs.clear();
  m_rangeStarts.clear();
  m_samplerCopies.clear();
  m_open = true;
}

void PipelineLayoutBuilder::addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                                            uint32_t stageFlags)
{
  m_pushConstantRanges.push_back({binding, set, offset, size, stageFlags});
  m_layoutDesc.pushConstantRangesCount++;
}

uint32_t PipelineLayoutBuilder::addDescriptorSet(const easel::RenderDescriptorSetDesc& setLayoutDesc)
{
  const uint32_t setIndex = m_layoutDesc.descriptorSetDescsCount;
  // Records where this set's ranges start, because the array's address is only final at end.
  m_rangeStarts.push_back(uint32_t(m_descriptorRanges.size()));
  m_descriptorSetDescs.push_back(setLayoutDesc);
  for (uint32_t i = 0; i < setLayoutDesc.descriptorRangesCount; i++)
  {
    easel::RenderDescriptorRange range = setLayoutDesc.descriptorRanges[i];
    if (range.immutableSampler != nullptr)
    {
      const std::vector<const easel::RenderSampler*>& copy =
          m_samplerCopies.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
      range.immutableSampler = copy.data();
    }
    m_descriptorRanges.push_back(range);
  }
  m_layoutDesc.descriptorSetDescsCount++;
  return setIndex;
}

void PipelineLayoutBuilder::end()
{
  // With no push constants, the pointer stays as begin left it.
  if (m_layoutDesc.pushConstantRangesCount != 0)
  {
    m_layoutDesc.pushConstantRanges = m_pushConstantRanges.data();
  }
  if (m_layoutDesc.descriptorSetDescsCount != 0)
  {
    // The ranges may have moved while the array grew.
    for (size_t i = 0; i < m_descriptorSetDescs.size(); i++)
    {
      // For example, if set 0 has 3 ranges, set 1 starts at offset 3.
      m_descriptorSetDescs[i].descriptorRanges = m_descriptorRanges.data() + m_rangeStarts[i];
    }
    m_layoutDesc.descriptorSetDescs = m_descriptorSetDescs.data();
  }
  m_open = false;
}

} // namespace Kiln

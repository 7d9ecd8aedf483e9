#pragma once

#include "easel/RenderDescriptorSet.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace Kiln
{

// Collects push-constant ranges and descriptor-set layouts into a pipeline-layout description, from which any
// number of independent layouts can be created. The description points into the builder until the next begin.
class PipelineLayoutBuilder
{
public:
  void begin(bool isLocal, bool allowInputLayout);
  void addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size, uint32_t stageFlags);
  // Returns the set index: 0 for the first set after begin, then 1, 2, ...
  uint32_t addDescriptorSet(const easel::RenderDescriptorSetDesc& setLayoutDesc);
  void end();

  const easel::RenderPipelineLayoutDesc& desc() const { return m_layoutDesc; }

private:
  std::vector<easel::RenderPushConstantRange> m_pushConstantRanges;
  std::list<std::vector<const easel::RenderSampler*>> m_samplerCopies;
  std::vector<easel::RenderDescriptorRange> m_descriptorRanges;
  std::vector<easel::RenderDescriptorSetDesc> m_descriptorSetDescs;
  std::vector<uint32_t> m_rangeStarts;
  easel::RenderPipelineLayoutDesc m_layoutDesc;
  bool m_open = false;
};

} // namespace Kiln

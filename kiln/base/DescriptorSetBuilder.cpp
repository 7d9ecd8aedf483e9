/*
 * Builds a layout in the order begin, add calls, end, after which create makes the set from it.
 * Each add appends a range and advances a running descriptor count, so a range's returned index is
 * the sum of the counts before it. Fixed sampler arrays are copied into list nodes the builder
 * owns, so the layout's pointers stay valid until the next begin.
 */
#include "kiln/base/DescriptorSetBuilder.h"

namespace Kiln
{

void DescriptorSetBuilder::begin()
{
  m_samplerArrays.clear();
  m_ranges.clear();
  m_descriptorCount = 0;
  m_setDesc = {};
  m_open = true;
}

uint32_t DescriptorSetBuilder::addRange(easel::RenderDescriptorRangeType type, uint32_t binding, uint32_t count)
{
  easel::RenderDescriptorRange range;
  range.type = type;
  range.count = count;
  range.binding = binding;
  m_ranges.push_back(range);
  // Example: a range of 4 then one of 3 return 0 and 4, leaving the count at 7.
  const uint32_t first = m_descriptorCount;
  m_descriptorCount += count;
  return first;
}

uint32_t DescriptorSetBuilder::addImmutableSamplers(uint32_t binding, const easel::RenderSampler* const* samplers,
                                                    uint32_t count)
{
  const std::vector<const easel::RenderSampler*>& copy = m_samplerArrays.emplace_back(samplers, samplers + count);
  easel::RenderDescriptorRange range;
  range.type = easel::RenderDescriptorRangeType::SAMPLER;
  range.count = count;
  range.binding = binding;
  range.immutableSampler = copy.data();
  m_ranges.push_back(range);
  const uint32_t first = m_descriptorCount;
  m_descriptorCount += count;
  return first;
}

void DescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize)
{
  // The desc points into m_ranges, so ranges added later show in it only after another end.
  m_setDesc.descriptorRanges = m_ranges.data();
  m_setDesc.descriptorRangesCount = uint32_t(m_ranges.size());
  m_setDesc.lastRangeIsBoundless = lastRangeIsBoundless;
  m_setDesc.boundlessRangeSize = boundlessRangeSize;
  m_open = false;
}

void DescriptorSetBuilder::create(easel::RenderDevice* device)
{
  // A null device leaves any existing set as it was.
  if (device != nullptr)
  {
    m_descriptorSet = device->createDescriptorSet(m_setDesc);
  }
}

void DescriptorSetBuilder::copyLayout(const DescriptorSetBuilder& other)
{
  // begin drops this builder's own sampler copies first; the other's fixed samplers are copied
  // again, so no range points into the other builder.
  begin();
  for (const easel::RenderDescriptorRange& range : other.m_ranges)
  {
    if (range.immutableSampler != nullptr)
    {
      addImmutableSamplers(range.binding, range.immutableSampler, range.count);
    }
    else
    {
      addRange(range.type, range.binding, range.count);
    }
  }
  end(other.m_setDesc.lastRangeIsBoundless, other.m_setDesc.boundlessRangeSize);
}

SamplerSet::~SamplerSet()
{
  for (int i = Count - 1; i >= 0; i--)
  {
    samplers[i].reset();
  }
}

} // namespace Kiln

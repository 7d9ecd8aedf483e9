/*
 * Turns descriptor-set and pipeline-layout descriptions into heap positions and a flat
 * root-parameter list. DescriptorSetSlots::build expands one set into per-descriptor entries; slot
 * then maps a flat binding index to a heap position bounded by the set's counts, and dropHeap
 * voids one heap. RootParameterLayout::build fills the parameter, range, static-sampler and index
 * lists that a root signature is made from. Both builds reset their state first, so they can be
 * rerun on a new description.
 */
#include "easel/RootParameterLayout.h"

#include <algorithm>

namespace easel
{

namespace
{

bool IsTableSampler(const RenderDescriptorRange& range)
{
  // Sampler ranges with an immutable sampler are not table samplers; the layout build turns them
  // into static samplers instead.
  return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr;
}

} // namespace

void DescriptorSetSlots::build(const RenderDescriptorSetDesc& desc)
{
  m_entries.clear();
  m_viewCount = 0;
  m_samplerCount = 0;
  const uint32_t rangeCount = desc.descriptorRanges != nullptr ? desc.descriptorRangesCount : 0;
  // A boundless flag on a set with no ranges is ignored.
  const bool boundless = desc.lastRangeIsBoundless && rangeCount > 0;
  const uint32_t boundedCount = boundless ? rangeCount - 1 : rangeCount;
  // Each bounded range adds one entry per descriptor, so a range of count 3 takes three
  // consecutive flat indices.
  for (uint32_t r = 0; r < boundedCount; r++)
  {
    const RenderDescriptorRange& range = desc.descriptorRanges[r];
    for (uint32_t d = 0; d < range.count; d++)
    {
      if (IsTableSampler(range))
      {
        m_entries.push_back({range.type, DescriptorHeapKind::SAMPLER, m_samplerCount++});
      }
      else if (range.immutableSampler != nullptr)
      {
        // Static samplers of the root signature: no slot of their own.
        m_entries.push_back({range.type, DescriptorHeapKind::NONE, m_viewCount});
      }
      else
      {
        m_entries.push_back({range.type, DescriptorHeapKind::VIEW, m_viewCount++});
      }
    }
  }
  // The boundless range gets a single entry and reserves boundlessRangeSize positions; CBV x2,
  // SAMPLER x1 and then a boundless SRV of 100 give entries VIEW 0, VIEW 1, SAMPLER 0 and VIEW 2,
  // with 102 views and 1 sampler.
  if (boundless)
  {
    const RenderDescriptorRange& last = desc.descriptorRanges[rangeCount - 1];
    if (last.type == RenderDescriptorRangeType::SAMPLER)
    {
      m_entries.push_back({last.type, DescriptorHeapKind::SAMPLER, m_samplerCount});
      m_samplerCount += desc.boundlessRangeSize;
    }
    else
    {
      m_entries.push_back({last.type, DescriptorHeapKind::VIEW, m_viewCount});
      m_viewCount += desc.boundlessRangeSize;
    }
  }
}

std::optional<DescriptorSetSlots::Slot> DescriptorSetSlots::slot(uint32_t index) const
{
  if (m_entries.empty())
  {
    return std::nullopt;
  }
  // Indices past the last entry clamp to it and add the excess: in that example index 10 gives 2 +
  // 7 = 9, while index 200 gives 2 + 197 = 199, which is past 102, so the result is none.
  const uint32_t k = std::min<uint32_t>(index, uint32_t(m_entries.size()) - 1);
  const Entry& entry = m_entries[k];
  // Widened to 64 bits so that an index near the 32-bit limit cannot wrap below the limit.
  const uint64_t position = uint64_t(entry.position) + (index - k);
  uint32_t limit = 0;
  switch (entry.heap)
  {
  case DescriptorHeapKind::VIEW:
    limit = m_viewCount;
    break;
  case DescriptorHeapKind::SAMPLER:
    limit = m_samplerCount;
    break;
  case DescriptorHeapKind::NONE:
    return std::nullopt;
  }
  // Never reach into the descriptors that follow the set's own range.
  if (position >= limit)
  {
    return std::nullopt;
  }
  return Slot{entry.type, entry.heap, uint32_t(position)};
}

void DescriptorSetSlots::dropHeap(DescriptorHeapKind heap)
{
  if (heap == DescriptorHeapKind::VIEW)
  {
    // Zeroing the count makes every later slot of that heap fail the limit test, and viewCount or
    // samplerCount then report 0.
    m_viewCount = 0;
  }
  else if (heap == DescriptorHeapKind::SAMPLER)
  {
    m_samplerCount = 0;
  }
}

RootRangeType RootRangeTypeOf(RenderDescriptorRangeType type)
{
  switch (type)
  {
  case RenderDescriptorRangeType::CONSTANT_BUFFER:
    return RootRangeType::CBV;
  case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
  case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
    return RootRangeType::UAV;
  case RenderDescriptorRangeType::SAMPLER:
    return RootRangeType::SAMPLER;
  // UNKNOWN and any type not listed map to SRV.
  default:
    return RootRangeType::SRV;
  }
}

uint32_t RootSignatureFlags(bool isLocal, bool allowInputLayout)
{
  return (isLocal ? 0x80u : 0u) | (allowInputLayout ? 0x1u : 0u);
}

void RootParameterLayout::build(const RenderPipelineLayoutDesc& desc)
{
  parameters.clear();
  viewRanges.clear();
  samplerRanges.clear();
  staticSamplers.clear();
  setViewTableIndex.clear();
  setSamplerTableIndex.clear();
  rootDescriptors.clear();
  flags = RootSignatureFlags(desc.isLocal, desc.allowInputLayout);

  // A null array counts as empty whatever its count says.
  const uint32_t pushConstantCount = desc.pushConstantRanges != nullptr ? desc.pushConstantRangesCount : 0;
  for (uint32_t k = 0; k < pushConstantCount; k++)
  {
    const RenderPushConstantRange& range = desc.pushConstantRanges[k];
    RootParameter parameter;
    parameter.type = RootParameterType::CONSTANTS_32BIT;
    parameter.shaderRegister = range.binding;
    parameter.registerSpace = range.set;
    // Sizes round up to 32-bit values, so 10 bytes give 3.
    parameter.valueCount = (range.size + 3) / 4;
    parameters.push_back(parameter);
  }

  const uint32_t setCount = desc.descriptorSetDescs != nullptr ? desc.descriptorSetDescsCount : 0;
  setViewTableIndex.resize(setCount, 0);
  setSamplerTableIndex.resize(setCount, 0);
  for (uint32_t s = 0; s < setCount; s++)
  {
    const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
    const uint32_t rangeCount = set.descriptorRanges != nullptr ? set.descriptorRangesCount : 0;
    const size_t firstView = viewRanges.size();
    const size_t firstSampler = samplerRanges.size();
    uint32_t viewOffset = 0;
    uint32_t samplerOffset = 0;
    for (uint32_t r = 0; r < rangeCount; r++)
    {
      const RenderDescriptorRange& range = set.descriptorRanges[r];
      const bool unbounded = set.lastRangeIsBoundless && r + 1 == rangeCount;
      if (range.immutableSampler != nullptr)
      {
        for (uint32_t j = 0; j < range.count; j++)
        {
          // Each array element becomes one static sampler at the range's binding in space s; these
          // ranges take no table offset.
          staticSamplers.push_back({range.immutableSampler[j], range.binding, s});
        }
      }
      else if (range.type == RenderDescriptorRangeType::SAMPLER)
      {
        samplerRanges.push_back(
            {RootRangeType::SAMPLER, unbounded ? RootRangeUnbounded : range.count, range.binding, s, samplerOffset});
        // View and sampler offsets count separately from 0 within each set, so each table's first
        // range sits at offset 0.
        samplerOffset += range.count;
      }
      else
      {
        viewRanges.push_back(
            {RootRangeTypeOf(range.type), unbounded ? RootRangeUnbounded : range.count, range.binding, s, viewOffset});
        viewOffset += range.count;
      }
    }
    // The index is recorded even when no table follows, and it then names the next parameter. For
    // example, 2 push-constant ranges, set 0 with views and samplers, set 1 with views only, and
    // one root descriptor give parameters 0–1 constants, 2–3 set 0 and 4 set 1. Set 1's sampler
    // index is then 5, which is the root descriptor.
    setViewTableIndex[s] = uint32_t(parameters.size());
    if (viewRanges.size() > firstView)
    {
      RootParameter table;
      table.firstRange = uint32_t(firstView);
      table.rangeCount = uint32_t(viewRanges.size() - firstView);
      parameters.push_back(table);
    }
    setSamplerTableIndex[s] = uint32_t(parameters.size());
    if (samplerRanges.size() > firstSampler)
    {
      RootParameter table;
      table.samplerTable = true;
      table.firstRange = uint32_t(firstSampler);
      table.rangeCount = uint32_t(samplerRanges.size() - firstSampler);
      parameters.push_back(table);
    }
  }

  const uint32_t rootDescriptorCount = desc.rootDescriptorDescs != nullptr ? desc.rootDescriptorDescsCount : 0;
  for (uint32_t k = 0; k < rootDescriptorCount; k++)
  {
    const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[k];
    // Records the parameter index this root descriptor is about to take, so it can be bound later.
    rootDescriptors.push_back({uint32_t(parameters.size()), root.type});
    RootParameter parameter;
    switch (root.type)
    {
    case RenderRootDescriptorType::SHADER_RESOURCE:
      parameter.type = RootParameterType::SRV;
      break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
      parameter.type = RootParameterType::UAV;
      break;
    default:
      // Unknown kinds keep their number (later ones stay in place) but the command list binds nothing to them.
      parameter.type = RootParameterType::CBV;
      break;
    }
    parameter.shaderRegister = root.shaderRegister;
    parameter.registerSpace = root.registerSpace;
    parameters.push_back(parameter);
  }
}

} // namespace easel

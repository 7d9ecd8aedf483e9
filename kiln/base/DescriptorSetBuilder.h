#pragma once

#include "easel/RenderDescriptorSet.h"
#include "easel/RenderDevice.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace Kiln
{

// Base of every descriptor set of the renderer: collects ranges in binding order, records at which descriptor
// index each starts, and creates the set when given a device. Without a device only the layout (setDesc) exists.
class DescriptorSetBuilder
{
public:
  DescriptorSetBuilder() = default;
  DescriptorSetBuilder(const DescriptorSetBuilder&) = delete;
  DescriptorSetBuilder& operator=(const DescriptorSetBuilder&) = delete;
  virtual ~DescriptorSetBuilder() = default;

  void begin();
  // Both return the descriptor index of the range's first descriptor.
  uint32_t addRange(easel::RenderDescriptorRangeType type, uint32_t binding, uint32_t count);
  uint32_t addImmutableSamplers(uint32_t binding, const easel::RenderSampler* const* samplers, uint32_t count);
  void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
  void create(easel::RenderDevice* device);
  // Takes the other set's layout (its ranges and fixed samplers), not its descriptor set.
  void copyLayout(const DescriptorSetBuilder& other);

  const easel::RenderDescriptorSetDesc& desc() const { return m_setDesc; }
  const std::vector<easel::RenderDescriptorRange>& ranges() const { return m_ranges; }
  easel::RenderDescriptorSet* get() const { return m_descriptorSet.get(); }
  uint32_t descriptorCount() const { return m_descriptorCount; }

private:
  // List nodes never move, so the ranges can point into them.
  std::list<std::vector<const easel::RenderSampler*>> m_samplerArrays;
  std::vector<easel::RenderDescriptorRange> m_ranges;
  easel::RenderDescriptorSetDesc m_setDesc;
  bool m_open = false;
  uint32_t m_descriptorCount = 0;
  std::unique_ptr<easel::RenderDescriptorSet> m_descriptorSet;
};

// Ten samplers, named by their U then V address mode; W clamps in all.
struct SamplerSet
{
  enum Member : uint32_t
  {
    WrapWrap,
    WrapMirror,
    WrapClamp,
    MirrorWrap,
    MirrorMirror,
    MirrorClamp,
    ClampWrap,
    ClampMirror,
    ClampClamp,
    BorderBorder,
    Count
  };

  std::unique_ptr<easel::RenderSampler> samplers[Count];

  SamplerSet() = default;
  SamplerSet(const SamplerSet&) = delete;
  SamplerSet& operator=(const SamplerSet&) = delete;
  // Releases the samplers from the last member to the first.
  ~SamplerSet();

  const easel::RenderSampler* operator[](Member member) const { return samplers[member].get(); }
};

} // namespace Kiln
